// The combo box as a port list that follows hot-plug: refreshed as its drop-down opens, showing
// each port's label in the drop-down and its name in the box, the operator's pick kept.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QStyleOptionViewItem>
#include <vector>

#include "toolkit/widgets.h"

namespace veltor::test {
namespace {

const QString kUsb0 = QStringLiteral("/dev/ttyUSB0");
const QString kUsb1 = QStringLiteral("/dev/ttyUSB1");
const QString kS0 = QStringLiteral("/dev/ttyS0");
const QString kUsb0Label = QStringLiteral("ttyUSB0 \u2014 FT232R USB UART (A50285BI) and a long tail");

// The width the drop-down gives row `row`: it follows the text the row shows.
int RowWidth(ComboBox& box, int row) {
  QStyleOptionViewItem option;
  option.initFrom(box.view());
  return box.view()->itemDelegate()->sizeHint(option, box.model()->index(row, 0)).width();
}

TEST(ComboBoxDropDown, RefreshedJustBeforeItOpensWithThePickKeptAndLabelsShown) {
  ComboBox box;
  box.SetItems({kS0, kUsb0});
  box.SetItemIndex(1);
  int clicks = 0;
  box.OnClick = [&](QObject*) { ++clicks; };
  std::vector<bool> popupVisibleAtRefresh;
  box.OnDropDown = [&] {
    popupVisibleAtRefresh.push_back(box.view()->isVisible());
    box.SetItems({kS0, kUsb0, kUsb1}, {QString(), kUsb0Label, QString()});
  };

  box.showPopup();
  EXPECT_EQ(popupVisibleAtRefresh, std::vector<bool>{false});
  EXPECT_TRUE(box.view()->isVisible());
  EXPECT_EQ(box.count(), 3);
  EXPECT_EQ(box.ItemIndex(), 1);
  EXPECT_EQ(box.Text(), kUsb0);
  EXPECT_EQ(box.ItemLabel(1), kUsb0Label);
  EXPECT_EQ(box.ItemLabel(2), kUsb1);  // no label: the name
  EXPECT_GE(RowWidth(box, 1), box.view()->fontMetrics().horizontalAdvance(kUsb0Label));
  EXPECT_LT(RowWidth(box, 2), box.view()->fontMetrics().horizontalAdvance(kUsb0Label));

  // The operator picks the new port: the box shows its name, and that is a click.
  box.view()->setCurrentIndex(box.model()->index(2, 0));
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QCoreApplication::sendEvent(box.view(), &press);
  EXPECT_EQ(box.Text(), kUsb1);
  EXPECT_EQ(clicks, 1);
}

TEST(ComboBoxDropDown, ARefreshKeepsOnlyAPickThatIsStillListed) {
  struct Case {
    const char* what;
    int pickedBefore;  // -1: nothing picked, only a text set
    QStringList after;
    int expectedIndex;
  };
  const std::vector<Case> cases{
      {"pick still there, at another place", 1, {kS0, kUsb1, kUsb0}, 2},
      {"pick gone", 1, {kS0, kUsb1}, -1},
      {"a text that was never picked is not made a pick", -1, {kS0, kUsb0}, -1},
  };
  for (const Case& c : cases) {
    ComboBox box;
    int clicks = 0;
    box.OnClick = [&](QObject*) { ++clicks; };
    box.SetItems({kS0, kUsb0});
    if (c.pickedBefore >= 0) {
      box.SetItemIndex(c.pickedBefore);
    } else {
      box.SetText(kUsb0);
    }
    box.SetItems(c.after);
    EXPECT_EQ(box.ItemIndex(), c.expectedIndex) << c.what;
    EXPECT_EQ(box.Text(), kUsb0) << c.what;  // the box keeps showing the port it had
    EXPECT_EQ(clicks, 0) << c.what;
  }
}

}  // namespace
}  // namespace veltor::test
