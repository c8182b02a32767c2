#pragma once
// The operator's commands to a running simulator, one per line of text.

#include <functional>
#include <string>
#include <string_view>

#include "sim/device_model.h"
#include "sim/reply_faults.h"

namespace veltor::sim {

struct ControlContext {
  DeviceModel& Model;
  FaultSettings& Faults;
  std::function<std::string()> Counters;  // one line of counters for "status"
  std::function<void(int)> RateChanged;    // the device's rate was set by a command
};

struct ControlResult {
  std::string Reply;  // one or more lines to show, without the last newline
  bool Quit = false;
};

// Runs one command line. Replies start with "ok", "error:" or, for status, "status".
ControlResult RunControlCommand(std::string_view line, ControlContext& context);

// The command list that "help" shows.
const char* ControlHelp();

// The state lines of "status" (without the counters).
std::string DescribeState(const DeviceModel& model, const FaultSettings& faults);

}  // namespace veltor::sim
