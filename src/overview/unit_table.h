#pragma once
// The overview's table: one row per unit of every bus the sources report, with the values of
// its last rotation and how old they are. Values older than two rotations of their bus are
// greyed with their age; an offline unit says so in words and with an icon, not by colour alone.

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QString>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "overview/unit_report.h"
#include "toolkit/clock.h"

namespace veltor {

struct UnitRow {
  UnitKey Key;
  UnitLabels Labels;
  bool Own = false;             // on this console's own bus
  // The last rotation that read anything: a rotation without a reply keeps the values before it,
  // which then grey with their age.
  std::optional<RotationRecord> Last;
  std::int64_t UpdatedUs = 0;   // when Last came, on the overview's clock
  LinkState LastLink = LinkState::Ok;  // as the last rotation, with values or not, ended
  std::optional<bool> Available;  // as the source said; unknown until it did
  QString OfflineReason;
  bool GatewayOnline = true;

  bool Offline() const;
  bool Alarm() const;  // the last rotation reported an alarm
};

class UnitTable : public QAbstractTableModel {
 public:
  enum Column { Bus, Number, Name, Location, PhaseA, PhaseB, PhaseC, Protection, Starter, Mode, Alarms, Link, Age,
                ColumnCount };
  // One poll rotation of one unit: eight polls of 220 ms.
  static constexpr std::int64_t kRotationUs = 8 * 220'000;
  static constexpr int SortRole = Qt::UserRole + 1;

  explicit UnitTable(const Clock& clock, QObject* parent = nullptr);

  void SetOwnBus(const QString& bus) { ownBus_ = bus; }
  // Adds the row when new; returns it.
  UnitRow& Row(const UnitKey& key);
  void Record(const UnitKey& key, const RotationRecord& record, const UnitLabels& labels);
  void Availability(const UnitKey& key, bool online, const QString& reason);
  void Gateway(const QString& bus, bool online);
  // The ages move on: repaints the age and the greying.
  void Tick();

  const std::vector<UnitRow>& Rows() const { return rows_; }
  const UnitRow* Find(const UnitKey& key) const;
  // The time a unit's rotation comes round: its bus's units one after the other.
  std::int64_t RotationPeriodUs(const QString& bus) const;
  bool Stale(const UnitRow& row) const;
  QString AgeText(const UnitRow& row) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  QVariant Display(const UnitRow& row, int column) const;
  void Changed(std::size_t index);

  const Clock& clock_;
  QString ownBus_;
  std::vector<UnitRow> rows_;
  std::map<UnitKey, std::size_t> index_;
};

// Sorting by the columns' values and the two filters.
class UnitFilter : public QSortFilterProxyModel {
 public:
  enum class Show { All, AlarmsOnly, OfflineOnly };
  explicit UnitFilter(UnitTable& table, QObject* parent = nullptr);
  void SetShow(Show show);
  Show Showing() const { return show_; }

 protected:
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

 private:
  UnitTable& table_;
  Show show_ = Show::All;
};

}  // namespace veltor
