#include "serial/qt_com_port.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <cstdio>

#ifndef Q_OS_WIN
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace veltor {

namespace {


// What a QSerialPort error means to us: the code of our error for it, given the code of the
// step that met it, and whether it means the line is gone.
struct LineFault {
  EComPort::Code code;
  bool linkLoss;
};

LineFault Classify(QSerialPort::SerialPortError error, EComPort::Code step) {
  switch (error) {
    case QSerialPort::DeviceNotFoundError:
      return {EComPort::Code::PortNotFound, false};
    case QSerialPort::PermissionError:
      // Qt reports a port locked or held exclusively by another program this way.
      return {EComPort::Code::PortBusy, false};
    case QSerialPort::OpenError:
      return {EComPort::Code::Open, false};
    case QSerialPort::UnsupportedOperationError:
      return {step == EComPort::Code::Open ? EComPort::Code::LineSettings : step, false};
    case QSerialPort::ResourceError:
    case QSerialPort::ReadError:
    case QSerialPort::WriteError:
      // A hung-up line (USB unplugged, pty closed): Qt repeats these while the port stays open.
      return {step, true};
    case QSerialPort::NoError:
    case QSerialPort::TimeoutError:
    case QSerialPort::NotOpenError:
    case QSerialPort::UnknownError:
      return {step, false};
  }
  return {step, false};
}

// Whether we may open the device at all, to tell "held by another program" from "access
// denied", which Qt reports alike.
// Whether the device node is there at all (a dangling by-id link counts as missing).
bool DeviceExists(const QString& name) {
#ifdef Q_OS_WIN
  Q_UNUSED(name);
  return true;
#else
  struct stat node {};
  return ::stat(QFile::encodeName(DevicePath(name)).constData(), &node) == 0;
#endif
}

bool MayOpen(const QString& name) {
#ifdef Q_OS_WIN
  Q_UNUSED(name);
  return true;  // COM ports are exclusive: a denied open means another program holds it
#else
  return ::access(QFile::encodeName(DevicePath(name)).constData(), R_OK | W_OK) == 0;
#endif
}

#ifndef Q_OS_WIN
// A group name that can be put into a shell command as it stands.
bool PlainName(const std::string& name) {
  if (name.empty() || name.front() == '-') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
  });
}
#endif

}  // namespace

std::string AccessDeniedMessage(const QString& path) {
  std::string message = "Serial port " + path.toStdString() + " cannot be opened: access denied";
#ifndef Q_OS_WIN
  struct stat node {};
  if (::stat(QFile::encodeName(DevicePath(path)).constData(), &node) != 0) return message;
  const group* owner = ::getgrgid(node.st_gid);
  const std::string groupName = owner ? owner->gr_name : std::to_string(node.st_gid);
  const bool groupMayUse = (node.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
  if (groupMayUse && node.st_gid != 0 && PlainName(groupName)) {
    // Group membership is read at login, so a new member must log in again.
    message += ". The device belongs to group " + groupName + "; add your user to it with \"sudo usermod -aG " +
               groupName + " $USER\", then log out and in again";
  } else {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(node.st_mode & 0777));
    message += ". No group of users may use the device (group " + groupName + ", mode " + mode +
               "); a udev rule that gives group dialout read and write access to it is needed";
  }
#endif
  return message;
}

QStringList SortPortNames(QStringList names) {
  std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) < 0;
  });
  return names;
}

QtComPort::QtComPort(QStringList extraPorts, PortIdentitySource identities, QObject* parent)
    : QObject(parent), extraPorts_(std::move(extraPorts)), identities_(std::move(identities)) {}

QtComPort::~QtComPort() { ReleaseLine(); }

