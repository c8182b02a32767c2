#include "monitor/traffic_view.h"

namespace veltor {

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
  if (top < viewport()->height()) viewport()->update(0, std::max(top, 0), viewport()->width(), viewport()->height());
}

}  // namespace veltor
