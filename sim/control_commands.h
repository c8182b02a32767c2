#pragma once
// The operator's commands to a running simulator, one per line of text.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/device_model.h"
#include "sim/reply_faults.h"

namespace veltor::sim {

// One unit on the line as the commands see it.
struct ControlUnit {
  DeviceModel& Model;
  FaultSettings& Faults;
  std::function<std::string()> Counters;  // that unit's counters, shown per unit on a bus
};

struct ControlContext {
  std::vector<ControlUnit> Units;          // at least one
  std::function<std::string()> Counters;   // one line of the line's counters for "status"
  std::function<void(int)> RateChanged;    // a unit's rate was set by a command
  // The line itself, where it can be pulled and put back (a pseudo-terminal); these throw
  // std::runtime_error with the reason when they cannot. Replug takes the new link path or
  // "" and returns what to tell ("/dev/pts/9 link /tmp/device").
  std::function<void()> Unplug;
  std::function<std::string(const std::string&)> Replug;
  std::function<std::string()> LineState;  // "key=value" pairs for the status line "line"
  LineFaults* Converter = nullptr;         // the converter's faults, when there is one
  // Starts a flood (unit index, noise bytes, frames, seconds) or stops one (nothing); they
  // throw std::runtime_error when they cannot.
  std::function<void(std::size_t, std::uint64_t, std::uint64_t, double)> Flood;
  std::function<void()> StopFlood;
};

struct ControlResult {
  std::string Reply;  // one or more lines to show, without the last newline
  bool Quit = false;
};

// Runs one command line. Replies start with "ok", "error:" or, for status, "status".
// With several units a command may name the unit by its number after the verb
// ("fault 8 drop 0.2"); without one it applies to every unit ("number" needs one).
ControlResult RunControlCommand(std::string_view line, ControlContext& context);

// The command list that "help" shows.
const char* ControlHelp();

// The state lines of "status" (without the counters); `section` follows the section names
// ("device", "faults"), as ".7" for unit 7 of a bus.
std::string DescribeState(const DeviceModel& model, const FaultSettings& faults, const std::string& section = {});

// Unit numbers from a list such as "7,8,12-15": sorted, each once, 1 to 255. Throws
// std::invalid_argument with the reason otherwise.
std::vector<int> ParseUnitNumbers(std::string_view text);

}  // namespace veltor::sim
