#include "serial/any_com_port.h"

namespace veltor {

namespace {

bool NetworkName(const QString& name) { return IsNetworkPortName(name.toStdString()); }

QStringList Serial(const QStringList& names) {
  QStringList serial;
  for (const QString& name : names) {
    if (!NetworkName(name)) serial << name;
  }
  return serial;
}

}  // namespace

std::unique_ptr<ComPort> MakeComPort(const QString& name) {
  std::unique_ptr<ComPort> port;
  if (NetworkName(name)) {
    port = std::make_unique<NetworkComPort>();
  } else {
    // Listed under the name given even when the system's list does not know it (a link of a
    // folder of its own, a pseudo-terminal), so a wait for it knows where it comes back.
    port = std::make_unique<QtComPort>(QStringList{name});
  }
  port->SetPort(name);
  return port;
}

PortIdentity NetworkPortIdentity(const QString& name) {
  PortIdentity identity;
  identity.Name = name;
  identity.SystemLocation = name;
  const auto address = ParseNetworkPortName(name.toStdString());
  if (address) {
    identity.Description = address->Protocol == NetworkProtocol::Rfc2217 ? QStringLiteral("device server, RFC 2217")
                                                                          : QStringLiteral("device server, raw TCP");
  }
  return identity;
}

AnyComPort::AnyComPort(QStringList extraPorts, PortIdentitySource identities, QObject* parent)
    : QObject(parent), serial_(Serial(extraPorts), std::move(identities)) {
  for (const QString& name : extraPorts) {
    if (NetworkName(name) && !networkNames_.contains(name)) networkNames_ << name;
  }
  // Only the port in use raises events; they are the events of this port.
  for (ComPort* port : {static_cast<ComPort*>(&serial_), static_cast<ComPort*>(&network_)}) {
    port->OnRxChar = [this](QObject*, int count) {
      if (OnRxChar) OnRxChar(this, count);
    };
    port->OnLinkLost = [this] {
      if (OnLinkLost) OnLinkLost();
    };
  }
}

AnyComPort::~AnyComPort() = default;

QList<PortIdentity> AnyComPort::ListPortIdentities() {
  QList<PortIdentity> identities;
  try {
    identities = serial_.ListPortIdentities();
  } catch (const EComPort&) {
    if (networkNames_.isEmpty()) throw;  // no serial port and no server: there is no list
  }
  for (const QString& name : networkNames_) identities << NetworkPortIdentity(name);
  return identities;
}

QStringList AnyComPort::ListPorts() {
  QStringList names;
  for (const PortIdentity& identity : ListPortIdentities()) names << identity.ListedName();
  return names;
}

void AnyComPort::SetPort(const QString& name) {
  if (active_->Connected()) {
    throw EComPort(EComPort::Code::OpenWhileActive, "Cannot change port settings while the port is open");
  }
  ComPort* target = NetworkName(name) ? static_cast<ComPort*>(&network_) : static_cast<ComPort*>(&serial_);
  target->SetPort(name);
  active_ = target;
  port_ = name;
  // A server picked by name stays in the list, as a port given on the command line does.
  if (target == &network_ && ParseNetworkPortName(name.toStdString()) && !networkNames_.contains(name)) {
    networkNames_ << name;
  }
}

void AnyComPort::SetBaudRate(int baud) {
  baud_ = baud;
  // The port not in use is closed and only stores it; the one in use applies it.
  ComPort* idle = active_ == &serial_ ? static_cast<ComPort*>(&network_) : static_cast<ComPort*>(&serial_);
  idle->SetBaudRate(baud);
  active_->SetBaudRate(baud);
}

}  // namespace veltor
