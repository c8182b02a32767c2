/*
 * Keeps the newest state of each unit and shows it to Qt views as a table. Reports come in through
 * Record, Availability and Gateway, which store them in the rows and signal the change; data()
 * then works out texts, colours and sort values from the row and the clock at the moment a view
 * asks. Ages therefore move on screen only when a report or Tick signals a change. Rows are
 * appended and not removed or reordered, which keeps the positions in index_ valid; sorting and
 * filtering happen in UnitFilter, which reads the same rows.
 */
#include "overview/unit_table.h"

#include <QApplication>
#include <QBrush>
#include <QColor>
#include <QIcon>
#include <QStyle>


namespace veltor {
namespace {

QString Amps(const std::optional<std::int32_t>& v) { return v ? QString::number(*v) : QStringLiteral("-"); }

// "-" means neither alarm report was read, "none" that at least one was and no flag is raised.
QString Alarms(const RotationRecord& r) {
  if (!r.Asymmetry && !r.Overcurrent) return QStringLiteral("-");
  QStringList raised;
  if (r.Overcurrent && r.Overcurrent->Flag != 0) raised << AlarmName(AlarmKind::Overcurrent);
  if (r.Asymmetry && r.Asymmetry->Flag != 0) raised << AlarmName(AlarmKind::Asymmetry);
  return raised.isEmpty() ? QStringLiteral("none") : raised.join(QStringLiteral(", "));
}

}  // namespace

// The most telling source wins: an offline gateway overrides all else, then the source's own word,
// and the link of the last rotation counts only while no availability has been told. A unit
// announced online thus stays online even if its last rotation ended without a connection.
bool UnitRow::Offline() const {
  if (!GatewayOnline) return true;
  if (Available) return !*Available;
  return LastLink != LinkState::Ok;
}

bool UnitRow::Alarm() const { return Last && Last->AlarmActive(); }

UnitTable::UnitTable(const Clock& clock, QObject* parent) : QAbstractTableModel(parent), clock_(clock) {}

// The reference points into a vector, so adding another unit may invalidate it; don't hold it
// across a further call for a new key.
UnitRow& UnitTable::Row(const UnitKey& key) {
  const auto found = index_.find(key);
  if (found != index_.end()) return rows_[found->second];
  const int at = static_cast<int>(rows_.size());
  beginInsertRows({}, at, at);
  UnitRow row;
  row.Key = key;
  // Decided once, when the row is made: SetOwnBus has to come before the first unit of that bus.
  // An empty own bus matches nothing.
  row.Own = !ownBus_.isEmpty() && key.Bus == ownBus_;
  rows_.push_back(row);
  index_[key] = rows_.size() - 1;
  endInsertRows();
  return rows_.back();
}

const UnitRow* UnitTable::Find(const UnitKey& key) const {
  const auto found = index_.find(key);
  return found == index_.end() ? nullptr : &rows_[found->second];
}

// Signals the whole row, because one report can change the background and text colour of every
// cell.
void UnitTable::Changed(std::size_t index) {
  const int r = static_cast<int>(index);
  emit dataChanged(this->index(r, 0), this->index(r, ColumnCount - 1));
}

void UnitTable::Record(const UnitKey& key, const RotationRecord& record, const UnitLabels& labels) {
  UnitRow& row = Row(key);
  // Taken from every rotation, even one without values, so a lost link shows while the old values
  // stay.
  row.LastLink = record.EndLink;
  if (record.AnyValue()) {
    row.Last = record;
    // The age counts from the rotation's own time: a retained state of a unit its gateway no
    // longer polls arrives now, but is as old as it says.
    const std::int64_t ageMs = record.Wall.isValid() ? clock_.WallMs() - record.WallMs() : 0;
    // Moves the wall-clock age onto the monotonic clock, so later clock adjustments don't alter
    // it. A record 5 s old arriving at 60,000,000 us is dated 55,000,000. A time ahead of this
    // clock would give a negative age and counts as 0.
    row.UpdatedUs = clock_.MonotonicUs() - std::max<std::int64_t>(ageMs, 0) * 1000;
  }
  // An empty label means nothing was said, so the one known before stays.
  if (!labels.Name.isEmpty()) row.Labels.Name = labels.Name;
  if (!labels.Location.isEmpty()) row.Labels.Location = labels.Location;
  Changed(index_[key]);
}

void UnitTable::Availability(const UnitKey& key, bool online, const QString& reason) {
  UnitRow& row = Row(key);
  row.Available = online;
  // Coming online replaces the old reason, normally with an empty one; an offline report without a
  // reason keeps the last one given.
  if (!reason.isEmpty() || online) row.OfflineReason = reason;
  Changed(index_[key]);
}

void UnitTable::Gateway(const QString& bus, bool online) {
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].Key.Bus != bus) continue;
    rows_[i].GatewayOnline = online;
    Changed(i);
  }
}

