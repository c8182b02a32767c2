#pragma once
// The line monitor's rows: a ring of the newest rows behind a table model, filled in batches so
// a view repaints once per batch, never per frame.

#include <QAbstractTableModel>
#include <QIcon>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "traffic/traffic_row.h"

namespace veltor {

class TrafficModel : public QAbstractTableModel {
 public:
  static constexpr std::size_t kDefaultCapacity = 100'000;

  explicit TrafficModel(std::size_t capacity = kDefaultCapacity, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  // Appends the rows (in sequence order, after every row held); the oldest rows leave when the
  // ring is full. `rows` is emptied.
  void Append(std::deque<TrafficRow>& rows);
  // A request's outcome changed; a row that has left the ring is ignored.
  void UpdateOutcome(std::uint64_t seq, const RequestOutcome& outcome);
  void Clear();
  // The newest row, to add to (a run of noise); nullptr when empty. Call LastRowChanged after.
  TrafficRow* LastRow();
  void LastRowChanged();

  std::size_t Capacity() const { return capacity_; }
  std::size_t Size() const { return size_; }
  const TrafficRow& Row(std::size_t index) const { return ring_[(head_ + index) % capacity_]; }
  std::optional<std::size_t> IndexOf(std::uint64_t seq) const;

 private:
  std::size_t capacity_;
  std::vector<TrafficRow> ring_;
  std::size_t head_ = 0;  // ring position of row 0
  std::size_t size_ = 0;
  QIcon errorIcon_;
};

}  // namespace veltor
