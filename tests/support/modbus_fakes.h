#pragma once
// A unit source and a command sink for the Modbus server's tests: units as the test sets
// them, commands recorded with the answer the test chose.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "modbus/unit_snapshot.h"

namespace veltor::test {

class FakeUnits : public modbus::UnitSource {
 public:
  std::optional<modbus::UnitSnapshot> Snapshot(int unit) const override {
    ++Lookups;
    const auto found = Units.find(unit);
    if (found == Units.end()) return std::nullopt;
    return found->second;
  }
  std::map<int, modbus::UnitSnapshot> Units;
  mutable long Lookups = 0;  // requests that asked for a unit
};

struct SunkCommand {
  int Unit = 0;
  modbus::UnitCommand Command;
  std::string Client;
};

class RecordingSink : public modbus::CommandSink {
 public:
  modbus::CommandAnswer Queue(int unit, const modbus::UnitCommand& command, std::string_view client) override {
    Commands.push_back({unit, command, std::string(client)});
    return Reply;
  }
  std::vector<SunkCommand> Commands;
  modbus::CommandAnswer Reply;
};

// A unit that answered every poll of its newest rotation.
inline modbus::UnitSnapshot FullUnit() {
  modbus::UnitSnapshot unit;
  unit.PhaseA = 12;
  unit.PhaseB = 13;
  unit.PhaseC = 14;
  unit.Starter = 1;
  unit.Mode = 1;
  unit.Asymmetry = modbus::AlarmValues{0, 3, 4, 5};
  unit.Overcurrent = modbus::AlarmValues{1, 61, 62, 63};
  unit.Protection = 60;
  unit.AgeMs = 1234;
  unit.Requests = 70000;
  unit.Replies = 69990;
  unit.Errors = 10;
  return unit;
}

}  // namespace veltor::test
