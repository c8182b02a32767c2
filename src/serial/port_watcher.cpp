#include "serial/port_watcher.h"

#include <QFile>
#include <exception>

#ifdef Q_OS_WIN
#include <QSerialPort>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace veltor {

bool DeviceOpens(const QString& name) {
#ifdef Q_OS_WIN
  QSerialPort probe;
  probe.setPortName(name);
  if (!probe.open(QIODevice::ReadWrite)) return false;
  probe.close();
  return true;
#else
  // Non-blocking, so a device that waits for carrier does not hold us; no controlling terminal.
  const QString path = name.startsWith(QLatin1Char('/')) ? name : QStringLiteral("/dev/") + name;
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
#endif
}

PortWatcher::PortWatcher(PortIdentitySource identities, OpenProbe opens, QObject* parent)
    : QObject(parent), identities_(std::move(identities)), opens_(opens ? std::move(opens) : OpenProbe(DeviceOpens)) {
  timer_.setInterval(kDefaultIntervalMs);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { Look(); });
}

void PortWatcher::Watch(const QString& key) {
  key_ = key;
  timer_.start();
}

void PortWatcher::Stop() { timer_.stop(); }

void PortWatcher::Look() {
  std::optional<QString> name;
  try {
    name = FindPort(identities_(), key_);
  } catch (const std::exception&) {
    return;  // no port list now: look again next time
  }
  // A node that is still listed after its device went away does not open.
  if (!name || !opens_(*name)) return;
  timer_.stop();
  if (OnReturned) OnReturned(*name);
}

}  // namespace veltor
