// Device number search: the read-number request to bus numbers 1 to 255 in turn, one per tick
// of Timer4, until a device reports its number.

#include <QString>
#include <string>

#include "console/form.h"
#include "protocol/command_catalogue.h"
#include "protocol/frame_codec.h"
#include "protocol/reply_reading.h"
#include "toolkit/conversions.h"

namespace veltor {

namespace {

constexpr std::uint8_t kLastSearchAddress = 255;

// Time left for the device's reply after each probe, by line rate; 0 keeps the interval.
int ProbeInterval(std::int32_t rate) {
  switch (rate) {
    case 2400: return 250;
    case 4800: return 100;
    case 9600: return 70;
    case 19200: return 50;
    default: return 0;
  }
}

}  // namespace

void TForm1::Button6Click(QObject* /*Sender*/) {
  if (ComboBox1->ItemIndex() < 0) {
    Feedback.ErrorBeep();
    Feedback.ShowMessage(QStringLiteral("Port not selected"));
    return;
  }
  // Converted before anything changes, so a rate text that is no integer leaves no trace.
  const int interval = ProbeInterval(StrToInt(ComboBox2->Text()));
  if (interval > 0) Timer4->SetInterval(interval);
  Timer4->SetEnabled(true);

  SearchAddress = 0;
  NumberFound = false;
  SurveyActive = true;
  RequestCount = 0;
  ReplyCount = 0;
  ErrorCount = 0;
  MaskEdit3->clear();
}

void TForm1::Timer4Timer(QObject* /*Sender*/) {
  Timer4->SetEnabled(false);
  if (NumberFound) {
    SurveyActive = false;
    Feedback.WarningBeep();
    return;
  }
  if (SearchAddress == kLastSearchAddress) {
    SurveyActive = false;
    Feedback.ErrorBeep();
    Feedback.ShowMessage(QStringLiteral(" Change speed"));
    Feedback.ShowMessage(QStringLiteral(" Repeat request"));
    return;
  }

  ++SearchAddress;
  DeviceNumberText = std::to_string(SearchAddress);
  DeviceAddressHex = ByteHex(SearchAddress);
  OutgoingText = BuildRequest(DeviceAddressHex, command::kReadNumber).Payload;
  CommandFrame = EncodeFrame(OutgoingText);
  // A failed write ends the search here: the timer stays off and the error box shows why.
  BComPort1.WriteStr(CommandFrame);
  ++RequestCount;
  ShowCounters();
  Timer4->SetEnabled(true);
}

void TForm1::ShowFoundNumber() {
  NumberFound = true;
  // A data field that is empty or no number leaves the field empty; the search still ends.
  if (const auto number = ReadHexNumber(ReplyData)) MaskEdit3->setText(QString::number(*number));
}

}  // namespace veltor
