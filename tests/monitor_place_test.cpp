// The line monitor on a laptop's 1366 x 768 screen (the offscreen platform set up as one, with
// window frames) beside the console: where it opens, at what size, and whether every column can
// be seen. VELTOR_MONITOR_PNG=FILE saves a picture of both windows.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QHeaderView>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QTableView>
#include <QTest>

#include "console_history/console_history.h"
#include "monitor/monitor_window.h"
#include "support/form_fixture.h"
#include "traffic/traffic_log.h"

namespace veltor::test {
namespace {

class MonitorPlaceTest : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    QSettings().remove(QStringLiteral("monitor"));
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  }
  QRect Screen() const { return QGuiApplication::primaryScreen()->availableGeometry(); }
};

TEST_F(MonitorPlaceTest, OpensBesideTheConsoleOnTheScreenAndEveryColumnCanBeSeen) {
  ASSERT_EQ(QGuiApplication::primaryScreen()->geometry().size(), QSize(1366, 768)) << "the platform's screen";
  TrafficLog capture(form->Engine);
  ConsoleHistory history(*form, QString());  // its journal and trend tabs, as the console has them
  MonitorWindow monitor(capture);
  history.AddTabs(monitor);
  monitor.PlaceBeside(*form);
  monitor.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&monitor));

  const QRect console = form->frameGeometry();
  const QRect placed = monitor.frameGeometry();
  EXPECT_TRUE(Screen().contains(placed)) << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height();
  EXPECT_FALSE(placed.intersects(console)) << "over the console";
  EXPECT_GT(placed.left(), console.right()) << "on the side with more room";

  // Each column lies within the table, or the table scrolls sideways to it.
  QTableView& view = monitor.View();
  const QHeaderView* header = view.horizontalHeader();
  const int last = header->count() - 1;
  view.horizontalScrollBar()->setValue(view.horizontalScrollBar()->maximum());
  EXPECT_GE(header->sectionViewportPosition(last), 0);
  EXPECT_LE(header->sectionViewportPosition(last) + header->sectionSize(last), view.viewport()->width())
      << "the last column, scrolled to, is whole in the table";
  EXPECT_GE(header->sectionSize(last), header->defaultSectionSize()) << "the last column is not squeezed";
  view.horizontalScrollBar()->setValue(0);

  if (qEnvironmentVariableIsSet("VELTOR_MONITOR_PNG")) {
    QImage screen(Screen().size(), QImage::Format_RGB32);
    screen.fill(QColor(0x30, 0x30, 0x38));
    QPainter painter(&screen);
    painter.drawPixmap(form->geometry().topLeft(), form->grab());
    painter.drawPixmap(monitor.geometry().topLeft(), monitor.grab());
    painter.end();
    screen.save(qEnvironmentVariable("VELTOR_MONITOR_PNG"));
  }
}

// A place kept from a run on a bigger screen is moved back onto this one.
TEST_F(MonitorPlaceTest, AKeptPlaceOffTheScreenIsBroughtBack) {
  {
    MonitorWindow earlier(form->Engine);
    earlier.setGeometry(1500, 900, 900, 500);  // a second monitor's place
  }
  MonitorWindow monitor(form->Engine);
  monitor.PlaceBeside(*form);
  monitor.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&monitor));
  EXPECT_TRUE(Screen().contains(monitor.frameGeometry()))
      << monitor.frameGeometry().x() << "," << monitor.frameGeometry().y();
  EXPECT_EQ(monitor.size(), QSize(900, 500)) << "the kept size stays";
}

}  // namespace
}  // namespace veltor::test
