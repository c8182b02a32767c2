#pragma once
// The metrics endpoint: GET (or HEAD) /metrics answered with the text its source gives at that
// moment, in the program's own event loop. Every byte a client sends goes through
// ReadHttpHead first. No client can hold it up: a connection keeps at most one request head
// (kMaxRequestHead) of unread input, is cut off when a whole request and its answer do not
// get through within the time-out, and the number of connections is bounded.

#include <QObject>
#include <QTcpServer>
#include <cstdint>
#include <functional>
#include <string>

namespace veltor::metrics {

struct ServerOptions {
  int MaxClients = 16;      // a connection beyond this gets 503 and is closed
  int TimeoutMs = 10000;    // from the connection or the last answer to the next whole request
};

class MetricsServer : public QObject {
 public:
  using Source = std::function<std::string()>;

  MetricsServer(Source source, ServerOptions options = {}, QObject* parent = nullptr);
  ~MetricsServer() override;
  MetricsServer(const MetricsServer&) = delete;
  MetricsServer& operator=(const MetricsServer&) = delete;

  // Listens on the numeric address `host` at `port` (0: any free port); false with the
  // reason in `error`.
  bool Listen(const std::string& host, std::uint16_t port, std::string* error);
  std::uint16_t Port() const;

  int Clients() const { return clients_; }
  int RefusedClients() const { return refused_; }

  static constexpr const char* kPath = "/metrics";

 private:
  class Connection;
  void Accept();

  Source source_;
  ServerOptions options_;
  QTcpServer listener_;
  int clients_ = 0;
  int refused_ = 0;
};

}  // namespace veltor::metrics
