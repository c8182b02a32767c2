#pragma once
// Commands that arrive from the broker: read and checked here, before anything reaches the
// line. A payload that is not exactly a command is refused with the reason.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "gateway/topics.h"

namespace veltor {

struct StarterCommand {
  bool Start = false;
};
struct ProtectionCommand {
  std::int32_t Amps = 0;  // 5 to 200
};
struct CommandRefusal {
  std::string Reason;
};

using GatewayCommand = std::variant<StarterCommand, ProtectionCommand, CommandRefusal>;

// No command is longer; a longer payload is refused without a look at its content.
constexpr std::size_t kMaxCommandPayloadBytes = 32;

// The payload of a set/starter or set/protection message: exactly "start" or "stop", or the
// current as decimal digits from 5 to 200, followed by at most one line end (an echo piped
// into a publisher adds one). Anything else, blanks, signs, hex, fractions, other words, is
// refused.
GatewayCommand ParseGatewayCommand(CommandTopic topic, std::string_view payload);

}  // namespace veltor
