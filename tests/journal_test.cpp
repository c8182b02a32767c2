#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>
#include <map>
#include <memory>
#include <vector>

#include "exchange/request_match.h"
#include "history/csv.h"
#include "history/journal.h"
#include "history/journal_chain.h"
#include "protocol/command_catalogue.h"
#include "support/csv_file.h"
#include "support/event_loop.h"

namespace veltor {
namespace {

using test::ReadCsv;

// A clock that moves only when a test sets Now. The function from Get() reads Now through a
// pointer to this object, so the clock must outlive the journal that uses it. The zone is a fixed
// 3600 seconds ahead of UTC, seen as +01:00 in the files.
struct JournalClock {
  QDateTime Now{QDate(2026, 12, 22), QTime(9, 0, 0, 0), QTimeZone(3600)};
  WallClock Get() {
    return [this] { return Now; };
  }
};

// Matches replies to requests as the engine does before it hands them out.
RequestTracker& JournalMatch() {
  // One tracker serves the whole test program, so its state carries over from one test to the
  // next.
  static RequestTracker tracker;
  return tracker;
}

// Builds a frame as sent. The value is read from the data according to the command code: "32" is
// hexadecimal and becomes the 50 A in the expected text, "0C" becomes number 12. The tracker gets
// the frame last, when its other fields are filled in.
FrameWritten Written(FrameKind kind, std::uint16_t code, std::int32_t address, const std::string& data = {}) {
  FrameWritten frame;
  frame.Kind = kind;
  frame.Code = code;
  frame.Address = address;
  frame.Data = data;
  frame.Value = ReadRequestValue(code, data);
  frame.Match = JournalMatch().Sent(frame);
  return frame;
}

// Builds a received frame. The verdict, code and address are set before the tracker sees it, since
// they are what it has to match the frame by.
FrameReceived Reply(std::uint16_t code, std::int32_t address, FrameVerdict verdict = FrameVerdict::Accepted) {
  FrameReceived frame;
  frame.Verdict = verdict;
  frame.Fields.CommandCode = code;
  frame.Fields.Address = address;
  frame.Match = JournalMatch().Received(frame);
  return frame;
}

// An answered poll with the value it read.
FrameReceived Reading(std::uint16_t code, std::int32_t address, ValueKind kind, std::int32_t value) {
  FrameReceived frame = Reply(code, address);
  frame.Value.Kind = kind;
  frame.Value.Number = value;
  return frame;
}

// "by alice with history_test (the window)": who the window's commands come from in this test.
std::string By() { return "by " + LoginName() + " with history_test (the window)"; }

// Gives each entry as "kind: text" and leaves out the time, so that whole journals can be compared
// as lists.
std::vector<std::string> Lines(const Journal& journal) {
  std::vector<std::string> lines;
  for (const JournalEntry& entry : journal.Entries()) {
    lines.push_back(std::string(JournalKindName(entry.Kind)) + ": " + entry.Text.toStdString());
  }
  return lines;
}

class JournalTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  JournalClock clock;
};

TEST_F(JournalTest, ASurveyShiftIsJournalledInOrder) {
  Journal journal(dir.path(), clock.Get());
  journal.SurveyStartedOn(QStringLiteral("  7"), QStringLiteral("/dev/ttyUSB0"), 9600);

  // Alarm raised once however often it is reported, cleared once.
  journal.AlarmReported(AlarmKind::Overcurrent, AlarmReport{1, 130, 128, 131});
  journal.AlarmReported(AlarmKind::Overcurrent, AlarmReport{1, 132, 128, 131});
  journal.AlarmReported(AlarmKind::Asymmetry, AlarmReport{0, 130, 128, 131});
  journal.AlarmReported(AlarmKind::Overcurrent, AlarmReport{0, 80, 81, 79});

  journal.LinkStateChanged(LinkState::NoConnection);
  journal.LinkStateChanged(LinkState::Ok);

  // Answered: the reply to the command comes before the next frame; the value before is the
  // one last read, and the next reading of it confirms the command.
  journal.FrameSent(Written(FrameKind::Poll, command::kProtectionCurrent, 7));
  journal.FrameReceivedEvent(Reading(command::kProtectionCurrent, 7, ValueKind::ProtectionCurrent, 20));
  journal.FrameSent(Written(FrameKind::Command, command::kSetProtectionCurrent, 7, "32"));
  journal.FrameReceivedEvent(Reply(command::kSetProtectionCurrent, 7));
  journal.FrameSent(Written(FrameKind::Poll, command::kPhaseACurrent, 7));
  journal.FrameReceivedEvent(Reading(command::kPhaseACurrent, 7, ValueKind::PhaseCurrent, 20));
  journal.FrameSent(Written(FrameKind::Poll, command::kProtectionCurrent, 7));
  journal.FrameReceivedEvent(Reading(command::kProtectionCurrent, 7, ValueKind::ProtectionCurrent, 50));
  // Not answered: the next poll goes out first; a reply from another device does not count.
  journal.FrameSent(Written(FrameKind::Command, command::kStarterStop, 7));
  journal.FrameReceivedEvent(Reply(command::kStarterStop, 8, FrameVerdict::OtherAddress));
  journal.FrameSent(Written(FrameKind::Poll, command::kPhaseACurrent, 7));
  journal.ReadingWaitOver();  // as the wait's timer ends it
  // A start the device answers, while its next reading still says off.
  journal.FrameSent(Written(FrameKind::Poll, command::kStarterState, 7));
  journal.FrameReceivedEvent(Reading(command::kStarterState, 7, ValueKind::StarterState, 0));
  journal.FrameSent(Written(FrameKind::Command, command::kStarterStart, 7));
  journal.FrameReceivedEvent(Reply(command::kStarterStart, 7));
  journal.FrameSent(Written(FrameKind::Poll, command::kStarterState, 7));
  journal.FrameReceivedEvent(Reading(command::kStarterState, 7, ValueKind::StarterState, 0));

  // A failed write, then the converter is pulled and comes back under another name.
  journal.WriteFailed(FrameKind::Poll, "Serial port write error");
  journal.LinkStateChanged(LinkState::PortLost);
  journal.PortLost("/dev/ttyUSB0", true);
  journal.WriteFailed(FrameKind::Poll, "Serial port write error");  // the loss is already told
  journal.LinkStateChanged(LinkState::Ok);
  journal.PortBack("/dev/ttyUSB1", true);
  // Back under another name: what happens now happens there.
  journal.AlarmReported(AlarmKind::Asymmetry, AlarmReport{1, 90, 60, 91});
  journal.SurveyStopped();

  const std::vector<std::string> expected{
      "survey: survey started (device 7, /dev/ttyUSB0, 9600 baud)",
      "alarm: over-current alarm raised (device 7, /dev/ttyUSB0): A 130 A, B 128 A, C 131 A",
      "alarm: over-current alarm cleared (device 7, /dev/ttyUSB0): A 80 A, B 81 A, C 79 A",
      "connection: connection lost (device 7, /dev/ttyUSB0): six replies in a row missed",
      "connection: connection restored (device 7, /dev/ttyUSB0)",
      "command: protection current 50 A to device 7 on /dev/ttyUSB0, before 20 A, " + By() +
          ": answered; confirmed by the next reading (50 A)",
      "command: starter stop to device 7 on /dev/ttyUSB0, before not read, " + By() + ": no answer; no reading after it",
      "command: starter start to device 7 on /dev/ttyUSB0, before off, " + By() +
          ": answered; not confirmed: the next reading is off",
      "port: writing a poll failed: Serial port write error",
      "port: port /dev/ttyUSB0 lost; the queued command was dropped, not sent",
      "port: port /dev/ttyUSB1 back, survey resumed",
      "alarm: asymmetry alarm raised (device 7, /dev/ttyUSB1): A 90 A, B 60 A, C 91 A",
      "survey: survey stopped (device 7, /dev/ttyUSB0, 9600 baud)",
  };
  EXPECT_EQ(Lines(journal), expected);

  // The day's file holds the same entries, after its header, each naming the program.
  const auto rows = ReadCsv(QDir(dir.path()).filePath(QStringLiteral("journal-2026-12-22.csv")));
  ASSERT_EQ(rows.size(), expected.size() + 1);
  EXPECT_EQ(rows[0], Journal::Columns() + QStringList{QStringLiteral("hash")});
  EXPECT_EQ(rows[0], (QStringList{QStringLiteral("time"), QStringLiteral("kind"), QStringLiteral("text"),
                                  QStringLiteral("program"), QStringLiteral("hash")}));
  EXPECT_EQ(rows[1][0], QStringLiteral("2026-12-22T09:00:00.000+01:00"));
  // The name and process id of the program that wrote the entries: this test's executable.
  const QString program = QStringLiteral("history_test[%1]").arg(QCoreApplication::applicationPid());
  EXPECT_EQ(Journal::ThisProgram(), program);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ((rows[i + 1][1] + QStringLiteral(": ") + rows[i + 1][2]).toStdString(), expected[i]);
    EXPECT_EQ(rows[i + 1].value(3), program);
  }
}

