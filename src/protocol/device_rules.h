#pragma once
// What the device accepts and what its operators allow, for every front end (the window, the
// command-line tool, the gateway) to check the same way: the protection current's range, the
// line rates, who may command the starter, and the names of its two alarms.

#include <cstdint>
#include <string>
#include <vector>

namespace veltor {

// The protection current setting, whole amperes.
inline constexpr std::int32_t kMinProtectionAmps = 5;
inline constexpr std::int32_t kMaxProtectionAmps = 200;
constexpr bool ProtectionInRange(std::int32_t amps) {
  return amps >= kMinProtectionAmps && amps <= kMaxProtectionAmps;
}

// The device's line rates (kSpeedCodes), slowest first: as numbers, as texts, and written out
// for a help text, `last` joining the last two ("2400, 4800, 9600 or 19200").
std::vector<int> LineRates();
std::vector<std::string> LineRateTexts();
std::string LineRatesText(const char* last);
// The rate the programs open the line at unless told otherwise.
inline constexpr int kDefaultLineRate = 9600;

// Whoever stands at the unit in local control has it: the starter and the protection current
// are commanded only in remote control, and a start only while no alarm is reported.
enum class CommandPermission { Allowed, LocalControl, AlarmReported };
constexpr CommandPermission StarterPermission(bool start, bool remote, bool alarmReported) {
  if (!remote) return CommandPermission::LocalControl;
  if (start && alarmReported) return CommandPermission::AlarmReported;
  return CommandPermission::Allowed;
}
// The control mode's raw value: 0 = local.
constexpr bool RemoteControl(std::int32_t mode) { return mode != 0; }

// The two alarms. The key names them in our formats (the JSON and CSV fields "asymmetry_alarm",
// "overcurrent_alarm", the gateway's events, the recording's columns); the journal writes them
// in words. The line monitor names the polls that read them as the device's own command list
// does ("current asymmetry report", "current exceeding report"): the poll, not the alarm.
inline constexpr const char* kAsymmetryKey = "asymmetry";
inline constexpr const char* kOvercurrentKey = "overcurrent";
inline constexpr const char* kAsymmetryWords = "asymmetry";
inline constexpr const char* kOvercurrentWords = "over-current";

}  // namespace veltor
