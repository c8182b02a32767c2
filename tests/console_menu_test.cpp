// The main window's context menu: items in order with "About Veltor" last, opened by a right
// click on the background, shortcuts that fire while the window is active.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QVBoxLayout>

#include "console/console_menu.h"

namespace veltor {
namespace {

// A separator is an action too and would show up here as an empty text, so comparing whole lists
// also proves that the menu has none.
QStringList ItemTexts(const QMenu& menu) {
  QStringList texts;
  for (const QAction* action : menu.actions()) texts << action->text();
  return texts;
}

// Gives each test a shown, active window with one label in it. The wait for activation matters
// because Qt runs window shortcuts only in the active window.
class ConsoleMenuTest : public ::testing::Test {
 protected:
  // ASSERT macros cannot be used in a constructor, so a window that fails to become active is
  // recorded with EXPECT and the test body still runs.
  ConsoleMenuTest() {
    auto* layout = new QVBoxLayout(&window);
    background = new QLabel(QStringLiteral("label on the background"), &window);
    layout->addWidget(background);
    window.resize(300, 200);
    window.show();
    window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
  }

  QWidget window;
  // Child of the window, which deletes it.
  QLabel* background = nullptr;
};

// The test adds two items and expects three: the menu supplies the About item itself and keeps it
// behind items added later.
TEST_F(ConsoleMenuTest, RightClickOnBackgroundOpensItemsInOrderAboutLast) {
  auto* menu = new ConsoleMenu(window);
  menu->AddItem(QStringLiteral("Line monitor…"), QKeySequence(QStringLiteral("Ctrl+L")), [] {});
  menu->AddItem(QStringLiteral("Recorder…"), QKeySequence(), [] {});
  EXPECT_EQ(ItemTexts(menu->Menu()),
            (QStringList{QStringLiteral("Line monitor…"), QStringLiteral("Recorder…"),
                         QStringLiteral("About Veltor")}));
  EXPECT_FALSE(menu->Menu().isVisible());

  // A right click on a label reaches the window, as on its bare background.
  const QPoint inLabel = background->rect().center();
  QContextMenuEvent click(QContextMenuEvent::Mouse, inLabel, background->mapToGlobal(inLabel));
  // The event is delivered synchronously and the next check runs when it returns, so the menu has
  // to open without blocking; an exec() would hold the test here.
  QApplication::sendEvent(background, &click);
  EXPECT_TRUE(menu->Menu().isVisible());
  menu->Menu().hide();
}

TEST_F(ConsoleMenuTest, ShortcutFiresWhileWindowIsActiveAndRunsItsItem) {
  auto* menu = new ConsoleMenu(window);
  int monitorRuns = 0;
  int otherRuns = 0;
  menu->AddItem(QStringLiteral("Line monitor…"), QKeySequence(QStringLiteral("Ctrl+L")),
                [&] { ++monitorRuns; });
  menu->AddItem(QStringLiteral("Other"), QKeySequence(QStringLiteral("Ctrl+J")),
                [&] { ++otherRuns; });

  QTest::keyClick(background, Qt::Key_L, Qt::ControlModifier);
  EXPECT_EQ(monitorRuns, 1);
  EXPECT_EQ(otherRuns, 0);
  QTest::keyClick(background, Qt::Key_J, Qt::ControlModifier);
  EXPECT_EQ(otherRuns, 1);
  // Hidden windows take no shortcuts.
  window.hide();
  // The count stays at 1 from the first key press.
  QTest::keyClick(&window, Qt::Key_L, Qt::ControlModifier);
  EXPECT_EQ(monitorRuns, 1);
}

TEST_F(ConsoleMenuTest, AboutBoxShowsNameVersionAndLine) {
  QCoreApplication::setApplicationVersion(QStringLiteral("1.2.3"));
  auto* menu = new ConsoleMenu(window);
  menu->SetAboutText(QStringLiteral("Operator console"));
  EXPECT_EQ(menu->AboutBoxText(), QStringLiteral("Veltor 1.2.3\nOperator console"));
  QCoreApplication::setApplicationVersion(QString());
  // The same menu gives a new text once the version is cleared, so the text is put together on
  // each call and an empty version leaves no blank behind the name.
  EXPECT_EQ(menu->AboutBoxText(), QStringLiteral("Veltor\nOperator console"));

  menu->AboutAction()->trigger();
  // The box is looked up by object name among the window's children after trigger() has returned,
  // so it must open without blocking too.
  auto* box = window.findChild<QMessageBox*>(QStringLiteral("AboutBox"));
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), QStringLiteral("Veltor\nOperator console"));
  EXPECT_EQ(box->windowTitle(), QStringLiteral("About Veltor"));
  box->close();
}

}  // namespace
}  // namespace veltor
