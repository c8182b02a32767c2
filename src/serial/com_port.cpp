#include "serial/com_port.h"

namespace veltor {

QList<PortIdentity> ComPort::ListPortIdentities() {
  QList<PortIdentity> identities;
  for (const QString& name : ListPorts()) {
    PortIdentity identity;
    identity.Name = name;
    identity.SystemLocation = name;
    identities << identity;
  }
  return identities;
}

std::optional<QString> ComPort::FindPort(const QString& key) {
  try {
    return veltor::FindPort(ListPortIdentities(), key);
  } catch (const EComPort&) {
    return std::nullopt;  // no list, so the adapter is not there either
  }
}

}  // namespace veltor
