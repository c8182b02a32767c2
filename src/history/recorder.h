#pragma once
// The recorder: one CSV row per completed poll rotation, flushed as it is written, a new file
// for each day past midnight. A file that cannot be written stops the recording with one
// message; the survey itself is never touched.

#include <QDate>
#include <QFile>
#include <QString>
#include <QStringList>
#include <functional>

#include "history/rotation.h"

namespace veltor {

class Recorder : public RotationCollector {
 public:
  explicit Recorder(WallClock clock = SystemClock());
  ~Recorder() override;

  // Starts recording into `path` (emptied first, then the header row). False when the file
  // cannot be opened: LastError() says why, and OnError is not called (the caller shows it).
  bool Start(const QString& path);
  void Stop();

  bool Recording() const { return file_.isOpen(); }
  QString FilePath() const { return file_.fileName(); }  // the file being written now
  qint64 Rows() const { return rows_; }                  // rows written since Start
  QString LastError() const { return error_; }
  // "Recording shift.csv: 12 rows", or an empty text while not recording.
  QString StatusText() const;

  // Called once when writing fails; the recording has stopped by then.
  std::function<void(const QString& message)> OnError;
  // Called after Start, after every row and after Stop.
  std::function<void()> OnChanged;

  static const QStringList& Columns();
  static QString FormatRow(const Rotation& rotation);
  // The file for `date` of a recording started as `path`: "dir/shift.csv" -> "dir/shift-2026-12-23.csv".
  static QString DailyPath(const QString& path, const QDate& date);

 protected:
  void OnRotation(const Rotation& rotation) override;

 private:
  bool Open(const QString& path, bool append);
  bool WriteText(const QString& text);
  void Fail(const QString& message);
  void Changed();

  QFile file_;
  QString startPath_;
  QDate fileDate_;
  qint64 rows_ = 0;
  QString error_;
};

}  // namespace veltor
