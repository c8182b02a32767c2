#pragma once
// The console window on its real serial port (QtComPort), opened on the simulator's
// pseudo-terminal, with every frame it writes counted: for the soak run and the whole-run
// benchmarks. Needs a QApplication.

#include <QString>
#include <QStringList>
#include <fstream>
#include <string>
#include <vector>

#include "console/form.h"
#include "serial/qt_com_port.h"
#include "support/event_loop.h"
#include "support/feedback_recorder.h"
#include "support/sim_process.h"

namespace veltor::test {

// Forwards every operation to a real port; counts the writes that succeeded, the receive
// events and the port list reads.
class CountingComPort : public ComPort {
 public:
  explicit CountingComPort(ComPort& inner) : inner_(inner) {
    inner_.OnRxChar = [this](QObject* sender, int count) {
      ++RxEvents;
      if (OnRxChar) OnRxChar(sender, count);
    };
    inner_.OnLinkLost = [this] {
      if (OnLinkLost) OnLinkLost();
    };
  }

  QStringList ListPorts() override {
    ++ListReads;
    return inner_.ListPorts();
  }
  QList<PortIdentity> ListPortIdentities() override {
    ++ListReads;
    return inner_.ListPortIdentities();
  }
  bool LinkLost() const override { return inner_.LinkLost(); }
  QString Port() const override { return inner_.Port(); }
  void SetPort(const QString& name) override { inner_.SetPort(name); }
  int BaudRate() const override { return inner_.BaudRate(); }
  void SetBaudRate(int baud) override { inner_.SetBaudRate(baud); }
  void Open() override { inner_.Open(); }
  bool Connected() const override { return inner_.Connected(); }
  void Close() override { inner_.Close(); }
  int WriteStr(const std::string& text) override {
    const int written = inner_.WriteStr(text);
    ++Writes;
    return written;
  }
  std::string ReadStr(int count) override { return inner_.ReadStr(count); }
  void RtsOff() override { inner_.RtsOff(); }
  void AbortAllIo() override { inner_.AbortAllIo(); }

  long long Writes = 0;
  long long RxEvents = 0;
  long long ListReads = 0;  // port list reads, whoever asked

 private:
  ComPort& inner_;
};

class LiveConsole {
 public:
  // `portPath` is listed in the port list beside the system's ports.
  explicit LiveConsole(const QString& portPath)
      : serial_(QStringList{portPath}), port_(serial_), form_(port_, feedback_) {}

  TForm1& Form() { return form_; }
  FeedbackRecorder& Feedback() { return feedback_; }
  long long Writes() const { return port_.Writes; }
  long long RxEvents() const { return port_.RxEvents; }
  long long ListReads() const { return port_.ListReads; }

  // Picks the rate and then the port in their lists, as the operator does. True once open.
  bool OpenPort(const QString& path, int baud) {
    form_.ComboBox2->SetItemIndex(form_.ComboBox2->findText(QString::number(baud)));
    const int index = form_.ComboBox1->findText(path);
    if (index < 0) return false;
    form_.ComboBox1->SetItemIndex(index);
    form_.Guarded([this] { form_.ComboBox1Click(form_.ComboBox1); });
    return form_.BComPort1.Connected();
  }

  // Types the three-digit device number and presses Start. True when the survey runs.
  bool StartSurvey(const QString& number) {
    form_.MaskEdit1->SetEditText(number);
    form_.Button1->click();
    return form_.Engine.SurveyActive;
  }

  void StopSurvey() {
    if (form_.Engine.SurveyActive) form_.Button1->click();
  }

 private:
  QtComPort serial_;
  CountingComPort port_;
  FeedbackRecorder feedback_;
  TForm1 form_;
};

}  // namespace veltor::test
