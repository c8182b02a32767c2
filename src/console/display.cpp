// What the operator sees of the exchange: the device display, the counters, the alarms with
// the "EMERGENCY" blink, the lost connection and the end of a number search.

#include <QString>
#include <initializer_list>

#include "console/form.h"
#include "protocol/device_rules.h"
#include "toolkit/error_guard.h"

namespace veltor {

namespace {

// The asymmetry prefixes spell the Cyrillic word "Фаза" followed by the Latin letters A, B, C.
const QString kAsymmetryPrefixA = QStringLiteral("\u0424\u0430\u0437\u0430 A-");
const QString kAsymmetryPrefixB = QStringLiteral("   \u0424\u0430\u0437\u0430 B-");
const QString kAsymmetryPrefixC = QStringLiteral("   \u0424\u0430\u0437\u0430 C-");

// Text changes that leave a control as it is repaint nothing: a survey sets the same values
// several times a second.
template <typename W>
void SetText(W* widget, const QString& text) {
  if (widget->text() != text) widget->setText(text);
}

}  // namespace

void TForm1::ReplyAccepted(std::uint16_t /*code*/) { SetText(Label7, QString()); }

void TForm1::CountersChanged(const ExchangeCounters& /*counters*/) { ShowCounters(); }

void TForm1::ShowCounters() {
  const auto panel = [this](int index, std::int32_t value) {
    const QString text = QString::number(value);
    if (StatusBar1->PanelText(index) != text) StatusBar1->SetPanelText(index, text);
  };
  panel(1, Engine.RequestCount);
  panel(3, Engine.ReplyCount);
  panel(5, Engine.ErrorCount);
}

void TForm1::NoConnection() {
  SetText(Label7, QStringLiteral("No connection !!!"));
  ClearDeviceDisplay();
}

void TForm1::ClearDeviceDisplay() {
  for (QLineEdit* edit : {Edit1, Edit2, Edit3}) SetText(edit, QString());
  for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{
           CheckBox1, CheckBox2, RadioButton3, RadioButton4, RadioButton5, RadioButton6}) {
    button->setChecked(false);
  }
  if (!GroupBox1->title().isEmpty()) GroupBox1->setTitle(QString());
  for (QLabel* label : {Label6, Label8, Label9}) SetText(label, QString());
}

void TForm1::ShowPhaseCurrent(int phase, std::int32_t value) {
  QLineEdit* const edits[] = {Edit1, Edit2, Edit3};
  if (phase < 0 || phase > 2) return;
  SetText(edits[phase], QString::number(value));
}

void TForm1::ShowStarterState(std::int32_t value) {
  RadioButton5->setChecked(value != 0);
  RadioButton6->setChecked(value == 0);
}

void TForm1::ShowControlMode(std::int32_t value) {
  if (value == 0) {
    RadioButton3->setChecked(true);
    RadioButton4->setChecked(false);
    Button2->setEnabled(false);
    Button3->setEnabled(false);
    Button5->setEnabled(false);
    return;
  }
  RadioButton3->setChecked(false);
  RadioButton4->setChecked(true);
  Button3->setEnabled(true);
  Button5->setEnabled(true);
  // The starter may only be started remotely while no alarm is reported.
  if (StarterPermission(true, true, AsymmetryAlarm || OvercurrentAlarm) == CommandPermission::Allowed) {
    Button2->setEnabled(true);
  }
}

void TForm1::ShowAlarm(AlarmKind kind, const AlarmReport& report) {
  const bool asymmetry = kind == AlarmKind::Asymmetry;
  QCheckBox* const checkBox = asymmetry ? CheckBox1 : CheckBox2;
  bool& alarmFlag = asymmetry ? AsymmetryAlarm : OvercurrentAlarm;
  const QString a = QString::number(report.PhaseA);
  const QString b = QString::number(report.PhaseB);
  const QString c = QString::number(report.PhaseC);

  if (report.Flag != 0) {
    checkBox->setChecked(true);
    Timer3->SetEnabled(true);  // an already running blink keeps its tick
    Button2->setEnabled(false);
    alarmFlag = true;
    if (asymmetry) {
      Label8->setText(kAsymmetryPrefixA + a + kAsymmetryPrefixB + b + kAsymmetryPrefixC + c);
    } else {
      Label8->setText(QStringLiteral("Phase A-") + a + QStringLiteral("   Phase B-") + b +
                      QStringLiteral("   Phase C-") + c);
    }
    Label9->setText(QStringLiteral("Current emergency value"));
  } else {
    // The texts of the last alarm stay on show.
    checkBox->setChecked(false);
    alarmFlag = false;
    GroupBox1->setTitle(QString());
  }
}

void TForm1::ShowProtectionCurrent(std::int32_t value) { SetText(Label6, QString::number(value)); }

void TForm1::ShowFoundNumber(std::optional<std::int32_t> number) {
  // A data field that is empty or no number leaves the field empty; the search still ends.
  if (number) MaskEdit3->setText(QString::number(*number));
}

void TForm1::Timer3Timer(QObject* /*Sender*/) {
  Timer3->SetEnabled(false);
  GroupBox1->setTitle(GroupBox1->title().isEmpty() ? QStringLiteral("EMERGENCY") : QString());
}

void TForm1::SearchEnded(bool found) {
  AfterEvent([this, found] {
    if (found) {
      Feedback.WarningBeep();
      return;
    }
    Feedback.ErrorBeep();
    Feedback.ShowMessage(QStringLiteral(" Change speed"));
    Feedback.ShowMessage(QStringLiteral(" Repeat request"));
  });
}

void TForm1::WriteFailed(FrameKind kind, const std::string& message) {
  switch (kind) {
    case FrameKind::Poll:
    case FrameKind::Command:
      // The port's own message is replaced by this one.
      AfterEvent([this] { Feedback.ShowMessage(QStringLiteral("Port emergency turn-off")); });
      break;
    case FrameKind::Probe:
      AfterEvent([this, text = ErrorBoxText(QString::fromStdString(message))] { Feedback.ShowError(text); });
      break;
    case FrameKind::SetNumber:
    case FrameKind::SetSpeed:
      break;  // the error leaves the button's handler and is shown by the default error handler
  }
}

void TForm1::HandlerFailed(const std::string& message) {
  AfterEvent([this, text = ErrorBoxText(QString::fromStdString(message))] { Feedback.ShowError(text); });
}

}  // namespace veltor
