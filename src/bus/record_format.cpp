#include "bus/record_format.h"

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <optional>
#include <utility>

namespace veltor {
namespace {

// One record as (name, text) pairs; `quoted` says whether JSON writes the text as a string.
struct Cell {
  std::string Text;  // empty = not read
  bool Quoted = false;
  bool Present = false;
};

Cell Number(const std::optional<std::int32_t>& value) {
  if (!value) return {};
  return {std::to_string(*value), false, true};
}
Cell Number(std::int64_t value) { return {std::to_string(value), false, true}; }
Cell Text(std::string text) { return {std::move(text), true, true}; }
Cell Flag(bool value) { return {value ? "true" : "false", false, true}; }

std::vector<Cell> Cells(const DeviceRecord& r) {
  std::vector<Cell> cells;
  cells.push_back(Number(static_cast<std::int64_t>(r.Number)));
  cells.push_back(Number(r.Rotation));
  cells.push_back(Text(UtcTimeText(r.WallMs)));
  cells.push_back(Number(r.PhaseA));
  cells.push_back(Number(r.PhaseB));
  cells.push_back(Number(r.PhaseC));
  cells.push_back(r.Starter ? Text(*r.Starter != 0 ? "on" : "off") : Cell{});
  cells.push_back(r.Mode ? Text(*r.Mode != 0 ? "remote" : "local") : Cell{});
  for (const std::optional<AlarmReport>* alarm : {&r.Asymmetry, &r.Overcurrent}) {
    if (*alarm) {
      cells.push_back(Flag((*alarm)->Flag != 0));
      cells.push_back(Number((*alarm)->PhaseA));
      cells.push_back(Number((*alarm)->PhaseB));
      cells.push_back(Number((*alarm)->PhaseC));
    } else {
      cells.insert(cells.end(), 4, Cell{});
    }
  }
  cells.push_back(Number(r.Protection));
  cells.push_back(Text(LinkStateText(r.Link)));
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

std::string RecordToJson(const DeviceRecord& record) {
  const std::vector<Cell> cells = Cells(record);
  const std::vector<std::string>& names = RecordFieldNames();
  std::string out = "{";
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) out += ',';
    out += '"' + names[i] + "\":";
    if (!cells[i].Present) {
      out += "null";
    } else if (cells[i].Quoted) {
      // Our texts are fixed words and time stamps: nothing in them needs escaping.
      out += '"' + cells[i].Text + '"';
    } else {
      out += cells[i].Text;
    }
  }
  out += '}';
  return out;
}

std::string RecordCsvHeader() {
  std::string out;
  for (const std::string& name : RecordFieldNames()) {
    if (!out.empty()) out += ',';
    out += name;
  }
  return out;
}

std::string RecordToCsv(const DeviceRecord& record) {
  std::string out;
  bool first = true;
  for (const Cell& cell : Cells(record)) {
    if (!first) out += ',';
    first = false;
    out += cell.Text;
  }
  return out;
}

std::string UtcTimeText(std::int64_t wallMs) {
  return QDateTime::fromMSecsSinceEpoch(wallMs, Qt::UTC)
      .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"))
      .toStdString();
}

}  // namespace veltor
