// The console's history against the device simulator on a pseudo-terminal, with real timers: a
// recording of a survey through load changes, an alarm and a silent period, checked against
// the simulator's values; the journal of the same shift; a recording whose folder is removed.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "history/csv.h"
#include "history/journal_chain.h"
#include "console_history/console_history.h"
#include "serial/qt_com_port.h"
#include "support/feedback_recorder.h"
#include "support/live_console.h"
#include "support/pty_pair.h"
#include "support/sim_process.h"
#include "support/simulated_adapter.h"

namespace veltor::test {
namespace {

// One turn of the survey in milliseconds, and the unit of the time limits below: the default wait
// of six rotations lasts at most 6 * 1760 = 10560 ms.
constexpr int kRotationMs = 1760;

// Positions of the fields in a recorded row, in the order of Recorder::Columns(). The enum is
// unscoped so that a name indexes a QStringList directly, and kColumns, being last, is the number
// of fields: 20. A column added to the recorder needs its name at the same place here.
enum Column { kTime, kDevice, kPhaseA, kPhaseB, kPhaseC, kStarter, kMode, kAsym, kAsymA, kAsymB, kAsymC, kOver,
              kOverA, kOverB, kOverC, kProtection, kLink, kRequests, kReplies, kErrors, kColumns };

// Reads the whole file afresh on each call, so it can be called while the recording is still
// growing. A file that can't be opened gives no rows, not even a header, and the empty piece after
// the last line break is dropped.
std::vector<QStringList> ReadRows(const QString& path) {
  QFile file(path);
  std::vector<QStringList> rows;
  if (!file.open(QIODevice::ReadOnly)) return rows;
  for (const QByteArray& line : file.readAll().split('\n')) {
    if (!line.isEmpty()) rows.push_back(ParseCsvLine(QString::fromUtf8(line)));
  }
  return rows;
}

// Within the simulator's measurement noise (2 %, at least 1 A) of `amps`.
bool Near(const QString& cell, int amps) {
  // An empty cell fails the conversion, so a missing reading is never near anything, not even 0.
  // The division is a whole-number one: for 80 A it gives 1, so 79 to 81 pass; for 120 A it gives
  // 2.
  bool ok = false;
  const int value = cell.toInt(&ok);
  return ok && std::abs(value - amps) <= std::max(1, amps / 50);
}

class HistoryEndToEnd : public ::testing::Test {
 protected:
  // The order matters: the simulator has to run before its terminal path is known, and the history
  // is built on the console's form. The port is opened last, when the history is already there to
  // see it.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    sim = std::make_unique<SimProcess>(QStringLiteral(VELTOR_SIM_PROGRAM), QStringList{QStringLiteral("--quiet")});
    ASSERT_TRUE(sim->Start()) << sim->Error().toStdString();
    console = std::make_unique<LiveConsole>(sim->PtyPath());
    history = std::make_unique<ConsoleHistory>(console->Form(), dir.filePath(QStringLiteral("journal")));
    ASSERT_TRUE(console->OpenPort(sim->PtyPath(), 9600));
  }
  // Takes things down in the reverse order: the survey ends first, the history goes before the
  // form it was built on, and the simulator stops last, when no console is left to talk to it.
  void TearDown() override {
    console->StopSurvey();
    history.reset();
    console.reset();
    sim->Stop();
  }

  // Sends one command to the simulator, whose answer must begin with "ok". ASSERT_TRUE leaves only
  // this helper: after a refused command the failure is recorded and the test body runs on to its
  // next wait.
  void Sim(const QString& command) { ASSERT_TRUE(sim->Command(command).startsWith(QStringLiteral("ok"))) << command.toStdString(); }

  // Waits, with the console running, for a new row for which `match` holds.
  bool WaitForRow(const std::function<bool(const QStringList&)>& match, int rotations = 6) {
    const qint64 seen = history->Recording().Rows();
    return WaitUntil(
        [&] {
          const auto rows = ReadRows(history->Recording().FilePath());
          for (std::size_t i = static_cast<std::size_t>(seen) + 1; i < rows.size(); ++i) {
            if (match(rows[i])) return true;
          }
          return false;
        },
        rotations * kRotationMs);
  }

