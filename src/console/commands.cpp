// Operator commands: starter start and stop and the protection current, queued for the next
// poll tick; the device's new number and line speed, written to the port at once; the device
// number search.

#include <QString>
#include <initializer_list>

#include "console/form.h"
#include "protocol/command_catalogue.h"
#include "protocol/device_rules.h"
#include "toolkit/conversions.h"

namespace veltor {

namespace {

// One error beep, then each box in turn.
void Reject(OperatorFeedback& feedback, std::initializer_list<const char*> messages) {
  feedback.ErrorBeep();
  for (const char* message : messages) feedback.ShowMessage(QString::fromUtf8(message));
}

// The device's current number in MaskEdit1, for the commands given with the survey stopped,
// read where it is used, after the other checks. A text of three characters that reads as 0 or
// above 255 is rejected as at the survey start, so a request never goes to the number modulo
// 256. Returns false after a rejection; a text that is no integer throws the conversion error.
bool ReadCurrentNumber(const MaskEdit& field, OperatorFeedback& feedback, std::int32_t& number) {
  number = StrToInt(field.ValueText());
  if (number < 1) {
    Reject(feedback, {"Number value can be set from 001 to 255"});
    return false;
  }
  if (number > 255) {
    Reject(feedback, {"Value of the number exceeded", "Number value can be set from 001 to 255"});
    return false;
  }
  return true;
}

// The machine's settings rule: false after telling the operator and the journal why not.
bool SettingAllowed(TForm1& form, const QString& what, std::int32_t device) {
  const std::string why = SettingsRefusal(form.Rule);
  if (why.empty()) return true;
  QString message = QString::fromStdString(why);
  message[0] = message[0].toUpper();
  form.Feedback.ErrorBeep();
  if (form.OnSettingRefused) form.OnSettingRefused(what, device, QString::fromStdString(why));
  form.Feedback.ShowMessage(message);
  return false;
}

}  // namespace

void TForm1::Button2Click(QObject* /*Sender*/) { Engine.QueueStarterStart(); }

void TForm1::Button3Click(QObject* /*Sender*/) { Engine.QueueStarterStop(); }

void TForm1::Button5Click(QObject* /*Sender*/) {
  Label8->clear();
  Label9->clear();
  if (!Engine.SurveyActive) return;

  const QString text = MaskEdit2->text();
  if (text.isEmpty()) {
    Reject(Feedback, {"Set protecnion current", "Value of protection curent can be set from 5 to 200A"});
    return;
  }
  if (!IsDecimalNumber(text)) {
    Reject(Feedback, {"Wrong value of protection current"});
    return;
  }
  const std::int32_t current = StrToInt(text);
  if (current > kMaxProtectionAmps) {
    // The last letter is the Cyrillic capital A, as the operators know the message.
    Reject(Feedback, {"Value of protection current exceeded", "Maximum value of protection current - 200\u0410"});
    return;
  }
  if (current < kMinProtectionAmps) {
    Reject(Feedback, {" Set protection current", "Value of protection current can be set from 5 to 200A"});
    return;
  }

  const auto device = ReadDecimalNumber(Engine.DeviceNumberAsTyped());
  if (!SettingAllowed(*this, QStringLiteral("protection current %1 A").arg(current), device.value_or(0))) return;
  MaskEdit2->clear();
  Engine.QueueProtectionCurrent(current);
  Feedback.WarningBeep();
}

void TForm1::Button7Click(QObject* /*Sender*/) {
  TakeLineBack();
  if (ComboBox1->ItemIndex() < 0) {
    Reject(Feedback, {"Port not selected"});
    return;
  }
  if (MaskEdit1->ValueText().size() != 3) {
    Reject(Feedback, {"Enter number of device", "Number can have value from 001 to 255"});
    return;
  }
  const QString newText = MaskEdit3->text();
  if (newText.isEmpty()) {
    Reject(Feedback, {"Enter new device number", "Number can have value from 1 to 255"});
    return;
  }
  const std::int32_t newNumber = StrToInt(newText);
  if (newNumber < 1) {
    Reject(Feedback, {"New number can have value from 1 to 255"});
    return;
  }
  if (newNumber > 255) {
    Reject(Feedback, {"Number value exceeded", "New number can have value from 1 to 255"});
    return;
  }
  std::int32_t currentNumber = 0;
  if (!ReadCurrentNumber(*MaskEdit1, Feedback, currentNumber)) return;
  if (!SettingAllowed(*this, QStringLiteral("new number %1").arg(newNumber), currentNumber)) return;

  Engine.WriteSetNumber(currentNumber, newNumber);
  MaskEdit3->clear();
  Feedback.WarningBeep();
}

void TForm1::ComboBox3Click(QObject* /*Sender*/) {
  const int index = ComboBox3->ItemIndex();
  if (index >= 0 && index < static_cast<int>(kSpeedCodes.size())) {
    SpeedCode = kSpeedCodes[static_cast<std::size_t>(index)].Code;
  }
}

void TForm1::Button8Click(QObject* /*Sender*/) {
  TakeLineBack();
  if (ComboBox1->ItemIndex() < 0) {
    Reject(Feedback, {"Port not selected"});
    return;
  }
  if (MaskEdit1->ValueText().size() != 3) {
    Reject(Feedback, {"Enter number of device"});
    return;
  }
  if (ComboBox3->ItemIndex() < 0) {
    Reject(Feedback, {"Baud rate not selected"});
    return;
  }
  std::int32_t currentNumber = 0;
  if (!ReadCurrentNumber(*MaskEdit1, Feedback, currentNumber)) return;
  if (!SettingAllowed(*this, QStringLiteral("new speed %1 baud").arg(ComboBox3->Text()), currentNumber)) return;

  Engine.WriteSetSpeed(currentNumber, SpeedCode);
  ComboBox3->SetText(QString());
  ComboBox3->SetItemIndex(-1);
  Feedback.WarningBeep();
}

void TForm1::Button6Click(QObject* /*Sender*/) {
  TakeLineBack();
  if (ComboBox1->ItemIndex() < 0) {
    Reject(Feedback, {"Port not selected"});
    return;
  }
  // Converted before anything changes, so a rate text that is no integer leaves no trace.
  const std::int32_t rate = StrToInt(ComboBox2->Text());
  Engine.StartSearch(rate);
  MaskEdit3->clear();
}

}  // namespace veltor
