#pragma once
// An identity source in which the simulator's pseudo-terminal stands for a USB converter with a
// serial number: listed while its device node (the simulator's link) exists, under the path it
// has now. `path` is read on every look, so a test may point it elsewhere (a renamed adapter).

#include <QFileInfo>
#include <QList>
#include <QString>

#include "serial/port_identity.h"

namespace veltor::test {

inline PortIdentitySource SimulatedAdapter(const QString& path, const QString& serial = QStringLiteral("SIM0001")) {
  return [&path, serial] {
    QList<PortIdentity> ports;
    if (QFileInfo::exists(path)) {
      PortIdentity adapter;
      adapter.Name = QFileInfo(path).fileName();
      adapter.SystemLocation = path;
      adapter.Description = QStringLiteral("Simulated RS-485 converter");
      adapter.SerialNumber = serial;
      adapter.VendorId = 0x0403;
      adapter.ProductId = 0x6001;
      ports << adapter;
    }
    return ports;
  };
}

}  // namespace veltor::test
