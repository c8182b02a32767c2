// The journal's hash chain: every edit of the day files is found at the entry it touched, a day
// boundary and a pruning are not faults, and files from before the chain still read.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <functional>

#include "history/csv.h"
#include "history/journal.h"
#include "history/journal_chain.h"

namespace veltor {
namespace {

const QDate kDay1(2026, 12, 22);
const QDate kDay2(2026, 12, 23);

QList<QByteArray> ReadLines(const QString& path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  QList<QByteArray> lines = file.readAll().split('\n');
  if (!lines.isEmpty() && lines.back().isEmpty()) lines.pop_back();
  return lines;
}

void WriteLines(const QString& path, const QList<QByteArray>& lines) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  for (const QByteArray& line : lines) file.write(line + '\n');
}

class JournalChainTest : public ::testing::Test {
 protected:
  // Five entries on the first day, three on the next, from one journal across midnight.
  void SetUp() override {
    QDateTime now(kDay1, QTime(23, 59, 0), QTimeZone(3600));
    Journal journal(dir.path(), [&] { return now; });
    for (int i = 1; i <= 5; ++i) journal.Add(JournalKind::Survey, QStringLiteral("day 1, entry %1").arg(i));
    now = QDateTime(kDay2, QTime(0, 1, 0), QTimeZone(3600));
    for (int i = 1; i <= 3; ++i) journal.Add(JournalKind::Alarm, QStringLiteral("day 2, entry %1").arg(i));
  }
  QString Day(const QDate& date) const { return QDir(dir.path()).filePath(Journal::FileName(date)); }

