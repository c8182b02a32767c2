// Byte strings written as numbers, and what Debian's ser2net 4.3 (accepter telnet(rfc2217))
// sends first on a connection, for the telnet codec's and the network port's tests.

#pragma once

#include <initializer_list>
#include <string>

namespace veltor::test {

inline std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// What ser2net 4.3.11 sends as a client connects to telnet(rfc2217),tcp,PORT: WILL SGA, DO SGA,
// WILL ECHO, DONT ECHO, DO BINARY, WILL BINARY, DO COM-PORT-OPTION.
inline const std::string kSer2netGreeting = Bytes({0xff, 0xfb, 0x03, 0xff, 0xfd, 0x03, 0xff, 0xfb, 0x01, 0xff, 0xfe,
                                                   0x01, 0xff, 0xfd, 0x00, 0xff, 0xfb, 0x00, 0xff, 0xfd, 0x2c});

}  // namespace veltor::test