void UnitTable::Tick() {
  // With no rows the last index would be row -1.
  if (rows_.empty()) return;
  emit dataChanged(index(0, 0), index(static_cast<int>(rows_.size()) - 1, ColumnCount - 1));
}

std::int64_t UnitTable::RotationPeriodUs(const QString& bus) const {
  std::int64_t units = 0;
  for (const UnitRow& row : rows_) units += row.Key.Bus == bus ? 1 : 0;
  // Three units on a bus give 3 x 1.76 s = 5.28 s. A bus without rows counts as one unit, so the
  // period is never zero.
  return std::max<std::int64_t>(units, 1) * kRotationUs;
}

bool UnitTable::Stale(const UnitRow& row) const {
  if (!row.Last) return true;
  // With three units on the bus, values turn stale once they are more than 10.56 s old.
  return clock_.MonotonicUs() - row.UpdatedUs > 2 * RotationPeriodUs(row.Key.Bus);
}

QString UnitTable::AgeText(const UnitRow& row) const {
  if (!row.Last) return QStringLiteral("no data yet");
  const std::int64_t s = (clock_.MonotonicUs() - row.UpdatedUs) / 1'000'000;
  // Whole minutes from 120 s on, rounded down: 119 s reads "119 s", 185 s reads "3 min".
  const QString age = s < 120 ? QStringLiteral("%1 s").arg(s) : QStringLiteral("%1 min").arg(s / 60);
  return Stale(row) ? QStringLiteral("%1 old").arg(age) : age;
}

int UnitTable::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : static_cast<int>(rows_.size()); }

int UnitTable::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant UnitTable::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  // In the order of the Column enum; a column added there needs its name at the same place here.
  static const char* const kNames[ColumnCount] = {"Bus", "No.", "Name", "Location", "Phase A", "Phase B",
                                                  "Phase C", "Protection", "Starter", "Mode", "Alarms", "Link",
                                                  "Age"};
  return section >= 0 && section < ColumnCount ? QString::fromLatin1(kNames[section]) : QVariant();
}

QVariant UnitTable::Display(const UnitRow& row, int column) const {
  const RotationRecord* r = row.Last ? &*row.Last : nullptr;
  switch (column) {
    case Bus: return row.Key.Bus;
    case Number: return row.Key.Number;
    case Name: return row.Labels.Name;
    case Location: return row.Labels.Location;
    case PhaseA: case PhaseB: case PhaseC:
      // Relies on PhaseA, PhaseB and PhaseC being consecutive in the enum, which gives the indexes
      // 0 to 2.
      return r ? Amps(r->Phase[static_cast<std::size_t>(column - PhaseA)]) : QStringLiteral("-");
    case Protection: return r ? Amps(r->Protection) : QStringLiteral("-");
    case Starter: return r && r->Starter ? QString::fromLatin1(*r->Starter != 0 ? "on" : "off") : QStringLiteral("-");
    case Mode: return r && r->Mode ? QString::fromLatin1(*r->Mode != 0 ? "remote" : "local") : QStringLiteral("-");
    // Qualified because inside the class plain Alarms is the column.
    case Alarms: return r ? veltor::Alarms(*r) : QStringLiteral("-");
    case Link:
      if (!row.GatewayOnline) return QStringLiteral("OFFLINE (gateway offline)");
      if (row.Offline()) {
        return row.OfflineReason.isEmpty() ? QStringLiteral("OFFLINE")
                                           : QStringLiteral("OFFLINE (%1)").arg(row.OfflineReason);
      }
      // A fresh row is not offline, but it is called online only after an availability report or
      // some values.
      return row.Available || r ? QStringLiteral("online") : QStringLiteral("unknown");
    case Age: return AgeText(row);
    default: return {};
  }
}