QList<PortIdentity> QtComPort::ListPortIdentities() {
  QList<PortIdentity> found = identities_ ? identities_() : SystemPortIdentities();
  for (const QString& path : extraPorts_) {
    PortIdentity extra;
    extra.Name = path;
    extra.SystemLocation = path;
    found << extra;
  }
  // One entry a name, the first one found (the source knows more than a bare path).
  QList<PortIdentity> identities;
  QStringList names;
  for (const PortIdentity& identity : found) {
    const QString name = identity.ListedName();
    if (name.isEmpty() || names.contains(name)) continue;
    names << name;
    identities << identity;
  }
  if (identities.isEmpty()) {
    throw EComPort(EComPort::Code::PortList, "Serial port list cannot be read: no serial ports found");
  }
  std::stable_sort(identities.begin(), identities.end(), [](const PortIdentity& a, const PortIdentity& b) {
    return a.ListedName().compare(b.ListedName(), Qt::CaseInsensitive) < 0;
  });
  return identities;
}

QStringList QtComPort::ListPorts() {
  QStringList names;
  for (const PortIdentity& identity : ListPortIdentities()) names << identity.ListedName();
  return names;
}

QString QtComPort::Port() const { return port_; }

void QtComPort::SetPort(const QString& name) {
  if (open_) {
    throw EComPort(EComPort::Code::OpenWhileActive, "Cannot change port settings while the port is open");
  }
  port_ = name;
}

int QtComPort::BaudRate() const { return baud_; }

void QtComPort::SetBaudRate(int baud) {
  baud_ = baud;
  if (!open_) return;
  if (!serial_ || linkLost_ || !serial_->setBaudRate(baud)) {
    Fail(EComPort::Code::LineSettings,
         "Serial port " + port_.toStdString() + " cannot be set to " + std::to_string(baud) + " baud");
  }
}

void QtComPort::Open() {
  if (open_) return;
  const std::string name = port_.toStdString();
  auto serial = std::make_unique<QSerialPort>();
  serial->setPortName(port_);
  if (!serial->open(QIODevice::ReadWrite)) {
    const LineFault fault = Classify(serial->error(), EComPort::Code::Open);
    switch (fault.code) {
      case EComPort::Code::PortNotFound:
        throw EComPort(fault.code, "Serial port " + name + " does not exist");
      case EComPort::Code::PortBusy:
        // Another program opening the same missing path at that moment holds its lock file:
        // the port still does not exist.
        if (!DeviceExists(port_)) throw EComPort(EComPort::Code::PortNotFound, "Serial port " + name + " does not exist");
        if (MayOpen(port_)) throw EComPort(fault.code, "Serial port " + name + " is busy (held by another program)");
        throw EComPort(EComPort::Code::Open, AccessDeniedMessage(port_));
      default:
        throw EComPort(fault.code,
                       "Serial port " + name + " cannot be opened: " + serial->errorString().toStdString());
    }
  }
  const bool lineSet = serial->setBaudRate(baud_) && serial->setDataBits(QSerialPort::Data8) &&
                       serial->setParity(QSerialPort::NoParity) && serial->setStopBits(QSerialPort::OneStop) &&
                       serial->setFlowControl(QSerialPort::NoFlowControl);
  if (!lineSet) {
    throw EComPort(EComPort::Code::LineSettings, "Serial port " + name + " line settings cannot be applied: " +
                                                     serial->errorString().toStdString());
  }
  // A pseudo-terminal has no modem lines; that is no reason to refuse the port.
  dtrSupported_ = serial->setDataTerminalReady(true);
  rtsSupported_ = serial->setRequestToSend(true);
  serial->clearError();

  // Queued, so the receive event never runs inside a write (Qt reads while it waits for a write
  // to finish), and Count is taken when the event is handled.
  QObject::connect(serial.get(), &QSerialPort::readyRead, this, [this] { RaiseRxChar(); }, Qt::QueuedConnection);
  QObject::connect(serial.get(), &QSerialPort::errorOccurred, this,
                   [this](QSerialPort::SerialPortError error) { HandleLineError(error); });
  serial_ = std::move(serial);
  open_ = true;
  linkLost_ = false;
  lineErrorSignals_ = 0;
  ++session_;
}

bool QtComPort::Connected() const { return open_; }

