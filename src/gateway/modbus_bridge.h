#pragma once
// The gateway's side of the Modbus TCP server: what it serves and where its writes go.
//
//  - ModbusUnits: each polled unit as of its newest rotation record (a value not read in that
//    rotation is empty, so the server never serves it as current), the record's age on the
//    engine's clock, its counters, its link (a lost port marks every unit until its next
//    record), and whether a command for it is still under way.
//  - ModbusCommands: a write onto the gateway's command path, with the same checks as a command
//    from the broker (remote control, no start in alarm), then the poller's queue, which writes
//    it once in place of a poll and drops it with a lost line. The client's address goes with
//    the command as its origin.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bus/bus_poller.h"
#include "exchange/command_origin.h"
#include "modbus/modbus_server.h"
#include "modbus/unit_snapshot.h"
#include "rotation/rotation_record.h"
#include "toolkit/clock.h"

namespace veltor {

class ModbusUnits : public modbus::UnitSource {
 public:
  // Commands of a unit without an outcome yet (BusPoller::PendingCommands).
  using Pending = std::function<std::size_t(std::int32_t number)>;

  // `numbers`: the units polled; `clock`: the engine's, whose monotonic time the records carry.
  ModbusUnits(const std::vector<std::int32_t>& numbers, const Clock& clock, Pending pending);

  // A unit's completed rotation: from now on its values.
  void Record(const RotationRecord& record);
  // The serial port failed: every unit is unreachable until its next record.
  void PortLost();

  std::optional<modbus::UnitSnapshot> Snapshot(int unit) const override;

 private:
  struct Unit {
    std::optional<RotationRecord> Last;
    bool PortLost = false;
  };
  std::map<std::int32_t, Unit> units_;
  const Clock& clock_;
  Pending pending_;
};

class ModbusCommands : public modbus::CommandSink {
 public:
  // Why a command must not go to the unit now (Gateway::CommandCheck); empty when it may.
  using CheckFunction = std::function<std::string(std::int32_t number, const BusCommand& command)>;
  // Hands a command to the poller (BusPoller::QueueCommand).
  using QueueFunction = std::function<CommandQueueAnswer(std::int32_t number, const BusCommand& command)>;

  ModbusCommands(const ModbusUnits& units, CheckFunction check, QueueFunction queue);

  modbus::CommandAnswer Queue(int unit, const modbus::UnitCommand& command, std::string_view client) override;

 private:
  const ModbusUnits& units_;
  CheckFunction check_;
  QueueFunction queue_;
};

// The server with what it serves, as veltor-gateway runs it on its poller.
struct ModbusService {
  ModbusService(BusPoller& poller, const Clock& clock, ModbusCommands::CheckFunction check, bool allowCommands);
  ModbusUnits Units;
  ModbusCommands Commands;
  modbus::ModbusServer Server;
};

// How a Modbus client is named as the origin of its commands: "modbus 127.0.0.1:50312".
CommandOrigin ModbusOrigin(std::string_view client);

}  // namespace veltor
