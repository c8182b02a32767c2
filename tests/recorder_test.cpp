#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <csignal>
#include <cstring>

#include "history/csv.h"
#include "history/line_file.h"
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

QByteArray Contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A file that stops growing part way through a row (the disk is full; here the file-size limit
// stops it, which the kernel enforces the same way: the part that fits is written, then the
// write fails). The row is taken back whole and the message gives the system's reason.
TEST_F(RecorderTest, RowThatDoesNotFitIsTakenBackWholeAndTheCauseIsNamed) {
  const QString path = Path("shift.csv");
  ASSERT_TRUE(recorder.Start(path));
  FeedRotation(recorder, FullRotation(41, 42, 40, 100));
  const QByteArray before = Contents(path);
  ASSERT_TRUE(before.endsWith('\n'));

  // Over the limit the kernel signals SIGXFSZ, which would end the process; ignored, the write
  // fails with EFBIG instead.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit limit = old;
  limit.rlim_cur = static_cast<rlim_t>(before.size() + 30);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  clock.Now = clock.Now.addMSecs(1760);
  FeedRotation(recorder, FullRotation(44, 42, 40, 100));
  FeedRotation(recorder, FullRotation(45, 42, 40, 100));
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(Contents(path), before) << "no part of a row is left behind";
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].contains(QString::fromLocal8Bit(std::strerror(EFBIG)))) << errors[0].toStdString();
  EXPECT_FALSE(errors[0].contains(QStringLiteral("Unknown error"))) << errors[0].toStdString();
  EXPECT_FALSE(recorder.Recording());
  EXPECT_EQ(recorder.Rows(), 1);
}

// An earlier recording goes on after its last row; anything else that is not ours is refused and
// left as it is; replacing (the operator said so in the file dialog) empties it first.
TEST_F(RecorderTest, ExistingFileIsContinuedRefusedOrReplaced) {
  const QString path = Path("shift.csv");
  ASSERT_TRUE(recorder.Start(path));
  FeedRotation(recorder, FullRotation(41, 42, 40, 100));
  recorder.Stop();
  ASSERT_TRUE(recorder.Start(path));  // the next shift, same file
  clock.Now = clock.Now.addMSecs(1760);
  FeedRotation(recorder, FullRotation(44, 42, 40, 100));
  recorder.Stop();
  auto rows = ReadCsv(path);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], Recorder::Columns());
  EXPECT_EQ(rows[1][2], QStringLiteral("41"));
  EXPECT_EQ(rows[2][2], QStringLiteral("44"));
  EXPECT_EQ(recorder.Rows(), 1);  // this recording's rows

  const QString other = Path("notes.csv");
  const QByteArray notes = "name,value\nkeep,this\n";
  {
    QFile file(other);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(notes);
  }
  EXPECT_FALSE(recorder.Start(other));
  EXPECT_TRUE(recorder.LastError().contains(QStringLiteral("not the recording's header"))) << recorder.LastError().toStdString();
  EXPECT_TRUE(recorder.LastError().contains(QStringLiteral("notes.csv")));
  FeedRotation(recorder, FullRotation(41, 42, 40, 100));
  EXPECT_EQ(Contents(other), notes);

  ASSERT_TRUE(recorder.Start(other, Recorder::StartMode::Replace)) << recorder.LastError().toStdString();
  FeedRotation(recorder, FullRotation(46, 42, 40, 100));
  rows = ReadCsv(other);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], Recorder::Columns());
  EXPECT_EQ(rows[1][2], QStringLiteral("46"));

  // A recording that ended in half a row (an older writer, a power cut): the broken row stays,
  // the next one starts on a line of its own.
  const QString cut = Path("cut.csv");
  {
    QFile file(cut);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(CsvLine(Recorder::Columns()).toUtf8() + "2026-12-22T10:15:30.250+01:00,7,41,4");
  }
  ASSERT_TRUE(recorder.Start(cut));
  FeedRotation(recorder, FullRotation(47, 42, 40, 100));
  rows = ReadCsv(cut);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].size(), 4);
  EXPECT_EQ(rows[2][2], QStringLiteral("47"));

  // An empty file takes the header as a new one does.
  const QString empty = Path("empty.csv");
  QFile(empty).open(QIODevice::WriteOnly);
  ASSERT_TRUE(recorder.Start(empty));
  EXPECT_EQ(ReadCsv(empty).size(), 1u);
  EXPECT_TRUE(errors.empty());
}

// Opening a FIFO for writing waits for a reader; a device takes rows that go nowhere. Neither is
// a recording: both are refused at once, and neither is emptied or written.
TEST_F(RecorderTest, OnlyARegularFileIsARecording) {
  const QString fifo = Path("fifo");
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0) << std::strerror(errno);
  for (const QString& path : {fifo, QStringLiteral("/dev/null")}) {
    for (const auto mode : {Recorder::StartMode::Continue, Recorder::StartMode::Replace}) {
      EXPECT_FALSE(recorder.Start(path, mode)) << path.toStdString();
      EXPECT_TRUE(recorder.LastError().contains(QStringLiteral("not a regular file"))) << recorder.LastError().toStdString();
      EXPECT_FALSE(recorder.Recording());
    }
  }
  EXPECT_FALSE(recorder.Start(dir.path()));  // a folder
  EXPECT_FALSE(recorder.LastError().isEmpty());
}

// The full disk's own reason reaches the message: a device that is always full.
TEST(LineFileTest, AFullDeviceGivesTheSystemsReason) {
  LineFile file;
  ASSERT_TRUE(file.Open(QStringLiteral("/dev/full"))) << file.ErrorString().toStdString();
  EXPECT_FALSE(file.IsRegular());
  EXPECT_FALSE(file.Append("a whole line\n"));
  EXPECT_EQ(file.ErrorString(), QString::fromLocal8Bit(std::strerror(ENOSPC)));
}

}  // namespace
}  // namespace veltor
