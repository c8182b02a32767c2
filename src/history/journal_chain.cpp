/*
 * Computes the hashes that link journal entries, reads the day files back and checks that the
 * links hold across them. ChainHash is the single formula, so the verifier recomputes what a line
 * should end in instead of trusting it. VerifyJournalChain walks the flat list from ReadJournal,
 * which takes its file order from JournalDayFiles; that order is what lets the chain cross from
 * one day to the next. PruningText and PrunedChainStart write and read the same sentence and must
 * change together. No state is kept between calls, and nothing here writes to a file.
 */
#include "history/journal_chain.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <set>

#include "history/csv.h"

namespace veltor {

namespace {

const QString kDayFilePrefix = QStringLiteral("journal-");
const QString kDayFileSuffix = QStringLiteral(".csv");
const QString kPruneMark = QStringLiteral("the kept entries go on from ");

// Lower case only, the form toHex() gives in ChainHash; the same digest in capitals is not taken
// for a hash.
bool IsHash(const QString& text) {
  static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
  return hex.match(text).hasMatch();
}

// A hash covers the first four fields and never itself, so a fifth field is dropped before
// recomputing.
QStringList EntryFields(const QStringList& fields) { return fields.mid(0, 4); }

// The lines of a file, each without its line end; a last line cut short is kept as it is.
QList<QByteArray> FileLines(const QString& path, bool* readable) {
  QFile file(path);
  *readable = file.open(QIODevice::ReadOnly);
  if (!*readable) return {};
  QList<QByteArray> lines = file.readAll().split('\n');
  // split() leaves an empty piece after a final line end, and a single empty piece for an empty
  // file; dropping it means an empty file gives no lines at all.
  if (!lines.isEmpty() && lines.back().isEmpty()) lines.pop_back();
  return lines;
}

QByteArray WithoutLineEnd(QByteArray line) {
  while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
  return line;
}

}  // namespace

const QString kChainStart(64, QLatin1Char('0'));

QByteArray JournalFileHeader() { return CsvLine({"time", "kind", "text", "program", "hash"}).toUtf8(); }
QByteArray UnchainedJournalHeader() { return CsvLine({"time", "kind", "text", "program"}).toUtf8(); }

QString ChainHash(const QString& previous, const QStringList& fields) {
  // The text CsvLine returns is hashed as it is, so any change to its quoting or line end would
  // break the chain of every journal already stored.
  const QByteArray input = (previous + QLatin1Char('\n') + CsvLine(fields)).toUtf8();
  return QString::fromLatin1(QCryptographicHash::hash(input, QCryptographicHash::Sha256).toHex());
}

std::optional<QString> LineHash(const QByteArray& line) {
  const QStringList fields = ParseCsvLine(QString::fromUtf8(line));
  // A header line gives nothing here: its fifth field is the word "hash", not a digest.
  if (fields.size() != 5 || !IsHash(fields[4])) return std::nullopt;
  return fields[4];
}

QString PruningText(const QDate& newestRemoved, int files, const QString& start) {
  // The hash has to stay the last thing in the sentence, since PrunedChainStart takes everything
  // after the mark as the hash.
  return QStringLiteral("journal files up to %1 removed after 90 days (%2 files); %3%4")
      .arg(newestRemoved.toString(Qt::ISODate))
      .arg(files)
      .arg(kPruneMark, start);
}

std::optional<QString> PrunedChainStart(const QString& text) {
  const qsizetype at = text.lastIndexOf(kPruneMark);
  if (at < 0) return std::nullopt;
  const QString hash = text.mid(at + kPruneMark.size());
  if (!IsHash(hash)) return std::nullopt;
  return hash;
}

QByteArray LastLineOf(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  // Entries are short; the tail holds the last one whole.
  constexpr qint64 kTail = 64 * 1024;
  const qint64 size = file.size();
  // A file of 100000 bytes is read from 34464 on; one shorter than the tail is read from 0.
  file.seek(std::max<qint64>(0, size - kTail));
  QByteArray tail = file.readAll();
  if (!tail.endsWith('\n')) return {};  // the last line is cut short: no whole last line
  tail.chop(1);
  // With a single line there is no earlier line end: lastIndexOf gives -1, and start + 1 takes the
  // tail from its beginning.
  const qsizetype start = tail.lastIndexOf('\n');
  return WithoutLineEnd(tail.mid(start + 1));
}

QDateTime StoredEntry::When() const { return QDateTime::fromString(Time(), Qt::ISODateWithMs); }

std::vector<JournalDayFile> JournalDayFiles(const QString& directory) {
  std::vector<JournalDayFile> days;
  const QDir dir(directory);
  for (const QString& name : dir.entryList({kDayFilePrefix + QLatin1Char('*') + kDayFileSuffix}, QDir::Files)) {
    // "journal-2026-12-23.csv" has 22 characters; without the 8 of the prefix and the 4 of the
    // suffix, "2026-12-23" is left.
    const QString day = name.mid(kDayFilePrefix.size(), name.size() - kDayFilePrefix.size() - kDayFileSuffix.size());
    const QDate date = QDate::fromString(day, Qt::ISODate);
    // A name that matches the pattern but holds no date is passed over without being reported as a
    // problem.
    if (date.isValid()) days.push_back({date, dir.filePath(name)});
  }
  std::sort(days.begin(), days.end(), [](const JournalDayFile& a, const JournalDayFile& b) { return a.Date < b.Date; });
  return days;
}

std::vector<StoredEntry> ReadJournal(const QString& directory, QStringList* problems) {
  std::vector<StoredEntry> entries;
  const QByteArray chained = WithoutLineEnd(JournalFileHeader());
  const QByteArray unchained = WithoutLineEnd(UnchainedJournalHeader());
  for (const JournalDayFile& day : JournalDayFiles(directory)) {
    const QString name = QFileInfo(day.Path).fileName();
    bool readable = false;
    const QList<QByteArray> lines = FileLines(day.Path, &readable);
    if (!readable) {
      if (problems) *problems << QStringLiteral("%1: cannot be read").arg(name);
      continue;
    }
    // A day file without a single byte is skipped silently; it is not counted as a wrong header.
    if (lines.isEmpty()) continue;
    const QByteArray header = WithoutLineEnd(lines[0]);
    if (header != chained && header != unchained) {
      if (problems) *problems << QStringLiteral("%1: its first line is not the journal's header").arg(name);
      continue;
    }
    for (qsizetype i = 1; i < lines.size(); ++i) {
      entries.push_back(StoredEntry{name, static_cast<int>(i + 1), ParseCsvLine(QString::fromUtf8(lines[i]))});
    }
  }
  return entries;
}

ChainVerdict VerifyJournalChain(const QString& directory) {
  ChainVerdict verdict;
  QStringList problems;
  const std::vector<StoredEntry> entries = ReadJournal(directory, &problems);
  verdict.Files = static_cast<int>(JournalDayFiles(directory).size());
  verdict.Entries = static_cast<int>(entries.size());
  // Fills in the first fault and returns the verdict with the counts reached so far; `entry` is
  // null when a whole file is at fault.
  const auto fault = [&](const StoredEntry* entry, const QString& problem) {
    verdict.Intact = false;
    verdict.Problem = problem;
    if (entry != nullptr) {
      verdict.File = entry->File;
      verdict.Line = entry->Line;
      verdict.Entry = entry->Time() + QLatin1Char(' ') + entry->Text();
    }
    return verdict;
  };
  // File problems come before the chain: the entries of a skipped file are absent from the list,
  // so the next file would wrongly look altered.
  if (!problems.isEmpty()) {
    verdict.File = problems.front().section(QLatin1Char(':'), 0, 0);
    verdict.Line = 1;
    return fault(nullptr, problems.front().section(QStringLiteral(": "), 1));
  }

  // Where a pruning says the kept entries go on from.
  std::set<QString> prunedStarts;
  // Collected before the walk, because the entry that names a pruned start can stand well after
  // the first kept entry.
  for (const StoredEntry& entry : entries) {
    if (entry.Kind() != QLatin1String("journal")) continue;
    if (const auto start = PrunedChainStart(entry.Text())) prunedStarts.insert(*start);
  }

  const auto chained = [](const StoredEntry& entry) { return entry.Fields.size() == 5 && IsHash(entry.Hash()); };
  std::optional<QString> previous;  // set once the chain has begun
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const StoredEntry& entry = entries[i];
    // Null unless the following entry is well formed, so the comparisons below work only with a
    // real hash.
    const StoredEntry* next = i + 1 < entries.size() && chained(entries[i + 1]) ? &entries[i + 1] : nullptr;
    if (entry.Fields.size() == 4 && !previous) {
      ++verdict.Unchained;
      continue;
    }
    if (entry.Fields.size() == 4) return fault(&entry, QStringLiteral("inserted: a line without a hash after the chain began"));
    if (!chained(entry)) return fault(&entry, QStringLiteral("changed: the line is not a journal entry"));
    const QStringList fields = EntryFields(entry.Fields);
    // The first chained entry has no predecessor to check against; it must follow from kChainStart
    // or from a hash that a pruning entry names.
    if (!previous) {
      if (ChainHash(kChainStart, fields) == entry.Hash()) {
        previous = entry.Hash();
        continue;
      }
      const auto start = std::find_if(prunedStarts.begin(), prunedStarts.end(),
                                      [&](const QString& s) { return ChainHash(s, fields) == entry.Hash(); });
      if (start != prunedStarts.end()) {
        verdict.StartsAfterPruning = true;
        previous = entry.Hash();
        continue;
      }
      return fault(&entry, QStringLiteral("changed, or the entries before it removed: it follows neither from the "
                                          "start of the journal nor from where a pruning says the kept entries go on"));
    }
    if (ChainHash(*previous, fields) == entry.Hash()) {
      previous = entry.Hash();
      continue;
    }
    // This test must precede the one for an insertion. If A, B, C are stored as A, C, B, the walk
    // stops at C: C follows from B, but B also follows from A, so the other test would call C
    // inserted.
    if (next != nullptr && ChainHash(next->Hash(), fields) == entry.Hash()) {
      return fault(&entry, QStringLiteral("moved: it belongs after the entry that follows it"));
    }
    // For A, X, B, where B was hashed after A, the walk stops at X and finds that B still follows
    // from A, which makes X the extra line.
    if (next != nullptr && ChainHash(*previous, EntryFields(next->Fields)) == next->Hash()) {
      return fault(&entry, QStringLiteral("inserted: the entry after it follows from the one before it"));
    }
    if (i > 0 && entries[i - 1].File != entry.File) {
      return fault(&entry, QStringLiteral("changed, or entries before it removed: it does not follow from the last "
                                          "entry of %1").arg(entries[i - 1].File));
    }
    return fault(&entry, QStringLiteral("changed, or the entry before it removed: its hash does not follow from the "
                                        "entry before it"));
  }
  // Reached only without a fault, so a broken chain leaves LastHash empty.
  if (previous) verdict.LastHash = *previous;
  return verdict;
}

}  // namespace veltor
