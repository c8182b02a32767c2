/*
 * Turns what the engine reports into journal entries and stores them in memory and in one CSV file
 * per day. Engine events compare the news with the state kept from earlier ones and call Add only
 * when there is something to tell; Add leads to Append, which extends the list, calls the hooks
 * and writes the line. A command takes a longer path: FrameSent holds it in pending_,
 * ResolveCommand settles whether it was answered, and FinishCommand writes its single entry once a
 * reading, a timer or a later event has decided the outcome. ResolveCommand therefore has to come
 * before FinishCommand. In the file each line carries a hash that follows from the line before it,
 * even across days.
 */
#include "history/journal.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <vector>

#include "exchange/exchange.h"
#include "history/csv.h"
#include "history/journal_chain.h"
#include "protocol/command_catalogue.h"
#include "protocol/device_rules.h"

namespace veltor {

namespace {

const QString kFilePrefix = QStringLiteral("journal-");
const QString kFileSuffix = QStringLiteral(".csv");

// Number counts only when Kind says there is a readable value; otherwise "?" stands in, so that a
// default number never looks like a real one.
QString ValueOf(const FrameValue& value) {
  return value.Kind == ValueKind::Unreadable || value.Kind == ValueKind::None ? QStringLiteral("?")
                                                                              : QString::number(value.Number);
}

// A speed that was decoded reads "4800 baud"; otherwise the frame's raw data is shown as a code,
// so the entry still tells what was sent.
QString SpeedText(const FrameWritten& frame) {
  if (frame.Value.Kind == ValueKind::LineSpeed) return QStringLiteral("%1 baud").arg(frame.Value.Number);
  return QStringLiteral("code %1").arg(QString::fromStdString(frame.Data));
}

QString AlarmValues(const AlarmReport& report) {
  return QStringLiteral("A %1 A, B %2 A, C %3 A").arg(report.PhaseA).arg(report.PhaseB).arg(report.PhaseC);
}

const char* WrittenWhat(FrameKind kind) {
  switch (kind) {
    case FrameKind::Poll: return "a poll";
    case FrameKind::Command: return "a command";
    case FrameKind::SetNumber: return "the new number";
    case FrameKind::SetSpeed: return "the new speed";
    case FrameKind::Probe: return "a search probe";
  }
  // Reached only by a value outside the enumeration. With no default in the switch, a compiler can
  // warn when a new kind is left out.
  return "a frame";
}

}  // namespace

// These words go into the kind column of the day files and exports, so changing one makes new
// lines differ from those already stored.
const char* JournalKindName(JournalKind kind) {
  switch (kind) {
    case JournalKind::Survey: return "survey";
    case JournalKind::Connection: return "connection";
    case JournalKind::Port: return "port";
    case JournalKind::Alarm: return "alarm";
    case JournalKind::Command: return "command";
    case JournalKind::Search: return "search";
    case JournalKind::Recording: return "recording";
    case JournalKind::Journal: return "journal";
  }
  return "survey";
}

// An empty Port or Outcome drops its part of the sentence, while an empty Before is spelled out as
// "not read": a missing earlier value is itself worth recording.
QString CommandRecordText(const CommandRecord& record) {
  QString text = QStringLiteral("%1 to device %2").arg(record.What).arg(record.Device);
  if (!record.Port.isEmpty()) text += QStringLiteral(" on ") + record.Port;
  text += QStringLiteral(", before ") + (record.Before.isEmpty() ? QStringLiteral("not read") : record.Before);
  text += QStringLiteral(", by ") + QString::fromStdString(record.Origin.Text());
  if (!record.Outcome.isEmpty()) text += QStringLiteral(": ") + record.Outcome;
  return text;
}

Journal::Journal(const QString& directory, WallClock clock)
    : directory_(directory),
      clock_(std::move(clock)),
      origin_(CommandOrigin::Here(QFileInfo(QCoreApplication::applicationFilePath()).fileName().toStdString(),
                                  "the window")) {
  // Both waits fire once per start; a repeating timer would go on firing after the command it was
  // started for.
  answerTimer_.setSingleShot(true);
  answerTimer_.setInterval(kAnswerWaitMs);
  QObject::connect(&answerTimer_, &QTimer::timeout, [this] { AnswerWaitOver(); });
  readingTimer_.setSingleShot(true);
  readingTimer_.setInterval(kReadingWaitMs);
  QObject::connect(&readingTimer_, &QTimer::timeout, [this] { ReadingWaitOver(); });
  // The folder must exist before Prune, which may write an entry of its own. That entry is added
  // before a caller can set the hooks, so it appears in Entries() without OnEntryAdded having been
  // called.
  if (!directory_.isEmpty()) {
    QDir().mkpath(directory_);
    Prune();
  }
}

// The engine is called here, so an attached engine must outlive the journal. Without the removal
// it would keep a pointer to a destroyed observer.
Journal::~Journal() {
  if (engine_ != nullptr) engine_->RemoveObserver(this);
  file_.Close();
}

// One engine at a time: attaching to another first leaves the former, whose events would otherwise
// still arrive here.
void Journal::Attach(Exchange& engine) {
  if (engine_ != nullptr) engine_->RemoveObserver(this);
  engine_ = &engine;
  engine_->AddObserver(this);
}

QString Journal::DefaultDirectory() {
  // The organisation's data folder, not AppDataLocation: with the organisation and the
  // application both named Veltor, that would be ~/.local/share/Veltor/Veltor.
  return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath(QStringLiteral("Veltor/journal"));
}

QString Journal::FileName(const QDate& date) { return kFilePrefix + date.toString(Qt::ISODate) + kFileSuffix; }

// The order must match Fields(), which supplies the values for these headings. The list is built
// once, so the returned reference stays valid.
const QStringList& Journal::Columns() {
  static const QStringList columns{QStringLiteral("time"), QStringLiteral("kind"), QStringLiteral("text"),
                                   QStringLiteral("program")};
  return columns;
}

// The process id tells apart two running copies of the same program that append to one day's file.
QString Journal::ThisProgram() {
  QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
  if (name.isEmpty()) name = QStringLiteral("veltor");
  return QStringLiteral("%1[%2]").arg(name).arg(QCoreApplication::applicationPid());
}

QString Journal::Where() const {
  QString device = device_;
  QString port = port_;
  // Observed from the middle of a survey: the engine knows.
  if (device.isEmpty() && engine_ != nullptr) {
    // Input that reads as a number is shown as that number; anything else is shown as typed,
    // without the spaces around it.
    const auto number = ReadDecimalNumber(engine_->DeviceNumberAsTyped());
    device = number ? QString::number(*number) : QString::fromStdString(engine_->DeviceNumberAsTyped()).trimmed();
  }
  if (port.isEmpty() && engine_ != nullptr) port = engine_->Port().Port();
  return QStringLiteral("device %1, %2").arg(device.isEmpty() ? QStringLiteral("?") : device,
                                              port.isEmpty() ? QStringLiteral("no port") : port);
}

// Removes the day files that are too old and records where the remaining chain starts. It relies
// on JournalDayFiles giving the oldest day first, since old.back() is taken as the newest file to
// go.
void Journal::Prune() {
  const QDate today = clock_().date();
  std::vector<JournalDayFile> old;
  for (const JournalDayFile& day : JournalDayFiles(directory_)) {
    // A file exactly 90 days old stays; at 91 days it goes.
    if (day.Date.daysTo(today) > kKeepDays) old.push_back(day);
  }
  if (old.empty()) return;
  // The kept entries go on from the last hash of the newest file removed; the entry that
  // says so lets a check of the chain tell this start from entries removed by hand.
  QString start = ChainStartBefore(old.back().Date.addDays(1));
  // Removal waits until here because the start was read from the last line of one of these files.
  // The day added in that call makes its "earlier than" test include the file itself.
  int removed = 0;
  for (const JournalDayFile& day : old) removed += QFile::remove(day.Path) ? 1 : 0;
  if (removed == 0) return;  // another program removed them first, and has said so
  // Set before Add: the entry may be the first of a new day file, and with no older file left
  // ChainStartBefore falls back on this value.
  prunedStart_ = start;
  Add(JournalKind::Journal, PruningText(old.back().Date, removed, start));
}

// Walks back from the newest day before the date to the first file that holds an entry. Files that
// are empty or hold only a header are passed over, so a day without entries does not break the
// chain.
QString Journal::ChainStartBefore(const QDate& date) const {
  const std::vector<JournalDayFile> days = JournalDayFiles(directory_);
  for (auto day = days.rbegin(); day != days.rend(); ++day) {
    if (day->Date >= date) continue;
    const QByteArray last = LastLineOf(day->Path);
    if (last.isEmpty() || last + '\n' == JournalFileHeader() || last + '\n' == UnchainedJournalHeader()) continue;
    // A file from before the chain: the chain begins anew.
    return LineHash(last).value_or(kChainStart);
  }
  // No earlier entry is left: go on from the hash kept by Prune, or begin a new chain if nothing
  // was pruned in this run.
  return prunedStart_.isEmpty() ? kChainStart : prunedStart_;
}

// --- starts and stops ------------------------------------------------------------------------

void Journal::SurveyStarted() {
  if (engine_ == nullptr) return;
  const auto number = ReadDecimalNumber(engine_->DeviceNumberAsTyped());
  SurveyStartedOn(number ? QString::number(*number) : QString::fromStdString(engine_->DeviceNumberAsTyped()),
                  engine_->Port().Port(), engine_->Port().BaudRate());
}

void Journal::SearchStarted() {
  if (engine_ == nullptr) return;
  SearchStartedOn(engine_->Port().Port(), engine_->Port().BaudRate());
}

void Journal::SurveyStartedOn(const QString& device, const QString& port, int rate) {
  // The two calls belong together. The first closes the reply window and, for a command with no
  // reading to wait for, already writes the entry, which leaves the second nothing to do.
  // Otherwise the first starts the wait for a reading and the second ends it at once with the
  // reason given.
  ResolveCommand(false);
  FinishCommand(QStringLiteral("no reading after it"));
  // Readings of the previous survey may come from another device and must not appear as the
  // "before" value of a command in this one.
  starter_.reset();
  protection_.reset();
  device_ = device.trimmed();
  port_ = port;
  surveyText_ = QStringLiteral("device %1, %2, %3 baud").arg(device_, port).arg(rate);
  surveyRunning_ = true;
  searchRunning_ = false;
  // Both alarms count as cleared at the start, so one that is still standing is recorded as raised
  // again in the new survey.
  asymmetry_ = overcurrent_ = false;
  Add(JournalKind::Survey, QStringLiteral("survey started (%1)").arg(surveyText_));
}

void Journal::SurveyStopped() {
  ResolveCommand(false);
  FinishCommand(QStringLiteral("no reading after it (the survey stopped)"));
  // SearchEnded clears searchRunning_, so a stop that follows a result adds no second ending. A
  // search also clears surveyRunning_, so no survey entry appears either.
  if (searchRunning_) {
    searchRunning_ = false;
    Add(JournalKind::Search, QStringLiteral("number search stopped without a result"));
  } else if (surveyRunning_) {
    Add(JournalKind::Survey, QStringLiteral("survey stopped (%1)").arg(surveyText_));
  }
  surveyRunning_ = false;
  // A lost connection ends with the survey: the next start is not a restored connection.
  if (link_ == LinkState::NoConnection) link_ = LinkState::Ok;
}

void Journal::SearchStartedOn(const QString& port, int rate) {
  ResolveCommand(false);
  FinishCommand(QStringLiteral("no reading after it"));
  searchRunning_ = true;
  surveyRunning_ = false;
  // Otherwise a search whose answer could not be read would report the number found by the one
  // before.
  foundNumber_.reset();
  Add(JournalKind::Search, QStringLiteral("number search started (%1, %2 baud)").arg(port).arg(rate));
}

// Stamps the entry with the present moment. FinishCommand calls Append directly with the sending
// time, so entries are in the order they were written, not strictly by time: a command sent at
// 10:00:00 can follow an alarm of 10:00:01.
void Journal::Add(JournalKind kind, const QString& text) { Append(clock_(), kind, text); }

// --- engine events ---------------------------------------------------------------------------

void Journal::AlarmReported(AlarmKind kind, const AlarmReport& report) {
  // A reference to the flag of this alarm kind, so that the assignment below updates the right
  // one. Only changes are recorded: flags 0, 1, 1, 0 give one "raised" and one "cleared".
  bool& active = kind == AlarmKind::Asymmetry ? asymmetry_ : overcurrent_;
  const bool now = report.Flag != 0;
  if (now == active) return;
  active = now;
  const QString name = QLatin1String(kind == AlarmKind::Asymmetry ? kAsymmetryWords : kOvercurrentWords);
  Add(JournalKind::Alarm, QStringLiteral("%1 alarm %2 (%3): %4")
                             .arg(name, now ? QStringLiteral("raised") : QStringLiteral("cleared"), Where(),
                                  AlarmValues(report)));
}

// Only remembered here; SearchEnded writes the entry, so the number has to arrive before it.
void Journal::NumberFound(std::optional<std::int32_t> number) { foundNumber_ = number; }

void Journal::SearchEnded(bool found) {
  if (!found) {
    Add(JournalKind::Search, QStringLiteral("number search ended: no device answered to numbers 1 to 255"));
  } else if (foundNumber_) {
    Add(JournalKind::Search, QStringLiteral("number search ended: device number %1 found").arg(*foundNumber_));
  } else {
    Add(JournalKind::Search, QStringLiteral("number search ended: a device answered, its number could not be read"));
  }
  searchRunning_ = false;
}

// The port's loss and return have their own events; the link state tells the connection.
void Journal::LinkStateChanged(LinkState state) {
  const LinkState before = link_;
  link_ = state;
  // The new state is stored before this test, so the next change is compared with the right one
  // even when nothing is written. NoConnection to Ok gives "restored"; PortLost to Ok gives no
  // entry, since PortBack tells of it.
  if (before == state || before == LinkState::PortLost || state == LinkState::PortLost) return;
  Add(JournalKind::Connection, state == LinkState::NoConnection
                                   ? QStringLiteral("connection lost (%1): six replies in a row missed").arg(Where())
                                   : QStringLiteral("connection restored (%1)").arg(Where()));
}

// The engine is asked as well as link_, because link_ changes only once an event has reached the
// journal, and a failed write may be reported before that.
void Journal::WriteFailed(FrameKind kind, const std::string& message) {
  // The loss is told once, by its own event: also a write that failed because the line is gone.
  if (link_ == LinkState::PortLost || (engine_ != nullptr && engine_->Port().LinkLost())) return;
  Add(JournalKind::Port, QStringLiteral("writing %1 failed: %2")
                             .arg(QLatin1String(WrittenWhat(kind)), QString::fromStdString(message)));
}

void Journal::PortLost(const std::string& port, bool commandDropped) {
  // Closing the command first puts its entry ahead of the one about the lost port.
  ResolveCommand(false);
  FinishCommand(QStringLiteral("no reading after it (the port was lost)"));
  starter_.reset();
  protection_.reset();
  link_ = LinkState::PortLost;
  Add(JournalKind::Port, QStringLiteral("port %1 lost%2")
                             .arg(QString::fromStdString(port),
                                  commandDropped ? QStringLiteral("; the queued command was dropped, not sent")
                                                 : QString()));
  // The search flag is cleared so that a later SurveyStopped does not report its end twice.
  // surveyRunning_ is left as it is, so a survey still gets its stop entry.
  if (searchRunning_) {
    searchRunning_ = false;
    Add(JournalKind::Search, QStringLiteral("number search ended by the lost port"));
  }
}

void Journal::PortBack(const std::string& port, bool surveyResumed) {
  // The port may return under another name. Later alarms and commands of the resumed survey then
  // name the new one.
  if (surveyResumed) port_ = QString::fromStdString(port);
  Add(JournalKind::Port, QStringLiteral("port %1 back%2")
                             .arg(QString::fromStdString(port),
                                  surveyResumed ? QStringLiteral(", survey resumed") : QString()));
}

// The text must end in " to device N" for the three codes and the default alike, because FrameSent
// cuts exactly that ending off.
QString Journal::CommandText(const FrameWritten& frame) {
  switch (frame.Code) {
    case command::kStarterStart: return QStringLiteral("starter start to device %1").arg(frame.Address);
    case command::kStarterStop: return QStringLiteral("starter stop to device %1").arg(frame.Address);
    case command::kSetProtectionCurrent:
      return QStringLiteral("protection current %1 A to device %2").arg(ValueOf(frame.Value)).arg(frame.Address);
    case command::kSetNumber:
      return QStringLiteral("new number %1 to device %2").arg(ValueOf(frame.Value)).arg(frame.Address);
    case command::kSetSpeed:
      return QStringLiteral("new speed %1 to device %2").arg(SpeedText(frame)).arg(frame.Address);
    default: break;
  }
  // A code missing from the catalogue is still recorded, under the plain word "command".
  const CommandInfo* info = FindCommand(frame.Code);
  return QStringLiteral("%1 to device %2")
      .arg(info != nullptr ? QLatin1String(info->Name) : QLatin1String("command"))
      .arg(frame.Address);
}

void Journal::FrameSent(const FrameWritten& frame) {
  // The next frame on the line closes the reply window of a command still waiting.
  ResolveCommand(false);
  // A poll or probe stops here and leaves a command that waits for its reading in place: the reply
  // to this very poll may be what confirms it.
  if (frame.Kind != FrameKind::Command && frame.Kind != FrameKind::SetNumber && frame.Kind != FrameKind::SetSpeed) {
    return;
  }
  // There is room for one pending command, so the earlier one is written out before it is
  // replaced.
  FinishCommand(QStringLiteral("no reading after it before the next command"));
  PendingCommand command;
  command.Time = clock_();
  command.Code = frame.Code;
  command.Address = frame.Address;
  command.SurveyRunning = surveyRunning_;
  command.RequestId = frame.Match.Id.value_or(0);
  CommandRecord& record = command.Record;
  record.Origin = origin_;
  record.Device = frame.Address;
  record.Port = port_.isEmpty() && engine_ != nullptr ? engine_->Port().Port() : port_;
  record.What = CommandText(frame);
  // "starter start to device 7" loses its last 12 characters and becomes "starter start";
  // CommandRecordText adds the device itself.
  record.What.chop(QStringLiteral(" to device %1").arg(frame.Address).size());
  // A value never read gives an empty text, unit included, which the record then shows as "not
  // read".
  const auto reading = [](const std::optional<std::int32_t>& value, const QString& unit) {
    return value ? QString::number(*value) + unit : QString();
  };
  switch (frame.Code) {
    case command::kStarterStart:
    case command::kStarterStop:
      record.Before = starter_ ? (*starter_ != 0 ? QStringLiteral("on") : QStringLiteral("off")) : QString();
      // A ReadBackCode other than 0 makes ResolveCommand wait for a reading. Only the starter and
      // protection commands set one; the others are written as soon as their reply window is over.
      command.ReadBackCode = command::kStarterState;
      command.Expected = frame.Code == command::kStarterStart ? 1 : 0;
      break;
    case command::kSetProtectionCurrent:
      record.Before = reading(protection_, QStringLiteral(" A"));
      command.ReadBackCode = command::kProtectionCurrent;
      command.Expected = frame.Value.Number;
      break;
    case command::kSetNumber:
      // The frame goes to the number the device has so far, so its address is the value before.
      record.Before = QStringLiteral("number %1").arg(frame.Address);
      break;
    case command::kSetSpeed:
      if (engine_ != nullptr) record.Before = QStringLiteral("%1 baud").arg(engine_->Port().BaudRate());
      break;
    default: break;
  }
  pending_ = std::move(command);
  answerTimer_.start();
}

// Serves three purposes in turn: the reply to a waiting command, the last known readings, and the
// reading that confirms a command. Request ids keep old news apart: for a command sent as request
// 41, a late reading for request 40 is ignored and one for 42 decides.
void Journal::FrameReceivedEvent(const FrameReceived& frame) {
  const RequestMatch& match = frame.Match;
  const bool answer = frame.Verdict == FrameVerdict::Accepted && match.Role == ReplyRole::Answer && match.SameCommand;
  if (!answer) return;
  const std::uint16_t code = frame.Fields.CommandCode;
  const bool readable = frame.Value.Kind != ValueKind::None && frame.Value.Kind != ValueKind::Unreadable;
  // While the reply window is open an answer is checked only against the command's own id. One
  // with another id, or none, is dropped without updating the last readings.
  if (pending_ && pending_->Answer.isEmpty()) {
    // Answered: the engine matched the device's own reply to the command's frame.
    if (match.Id == pending_->RequestId) ResolveCommand(true);
    return;
  }
  // Stored even when no command is pending, so that the next one has its value from before. An
  // unreadable reply leaves the last good reading in place.
  if (readable && code == command::kStarterState) starter_ = frame.Value.Number;
  if (readable && code == command::kProtectionCurrent) protection_ = frame.Value.Number;
  // Confirmed or not by the reading that answers a poll written after the command.
  if (!pending_ || code != pending_->ReadBackCode || !match.Id || *match.Id <= pending_->RequestId) return;
  if (!readable) return FinishCommand(QStringLiteral("the next reading could not be read"));
  const bool starter = code == command::kStarterState;
  const QString value = starter ? (frame.Value.Number != 0 ? QStringLiteral("on") : QStringLiteral("off"))
                                : QStringLiteral("%1 A").arg(frame.Value.Number);
  // For the starter any value other than 0 counts as on. The protection current must match
  // exactly: 30 asked and 29 read is not confirmed.
  const bool confirmed = starter ? (frame.Value.Number != 0) == (pending_->Expected != 0)
                                 : frame.Value.Number == pending_->Expected;
  FinishCommand(confirmed ? QStringLiteral("confirmed by the next reading (%1)").arg(value)
                          : QStringLiteral("not confirmed: the next reading is %1").arg(value));
}

void Journal::AnswerWaitOver() { ResolveCommand(false); }

void Journal::ReadingWaitOver() { FinishCommand(QStringLiteral("no reading after it")); }

void Journal::ResolveCommand(bool answered) {
  // Answer is also the mark that the reply window is over, so a second call changes nothing and a
  // late timeout cannot overwrite "answered".
  if (!pending_ || !pending_->Answer.isEmpty()) return;
  answerTimer_.stop();
  QString outcome = QStringLiteral("answered");
  if (!answered) {
    outcome = pending_->SurveyRunning ? QStringLiteral("no answer")
                                      : QStringLiteral("no answer read (replies are read only while a survey runs)");
  }
  pending_->Answer = outcome;
  // A reading can follow only from the polls of a running survey; without one the wait would be
  // pointless and the entry is written now.
  if (pending_->ReadBackCode != 0 && pending_->SurveyRunning) {
    readingTimer_.start();
    return;
  }
  FinishCommand(QString());
}

void Journal::FinishCommand(const QString& reading) {
  // A command whose reply window is still open is left alone, which is why callers that want it
  // closed call ResolveCommand first.
  if (!pending_ || pending_->Answer.isEmpty()) return;
  readingTimer_.stop();
  // Taken out and cleared before Append, which runs outside hooks: if one of them leads back here,
  // the command is not written twice.
  PendingCommand command = std::move(*pending_);
  pending_.reset();
  // Joins both parts, as in "answered; confirmed by the next reading (30 A)", or gives the answer
  // alone when no reading was awaited.
  command.Record.Outcome = reading.isEmpty() ? command.Answer : command.Answer + QStringLiteral("; ") + reading;
  Append(command.Time, JournalKind::Command, CommandRecordText(command.Record));
}

// The caller brings the finished outcome, so this goes straight to an entry and neither uses nor
// disturbs pending_.
void Journal::RecordCommand(const CommandRecord& record) { Add(JournalKind::Command, CommandRecordText(record)); }

// --- storage ---------------------------------------------------------------------------------

void Journal::Append(const QDateTime& time, JournalKind kind, const QString& text) {
  // The hooks come in pairs around each change to entries_, so that a view can announce rows
  // before they change and settle them afterwards. Keep the change itself between the two calls.
  if (OnEntryAdding) OnEntryAdding();
  // One entry, one line: a line break from outside (a port's message, a client id) would start
  // what reads as an entry of its own.
  QString oneLine = text;
  oneLine.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
  entries_.push_back(JournalEntry{time, kind, oneLine});
  if (OnEntryAdded) OnEntryAdded(entries_.back());
  WriteToFile(entries_.back());
  // With 20001 entries the oldest one goes. This bounds only the list in memory; the day file
  // keeps its line.
  if (entries_.size() > kMemoryEntries) {
    const std::size_t drop = entries_.size() - kMemoryEntries;
    if (OnEntriesDropping) OnEntriesDropping(drop);
    entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(drop));
    if (OnEntriesDropped) OnEntriesDropped();
  }
}

