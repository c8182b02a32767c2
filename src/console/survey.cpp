#include <QString>
#include <initializer_list>

#include "console/form.h"
#include "protocol/command_catalogue.h"
#include "toolkit/conversions.h"

namespace veltor {

namespace {

const QString kNumberRange = QStringLiteral("Number value can be set from 001 to 255");

// A rejected start: one error beep, then its boxes one after the other.
void Reject(OperatorFeedback& feedback, std::initializer_list<QString> messages) {
  feedback.ErrorBeep();
  for (const QString& message : messages) feedback.ShowMessage(message);
}

}  // namespace

void TForm1::Button1Click(QObject* /*Sender*/) {
  TakeLineBack();
  if (Engine.SurveyActive) {
    // Ends a number search too, at once and without a result.
    Engine.StopSurvey();
    Button1->setText(QStringLiteral("Start"));
    Edit4->setText(QStringLiteral("Survey stopped"));
    MaskEdit2->Clear();
    MaskEdit3->Clear();
    Label7->clear();
    ClearDeviceDisplay();
    Timer3->SetEnabled(false);
    Button2->setEnabled(false);
    Button3->setEnabled(false);
    Button5->setEnabled(false);
    Button6->setEnabled(true);
    Button7->setEnabled(true);
    Button8->setEnabled(true);
    return;
  }

  // Emptied first so that a rejected start leaves no device number behind.
  Engine.DeviceNumberText.clear();
  if (ComboBox1->ItemIndex() == -1) {
    Reject(Feedback, {QStringLiteral("Port not selected")});
    return;
  }
  // A survey never claims to run on a port that is not open: the operator may have freed the
  // port since the pick, so it is opened once more; a failure shows the port's own error box and
  // the survey stays stopped.
  if (!BComPort1.Connected()) {
    BComPort1.Open();
    Keeper.PortOpened();
  }
  // The operator types all three digits ("007"); the first may be left blank (" 12").
  const QString numberText = MaskEdit1->ValueText();
  if (numberText.size() < 3) {
    Reject(Feedback, {QStringLiteral("Enter number of device")});
    return;
  }
  // A blank between two digits fails here and goes to the default error handler.
  const std::int32_t number = StrToInt(numberText);
  if (number == 0) {
    Reject(Feedback, {kNumberRange});
    return;
  }
  if (number > 255) {
    Reject(Feedback, {QStringLiteral("Value of the number exceeded"), kNumberRange});
    return;
  }

  Engine.StartSurvey(numberText.left(3).toStdString());
  Button1->setText(QStringLiteral("Stop"));
  Edit4->setText(QStringLiteral("Survey of present state is on"));
  MaskEdit2->Clear();
  MaskEdit3->Clear();
  Button5->setEnabled(true);
  Button6->setEnabled(false);
  Button7->setEnabled(false);
  Button8->setEnabled(false);
  // The speed list's selection goes with its text, so an empty-looking box never sends a
  // line-speed change on the next Set.
  ComboBox3->SetText(QString());
}

}  // namespace veltor
