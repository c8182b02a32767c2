// journal verify: checks the hash chain of the journal's day files and names the first entry
// that was changed, removed, inserted or moved; journal show: the entries, filtered by device,
// kind and time.

#include <QDir>
#include <QRegularExpression>

#include "cli/commands.h"
#include "cli/session.h"
#include "history/journal.h"
#include "history/journal_chain.h"
#include "toolkit/text_formats.h"

namespace veltor::cli {

namespace {

// An empty text stands for the default journal folder, so the commands pass on what they were
// given without checking it first.
QString Directory(const std::string& given) {
  return given.empty() ? Journal::DefaultDirectory() : QString::fromStdString(given);
}

bool OpenOutput(Output& out, const CommonOptions& common) {
  if (out.Open(common.OutputFile)) return true;
  std::fprintf(stderr, "veltor-cli: cannot write %s\n", common.OutputFile.c_str());
  return false;
}

// The journal's folder (the given one, or the default) and the output: false, with a message,
// when the folder is not there or the output cannot be written.
bool OpenJournalAndOutput(const std::string& given, const CommonOptions& common, QString& directory, Output& out) {
  // The folder is looked at before the output is opened, so a mistyped folder leaves the output
  // file untouched. `directory` is filled in even when this returns false.
  directory = Directory(given);
  if (!QDir(directory).exists()) {
    std::fprintf(stderr, "veltor-cli: no journal folder %s\n", qPrintable(QDir::toNativeSeparators(directory)));
    return false;
  }
  return OpenOutput(out, common);
}

// A failed close replaces the status the command had reached, even kExitDone, because a caller
// must not take an output that was not fully written for a complete one.
int CloseOutput(Output& out, int status) {
  if (out.Close()) return status;
  std::fprintf(stderr, "veltor-cli: %s\n", out.Problem().c_str());
  return kExitNoAnswer;
}

}  // namespace

// Gives nullopt when the text reads neither as a day nor as a date with time. With `endOfDay` a
// day becomes the start of the next one: 2024-03-05 gives 2024-03-06 00:00 local time. That is an
// exclusive bound, which fits RunJournalShow, where an entry at `Until` itself is left out.
std::optional<QDateTime> ReadJournalTime(const std::string& text, bool endOfDay) {
  const QString value = QString::fromStdString(text).trimmed();
  const QDate date = QDate::fromString(value, Qt::ISODate);
  // A day alone: from its start, or up to its end.
  if (date.isValid()) return endOfDay ? date.addDays(1).startOfDay() : date.startOfDay();
  const QDateTime time = QDateTime::fromString(value, Qt::ISODateWithMs);
  if (time.isValid()) return time;
  return std::nullopt;
}

// Exits with kExitUsage when the folder or the output is not usable, before anything is verified.
// After that, the verdict is settled completely before the first line is printed, so that all
// three formats and the exit status tell the same result.
int RunJournalVerify(const CommonOptions& common, const JournalVerifyOptions& options) {
  QString directory;
  Output out;
  if (!OpenJournalAndOutput(options.Directory, common, directory, out)) return kExitUsage;
  ChainVerdict verdict = VerifyJournalChain(directory);
  // A last hash kept elsewhere must still be in the chain: otherwise its end was cut off, or
  // the whole chain written anew.
  bool lastFound = true;
  // A chain already found broken keeps its own problem and place; the comparison with --last could
  // only hide them.
  if (verdict.Intact && !options.LastHash.empty()) {
    // The comparison below is case-sensitive, so a hash written down in capitals is lowered first.
    const QString last = QString::fromStdString(options.LastHash).toLower();
    lastFound = false;
    // The hash may belong to any entry, not just the newest: a journal that has grown since the
    // hash was noted is still intact. This reads the journal a second time, after the
    // verification.
    for (const StoredEntry& entry : ReadJournal(directory)) lastFound = lastFound || entry.Hash() == last;
    if (!lastFound) {
      verdict.Intact = false;
      verdict.Problem = QStringLiteral("the hash %1 given with --last is not in the chain: entries after it were "
                                       "removed, or the chain was written anew").arg(last);
    }
  }
  const std::string status = verdict.Intact ? "intact" : "broken";
  switch (common.Format) {
    case OutputFormat::Json: {
      JsonObject json;
      json.Bool("intact", verdict.Intact)
          .Number("entries", verdict.Entries)
          .Number("unchained", verdict.Unchained)
          .Number("files", verdict.Files)
          .Bool("starts_after_pruning", verdict.StartsAfterPruning)
          .TextOrNull("last_hash", verdict.LastHash);
      // The place and the problem are keys of a broken verdict only, so a reader of the JSON must
      // look at "intact" before asking for them. A line number of 0 or less means there is no line
      // to name and becomes null.
      if (!verdict.Intact) {
        json.TextOrNull("file", verdict.File);
        if (verdict.Line > 0) json.Number("line", verdict.Line); else json.Null("line");
        json.TextOrNull("entry", verdict.Entry).Text("problem", verdict.Problem);
      }
      out.Line(json.Str());
      break;
    }
    case OutputFormat::Csv:
      // The columns stay the same for both verdicts, unlike the JSON keys. The ten values below
      // must keep the order of this header.
      out.Line("intact,entries,unchained,files,starts_after_pruning,last_hash,file,line,entry,problem");
      out.Line(QStringList{verdict.Intact ? QStringLiteral("true") : QStringLiteral("false"),
                           QString::number(verdict.Entries), QString::number(verdict.Unchained),
                           QString::number(verdict.Files),
                           verdict.StartsAfterPruning ? QStringLiteral("true") : QStringLiteral("false"),
                           verdict.LastHash, CsvField(verdict.File),
                           verdict.Line > 0 ? QString::number(verdict.Line) : QString(), CsvField(verdict.Entry),
                           CsvField(verdict.Problem)}
                   .join(QLatin1Char(','))
                   .toStdString());
      break;
    case OutputFormat::Table:
      // Three shapes: intact with its counts and last hash, broken without a file to name, and
      // broken at a file and line. One entry in one file reads "1 entry in 1 file", two in one "2
      // entries in 1 file".
      if (verdict.Intact) {
        QString line = QStringLiteral("journal intact: %1 %2 in %3 %4")
                           .arg(verdict.Entries)
                           .arg(verdict.Entries == 1 ? QStringLiteral("entry") : QStringLiteral("entries"))
                           .arg(verdict.Files)
                           .arg(verdict.Files == 1 ? QStringLiteral("file") : QStringLiteral("files"));
        if (verdict.Unchained > 0) line += QStringLiteral(" (%1 from before the chain, not checked)").arg(verdict.Unchained);
        if (verdict.StartsAfterPruning) line += QStringLiteral("; it starts where a pruning said");
        out.Line(line.toStdString());
        out.Line("last hash: " + (verdict.LastHash.isEmpty() ? std::string("none") : verdict.LastHash.toStdString()));
      } else if (verdict.File.isEmpty()) {
        out.Line(("journal broken: " + verdict.Problem).toStdString());
      } else {
        out.Line(QStringLiteral("journal broken at %1 line %2%3: %4")
                     .arg(verdict.File)
                     .arg(verdict.Line)
                     .arg(verdict.Entry.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(verdict.Entry))
                     .arg(verdict.Problem)
                     .toStdString());
      }
      break;
  }
  // A broken chain and an output that fails to close both end in kExitNoAnswer; the message on
  // stderr tells the second from the first.
  return CloseOutput(out, verdict.Intact ? kExitDone : kExitNoAnswer);
}

// Prints the entries that pass every filter given, in the order ReadJournal returns them. The
// chain is not verified here. What ReadJournal reports as a problem goes to stderr, apart from the
// entries, and does not change the exit status.
int RunJournalShow(const CommonOptions& common, const JournalShowOptions& options) {
  QString directory;
  Output out;
  if (!OpenJournalAndOutput(options.Directory, common, directory, out)) return kExitUsage;
  QStringList problems;
  const std::vector<StoredEntry> entries = ReadJournal(directory, &problems);
  for (const QString& problem : problems) std::fprintf(stderr, "veltor-cli: %s\n", qPrintable(problem));
  // Every entry about a unit names it as "device N".
  const QRegularExpression device(options.Device ? QStringLiteral("\\bdevice %1\\b").arg(*options.Device) : QString());
  // Written before the loop, so a search that matches nothing still gives a CSV with its header.
  if (common.Format == OutputFormat::Csv) out.Line("time,kind,text,program,hash,file,line");
  for (const StoredEntry& entry : entries) {
    // The word boundaries in the pattern keep numbers apart: a search for device 1 matches "device
    // 1" but not "device 12".
    if (options.Device && !device.match(entry.Text()).hasMatch()) continue;
    // The kind must match exactly, capitals included.
    if (!options.Kind.empty() && entry.Kind().toStdString() != options.Kind) continue;
    if (options.Since || options.Until) {
      const QDateTime when = entry.When();
      // `Since` is inclusive and `Until` exclusive, so adjoining ranges share no entry. An entry
      // whose time cannot be read is dropped as soon as either bound is given, but is shown when
      // there is none.
      if (!when.isValid() || (options.Since && when < *options.Since) || (options.Until && when >= *options.Until)) continue;
    }
    switch (common.Format) {
      case OutputFormat::Json:
        // Each entry is an object of its own with no array around them, so the output can be read
        // entry by entry.
        out.Line(JsonObject()
                     .Text("time", entry.Time())
                     .Text("kind", entry.Kind())
                     .Text("text", entry.Text())
                     .Text("program", entry.Program())
                     .TextOrNull("hash", entry.Hash())
                     .Text("file", entry.File)
                     .Number("line", entry.Line)
                     .Str());
        break;
      case OutputFormat::Csv:
        out.Line(QStringList{CsvField(entry.Time()), CsvField(entry.Kind()), CsvField(entry.Text()),
                             CsvField(entry.Program()), entry.Hash(), CsvField(entry.File), QString::number(entry.Line)}
                     .join(QLatin1Char(','))
                     .toStdString());
        break;
      case OutputFormat::Table:
        // The negative widths pad on the right: time to 29 characters, kind to 10. Longer values
        // are not cut; they push the rest of the line along.
        out.Line(QStringLiteral("%1  %2 %3  [%4]")
                     .arg(entry.Time(), -29)
                     .arg(entry.Kind(), -10)
                     .arg(entry.Text(), entry.Program())
                     .toStdString());
        break;
    }
  }
  return CloseOutput(out, kExitDone);
}

}  // namespace veltor::cli
