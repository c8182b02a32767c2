/*
 * Turns the payload of a command topic into a typed command or a refusal with its reason. The
 * length is tested first, then one line end is cut off, and the topic decides which form the text
 * must have.
 */
#include "gateway/gateway_command.h"

#include "protocol/device_rules.h"

namespace veltor {
namespace {

// One line end after the command, as `echo` into a publisher adds, is no part of it.
std::string_view WithoutLineEnd(std::string_view text) {
  // The order matters: "stop\r\n" loses both characters, while "stop\n\n" keeps one line feed and
  // is refused.
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  return text;
}

}  // namespace

GatewayCommand ParseGatewayCommand(CommandTopic topic, std::string_view payload) {
  if (payload.size() > kMaxCommandPayloadBytes) {
    return CommandRefusal{"payload longer than " + std::to_string(kMaxCommandPayloadBytes) + " bytes"};
  }
  const std::string_view text = WithoutLineEnd(payload);
  if (topic == CommandTopic::Starter) {
    if (text == "start") return StarterCommand{true};
    if (text == "stop") return StarterCommand{false};
    return CommandRefusal{"starter takes \"start\" or \"stop\""};
  }
  const CommandRefusal range{"protection takes a whole number of amperes from 5 to 200"};
  // Three digits give at most 999, so the sum below cannot overflow. "0040" is refused by its
  // length.
  if (text.empty() || text.size() > 3) return range;
  std::int32_t amps = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return range;
    // "125" grows as 1, 12, 125.
    amps = amps * 10 + (c - '0');
  }
  if (!ProtectionInRange(amps)) return range;
  return ProtectionCommand{amps};
}

}  // namespace veltor
