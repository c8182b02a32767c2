#pragma once
// What the console keeps of a shift, wired to the window: the recording ("Record…" in the
// context menu, or --record), the always-on event journal and the trend's data, with the
// journal and trend tabs and the recording's status in the line monitor.

#include <QPointer>
#include <QString>
#include <functional>

#include "history/journal.h"
#include "history/recorder.h"
#include "history/trend_store.h"

class QAction;

namespace veltor {

class ConsoleMenu;
class MonitorWindow;
class TForm1;

class ConsoleHistory {
 public:
  // Observes the window's engine from now on; `journalDirectory` holds the journal's files.
  // The recording, the journal and the trend keep the engine's time unless given a clock.
  explicit ConsoleHistory(TForm1& form, const QString& journalDirectory = Journal::DefaultDirectory(),
                        WallClock clock = {});
  ~ConsoleHistory();
  ConsoleHistory(const ConsoleHistory&) = delete;
  ConsoleHistory& operator=(const ConsoleHistory&) = delete;

  // "Record…" / "Stop recording" (Ctrl+R).
  void AddMenuItems(ConsoleMenu& menu);
  // The "Journal" and "Trend" tabs and the recording's status line; the monitor may go first.
  void AddTabs(MonitorWindow& monitor);

  // Starts recording into `path`: a new file, or an earlier recording that goes on (Replace:
  // emptied first). False when the file is refused: the reason is in Recording().LastError()
  // and in the journal.
  bool StartRecording(const QString& path, Recorder::StartMode mode = Recorder::StartMode::Continue);
  void StopRecording();
  // The menu item: asks for a file and starts, or stops a running recording. The dialog asks
  // before it names a file that exists, so that file is replaced.
  void RecordClicked();
  // Asks for the file to record into, starting at `suggested` (a save dialog unless
  // replaced); empty: cancelled.
  std::function<QString(const QString& suggested)> AskPath;

  Recorder& Recording() { return recorder_; }
  Journal& EventJournal() { return journal_; }
  TrendStore& Trend() { return trend_; }
  // "Recording shift.csv: 12 rows", the last failure, or "Not recording".
  QString StatusText() const;

 private:
  void Changed();
  void ShowLater(const QString& message);

  TForm1& form_;
  WallClock clock_;
  Recorder recorder_;
  Journal journal_;
  TrendStore trend_;
  QPointer<MonitorWindow> monitor_;
  QAction* recordAction_ = nullptr;
  QString failure_;
  bool wasRecording_ = false;
};

}  // namespace veltor