TEST_F(JournalTest, SearchAndStoppedSurveyCommands) {
  Journal journal(dir.path(), clock.Get());
  journal.SearchStartedOn(QStringLiteral("COM3"), 4800);
  journal.FrameSent(Written(FrameKind::Probe, command::kReadNumber, 1));
  journal.NumberFound(17);
  journal.SearchEnded(true);
  journal.SearchStartedOn(QStringLiteral("COM3"), 2400);
  journal.SearchEnded(false);
  journal.SearchStartedOn(QStringLiteral("COM3"), 2400);
  journal.SurveyStopped();  // the survey button ends a running search
  journal.SearchStartedOn(QStringLiteral("COM3"), 2400);
  journal.PortLost("COM3", false);
  journal.PortBack("COM3", false);

  // With no survey the console does not read replies; after the wait the entry says so.
  journal.FrameSent(Written(FrameKind::SetSpeed, command::kSetSpeed, 17, "00ef"));
  journal.AnswerWaitOver();  // as the wait's timer ends it
  journal.FrameSent(Written(FrameKind::SetNumber, command::kSetNumber, 17, "0C"));
  journal.FrameReceivedEvent(Reply(command::kSetNumber, 17, FrameVerdict::Accepted));

  const std::vector<std::string> expected{
      "search: number search started (COM3, 4800 baud)",
      "search: number search ended: device number 17 found",
      "search: number search started (COM3, 2400 baud)",
      "search: number search ended: no device answered to numbers 1 to 255",
      "search: number search started (COM3, 2400 baud)",
      "search: number search stopped without a result",
      "search: number search started (COM3, 2400 baud)",
      "port: port COM3 lost",
      "search: number search ended by the lost port",
      "port: port COM3 back",
      "command: new speed 4800 baud to device 17, before not read, " + By() +
          ": no answer read (replies are read only while a survey runs)",
      "command: new number 12 to device 17, before number 17, " + By() + ": answered",
  };
  EXPECT_EQ(Lines(journal), expected);
}

