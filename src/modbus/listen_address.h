#pragma once
// The server's ADDRESS:PORT option: where it listens. Plain C++, no I/O.
//   PORT              loopback (127.0.0.1)
//   IPV4:PORT         that address; 0.0.0.0 for every IPv4 interface
//   [IPV6]:PORT       that address; [::] for every interface
//   localhost:PORT    127.0.0.1
// Names other than localhost are refused: a listening address must not depend on a lookup.

#include <cstdint>
#include <string>
#include <string_view>

namespace veltor::modbus {

struct ListenAddress {
  std::string Host = "127.0.0.1";  // a numeric address, IPv6 without brackets
  std::uint16_t Port = 502;
};

struct ListenAddressReading {
  ListenAddress Value;
  std::string Error;  // empty when the text read
};
ListenAddressReading ReadListenAddress(std::string_view text);

// "127.0.0.1:502", "[::1]:502": what ReadListenAddress reads back to the same address.
std::string ListenAddressText(const ListenAddress& address);

}  // namespace veltor::modbus
