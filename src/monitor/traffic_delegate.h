#pragma once
// Paints the traffic table's cells from a cache of laid-out texts: a cell is laid out once when
// it first shows (or its text or width changes), not at every repaint. With rows coming in all
// the time, laying out every visible cell at each batch would cost more than everything else the
// console does.

#include <QHash>
#include <QStaticText>
#include <QStyledItemDelegate>

namespace veltor {

class TrafficDelegate : public QStyledItemDelegate {
 public:
  // The model's role that gives a cell's stable key (row sequence number and column).
  static constexpr int kKeyRole = Qt::UserRole + 1;

  explicit TrafficDelegate(QObject* parent = nullptr) : QStyledItemDelegate(parent) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // Forgets every laid-out text (after a font change).
  void Forget() { cache_.clear(); }

 private:
  struct Entry {
    QString Text;
    int Width = 0;
    QStaticText Laid;
  };
  static constexpr int kMaxEntries = 8192;
  mutable QHash<quint64, Entry> cache_;
};

}  // namespace veltor
