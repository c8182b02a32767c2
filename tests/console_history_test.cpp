// The console's history in the window: the "Record…" item starts and stops a recording, a file
// that cannot be opened gives one box with the reason, and the line monitor gets the journal
// and trend tabs and the recording's status line.

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>

#include "console/console_menu.h"
#include "monitor/monitor_window.h"
#include "console_history/console_history.h"
#include "support/form_fixture.h"
#include "support/mock_clock.h"
#include "toolkit/application_names.h"

namespace veltor::test {
namespace {

class ConsoleHistoryTest : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    ASSERT_TRUE(dir.isValid());
    history = std::make_unique<ConsoleHistory>(*form, dir.filePath(QStringLiteral("journal")));
    menu = new ConsoleMenu(*form);
    history->AddMenuItems(*menu);
    for (QAction* action : menu->Menu().actions()) {
      if (action->text() == QStringLiteral("Record…")) record = action;
    }
    ASSERT_NE(record, nullptr);
  }
  void TearDown() override { history.reset(); }

  std::vector<QString> JournalTexts() const {
    std::vector<QString> texts;
    for (const JournalEntry& entry : history->EventJournal().Entries()) texts.push_back(entry.Text);
    return texts;
  }

  QTemporaryDir dir;
  std::unique_ptr<ConsoleHistory> history;
  ConsoleMenu* menu = nullptr;
  QAction* record = nullptr;
};

TEST_F(ConsoleHistoryTest, RecordItemStartsAndStopsAndTheMonitorShowsTheStatus) {
  MonitorWindow monitor(form->Engine);
  history->AddTabs(monitor);
  QStringList titles;
  for (int i = 0; i < monitor.Tabs().count(); ++i) titles << monitor.Tabs().tabText(i);
  EXPECT_TRUE(titles.contains(QStringLiteral("Journal")) && titles.contains(QStringLiteral("Trend"))) << titles.join(',').toStdString();
  EXPECT_EQ(monitor.StatusText(), QStringLiteral("Not recording"));

  const QString path = dir.filePath(QStringLiteral("shift.csv"));
  history->AskPath = [&](const QString&) { return path; };
  record->trigger();
  EXPECT_TRUE(history->Recording().Recording());
  EXPECT_EQ(record->text(), QStringLiteral("Stop recording"));
  EXPECT_EQ(monitor.StatusText(), QStringLiteral("Recording shift.csv: 0 rows"));
  EXPECT_EQ(form->toolTip(), monitor.StatusText());

  record->trigger();
  EXPECT_FALSE(history->Recording().Recording());
  EXPECT_EQ(record->text(), QStringLiteral("Record…"));
  EXPECT_EQ(monitor.StatusText(), QStringLiteral("Not recording"));
  EXPECT_TRUE(form->toolTip().isEmpty());
  EXPECT_EQ(JournalTexts(), (std::vector<QString>{QStringLiteral("recording started: %1").arg(QDir::toNativeSeparators(path)),
                                                  QStringLiteral("recording stopped: 0 rows in %1").arg(QDir::toNativeSeparators(path))}));
  EXPECT_TRUE(feedback.Events.empty());

  // Cancelling the file dialog does nothing.
  history->AskPath = [](const QString&) { return QString(); };
  record->trigger();
  EXPECT_FALSE(history->Recording().Recording());
  EXPECT_EQ(JournalTexts().size(), 2u);
}

TEST_F(ConsoleHistoryTest, FileThatCannotBeOpenedGivesOneBoxWithTheReason) {
  history->AskPath = [&](const QString&) { return dir.filePath(QStringLiteral("missing/shift.csv")); };
  record->trigger();
  EXPECT_FALSE(history->Recording().Recording());
  ASSERT_EQ(feedback.Events.size(), 1u);
  EXPECT_EQ(feedback.Events[0].rfind("message:Cannot record to ", 0), 0u) << feedback.Events[0];
  EXPECT_NE(feedback.Events[0].find("missing"), std::string::npos);
  EXPECT_EQ(record->text(), QStringLiteral("Record…"));
  EXPECT_TRUE(history->StatusText().startsWith(QStringLiteral("Cannot record to ")));
}

