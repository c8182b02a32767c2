/*
 * Lists the system's serial ports and prints them as JSON objects, CSV or an aligned table.
 * ListPortIdentities takes the ports from Qt, pairs each with its link in the by-id directory
 * through FindByIdLink, and sorts the result for RunPorts to write out, one line per port. Details
 * the system does not supply stay empty strings in the list, and the output step decides how they
 * look: null in JSON, an empty field in CSV, a dash in the table.
 */
#include "cli/port_listing.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <algorithm>

#include "cli/commands.h"
#include "cli/session.h"

namespace veltor::cli {

// Both sides are compared as canonical paths, so a link holding the relative target ../../ttyUSB0
// still matches /dev/ttyUSB0. If several links lead to the same device, the first in name order
// wins.
QString FindByIdLink(const QString& byIdDir, const QString& location) {
  const QString target = QFileInfo(location).canonicalFilePath();
  // A path that does not exist has an empty canonical path. Without this return it would match a
  // dangling link, whose canonical path is empty too.
  if (target.isEmpty()) return {};
  const QDir dir(byIdDir);
  // Device nodes are not regular files, so links to them are listed only with QDir::System. A
  // missing directory gives an empty list and so no link.
  const QFileInfoList links = dir.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  for (const QFileInfo& link : links) {
    if (link.canonicalFilePath() == target) return link.absoluteFilePath();
  }
  return {};
}

std::vector<PortIdentity> ListPortIdentities(const QString& byIdDir) {
  std::vector<PortIdentity> ports;
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
    PortIdentity p;
    p.Name = info.portName();
    p.Location = info.systemLocation();
    p.ById = FindByIdLink(byIdDir, p.Location);
    if (info.hasVendorIdentifier() && info.hasProductIdentifier()) {
      // Four lower-case hex digits each, padded with zeros: vendor 1027 and product 24577 give
      // "0403:6001".
      p.VendorProduct = QStringLiteral("%1:%2")
                            .arg(info.vendorIdentifier(), 4, 16, QLatin1Char('0'))
                            .arg(info.productIdentifier(), 4, 16, QLatin1Char('0'));
    }
    p.Serial = info.serialNumber();
    p.Description = info.description();
    p.Manufacturer = info.manufacturer();
    ports.push_back(p);
  }
  // Names compare character by character, so ttyUSB10 comes before ttyUSB2.
  std::sort(ports.begin(), ports.end(), [](const PortIdentity& a, const PortIdentity& b) {
    return a.Name.compare(b.Name, Qt::CaseInsensitive) < 0;
  });
  return ports;
}

namespace {

// Returns a complete JSON value, quotes included, so callers must not add their own; empty text
// becomes a bare null.
QString JsonText(const QString& text) {
  if (text.isEmpty()) return QStringLiteral("null");
  QString out = QStringLiteral("\"");
  for (const QChar c : text) {
    if (c == QLatin1Char('"') || c == QLatin1Char('\\')) {
      out += QLatin1Char('\\');
      out += c;
    } else if (c.unicode() < 0x20) {
      out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    } else {
      out += c;
    }
  }
  return out + QLatin1Char('"');
}

QString CsvText(const QString& text) {
  if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n'))) {
    return text;
  }
  QString quoted = text;
  // Inner quotes are doubled before the outer pair is added, or that pair would be doubled too: 6"
  // cable becomes "6"" cable".
  quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
  return QLatin1Char('"') + quoted + QLatin1Char('"');
}

}  // namespace

int RunPorts(const CommonOptions& common) {
  Output out;
  if (!out.Open(common.OutputFile)) {
    std::fprintf(stderr, "veltor-cli: cannot write %s\n", common.OutputFile.c_str());
    return kExitUsage;
  }
  const std::vector<PortIdentity> ports = ListPortIdentities();
  switch (common.Format) {
    case OutputFormat::Json:
      for (const PortIdentity& p : ports) {
        // One arg call with all seven values substitutes them in a single pass, so a description
        // that contains "%2" is not taken for a placeholder.
        out.Line(QStringLiteral("{\"name\":%1,\"location\":%2,\"by_id\":%3,\"usb\":%4,\"serial\":%5,"
                                "\"description\":%6,\"manufacturer\":%7}")
                     .arg(JsonText(p.Name), JsonText(p.Location), JsonText(p.ById), JsonText(p.VendorProduct),
                          JsonText(p.Serial), JsonText(p.Description), JsonText(p.Manufacturer))
                     .toStdString());
      }
      break;
    case OutputFormat::Csv:
      out.Line("name,location,by_id,usb,serial,description,manufacturer");
      for (const PortIdentity& p : ports) {
        out.Line(QStringList{CsvText(p.Name), CsvText(p.Location), CsvText(p.ById), CsvText(p.VendorProduct),
                             CsvText(p.Serial), CsvText(p.Description), CsvText(p.Manufacturer)}
                     .join(QLatin1Char(','))
                     .toStdString());
      }
      break;
    case OutputFormat::Table:
      out.Line(QStringLiteral("%1 %2 %3 %4 %5")
                   .arg(QStringLiteral("location"), -16)
                   .arg(QStringLiteral("usb"), -9)
                   .arg(QStringLiteral("serial"), -16)
                   .arg(QStringLiteral("description"), -24)
                   .arg(QStringLiteral("by-id"))
                   .toStdString());
      for (const PortIdentity& p : ports) {
        auto dash = [](const QString& s) { return s.isEmpty() ? QStringLiteral("-") : s; };
        out.Line(QStringLiteral("%1 %2 %3 %4 %5")
                     .arg(p.Location, -16)
                     .arg(dash(p.VendorProduct), -9)
                     .arg(dash(p.Serial), -16)
                     .arg(dash(p.Description), -24)
                     .arg(dash(p.ById))
                     .toStdString());
      }
      if (ports.empty() && !common.Quiet) std::fprintf(stderr, "no serial ports found\n");
      break;
  }
  return kExitDone;
}

}  // namespace veltor::cli
