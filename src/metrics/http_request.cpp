/*
 * Turns the bytes received so far into a request head or a reason to refuse it, then into a status
 * and the text of the answer. ReadHttpHead finds the end of the head, splits it into lines and
 * reads them with the small helpers; AnswerFor maps the outcome to a status, and AnswerText writes
 * it out. No state is kept between calls: after NeedMore the caller passes the same bytes again
 * with the new ones appended, and after a whole head it drops Consumed bytes.
 */
#include "metrics/http_request.h"

#include <vector>

namespace veltor::metrics {
namespace {

bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A field value or request line may hold visible characters, blanks and tabs (and bytes above
// 0x7F in values); no other control character.
bool CleanLine(std::string_view line) {
  for (const char c : line) {
    // Where char is signed, a byte such as 0xC3 is negative and would count as a control character
    // below 0x20; the cast makes it 195.
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7F) return false;
  }
  return true;
}

using Kind = HttpHeadReading::Kind;

HttpHeadReading Refused(Kind kind) {
  HttpHeadReading reading;
  reading.What = kind;
  return reading;
}

// "HTTP/1.1" into `minor`; Version for another major version, Malformed for anything else.
Kind ReadVersion(std::string_view text, int* minor) {
  // The exact length is tested first, so the fixed indexes stay in range. "HTTP/1.10" has nine
  // characters and is Malformed, not a later minor version.
  if (text.size() != 8 || text.substr(0, 5) != "HTTP/" || text[6] != '.') return Kind::Malformed;
  const char major = text[5];
  const char low = text[7];
  if (major < '0' || major > '9' || low < '0' || low > '9') return Kind::Malformed;
  if (major != '1') return Kind::Version;
  *minor = low == '0' ? 0 : 1;  // 1.2 and later minor versions are answered as 1.1
  return Kind::Head;
}

// The path of a request target: origin form "/p?q", absolute form "http://host/p?q", or "*".
bool ReadTarget(std::string_view target, std::string* path) {
  for (const char c : target) {
    if (c <= ' ' || c == 0x7F) return false;
  }
  if (target == "*") {
    *path = "*";
    return true;
  }
  for (const std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (target.size() >= scheme.size() && SameWord(target.substr(0, scheme.size()), scheme)) {
      const std::string_view rest = target.substr(scheme.size());
      const std::size_t slash = rest.find_first_of("/?");
      if (slash == 0 || rest.empty()) return false;  // no host
      target = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
      if (target.front() == '?') {
        *path = "/";
        return true;
      }
      break;
    }
  }
  if (target.empty() || target.front() != '/') return false;
  *path = std::string(target.substr(0, target.find('?')));
  return true;
}

}  // namespace

HttpHeadReading ReadHttpHead(std::string_view input) {
  // Empty lines before the request line are skipped, as the protocol asks of a server.
  std::size_t start = 0;
  while (input.size() - start >= 2 && input[start] == '\r' && input[start + 1] == '\n') start += 2;
  // The limit counts from the start of the input, so skipped empty lines use it up too, and the
  // closing empty line must also lie within it.
  const std::string_view window = input.substr(0, std::min(input.size(), kMaxRequestHead));
  const std::size_t end = window.find("\r\n\r\n", start);
  if (end == std::string_view::npos) {
    // A bare line feed or a NUL can never become a valid head: no need to wait for more.
    for (std::size_t i = start; i < window.size(); ++i) {
      if (window[i] == '\0' || (window[i] == '\n' && (i == 0 || window[i - 1] != '\r'))) {
        return Refused(Kind::Malformed);
      }
    }
    // Exactly kMaxRequestHead bytes without an end is already TooLarge: Serve buffers no more than
    // that, so NeedMore would leave it waiting for bytes it has no room for.
    return Refused(input.size() >= kMaxRequestHead ? Kind::TooLarge : Kind::NeedMore);
  }

  std::vector<std::string_view> lines;
  // `end` is where the last line's own CRLF begins, hence the bound end + 2. For "GET / HTTP/1.1",
  // "Host: h" and the empty line, end is 23: the lines start at 0 and 16, and the loop stops at
  // 25. At least one line results, so lines.front() exists.
  for (std::size_t at = start; at < end + 2;) {
    const std::size_t lineEnd = input.find("\r\n", at);
    lines.push_back(input.substr(at, lineEnd - at));
    at = lineEnd + 2;
  }
  // The scan above runs only while the end is missing; in a whole head, a NUL or a lone CR or LF
  // is caught here.
  for (const std::string_view line : lines) {
    if (!CleanLine(line)) return Refused(Kind::Malformed);
  }

  HttpHeadReading reading;
  HttpHead& head = reading.Head;
  // Request line: METHOD SP TARGET SP HTTP/1.x, single spaces.
  const std::string_view requestLine = lines.front();
  const std::size_t firstSpace = requestLine.find(' ');
  const std::size_t secondSpace =
      firstSpace == std::string_view::npos ? std::string_view::npos : requestLine.find(' ', firstSpace + 1);
  if (secondSpace == std::string_view::npos || requestLine.find(' ', secondSpace + 1) != std::string_view::npos) {
    return Refused(Kind::Malformed);
  }
  const std::string_view method = requestLine.substr(0, firstSpace);
  const std::string_view target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
  if (!IsToken(method)) return Refused(Kind::Malformed);
  // The version is judged before the target, so a request for HTTP/2.0 gets Version even if its
  // target is unreadable.
  if (const Kind version = ReadVersion(requestLine.substr(secondSpace + 1), &head.Minor); version != Kind::Head) {
    return Refused(version);
  }
  if (!ReadTarget(target, &head.Path)) return Refused(Kind::Malformed);
  head.Method = std::string(method);

  // These are gathered over all fields and judged after the loop, so a malformed field later in
  // the head outranks a body announced earlier.
  int hosts = 0;
  bool body = false;
  bool keepAlive = false;
  std::string_view contentLength;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const std::size_t colon = line.find(':');
    // A name with blanks before its colon, or a line folded onto the one before, is refused:
    // readers disagree on both.
    if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) return Refused(Kind::Malformed);
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = Trim(line.substr(colon + 1));
    if (SameWord(name, "host")) {
      ++hosts;
    } else if (SameWord(name, "content-length")) {
      // Refusing an empty value also lets an empty contentLength mean that no such field has been
      // seen yet.
      if (value.empty()) return Refused(Kind::Malformed);
      for (const char c : value) {
        if (c < '0' || c > '9') return Refused(Kind::Malformed);
      }
      // Repeats must match as text: "5" twice passes this check, while "5" and "05" are Malformed.
      if (!contentLength.empty() && contentLength != value) return Refused(Kind::Malformed);
      contentLength = value;
      // Looking for a nonzero digit avoids converting the number, so a value of any length cannot
      // overflow; "000" means no body.
      if (value.find_first_not_of('0') != std::string_view::npos) body = true;
    } else if (SameWord(name, "transfer-encoding")) {
      body = true;
    } else if (SameWord(name, "connection")) {
      std::string_view rest = value;
      // The value is a comma-separated list, and several Connection fields add up. The last option
      // has no comma, and substr with npos then takes all that is left.
      while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view option = Trim(rest.substr(0, comma));
        if (SameWord(option, "close")) head.Close = true;
        if (SameWord(option, "keep-alive")) keepAlive = true;
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      }
    }
  }
  // HTTP/1.1 asks for exactly one Host field; 1.0 for none.
  if (hosts > 1 || (head.Minor == 1 && hosts == 0)) return Refused(Kind::Malformed);
  if (body) return Refused(Kind::HasBody);
  // keepAlive only holds back this default and never clears Close, so a client that sends both
  // options is closed.
  if (head.Minor == 0 && !keepAlive) head.Close = true;
  reading.What = Kind::Head;
  // `end` is an offset into the whole input, so this covers skipped empty lines as well as the
  // final CRLF CRLF. Refused readings leave Consumed at 0.
  reading.Consumed = end + 4;
  return reading;
}

