/*
 * Turns what Qt and the by-id folder report about serial ports into identities, and finds a port
 * again by its key. SystemPortIdentities resolves both the links and each port's location to
 * canonical paths, so the two meet in one hash. FindPort then compares freshly computed keys with
 * the given one, so a replugged adapter is found under its present name.
 */
#include "serial/port_identity.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSerialPortInfo>

namespace veltor {

QString PortIdentity::Key() const {
  if (!ByIdLink.isEmpty()) return QFileInfo(ByIdLink).fileName();
  // Ids without a serial number make no key, since two adapters of one model would share it.
  if (VendorId >= 0 && ProductId >= 0 && !SerialNumber.isEmpty()) {
    // Padded to four digits: vendor 1027 and product 24577 give "0403:6001:" before the serial
    // number.
    auto hex4 = [](int id) { return QStringLiteral("%1").arg(id, 4, 16, QLatin1Char('0')); };
    return hex4(VendorId) + QLatin1Char(':') + hex4(ProductId) + QLatin1Char(':') + SerialNumber;
  }
  return SystemLocation.isEmpty() ? Name : SystemLocation;
}

QString PortIdentity::Label() const {
  QString label = Name.isEmpty() ? ListedName() : Name;
  const QString what = Description.isEmpty() ? Manufacturer : Description;
  if (!what.isEmpty()) label += QStringLiteral(" \u2014 ") + what;
  if (!SerialNumber.isEmpty()) label += QStringLiteral(" (") + SerialNumber + QLatin1Char(')');
  return label;
}

QString PortIdentity::ListedName() const {
#ifdef Q_OS_WIN
  return Name.isEmpty() ? SystemLocation : Name;
#else
  return SystemLocation.isEmpty() ? Name : SystemLocation;
#endif
}

QHash<QString, QString> DeviceLinks(const QString& directory) {
  QHash<QString, QString> links;
  const QDir dir(directory);
  // Device nodes are "system" entries to QDir; a dangling link is one too, but has no target.
  for (const QFileInfo& link : dir.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
    if (!link.isSymLink()) continue;
    const QString target = link.canonicalFilePath();
    // Entries come sorted by name, and insert alone would let a later link replace the first.
    if (!target.isEmpty() && !links.contains(target)) links.insert(target, link.absoluteFilePath());
  }
  return links;
}

QList<PortIdentity> SystemPortIdentities() {
  // udev names each USB serial device under /dev/serial/by-id after its vendor, product and
  // serial number; the link stays while the device node behind it changes.
  const QHash<QString, QString> byIdLinks = DeviceLinks(QStringLiteral("/dev/serial/by-id"));

  QList<PortIdentity> identities;
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
    PortIdentity identity;
    identity.Name = info.portName();
    identity.SystemLocation = info.systemLocation();
    identity.Description = info.description();
    identity.Manufacturer = info.manufacturer();
    identity.SerialNumber = info.serialNumber();
    // Left at -1 when absent, because Qt's 0 for a missing id would pass the check in Key().
    if (info.hasVendorIdentifier()) identity.VendorId = info.vendorIdentifier();
    if (info.hasProductIdentifier()) identity.ProductId = info.productIdentifier();
    // Empty when the location is no existing file; the raw location is then looked up, and no
    // match leaves ByIdLink empty.
    const QString device = QFileInfo(identity.SystemLocation).canonicalFilePath();
    identity.ByIdLink = byIdLinks.value(device.isEmpty() ? identity.SystemLocation : device);
    identities << identity;
  }
  return identities;
}

std::optional<QString> FindPort(const QList<PortIdentity>& identities, const QString& key) {
  for (const PortIdentity& identity : identities) {
    if (identity.Key() == key) return identity.ListedName();
  }
  return std::nullopt;
}

QString DevicePath(const QString& name) {
  // An empty name would give the folder "/dev/" itself, so PlacesOf tests for that first.
  return name.startsWith(QLatin1Char('/')) ? name : QStringLiteral("/dev/") + name;
}

}  // namespace veltor
