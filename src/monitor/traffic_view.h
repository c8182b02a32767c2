#pragma once
// The traffic table's view. Qt's table view repaints all it shows after rows are inserted; when
// rows only come at the end, what is on show has not changed, so this one paints just the new
// rows (if they are in sight) and lets scrolling move the painted rows up.

#include <QTableView>

namespace veltor {

class TrafficView : public QTableView {
 public:
  using QTableView::QTableView;

  // Lays out rows appended at the end since the last call, from `firstNew` on.
  void LayoutAppended(int firstNew);

 protected:
  void doItemsLayout() override;

 private:
  bool appended_ = false;
  int firstNew_ = 0;
};

}  // namespace veltor