void QtComPort::Close() {
  if (!open_) return;
  if (serial_ && !linkLost_) {
    // The modem lines and queues of a line that is gone cannot be switched or aborted; a step
    // that fails because the line goes away meanwhile is no error either.
    closing_ = true;
    struct EndClosing {
      bool& closing;
      ~EndClosing() { closing = false; }
    } endClosing{closing_};
    const std::string name = port_.toStdString();
    auto step = [&](bool done, const char* failure) {
      if (!done && !linkLost_) Fail(EComPort::Code::Close, "Serial port " + name + " cannot be closed: " + failure);
    };
    if (dtrSupported_) step(serial_->setDataTerminalReady(false), "DTR cannot be switched off");
    if (rtsSupported_ && !linkLost_) step(serial_->setRequestToSend(false), "RTS cannot be switched off");
    if (!linkLost_) step(serial_->clear(QSerialPort::AllDirections), "pending input and output cannot be aborted");
  }
  ReleaseLine();
  open_ = false;
}

int QtComPort::WriteStr(const std::string& text) {
  if (!open_ || !serial_ || linkLost_) throw EComPort(EComPort::Code::Write, "Serial port write error");
  if (text.empty()) return 0;
  const auto size = static_cast<qint64>(text.size());
  QDeadlineTimer deadline(kWriteMsPerCharacter * size + kWriteMsConstant);
  if (serial_->write(text.data(), size) != size) Fail(EComPort::Code::Write, "Serial port write error");
  while (serial_->bytesToWrite() > 0) {
    const qint64 remaining = std::min<qint64>(deadline.remainingTime(), INT_MAX);
    if (!serial_->waitForBytesWritten(static_cast<int>(remaining))) {
      // Drop what did not go out, so that a late tail cannot corrupt the next frame.
      if (!linkLost_) serial_->clear(QSerialPort::Output);
      Fail(EComPort::Code::Write, "Serial port write error");
    }
  }
  return static_cast<int>(text.size());
}

std::string QtComPort::ReadStr(int count) {
  if (!open_ || !serial_ || linkLost_) throw EComPort(EComPort::Code::Read, "Serial port read error");
  if (count <= 0) return {};
  const QByteArray bytes = serial_->read(count);
  return bytes.toStdString();
}

void QtComPort::RtsOff() {
  if (!open_ || !serial_ || linkLost_) throw EComPort(EComPort::Code::Rts, "RTS cannot be switched off: the port is not connected");
  if (rtsSupported_ && !serial_->setRequestToSend(false)) Fail(EComPort::Code::Rts, "RTS cannot be switched off");
}

void QtComPort::AbortAllIo() {
  if (!open_ || !serial_ || linkLost_) {
    throw EComPort(EComPort::Code::Abort, "Serial input and output cannot be aborted: the port is not connected");
  }
  if (!serial_->clear(QSerialPort::AllDirections)) {
    Fail(EComPort::Code::Abort, "Serial input and output cannot be aborted");
  }
}

void QtComPort::HandleLineError(QSerialPort::SerialPortError error) {
  if (error == QSerialPort::NoError) return;
  ++lineErrorSignals_;
  if (linkLost_ || !Classify(error, EComPort::Code::Read).linkLoss) return;
  linkLost_ = true;
  // Stop listening at once; the port itself is released once Qt has left its notifier, since
  // it may not be deleted from inside its own signal. A loss met by Close is Close's to handle.
  QObject::disconnect(serial_.get(), nullptr, this, nullptr);
  if (closing_) return;
  const quint64 session = session_;
  QTimer::singleShot(0, this, [this, session] { ReportLoss(session); });
}

void QtComPort::ReportLoss(quint64 session) {
  if (session != session_) return;  // opened again since: this loss is over
  ReleaseLine();
  if (OnLinkLost) OnLinkLost();
}

void QtComPort::RaiseRxChar() {
  if (!serial_ || linkLost_ || !OnRxChar) return;
  const qint64 queued = serial_->bytesAvailable();
  if (queued > 0) OnRxChar(this, static_cast<int>(std::min<qint64>(queued, INT_MAX)));
}

void QtComPort::ReleaseLine() {
  if (!serial_) return;
  QObject::disconnect(serial_.get(), nullptr, this, nullptr);
  serial_.reset();  // closes the device and frees its lock
}

void QtComPort::Fail(EComPort::Code code, const std::string& message) {
  if (serial_) serial_->clearError();
  throw EComPort(code, message);
}

}  // namespace veltor
