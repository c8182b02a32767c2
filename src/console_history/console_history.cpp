/*
 * Connects a recorder, a journal and a trend store to one form's engine and shows the recording's
 * state in the menu, the line monitor and the window's tooltip. The recorder and the trend observe
 * the engine directly, the journal through Attach(). The recorder reports back through Changed(),
 * which compares its state with the last one seen. The error text in failure_ serves the status
 * and also keeps a failed recording from being journalled as stopped.
 */
#include "console_history/console_history.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QTimer>

#include "console/console_menu.h"
#include "console/form.h"
#include "monitor/monitor_window.h"
#include "toolkit/file_dialogs.h"
#include "history_views/journal_view.h"
#include "history_views/trend_view.h"

namespace veltor {

namespace {
const QString kRecordingFolder = QStringLiteral("recording");
}

// Members are built in declaration order, so clock_ must stay declared ahead of recorder_,
// journal_ and trend_, which are constructed from it.
ConsoleHistory::ConsoleHistory(TForm1& form, const QString& journalDirectory, WallClock clock)
    : form_(form),
      clock_(clock ? std::move(clock) : WallClockOf(form.Engine.ClockInUse())),
      recorder_(clock_),
      journal_(journalDirectory, clock_),
      trend_(clock_) {
  AskPath = [this](const QString& suggested) {
    return QFileDialog::getSaveFileName(&form_, QStringLiteral("Record the survey"), suggested,
                                        QStringLiteral("CSV files (*.csv)"));
  };
  recorder_.OnChanged = [this] { Changed(); };
  recorder_.OnError = [this](const QString& message) {
    failure_ = message;
    journal_.Add(JournalKind::Recording, message);
    ShowLater(message);
  };
  journal_.OnError = [this](const QString& message) { ShowLater(message); };
  form_.Engine.AddObserver(&recorder_);
  form_.Engine.AddObserver(&trend_);
  journal_.Attach(form_.Engine);
  form_.OnSettingRefused = [this](const QString& what, std::int32_t device, const QString& why) {
    CommandRecord record;
    record.Origin = journal_.Origin();
    record.Device = device;
    record.Port = form_.Engine.Port().Port();
    record.What = what;
    record.Outcome = QStringLiteral("refused: %1; nothing was sent").arg(why);
    journal_.RecordCommand(record);
  };
}

ConsoleHistory::~ConsoleHistory() {
  form_.Engine.RemoveObserver(&recorder_);
  form_.Engine.RemoveObserver(&trend_);
  // journal_, monitor_ and failure_ are destroyed before recorder_, so a change it raised while
  // being destroyed would run Changed() on dead members.
  recorder_.OnChanged = nullptr;
  form_.OnSettingRefused = nullptr;
}

void ConsoleHistory::AddMenuItems(ConsoleMenu& menu) {
  recordAction_ = menu.AddItem(QStringLiteral("Record…"), QKeySequence(QStringLiteral("Ctrl+R")), [this] { RecordClicked(); });
  Changed();
}

void ConsoleHistory::AddTabs(MonitorWindow& monitor) {
  monitor_ = &monitor;
  monitor.AddTab(new JournalView(journal_), QStringLiteral("Journal"));
  monitor.AddTab(new TrendView(trend_, clock_), QStringLiteral("Trend"));
  Changed();
}

bool ConsoleHistory::StartRecording(const QString& path, Recorder::StartMode mode) {
  // An old failure left here would suppress the "recording stopped" entry of the new recording and
  // come back as the status after it.
  failure_.clear();
  if (!recorder_.Start(path, mode)) {
    failure_ = recorder_.LastError();
    journal_.Add(JournalKind::Recording, failure_);
    Changed();
    return false;
  }
  journal_.Add(JournalKind::Recording,
               QStringLiteral("recording started: %1").arg(QDir::toNativeSeparators(recorder_.FilePath())));
  return true;
}

void ConsoleHistory::StopRecording() { recorder_.Stop(); }

void ConsoleHistory::RecordClicked() {
  if (recorder_.Recording()) {
    StopRecording();
    return;
  }
  const QString name = QStringLiteral("veltor-%1.csv").arg(clock_().date().toString(Qt::ISODate));
  const QString path = AskPath ? AskPath(SuggestedSavePath(kRecordingFolder, name)) : QString();
  // Empty means cancelled or no AskPath set; leaving here keeps the remembered folder as it was.
  if (path.isEmpty()) return;
  RememberSaveFolder(kRecordingFolder, path);
  if (!StartRecording(path, Recorder::StartMode::Replace)) form_.Feedback.ShowMessage(recorder_.LastError());
}

QString ConsoleHistory::StatusText() const {
  if (recorder_.Recording()) return recorder_.StatusText();
  if (!failure_.isEmpty()) return failure_;
  return QStringLiteral("Not recording");
}

void ConsoleHistory::Changed() {
  const bool recording = recorder_.Recording();
  // Only the step from recording to stopped is journalled: with wasRecording_ true and recording
  // false one entry is written, then wasRecording_ turns false and a repeated call adds none.
  // After a failure, OnError has already journalled the reason.
  if (wasRecording_ && !recording && failure_.isEmpty()) {
    journal_.Add(JournalKind::Recording, QStringLiteral("recording stopped: %1 rows in %2")
                                             .arg(recorder_.Rows())
                                             .arg(QDir::toNativeSeparators(recorder_.FilePath())));
  }
  wasRecording_ = recording;
  // Null until AddMenuItems() runs; a recording can start without a menu.
  if (recordAction_ != nullptr) {
    recordAction_->setText(recording ? QStringLiteral("Stop recording") : QStringLiteral("Record…"));
  }
  const QString status = StatusText();
  if (monitor_) monitor_->SetStatusText(status);
  form_.setToolTip(recording ? status : QString());
}

// Shown once the engine's event is over, so the box's own event loop never runs inside it.
void ConsoleHistory::ShowLater(const QString& message) {
  OperatorFeedback* feedback = &form_.Feedback;
  // With form_ as context, Qt drops the call if the form is destroyed first, so the captured
  // pointer to its Feedback is not used after that.
  QTimer::singleShot(0, &form_, [feedback, message] { feedback->ShowMessage(message); });
}

}  // namespace veltor
