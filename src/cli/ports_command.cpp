// ports: the serial ports with what identifies them across reboots and replugging.

#include <QStringList>
#include <algorithm>

#include "cli/commands.h"
#include "cli/session.h"
#include "serial/port_identity.h"

namespace veltor::cli {

namespace {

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

QString UsbIds(const PortIdentity& p) {
  if (p.VendorId < 0 || p.ProductId < 0) return {};
  return QStringLiteral("%1:%2").arg(p.VendorId, 4, 16, QLatin1Char('0')).arg(p.ProductId, 4, 16, QLatin1Char('0'));
}

QString CsvText(const QString& text) {
  if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n'))) {
    return text;
  }
  QString quoted = text;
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
  QList<PortIdentity> ports = SystemPortIdentities();
  std::sort(ports.begin(), ports.end(), [](const PortIdentity& a, const PortIdentity& b) {
    return a.SystemLocation.compare(b.SystemLocation, Qt::CaseInsensitive) < 0;
  });
  switch (common.Format) {
    case OutputFormat::Json:
      for (const PortIdentity& p : ports) {
        out.Line(QStringLiteral("{\"name\":%1,\"location\":%2,\"by_id\":%3,\"usb\":%4,\"serial\":%5,"
                                "\"description\":%6,\"manufacturer\":%7}")
                     .arg(JsonText(p.Name), JsonText(p.SystemLocation), JsonText(p.ByIdLink), JsonText(UsbIds(p)),
                          JsonText(p.SerialNumber), JsonText(p.Description), JsonText(p.Manufacturer))
                     .toStdString());
      }
      break;
    case OutputFormat::Csv:
      out.Line("name,location,by_id,usb,serial,description,manufacturer");
      for (const PortIdentity& p : ports) {
        out.Line(QStringList{CsvText(p.Name), CsvText(p.SystemLocation), CsvText(p.ByIdLink), CsvText(UsbIds(p)),
                             CsvText(p.SerialNumber), CsvText(p.Description), CsvText(p.Manufacturer)}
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
                     .arg(p.SystemLocation, -16)
                     .arg(dash(UsbIds(p)), -9)
                     .arg(dash(p.SerialNumber), -16)
                     .arg(dash(p.Description), -24)
                     .arg(dash(p.ByIdLink))
                     .toStdString());
      }
      if (ports.empty() && !common.Quiet) std::fprintf(stderr, "no serial ports found\n");
      break;
  }
  if (!out.Close()) {
    std::fprintf(stderr, "veltor-cli: %s\n", out.Problem().c_str());
    return kExitNoAnswer;
  }
  return kExitDone;
}

}  // namespace veltor::cli