  // Declared first and so destroyed last: the folder is removed only after everything that writes
  // into it is gone.
  QTemporaryDir dir;
  std::unique_ptr<SimProcess> sim;
  std::unique_ptr<LiveConsole> console;
  std::unique_ptr<ConsoleHistory> history;
};

TEST_F(HistoryEndToEnd, RecordsTheShiftAndJournalsItsEvents) {
  const QString path = dir.filePath(QStringLiteral("shift.csv"));
  ASSERT_TRUE(history->StartRecording(path)) << history->Recording().LastError().toStdString();
  ASSERT_TRUE(console->StartSurvey(QStringLiteral("001")));
  Exchange& engine = console->Form().Engine;

  auto loadIs = [](int a, int b, int c) {
    return [=](const QStringList& r) { return Near(r[kPhaseA], a) && Near(r[kPhaseB], b) && Near(r[kPhaseC], c); };
  };
  ASSERT_TRUE(WaitForRow(loadIs(40, 42, 41)));
  Sim(QStringLiteral("load 80 82 81"));
  ASSERT_TRUE(WaitForRow(loadIs(80, 82, 81)));

  engine.QueueProtectionCurrent(120);  // above the load, so the alarm below is only the forced one
  ASSERT_TRUE(WaitForRow([](const QStringList& r) { return r[kProtection] == QStringLiteral("120"); }));

  Sim(QStringLiteral("alarm overcurrent on"));
  ASSERT_TRUE(WaitForRow([](const QStringList& r) { return r[kOver] == QStringLiteral("1") && Near(r[kOverA], 80); }));
  Sim(QStringLiteral("alarm overcurrent off"));
  ASSERT_TRUE(WaitForRow([](const QStringList& r) { return r[kOver] == QStringLiteral("0"); }));

  Sim(QStringLiteral("silent on"));
  ASSERT_TRUE(WaitForRow([](const QStringList& r) { return r[kLink] == QStringLiteral("no connection") && r[kPhaseA].isEmpty(); }));
  const qint64 requestsSilent = engine.RequestCount;
  ASSERT_TRUE(WaitForRow([](const QStringList& r) { return r[kPhaseA].isEmpty() && r[kProtection].isEmpty(); }, 3));
  EXPECT_GT(engine.RequestCount, requestsSilent);  // polling goes on through the silence
  Sim(QStringLiteral("silent off"));
  ASSERT_TRUE(WaitForRow([&](const QStringList& r) { return r[kLink] == QStringLiteral("ok") && loadIs(80, 82, 81)(r); }));

  console->Form().Button3->click();  // starter stop
  ASSERT_TRUE(WaitForRow([](const QStringList& r) { return r[kStarter] == QStringLiteral("off"); }));
  console->StopSurvey();
  history->StopRecording();

  const auto rows = ReadRows(path);
  ASSERT_GE(rows.size(), 10u);
  EXPECT_EQ(rows[0], Recorder::Columns());
  EXPECT_EQ(rows.size() - 1, static_cast<std::size_t>(history->Recording().Rows()));
  int silentRows = 0;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const QStringList& r = rows[i];
    ASSERT_EQ(r.size(), kColumns) << "row " << i;
    EXPECT_EQ(r[kDevice], QStringLiteral("1"));
    if (r[kLink] == QStringLiteral("no connection")) {
      // Whatever was read in a rotation that lost the link is real; the rest is empty.
      if (r[kPhaseA].isEmpty() && r[kPhaseB].isEmpty() && r[kPhaseC].isEmpty()) ++silentRows;
    } else {
      EXPECT_EQ(r[kLink], QStringLiteral("ok")) << "row " << i;
    }
  }
  EXPECT_GE(silentRows, 2);
  // Every row is a distinct rotation: request counts only grow.
  for (std::size_t i = 2; i < rows.size(); ++i) EXPECT_GT(rows[i][kRequests].toInt(), rows[i - 1][kRequests].toInt());
  EXPECT_EQ(sim->Status().value(QStringLiteral("device.protection")), QStringLiteral("120"));

