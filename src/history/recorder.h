#pragma once
// The recorder: one CSV row per completed poll rotation, handed to the system as it is
// written, a new file for each day past midnight. A row goes into the file whole or not at all.
// A file that cannot be written stops the recording with one message; the survey itself is
// never touched.

#include <QDate>
#include <QString>
#include <QStringList>
#include <functional>

#include "history/line_file.h"
#include "rotation/rotation_collector.h"

namespace veltor {

class Recorder : public RotationCollector {
 public:
  explicit Recorder(WallClock clock = SystemClock());
  ~Recorder() override;

  enum class StartMode {
    Continue,  // an earlier recording in the file goes on after its last row
    Replace,   // the file is emptied first (the operator chose to replace it)
  };

  // Starts recording into `path`: a new file, or a regular file that is empty or starts with
  // this recorder's header (Replace: any regular file). Anything else is refused, left as it
  // is: LastError() says why, and OnError is not called (the caller shows it).
  bool Start(const QString& path, StartMode mode = StartMode::Continue);
  void Stop();

  bool Recording() const { return file_.IsOpen(); }
  QString FilePath() const { return file_.FileName(); }  // the file being written now
  qint64 Rows() const { return rows_; }                  // rows written since Start
  QString LastError() const { return error_; }
  // "Recording shift.csv: 12 rows", or an empty text while not recording.
  QString StatusText() const;

  // Called once when writing fails; the recording has stopped by then.
  std::function<void(const QString& message)> OnError;
  // Called after Start, after every row and after Stop.
  std::function<void()> OnChanged;

  static const QStringList& Columns();
  static QString FormatRow(const RotationRecord& rotation);
  // The file for `date` of a recording started as `path`: "dir/shift.csv" -> "dir/shift-2026-12-23.csv".
  static QString DailyPath(const QString& path, const QDate& date);

 protected:
  void OnRotation(const RotationRecord& rotation) override;

 private:
  bool Open(const QString& path, StartMode mode);
  bool WriteText(const QString& text);
  void Fail(const QString& message);
  void Changed();

  LineFile file_;
  QString startPath_;
  QDate fileDate_;
  qint64 rows_ = 0;
  QString error_;
};

}  // namespace veltor