TEST_F(JournalTest, FilesOlderThanNinetyDaysAreRemovedAtStart) {
  const QDate today = clock.Now.date();
  // The limit lies between the second and third files: with today at 2026-12-22, the one of
  // 2026-09-22 goes and the one of 2026-09-23 stays. The last two stay whatever their age, one for
  // having no date in its name and the other for its different prefix.
  const struct {
    QString name;
    bool kept;
  } files[] = {
      {Journal::FileName(today.addDays(-400)), false},
      {Journal::FileName(today.addDays(-91)), false},
      {Journal::FileName(today.addDays(-90)), true},
      {Journal::FileName(today.addDays(-1)), true},
      {QStringLiteral("journal-notes.csv"), true},
      {QStringLiteral("shift-2020-01-01.csv"), true},
  };
  for (const auto& f : files) {
    QFile file(QDir(dir.path()).filePath(f.name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  // The old files are removed while the journal is constructed, so they all have to exist before
  // this line.
  Journal journal(dir.path(), clock.Get());
  for (const auto& f : files) {
    EXPECT_EQ(QFile::exists(QDir(dir.path()).filePath(f.name)), f.kept) << f.name.toStdString();
  }
}

TEST_F(JournalTest, ExportRoundTripsTextsWithCommasAndQuotes) {
  Journal journal(QString(), clock.Get());  // memory only
  journal.Add(JournalKind::Recording, QStringLiteral("recording started: \"a, b.csv\""));
  journal.Add(JournalKind::Recording, QStringLiteral("recording stopped"));
  const QString path = QDir(dir.path()).filePath(QStringLiteral("export.csv"));
  QString error;
  ASSERT_TRUE(journal.ExportCsv(path, &error)) << error.toStdString();
  const auto rows = ReadCsv(path);
  // The header and two entries: the comma and the quotes in the first text must not split it into
  // more fields.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1], (QStringList{QStringLiteral("2026-12-22T09:00:00.000+01:00"), QStringLiteral("recording"),
                                  QStringLiteral("recording started: \"a, b.csv\""), Journal::ThisProgram()}));
  EXPECT_FALSE(journal.ExportCsv(QDir(dir.path()).filePath(QStringLiteral("missing/x.csv")), &error));
  // The message has to name the path that failed, of which "missing" is a part.
  EXPECT_TRUE(error.contains(QStringLiteral("missing"))) << error.toStdString();
}

