/*
 * Paints a keyed cell in layers: background, icon, then text from the cache. A cached layout is
 * reused while the cell's text and width stay the same; a font change is not noticed here, so
 * Forget has to be called for it.
 */
#include "monitor/traffic_delegate.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QStyle>

namespace veltor {

void TrafficDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const QVariant key = index.data(kKeyRole);
  // Cells without a key cannot be cached and take the standard painting.
  if (!key.isValid()) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  const bool selected = option.state & QStyle::State_Selected;
  const QPalette& palette = option.palette;
  const QVariant background = index.data(Qt::BackgroundRole);
  if (selected) {
    painter->fillRect(option.rect, palette.brush(QPalette::Active, QPalette::Highlight));
  } else if (background.isValid()) {
    painter->fillRect(option.rect, background.value<QBrush>());
  }

  constexpr int kMargin = 3;
  QRect area = option.rect.adjusted(kMargin, 0, -kMargin, 0);
  const QVariant decoration = index.data(Qt::DecorationRole);
  if (decoration.isValid()) {
    const int side = std::min(area.height() - 2, 16);
    const QRect iconRect(area.left(), area.top() + (area.height() - side) / 2, side, side);
    decoration.value<QIcon>().paint(painter, iconRect);
    // With area.left() at 3 and a 16 pixel icon, right() is 18 and the text starts at 22, leaving
    // a gap of 3.
    area.setLeft(iconRect.right() + kMargin + 1);
  }

  const QString text = index.data(Qt::DisplayRole).toString();
  const int width = std::max(0, area.width());
  // An unknown key inserts an empty entry, which the test below then fills.
  Entry& entry = cache_[key.toULongLong()];
  if (entry.Text != text || entry.Width != width || entry.Laid.text().isEmpty() != text.isEmpty()) {
    if (cache_.size() > kMaxEntries) {
      // Rows scroll away for good; starting afresh is cheaper than keeping an order.
      cache_.clear();
      // Clearing destroyed what entry refers to, so the cell is painted again from the start; the
      // cache then holds one entry, so this happens only once.
      return paint(painter, option, index);
    }
    entry.Text = text;
    entry.Width = width;
    entry.Laid = QStaticText(option.fontMetrics.elidedText(text, Qt::ElideRight, width));
    entry.Laid.setTextFormat(Qt::PlainText);
    entry.Laid.prepare(painter->transform(), option.font);
  }
  const QVariant foreground = index.data(Qt::ForegroundRole);
  QPen pen(selected ? palette.color(QPalette::Active, QPalette::HighlightedText)
                    : foreground.isValid() ? foreground.value<QBrush>().color()
                                           : palette.color(QPalette::Active, QPalette::Text));
  // The view uses one painter for many cells, so pen and font are put back afterwards.
  painter->save();
  painter->setPen(pen);
  painter->setFont(option.font);
  const int y = area.top() + (area.height() - option.fontMetrics.height()) / 2;
  painter->drawStaticText(QPoint(area.left(), y), entry.Laid);
  painter->restore();
}

}  // namespace veltor
