#pragma once
// The subcommands' work, each returning its exit status.

#include <cstdint>
#include <string>
#include <vector>

#include <map>

#include "bus/record_format.h"
#include "cli/common_options.h"

namespace veltor::cli {

int RunPorts(const CommonOptions& common);

// read: `rotations` = 1 and one number; watch: any list, `rotations` 0 = no limit,
// `durationSeconds` 0 = no limit. `reconnect`: a lost port is waited for (the same adapter,
// under whatever name it comes back) and polling goes on; otherwise it ends the command.
// `labels`: names and locations of units (from a config file), shown with their records.
int RunWatch(const CommonOptions& common, const std::vector<std::int32_t>& numbers, int rotations,
             double durationSeconds, bool reconnect = false, const std::map<std::int32_t, UnitLabel>& labels = {});

struct SearchOptions {
  bool First = false;      // stop at the first answer: the console's own search
  std::int32_t From = 1;   // full scan range
  std::int32_t To = 255;
  bool AllRates = false;   // repeat at 2400, 4800, 9600 and 19200
};
int RunSearch(const CommonOptions& common, const SearchOptions& options);

enum class DeviceCommandKind { Start, Stop, Protection, SetNumber, SetSpeed };
struct DeviceCommandOptions {
  DeviceCommandKind Kind = DeviceCommandKind::Start;
  std::int32_t Number = 0;
  std::string Value;  // protection: amperes as typed; set-number: the new number; set-speed: the rate
};
int RunDeviceCommand(const CommonOptions& common, const DeviceCommandOptions& options);

// monitor: `requests` 0 = no limit (each request is printed with its reply), `durationSeconds`
// 0 = no limit.
int RunMonitor(const CommonOptions& common, std::int32_t number, int requests, double durationSeconds);

// The protection current as the window checks it: 5 to 200 amperes, typed as an integer.
// Returns the value, or throws std::invalid_argument with the reason.
std::int32_t CheckProtectionCurrent(const std::string& text);

// A device number typed on the command line: 1 to 255, decimal or "$"/"0x" hex as the window
// reads it. Throws std::invalid_argument.
std::int32_t CheckDeviceNumber(const std::string& text);

}  // namespace veltor::cli
