/*
 * Lays a unit's snapshot out over Modbus addresses and answers parsed requests from it.
 * RegisterMap is the single table behind both the reads and the Markdown text, so a new entry
 * appears in both. Answer checks a request in a fixed order, then either collects values through
 * the Read functions of the entries or turns a write into a UnitCommand for the sink. Numeric
 * readings pass the same Fit test for their register and for their validity bit, so the two cannot
 * disagree.
 */
#include "modbus/register_map.h"

#include <optional>

namespace veltor::modbus {
namespace {

// A reading that a register cannot hold (negative, or 0xFFFF and beyond) is not served either.
std::optional<std::uint16_t> Fit(std::optional<std::int32_t> value) {
  // 65534 is the largest value served. 65535 is left out because a client could not tell it from
  // the mark for a missing value.
  if (!value || *value < 0 || *value >= kNotRead) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

// A report counts as a whole or not at all: a single phase value of -1 turns all four of its
// registers into 0xFFFF and clears its validity bit.
bool Fits(const std::optional<AlarmValues>& report) {
  return report && Fit(report->Flag) && Fit(report->PhaseA) && Fit(report->PhaseB) && Fit(report->PhaseC);
}

std::uint16_t Register(std::optional<std::int32_t> value) { return Fit(value).value_or(kNotRead); }

// The member pointer lets the four registers of a report share this function. Fits has checked
// every field, so the cast loses nothing.
std::uint16_t AlarmField(const std::optional<AlarmValues>& report, std::int32_t AlarmValues::*field) {
  return Fits(report) ? static_cast<std::uint16_t>((*report).*field) : kNotRead;
}

std::uint16_t Bit(bool value) { return value ? 1 : 0; }

std::uint16_t Validity(const UnitSnapshot& u) {
  std::uint16_t bits = 0;
  // Tests whether there is a value, not what it is: a current of 0 A sets its bit too.
  if (Fit(u.PhaseA)) bits |= kValidPhaseA;
  if (Fit(u.PhaseB)) bits |= kValidPhaseB;
  if (Fit(u.PhaseC)) bits |= kValidPhaseC;
  // Starter and mode are served as single bits, so they have no range to fit into and only need to
  // be present.
  if (u.Starter) bits |= kValidStarter;
  if (u.Mode) bits |= kValidMode;
  if (Fits(u.Asymmetry)) bits |= kValidAsymmetry;
  if (Fits(u.Overcurrent)) bits |= kValidOvercurrent;
  if (Fit(u.Protection)) bits |= kValidProtection;
  return bits;
}

// Tenths of a second, 0xFFFE at most; 0xFFFF before the first rotation.
std::uint16_t AgeTenths(const UnitSnapshot& u) {
  if (!u.AgeMs) return kNotRead;
  // Rounds down: 1250 ms become 12 tenths. A negative age counts as 0.
  const std::int64_t tenths = *u.AgeMs < 0 ? 0 : *u.AgeMs / 100;
  return static_cast<std::uint16_t>(tenths > 0xFFFE ? 0xFFFE : tenths);
}

// A counter takes two registers: 70000 is served as 1 and 4464, and the client computes 1 * 65536
// + 4464.
std::uint16_t High(std::uint32_t value) { return static_cast<std::uint16_t>(value >> 16); }
std::uint16_t Low(std::uint32_t value) { return static_cast<std::uint16_t>(value & 0xFFFF); }

// An unread starter looks the same as one that is off; the validity register tells them apart.
bool StarterOn(const UnitSnapshot& u) { return u.Starter && *u.Starter != 0; }

const char* TableName(Table table) {
  switch (table) {
    case Table::Coil: return "coil (FC 01, 05, 15)";
    case Table::DiscreteInput: return "discrete input (FC 02)";
    case Table::InputRegister: return "input register (FC 04)";
    case Table::HoldingRegister: return "holding register (FC 03, 06, 16)";
  }
  return "";
}

std::size_t TableSize(Table table) {
  std::size_t size = 0;
  // The comparison adds 0 or 1. Since the addresses of a table run from 0 without gaps, the sum is
  // also the first address past its end.
  for (const MapEntry& entry : RegisterMap()) size += entry.Where == table;
  return size;
}

const MapEntry* Entry(Table table, std::size_t address) {
  for (const MapEntry& entry : RegisterMap()) {
    if (entry.Where == table && entry.Address == address) return &entry;
  }
  return nullptr;
}

// The entries [address, address + count) of `table`, or empty when one of them does not exist.
std::vector<std::uint16_t> ReadRange(Table table, const Request& request, const UnitSnapshot& unit) {
  std::vector<std::uint16_t> values;
  // This check is what allows the result of Entry to be used without a null test below, and it
  // relies on the map having no gaps. Of the 20 input registers, address 18 with count 2 is
  // served, with count 3 refused.
  if (std::size_t{request.Address} + request.Count > TableSize(table)) return values;
  // ParseRequest refuses a count of 0, so an empty result always means a bad range and never an
  // empty read.
  values.reserve(request.Count);
  for (std::size_t i = 0; i < request.Count; ++i) values.push_back(Entry(table, request.Address + i)->Read(unit));
  return values;
}

}  // namespace

const std::vector<MapEntry>& RegisterMap() {
  using U = const UnitSnapshot&;
  // Built at the first call and unchanged afterwards, so pointers into it stay valid. The
  // functions capture nothing, which is what lets them convert to the plain pointer in MapEntry.
  // An address added to a table must be the next one free. The alarm inputs read 0 both for no
  // alarm and for an unread report; the validity register tells which.
  static const std::vector<MapEntry> map = {
      {Table::Coil, 0, "starter: 1 = on; write 1 to start, 0 to stop", [](U u) { return Bit(StarterOn(u)); }},

      {Table::DiscreteInput, 0, "starter on", [](U u) { return Bit(StarterOn(u)); }},
      {Table::DiscreteInput, 1, "remote control", [](U u) { return Bit(u.Mode && *u.Mode != 0); }},
      {Table::DiscreteInput, 2, "current-asymmetry alarm",
       [](U u) { return Bit(u.Asymmetry && u.Asymmetry->Flag != 0); }},
      {Table::DiscreteInput, 3, "over-current alarm",
       [](U u) { return Bit(u.Overcurrent && u.Overcurrent->Flag != 0); }},
      {Table::DiscreteInput, 4, "link ok (1 in every answer: a unit that is offline answers exception 0x0B)", [](U u) { return Bit(u.Link == UnitLink::Ok); }},

      {Table::InputRegister, 0, "phase A current, A", [](U u) { return Register(u.PhaseA); }},
      {Table::InputRegister, 1, "phase B current, A", [](U u) { return Register(u.PhaseB); }},
      {Table::InputRegister, 2, "phase C current, A", [](U u) { return Register(u.PhaseC); }},
      {Table::InputRegister, 3, "current-asymmetry report: flag (0 = no alarm)",
       [](U u) { return AlarmField(u.Asymmetry, &AlarmValues::Flag); }},
      {Table::InputRegister, 4, "current-asymmetry report: phase A value",
       [](U u) { return AlarmField(u.Asymmetry, &AlarmValues::PhaseA); }},
      {Table::InputRegister, 5, "current-asymmetry report: phase B value",
       [](U u) { return AlarmField(u.Asymmetry, &AlarmValues::PhaseB); }},
      {Table::InputRegister, 6, "current-asymmetry report: phase C value",
       [](U u) { return AlarmField(u.Asymmetry, &AlarmValues::PhaseC); }},
      {Table::InputRegister, 7, "over-current report: flag (0 = no alarm)",
       [](U u) { return AlarmField(u.Overcurrent, &AlarmValues::Flag); }},
      {Table::InputRegister, 8, "over-current report: phase A value",
       [](U u) { return AlarmField(u.Overcurrent, &AlarmValues::PhaseA); }},
      {Table::InputRegister, 9, "over-current report: phase B value",
       [](U u) { return AlarmField(u.Overcurrent, &AlarmValues::PhaseB); }},
      {Table::InputRegister, 10, "over-current report: phase C value",
       [](U u) { return AlarmField(u.Overcurrent, &AlarmValues::PhaseC); }},
      {Table::InputRegister, 11, "protection current setting, A", [](U u) { return Register(u.Protection); }},
      {Table::InputRegister, 12,
       "validity: bit 0 phase A, 1 phase B, 2 phase C, 3 starter, 4 control mode, 5 asymmetry report, "
       "6 over-current report, 7 protection current (set = read in the newest rotation)",
       [](U u) { return Validity(u); }},
      {Table::InputRegister, 13, "data age, 0.1 s (0xFFFF before the first rotation)",
       [](U u) { return AgeTenths(u); }},
      {Table::InputRegister, 14, "requests, high word", [](U u) { return High(u.Requests); }},
      {Table::InputRegister, 15, "requests, low word", [](U u) { return Low(u.Requests); }},
      {Table::InputRegister, 16, "replies, high word", [](U u) { return High(u.Replies); }},
      {Table::InputRegister, 17, "replies, low word", [](U u) { return Low(u.Replies); }},
      {Table::InputRegister, 18, "errors, high word", [](U u) { return High(u.Errors); }},
      {Table::InputRegister, 19, "errors, low word", [](U u) { return Low(u.Errors); }},

      {Table::HoldingRegister, 0, "protection current setting, A; write 5 to 200 to set it",
       [](U u) { return Register(u.Protection); }},
  };
  return map;
}

std::string RegisterMapMarkdown() {
  std::string out = "| table | address | meaning |\n|---|---|---|\n";
  for (const MapEntry& entry : RegisterMap()) {
    out += "| ";
    out += TableName(entry.Where);
    out += " | ";
    out += std::to_string(entry.Address);
    out += " | ";
    out += entry.Meaning;
    out += " |\n";
  }
  return out;
}

std::vector<std::uint8_t> Answer(const ParsedRequest& parsed, const UnitSource& units, CommandSink& sink,
                                 bool allowCommands, std::string_view client) {
  const Request& request = parsed.Value;
  // Comes first, because a request that failed to parse may have its address, count and values
  // unset.
  if (parsed.Exception) return EncodeException(request, parsed.Exception);
  // Unit 0 is the serial lines' broadcast: nothing answers to it there, nor here.
  const std::optional<UnitSnapshot> unit = request.UnitId == 0 ? std::nullopt : units.Snapshot(request.UnitId);
  if (!unit) return EncodeException(request, kGatewayPathUnavailable);

  switch (request.Function) {
    case kReadCoils:
    case kReadDiscreteInputs:
    case kReadHoldingRegisters:
    case kReadInputRegisters: {
      // Only the four read codes get here, so the last branch can stand for holding registers
      // without a test.
      const Table table = request.Function == kReadCoils            ? Table::Coil
                          : request.Function == kReadDiscreteInputs ? Table::DiscreteInput
                          : request.Function == kReadInputRegisters ? Table::InputRegister
                                                                    : Table::HoldingRegister;
      const std::vector<std::uint16_t> values = ReadRange(table, request, *unit);
      // The address is judged before the link: a register that does not exist gives 0x02 even when
      // the unit is offline.
      if (values.empty()) return EncodeException(request, kIllegalDataAddress);
      if (unit->Link != UnitLink::Ok) return EncodeException(request, kGatewayTargetFailedToRespond);
      if (table == Table::Coil || table == Table::DiscreteInput)
        return EncodeBits(request, std::vector<bool>(values.begin(), values.end()));
      return EncodeRegisters(request, values);
    }
    default:
      break;
  }

  // A write: the starter coil or the protection current register, one at a time.
  if (!allowCommands) return EncodeException(request, kIllegalFunction);
  // Both writable points sit at address 0 of their table. The multiple-write codes are accepted as
  // well, as long as they carry exactly one value.
  if (request.Address != 0 || request.Count != 1) return EncodeException(request, kIllegalDataAddress);
  UnitCommand command;
  if (request.Function == kWriteSingleCoil || request.Function == kWriteMultipleCoils) {
    // The parser stored as many values as Count says, and Count is 1 here, so element 0 exists;
    // the same holds for the registers below.
    command.What = request.Bits.at(0) ? UnitCommand::Kind::StarterStart : UnitCommand::Kind::StarterStop;
  } else {
    const std::uint16_t amps = request.Registers.at(0);
    // Both limits are allowed: 5 and 200 pass, 4 and 201 do not.
    if (amps < kMinProtectionAmps || amps > kMaxProtectionAmps) return EncodeException(request, kIllegalDataValue);
    command.What = UnitCommand::Kind::ProtectionCurrent;
    command.Amps = amps;
  }
  // The unit's state is looked at after the request's own faults, so a value out of range is
  // reported as such even for an offline unit.
  if (unit->Link != UnitLink::Ok) return EncodeException(request, kGatewayTargetFailedToRespond);
  // Answers from the snapshot without troubling the sink, which can still report Busy for itself.
  if (unit->CommandQueued) return EncodeException(request, kServerDeviceBusy);
  switch (sink.Queue(request.UnitId, command, client).What) {
    // Confirms that the command was queued, not that the unit has carried it out.
    case CommandAnswer::Kind::Queued: return EncodeWriteConfirmation(request);
    case CommandAnswer::Kind::Busy: return EncodeException(request, kServerDeviceBusy);
    case CommandAnswer::Kind::Unavailable: return EncodeException(request, kGatewayTargetFailedToRespond);
    case CommandAnswer::Kind::Refused: return EncodeException(request, kServerDeviceFailure);
  }
  // Every enumerator returns above; this answers a value outside them.
  return EncodeException(request, kServerDeviceFailure);
}

}  // namespace veltor::modbus
