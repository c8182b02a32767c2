#pragma once
// The event journal: what happened on the link and what the operator did, one entry each
// (time, kind, text, and the program that wrote it), kept for this run in memory and appended
// to a file per day that is kept for 90 days. Consoles of one user share the day's file: each
// entry is one whole line appended under the file's lock, ending in a hash chained over the
// entry before it (journal_chain.h). Everything the window does comes from the engine's events;
// the port and the rate of a survey or search are read from the engine it is attached to.
// veltor-cli and the gateway record their commands through RecordCommand.

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

#include "exchange/command_origin.h"
#include "exchange/events.h"
#include "history/line_file.h"
#include "rotation/rotation_record.h"

namespace veltor {

class Exchange;

enum class JournalKind { Survey, Connection, Port, Alarm, Command, Search, Recording, Journal };

const char* JournalKindName(JournalKind kind);  // "survey", "connection", ...

struct JournalEntry {
  QDateTime Time;
  JournalKind Kind = JournalKind::Survey;
  QString Text;
};

// A control command or a setting as the journal records it: who gave it from where, to which
// unit, the value before (as last read) and the value asked for, and what became of it.
struct CommandRecord {
  CommandOrigin Origin;
  std::int32_t Device = 0;
  QString Port;
  QString What;     // "protection current 30 A", "starter start", "new number 12", "new speed 4800 baud"
  QString Before;   // "20 A", "off", "number 17", "9600 baud"; empty: not read
  QString Outcome;  // "confirmed by the next reading (30 A)", "refused: ...", ...
};

// "protection current 30 A to device 7 on /dev/ttyUSB0, before 20 A, by alice with veltor-cli
// (the command line): confirmed by the next reading (30 A)"
QString CommandRecordText(const CommandRecord& record);

class Journal : public ExchangeObserver {
 public:
  static constexpr int kKeepDays = 90;
  static constexpr std::size_t kMemoryEntries = 20000;  // this run's entries shown; older ones stay in the files
  static constexpr int kAnswerWaitMs = 1000;            // a command unanswered this long counts as not answered
  // A command's value is read back within a rotation (1.76 s); two leave room for a miss.
  static constexpr int kReadingWaitMs = 4000;

  // `directory` holds the daily files (created when missing); files older than kKeepDays are
  // removed now. An empty directory keeps the journal in memory only.
  explicit Journal(const QString& directory, WallClock clock = SystemClock());
  ~Journal() override;

  // The journal's usual place: the folder "Veltor/journal" of the user's data folder
  // (~/.local/share/Veltor/journal on Linux).
  static QString DefaultDirectory();
  // "journal-2026-12-22.csv" for that day.
  static QString FileName(const QDate& date);
  // The columns of an export and of the journal view; the day files add "hash".
  static const QStringList& Columns();
  // "veltor[4242]": this program's name and process id, the last column of its entries.
  static QString ThisProgram();

  // Observes `engine` (and reads its device number, port and rate at a start) until destroyed.
  void Attach(Exchange& engine);

  // A survey or search started on this device, port and rate.
  void SurveyStartedOn(const QString& device, const QString& port, int rate);
  void SearchStartedOn(const QString& port, int rate);
  // Any other entry (the recording's start, stop and failure).
  void Add(JournalKind kind, const QString& text);
  // A command given by a front end that tracks its outcome itself (veltor-cli, the gateway).
  void RecordCommand(const CommandRecord& record);
  // Who the window's commands come from: this process's user with the window, unless set.
  void SetCommandOrigin(CommandOrigin origin) { origin_ = std::move(origin); }
  const CommandOrigin& Origin() const { return origin_; }

  // --- engine events --------------------------------------------------------------------------
  void SurveyStarted() override;
  void SurveyStopped() override;
  void SearchStarted() override;
  void AlarmReported(AlarmKind kind, const AlarmReport& report) override;
  void NumberFound(std::optional<std::int32_t> number) override;
  void LinkStateChanged(LinkState state) override;
  void SearchEnded(bool found) override;
  void WriteFailed(FrameKind kind, const std::string& message) override;
  void PortLost(const std::string& port, bool commandDropped) override;
  void PortBack(const std::string& port, bool surveyResumed) override;
  void FrameSent(const FrameWritten& frame) override;
  void FrameReceivedEvent(const FrameReceived& frame) override;

  // The command's reply wait is over without its answer, and the wait for the reading that
  // confirms it (the waits' timer; tests call it as the timer would).
  void AnswerWaitOver();
  void ReadingWaitOver();

  const std::deque<JournalEntry>& Entries() const { return entries_; }
  QString Directory() const { return directory_; }
  QString FilePath() const { return file_.FileName(); }
  // Writes this run's entries to `path` as CSV with a header. False with `error` set on failure.
  bool ExportCsv(const QString& path, QString* error = nullptr) const;

  // An entry is about to be appended at the end of Entries(), and has been.
  std::function<void()> OnEntryAdding;
  std::function<void(const JournalEntry&)> OnEntryAdded;
  // The oldest `count` entries are about to leave Entries() (memory bound), and have left.
  std::function<void(std::size_t count)> OnEntriesDropping;
  std::function<void()> OnEntriesDropped;
  // Once per failure of the journal file; the journal goes on in memory.
  std::function<void(const QString& message)> OnError;

  static QString CommandText(const FrameWritten& frame);

 private:
  struct PendingCommand {
    QDateTime Time;
    CommandRecord Record;
    std::uint16_t Code = 0;
    std::int32_t Address = 0;
    bool SurveyRunning = false;
    std::uint64_t RequestId = 0;  // the engine's id of the command's frame
    QString Answer;               // once the reply window is over: "answered", "no answer"
    std::uint16_t ReadBackCode = 0;  // the poll whose next reading confirms it, if any
    std::int32_t Expected = 0;       // what that reading should be
  };

  void Append(const QDateTime& time, JournalKind kind, const QString& text);
  void WriteToFile(const JournalEntry& entry);
  void FileFailed(const QString& why);
  QStringList Fields(const JournalEntry& entry) const;
  QByteArray Line(const JournalEntry& entry) const;
  // "device 7, /dev/ttyUSB0": where an alarm or a connection change happened.
  QString Where() const;
  void ResolveCommand(bool answered);
  // The command's entry, with the reading that confirms it or the reason there is none.
  void FinishCommand(const QString& reading);
  void Prune();
  // The hash the first entry of a new day file follows from.
  QString ChainStartBefore(const QDate& date) const;

  QString directory_;
  WallClock clock_;
  Exchange* engine_ = nullptr;
  QString program_ = ThisProgram();
  LineFile file_;
  QDate fileDate_;
  bool fileFailed_ = false;
  std::deque<JournalEntry> entries_;

  QString surveyText_;  // "device 7, /dev/ttyUSB0, 9600 baud" of the running survey
  QString device_;      // of the survey, "7"
  QString port_;        // the survey's port; the one it came back on after a replug
  bool surveyRunning_ = false;
  bool searchRunning_ = false;
  std::optional<std::int32_t> foundNumber_;  // what the search's answer read, if it could
  bool asymmetry_ = false;
  bool overcurrent_ = false;
  LinkState link_ = LinkState::Ok;
  std::optional<PendingCommand> pending_;
  QTimer answerTimer_;
  QTimer readingTimer_;
  CommandOrigin origin_;
  std::optional<std::int32_t> starter_;     // the survey's last readings, for a command's "before"
  std::optional<std::int32_t> protection_;
  QString prunedStart_;  // where the chain goes on after this run removed every older file
};

}  // namespace veltor
