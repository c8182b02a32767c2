#pragma once
// The traffic table's view. Qt's table view repaints all it shows after rows are inserted; when
// rows only come at the end, what is on show has not changed, so this one paints just the new
// rows (if they are in sight) and lets scrolling move the painted rows up.

#include <QRect>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>

namespace veltor {

// A scroll bar that repaints only when what it shows changes. Each batch of new rows changes
// the range, and with the handle at its smallest and the view following the last row the
// picture stays the same; Qt would repaint the bar (its tall groove and edges are the costliest
// fills of the window) at every batch.
class SteadyScrollBar : public QScrollBar {
 public:
  using QScrollBar::QScrollBar;

 protected:
  void sliderChange(SliderChange change) override;

 private:
  // What a range or value change can alter of the picture.
  struct Look {
    QRect Handle;
    bool Empty = false;
    bool operator==(const Look& other) const { return Handle == other.Handle && Empty == other.Empty; }
  };
  Look Current() const;

  Look shown_;
  bool known_ = false;
};

// Qt's raster engine hands every fill of 96 rows of spans or more (the scroll bar's groove and
// edges, the tab frame) to the global thread pool in pieces and waits for them: for a window
// this size the hand-overs cost more than the fills. While `window` repaints, the pool gets one
// thread, so such a fill goes to one helper in one piece; its own count comes back afterwards.
void PaintWithOneHelperThread(QWidget* window);

class TrafficView : public QTableView {
 public:
  explicit TrafficView(QWidget* parent = nullptr);

  // Lays out rows appended at the end since the last call, from `firstNew` on.
  void LayoutAppended(int firstNew);

 protected:
  void doItemsLayout() override;

 private:
  bool appended_ = false;
  int firstNew_ = 0;
};

}  // namespace veltor
