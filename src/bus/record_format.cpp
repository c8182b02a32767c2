/*
 * Turns a rotation record into JSON or CSV by way of one list of typed cells, so that both forms
 * agree on order, wording and what counts as missing. Cells builds the list, RecordFieldNames
 * gives the names, and the two are matched by index alone: a field added, moved or removed in one
 * needs the same change in the other. The writers differ only in how they render each kind of
 * cell.
 */
#include "bus/record_format.h"

#include "rotation/link_state.h"
#include "toolkit/text_formats.h"

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <optional>
#include <utility>

namespace veltor {
namespace {

// One value of a record, in the field order.
struct Cell {
  enum class Kind { Missing, Number, Text, Flag };
  Kind What = Kind::Missing;  // Missing: not read in this rotation
  std::int64_t Value = 0;     // Number, Flag
  std::string Text;
};

// An empty optional becomes a Missing cell while a value of 0 stays a number, so an unread current
// is not shown as 0 A.
Cell Number(const std::optional<std::int32_t>& value) {
  if (!value) return {};
  return {Cell::Kind::Number, *value, {}};
}
Cell Number(std::int64_t value) { return {Cell::Kind::Number, value, {}}; }
Cell Text(std::string text) { return {Cell::Kind::Text, 0, std::move(text)}; }
Cell Flag(bool value) { return {Cell::Kind::Flag, value ? 1 : 0, {}}; }

std::vector<Cell> Cells(const RotationRecord& r) {
  std::vector<Cell> cells;
  // A record without a device number is written with 0, not as missing.
  cells.push_back(Number(static_cast<std::int64_t>(r.Number.value_or(0))));
  cells.push_back(Number(r.Rotation));
  cells.push_back(Text(UtcTimeText(r.WallMs())));
  for (const std::optional<std::int32_t>& phase : r.Phase) cells.push_back(Number(phase));
  cells.push_back(r.Starter ? Text(*r.Starter != 0 ? "on" : "off") : Cell{});
  cells.push_back(r.Mode ? Text(*r.Mode != 0 ? "remote" : "local") : Cell{});
  for (const std::optional<AlarmReport>* alarm : {&r.Asymmetry, &r.Overcurrent}) {
    if (*alarm) {
      cells.push_back(Flag((*alarm)->Flag != 0));
      cells.push_back(Number((*alarm)->PhaseA));
      cells.push_back(Number((*alarm)->PhaseB));
      cells.push_back(Number((*alarm)->PhaseC));
    } else {
      // An unread alarm still fills its four places; with fewer, protection and everything after
      // it would slide under the wrong names.
      cells.insert(cells.end(), 4, Cell{});
    }
  }
  cells.push_back(Number(r.Protection));
  cells.push_back(Text(LinkStateKey(r.EndLink)));
  cells.push_back(Number(static_cast<std::int64_t>(r.Counters.Requests)));
  cells.push_back(Number(static_cast<std::int64_t>(r.Counters.Replies)));
  cells.push_back(Number(static_cast<std::int64_t>(r.Counters.Errors)));
  return cells;
}

}  // namespace

const std::vector<std::string>& RecordFieldNames() {
  static const std::vector<std::string> names{
      "number",          "rotation",    "time",          "phase_a",       "phase_b",
      "phase_c",         "starter",     "mode",          "asymmetry_alarm", "asymmetry_a",
      "asymmetry_b",     "asymmetry_c", "overcurrent_alarm", "overcurrent_a", "overcurrent_b",
      "overcurrent_c",   "protection",  "link",          "requests",      "replies",
      "errors",
  };
  return names;
}

std::string RecordToJson(const RotationRecord& record) { return RecordToJson(record, UnitLabel{}); }

std::string RecordToJson(const RotationRecord& record, const UnitLabel& label) {
  const std::vector<Cell> cells = Cells(record);
  const std::vector<std::string>& names = RecordFieldNames();
  JsonObject out;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    // The label goes in before the field at index 1, which puts it straight after "number". It has
    // no cells of its own, so cells[i] still fits names[i], and the CSV columns do not change.
    if (i == 1) {
      if (!label.Name.empty()) out.Text("name", label.Name);
      if (!label.Location.empty()) out.Text("location", label.Location);
    }
    const Cell& cell = cells[i];
    switch (cell.What) {
      case Cell::Kind::Missing:
        out.Null(names[i]);
        break;
      case Cell::Kind::Number:
        out.Number(names[i], cell.Value);
        break;
      case Cell::Kind::Text:
        out.Text(names[i], cell.Text);
        break;
      case Cell::Kind::Flag:
        out.Bool(names[i], cell.Value != 0);
        break;
    }
  }
  return out.Str();
}

std::string RecordCsvHeader() {
  std::string out;
  for (const std::string& name : RecordFieldNames()) {
    if (!out.empty()) out += ',';
    out += name;
  }
  return out;
}

std::string RecordToCsv(const RotationRecord& record) {
  std::string out;
  // A flag marks the first cell because a missing cell adds no text, so an empty out would not
  // prove that no cell came before.
  bool first = true;
  for (const Cell& cell : Cells(record)) {
    if (!first) out += ',';
    first = false;
    switch (cell.What) {
      case Cell::Kind::Missing:
        break;
      case Cell::Kind::Number:
        out += std::to_string(cell.Value);
        break;
      case Cell::Kind::Text:
        out += CsvField(cell.Text);
        break;
      case Cell::Kind::Flag:
        out += cell.Value != 0 ? "true" : "false";
        break;
    }
  }
  return out;
}

// An input of 0 gives "1970-01-01T00:00:00.000Z". The literal Z is true because Qt::UTC keeps the
// local time zone out.
std::string UtcTimeText(std::int64_t wallMs) {
  return QDateTime::fromMSecsSinceEpoch(wallMs, Qt::UTC)
      .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"))
      .toStdString();
}

}  // namespace veltor