TEST_F(JournalTest, UnwritableFolderIsToldOnceAndTheJournalGoesOnInMemory) {
  const QString blocker = QDir(dir.path()).filePath(QStringLiteral("file"));
  QFile file(blocker);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  Journal journal(blocker, clock.Get());  // a file where the folder should be
  std::vector<QString> errors;
  // Set after construction, so the one error counted below was raised by the entries. Both entries
  // must be in memory all the same.
  journal.OnError = [&](const QString& message) { errors.push_back(message); };
  journal.SurveyStartedOn(QStringLiteral("7"), QStringLiteral("COM1"), 9600);
  journal.SurveyStopped();
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_EQ(journal.Entries().size(), 2u);
}

// Two consoles of one user, as two processes, appending to the same day's file at full speed
// from the same moment: one header, every line whole and in its writer's order, each naming its
// writer.
TEST_F(JournalTest, TwoProgramsShareTheDaysFileLineByLine) {
  constexpr int kEach = 400;
  const QString start = QDir(dir.path()).filePath(QStringLiteral("start"));
  std::vector<std::unique_ptr<QProcess>> writers;
  std::map<QString, int> next;  // writer -> the entry expected next from it
  for (int i = 0; i < 2; ++i) {
    auto writer = std::make_unique<QProcess>();
    writer->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    writer->start(QStringLiteral(VELTOR_JOURNAL_WRITER), {dir.path(), QString::number(kEach), start});
    ASSERT_TRUE(writer->waitForStarted());
    next[QStringLiteral("journal_writer[%1]").arg(writer->processId())] = 0;
    writers.push_back(std::move(writer));
  }
  test::RunEvents(300);  // both are waiting at the start
  QFile(start).open(QIODevice::WriteOnly);
  for (const auto& writer : writers) {
    ASSERT_TRUE(writer->waitForFinished(30000));
    EXPECT_EQ(writer->exitCode(), 0);
  }

  const QStringList days = QDir(dir.path()).entryList({QStringLiteral("journal-*.csv")});
  ASSERT_EQ(days.size(), 1) << days.join(' ').toStdString();
  const auto rows = ReadCsv(QDir(dir.path()).filePath(days[0]));
  ASSERT_EQ(rows.size(), 1u + 2 * kEach);
  EXPECT_EQ(rows[0], Journal::Columns() + QStringList{QStringLiteral("hash")});
  // Each entry follows from the one before it, whichever program wrote that.
  const ChainVerdict chain = VerifyJournalChain(dir.path());
  EXPECT_TRUE(chain.Intact) << chain.File.toStdString() << ":" << chain.Line << ": " << chain.Problem.toStdString();
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const QStringList& row = rows[i];
    ASSERT_EQ(row.size(), 5) << "line " << i;
    ASSERT_EQ(next.count(row[3]), 1u) << "line " << i << ": " << row[3].toStdString();
    int& expected = next[row[3]];
    EXPECT_TRUE(row[2].startsWith(QStringLiteral("entry %1, ").arg(expected))) << "line " << i;
    EXPECT_EQ(row[2].size(), QStringLiteral("entry %1, ").arg(expected).size() + 2000) << "line " << i;
    ++expected;
  }
  for (const auto& [writer, count] : next) EXPECT_EQ(count, kEach) << writer.toStdString();
}

}  // namespace
}  // namespace veltor
