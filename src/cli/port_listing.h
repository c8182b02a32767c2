#pragma once
// Serial ports with what identifies them across reboots and replugging.

#include <QString>
#include <vector>

namespace veltor::cli {

struct PortIdentity {
  QString Name;          // "ttyUSB0"
  QString Location;      // "/dev/ttyUSB0"
  QString ById;          // "/dev/serial/by-id/usb-FTDI_..." or empty
  QString VendorProduct; // "0403:6001" or empty
  QString Serial;
  QString Description;
  QString Manufacturer;
};

// The link in `byIdDir` that resolves to `location`, or empty.
QString FindByIdLink(const QString& byIdDir, const QString& location);

// The system's serial ports, sorted by name ignoring case.
std::vector<PortIdentity> ListPortIdentities(const QString& byIdDir = QStringLiteral("/dev/serial/by-id"));

}  // namespace veltor::cli
