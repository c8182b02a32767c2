/*
 * Turns the JSON payloads of a gateway into the overview's own types: a state into a rotation
 * record, an event into a UnitEvent, a command result into a line of text. States and events first
 * pass one check that the payload is a JSON object bearing the expected unit number; if not, the
 * whole payload is refused. After that a missing or mistyped field costs only itself and falls
 * back to empty, zero or a default, except that an event needs a known name and, for alarms, a
 * known kind. Nothing is kept between calls.
 */
#include "overview/unit_report.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include "protocol/device_rules.h"

namespace veltor {
namespace {

// A whole number in the range of the device's values; anything else counts as not read.
std::optional<std::int32_t> Int(const QJsonObject& o, const char* key) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (!v.isDouble()) return std::nullopt;
  const double d = v.toDouble();
  // The range is tested first, so the cast to 64 bits only sees values it can hold. The cast drops
  // any fraction: 63.0 comes back equal and passes, 63.5 becomes 63, differs and counts as not
  // read.
  if (d < -2147483648.0 || d > 2147483647.0 || d != static_cast<double>(static_cast<std::int64_t>(d))) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(d);
}

// The boolean "<kind>_alarm" decides whether there is a report at all. Once it is there, a phase
// that cannot be read counts as 0.
std::optional<AlarmReport> Alarm(const QJsonObject& o, const char* kind) {
  const std::string k(kind);
  const QJsonValue flag = o.value(QString::fromStdString(k + "_alarm"));
  if (!flag.isBool()) return std::nullopt;
  AlarmReport report;
  report.Flag = flag.toBool() ? 1 : 0;
  report.PhaseA = Int(o, (k + "_a").c_str()).value_or(0);
  report.PhaseB = Int(o, (k + "_b").c_str()).value_or(0);
  report.PhaseC = Int(o, (k + "_c").c_str()).value_or(0);
  return report;
}

std::optional<QJsonObject> Object(const std::string& payload, std::int32_t number) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(payload), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  const QJsonObject o = doc.object();
  // An absent number reads as nullopt, which never equals `number`, so a payload without one is
  // refused too.
  if (Int(o, "number") != number) return std::nullopt;
  return o;
}

// Milliseconds since the epoch, with 0 standing for a missing or unreadable time.
std::int64_t TimeMs(const QJsonObject& o) {
  const QDateTime t = QDateTime::fromString(o.value(QLatin1String("time")).toString(), Qt::ISODateWithMs);
  return t.isValid() ? t.toMSecsSinceEpoch() : 0;
}

}  // namespace

QString AlarmName(AlarmKind kind) {
  return QLatin1String(kind == AlarmKind::Overcurrent ? kOvercurrentKey : kAsymmetryKey);
}

std::optional<RotationRecord> RecordFromStateJson(const std::string& payload, std::int32_t number,
                                                  UnitLabels* labels) {
  const auto parsed = Object(payload, number);
  if (!parsed) return std::nullopt;
  const QJsonObject& o = *parsed;
  RotationRecord r;
  r.Number = number;
  r.Rotation = Int(o, "rotation").value_or(0);
  const std::int64_t ms = TimeMs(o);
  // Without a time Wall stays as the record starts out; UnitTable::Record checks its validity
  // before working out an age.
  if (ms != 0) r.Wall = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
  r.Phase = {Int(o, "phase_a"), Int(o, "phase_b"), Int(o, "phase_c")};
  // The match is exact: any other text, or none, leaves the starter unset here, and the mode below
  // likewise.
  const QString starter = o.value(QLatin1String("starter")).toString();
  if (starter == QLatin1String("on")) r.Starter = 1;
  if (starter == QLatin1String("off")) r.Starter = 0;
  const QString mode = o.value(QLatin1String("mode")).toString();
  if (mode == QLatin1String("remote")) r.Mode = 1;
  if (mode == QLatin1String("local")) r.Mode = 0;
  r.Asymmetry = Alarm(o, kAsymmetryKey);
  r.Overcurrent = Alarm(o, kOvercurrentKey);
  r.Protection = Int(o, "protection");
  const QString link = o.value(QLatin1String("link")).toString();
  // A missing or unknown link text counts as no connection, not as ok.
  r.EndLink = link == QLatin1String("ok")              ? LinkState::Ok
              : link == QLatin1String("port_lost")     ? LinkState::PortLost
                                                       : LinkState::NoConnection;
  // The state carries a single link value, so it serves for both the end and the worst of the
  // rotation.
  r.WorstLink = r.EndLink;
  r.Counters.Requests = Int(o, "requests").value_or(0);
  r.Counters.Replies = Int(o, "replies").value_or(0);
  r.Counters.Errors = Int(o, "errors").value_or(0);
  if (labels) {
    // Shown as plain text in a table cell; a gateway's config is not trusted to be short.
    labels->Name = o.value(QLatin1String("name")).toString().left(64);
    labels->Location = o.value(QLatin1String("location")).toString().left(64);
  }
  return r;
}

