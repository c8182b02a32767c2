#include "history/recorder.h"

#include <QDir>
#include <QFileInfo>

#include "history/csv.h"

namespace veltor {

namespace {

QString Number(const std::optional<std::int32_t>& value) { return value ? QString::number(*value) : QString(); }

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

Recorder::~Recorder() { file_.close(); }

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

QString Recorder::FormatRow(const Rotation& rotation) {
  QStringList fields;
  fields << IsoLocalTime(rotation.Time) << Number(rotation.Device);
  for (const auto& phase : rotation.Phase) fields << Number(phase);
  fields << (rotation.Starter ? (*rotation.Starter != 0 ? QStringLiteral("on") : QStringLiteral("off")) : QString());
  fields << (rotation.Mode ? (*rotation.Mode != 0 ? QStringLiteral("remote") : QStringLiteral("local")) : QString());
  AddAlarm(fields, rotation.Asymmetry);
  AddAlarm(fields, rotation.Overcurrent);
  fields << Number(rotation.Protection) << QString::fromLatin1(LinkStateText(rotation.Link))
         << QString::number(rotation.Counters.Requests) << QString::number(rotation.Counters.Replies)
         << QString::number(rotation.Counters.Errors);
  return CsvLine(fields);
}

QString Recorder::DailyPath(const QString& path, const QDate& date) {
  const QFileInfo info(path);
  QString base = info.fileName();
  if (base.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive)) base.chop(4);
  return info.dir().filePath(base + QLatin1Char('-') + date.toString(Qt::ISODate) + QStringLiteral(".csv"));
}

QString Recorder::StatusText() const {
  if (!Recording()) return {};
  return QStringLiteral("Recording %1: %2 rows").arg(QFileInfo(file_.fileName()).fileName()).arg(rows_);
}

bool Recorder::Start(const QString& path) {
  Stop();
  error_.clear();
  rows_ = 0;
  startPath_ = path;
  fileDate_ = Clock()().date();
  if (!Open(path, false)) {
    Changed();
    return false;
  }
  Changed();
  return true;
}

void Recorder::Stop() {
  if (!file_.isOpen()) return;
  file_.close();
  Changed();
}

bool Recorder::Open(const QString& path, bool append) {
  file_.close();
  file_.setFileName(path);
  const QIODevice::OpenMode mode = QIODevice::WriteOnly | (append ? QIODevice::Append : QIODevice::Truncate);
  if (!file_.open(mode)) {
    error_ = QStringLiteral("Cannot record to %1: %2").arg(QDir::toNativeSeparators(path), file_.errorString());
    return false;
  }
  if (file_.size() == 0 && !WriteText(CsvLine(Columns()))) {
    file_.close();
    return false;
  }
  return true;
}

bool Recorder::WriteText(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  if (file_.write(bytes) != bytes.size() || !file_.flush()) {
    error_ = QStringLiteral("Recording stopped: cannot write %1: %2")
                 .arg(QDir::toNativeSeparators(file_.fileName()), file_.errorString());
    return false;
  }
  // A file whose folder was removed still takes writes that go nowhere; say so instead.
  if (!QFileInfo::exists(file_.fileName())) {
    error_ = QStringLiteral("Recording stopped: %1 no longer exists (was its folder removed?)")
                 .arg(QDir::toNativeSeparators(file_.fileName()));
    return false;
  }
  return true;
}

void Recorder::OnRotation(const Rotation& rotation) {
  if (!file_.isOpen()) return;
  const QDate date = rotation.Time.date();
  if (date != fileDate_) {
    fileDate_ = date;
    if (!Open(DailyPath(startPath_, date), true)) {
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
  file_.close();
  if (OnError) OnError(message);
  Changed();
}

void Recorder::Changed() {
  if (OnChanged) OnChanged();
}

}  // namespace veltor
