/*
 * Cuts repaint work for a table that grows at its end. The scroll bar skips repaints that would
 * draw the same picture, an event filter holds Qt's global pool to one thread during a window's
 * repaint, and the view repaints only from the first new row down when LayoutAppended ran the
 * layout.
 */
#include "monitor/traffic_view.h"

#include <QEvent>
#include <QStyleOptionSlider>
#include <QThreadPool>

namespace veltor {

SteadyScrollBar::Look SteadyScrollBar::Current() const {
  QStyleOptionSlider option;
  initStyleOption(&option);
  Look look;
  look.Handle = style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
  look.Empty = minimum() == maximum();
  return look;
}

void SteadyScrollBar::sliderChange(SliderChange change) {
  // Orientation and step changes, and anything before the first paint, repaint as always.
  if (change == SliderRangeChange || change == SliderValueChange) {
    const Look now = Current();
    // Skipping the base call drops only the repaint; Qt emits valueChanged and rangeChanged
    // outside sliderChange.
    if (known_ && now == shown_) return;
    shown_ = now;
    known_ = true;
  } else {
    known_ = false;
  }
  QScrollBar::sliderChange(change);
}

namespace {

class OneHelperThread : public QObject {
 public:
  explicit OneHelperThread(QWidget* window) : QObject(window), window_(window) { window->installEventFilter(this); }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != window_ || event->type() != QEvent::UpdateRequest || inPass_) return false;
    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    inPass_ = true;
    pool->setMaxThreadCount(1);
    // A direct call bypasses the event filters, and the cast is needed because QWidget::event is
    // protected. Returning true below keeps Qt from delivering the event a second time.
    static_cast<QObject*>(window_)->event(event);
    pool->setMaxThreadCount(threads);
    inPass_ = false;
    return true;
  }

 private:
  QWidget* window_;
  bool inPass_ = false;
};

}  // namespace

void PaintWithOneHelperThread(QWidget* window) { new OneHelperThread(window); }

TrafficView::TrafficView(QWidget* parent) : QTableView(parent) {
  setVerticalScrollBar(new SteadyScrollBar(Qt::Vertical, this));
}

void TrafficView::LayoutAppended(int firstNew) {
  appended_ = true;
  firstNew_ = firstNew;
  executeDelayedItemsLayout();
  appended_ = false;
}

void TrafficView::doItemsLayout() {
  if (!appended_) {
    QTableView::doItemsLayout();
    return;
  }
  updateGeometries();
  const int top = rowViewportPosition(firstNew_);
  // In a viewport 600 high, a first new row at 580 repaints the bottom 20, one at 620 nothing, one
  // at -40 everything.
  if (top < viewport()->height()) viewport()->update(0, std::max(top, 0), viewport()->width(), viewport()->height());
}

}  // namespace veltor