HttpAnswer AnswerFor(const HttpHeadReading& reading, std::string_view path) {
  HttpAnswer answer;
  // Set before the switch so that each refusal closes: without a read head, there is no known
  // place where a next request would start.
  answer.Close = true;
  switch (reading.What) {
    case Kind::Head:
      break;
    case Kind::NeedMore:
    case Kind::Malformed:
      answer.Status = 400;
      return answer;
    case Kind::TooLarge:
      answer.Status = 431;
      return answer;
    case Kind::HasBody:
      answer.Status = 413;
      return answer;
    case Kind::Version:
      answer.Status = 505;
      return answer;
  }
  const HttpHead& head = reading.Head;
  answer.Close = head.Close;
  // Methods are compared with their case, so "get" is answered 405.
  if (head.Method != "GET" && head.Method != "HEAD") {
    answer.Status = 405;
    return answer;
  }
  // Set before the path is compared, so a HEAD for an unknown path gets its 404 without a body
  // too.
  answer.WithBody = head.Method == "GET";
  answer.Status = head.Path == path ? 200 : 404;
  return answer;
}

namespace {

const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Error";
  }
}

}  // namespace

std::string AnswerText(const HttpAnswer& answer, std::string_view contentType, std::string_view body) {
  // `body` may become a view of this string, so it must live until the text is put together.
  std::string own;
  if (answer.Status != 200) {
    own = std::string(Reason(answer.Status)) + "\n";
    body = own;
    contentType = "text/plain; charset=utf-8";
  }
  std::string text = "HTTP/1.1 " + std::to_string(answer.Status) + " " + Reason(answer.Status) + "\r\n";
  text += "Content-Type: ";
  text += contentType;
  // The length is that of the body even when WithBody is false, so HEAD reports what GET would
  // send; a 404 gives 10, for "Not Found" and its line feed.
  text += "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  if (answer.Status == 405) text += "Allow: GET, HEAD\r\n";
  if (answer.Close) text += "Connection: close\r\n";
  text += "\r\n";
  if (answer.WithBody) text += body;
  return text;
}

}  // namespace veltor::metrics
