// Placeholder until the QSerialPort implementation lands.
#include "serial/qt_com_port.h"

#include <QSerialPort>

namespace veltor {

QtComPort::QtComPort(QStringList extraPorts, QObject* parent)
    : QObject(parent), extraPorts_(std::move(extraPorts)) {}
QtComPort::~QtComPort() = default;

QStringList SortPortNames(QStringList names) {
  std::sort(names.begin(), names.end(),
            [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
  return names;
}

QStringList QtComPort::ListPorts() { return SortPortNames(extraPorts_); }
QString QtComPort::Port() const { return port_; }
void QtComPort::SetPort(const QString& name) { port_ = name; }
int QtComPort::BaudRate() const { return baud_; }
void QtComPort::SetBaudRate(int baud) { baud_ = baud; }
void QtComPort::Open() { throw EComPort(EComPort::Code::Open, "Not implemented yet"); }
bool QtComPort::Connected() const { return false; }
void QtComPort::Close() {}
int QtComPort::WriteStr(const std::string&) { throw EComPort(EComPort::Code::Write, "Write error"); }
std::string QtComPort::ReadStr(int) { return {}; }
void QtComPort::RtsOff() {}
void QtComPort::AbortAllIo() {}

}  // namespace veltor
