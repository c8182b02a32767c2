#pragma once
// The names of serial device servers as ports: "tcp://HOST:PORT" (raw bytes; "socket://" is
// the same), "rfc2217://HOST:PORT" (telnet with the COM port option). Plain C++: a name comes
// from the command line or the port box, so it is read here, checked to the last character,
// before anything is resolved or connected.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veltor {

enum class NetworkProtocol { RawTcp, Rfc2217 };

struct NetworkPortAddress {
  NetworkProtocol Protocol = NetworkProtocol::RawTcp;
  // A host name ("nport-7.plant"), an IPv4 address ("10.0.0.9") or an IPv6 address without its
  // brackets ("fe80::1").
  std::string Host;
  std::uint16_t Port = 0;
};

// Whether the name is meant as a network port: it starts with one of the schemes (any case).
// Such a name never opens a device file, even when the rest of it is malformed.
bool IsNetworkPortName(std::string_view name);

// The address in the name, or nothing with the reason in `problem` ("no port number: the name
// is tcp://HOST:PORT"). Host names follow the rules of DNS names (letters, digits, "-" inside
// labels of up to 63 characters, 253 in all); an address of digits only must be a dotted quad
// without leading zeros; an IPv6 address goes in brackets; the port is 1 to 65535.
std::optional<NetworkPortAddress> ParseNetworkPortName(std::string_view name, std::string* problem = nullptr);

// For a check of a port name given on a command line: empty when the name is no network port's
// or a well-formed one, else "NAME: the reason".
std::string NetworkPortNameProblem(std::string_view name);

// The name of an address as ParseNetworkPortName reads it back: "rfc2217://[fe80::1]:2217".
std::string NetworkPortName(const NetworkPortAddress& address);

}  // namespace veltor
