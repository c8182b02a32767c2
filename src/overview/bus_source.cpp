/*
 * Polls the units of one bus through the main window's engine and port, and passes what it learns
 * to an OverviewSink. The line is shared: TryPoll borrows it with LendLine when the window has no
 * survey running, and TakenBack stops polling when the window wants it back. While polling is
 * wanted but not possible, the retry_ timer calls TryPoll again, until a start succeeds. Each
 * rotation arrives in Record, which reports availability, then values, then alarm changes.
 */
#include "overview/bus_source.h"

#include <exception>

#include "console/form.h"
#include "rotation/link_state.h"

namespace veltor {

// poller_ is built from numbers_, as the parameter has been moved from by then, so numbers_ must
// be declared before poller_.
BusSource::BusSource(TForm1& form, QString port, std::vector<std::int32_t> numbers, OverviewSink& sink,
                     QObject* parent)
    : QObject(parent),
      form_(form),
      port_(std::move(port)),
      numbers_(std::move(numbers)),
      sink_(sink),
      poller_(form.Engine, numbers_) {
  sink_.BusKnown(port_, true);
  poller_.SetResumeOnPortBack(true);
  poller_.OnRecord = [this](const RotationRecord& record) { Record(record); };
  poller_.OnPortLost = [this](const std::string& message) {
    const QString why = QStringLiteral("port lost: %1").arg(QString::fromStdString(message));
    for (const std::int32_t n : numbers_) sink_.UnitAvailability({port_, n}, false, why, form_.Engine.NowWallMs());
    sink_.SourceStatus(QStringLiteral("%1 was lost; waiting for it to come back").arg(port_));
  };
  poller_.OnPortBack = [this](const std::string& port) {
    sink_.SourceStatus(QStringLiteral("The port is back (%1); polling devices %2 again")
                           .arg(QString::fromStdString(port), NumberText()));
  };
  retry_.setInterval(kRetryMs);
  connect(&retry_, &QTimer::timeout, this, [this] { TryPoll(); });
  for (const std::int32_t n : numbers_) sink_.UnitKnown({port_, n});
}

BusSource::~BusSource() { Stop(); }

QString BusSource::NumberText() const {
  QStringList numbers;
  for (const std::int32_t n : numbers_) numbers << QString::number(n);
  return numbers.join(QStringLiteral(", "));
}

void BusSource::Start() {
  wanted_ = true;
  TryPoll();
  if (!poller_.Running()) retry_.start();
}

void BusSource::Stop() {
  // Cleared first, so that TakenBack can no longer start the timer. When the line is not lent
  // there is no polling to stop: TakenBack has done it, or it never began.
  wanted_ = false;
  retry_.stop();
  if (form_.LineLent()) {
    poller_.Stop();
    form_.LineReturned();
  }
}

void BusSource::TryPoll() {
  if (!wanted_ || poller_.Running()) return;
  if (form_.Engine.SurveyActive) {
    const QString what = form_.Engine.SearchActive
                             ? QStringLiteral("a number search")
                             : QStringLiteral("the survey of device %1")
                                   .arg(QString::fromStdString(form_.Engine.DeviceNumberAsTyped()).trimmed());
    sink_.SourceStatus(QStringLiteral("Paused: the main window has the line for %1 on %2. The overview polls "
                                      "again once it stops.")
                           .arg(what, form_.BComPort1.Port()));
    return;
  }
  // The port is picked for the window only while it has none open, or at the start: a port
  // the operator picked in the window since stays his.
  if (form_.BComPort1.Connected() && form_.BComPort1.Port() != port_ && started_) {
    sink_.SourceStatus(QStringLiteral("Paused: the main window uses %1. The overview polls again once %2 is "
                                      "picked there again.")
                           .arg(form_.BComPort1.Port(), port_));
    return;
  }
  // Set before the port is opened, so a failed first attempt counts as the start too, and another
  // port the operator opens after that is left alone. A return for a running survey comes earlier
  // and does not count.
  started_ = true;
  if (!form_.BComPort1.Connected() || form_.BComPort1.Port() != port_) {
    const int index = form_.ComboBox1->findText(port_);
    if (index < 0) {
      sink_.SourceStatus(QStringLiteral("%1 is not in the port list").arg(port_));
      return;
    }
    form_.ComboBox1->SetItemIndex(index);
    QString failure;
    // A refusal and an exception both become a status text, and the timer tries again; an
    // exception must not escape from a slot into Qt's event loop.
    try {
      if (!form_.OpenPort()) failure = QStringLiteral("it does not open");
    } catch (const std::exception& error) {
      failure = QString::fromUtf8(error.what());
    }
    if (!failure.isEmpty()) {
      sink_.SourceStatus(QStringLiteral("Cannot open %1: %2; trying again").arg(port_, failure));
      return;
    }
  }
  retry_.stop();
  form_.LendLine(QStringLiteral("Overview polls the bus; Start takes over"), [this] { TakenBack(); });
  poller_.Start();
  // The time for a round is reckoned at 1.76 s per device: 5 devices give 8.8, and 3 give 5.28,
  // shown as 5.3.
  sink_.SourceStatus(QStringLiteral("Polling devices %1 on %2, round-robin: each unit every %3 s")
                         .arg(NumberText(), port_)
                         .arg(static_cast<double>(numbers_.size()) * 1.76, 0, 'f', 1));
}

void BusSource::TakenBack() {
  poller_.Stop();
  sink_.SourceStatus(QStringLiteral("Paused: the main window took the line; the overview polls again once it is free."));
  if (wanted_) retry_.start();
}

void BusSource::SurveyInWindow(std::int32_t number) {
  // Another device surveyed in the window stops first; a lent line comes back on the start.
  if (form_.Engine.SurveyActive && !form_.LineLent()) form_.Guarded([this] { form_.Button1Click(nullptr); });
  // Button1Click both stops and starts, so with a survey still running here the click below would
  // stop it instead of starting the new one.
  if (form_.Engine.SurveyActive && !form_.LineLent()) return;
  form_.MaskEdit1->SetEditText(QStringLiteral("%1").arg(number, 3, 10, QLatin1Char('0')));
  form_.Guarded([this] { form_.Button1Click(nullptr); });
  form_.show();
  form_.raise();
  form_.activateWindow();
}

void BusSource::Alarm(const UnitKey& key, AlarmKind kind, std::optional<bool>& known,
                      const std::optional<AlarmReport>& report, std::int64_t wallMs) {
  if (!report) return;  // not read in this rotation: nothing learnt
  const bool raised = report->Flag != 0;
  // A first report counts as a change only when the alarm is raised, so a bus without alarms
  // starts silently. Flags 0, 1, 1, 0 give two calls: raised at the second, cleared at the fourth.
  const bool change = known ? *known != raised : raised;
  known = raised;
  if (change) sink_.AlarmChange(key, kind, raised, *report, wallMs);
}

void BusSource::Record(const RotationRecord& record) {
  if (!record.Number) return;
  const UnitKey key{port_, *record.Number};
  const bool online = record.EndLink == LinkState::Ok;
  sink_.UnitAvailability(key, online, online ? QString() : QString::fromLatin1(LinkStateText(record.EndLink)),
                         record.WallMs());
  const auto label = labels_.find(*record.Number);
  sink_.UnitRecord(key, record, label == labels_.end() ? UnitLabels{} : label->second);
  // A failed rotation leaves known_ untouched, so it outlives an outage: an alarm raised before
  // the outage and gone after it is reported cleared by the first good record that holds its
  // report.
  if (!online) return;
  Known& known = known_[*record.Number];
  Alarm(key, AlarmKind::Asymmetry, known.Asymmetry, record.Asymmetry, record.WallMs());
  Alarm(key, AlarmKind::Overcurrent, known.Overcurrent, record.Overcurrent, record.WallMs());
}

}  // namespace veltor
