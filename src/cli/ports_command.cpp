// ports: the serial ports with what identifies them across reboots and replugging.

#include <QStringList>
#include <algorithm>

#include "cli/commands.h"
#include "cli/session.h"
#include "serial/port_identity.h"
#include "toolkit/text_formats.h"

namespace veltor::cli {

namespace {

// A negative id counts as absent, while 0 is printed as 0000. One id alone is not shown: both must
// be there, as in 1027 and 24577, which give "0403:6001".
QString UsbIds(const PortIdentity& p) {
  if (p.VendorId < 0 || p.ProductId < 0) return {};
  return QStringLiteral("%1:%2").arg(p.VendorId, 4, 16, QLatin1Char('0')).arg(p.ProductId, 4, 16, QLatin1Char('0'));
}

}  // namespace

// The output is opened before the ports are read, so a path that cannot be written ends the
// command with kExitUsage before the listing starts.
int RunPorts(const CommonOptions& common) {
  Output out;
  if (!out.Open(common.OutputFile)) {
    std::fprintf(stderr, "veltor-cli: cannot write %s\n", common.OutputFile.c_str());
    return kExitUsage;
  }
  QList<PortIdentity> ports = SystemPortIdentities();
  // The order is by location, not name, and goes character by character: /dev/ttyUSB10 comes
  // before /dev/ttyUSB2.
  std::sort(ports.begin(), ports.end(), [](const PortIdentity& a, const PortIdentity& b) {
    return a.SystemLocation.compare(b.SystemLocation, Qt::CaseInsensitive) < 0;
  });
  switch (common.Format) {
    case OutputFormat::Json:
      for (const PortIdentity& p : ports) {
        // Each port is an object on its own line, with no array around them, so no ports means no
        // output at all.
        out.Line(JsonObject()
                     .TextOrNull("name", p.Name)
                     .TextOrNull("location", p.SystemLocation)
                     .TextOrNull("by_id", p.ByIdLink)
                     .TextOrNull("usb", UsbIds(p))
                     .TextOrNull("serial", p.SerialNumber)
                     .TextOrNull("description", p.Description)
                     .TextOrNull("manufacturer", p.Manufacturer)
                     .Str());
      }
      break;
    case OutputFormat::Csv:
      out.Line("name,location,by_id,usb,serial,description,manufacturer");
      for (const PortIdentity& p : ports) {
        // The fields must keep the order of the header line above.
        out.Line(QStringList{CsvField(p.Name), CsvField(p.SystemLocation), CsvField(p.ByIdLink), CsvField(UsbIds(p)),
                             CsvField(p.SerialNumber), CsvField(p.Description), CsvField(p.Manufacturer)}
                     .join(QLatin1Char(','))
                     .toStdString());
      }
      break;
    case OutputFormat::Table:
      // Negative widths pad on the right. A longer value is not cut; it pushes the rest of its row
      // to the right.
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
      // Goes to stderr, so the results hold just the header; finding no ports still counts as
      // success.
      if (ports.empty() && !common.Quiet) std::fprintf(stderr, "no serial ports found\n");
      break;
  }
  // The results of the Line calls above are ignored, so this is where a failed write shows: Close
  // also returns false for an earlier failure. Leaving it to the destructor would lose that
  // verdict.
  if (!out.Close()) {
    std::fprintf(stderr, "veltor-cli: %s\n", out.Problem().c_str());
    return kExitNoAnswer;
  }
  return kExitDone;
}

}  // namespace veltor::cli
