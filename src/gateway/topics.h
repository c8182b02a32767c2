#pragma once
// The gateway's topic layout and the checks that keep outside names from breaking it.
//
//   PREFIX/BUS/gateway              online / offline (last will), retained
//   PREFIX/BUS/commands             accepted / refused: whether it takes commands, retained
//   PREFIX/BUS/N/state              JSON of the last completed rotation, retained
//   PREFIX/BUS/N/availability       online / offline, retained
//   PREFIX/BUS/N/event              JSON, QoS 1, not retained
//   PREFIX/BUS/N/set/starter        start / stop (subscribed with --allow-commands)
//   PREFIX/BUS/N/set/protection     5 to 200
//   PREFIX/BUS/N/set/result         JSON outcome of a command, not retained

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veltor {

// Why a name cannot be used in a topic, or empty when it can. A bus name is one topic level;
// a prefix is one or more levels joined by "/". Names are refused, never repaired, so the
// topics a plant configured are exactly the topics it gets.
std::optional<std::string> TopicLevelProblem(std::string_view level);
std::optional<std::string> TopicPrefixProblem(std::string_view prefix);

// A usable bus name made from a serial adapter's identity ("/dev/serial/by-id/usb-FTDI_..."
// or "/dev/ttyUSB0"): its last path element, every character outside letters, digits, ".",
// "_" and "-" replaced by "_".
std::string BusNameFromPortIdentity(std::string_view identity);

enum class CommandTopic { Starter, Protection };

class GatewayTopics {
 public:
  // Both checked by the caller with the functions above.
  GatewayTopics(std::string prefix, std::string bus);

  std::string Gateway() const;
  std::string Commands() const;
  std::string State(std::int32_t number) const;
  std::string Availability(std::int32_t number) const;
  std::string Event(std::int32_t number) const;
  std::string Command(std::int32_t number, CommandTopic command) const;
  std::string Result(std::int32_t number) const;
  // The subscription for every command topic of this bus.
  std::string CommandFilter() const;

  // The device number and command of a topic under CommandFilter(); empty for anything else
  // (another bus, a number out of 1 to 255 or written with leading zeros, an unknown leaf).
  struct CommandAddress {
    std::int32_t Number = 0;
    CommandTopic Command = CommandTopic::Starter;
  };
  std::optional<CommandAddress> ParseCommandTopic(std::string_view topic) const;

 private:
  std::string Device(std::int32_t number) const;
  std::string base_;  // PREFIX/BUS
};

}  // namespace veltor
