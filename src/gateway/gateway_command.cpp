#include "gateway/gateway_command.h"

namespace veltor {
namespace {

constexpr std::size_t kMaxPayloadBytes = 32;

std::string_view Trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

GatewayCommand ParseGatewayCommand(CommandTopic topic, std::string_view payload) {
  if (payload.size() > kMaxPayloadBytes) return CommandRefusal{"payload longer than 32 bytes"};
  const std::string_view text = Trimmed(payload);
  if (topic == CommandTopic::Starter) {
    if (text == "start") return StarterCommand{true};
    if (text == "stop") return StarterCommand{false};
    return CommandRefusal{"starter takes \"start\" or \"stop\""};
  }
  const CommandRefusal range{"protection takes a whole number of amperes from 5 to 200"};
  if (text.empty() || text.size() > 3) return range;
  std::int32_t amps = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return range;
    amps = amps * 10 + (c - '0');
  }
  if (amps < 5 || amps > 200) return range;
  return ProtectionCommand{amps};
}

}  // namespace veltor