// Unlike states and events, the result is not checked against a unit number, and a payload that is
// no JSON object is still shown, as its first 200 bytes.
QString CommandResultText(const std::string& payload) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(payload), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) {
    return QString::fromStdString(payload.substr(0, 200));
  }
  const QJsonObject o = doc.object();
  // Only a JSON true counts as success; a missing "ok" or the text "true" reads as not done.
  if (!o.value(QLatin1String("ok")).toBool()) {
    return QStringLiteral("not done: %1").arg(o.value(QLatin1String("error")).toString().left(200));
  }
  if (o.value(QLatin1String("command")).toString() == QLatin1String("protection")) {
    return QStringLiteral("done: protection current %1 A").arg(Int(o, "protection").value_or(0));
  }
  return QStringLiteral("done: starter %1").arg(o.value(QLatin1String("starter")).toString().left(8));
}

std::optional<UnitEvent> EventFromJson(const std::string& payload, std::int32_t number) {
  const auto parsed = Object(payload, number);
  if (!parsed) return std::nullopt;
  const QJsonObject& o = *parsed;
  UnitEvent e;
  const QString name = o.value(QLatin1String("event")).toString();
  if (name == QLatin1String("alarm_raised") || name == QLatin1String("alarm_cleared")) {
    e.What = name == QLatin1String("alarm_raised") ? UnitEvent::Kind::AlarmRaised : UnitEvent::Kind::AlarmCleared;
    const QString alarm = o.value(QLatin1String("alarm")).toString();
    if (alarm == QLatin1String(kOvercurrentKey)) {
      e.Alarm = AlarmKind::Overcurrent;
    } else if (alarm == QLatin1String(kAsymmetryKey)) {
      e.Alarm = AlarmKind::Asymmetry;
    } else {
      // An alarm event is of no use without knowing which alarm it concerns, so an unknown kind
      // drops it whole.
      return std::nullopt;
    }
    // The flag follows from the event's name; the payload has no say in it.
    e.Values.Flag = e.What == UnitEvent::Kind::AlarmRaised ? 1 : 0;
    e.Values.PhaseA = Int(o, "phase_a").value_or(0);
    e.Values.PhaseB = Int(o, "phase_b").value_or(0);
    e.Values.PhaseC = Int(o, "phase_c").value_or(0);
  } else if (name == QLatin1String("connection_lost")) {
    e.What = UnitEvent::Kind::ConnectionLost;
    e.Reason = o.value(QLatin1String("reason")).toString().left(200);
  } else if (name == QLatin1String("connection_restored")) {
    e.What = UnitEvent::Kind::ConnectionRestored;
  } else {
    return std::nullopt;
  }
  e.WallMs = TimeMs(o);
  return e;
}

}  // namespace veltor
