/*
 * Turns the text name of a network port into protocol, host and port number, and back again,
 * working on the text alone: no host is looked up. SchemeOf picks the protocol from the prefix;
 * ParseNetworkPortName then cuts the rest into host and port number and hands the host to the
 * check for its form: IPv6, dotted quad or host name. The pieces are views into the caller's text
 * until the host is copied into the result. Each refusal goes through Refuse, whose reason
 * NetworkPortNameProblem puts after the name.
 */
#include "serial/network_port_address.h"

#include <array>
#include <cctype>
#include <vector>

namespace veltor {

namespace {

// Prefix has to be in lower case: SchemeOf lowers only the letters of the name it compares.
struct Scheme {
  std::string_view Prefix;
  NetworkProtocol Protocol;
};

constexpr std::array<Scheme, 3> kSchemes{{
    {"tcp://", NetworkProtocol::RawTcp},
    {"socket://", NetworkProtocol::RawTcp},
    {"rfc2217://", NetworkProtocol::Rfc2217},
}};

constexpr std::size_t kMaxHostName = 253;
constexpr std::size_t kMaxLabel = 63;

// ASCII only, so the locale has no say and a negative char is harmless, unlike with the <cctype>
// functions.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool Digit(char c) { return c >= '0' && c <= '9'; }
bool HexDigit(char c) { return Digit(c) || (Lower(c) >= 'a' && Lower(c) <= 'f'); }
bool Letter(char c) { return Lower(c) >= 'a' && Lower(c) <= 'z'; }

const Scheme* SchemeOf(std::string_view name) {
  for (const Scheme& scheme : kSchemes) {
    if (name.size() < scheme.Prefix.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < scheme.Prefix.size() && same; ++i) same = Lower(name[i]) == scheme.Prefix[i];
    if (same) return &scheme;
  }
  return nullptr;
}

// Keeps empty parts, which the callers rely on to refuse doubled or trailing separators: "a..b"
// gives "a", "" and "b", and an empty text gives one empty part. The parts are views into `text`.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == separator) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// "10.0.0.9": four numbers 0 to 255 without leading zeros (which some resolvers read as octal).
bool DottedQuad(std::string_view text) {
  const std::vector<std::string_view> parts = Split(text, '.');
  if (parts.size() != 4) return false;
  for (std::string_view part : parts) {
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
    int value = 0;
    for (char c : part) {
      if (!Digit(c)) return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
  }
  return true;
}

// Eight groups of one to four hex digits, "::" once for a run of zero groups, the last two
// groups possibly written as a dotted quad. No zone ("%eth0").
bool Ipv6Address(std::string_view text) {
  // 45 is the longest form: six groups of four digits with their colons (30) and a dotted quad of
  // 15.
  if (text.size() < 2 || text.size() > 45) return false;
  const std::size_t gap = text.find("::");
  // The second search starts one character on, not two, so that ":::" is refused as well.
  if (gap != std::string_view::npos && text.find("::", gap + 1) != std::string_view::npos) return false;
  // Counts the groups on one side of "::". An empty side is valid with none, as on the left of
  // "::1".
  auto groups = [](std::string_view side, bool mayEndInQuad, int* count) {
    *count = 0;
    if (side.empty()) return true;
    const std::vector<std::string_view> parts = Split(side, ':');
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const std::string_view part = parts[i];
      // A quad fills two groups and may only end the whole address, so the side before "::" is not
      // allowed one.
      if (mayEndInQuad && i + 1 == parts.size() && part.find('.') != std::string_view::npos) {
        if (!DottedQuad(part)) return false;
        *count += 2;
        continue;
      }
      if (part.empty() || part.size() > 4) return false;
      for (char c : part) {
        if (!HexDigit(c)) return false;
      }
      *count += 1;
    }
    return true;
  };
  int head = 0;
  int tail = 0;
  if (gap == std::string_view::npos) return groups(text, true, &head) && head == 8;
  if (!groups(text.substr(0, gap), false, &head) || !groups(text.substr(gap + 2), true, &tail)) return false;
  return head + tail <= 7;
}

// Labels of letters, digits and "-" (not first or last), up to 63 characters each.
bool HostName(std::string_view text) {
  if (text.empty() || text.size() > kMaxHostName) return false;
  for (std::string_view label : Split(text, '.')) {
    if (label.empty() || label.size() > kMaxLabel || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      if (!Letter(c) && !Digit(c) && c != '-') return false;
    }
  }
  return true;
}

bool AllDigitsAndDots(std::string_view text) {
  for (char c : text) {
    if (!Digit(c) && c != '.') return false;
  }
  return true;
}

std::optional<NetworkPortAddress> Refuse(std::string* problem, const std::string& reason) {
  if (problem != nullptr) *problem = reason;
  return std::nullopt;
}

}  // namespace

bool IsNetworkPortName(std::string_view name) { return SchemeOf(name) != nullptr; }

// `problem` may be null, and is written only on a refusal.
std::optional<NetworkPortAddress> ParseNetworkPortName(std::string_view name, std::string* problem) {
  const Scheme* scheme = SchemeOf(name);
  if (scheme == nullptr) return Refuse(problem, "not a network port: the name is tcp://HOST:PORT or rfc2217://HOST:PORT");
  const std::string form = std::string(scheme->Prefix) + "HOST:PORT";
  const std::string_view rest = name.substr(scheme->Prefix.size());
  if (rest.empty()) return Refuse(problem, "no host: the name is " + form);

  std::string_view host;
  std::string_view afterHost;
  if (rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return Refuse(problem, "an IPv6 address without its closing \"]\"");
    host = rest.substr(1, close - 1);
    if (!Ipv6Address(host)) return Refuse(problem, "not an IPv6 address between \"[\" and \"]\"");
    afterHost = rest.substr(close + 1);
  } else {
    // Without a colon the whole rest is the host, and the empty `afterHost` is refused below as a
    // missing port number.
    const std::size_t colon = rest.find(':');
    host = rest.substr(0, colon);
    afterHost = colon == std::string_view::npos ? std::string_view() : rest.substr(colon);
    if (host.empty()) return Refuse(problem, "no host: the name is " + form);
    if (AllDigitsAndDots(host) ? !DottedQuad(host) : !HostName(host)) {
      return Refuse(problem, "not a host name or IPv4 address (an IPv6 address goes in brackets: [fe80::1])");
    }
  }

  if (afterHost.empty()) return Refuse(problem, "no port number: the name is " + form);
  if (afterHost.front() != ':') return Refuse(problem, "unexpected text after the host: the name is " + form);
  const std::string_view digits = afterHost.substr(1);
  if (digits.empty()) return Refuse(problem, "no port number: the name is " + form);
  // An IPv6 address without brackets ends up here: "fe80::1:4000" was cut at its first colon into
  // host "fe80" and digits ":1:4000".
  if (digits.find(':') != std::string_view::npos) {
    return Refuse(problem, "an IPv6 address goes in brackets: " + std::string(scheme->Prefix) + "[fe80::1]:PORT");
  }
  long value = 0;
  for (char c : digits) {
    if (!Digit(c)) return Refuse(problem, "the port is a number from 1 to 65535, with nothing after it");
    value = value * 10 + (c - '0');
    // Checked at each digit, so `value` cannot overflow however long the text is. Leading zeros
    // pass: "0080" is 80.
    if (value > 65535) return Refuse(problem, "the port is a number from 1 to 65535");
  }
  if (value == 0) return Refuse(problem, "the port is a number from 1 to 65535");

  NetworkPortAddress address;
  address.Protocol = scheme->Protocol;
  address.Host = std::string(host);
  address.Port = static_cast<std::uint16_t>(value);
  return address;
}

// Empty both for a valid name and for one without a network prefix, which is not this function's
// to judge.
std::string NetworkPortNameProblem(std::string_view name) {
  std::string problem;
  if (!IsNetworkPortName(name) || ParseNetworkPortName(name, &problem)) return {};
  return std::string(name) + ": " + problem;
}

std::string NetworkPortName(const NetworkPortAddress& address) {
  const bool v6 = address.Host.find(':') != std::string::npos;
  return std::string(address.Protocol == NetworkProtocol::Rfc2217 ? "rfc2217://" : "tcp://") + (v6 ? "[" : "") +
         address.Host + (v6 ? "]" : "") + ":" + std::to_string(address.Port);
}

}  // namespace veltor
