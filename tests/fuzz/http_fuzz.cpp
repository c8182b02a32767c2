// Fuzzes what a client sends the metrics endpoint, and the label values the exposition writes.
// The last byte picks the reader:
//   even: the bytes as a client's stream, served as the responder does (at most one request
//         head held, each head read, answered and consumed in turn, the connection ended by a
//         refused head or "Connection: close"), once in pieces whose size the input chooses and
//         once whole: both must give the same answers. Every head taken is a prefix of what was
//         held, every 200 is for GET or HEAD of /metrics, and every answer is one whole HTTP
//         answer whose Content-Length is its body's;
//   odd:  the bytes as a label value: its escaped form has no raw line feed or lone quote and
//         reads back to the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/exposition.h"
#include "metrics/http_request.h"

namespace {

using namespace veltor::metrics;

void Check(bool condition) {
  if (!condition) std::abort();
}

const std::string kBody = "veltor_unit_up{bus=\"test\",unit=\"7\"} 1\n";

// Checks one answer's text and returns its status.
int CheckAnswer(const HttpHeadReading& reading, const std::string& held) {
  const HttpAnswer answer = AnswerFor(reading, "/metrics");
  if (reading.What == HttpHeadReading::Kind::Head) {
    Check(reading.Consumed > 0 && reading.Consumed <= held.size());
    const HttpHead& head = reading.Head;
    std::string_view start = held;
    while (start.substr(0, 2) == "\r\n") start.remove_prefix(2);
    Check(start.substr(0, head.Method.size() + 1) == head.Method + " ");
    Check(held.compare(reading.Consumed - 4, 4, "\r\n\r\n") == 0);
    Check(!head.Path.empty() && (head.Path[0] == '/' || head.Path == "*"));
    if (answer.Status == 200) Check((head.Method == "GET" || head.Method == "HEAD") && head.Path == "/metrics");
    Check(answer.WithBody == (head.Method != "HEAD"));
  } else {
    Check(answer.Close);
    Check(reading.What != HttpHeadReading::Kind::TooLarge || held.size() >= kMaxRequestHead);
  }
  const std::string text = AnswerText(answer, kExpositionContentType, kBody);
  const std::string status = "HTTP/1.1 " + std::to_string(answer.Status) + " ";
  Check(text.compare(0, status.size(), status) == 0);
  const std::size_t end = text.find("\r\n\r\n");
  Check(end != std::string::npos);
  const std::size_t field = text.find("\r\nContent-Length: ");
  Check(field != std::string::npos && field < end);
  const std::size_t length = std::stoul(text.substr(field + 18));
  if (answer.WithBody) Check(text.size() == end + 4 + length);
  if (!answer.WithBody) Check(text.size() == end + 4);
  Check((text.find("\r\nConnection: close\r\n") != std::string::npos) == answer.Close);
  return answer.Status;
}

// The responder's loop over a stream arriving in pieces of `piece` bytes.
std::vector<int> Serve(std::string_view stream, std::size_t piece) {
  std::vector<int> statuses;
  std::string unread;  // in the system's buffers
  std::string held;    // read by the responder
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    unread += stream.substr(at, piece);
    while (true) {
      const std::size_t room = kMaxRequestHead - held.size();
      held += unread.substr(0, room);
      unread.erase(0, room);
      Check(held.size() <= kMaxRequestHead);
      const HttpHeadReading reading = ReadHttpHead(held);
      if (reading.What == HttpHeadReading::Kind::NeedMore) {
        Check(held.size() < kMaxRequestHead);
        break;
      }
      statuses.push_back(CheckAnswer(reading, held));
      if (AnswerFor(reading, "/metrics").Close) return statuses;
      held.erase(0, reading.Consumed);
    }
  }
  return statuses;
}

void Stream(std::string_view input) {
  if (input.empty()) return;
  const std::size_t piece = static_cast<std::uint8_t>(input[0]) % 64 + 1;
  const std::string_view stream = input.substr(1);
  Check(Serve(stream, piece) == Serve(stream, stream.size() + 1));
}

void Label(std::string_view input) {
  const std::string escaped = LabelValue(input);
  std::string back;
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    Check(escaped[i] != '\n' && escaped[i] != '"');
    if (escaped[i] != '\\') {
      back += escaped[i];
      continue;
    }
    Check(i + 1 < escaped.size());
    const char next = escaped[++i];
    Check(next == '\\' || next == '"' || next == 'n');
    back += next == 'n' ? '\n' : next;
  }
  Check(back == input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size - 1);
  if (data[size - 1] % 2 == 0) {
    Stream(input);
  } else {
    Label(input);
  }
  return 0;
}
