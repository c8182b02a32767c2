/*
 * Turns the text of a sheet into checked rows, and rows back into text. The parser goes line by
 * line, wants the exact header before any row, then checks each row on its own and against the
 * rows before it. It throws at the first fault, so a caller gets either the whole sheet or
 * nothing. The rows it returns are never empty and share one rate.
 */
#include "cli/settings_sheet.h"

#include <algorithm>
#include <set>
#include <sstream>
#include <stdexcept>

#include "protocol/device_rules.h"

namespace veltor::cli {

namespace {

// Cutting "\r" as well lets sheets with CRLF line ends through; otherwise the header would not
// match.
std::string Trimmed(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

// Plain decimal digits only: no sign, no base prefix, no blanks inside.
bool ReadNumber(const std::string& text, std::int32_t& value) {
  // Six digits at most keep std::stoi within range, so it cannot throw here. Leading zeros pass:
  // "007" is 7.
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  value = std::stoi(text);
  return true;
}

}  // namespace

std::vector<SheetRow> ParseSettingsSheet(const std::string& text) {
  std::vector<SheetRow> rows;
  std::set<std::int32_t> numbers;
  std::istringstream in(text);
  bool header = false;
  int lineNumber = 0;
  for (std::string line; std::getline(in, line);) {
    ++lineNumber;
    line = Trimmed(line);
    if (line.empty() || line.front() == '#') continue;
    const std::string at = "line " + std::to_string(lineNumber) + ": ";
    if (!header) {
      if (line != kSheetHeader) throw std::invalid_argument(at + "the header must be " + kSheetHeader);
      header = true;
      continue;
    }
    std::vector<std::string> fields;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, ',');) fields.push_back(Trimmed(cell));
    // getline yields no cell after a final comma. With the empty one added, "7,9600," has three
    // fields and is refused for its missing current, not for its shape.
    if (line.back() == ',') fields.emplace_back();
    if (fields.size() != 3) throw std::invalid_argument(at + "a row is number,rate,protection_current");
    SheetRow row;
    if (!ReadNumber(fields[0], row.Number) || row.Number < 1 || row.Number > 255) {
      throw std::invalid_argument(at + "'" + fields[0] + "' is no device number (1 to 255)");
    }
    const std::vector<std::int32_t> rates = LineRates();
    if (!ReadNumber(fields[1], row.Rate) || std::find(rates.begin(), rates.end(), row.Rate) == rates.end()) {
      throw std::invalid_argument(at + "'" + fields[1] + "' is no line rate (" + LineRatesText("or") + ")");
    }
    if (!ReadNumber(fields[2], row.ProtectionAmps) || row.ProtectionAmps < kMinProtectionAmps ||
        row.ProtectionAmps > kMaxProtectionAmps) {
      throw std::invalid_argument(at + "'" + fields[2] + "' is no protection current (5 to 200 A)");
    }
    // insert reports false when the number is already there; "7" and "07" count as the same
    // device.
    if (!numbers.insert(row.Number).second) {
      throw std::invalid_argument(at + "device " + fields[0] + " is on the sheet twice");
    }
    if (!rows.empty() && row.Rate != rows.front().Rate) {
      throw std::invalid_argument(at + "one bus has one line rate; the first row says " +
                                  std::to_string(rows.front().Rate));
    }
    rows.push_back(row);
  }
  if (!header) throw std::invalid_argument("the sheet has no header line (" + std::string(kSheetHeader) + ")");
  if (rows.empty()) throw std::invalid_argument("the sheet lists no unit");
  return rows;
}

// Writes rows as they are, without the parser's checks.
std::string SettingsSheetText(const std::vector<SheetRow>& rows) {
  std::string text = std::string(kSheetHeader) + "\n";
  for (const SheetRow& row : rows) {
    text += std::to_string(row.Number) + "," + std::to_string(row.Rate) + "," + std::to_string(row.ProtectionAmps) + "\n";
  }
  return text;
}

}  // namespace veltor::cli