  // The journal holds these, in this order, among others.
  const QString port = sim->PtyPath();
  const std::vector<std::pair<JournalKind, QString>> expected{
      {JournalKind::Recording, QStringLiteral("recording started: %1").arg(path)},
      {JournalKind::Survey, QStringLiteral("survey started (device 1, %1, 9600 baud)").arg(port)},
      {JournalKind::Command, QStringLiteral("protection current 120 A to device 1 on %1, before ").arg(port)},
      {JournalKind::Alarm, QStringLiteral("over-current alarm raised (device 1, %1): A ").arg(port)},
      {JournalKind::Alarm, QStringLiteral("over-current alarm cleared (device 1, %1): A ").arg(port)},
      {JournalKind::Connection, QStringLiteral("connection lost (device 1, %1)").arg(port)},
      {JournalKind::Connection, QStringLiteral("connection restored (device 1, %1)").arg(port)},
      {JournalKind::Command, QStringLiteral("starter stop to device 1 on %1, before ").arg(port)},
      {JournalKind::Survey, QStringLiteral("survey stopped (device 1, %1, 9600 baud)").arg(port)},
      {JournalKind::Recording, QStringLiteral("recording stopped: %1 rows in %2").arg(rows.size() - 1).arg(path)},
  };
  const auto& entries = history->EventJournal().Entries();
  std::size_t next = 0;
  for (const JournalEntry& entry : entries) {
    if (next < expected.size() && entry.Kind == expected[next].first && entry.Text.startsWith(expected[next].second)) ++next;
  }
  EXPECT_EQ(next, expected.size()) << "missing from the journal: "
                                   << (next < expected.size() ? expected[next].second.toStdString() : std::string());
  // Each command names who gave it from where, and the device's next reading confirms it.
  const QString by = QStringLiteral(", by %1 with history_e2e_test (the window): answered; confirmed by the next reading ")
                         .arg(QString::fromStdString(LoginName()));
  int confirmed = 0;
  for (const JournalEntry& entry : entries) {
    if (entry.Kind != JournalKind::Command) continue;
    confirmed += entry.Text.endsWith(by + QStringLiteral("(120 A)")) || entry.Text.endsWith(by + QStringLiteral("(off)"));
  }
  EXPECT_EQ(confirmed, 2);
  // The journal's own file holds the same entries, chained.
  const QString journalFile = history->EventJournal().FilePath();
  EXPECT_EQ(ReadRows(journalFile).size(), entries.size() + 1);
  EXPECT_TRUE(VerifyJournalChain(QFileInfo(journalFile).path()).Intact);
  EXPECT_TRUE(console->Feedback().Events.empty());
}

TEST_F(HistoryEndToEnd, RemovedFolderStopsTheRecordingWithOneMessageAndTheSurveyGoesOn) {
  const QString folder = dir.filePath(QStringLiteral("records"));
  ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_TRUE(history->StartRecording(folder + QStringLiteral("/shift.csv")));
  ASSERT_TRUE(console->StartSurvey(QStringLiteral("001")));
  // With one row written, the removal below hits a recording that is truly under way.
  ASSERT_TRUE(WaitUntil([&] { return history->Recording().Rows() >= 1; }, 3 * kRotationMs));
  ASSERT_TRUE(QDir(folder).removeRecursively());

  ASSERT_TRUE(WaitUntil([&] { return !history->Recording().Recording(); }, 3 * kRotationMs));
  // Counted after the recording has ended, so the eight or more further requests within two
  // rotations show that the survey outlived it.
  const std::int32_t requests = console->Form().Engine.RequestCount;
  Idle(2 * kRotationMs);
  EXPECT_TRUE(console->Form().Engine.SurveyActive);
  EXPECT_GE(console->Form().Engine.RequestCount, requests + 8);
  // Two more rotations have passed since the failure, so a message repeated for each rotation
  // would show up here as more than one event.
  ASSERT_EQ(console->Feedback().Events.size(), 1u);
  // Searching backwards from position 0 can only match at the start, so this is a test for a
  // prefix.
  EXPECT_EQ(console->Feedback().Events[0].rfind("message:Recording stopped:", 0), 0u) << console->Feedback().Events[0];
  EXPECT_TRUE(history->StatusText().startsWith(QStringLiteral("Recording stopped:")));
}

