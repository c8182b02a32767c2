#pragma once
// The alarm list: one entry per alarm of a unit from its raising, with the values then and when
// it cleared. An entry leaves the list once it is both cleared and acknowledged: an alarm that
// cleared before anyone saw it stays until someone acknowledges it.

#include <QAbstractTableModel>
#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "overview/unit_report.h"

namespace veltor {

struct AlarmEntry {
  UnitKey Unit;
  AlarmKind Kind = AlarmKind::Overcurrent;
  QDateTime Raised;
  AlarmReport RaisedValues;
  std::optional<QDateTime> Cleared;
  AlarmReport ClearedValues;
  bool Acknowledged = false;
  int Repeats = 0;  // raised again after clearing, before anyone acknowledged it
};

class AlarmList : public QAbstractTableModel {
 public:
  enum Column { Unit, Alarm, Raised, RaisedValues, Cleared, ClearedValues, State, ColumnCount };

  explicit AlarmList(QObject* parent = nullptr);

  // An alarm already raised and not yet cleared for that unit is not raised twice; one raised
  // again after it cleared, still unacknowledged, opens that entry again and counts a repeat,
  // so an alarm that comes and goes leaves one entry, not thousands. True when the alarm was
  // not active before.
  bool Raise(const UnitKey& unit, AlarmKind kind, const AlarmReport& values, const QDateTime& at);
  void Clear(const UnitKey& unit, AlarmKind kind, const AlarmReport& values, const QDateTime& at);
  // Acknowledges the entry at `row` (one already acknowledged stays as it is), by `user` at `at`.
  void Acknowledge(int row, const QString& user, const QDateTime& at);
  void AcknowledgeAll(const QString& user, const QDateTime& at);

  const std::vector<AlarmEntry>& Entries() const { return entries_; }
  int Unacknowledged() const;

  // Each acknowledgement, before a cleared entry leaves the list: for the journal.
  std::function<void(const AlarmEntry&, const QString& user, const QDateTime& at)> OnAcknowledged;

  // "overcurrent of unit 7 on line1, raised 2027-01-04 02:31:00 at 41/42/40 A, cleared ..."
  static QString Describe(const AlarmEntry& entry);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  void Remove(std::size_t index);
  void AcknowledgeAt(std::size_t index, const QString& user, const QDateTime& at);

  std::vector<AlarmEntry> entries_;
};

}  // namespace veltor
