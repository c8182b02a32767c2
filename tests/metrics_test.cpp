// The metrics endpoint's plain parts: the HTTP request head reader with the answer each head
// gets, and the exposition writer.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "metrics/exposition.h"
#include "metrics/http_request.h"

namespace veltor::metrics {
namespace {

using namespace std::string_literals;
using Kind = HttpHeadReading::Kind;

// Each row goes through both steps in turn: ReadHttpHead sorts the bytes into a kind, then
// AnswerFor turns that reading into a status and a decision about the connection. A new rule in
// either step needs a row here.
TEST(HttpHead, RequestsAndTheirAnswers) {
  struct Case {
    std::string Input;
    Kind What;
    int Status;  // AnswerFor's, for a whole head or a refusal
    // Follows the version's default unless a Connection field overrides it: 1.1 stays open until
    // "close" appears among the listed tokens, 1.0 closes unless Keep-Alive is asked. A refused
    // head always expects true.
    bool Close;
    // Compared for whole heads only, so the value in the refused rows has no effect. Among the
    // whole heads just the HEAD row expects false.
    bool Body;
  };
  // Ends its own line but not the head, so each row adds the blank line itself. HTTP/1.1 wants
  // this field exactly once, which is why the rows without it and with it twice expect 400, while
  // the 1.0 rows may leave it out.
  const std::string host = "Host: 127.0.0.1:9464\r\n";
  // OPTIONS * expects 405 and not 404, so the method is judged before the path. A Content-Length
  // of 0 counts as no body, and one of 23 digits, beyond 64 bits, must still read as a body and
  // not as malformed. The row with a NUL needs its s suffix and the TLS row its explicit length 7,
  // or the string would end at the first zero byte.
  const std::vector<Case> cases = {
      {"GET /metrics HTTP/1.1\r\n" + host + "\r\n", Kind::Head, 200, false, true},
      {"GET /metrics?x=1 HTTP/1.1\r\n" + host + "Accept: */*\r\n\r\n", Kind::Head, 200, false, true},
      {"HEAD /metrics HTTP/1.1\r\n" + host + "\r\n", Kind::Head, 200, false, false},
      {"GET /metrics HTTP/1.0\r\n\r\n", Kind::Head, 200, true, true},
      {"GET /metrics HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", Kind::Head, 200, false, true},
      {"GET /metrics HTTP/1.1\r\n" + host + "Connection: TE, close\r\n\r\n", Kind::Head, 200, true, true},
      {"GET http://127.0.0.1:9464/metrics HTTP/1.1\r\n" + host + "\r\n", Kind::Head, 200, false, true},
      {"\r\nGET /metrics HTTP/1.1\r\n" + host + "\r\n", Kind::Head, 200, false, true},
      {"GET /metrics HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n", Kind::Head, 200, false, true},
      {"GET / HTTP/1.1\r\n" + host + "\r\n", Kind::Head, 404, false, true},
      {"GET /metrics/ HTTP/1.1\r\n" + host + "\r\n", Kind::Head, 404, false, true},
      {"GET /Metrics HTTP/1.1\r\n" + host + "\r\n", Kind::Head, 404, false, true},
      {"POST /metrics HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n", Kind::Head, 405, false, true},
      {"DELETE /metrics HTTP/1.1\r\n" + host + "\r\n", Kind::Head, 405, false, true},
      {"get /metrics HTTP/1.1\r\n" + host + "\r\n", Kind::Head, 405, false, true},
      {"OPTIONS * HTTP/1.1\r\n" + host + "\r\n", Kind::Head, 405, false, true},
      // Refused: each closes the connection.
      {"GET /metrics HTTP/1.1\r\n\r\n", Kind::Malformed, 400, true, true},  // no Host
      {"GET /metrics HTTP/1.1\r\n" + host + host + "\r\n", Kind::Malformed, 400, true, true},
      {"GET  /metrics HTTP/1.1\r\n" + host + "\r\n", Kind::Malformed, 400, true, true},
      {"GET /metrics HTTP/1.1 \r\n" + host + "\r\n", Kind::Malformed, 400, true, true},
      {"GET metrics HTTP/1.1\r\n" + host + "\r\n", Kind::Malformed, 400, true, true},
      {"GET /metrics HTTP/1.1\r\n" + host + "Bad Name: x\r\n\r\n", Kind::Malformed, 400, true, true},
      {"GET /metrics HTTP/1.1\r\n" + host + "Name : x\r\n\r\n", Kind::Malformed, 400, true, true},
      {"GET /metrics HTTP/1.1\r\n" + host + " folded\r\n\r\n", Kind::Malformed, 400, true, true},
      {"GET /metrics HTTP/1.1\r\n" + host + "X: a\rb\r\n\r\n", Kind::Malformed, 400, true, true},
      {"GET /metrics HTTP/1.1\r\n" + host + "X: a\0b\r\n\r\n"s, Kind::Malformed, 400, true, true},
      {"GET /metrics HTTP/1.1\r\n" + host + "Content-Length: -1\r\n\r\n", Kind::Malformed, 400, true, true},
      {"GET /metrics HTTP/1.1\r\n" + host + "Content-Length: 0\r\nContent-Length: 1\r\n\r\n", Kind::Malformed, 400,
       true, true},
      {"GET /metrics HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\nhello", Kind::HasBody, 413, true, true},
      {"GET /metrics HTTP/1.1\r\n" + host + "Content-Length: 99999999999999999999999\r\n\r\n", Kind::HasBody, 413,
       true, true},
      {"POST /metrics HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n", Kind::HasBody, 413, true, true},
      {"GET /metrics HTTP/2.0\r\n" + host + "\r\n", Kind::Version, 505, true, true},
      {"GET /metrics HTTP/1.x\r\n" + host + "\r\n", Kind::Malformed, 400, true, true},
      {"GET /metrics FTP/1.1\r\n" + host + "\r\n", Kind::Malformed, 400, true, true},
      {"GET /metrics HTTP/1.1\n" + host + "\n", Kind::Malformed, 400, true, true},  // bare line feeds
      {std::string("\x16\x03\x01\x02\x00\x01\x00", 7), Kind::Malformed, 400, true, true},  // TLS hello
      {"GET /" + std::string(kMaxRequestHead, 'a'), Kind::TooLarge, 431, true, true},
      {"GET /metrics HTTP/1.1\r\n" + host + "X: " + std::string(kMaxRequestHead, 'a') + "\r\n\r\n", Kind::TooLarge,
       431, true, true},
  };
  for (const Case& c : cases) {
    const HttpHeadReading reading = ReadHttpHead(c.Input);
    EXPECT_EQ(reading.What, c.What) << c.Input;
    // The reading is passed on whatever its kind, so refusals get their status here too. The
    // second argument is the one path served: a query or an absolute URL still matches it, a
    // trailing slash or another case does not.
    const HttpAnswer answer = AnswerFor(reading, "/metrics");
    EXPECT_EQ(answer.Status, c.Status) << c.Input;
    EXPECT_EQ(answer.Close, c.Close) << c.Input;
    if (reading.What == Kind::Head) {
      EXPECT_EQ(answer.WithBody, c.Body) << c.Input;
    }
  }
}

// TCP may deliver a head in pieces or two heads at once, so the reader must wait on the former and
// stop at the right byte on the latter.
TEST(HttpHead, AWholeHeadIsTakenFromAnyPrefixOnlyOnceComplete) {
  const std::string first = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string second = "HEAD /metrics HTTP/1.0\r\n\r\n";
  const std::string both = first + second;
  // The first head is 34 bytes long, so the cuts run from 0, the empty input, to 33, where just
  // the last line feed is lacking.
  for (std::size_t cut = 0; cut < first.size(); ++cut) {
    EXPECT_EQ(ReadHttpHead(both.substr(0, cut)).What, Kind::NeedMore) << cut;
  }
  const HttpHeadReading one = ReadHttpHead(both);
  ASSERT_EQ(one.What, Kind::Head);
  // Consumed includes the blank line, here 34, so the next head starts exactly at that offset.
  EXPECT_EQ(one.Consumed, first.size());
  EXPECT_EQ(one.Head.Method, "GET");
  const HttpHeadReading two = ReadHttpHead(std::string_view(both).substr(one.Consumed));
  ASSERT_EQ(two.What, Kind::Head);
  EXPECT_EQ(two.Head.Method, "HEAD");
  EXPECT_EQ(two.Consumed, second.size());
  // The bound holds with or without a line end inside it.
  EXPECT_EQ(ReadHttpHead(std::string(kMaxRequestHead - 1, 'G')).What, Kind::NeedMore);
  // The limit itself is already too large: a head still unfinished at kMaxRequestHead bytes is
  // refused, one byte fewer still waits.
  EXPECT_EQ(ReadHttpHead(std::string(kMaxRequestHead, 'G')).What, Kind::TooLarge);
}

// The braces give the status, whether the body is sent, and whether the connection closes, in that
// order.
TEST(HttpHead, AnswerTextCarriesLengthAndLeavesTheBodyOutForHead) {
  const std::string body = "veltor_unit_up 1\n";
  const std::string get = AnswerText({200, true, false}, kExpositionContentType, body);
  EXPECT_EQ(get, "HTTP/1.1 200 OK\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\nContent-Length: 17\r\n\r\n" +
                     body);
  const std::string head = AnswerText({200, false, false}, kExpositionContentType, body);
  // Dropping the 17 body bytes from the GET answer must leave the HEAD answer, so Content-Length
  // stays 17 though no body follows.
  EXPECT_EQ(head, get.substr(0, get.size() - body.size()));
  const std::string refused = AnswerText({405, true, false}, kExpositionContentType, body);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // check.
  EXPECT_EQ(refused.rfind("HTTP/1.1 405 Method Not Allowed\r\n", 0), 0u);
  EXPECT_NE(refused.find("\r\nAllow: GET, HEAD\r\n"), std::string::npos);
  EXPECT_EQ(refused.find(body), std::string::npos) << "a refusal never carries the metrics";
  const std::string tooLarge = AnswerText({431, true, true}, kExpositionContentType, "");
  EXPECT_NE(tooLarge.find("\r\nConnection: close\r\n"), std::string::npos);
}

// Help text escapes the backslash and the line feed; label values escape the double quote as well,
// since quotes enclose them.
TEST(Exposition, FamiliesSamplesAndEscapes) {
  Exposition out;
  out.Family("veltor_build_info", "Back\\slash and\nline", "gauge");
  out.Sample("veltor_build_info", {{"version", "a\"b\\c\nd"}}, 1);
  // An empty label list writes no braces, and a sample needs no Family call before it.
  out.Sample("veltor_x", {}, 0.2205);
  out.Sample("veltor_y", {{"a", "1"}, {"le", "+Inf"}}, 1e21);
  EXPECT_EQ(out.Text(),
            "# HELP veltor_build_info Back\\\\slash and\\nline\n"
            "# TYPE veltor_build_info gauge\n"
            "veltor_build_info{version=\"a\\\"b\\\\c\\nd\"} 1\n"
            "veltor_x 0.2205\n"
            "veltor_y{a=\"1\",le=\"+Inf\"} 1e+21\n");
  // The exposition format spells these +Inf, -Inf and NaN, unlike the "inf" and "nan" of C++
  // number formatting.
  EXPECT_EQ(SampleValue(std::numeric_limits<double>::infinity()), "+Inf");
  EXPECT_EQ(SampleValue(-std::numeric_limits<double>::infinity()), "-Inf");
  EXPECT_EQ(SampleValue(std::nan("")), "NaN");
  EXPECT_EQ(SampleValue(41), "41");
  // 0.1 has no exact double, so printing at full precision would give a longer tail of digits than
  // the short form expected here.
  EXPECT_EQ(SampleValue(0.1), "0.1");
}

}  // namespace
}  // namespace veltor::metrics
