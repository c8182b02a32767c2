/*
 * Keeps the newest record of each unit for the Modbus server to read, and turns the server's
 * writes into commands for the poller. Record and PortLost feed ModbusUnits; Snapshot converts to
 * the server's types at each call, so the age and the pending commands are those of that moment.
 * ModbusCommands::Queue starts from the same snapshot, then asks check_ and last queue_. Nothing
 * here locks, so Record, PortLost and Snapshot must not overlap on different threads.
 */
#include "gateway/modbus_bridge.h"

namespace veltor {
namespace {

// A report that was not read stays empty instead of turning into "no alarm".
std::optional<modbus::AlarmValues> Alarm(const std::optional<AlarmReport>& report) {
  if (!report) return std::nullopt;
  return modbus::AlarmValues{report->Flag, report->PhaseA, report->PhaseB, report->PhaseC};
}

// Counters are non-negative by construction; a register pair holds 32 bits.
std::uint32_t Count(std::int32_t value) { return value < 0 ? 0 : static_cast<std::uint32_t>(value); }

modbus::UnitLink Link(LinkState state) {
  switch (state) {
    case LinkState::Ok: return modbus::UnitLink::Ok;
    case LinkState::NoConnection: return modbus::UnitLink::NoConnection;
    case LinkState::PortLost: return modbus::UnitLink::PortLost;
  }
  // A value outside the three cases counts as no connection, which also makes Queue turn commands
  // away.
  return modbus::UnitLink::NoConnection;
}

}  // namespace

ModbusUnits::ModbusUnits(const std::vector<std::int32_t>& numbers, const Clock& clock, Pending pending)
    : clock_(clock), pending_(std::move(pending)) {
  // Indexing creates an empty entry per unit, and a repeated number just finds its entry. The set
  // of units is fixed from here on: Record ignores a number it does not find.
  for (const std::int32_t number : numbers) units_[number];
}

void ModbusUnits::Record(const RotationRecord& record) {
  if (!record.Number) return;
  const auto found = units_.find(*record.Number);
  if (found == units_.end()) return;
  found->second.Last = record;
  found->second.PortLost = false;
}

void ModbusUnits::PortLost() {
  // Last is kept, so the old values are still given out with their growing age, marked by the
  // link.
  for (auto& [number, unit] : units_) unit.PortLost = true;
}

std::optional<modbus::UnitSnapshot> ModbusUnits::Snapshot(int unit) const {
  const auto found = units_.find(unit);
  if (found == units_.end()) return std::nullopt;
  const Unit& u = found->second;
  modbus::UnitSnapshot snapshot;
  // Before the first record the snapshot holds its defaults, which is different from the empty
  // answer for a unit not in the list.
  if (const auto& r = u.Last) {
    snapshot.PhaseA = r->Phase[0];
    snapshot.PhaseB = r->Phase[1];
    snapshot.PhaseC = r->Phase[2];
    snapshot.Starter = r->Starter;
    snapshot.Mode = r->Mode;
    snapshot.Asymmetry = Alarm(r->Asymmetry);
    snapshot.Overcurrent = Alarm(r->Overcurrent);
    snapshot.Protection = r->Protection;
    // Microseconds to whole milliseconds, rounded down: a record 2,500,900 us old gives 2500.
    snapshot.AgeMs = (clock_.MonotonicUs() - r->TimeUs) / 1000;
    snapshot.Requests = Count(r->Counters.Requests);
    snapshot.Replies = Count(r->Counters.Replies);
    snapshot.Errors = Count(r->Counters.Errors);
    snapshot.Link = Link(r->EndLink);
  }
  // Must come after the record's own link, which may still say Ok from before the port was lost.
  if (u.PortLost) snapshot.Link = modbus::UnitLink::PortLost;
  snapshot.CommandQueued = pending_ && pending_(unit) > 0;
  return snapshot;
}

ModbusCommands::ModbusCommands(const ModbusUnits& units, CheckFunction check, QueueFunction queue)
    : units_(units), check_(std::move(check)), queue_(std::move(queue)) {}

modbus::CommandAnswer ModbusCommands::Queue(int unit, const modbus::UnitCommand& command, std::string_view client) {
  using Answer = modbus::CommandAnswer::Kind;
  const std::optional<modbus::UnitSnapshot> snapshot = units_.Snapshot(unit);
  // A unit that is not in the list gets the same answer as one without a connection.
  if (!snapshot || snapshot->Link != modbus::UnitLink::Ok) return {Answer::Unavailable, "no connection to the device"};
  // Before is filled from the last record below; with one command at a time it is not a value that
  // an earlier command is about to change.
  if (snapshot->CommandQueued) return {Answer::Busy, "a command for the unit is under way"};
  BusCommand bus;
  switch (command.What) {
    case modbus::UnitCommand::Kind::StarterStart:
      bus.What = BusCommand::Kind::StarterStart;
      bus.Before = snapshot->Starter;
      break;
    case modbus::UnitCommand::Kind::StarterStop:
      bus.What = BusCommand::Kind::StarterStop;
      bus.Before = snapshot->Starter;
      break;
    case modbus::UnitCommand::Kind::ProtectionCurrent:
      bus.What = BusCommand::Kind::ProtectionCurrent;
      bus.Amps = command.Amps;
      bus.Before = snapshot->Protection;
      break;
  }
  bus.Origin = ModbusOrigin(client);
  // The check runs on the finished command, origin and Before included, and its text is the reason
  // the client gets. With no check function set, the command goes straight to the queue.
  if (const std::string why = check_ ? check_(unit, bus) : std::string(); !why.empty()) {
    return {Answer::Refused, why};
  }
  switch (queue_(unit, bus)) {
    case CommandQueueAnswer::Queued: return {Answer::Queued, {}};
    case CommandQueueAnswer::Full: return {Answer::Busy, "the unit's queue is full"};
    case CommandQueueAnswer::NotPolled: return {Answer::Unavailable, "the unit is not polled"};
    case CommandQueueAnswer::NotRunning: return {Answer::Unavailable, "the bus is not being polled"};
  }
  return {Answer::Unavailable, "the bus is not being polled"};
}

namespace {
modbus::ServerOptions Options(bool allowCommands) {
  modbus::ServerOptions options;
  options.AllowCommands = allowCommands;
  return options;
}
}  // namespace

// Commands refers to Units, and Server to both, so the order of the members in the struct matters.
// The poller is captured by reference and must outlive the service. Its numbers are read once, so
// a unit polled later is not served.
ModbusService::ModbusService(BusPoller& poller, const Clock& clock, ModbusCommands::CheckFunction check,
                             bool allowCommands)
    : Units(poller.Numbers(), clock, [&poller](std::int32_t number) { return poller.PendingCommands(number); }),
      Commands(Units, std::move(check),
               [&poller](std::int32_t number, const BusCommand& command) { return poller.QueueCommand(number, command); }),
      Server(Units, Commands, Options(allowCommands)) {}

CommandOrigin ModbusOrigin(std::string_view client) {
  return CommandOrigin::Here("veltor-gateway", "Modbus client " + std::string(client));
}

}  // namespace veltor
