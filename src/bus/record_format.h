#pragma once
// A bus device's RotationRecord as one JSON object (one line, no trailing newline) and as CSV rows. Both use the
// same field names, in this order:
//
//   number              device number, 1 to 255
//   rotation            1, 2, 3, ... per device
//   time                end of the rotation, UTC, "2026-12-22T05:30:00.123Z"
//   phase_a phase_b phase_c        phase currents, amperes
//   starter             "on" / "off"
//   mode                "remote" / "local"
//   asymmetry_alarm     true / false, then asymmetry_a asymmetry_b asymmetry_c (its phase values)
//   overcurrent_alarm   true / false, then overcurrent_a overcurrent_b overcurrent_c
//   protection          protection current setting, amperes
//   link                "ok" / "no_connection" / "port_lost", as the rotation ended
//   requests replies errors        the device's counters since polling began
//
// A value not read in the rotation is null in JSON and an empty cell in CSV. A CSV cell is
// quoted only when it holds a separator or a quote (none of ours do); booleans are "true" /
// "false" there as well.

#include <string>
#include <vector>

#include "rotation/rotation_record.h"

namespace veltor {

// The field names above, in order.
const std::vector<std::string>& RecordFieldNames();

std::string RecordToJson(const RotationRecord& record);

// What a plant calls a unit ("Pump 3", "MCC-4"), from the gateway's config file.
struct UnitLabel {
  std::string Name;
  std::string Location;
  bool Empty() const { return Name.empty() && Location.empty(); }
};
// The record with "name" and "location" after "number", each only when set.
std::string RecordToJson(const RotationRecord& record, const UnitLabel& label);
std::string RecordCsvHeader();  // the field names, comma-separated, no newline
std::string RecordToCsv(const RotationRecord& record);  // one row, no newline

// "2026-12-22T05:30:00.123Z" for milliseconds since the epoch.
std::string UtcTimeText(std::int64_t wallMs);

}  // namespace veltor
