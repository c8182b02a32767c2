#pragma once
// ComPort on QSerialPort: the real serial port of the program.

#include <QObject>
#include <QSerialPort>
#include <QStringList>
#include <memory>

#include "serial/com_port.h"

namespace veltor {

class QtComPort : public QObject, public ComPort {
 public:
  // `extraPorts`: paths given on the command line (--port PATH), listed with the system's ports.
  explicit QtComPort(QStringList extraPorts = {}, QObject* parent = nullptr);
  ~QtComPort() override;

  QStringList ListPorts() override;
  QString Port() const override;
  void SetPort(const QString& name) override;
  int BaudRate() const override;
  void SetBaudRate(int baud) override;
  void Open() override;
  bool Connected() const override;
  void Close() override;
  int WriteStr(const std::string& text) override;
  std::string ReadStr(int count) override;
  void RtsOff() override;
  void AbortAllIo() override;

  // True once the line was lost while open (device unplugged, far end of a pty closed). The
  // port then stays marked open, but every operation on it fails until it is closed.
  bool LinkLost() const { return linkLost_; }
  // Error signals of the line handled since it was opened.
  int LineErrorSignals() const { return lineErrorSignals_; }

 private:
  void HandleLineError(QSerialPort::SerialPortError error);
  void RaiseRxChar();
  void ReleaseLine();
  [[noreturn]] void Fail(EComPort::Code code, const std::string& message);

  QStringList extraPorts_;
  QString port_ = QStringLiteral("COM2");
  int baud_ = 9600;
  bool open_ = false;
  bool linkLost_ = false;
  bool dtrSupported_ = false;
  bool rtsSupported_ = false;
  int lineErrorSignals_ = 0;
  std::unique_ptr<QSerialPort> serial_;
};

// Sorts port names as text, ignoring case ("COM1", "COM10", "COM2").
QStringList SortPortNames(QStringList names);

}  // namespace veltor