QVariant UnitTable::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const UnitRow& row = rows_[static_cast<std::size_t>(index.row())];
  const int column = index.column();
  switch (role) {
    case Qt::DisplayRole:
      return Display(row, column);
    case SortRole: {
      // Sorts by the age itself, since as text "10 s" would come before "9 s". Units without
      // values rank as the oldest.
      if (column == Age) return row.Last ? static_cast<qlonglong>(clock_.MonotonicUs() - row.UpdatedUs) : LLONG_MAX;
      const QVariant shown = Display(row, column);
      bool number = false;
      // Turns shown digits back into a number, so 100 A sorts above 63 A; "-" and other words stay
      // text.
      const int value = shown.toString().toInt(&number);
      return number ? QVariant(value) : shown;
    }
    case Qt::DecorationRole:
      if (column == Link && row.Offline()) {
        return QApplication::style()->standardIcon(QStyle::SP_MessageBoxCritical);
      }
      if (column == Alarms && row.Alarm()) return QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
      return {};
    case Qt::BackgroundRole:
      // Offline takes precedence over an alarm for the background; the warning icon in the Alarms
      // column still shows both apply.
      if (row.Offline()) return QBrush(QColor(0xf4, 0xc7, 0xc3));
      if (row.Alarm()) return QBrush(QColor(0xff, 0xe8, 0xa8));
      return {};
    case Qt::ForegroundRole:
      if (Stale(row)) return QBrush(QColor(0x80, 0x80, 0x80));
      return {};
    case Qt::TextAlignmentRole:
      if (column == Number || (column >= PhaseA && column <= Protection)) {
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
      }
      return {};
    case Qt::ToolTipRole:
      // A unit that never gave values is stale too, but has no age to tell.
      if (Stale(row) && row.Last) return QStringLiteral("No new rotation for %1").arg(AgeText(row));
      return {};
    default:
      return {};
  }
}

// The table is both the source model and table_, so a source row number is directly a position in
// Rows().
UnitFilter::UnitFilter(UnitTable& table, QObject* parent) : QSortFilterProxyModel(parent), table_(table) {
  setSourceModel(&table);
  setSortRole(UnitTable::SortRole);
  // Rows change in place as values come; the sort follows them.
  setDynamicSortFilter(true);
}

void UnitFilter::SetShow(Show show) {
  show_ = show;
  // The proxy cannot see that show_ changed; without this the rows would stay filtered by the old
  // choice.
  invalidateFilter();
}

// Judges by the row's state, not its shown text. An offline unit whose last values held an alarm
// passes under either filter.
bool UnitFilter::filterAcceptsRow(int sourceRow, const QModelIndex& /*sourceParent*/) const {
  const auto& rows = table_.Rows();
  if (sourceRow < 0 || sourceRow >= static_cast<int>(rows.size())) return false;
  const UnitRow& row = rows[static_cast<std::size_t>(sourceRow)];
  switch (show_) {
    case Show::All: return true;
    case Show::AlarmsOnly: return row.Alarm();
    case Show::OfflineOnly: return row.Offline();
  }
  return true;
}

}  // namespace veltor
