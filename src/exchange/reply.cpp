#include <QString>
#include <optional>

#include "console/form.h"
#include "protocol/command_catalogue.h"
#include "protocol/reply_reading.h"

namespace veltor {

namespace {

// What differs between the two alarm reports.
struct AlarmItems {
  QCheckBox* checkBox;
  bool& alarmFlag;
  QString prefixA;
  QString prefixB;
  QString prefixC;
};

// The asymmetry prefixes spell the Cyrillic word "Фаза" followed by the Latin letters A, B, C.
const QString kAsymmetryPrefixA = QStringLiteral("\u0424\u0430\u0437\u0430 A-");
const QString kAsymmetryPrefixB = QStringLiteral("   \u0424\u0430\u0437\u0430 B-");
const QString kAsymmetryPrefixC = QStringLiteral("   \u0424\u0430\u0437\u0430 C-");

}  // namespace

// Every reading here fails quietly: a reply that cannot be read is dropped where its reading
// fails, keeping what was already done, so one bad frame never disturbs the replies after it.
void TForm1::ProcessReply(const std::string& payload) {
  const ReplyReading reading = ReadReply(payload);
  if (!reading.Accepted()) return;
  const ReplyFields& reply = reading.Fields;

  const std::optional<std::int32_t> deviceNumber = ReadDecimalNumber(DeviceNumberText);
  if (!deviceNumber || *deviceNumber != reply.Address) return;

  ReplyData = reply.Data;

  AwaitingReply = false;
  MissedReplies = 0;
  Label7->clear();
  ++ReplyCount;
  ShowCounters();

  // The reply's own command code says what its data mean, whatever was asked last.
  switch (reply.CommandCode) {
    case command::kPhaseACurrent: ShowPhaseCurrent(0); break;
    case command::kPhaseBCurrent: ShowPhaseCurrent(1); break;
    case command::kPhaseCCurrent: ShowPhaseCurrent(2); break;
    case command::kStarterState: ShowStarterState(); break;
    case command::kControlMode: ShowControlMode(); break;
    case command::kAsymmetryReport: ShowAsymmetry(); break;
    case command::kOvercurrentReport: ShowOvercurrent(); break;
    case command::kProtectionCurrent: ShowProtectionCurrent(); break;
    case command::kReadNumber: ShowFoundNumber(); break;
    default: break;
  }
}

void TForm1::ShowPhaseCurrent(int phase) {
  QLineEdit* const edits[] = {Edit1, Edit2, Edit3};
  if (phase < 0 || phase > 2) return;
  const auto value = ReadHexNumber(ReplyData);
  if (!value) return;
  edits[phase]->setText(QString::number(*value));
}

void TForm1::ShowStarterState() {
  const auto value = ReadHexNumber(ReplyData);
  if (!value) return;
  RadioButton5->setChecked(*value != 0);
  RadioButton6->setChecked(*value == 0);
}

void TForm1::ShowControlMode() {
  const auto value = ReadHexNumber(ReplyData);
  if (!value) return;
  if (*value == 0) {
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
  if (!AsymmetryAlarm && !OvercurrentAlarm) Button2->setEnabled(true);
}

namespace {

// Shared by both alarm reports: all values are read before anything is written, so a short
// report changes nothing.
void ShowAlarmReport(TForm1& form, const std::string& data, const AlarmItems& items) {
  const std::optional<AlarmReport> report = ReadAlarmReport(data);
  if (!report) return;
  const QString a = QString::number(report->PhaseA);
  const QString b = QString::number(report->PhaseB);
  const QString c = QString::number(report->PhaseC);

  if (report->Flag != 0) {
    items.checkBox->setChecked(true);
    form.Timer3->SetEnabled(true);  // an already running blink keeps its tick
    form.Button2->setEnabled(false);
    items.alarmFlag = true;
    form.Label8->setText(items.prefixA + a + items.prefixB + b + items.prefixC + c);
    form.Label9->setText(QStringLiteral("Current emergency value"));
  } else {
    // The texts of the last alarm stay on show.
    items.checkBox->setChecked(false);
    items.alarmFlag = false;
    form.GroupBox1->setTitle(QString());
  }
}

}  // namespace

void TForm1::ShowAsymmetry() {
  ShowAlarmReport(*this, ReplyData,
                  {CheckBox1, AsymmetryAlarm, kAsymmetryPrefixA, kAsymmetryPrefixB, kAsymmetryPrefixC});
}

void TForm1::ShowOvercurrent() {
  ShowAlarmReport(*this, ReplyData,
                  {CheckBox2, OvercurrentAlarm, QStringLiteral("Phase A-"), QStringLiteral("   Phase B-"),
                   QStringLiteral("   Phase C-")});
}

void TForm1::ShowProtectionCurrent() {
  const auto value = ReadHexNumber(ReplyData);
  if (!value) return;
  Label6->setText(QString::number(*value));
}

void TForm1::Timer3Timer(QObject* /*Sender*/) {
  Timer3->SetEnabled(false);
  GroupBox1->setTitle(GroupBox1->title().isEmpty() ? QStringLiteral("EMERGENCY") : QString());
}

}  // namespace veltor