// The dialog opens where the last recording went; a file it names that exists was confirmed in
// the dialog ("replace?"), so it is replaced, not continued.
TEST_F(ConsoleHistoryTest, RecordDialogStartsInTheLastFolderAndReplacesWhatItWasToldTo) {
  QSettings().remove(QStringLiteral("folders"));
  std::vector<QString> suggested;
  const QString folder = dir.filePath(QStringLiteral("shifts"));
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString path = QDir(folder).filePath(QStringLiteral("shift.csv"));
  {
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("an older file\n");
  }
  history->AskPath = [&](const QString& start) {
    suggested.push_back(start);
    return path;
  };
  record->trigger();
  ASSERT_TRUE(history->Recording().Recording()) << history->Recording().LastError().toStdString();
  record->trigger();
  QFile replaced(path);
  ASSERT_TRUE(replaced.open(QIODevice::ReadOnly));
  EXPECT_TRUE(replaced.readLine().startsWith("time,device,"));
  EXPECT_TRUE(replaced.atEnd());

  record->trigger();
  record->trigger();
  ASSERT_EQ(suggested.size(), 2u);
  EXPECT_EQ(QFileInfo(suggested[0]).absolutePath(), QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
  EXPECT_TRUE(QFileInfo(suggested[0]).fileName().startsWith(QStringLiteral("veltor-")));
  EXPECT_EQ(QFileInfo(suggested[1]).absolutePath(), folder);
}

// The settings and the journal have the console's own folders, not Qt's "Unknown Organization".
// One clock: without a clock of its own the history keeps the engine's time, so a test's clock
// given to the window moves the journal and the recording too.
TEST(ConsoleHistoryClockTest, TheHistoryKeepsTheEnginesTime) {
  MockClock clock;
  FakeComPort port;
  FeedbackRecorder feedback;
  TForm1 form(port, feedback, nullptr, clock);
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ConsoleHistory history(form, dir.filePath(QStringLiteral("journal")));
  clock.Advance(90'000'000);
  ASSERT_TRUE(history.StartRecording(dir.filePath(QStringLiteral("shift.csv"))));
  history.StopRecording();
  const auto entries = history.EventJournal().Entries();
  ASSERT_EQ(entries.size(), 2u);
  for (const JournalEntry& entry : entries) {
    EXPECT_EQ(entry.Time.toMSecsSinceEpoch(), clock.WallMs()) << entry.Text.toStdString();
  }
}

TEST(ApplicationNamesTest, SettingsAndJournalLiveInTheConsolesFolders) {
  SetApplicationNames();
  const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  EXPECT_EQ(QSettings().fileName(), config + QStringLiteral("/Veltor/Veltor.conf"));
  EXPECT_EQ(Journal::DefaultDirectory(), data + QStringLiteral("/Veltor/journal"));
}

}  // namespace
}  // namespace veltor::test

namespace veltor::test {
namespace {

// A setting refused by the machine's group rule: one error beep and the reason, nothing queued
// or written, and the journal names who tried what; the starter stays open.
TEST_F(ConsoleHistoryTest, ASettingOutsideTheGroupIsRefusedToldAndJournaled) {
  form->Rule.Groups = {"no-such-group-here"};
  port.IsOpen = true;
  form->Engine.SurveyActive = true;
  form->Engine.DeviceNumberText = "007";
  form->Engine.DeviceAddressHex = "07";
  form->MaskEdit2->setText(QStringLiteral("30"));
  form->Button5Click(nullptr);
  EXPECT_FALSE(form->Engine.CommandQueued());
  EXPECT_EQ(form->MaskEdit2->text(), QStringLiteral("30"));
  form->Button2Click(nullptr);
  EXPECT_TRUE(form->Engine.CommandQueued());

  const std::vector<std::string> expected{
      "beep:error", "message:Only members of the group no-such-group-here may change settings, and there is no such group"};
  EXPECT_EQ(feedback.Events, expected);
  const std::vector<QString> texts = JournalTexts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], QStringLiteral("protection current 30 A to device 7 on %1, before not read, by %2 with monitor_test "
                                     "(the window): refused: only members of the group no-such-group-here may change "
                                     "settings, and there is no such group; nothing was sent")
                          .arg(form->Engine.Port().Port(), QString::fromStdString(LoginName())));
}

}  // namespace
}  // namespace veltor::test
