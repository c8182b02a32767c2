#include <exception>
#include <iterator>

#include "console/form.h"

namespace veltor {

namespace {

// Rate of each item of the rate list, by item index.
constexpr int kRateByIndex[] = {2400, 4800, 9600, 19200};

}  // namespace

void TForm1::FillPortList() { ComboBox1->SetItems(BComPort1.ListPorts()); }

void TForm1::ComboBox1Click(QObject* /*Sender*/) {
  if (ComboBox1->ItemIndex() < 0) {
    Feedback.ErrorBeep();
    Feedback.ShowMessage(QStringLiteral("Port not selected"));
    return;
  }
  OpenPort();
}

bool TForm1::OpenPort() {
  bool result = true;
  ComboBox2Click(ComboBox2);
  BComPort1.SetPort(ComboBox1->Text());
  if (!BComPort1.Connected()) BComPort1.Open();
  if (!BComPort1.Connected()) result = false;
  return result;
}

void TForm1::ComboBox2Click(QObject* /*Sender*/) {
  const int index = ComboBox2->ItemIndex();
  if (index >= 0 && index < static_cast<int>(std::size(kRateByIndex))) BComPort1.SetBaudRate(kRateByIndex[index]);
}

void TForm1::FormClose(QObject* /*Sender*/, CloseAction& /*Action*/) { ClosePort(); }

bool TForm1::ClosePort() {
  try {
    BComPort1.Close();
  } catch (const std::exception&) {
    // The converter may be gone altogether; then these fail too, and the window closes anyway.
    try {
      BComPort1.RtsOff();
    } catch (const std::exception&) {
    }
    try {
      BComPort1.AbortAllIo();
    } catch (const std::exception&) {
    }
    Feedback.ShowMessage(QStringLiteral("Check PC/USB conection - converter RS485"));
  }
  return true;
}

}  // namespace veltor
