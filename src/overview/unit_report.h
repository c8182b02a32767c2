#pragma once
// What a source tells the overview about a unit, whichever way it learnt it: its own bus's
// rotation records, or a gateway's retained state, availability and events.

#include <QString>
#include <cstdint>
#include <optional>
#include <string>

#include "exchange/events.h"
#include "rotation/rotation_record.h"

namespace veltor {

struct UnitKey {
  QString Bus;
  std::int32_t Number = 0;
  bool operator<(const UnitKey& o) const { return Bus != o.Bus ? Bus < o.Bus : Number < o.Number; }
  bool operator==(const UnitKey& o) const { return Bus == o.Bus && Number == o.Number; }
  QString Text() const { return QStringLiteral("unit %1 on %2").arg(Number).arg(Bus); }
};

// A unit's name and where it stands, when its gateway says.
struct UnitLabels {
  QString Name;
  QString Location;
};

// The receiver of every source.
class OverviewSink {
 public:
  virtual ~OverviewSink() = default;
  // A bus whose units this source reports; `own`: polled by this console on its port.
  virtual void BusKnown(const QString& bus, bool own) = 0;
  // A unit to show before anything is known of it.
  virtual void UnitKnown(const UnitKey& unit) = 0;
  virtual void UnitRecord(const UnitKey& unit, const RotationRecord& record, const UnitLabels& labels) = 0;
  virtual void UnitAvailability(const UnitKey& unit, bool online, const QString& reason, std::int64_t wallMs) = 0;
  virtual void AlarmChange(const UnitKey& unit, AlarmKind kind, bool raised, const AlarmReport& values,
                           std::int64_t wallMs) = 0;
  // The gateway of `bus` is online or not; while it is not, its units' availability means nothing.
  virtual void GatewayAvailability(const QString& bus, bool online) = 0;
  // Whether the gateway of `bus` takes commands (it announces it), when known.
  virtual void GatewayCommands(const QString& bus, bool accepted) { (void)bus; (void)accepted; }
  // A line about the source itself for the operator ("Paused: ...", "Connected to ...").
  virtual void SourceStatus(const QString& text) = 0;
  // The outcome of a command sent through a gateway, as the gateway told it.
  virtual void CommandResult(const UnitKey& unit, const QString& text) { (void)unit; (void)text; }
};

// A gateway's state JSON: the fields of a rotation record, plus the optional "name" and
// "location". Nullopt when the payload is no such object (its number must be `number`).
std::optional<RotationRecord> RecordFromStateJson(const std::string& payload, std::int32_t number,
                                                  UnitLabels* labels);

// A gateway's event JSON.
struct UnitEvent {
  enum class Kind { AlarmRaised, AlarmCleared, ConnectionLost, ConnectionRestored };
  Kind What = Kind::AlarmRaised;
  AlarmKind Alarm = AlarmKind::Overcurrent;
  AlarmReport Values;
  QString Reason;
  std::int64_t WallMs = 0;
};
std::optional<UnitEvent> EventFromJson(const std::string& payload, std::int32_t number);

// A gateway's command result in words: "done: protection current 63 A", "not done: ...".
QString CommandResultText(const std::string& payload);

// "overcurrent", "asymmetry".
QString AlarmName(AlarmKind kind);

}  // namespace veltor
