#pragma once
// Where the overview gets its units from, as given on the command line or in its window:
//   bus:PORT:7,8,12-15         the console polls those numbers on its own port
//   mqtt://HOST[:PORT]/PREFIX  the gateways' retained topics under PREFIX (mqtts:// with TLS)

#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace veltor {

struct OverviewSource {
  enum class Kind { Bus, Broker };
  Kind What = Kind::Bus;
  // Bus: the port (a device path, or a serial device server tcp://HOST:PORT, rfc2217://...)
  // and the numbers, in polling order.
  QString Port;
  std::vector<std::int32_t> Numbers;
  // Broker: "mqtt://HOST[:PORT]" or "mqtts://..." and the topic prefix (one or more levels).
  std::string BrokerUrl;
  std::string Prefix;

  QString Text() const;  // as it would be written on the command line
};

// Reads a source; nullopt with `problem` set when it cannot be one.
std::optional<OverviewSource> ParseOverviewSource(const std::string& text, std::string* problem);

}  // namespace veltor
