#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include "history/csv.h"
#include "history/recorder.h"
#include "support/rotation_feed.h"
#include "support/csv_file.h"

namespace veltor {
namespace {

using test::FeedRotation;
using test::ReadCsv;
using test::FullRotation;
using test::RotationValues;

// A clock the test sets; one hour east of UTC so the time stamps are the same everywhere.
struct TestClock {
  QDateTime Now{QDate(2026, 12, 22), QTime(10, 15, 30, 250), QTimeZone(3600)};
  WallClock Get() {
    return [this] { return Now; };
  }
};

QStringList Fields(std::initializer_list<const char*> fields) {
  QStringList list;
  for (const char* field : fields) list << QString::fromUtf8(field);
  return list;
}

class RecorderTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  TestClock clock;
  Recorder recorder{clock.Get()};
  std::vector<QString> errors;

  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    recorder.OnError = [this](const QString& message) { errors.push_back(message); };
  }
  QString Path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }
};

TEST_F(RecorderTest, EachRowHoldsOnlyWhatItsRotationRead) {
  ASSERT_TRUE(recorder.Start(Path("shift.csv"))) << recorder.LastError().toStdString();

  RotationValues full = FullRotation(41, 42, 40, 100);
  full.Asymmetry = AlarmReport{1, 60, 40, 41};
  full.Counters = {8, 8, 0};
  FeedRotation(recorder, full);

  // The phase B poll and the protection-current poll gave way to commands or went unanswered.
  clock.Now = clock.Now.addMSecs(1760);
  RotationValues partial = FullRotation(43, 0, 39, 0);
  partial.Phase[1].reset();
  partial.Protection.reset();
  partial.Mode = 0;
  partial.Starter = 0;
  partial.Counters = {16, 14, 1};
  recorder.ProtectionCurrent(55);  // a late reply between rotations belongs to neither
  FeedRotation(recorder, partial);

  // Silence: the link goes, nothing is read.
  clock.Now = clock.Now.addMSecs(1760);
  recorder.LinkStateChanged(LinkState::NoConnection);
  RotationValues silent;
  silent.Counters = {24, 14, 1};
  FeedRotation(recorder, silent);

  // Back again in the next rotation; the one after it is ok.
  clock.Now = clock.Now.addMSecs(1760);
  RotationValues back = FullRotation(40, 40, 40, 100);
  back.Counters = {32, 22, 1};
  back.LinkChange = LinkState::Ok;
  FeedRotation(recorder, back);
  clock.Now = clock.Now.addMSecs(1760);
  back.LinkChange.reset();
  FeedRotation(recorder, back);

  const auto rows = ReadCsv(Path("shift.csv"));
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0], Recorder::Columns());
  EXPECT_EQ(rows[1], Fields({"2026-12-22T10:15:30.250+01:00", "7", "41", "42", "40", "on", "remote", "1", "60", "40", "41",
                             "0", "41", "42", "40", "100", "ok", "8", "8", "0"}));
  EXPECT_EQ(rows[2], Fields({"2026-12-22T10:15:32.010+01:00", "7", "43", "", "39", "off", "local", "0", "43", "0", "39",
                             "0", "43", "0", "39", "", "ok", "16", "14", "1"}));
  EXPECT_EQ(rows[3], Fields({"2026-12-22T10:15:33.770+01:00", "7", "", "", "", "", "", "", "", "", "", "", "", "", "", "",
                             "no connection", "24", "14", "1"}));
  // The rotation that saw the link come back counts as one with a lost connection.
  EXPECT_EQ(rows[4][16], QStringLiteral("no connection"));
  EXPECT_EQ(rows[4][2], QStringLiteral("40"));
  EXPECT_EQ(rows[5][16], QStringLiteral("ok"));
  EXPECT_EQ(recorder.Rows(), 5);
  EXPECT_EQ(recorder.StatusText(), QStringLiteral("Recording shift.csv: 5 rows"));
  EXPECT_TRUE(errors.empty());
}

TEST_F(RecorderTest, TimeStampCarriesTheUtcOffset) {
  const struct {
    int offsetSeconds;
    const char* text;
  } cases[] = {{0, "2026-12-22T10:15:30.250+00:00"},
               {-19800, "2026-12-22T10:15:30.250-05:30"},
               {20700, "2026-12-22T10:15:30.250+05:45"}};
  for (const auto& c : cases) {
    const QDateTime time(QDate(2026, 12, 22), QTime(10, 15, 30, 250), QTimeZone(c.offsetSeconds));
    EXPECT_EQ(IsoLocalTime(time).toStdString(), c.text);
  }
}

TEST_F(RecorderTest, PastMidnightANewFileStartsWithItsOwnHeader) {
  clock.Now = QDateTime(QDate(2026, 12, 22), QTime(23, 59, 59, 0), QTimeZone(3600));
  ASSERT_TRUE(recorder.Start(Path("shift.csv")));
  FeedRotation(recorder, FullRotation(41, 42, 40, 100));
  clock.Now = clock.Now.addMSecs(1760);
  FeedRotation(recorder, FullRotation(44, 42, 40, 100));
  clock.Now = clock.Now.addMSecs(1760);
  FeedRotation(recorder, FullRotation(45, 42, 40, 100));

  const QString next = Path("shift-2026-12-23.csv");
  EXPECT_EQ(Recorder::DailyPath(Path("shift.csv"), QDate(2026, 12, 23)), next);
  const auto first = ReadCsv(Path("shift.csv"));
  const auto second = ReadCsv(next);
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(second[0], Recorder::Columns());
  EXPECT_TRUE(first[1][0].startsWith(QStringLiteral("2026-12-22T23:59:59")));
  EXPECT_EQ(second[1][2], QStringLiteral("44"));
  EXPECT_EQ(second[2][2], QStringLiteral("45"));
  EXPECT_EQ(recorder.FilePath(), next);
  EXPECT_EQ(recorder.Rows(), 3);
}

TEST_F(RecorderTest, RemovedFolderGivesOneMessageAndStopsTheRecording) {
  const QString folder = Path("gone");
  ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_TRUE(recorder.Start(folder + QStringLiteral("/shift.csv")));
  FeedRotation(recorder, FullRotation(41, 42, 40, 100));
  ASSERT_TRUE(QDir(folder).removeRecursively());

  for (int i = 0; i < 3; ++i) FeedRotation(recorder, FullRotation(41, 42, 40, 100));

  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].contains(QStringLiteral("shift.csv"))) << errors[0].toStdString();
  EXPECT_FALSE(recorder.Recording());
  EXPECT_EQ(recorder.Rows(), 1);
  EXPECT_TRUE(recorder.StatusText().isEmpty());
}

TEST_F(RecorderTest, FileThatCannotBeOpenedIsRefusedWithItsReason) {
  EXPECT_FALSE(recorder.Start(Path("no-such-folder/shift.csv")));
  EXPECT_FALSE(recorder.Recording());
  EXPECT_TRUE(recorder.LastError().contains(QStringLiteral("no-such-folder"))) << recorder.LastError().toStdString();
  EXPECT_TRUE(errors.empty());  // the caller shows the refusal itself
  FeedRotation(recorder, FullRotation(41, 42, 40, 100));
  EXPECT_EQ(recorder.Rows(), 0);
}

}  // namespace
}  // namespace veltor
