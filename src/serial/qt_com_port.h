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
  // `identities`: where the system's ports come from; SystemPortIdentities when not given.
  explicit QtComPort(QStringList extraPorts = {}, PortIdentitySource identities = {}, QObject* parent = nullptr);
  ~QtComPort() override;

  QStringList ListPorts() override;
  // The source's ports and the extra paths not among them, sorted as ListPorts.
  QList<PortIdentity> ListPortIdentities() override;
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

  bool LinkLost() const override { return linkLost_; }
  // Error signals of the line handled since it was opened.
  int LineErrorSignals() const { return lineErrorSignals_; }

 private:
  void HandleLineError(QSerialPort::SerialPortError error);
  void RaiseRxChar();
  void ReleaseLine();
  void ReportLoss(quint64 session);
  [[noreturn]] void Fail(EComPort::Code code, const std::string& message);

  QStringList extraPorts_;
  PortIdentitySource identities_;
  QString port_ = QStringLiteral("COM2");
  int baud_ = 9600;
  bool open_ = false;
  bool linkLost_ = false;
  bool closing_ = false;
  quint64 session_ = 0;  // counts opens, so a loss is not reported for a later session
  bool dtrSupported_ = false;
  bool rtsSupported_ = false;
  int lineErrorSignals_ = 0;
  std::unique_ptr<QSerialPort> serial_;
};

// Sorts port names as text, ignoring case ("COM1", "COM10", "COM2").
QStringList SortPortNames(QStringList names);

// The message for a device that exists but that this user may not open, with what fixes it on
// this system: the group owning the device node and the command that adds the user to it.
std::string AccessDeniedMessage(const QString& path);

}  // namespace veltor
