#pragma once
// The right port for a name: a serial device path or port name is a QtComPort, a serial device
// server ("tcp://HOST:PORT", "socket://HOST:PORT", "rfc2217://HOST:PORT") a NetworkComPort.
// MakeComPort serves a program that knows its port's name at the start (veltor-cli, the
// gateway); AnyComPort is the window's one port, which becomes either kind at each pick.

#include <QObject>
#include <QStringList>
#include <memory>

#include "serial/com_port.h"
#include "serial/network_com_port.h"
#include "serial/qt_com_port.h"

namespace veltor {

std::unique_ptr<ComPort> MakeComPort(const QString& name);

// What the port list shows of a network port: its name, and what kind of server it is.
PortIdentity NetworkPortIdentity(const QString& name);

class AnyComPort : public QObject, public ComPort {
 public:
  // `extraPorts`: names given on the command line. Device paths are listed with the system's
  // ports (`identities`, as QtComPort takes them), network ports after them; a network port
  // picked later is listed from then on too.
  explicit AnyComPort(QStringList extraPorts = {}, PortIdentitySource identities = {}, QObject* parent = nullptr);
  ~AnyComPort() override;

  QStringList ListPorts() override;
  QList<PortIdentity> ListPortIdentities() override;
  QString Port() const override { return port_; }
  void SetPort(const QString& name) override;
  int BaudRate() const override { return baud_; }
  void SetBaudRate(int baud) override;
  void Open() override { active_->Open(); }
  bool Connected() const override { return active_->Connected(); }
  void Close() override { active_->Close(); }
  bool LinkLost() const override { return active_->LinkLost(); }
  int WriteStr(const std::string& text) override { return active_->WriteStr(text); }
  std::string ReadStr(int count) override { return active_->ReadStr(count); }
  void RtsOff() override { active_->RtsOff(); }
  void AbortAllIo() override { active_->AbortAllIo(); }

  bool OnNetwork() const { return active_ == &network_; }

 private:
  QtComPort serial_;
  NetworkComPort network_;
  ComPort* active_ = &serial_;
  QStringList networkNames_;
  QString port_ = QStringLiteral("COM2");
  int baud_ = 9600;
};

}  // namespace veltor
