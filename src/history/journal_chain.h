#pragma once
// The journal's hash chain, and reading its day files back.
//
// Each line of a day file ends in the SHA-256 of the hash before it and the line's own fields:
//   hash = hex(SHA-256(previous hash + "\n" + CsvLine(time, kind, text, program)))
// The first entry ever follows from kChainStart; the first entry of a day follows from the
// last entry of the day before. Removing old files (after kKeepDays) is itself an entry of kind
// "journal" that names the hash the kept entries go on from, so a pruned start is told apart
// from entries removed by hand.
//
// Files written before the chain (header without "hash") are read as they are: their entries
// are counted as unchained, and the chain may begin after them. A line without a hash after the
// chain has begun is an inserted line.

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace veltor {

// 64 zeros: what the first entry of a journal follows from.
extern const QString kChainStart;

// The header of a day file, and the one of files written before the chain.
QByteArray JournalFileHeader();
QByteArray UnchainedJournalHeader();

// The hash of an entry with these fields (time, kind, text, program) following `previous`.
QString ChainHash(const QString& previous, const QStringList& fields);
// The hash a file line ends in, if it ends in one.
std::optional<QString> LineHash(const QByteArray& line);
// "the kept entries go on from HASH": the hash a pruning entry names, if it names one.
std::optional<QString> PrunedChainStart(const QString& text);
QString PruningText(const QDate& newestRemoved, int files, const QString& start);

// The last whole line of a file (empty when it has none or cannot be read).
QByteArray LastLineOf(const QString& path);

// The day files of a folder, oldest first, with their dates.
struct JournalDayFile {
  QDate Date;
  QString Path;
};
std::vector<JournalDayFile> JournalDayFiles(const QString& directory);

// One entry as a day file holds it.
struct StoredEntry {
  QString File;  // the day file's name
  int Line = 0;  // 1 is the header
  QStringList Fields;  // time, kind, text, program, and the hash when there is one
  QString Time() const { return Fields.value(0); }
  QString Kind() const { return Fields.value(1); }
  QString Text() const { return Fields.value(2); }
  QString Program() const { return Fields.value(3); }
  QString Hash() const { return Fields.value(4); }
  QDateTime When() const;  // the time read back, invalid when it does not read
};

// Reads every day file of `directory`. A file that is not a journal's is named in `problems`.
std::vector<StoredEntry> ReadJournal(const QString& directory, QStringList* problems = nullptr);

struct ChainVerdict {
  bool Intact = true;
  int Entries = 0;    // entries read, chained or not
  int Unchained = 0;  // entries from before the chain began
  int Files = 0;
  QString LastHash;   // the chain's last hash (empty without a chained entry)
  bool StartsAfterPruning = false;
  // The first fault: where and what.
  QString File;
  int Line = 0;
  QString Entry;    // its time and text
  QString Problem;  // "changed", "inserted", ...
};

// Checks the chain of every day file of `directory`, oldest first, and stops at the first fault.
ChainVerdict VerifyJournalChain(const QString& directory);

}  // namespace veltor
