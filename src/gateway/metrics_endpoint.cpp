/*
 * Connects the link statistics, the metrics and the HTTP server, which gets its text from metrics_
 * through a callback.
 */
#include "gateway/metrics_endpoint.h"

namespace veltor {

MetricsEndpoint::MetricsEndpoint(Exchange& engine, std::string bus, std::vector<std::int32_t> numbers,
                                 std::string version)
    : engine_(engine),
      metrics_(std::move(bus), std::move(numbers), line_, std::move(version)),
      server_([this] { return metrics_.Text(); }) {
  // The engine is given a pointer to line_, so the destructor has to take it back before line_
  // goes, and the engine must outlive this object.
  engine_.AddObserver(&line_);
}

MetricsEndpoint::~MetricsEndpoint() { engine_.RemoveObserver(&line_); }

bool MetricsEndpoint::Listen(const std::string& host, std::uint16_t port, std::string* error) {
  return server_.Listen(host, port, error);
}

}  // namespace veltor
