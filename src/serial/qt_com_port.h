#pragma once
// ComPort on QSerialPort: the real serial port of the program.

#include <QObject>
#include <QStringList>
#include <memory>

#include "serial/com_port.h"

class QSerialPort;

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

 private:
  QStringList extraPorts_;
  QString port_ = QStringLiteral("COM2");
  int baud_ = 9600;
  std::unique_ptr<QSerialPort> serial_;
};

// Sorts port names as text, ignoring case ("COM1", "COM10", "COM2").
QStringList SortPortNames(QStringList names);

}  // namespace veltor
