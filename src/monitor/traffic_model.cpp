/*
 * Serves the newest traffic rows to Qt's views from a ring of fixed capacity. Append takes a
 * batch, gives up the oldest rows when room runs out and writes the new ones behind the newest;
 * head_ and size_ turn a view's row number into a ring slot. Rows already held are changed in
 * place by UpdateOutcome or through LastRow, and dataChanged then tells the views. IndexOf finds a
 * row by subtraction, so the sequence numbers held must be consecutive.
 */
#include "monitor/traffic_model.h"

#include <QApplication>
#include <QBrush>
#include <QColor>
#include <QStyle>
#include <algorithm>

#include "monitor/traffic_delegate.h"

namespace veltor {

namespace {
constexpr int kColumns = static_cast<int>(TrafficColumn::Count);
}

TrafficModel::TrafficModel(std::size_t capacity, QObject* parent)
    : QAbstractTableModel(parent), capacity_(std::max<std::size_t>(capacity, 1)) {
  // Grown as rows come, so a short session does not hold the full ring.
  ring_.reserve(std::min<std::size_t>(capacity_, 4096));
  if (QApplication::style() != nullptr) {
    errorIcon_ = QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
  }
}

int TrafficModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(size_);
}

int TrafficModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns; }

QVariant TrafficModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || static_cast<std::size_t>(index.row()) >= size_) return {};
  const TrafficRow& row = Row(static_cast<std::size_t>(index.row()));
  const auto column = static_cast<TrafficColumn>(index.column());
  switch (role) {
    case Qt::DisplayRole: return QString::fromStdString(ColumnText(row, column));
    case TrafficDelegate::kKeyRole:
      // Sequence number and column in one number: Seq 5, column 3 gives 5 * 16 + 3 = 83. The key
      // stays with the row when older rows leave and its row number drops. Four bits hold the
      // column, so keys are distinct only up to 16 columns.
      return QVariant::fromValue<quint64>((static_cast<quint64>(row.Seq) << 4) | static_cast<quint64>(index.column()));
    case Qt::ToolTipRole:
      if (column == TrafficColumn::Wire || column == TrafficColumn::Meaning || column == TrafficColumn::Outcome) {
        return QString::fromStdString(ColumnText(row, column));
      }
      return {};
    case Qt::ForegroundRole:
      // Errors are tested before direction, so a reply that is an error shows red, not blue.
      if (IsErrorRow(row)) return QBrush(QColor(0xB0, 0x00, 0x20));
      if (row.Dir == Direction::Reply) return QBrush(QColor(0x1F, 0x4E, 0x9A));
      return {};
    case Qt::BackgroundRole:
      if (IsErrorRow(row)) return QBrush(QColor(0xFF, 0xE8, 0xE8));
      return {};
    case Qt::DecorationRole:
      // The icon says "error" to those who cannot tell the colour.
      if (column == TrafficColumn::Direction && IsErrorRow(row)) return errorIcon_;
      return {};
    default: return {};
  }
}

QVariant TrafficModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  if (orientation == Qt::Horizontal) return QString::fromUtf8(ColumnTitle(static_cast<TrafficColumn>(section)));
  return section + 1;
}

void TrafficModel::Append(std::deque<TrafficRow>& rows) {
  if (rows.empty()) return;
  // More rows than the ring holds: only the newest can stay.
  while (rows.size() > capacity_) rows.pop_front();
  // With capacity 5, 4 rows held and 3 new ones, overflow is 2: head_ goes from 0 to 2 and the new
  // rows land in slots 4, 0 and 1. After the trim above, overflow cannot exceed size_.
  const std::size_t overflow = size_ + rows.size() > capacity_ ? size_ + rows.size() - capacity_ : 0;
  if (overflow > 0) {
    beginRemoveRows(QModelIndex(), 0, static_cast<int>(overflow) - 1);
    head_ = (head_ + overflow) % capacity_;
    size_ -= overflow;
    endRemoveRows();
  }
  beginInsertRows(QModelIndex(), static_cast<int>(size_), static_cast<int>(size_ + rows.size()) - 1);
  for (TrafficRow& row : rows) {
    const std::size_t slot = (head_ + size_) % capacity_;
    // Until the vector reaches full capacity, a slot not yet in it is exactly ring_.size(), so
    // push_back puts the row where head_ and size_ expect it.
    if (slot < ring_.size()) {
      ring_[slot] = std::move(row);
    } else {
      // Grown by doubling, but never past the ring's size.
      if (ring_.size() == ring_.capacity()) ring_.reserve(std::min(capacity_, std::max<std::size_t>(4096, 2 * ring_.capacity())));
      ring_.push_back(std::move(row));
    }
    ++size_;
  }
  endInsertRows();
  rows.clear();
}

std::optional<std::size_t> TrafficModel::IndexOf(std::uint64_t seq) const {
  if (size_ == 0) return std::nullopt;
  const std::uint64_t first = Row(0).Seq;
  // The first test keeps the unsigned subtraction from wrapping. With row 0 at Seq 100 and 50 rows
  // held, 120 gives index 20 and 150 gives none.
  if (seq < first || seq - first >= size_) return std::nullopt;
  return static_cast<std::size_t>(seq - first);
}

void TrafficModel::UpdateOutcome(std::uint64_t seq, const RequestOutcome& outcome) {
  const auto index = IndexOf(seq);
  if (!index) return;
  ring_[(head_ + *index) % capacity_].Outcome = outcome;
  const int row = static_cast<int>(*index);
  emit dataChanged(this->index(row, 0), this->index(row, kColumns - 1));
}

TrafficRow* TrafficModel::LastRow() {
  return size_ == 0 ? nullptr : &ring_[(head_ + size_ - 1) % capacity_];
}

void TrafficModel::LastRowChanged() {
  if (size_ == 0) return;
  const int row = static_cast<int>(size_) - 1;
  emit dataChanged(index(row, 0), index(row, kColumns - 1));
}

void TrafficModel::Clear() {
  beginResetModel();
  ring_.clear();
  // clear() keeps the memory, so this asks for its release.
  ring_.shrink_to_fit();
  head_ = size_ = 0;
  endResetModel();
}

}  // namespace veltor
