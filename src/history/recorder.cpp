/*
 * Turns each completed poll rotation into one CSV row and appends it to a file through the line
 * writer, which is also the only record of whether a recording is running. Starting opens the file
 * and checks its header; from then on every rotation is compared with the file's date, formatted,
 * written and counted. A rotation dated on another day first moves the recording to a file named
 * after that day. A failed open or write during a rotation closes the file, so later rotations are
 * ignored until the next start.
 */
#include "history/recorder.h"

#include <QDir>
#include <QFileInfo>

#include "history/csv.h"
#include "rotation/link_state.h"

namespace veltor {

namespace {

// A missing value becomes an empty cell, so it stays distinct from a measured 0.
QString Number(const std::optional<std::int32_t>& value) { return value ? QString::number(*value) : QString(); }

// Adds four fields in either case: without a report they are empty, so the columns after them keep
// their places.
void AddAlarm(QStringList& fields, const std::optional<AlarmReport>& report) {
  if (!report) {
    fields << QString() << QString() << QString() << QString();
    return;
  }
  fields << QString::number(report->Flag) << QString::number(report->PhaseA) << QString::number(report->PhaseB)
         << QString::number(report->PhaseC);
}

}  // namespace

Recorder::Recorder(WallClock clock) : RotationCollector(std::move(clock)) {}

// Closes the file directly rather than through Stop(), so OnChanged is not called during
// destruction.
Recorder::~Recorder() { file_.Close(); }

// The order must match FormatRow() field by field. An existing file is continued only if it starts
// with exactly this header, so renaming or moving a column makes older recordings refused.
const QStringList& Recorder::Columns() {
  static const QStringList columns{
      QStringLiteral("time"),          QStringLiteral("device"),        QStringLiteral("phase_a"),
      QStringLiteral("phase_b"),       QStringLiteral("phase_c"),       QStringLiteral("starter"),
      QStringLiteral("control_mode"),  QStringLiteral("asymmetry"),     QStringLiteral("asymmetry_a"),
      QStringLiteral("asymmetry_b"),   QStringLiteral("asymmetry_c"),   QStringLiteral("overcurrent"),
      QStringLiteral("overcurrent_a"), QStringLiteral("overcurrent_b"), QStringLiteral("overcurrent_c"),
      QStringLiteral("protection_current"), QStringLiteral("link"),     QStringLiteral("requests"),
      QStringLiteral("replies"),       QStringLiteral("errors")};
  return columns;
}

QString Recorder::FormatRow(const RotationRecord& rotation) {
  QStringList fields;
  fields << IsoLocalTime(rotation.Wall) << Number(rotation.Number);
  for (const auto& phase : rotation.Phase) fields << Number(phase);
  fields << (rotation.Starter ? (*rotation.Starter != 0 ? QStringLiteral("on") : QStringLiteral("off")) : QString());
  fields << (rotation.Mode ? (*rotation.Mode != 0 ? QStringLiteral("remote") : QStringLiteral("local")) : QString());
  AddAlarm(fields, rotation.Asymmetry);
  AddAlarm(fields, rotation.Overcurrent);
  fields << Number(rotation.Protection) << QString::fromLatin1(LinkStateText(rotation.WorstLink))
         << QString::number(rotation.Counters.Requests) << QString::number(rotation.Counters.Replies)
         << QString::number(rotation.Counters.Errors);
  return CsvLine(fields);
}

// Only a final ".csv" in any case is dropped: "shift.CSV" gives "shift-2026-12-23.csv", while
// "shift.txt" gives "shift.txt-2026-12-23.csv".
QString Recorder::DailyPath(const QString& path, const QDate& date) {
  const QFileInfo info(path);
  QString base = info.fileName();
  if (base.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive)) base.chop(4);
  return info.dir().filePath(base + QLatin1Char('-') + date.toString(Qt::ISODate) + QStringLiteral(".csv"));
}

QString Recorder::StatusText() const {
  if (!Recording()) return {};
  return QStringLiteral("Recording %1: %2 rows").arg(QFileInfo(file_.FileName()).fileName()).arg(rows_);
}

bool Recorder::Start(const QString& path, StartMode mode) {
  Stop();
  error_.clear();
  rows_ = 0;
  startPath_ = path;
  // If midnight passes before the first rotation, this file keeps only its header and the first
  // row goes to the new day's file.
  fileDate_ = Clock()().date();
  const bool started = Open(path, mode);
  Changed();
  return started;
}

void Recorder::Stop() {
  if (!file_.IsOpen()) return;
  file_.Close();
  Changed();
}

bool Recorder::Open(const QString& path, StartMode mode) {
  const QString shown = QDir::toNativeSeparators(path);
  auto refuse = [&](const QString& why) {
    error_ = QStringLiteral("Cannot record to %1: %2").arg(shown, why);
    // Recording() is true while the file is open, so a refused file must be closed here.
    file_.Close();
    return false;
  };
  // Only a regular file is ever emptied.
  if (!file_.Open(path, mode == StartMode::Replace ? LineFile::Mode::Replace : LineFile::Mode::Append)) {
    return refuse(file_.ErrorString());
  }
  if (!file_.IsRegular()) return refuse(QStringLiteral("it is not a regular file (a FIFO or a device)"));
  switch (file_.EnsureHeader(CsvLine(Columns()).toUtf8())) {
    case LineFile::Header::Written:
    case LineFile::Header::Same: return true;
    case LineFile::Header::Other:
      return refuse(QStringLiteral("it holds something other than a recording (its first line is not the "
                                   "recording's header); it is left as it is"));
    case LineFile::Header::Failed: break;
  }
  return refuse(file_.ErrorString());
}

bool Recorder::WriteText(const QString& text) {
  if (!file_.Append(text.toUtf8())) {
    error_ = QStringLiteral("Recording stopped: cannot write %1: %2")
                 .arg(QDir::toNativeSeparators(file_.FileName()), file_.ErrorString());
    return false;
  }
  // A file whose folder was removed still takes writes that go nowhere; say so instead.
  if (!QFileInfo::exists(file_.FileName())) {
    error_ = QStringLiteral("Recording stopped: %1 no longer exists (was its folder removed?)")
                 .arg(QDir::toNativeSeparators(file_.FileName()));
    return false;
  }
  return true;
}

void Recorder::OnRotation(const RotationRecord& rotation) {
  if (!file_.IsOpen()) return;
  const QDate date = rotation.Wall.date();
  if (date != fileDate_) {
    // Names are built from startPath_, not the current file, so dates do not pile up. Continue
    // keeps rows already in that day's file, and rows_ counts on across files.
    fileDate_ = date;
    if (!Open(DailyPath(startPath_, date), StartMode::Continue)) {
      Fail(QStringLiteral("Recording stopped. ") + error_);
      return;
    }
  }
  if (!WriteText(FormatRow(rotation))) {
    Fail(error_);
    return;
  }
  ++rows_;
  Changed();
}

void Recorder::Fail(const QString& message) {
  // Closed before the callbacks, so they already see Recording() as false.
  file_.Close();
  if (OnError) OnError(message);
  Changed();
}

void Recorder::Changed() {
  if (OnChanged) OnChanged();
}

}  // namespace veltor
