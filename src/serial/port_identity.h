#pragma once
// Who a serial port is, beyond its present name, so that an adapter that is unplugged and
// plugged in again is found again even when it comes back under another name.

#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace veltor {

struct PortIdentity {
  QString Name;            // short name: "ttyUSB0", "COM3"; a path given on the command line as is
  QString SystemLocation;  // "/dev/ttyUSB0", "\\.\COM3"
  QString ByIdLink;        // "/dev/serial/by-id/usb-FTDI_..." when the system keeps one
  QString Description;     // "FT232R USB UART"
  QString Manufacturer;
  QString SerialNumber;
  int VendorId = -1;
  int ProductId = -1;

  // Stays the same across unplug and replug: the by-id link's file name, else
  // "vvvv:pppp:serial" (hex ids) when the adapter has a serial number, else the system location.
  QString Key() const;
  // The drop-down text, "ttyUSB0 — FT232R USB UART (A50285BI)"; the name alone when nothing
  // else is known.
  QString Label() const;
  // The name the port list shows and SetPort takes: the device path on Unix, "COMn" on Windows.
  QString ListedName() const;
};

// Where a port list's identities come from; QtComPort's default is SystemPortIdentities.
using PortIdentitySource = std::function<QList<PortIdentity>()>;

// The system's serial ports, with their by-id links where /dev/serial/by-id has them.
QList<PortIdentity> SystemPortIdentities();

// The links in `directory` to devices, by the device path each resolves to (the first link by
// name when several lead to one device); links that lead nowhere are left out.
QHash<QString, QString> DeviceLinks(const QString& directory);

// The device node of a port name: "ttyUSB0" is /dev/ttyUSB0, a path stays as it is.
QString DevicePath(const QString& name);

// The listed name of the port whose identity has `key`, if one is in `identities`.
std::optional<QString> FindPort(const QList<PortIdentity>& identities, const QString& key);

}  // namespace veltor