  QTemporaryDir dir;
};

TEST_F(JournalChainTest, AnIntactJournalAcrossMidnightEndsInItsLastHash) {
  const ChainVerdict verdict = VerifyJournalChain(dir.path());
  EXPECT_TRUE(verdict.Intact) << verdict.Problem.toStdString();
  EXPECT_EQ(verdict.Entries, 8);
  EXPECT_EQ(verdict.Files, 2);
  EXPECT_EQ(verdict.Unchained, 0);
  EXPECT_EQ(verdict.LastHash, LineHash(ReadLines(Day(kDay2)).back()).value_or(QString()));
  // The second day starts from the first day's last hash, not afresh.
  const QStringList first = ParseCsvLine(QString::fromUtf8(ReadLines(Day(kDay2))[1]));
  EXPECT_EQ(first[4], ChainHash(LineHash(ReadLines(Day(kDay1)).back()).value_or(QString()), first.mid(0, 4)));
  EXPECT_EQ(ReadLines(Day(kDay1))[0] + '\n', JournalFileHeader());
}

// Each edit by hand, and where verify must find it: the file, the line, a word of the problem.
TEST_F(JournalChainTest, EveryEditIsFoundAtTheEntryItTouched) {
  using Lines = QList<QByteArray>;
  const struct Case {
    const char* name;
    std::function<void(Lines& day1, Lines& day2)> edit;
    QDate file;
    int line;
    const char* problem;
  } cases[] = {
      {"an entry's text changed", [](Lines& d, Lines&) { d[2].replace("entry 2", "entry 9"); }, kDay1, 3, "changed"},
      {"an entry's time changed", [](Lines& d, Lines&) { d[4].replace("23:59", "23:58"); }, kDay1, 5, "changed"},
      {"an entry's hash changed", [](Lines& d, Lines&) { d[2].back() = d[2].back() == '0' ? '1' : '0'; },
       kDay1, 3, "changed"},
      {"an entry removed", [](Lines& d, Lines&) { d.removeAt(3); }, kDay1, 4, "removed"},
      {"a copy of an entry inserted", [](Lines& d, Lines&) { d.insert(3, d[5]); }, kDay1, 4, "inserted"},
      {"a line without a hash inserted",
       [](Lines& d, Lines&) { d.insert(4, "2026-12-22T23:59:00.000+01:00,command,starter start,veltor[1]"); }, kDay1,
       5, "inserted"},
      {"two entries swapped", [](Lines& d, Lines&) { d.swapItemsAt(2, 3); }, kDay1, 3, "moved"},
      {"the last entry of a day removed", [](Lines& d, Lines&) { d.removeLast(); }, kDay2, 2, "journal-2026-12-22.csv"},
      {"the first entry of a day removed", [](Lines&, Lines& n) { n.removeAt(1); }, kDay2, 2, "removed"},
      {"the first entry of the journal removed", [](Lines& d, Lines&) { d.removeAt(1); }, kDay1, 2, "removed"},
      {"the header changed", [](Lines&, Lines& n) { n[0] = "time,text"; }, kDay2, 1, "header"},
  };
  const Lines day1 = ReadLines(Day(kDay1));
  const Lines day2 = ReadLines(Day(kDay2));
  for (const Case& c : cases) {
    Lines edited1 = day1;
    Lines edited2 = day2;
    c.edit(edited1, edited2);
    WriteLines(Day(kDay1), edited1);
    WriteLines(Day(kDay2), edited2);
    const ChainVerdict verdict = VerifyJournalChain(dir.path());
    EXPECT_FALSE(verdict.Intact) << c.name;
    EXPECT_EQ(verdict.File, Journal::FileName(c.file)) << c.name;
    EXPECT_EQ(verdict.Line, c.line) << c.name;
    EXPECT_TRUE(verdict.Problem.contains(QLatin1String(c.problem))) << c.name << ": " << verdict.Problem.toStdString();
  }
  WriteLines(Day(kDay1), day1);
  WriteLines(Day(kDay2), day2);
  EXPECT_TRUE(VerifyJournalChain(dir.path()).Intact);
}

TEST_F(JournalChainTest, AWholeDayRemovedByHandIsFoundAPruningIsNot) {
  // Removed by hand: the next day no longer follows from anything known.
  const QByteArray day1 = [&] {
    QFile file(Day(kDay1));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
  }();
  ASSERT_TRUE(QFile::remove(Day(kDay1)));
  ChainVerdict verdict = VerifyJournalChain(dir.path());
  EXPECT_FALSE(verdict.Intact);
  EXPECT_EQ(verdict.File, Journal::FileName(kDay2));
  EXPECT_EQ(verdict.Line, 2);
  {
    QFile file(Day(kDay1));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(day1);
  }

  // 91 days on, a console's start removes the first day's file (older than 90 days) and says so.
  QDateTime later(kDay1.addDays(91), QTime(8, 0), QTimeZone(3600));
  {
    Journal journal(dir.path(), [&] { return later; });
    journal.Add(JournalKind::Survey, QStringLiteral("survey started"));
    ASSERT_EQ(journal.Entries().size(), 2u);
    EXPECT_EQ(journal.Entries()[0].Kind, JournalKind::Journal);
    EXPECT_TRUE(journal.Entries()[0].Text.startsWith(QStringLiteral("journal files up to 2026-12-22 removed")))
        << journal.Entries()[0].Text.toStdString();
  }
  EXPECT_FALSE(QFile::exists(Day(kDay1)));
  verdict = VerifyJournalChain(dir.path());
  EXPECT_TRUE(verdict.Intact) << verdict.Problem.toStdString();
  EXPECT_TRUE(verdict.StartsAfterPruning);
  EXPECT_EQ(verdict.Entries, 5);

  // Every kept file pruned too: the new day goes on from where the pruning said.
  later = later.addDays(92);
  { Journal journal(dir.path(), [&] { return later; }); }
  verdict = VerifyJournalChain(dir.path());
  EXPECT_TRUE(verdict.Intact) << verdict.Problem.toStdString();
  EXPECT_EQ(verdict.Entries, 1);
  EXPECT_EQ(verdict.Files, 1);
}

TEST(JournalChainLegacy, FilesFromBeforeTheChainReadAndTheChainBeginsAfterThem) {
  QTemporaryDir dir;
  const QString old = QDir(dir.path()).filePath(Journal::FileName(kDay1));
  WriteLines(old, {UnchainedJournalHeader().trimmed(), "2026-12-22T10:00:00.000+01:00,survey,survey started,veltor[7]",
                   "2026-12-22T10:05:00.000+01:00,survey,survey stopped,veltor[7]"});
  QDateTime now(kDay1, QTime(11, 0), QTimeZone(3600));
  {
    // The same day: the old file goes on, its new entries chained.
    Journal journal(dir.path(), [&] { return now; });
    QStringList errors;
    journal.OnError = [&](const QString& message) { errors << message; };
    journal.Add(JournalKind::Survey, QStringLiteral("survey started"));
    journal.Add(JournalKind::Survey, QStringLiteral("survey stopped"));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(' ').toStdString();
  }
  ChainVerdict verdict = VerifyJournalChain(dir.path());
  EXPECT_TRUE(verdict.Intact) << verdict.Problem.toStdString();
  EXPECT_EQ(verdict.Unchained, 2);
  EXPECT_EQ(verdict.Entries, 4);
  ASSERT_EQ(ReadJournal(dir.path()).size(), 4u);
  EXPECT_EQ(ReadJournal(dir.path())[0].Text(), QStringLiteral("survey started"));

  // A line without a hash among the chained ones is one inserted.
  QList<QByteArray> lines = ReadLines(old);
  lines.insert(4, "2026-12-22T11:00:00.000+01:00,command,starter start to device 1,veltor[7]");
  WriteLines(old, lines);
  verdict = VerifyJournalChain(dir.path());
  EXPECT_FALSE(verdict.Intact);
  EXPECT_EQ(verdict.Line, 5);
  EXPECT_TRUE(verdict.Problem.contains(QLatin1String("inserted"))) << verdict.Problem.toStdString();
}

}  // namespace
}  // namespace veltor
