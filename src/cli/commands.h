#pragma once
// The subcommands' work, each returning its exit status.

#include <QDateTime>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <map>

#include "bus/record_format.h"
#include "cli/common_options.h"
#include "cli/pace_options.h"

namespace veltor::cli {

int RunPorts(const CommonOptions& common);

// read: `rotations` = 1 and one number, `once`: the first request at once and done at the last
// reply; watch: any list, `rotations` 0 = no limit, `durationSeconds` 0 = no limit.
// `reconnect`: a lost port is waited for (the same adapter, under whatever name it comes back)
// and polling goes on; otherwise it ends the command. `pace`: the requests' pace and plan.
// `labels`: names and locations of units (from a config file), shown with their records.
int RunWatch(const CommonOptions& common, const std::vector<std::int32_t>& numbers, int rotations,
             double durationSeconds, bool reconnect = false, const PaceOptions& pace = {}, bool once = false,
             const std::map<std::int32_t, UnitLabel>& labels = {});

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

// journal verify [DIR]: exit 0 when the chain is whole, 1 at the first fault. `LastHash`: a last
// hash kept elsewhere, which the chain must still hold.
struct JournalVerifyOptions {
  std::string Directory;  // empty: the journal's usual place
  std::string LastHash;
};
int RunJournalVerify(const CommonOptions& common, const JournalVerifyOptions& options);

// journal show: the entries of the day files, oldest first, those that pass every filter given.
struct JournalShowOptions {
  std::string Directory;
  std::optional<std::int32_t> Device;
  std::string Kind;
  std::optional<QDateTime> Since;  // from (included)
  std::optional<QDateTime> Until;  // to (excluded)
};
int RunJournalShow(const CommonOptions& common, const JournalShowOptions& options);
// "2026-12-22" (its start, or with `endOfDay` the start of the next day), "2026-12-22T10:00",
// "2026-12-22T10:00:00+01:00"; empty when it does not read.
std::optional<QDateTime> ReadJournalTime(const std::string& text, bool endOfDay);

// settings export -n LIST: the units' protection currents as a sheet (settings_sheet.h);
// settings verify FILE: every difference between the units and the sheet (exit 1 if any);
// settings apply FILE: only what differs set, then verified.
enum class SettingsAction { Export, Verify, Apply };
struct SettingsOptions {
  SettingsAction Action = SettingsAction::Verify;
  std::string Numbers;  // export
  std::string File;     // verify, apply
};
int RunSettings(const CommonOptions& common, const SettingsOptions& options);

// The protection current as the window checks it: 5 to 200 amperes, typed as an integer.
// Returns the value, or throws std::invalid_argument with the reason.
std::int32_t CheckProtectionCurrent(const std::string& text);

// A device number typed on the command line: 1 to 255, decimal or "$"/"0x" hex as the window
// reads it. Throws std::invalid_argument.
std::int32_t CheckDeviceNumber(const std::string& text);

}  // namespace veltor::cli
