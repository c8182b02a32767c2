/*
 * Keeps alarms in a vector and shows them to Qt views as a table, in the order they were first
 * raised. Raise and Clear switch an entry between active and cleared, and Acknowledge marks it as
 * seen; whichever of Clear and Acknowledge comes second removes the row. Raise opens an
 * unacknowledged entry again instead of adding another, so a unit has at most one lasting entry
 * per alarm kind.
 */
#include "overview/alarm_list.h"

#include <QBrush>
#include <QColor>

namespace veltor {
namespace {

QString Values(const AlarmReport& r) { return QStringLiteral("%1/%2/%3 A").arg(r.PhaseA).arg(r.PhaseB).arg(r.PhaseC); }

QString Time(const QDateTime& t) { return t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

}  // namespace

AlarmList::AlarmList(QObject* parent) : QAbstractTableModel(parent) {}

bool AlarmList::Raise(const UnitKey& unit, AlarmKind kind, const AlarmReport& values, const QDateTime& at) {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    AlarmEntry& e = entries_[i];
    if (!(e.Unit == unit && e.Kind == kind)) continue;
    if (!e.Cleared) return false;
    // An entry both cleared and acknowledged is on its way out and exists only until Remove runs,
    // so it is passed over and a new entry is made.
    if (e.Acknowledged) continue;
    // The entry keeps the time and values of its first raising; only the count grows. Raised,
    // cleared and raised again gives one entry with Repeats 1, shown as raised 2 times.
    e.Cleared.reset();
    ++e.Repeats;
    emit dataChanged(index(static_cast<int>(i), 0), index(static_cast<int>(i), ColumnCount - 1));
    return true;
  }
  const int row = static_cast<int>(entries_.size());
  beginInsertRows({}, row, row);
  entries_.push_back(AlarmEntry{unit, kind, at, values, std::nullopt, {}, false, 0});
  endInsertRows();
  return true;
}

void AlarmList::Clear(const UnitKey& unit, AlarmKind kind, const AlarmReport& values, const QDateTime& at) {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    AlarmEntry& e = entries_[i];
    // Raise lets in no second uncleared entry for the same unit and kind, so the first match is
    // the one to clear. Without a match nothing happens.
    if (!(e.Unit == unit && e.Kind == kind) || e.Cleared) continue;
    e.Cleared = at;
    e.ClearedValues = values;
    if (e.Acknowledged) {
      Remove(i);
    } else {
      emit dataChanged(index(static_cast<int>(i), 0), index(static_cast<int>(i), ColumnCount - 1));
    }
    return;
  }
}

void AlarmList::AcknowledgeAt(std::size_t i, const QString& user, const QDateTime& at) {
  AlarmEntry& e = entries_[i];
  e.Acknowledged = true;
  // The handler gets a reference into entries_, and Acknowledge uses the same index afterwards, so
  // the handler must not add or remove entries.
  if (OnAcknowledged) OnAcknowledged(e, user, at);
}

void AlarmList::Acknowledge(int row, const QString& user, const QDateTime& at) {
  if (row < 0 || row >= static_cast<int>(entries_.size())) return;
  const auto i = static_cast<std::size_t>(row);
  if (entries_[i].Acknowledged) return;
  AcknowledgeAt(i, user, at);
  if (entries_[i].Cleared) {
    Remove(i);
  } else {
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
  }
}

void AlarmList::AcknowledgeAll(const QString& user, const QDateTime& at) {
  // Runs from the last row to the first, since Acknowledge may remove the row it is given: with
  // three cleared entries the rows go 2, 1, 0, and no row still to come has shifted.
  for (std::size_t i = entries_.size(); i-- > 0;) Acknowledge(static_cast<int>(i), user, at);
}

int AlarmList::Unacknowledged() const {
  int n = 0;
  for (const AlarmEntry& e : entries_) n += e.Acknowledged ? 0 : 1;
  return n;
}

void AlarmList::Remove(std::size_t i) {
  beginRemoveRows({}, static_cast<int>(i), static_cast<int>(i));
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
  endRemoveRows();
}

QString AlarmList::Describe(const AlarmEntry& e) {
  QString text = QStringLiteral("%1 alarm of %2, raised %3 at %4")
                     .arg(AlarmName(e.Kind), e.Unit.Text(), Time(e.Raised), Values(e.RaisedValues));
  if (e.Repeats > 0) text += QStringLiteral(", raised %1 times").arg(e.Repeats + 1);
  if (e.Cleared) text += QStringLiteral(", cleared %1 at %2").arg(Time(*e.Cleared), Values(e.ClearedValues));
  return text;
}

int AlarmList::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

int AlarmList::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant AlarmList::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  static const char* const kNames[ColumnCount] = {"Unit", "Alarm", "Raised", "Values", "Cleared", "Values", "State"};
  return section >= 0 && section < ColumnCount ? QString::fromLatin1(kNames[section]) : QVariant();
}

QVariant AlarmList::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(entries_.size())) return {};
  const AlarmEntry& e = entries_[static_cast<std::size_t>(index.row())];
  if (role == Qt::BackgroundRole && !e.Acknowledged) {
    return QBrush(e.Cleared ? QColor(0xff, 0xf4, 0xcc) : QColor(0xff, 0xd0, 0xc8));
  }
  if (role != Qt::DisplayRole) return {};
  switch (index.column()) {
    case Unit: return QStringLiteral("%1 / %2").arg(e.Unit.Bus).arg(e.Unit.Number);
    case Alarm: return AlarmName(e.Kind);
    case Raised: return Time(e.Raised);
    case RaisedValues: return Values(e.RaisedValues);
    case Cleared: return e.Cleared ? Time(*e.Cleared) : QString();
    case ClearedValues: return e.Cleared ? Values(e.ClearedValues) : QString();
    case State: {
      // Acknowledged is tested first and can be read as active, because an acknowledged entry
      // leaves the list as soon as it clears.
      QString state = e.Acknowledged ? QStringLiteral("active, acknowledged")
                      : e.Cleared    ? QStringLiteral("cleared, not acknowledged")
                                     : QStringLiteral("ACTIVE, not acknowledged");
      if (e.Repeats > 0) state += QStringLiteral(" (raised %1 times)").arg(e.Repeats + 1);
      return state;
    }
    default: return {};
  }
}

}  // namespace veltor
