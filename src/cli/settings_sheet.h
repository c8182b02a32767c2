#pragma once
// The settings sheet of a bus: each unit's protection current with the number and line rate it
// answers at, as CSV.
//
//   # any line starting with "#" is a comment; blank lines are skipped
//   number,rate,protection_current
//   7,9600,60
//   8,9600,45
//
// One row per unit, numbers 1 to 255 once each, one rate for the whole bus (2400, 4800, 9600 or
// 19200), protection currents 5 to 200 A.

#include <cstdint>
#include <string>
#include <vector>

namespace veltor::cli {

struct SheetRow {
  std::int32_t Number = 0;
  std::int32_t Rate = 0;
  std::int32_t ProtectionAmps = 0;
};

constexpr const char* kSheetHeader = "number,rate,protection_current";

// The rows of a sheet's text. Throws std::invalid_argument naming the line and what is wrong.
std::vector<SheetRow> ParseSettingsSheet(const std::string& text);
// The sheet for these rows, header first, each line ended by a line feed.
std::string SettingsSheetText(const std::vector<SheetRow>& rows);

}  // namespace veltor::cli
