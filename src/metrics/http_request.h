#pragma once
// The request side of the metrics endpoint's HTTP/1.x: a head (request line and header fields)
// read from the bytes a client sent so far, every limit checked before anything is kept, and
// the answer each head gets. Plain C++, no I/O. Only GET and HEAD of one path are served; a
// request with a body is refused, since nothing here reads one.

#include <cstddef>
#include <string>
#include <string_view>

namespace veltor::metrics {

// Longest request head (request line and header fields, up to the empty line) taken.
inline constexpr std::size_t kMaxRequestHead = 8192;

struct HttpHead {
  std::string Method;
  std::string Path;  // the target without its query
  int Minor = 1;     // HTTP/1.Minor
  bool Close = false;  // the client asked to close after the answer (or HTTP/1.0 without keep-alive)
};

struct HttpHeadReading {
  enum class Kind {
    NeedMore,   // no whole head yet, and still within the limit
    Head,       // Head holds the request; Consumed bytes of the input made it
    Malformed,  // 400
    TooLarge,   // 431: no end of the head within kMaxRequestHead
    HasBody,    // 413: a request body (Content-Length above 0, or any Transfer-Encoding)
    Version,    // 505: HTTP/2 and later, or 1.x with x beyond 1
  };
  Kind What = Kind::NeedMore;
  HttpHead Head;
  std::size_t Consumed = 0;
};

// Reads the head at the start of `input` (what the client sent and was not used yet).
HttpHeadReading ReadHttpHead(std::string_view input);

struct HttpAnswer {
  int Status = 200;
  bool WithBody = true;  // false for HEAD: the header fields of a GET, no body
  bool Close = false;    // the connection closes once it is written
};

// What a read head gets: 200 for GET or HEAD of `path`, 404 for another path, 405 for another
// method. A refused reading (anything but Head) gets its status and closes the connection.
HttpAnswer AnswerFor(const HttpHeadReading& reading, std::string_view path);

// The whole answer: status line, header fields and (unless WithBody is false) `body`.
// `contentType` applies to a 200; the others carry a short plain text.
std::string AnswerText(const HttpAnswer& answer, std::string_view contentType, std::string_view body);

}  // namespace veltor::metrics
