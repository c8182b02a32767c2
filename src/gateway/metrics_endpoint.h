#pragma once
// The gateway's metrics endpoint: the link statistics watching the engine, the units' newest
// rotations, and the HTTP responder that serves them as GET /metrics.

#include <cstdint>
#include <string>
#include <vector>

#include "exchange/exchange.h"
#include "gateway/gateway_metrics.h"
#include "metrics/metrics_server.h"

namespace veltor {

class MetricsEndpoint {
 public:
  MetricsEndpoint(Exchange& engine, std::string bus, std::vector<std::int32_t> numbers, std::string version);
  ~MetricsEndpoint();
  MetricsEndpoint(const MetricsEndpoint&) = delete;
  MetricsEndpoint& operator=(const MetricsEndpoint&) = delete;

  // Listens on the numeric address `host` at `port`; false with the reason in `error`.
  bool Listen(const std::string& host, std::uint16_t port, std::string* error);
  std::uint16_t Port() const { return server_.Port(); }

  void Record(const RotationRecord& record) { metrics_.Record(record); }
  void PortLost() { metrics_.PortLost(); }

 private:
  Exchange& engine_;
  RunLinkStatistics line_;
  GatewayMetrics metrics_;
  metrics::MetricsServer server_;
};

}  // namespace veltor
