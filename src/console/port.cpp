#include <QList>
#include <algorithm>
#include <exception>

#include "console/form.h"
#include "protocol/command_catalogue.h"

namespace veltor {

namespace {

// The ports as the lists shows them: sorted by name ignoring case, whatever order they come in;
// the drop-down shows each with what is known of its adapter.
void ShowPorts(ComboBox& box, QList<PortIdentity> ports) {
  std::stable_sort(ports.begin(), ports.end(), [](const PortIdentity& a, const PortIdentity& b) {
    return a.ListedName().compare(b.ListedName(), Qt::CaseInsensitive) < 0;
  });
  QStringList names;
  QStringList labels;
  for (const PortIdentity& port : ports) {
    names << port.ListedName();
    labels << port.Label();
  }
  box.SetItems(names, labels);
}

}  // namespace

void TForm1::FillPortList() { ShowPorts(*ComboBox1, BComPort1.ListPortIdentities()); }

void TForm1::RefreshPortList() {
  // Hot-plug: the list follows the ports present whenever it opens. A list that cannot be read
  // now keeps what it showed.
  try {
    ShowPorts(*ComboBox1, BComPort1.ListPortIdentities());
  } catch (const std::exception&) {
  }
}

void TForm1::ComboBox1Click(QObject* /*Sender*/) {
  TakeLineBack();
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
  const QString pick = ComboBox1->Text();
  try {
    // With nothing running, picking another port means using it in place of the open one.
    if (BComPort1.Connected() && !Engine.SurveyActive && pick != BComPort1.Port()) {
      BComPort1.Close();
      Keeper.Forget();
    }
    // Refused while the open port is in use: the port stays, and so does the box.
    BComPort1.SetPort(pick);
  } catch (const std::exception&) {
    ShowPortInUse();
    throw;
  }
  if (!BComPort1.Connected()) BComPort1.Open();
  if (!BComPort1.Connected()) result = false;
  // Also ends a wait for a lost adapter: the survey that waited goes on on this port.
  if (result) Keeper.PortOpened();
  return result;
}

void TForm1::ShowPortInUse() {
  const QString name = BComPort1.Port();
  const int index = ComboBox1->findText(name);
  if (index >= 0) {
    ComboBox1->SetItemIndex(index);
  } else {
    ComboBox1->SetText(name);
  }
}

void TForm1::ComboBox2Click(QObject* /*Sender*/) {
  const int index = ComboBox2->ItemIndex();
  if (index >= 0 && index < static_cast<int>(kSpeedCodes.size())) {
    BComPort1.SetBaudRate(kSpeedCodes[static_cast<std::size_t>(index)].Baud);
  }
}

void TForm1::FormClose(QObject* /*Sender*/, CloseAction& /*Action*/) {
  // A survey or search still running ends first, so everything that follows the engine hears
  // that it ended before the port goes.
  if (Engine.SurveyActive) Engine.StopSurvey();
  ClosePort();
}

bool TForm1::ClosePort() {
  Keeper.Forget();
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

void TForm1::PortLost(const std::string& port, bool commandDropped) {
  // Stale values must never look current, nor may the alarm blink on.
  ClearDeviceDisplay();
  Timer3->SetEnabled(false);
  // The control mode is unknown until the device reports it again.
  Button2->setEnabled(false);
  Button3->setEnabled(false);
  Button5->setEnabled(false);
  QString text = QStringLiteral("Converter lost \u2014 waiting for %1").arg(QString::fromStdString(port));
  if (commandDropped) text += QStringLiteral(" (command not sent)");
  Edit4->setText(text);
}

void TForm1::PortBack(const std::string& port, bool surveyResumed) {
  const QString name = QString::fromStdString(port);
  RefreshPortList();
  const int index = ComboBox1->findText(name);
  if (index >= 0) ComboBox1->SetItemIndex(index);
  Edit4->setText(surveyResumed ? QStringLiteral("Survey of present state is on")
                               : QStringLiteral("Converter back on %1").arg(name));
}

}  // namespace veltor
