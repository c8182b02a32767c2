/*
 * Takes in what the sources report, keeps the unit table, the alarm list and the state of each
 * bus's gateway, and decides which changes reach the desktop. A report must pass Admit before it
 * touches a unit's row or alarms; gateway reports are bounded by name length and count in their
 * own methods. New alarms and losses go through Tell, which stays quiet while the operator is
 * watching. Acknowledgements go into the alarm list, whose callback then writes the journal line.
 */
#include "overview/overview.h"


#include <QDateTime>

namespace veltor {

Overview::Overview(const Clock& clock, QObject* parent)
    : QObject(parent), Units(clock), Alarms(), Notifier(clock), clock_(clock) {
  Alarms.OnAcknowledged = [this](const AlarmEntry& entry, const QString& user, const QDateTime& at) {
    if (!JournalEntry) return;
    JournalEntry(QStringLiteral("alarm acknowledged by %1 at %2: %3")
                     .arg(user, at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                          AlarmList::Describe(entry)));
  };
}

// A time of 0 means now, by the injected clock; the two acknowledge methods rely on this.
QDateTime Overview::WallTime(std::int64_t wallMs) const {
  return QDateTime::fromMSecsSinceEpoch(wallMs != 0 ? wallMs : clock_.WallMs());
}

// Needs both a stored "accepted" and a gateway last reported online. A bus with no entry in either
// map counts as taking no commands, and a stored acceptance has no effect while its gateway is
// offline.
bool Overview::TakesCommands(const QString& bus) const {
  const auto found = commands_.find(bus);
  const auto online = gatewayOnline_.find(bus);
  return found != commands_.end() && found->second && online != gatewayOnline_.end() && online->second;
}

void Overview::Acknowledge(int row) { Alarms.Acknowledge(row, user_, WallTime(0)); }

void Overview::AcknowledgeAll() { Alarms.AcknowledgeAll(user_, WallTime(0)); }

void Overview::Tell(const QString& unit, const QString& summary, const QString& body) {
  // The operator looking at the overview sees it there; the desktop is for when he does not.
  if (Watching && Watching()) return;
  Notifier.Notify(unit, summary, body);
}

bool Overview::Admit(const UnitKey& unit) {
  // Topics come from whoever may publish on the broker: a bounded table, names of a topic level.
  if (unit.Bus.isEmpty() || unit.Bus.size() > kLongestBusName) return false;
  // With the table full, units already in it are still updated; only new ones are turned away.
  return Units.Find(unit) != nullptr || Units.Rows().size() < kMaxUnits;
}

void Overview::BusKnown(const QString& bus, bool own) {
  if (own) Units.SetOwnBus(bus);
}

void Overview::UnitRecord(const UnitKey& unit, const RotationRecord& record, const UnitLabels& labels) {
  if (!Admit(unit)) return;
  Units.Record(unit, record, labels);
}

void Overview::UnitAvailability(const UnitKey& unit, bool online, const QString& reason, std::int64_t /*wallMs*/) {
  if (!Admit(unit)) return;
  // Copied before the update, so that it holds the state this report replaces. If that was empty
  // (not known yet) or false, the comparison with true below fails and nothing is told.
  const std::optional<bool> before = Units.Row(unit).Available;
  Units.Availability(unit, online, reason);
  // Going offline is news; a unit found offline when the overview starts is shown, not told.
  if (!online && before == true) {
    Tell(unit.Text(), QStringLiteral("Veltor: %1 is offline").arg(unit.Text()),
                    reason.isEmpty() ? QStringLiteral("It does not answer.") : reason);
  }
}

void Overview::AlarmChange(const UnitKey& unit, AlarmKind kind, bool raised, const AlarmReport& values,
                           std::int64_t wallMs) {
  if (!Admit(unit)) return;
  if (!raised) {
    Alarms.Clear(unit, kind, values, WallTime(wallMs));
    return;
  }
  // When Raise returns false there is no notification for the report.
  if (!Alarms.Raise(unit, kind, values, WallTime(wallMs))) return;
  Tell(unit.Text(), QStringLiteral("Veltor: %1 alarm on %2").arg(AlarmName(kind), unit.Text()),
                  QStringLiteral("Phase currents %1/%2/%3 A").arg(values.PhaseA).arg(values.PhaseB).arg(values.PhaseC));
}

void Overview::GatewayAvailability(const QString& bus, bool online) {
  // The count limit applies only to a bus without an entry, so known gateways can still change
  // state when the map is full.
  if (bus.size() > kLongestBusName || (gatewayOnline_.count(bus) == 0 && gatewayOnline_.size() >= kMaxUnits)) return;
  const auto found = gatewayOnline_.find(bus);
  const bool wasOnline = found != gatewayOnline_.end() && found->second;
  gatewayOnline_[bus] = online;
  Units.Gateway(bus, online);
  if (!online && wasOnline) {
    // The prefix gives the gateway a limiter key different from the bare bus name.
    Tell(QStringLiteral("gateway ") + bus, QStringLiteral("Veltor: the gateway of %1 is offline").arg(bus),
                    QStringLiteral("Its units' values are not current."));
  }
}

void Overview::GatewayCommands(const QString& bus, bool accepted) {
  if (bus.size() > kLongestBusName || (commands_.count(bus) == 0 && commands_.size() >= kMaxUnits)) return;
  commands_[bus] = accepted;
}

void Overview::SourceStatus(const QString& text) {
  status_ = text;
  if (OnStatus) OnStatus(text);
}

void Overview::CommandResult(const UnitKey& unit, const QString& text) {
  if (OnCommandResult) OnCommandResult(unit, text);
}

}  // namespace veltor