// The converter pulled out during a recorded survey and plugged in again: the journal tells the
// loss and the return once each, and the recording goes on in the same file after the gap.
TEST(HistoryReplugEndToEnd, JournalTellsTheLossAndReturnAndTheRecordingGoesOn) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString adapter = dir.filePath(QStringLiteral("adapter"));
  SimProcess sim(QStringLiteral(VELTOR_SIM_PROGRAM), {QStringLiteral("--quiet"), QStringLiteral("--link"), adapter});
  ASSERT_TRUE(sim.Start()) << sim.Error().toStdString();
  // The adapter is listed while its device node is there, with a serial number to be known by.
  QtComPort port({}, SimulatedAdapter(adapter));
  FeedbackRecorder feedback;
  TForm1 form(port, feedback);
  ConsoleHistory history(form, dir.filePath(QStringLiteral("journal")));
  // The list is opened and closed as a user would do it, then searched for the adapter's path;
  // findText gives -1 if it isn't listed.
  form.ComboBox1->showPopup();
  form.ComboBox1->hidePopup();
  const int index = form.ComboBox1->findText(adapter);
  ASSERT_GE(index, 0);
  form.ComboBox1->SetItemIndex(index);
  form.Guarded([&] { form.ComboBox1Click(nullptr); });
  ASSERT_TRUE(port.Connected());
  const QString path = dir.filePath(QStringLiteral("shift.csv"));
  ASSERT_TRUE(history.StartRecording(path));
  form.MaskEdit1->SetEditText(QStringLiteral("001"));
  form.Button1->click();
  ASSERT_TRUE(WaitUntil([&] { return history.Recording().Rows() >= 1; }, 3 * kRotationMs));

  ASSERT_TRUE(sim.Unplug());
  ASSERT_TRUE(WaitUntil([&] { return !port.Connected(); }, 1000));
  // A rotation already under way may still add its row, so one rotation passes before the count is
  // taken, and the count must then hold through a second one.
  Idle(kRotationMs);
  const qint64 rowsWhileLost = history.Recording().Rows();
  Idle(kRotationMs);
  EXPECT_EQ(history.Recording().Rows(), rowsWhileLost) << "no rotation without the port";
  ASSERT_FALSE(sim.Replug().isEmpty()) << sim.Error().toStdString();
  // Two further rows are awaited, so the last row, whose values are checked below, isn't the first
  // one after the gap.
  ASSERT_TRUE(WaitUntil([&] { return history.Recording().Rows() >= rowsWhileLost + 2; }, 4 * kRotationMs));
  form.Button1->click();
  history.StopRecording();

  std::vector<QString> ports;
  for (const JournalEntry& entry : history.EventJournal().Entries()) {
    if (entry.Kind == JournalKind::Port) ports.push_back(entry.Text);
  }
  // The whole list is compared, so a second report of the same loss or return would fail here.
  EXPECT_EQ(ports, (std::vector<QString>{QStringLiteral("port %1 lost").arg(adapter),
                                         QStringLiteral("port %1 back, survey resumed").arg(adapter)}));
  // The rows after the return carry values again, in the same file.
  const auto rows = ReadRows(path);
  // Also guards rows.back() below: an unreadable file gives no rows, which can't equal the count
  // plus one.
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(history.Recording().Rows()) + 1);
  // No load is set in this test, so phase A stays at the 40 A the simulator starts with.
  EXPECT_TRUE(Near(rows.back()[kPhaseA], 40));
  EXPECT_EQ(rows.back()[kLink], QStringLiteral("ok"));
  EXPECT_TRUE(history.Recording().LastError().isEmpty());
  form.close();
}

}  // namespace
}  // namespace veltor::test