// Same order as Columns(). The chain hash is computed over these fields, so a change here also
// changes what a check of the files must compute.
QStringList Journal::Fields(const JournalEntry& entry) const {
  return {IsoLocalTime(entry.Time), QString::fromLatin1(JournalKindName(entry.Kind)), entry.Text, program_};
}

// For exports only: these lines carry no hash column, unlike those WriteToFile appends.
QByteArray Journal::Line(const JournalEntry& entry) const { return CsvLine(Fields(entry)).toUtf8(); }

void Journal::WriteToFile(const JournalEntry& entry) {
  // After one failure the file is not tried again in this run.
  if (directory_.isEmpty() || fileFailed_) return;
  const QDate date = entry.Time.date();
  // The day is that of the entry, not of the clock. A command sent at 23:59:59 and settled after
  // midnight reopens the earlier day's file, and the next entry switches to the new one.
  if (!file_.IsOpen() || date != fileDate_) {
    fileDate_ = date;
    if (!file_.Open(QDir(directory_).filePath(FileName(date)))) return FileFailed(file_.ErrorString());
    if (!file_.IsRegular()) return FileFailed(QStringLiteral("it is not a regular file"));
    LineFile::Header header = file_.EnsureHeader(JournalFileHeader());
    // A day's file begun before the journal kept its chain goes on, chained from here.
    if (header == LineFile::Header::Other) header = file_.EnsureHeader(UnchainedJournalHeader());
    switch (header) {
      case LineFile::Header::Written:
      case LineFile::Header::Same: break;
      case LineFile::Header::Other:
        return FileFailed(QStringLiteral("its first line is not the journal's header; it is left as it is"));
      case LineFile::Header::Failed: return FileFailed(file_.ErrorString());
    }
  }
  const QStringList fields = Fields(entry);
  const bool appended = file_.AppendAfterLast([&](const QByteArray& last) {
    // Under the file's lock: the entry follows from the line before it, whoever wrote that.
    QString previous;
    // The file has no entry yet, only a header or nothing, so the chain is carried over from an
    // earlier day.
    if (last.isEmpty() || last + '\n' == JournalFileHeader() || last + '\n' == UnchainedJournalHeader()) {
      previous = ChainStartBefore(fileDate_);
    } else {
      previous = LineHash(last).value_or(kChainStart);
    }
    // The hash covers the previous hash and this entry's fields and becomes the last column.
    // Altering a line therefore no longer fits its own hash, and removing one breaks the link to
    // the next.
    return CsvLine(fields + QStringList{ChainHash(previous, fields)}).toUtf8();
  });
  if (!appended) FileFailed(file_.ErrorString());
}

void Journal::FileFailed(const QString& why) {
  // Set before OnError runs, so an entry added from that hook stays in memory and does not try the
  // file again.
  fileFailed_ = true;
  const QString message =
      QStringLiteral("The journal cannot be written to %1: %2").arg(QDir::toNativeSeparators(file_.FileName()), why);
  file_.Close();
  if (OnError) OnError(message);
}

// Writes what is in memory, which leaves out entries dropped by the memory bound and those of
// other programs. Opening empties an existing file at once, so its former content is lost even if
// the writing then fails.
bool Journal::ExportCsv(const QString& path, QString* error) const {
  QFile out(path);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    if (error) *error = QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), out.errorString());
    return false;
  }
  QByteArray bytes = CsvLine(Columns()).toUtf8();
  for (const JournalEntry& entry : entries_) bytes += Line(entry);
  // QFile buffers, so a full disk may show only at the flush; checking the write alone could
  // report success for a file that is cut short.
  if (out.write(bytes) != bytes.size() || !out.flush()) {
    if (error) *error = QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), out.errorString());
    return false;
  }
  return true;
}

}  // namespace veltor
