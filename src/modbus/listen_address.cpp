/*
 * Reads the text of a listening address into a host and port, and writes one back as text.
 * ReadListenAddress splits off the port, checks it first, then judges the host by its form; the
 * result carries an address or an error that quotes the input. inet_pton only parses numeric
 * addresses, so no name is looked up.
 */
#include "modbus/listen_address.h"

#include <arpa/inet.h>

namespace veltor::modbus {
namespace {

// At most five digits keep the value at 99999 or below, so it cannot overflow before the range
// check. Signs and spaces are refused, while "00502" reads as 502. The port is written only on
// success.
bool ReadPort(std::string_view text, std::uint16_t& port) {
  if (text.empty() || text.size() > 5) return false;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value < 1 || value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

bool IsAddress(int family, const std::string& text) {
  // Sixteen bytes hold an IPv6 address, the larger of the two families.
  unsigned char buffer[16];
  return ::inet_pton(family, text.c_str(), buffer) == 1;
}

ListenAddressReading Fail(std::string_view text, const char* why) {
  ListenAddressReading reading;
  reading.Error = "'" + std::string(text) + "': " + why;
  return reading;
}

}  // namespace

ListenAddressReading ReadListenAddress(std::string_view text) {
  ListenAddressReading reading;
  // The last colon is the one before the port, even in "[::1]:502".
  const std::size_t colon = text.rfind(':');
  std::string_view host;
  std::string_view port = text;
  if (colon != std::string_view::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  if (!ReadPort(port, reading.Value.Port)) return Fail(text, "the port must be a number from 1 to 65535");
  // A port alone keeps the default host, 127.0.0.1.
  if (colon == std::string_view::npos) return reading;
  if (host.empty()) return Fail(text, "the address is missing before the ':'");
  if (host.front() == '[') {
    // Fewer than three characters means nothing stands between the brackets.
    if (host.size() < 3 || host.back() != ']') return Fail(text, "an IPv6 address is written in brackets: [::1]:502");
    const std::string inner(host.substr(1, host.size() - 2));
    if (!IsAddress(AF_INET6, inner)) return Fail(text, "not an IPv6 address");
    reading.Value.Host = inner;
    return reading;
  }
  const std::string name(host);
  if (name == "localhost") {
    reading.Value.Host = "127.0.0.1";
    return reading;
  }
  // Without brackets the end of the address could be taken for the port: "::1:502" splits into
  // "::1" and 502.
  if (name.find(':') != std::string::npos) return Fail(text, "an IPv6 address is written in brackets: [::1]:502");
  if (!IsAddress(AF_INET, name)) return Fail(text, "not a numeric IPv4 address (or localhost)");
  reading.Value.Host = name;
  return reading;
}

std::string ListenAddressText(const ListenAddress& address) {
  const std::string port = std::to_string(address.Port);
  // A colon in the host marks an IPv6 address, which needs its brackets back to be read again.
  if (address.Host.find(':') != std::string::npos) return "[" + address.Host + "]:" + port;
  return address.Host + ":" + port;
}

}  // namespace veltor::modbus
