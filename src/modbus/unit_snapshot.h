#pragma once
// What the Modbus server serves and where its writes go: one unit's newest readings as the
// program that polls the bus hands them over, and the sink that queues its commands. Plain
// C++: the program fills these from its own records and implements the sink with its own
// command path.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veltor::modbus {

// An alarm report: its flag (0 = no alarm) and the three phase values it carries.
struct AlarmValues {
  std::int32_t Flag = 0;
  std::int32_t PhaseA = 0;
  std::int32_t PhaseB = 0;
  std::int32_t PhaseC = 0;
};

enum class UnitLink {
  Ok,            // replies come (or nothing was missed yet)
  NoConnection,  // the unit stopped answering
  PortLost,      // the serial port is gone
};

// One unit as of its newest completed poll rotation. A value is empty when its poll was not
// answered in that rotation, so nothing old is ever served as current.
struct UnitSnapshot {
  std::optional<std::int32_t> PhaseA;  // amperes
  std::optional<std::int32_t> PhaseB;
  std::optional<std::int32_t> PhaseC;
  std::optional<std::int32_t> Starter;  // 0 = off, anything else = on
  std::optional<std::int32_t> Mode;     // 0 = local control, anything else = remote
  std::optional<AlarmValues> Asymmetry;
  std::optional<AlarmValues> Overcurrent;
  std::optional<std::int32_t> Protection;  // protection current setting, amperes

  // Milliseconds from the end of that rotation to now; empty before the first rotation.
  std::optional<std::int64_t> AgeMs;
  std::uint32_t Requests = 0;  // polls and commands written to the unit
  std::uint32_t Replies = 0;   // replies accepted from it
  std::uint32_t Errors = 0;    // polls that found its previous reply missing
  UnitLink Link = UnitLink::Ok;
  bool CommandQueued = false;  // a command for the unit waits to be written
};

// The units the server answers for.
class UnitSource {
 public:
  virtual ~UnitSource() = default;
  // Unit `unit` (0 to 255, as the request names it) now; empty for a unit that is not polled.
  virtual std::optional<UnitSnapshot> Snapshot(int unit) const = 0;
};

struct UnitCommand {
  enum class Kind { StarterStart, StarterStop, ProtectionCurrent };
  Kind What = Kind::StarterStart;
  std::int32_t Amps = 0;  // ProtectionCurrent only: 5 to 200, checked before the sink sees it
};

struct CommandAnswer {
  enum class Kind {
    Queued,       // will be written to the unit once, in place of one poll
    Busy,         // the unit's queue cannot take it now
    Unavailable,  // the unit is offline or the port is gone
    Refused,      // the device's rules forbid it now (local control, a start in alarm, ...)
  };
  Kind What = Kind::Queued;
  std::string Reason;  // why, when not queued
};

// Where writes go. Called only for an allowed, well-formed command with its value in range.
class CommandSink {
 public:
  virtual ~CommandSink() = default;
  // `client`: the address and port of the Modbus client that asked ("127.0.0.1:40312").
  virtual CommandAnswer Queue(int unit, const UnitCommand& command, std::string_view client) = 0;
};

}  // namespace veltor::modbus
