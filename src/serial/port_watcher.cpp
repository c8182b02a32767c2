#include "serial/port_watcher.h"

#include <QFile>
#include <algorithm>
#include <exception>

#include "serial/hot_plug_monitor.h"

#ifdef Q_OS_WIN
#include <QSerialPort>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace veltor {

namespace {

QString DevicePath(const QString& name) {
  return name.startsWith(QLatin1Char('/')) ? name : QStringLiteral("/dev/") + name;
}

// Whether the device's node is there at all, openable or not.
bool NodeExists(const QString& name) {
#ifdef Q_OS_WIN
  Q_UNUSED(name);
  return true;  // COM ports are no files
#else
  struct stat node {};
  return ::stat(QFile::encodeName(DevicePath(name)).constData(), &node) == 0;
#endif
}

// Where the adapter can reappear: the name it had, its key when that is a path, its by-id link
// when the key is one; and the folders they are in, with /dev for device nodes and
// /dev/serial/by-id for the links the device manager makes.
struct Places {
  QStringList Entries;
  QStringList Folders;
};

Places PlacesOf(const QString& key, const QString& lastName) {
  Places places;
#ifndef Q_OS_WIN
  auto entry = [&places](const QString& path) {
    if (!path.isEmpty() && !places.Entries.contains(path)) places.Entries << path;
  };
  if (!lastName.isEmpty()) entry(DevicePath(lastName));
  if (key.startsWith(QLatin1Char('/'))) {
    entry(key);
  } else if (!key.isEmpty() && !key.contains(QLatin1Char('/'))) {
    entry(QStringLiteral("/dev/serial/by-id/") + key);
  }
  places.Folders = {QStringLiteral("/dev"), QStringLiteral("/dev/serial/by-id")};
  for (const QString& path : places.Entries) {
    const QString folder = FolderOf(path);
    if (!places.Folders.contains(folder)) places.Folders << folder;
  }
#else
  Q_UNUSED(key);
  Q_UNUSED(lastName);
#endif
  return places;
}

}  // namespace

bool DeviceOpens(const QString& name) {
#ifdef Q_OS_WIN
  QSerialPort probe;
  probe.setPortName(name);
  if (!probe.open(QIODevice::ReadWrite)) return false;
  probe.close();
  return true;
#else
  // Non-blocking, so a device that waits for carrier does not hold us; no controlling terminal.
  const int fd = ::open(QFile::encodeName(DevicePath(name)).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
#endif
}

PortWatcher::PortWatcher(PortIdentitySource identities, OpenProbe opens, QObject* parent)
    : QObject(parent), identities_(std::move(identities)), opens_(opens ? std::move(opens) : OpenProbe(DeviceOpens)) {
  lookTimer_.setSingleShot(true);
  QObject::connect(&lookTimer_, &QTimer::timeout, this, [this] { Look(); });
  retryTimer_.setSingleShot(true);
  QObject::connect(&retryTimer_, &QTimer::timeout, this, [this] { Retry(); });
  // The check is a safety net: to the second is close enough, and lets the system batch wake-ups.
  checkTimer_.setTimerType(Qt::VeryCoarseTimer);
  checkTimer_.setInterval(kCheckIntervalMs);
  QObject::connect(&checkTimer_, &QTimer::timeout, this, [this] { Check(); });
  QObject::connect(&pollTimer_, &QTimer::timeout, this, [this] { Look(); });
}

PortWatcher::~PortWatcher() = default;

void PortWatcher::Watch(const QString& key, const QString& lastName) {
  // Asked again from OnReturned, the device was found but did not open after all: back off.
  const bool retry = returning_;
  Stop();
  key_ = key;
  watching_ = true;
  const Places places = PlacesOf(key, lastName);
  paths_ = places.Entries + places.Folders;
  if (!places.Folders.isEmpty()) monitor_ = std::make_unique<HotPlugMonitor>(places.Folders, [this] { LookSoon(kSettleMs); });
  pathsState_ = PathsState(paths_);
  if (!paths_.isEmpty()) checkTimer_.start();
  if (interval_ > 0) pollTimer_.start(interval_);
  if (retry) {
    candidate_ = lastName;  // tried alone; without a name, the list is read again
    RetryLater();
  } else {
    retryMs_ = 0;
    lookTimer_.start(kSettleMs);
  }
}

void PortWatcher::Stop() {
  watching_ = false;
  lookTimer_.stop();
  retryTimer_.stop();
  checkTimer_.stop();
  pollTimer_.stop();
  monitor_.reset();
  candidate_.clear();
}

void PortWatcher::SetInterval(int milliseconds) {
  interval_ = std::max(0, milliseconds);
  if (interval_ > 0 && watching_) {
    pollTimer_.start(interval_);
  } else {
    pollTimer_.stop();
  }
}

void PortWatcher::LookSoon(int milliseconds) {
  if (!lookTimer_.isActive() || lookTimer_.remainingTime() > milliseconds) lookTimer_.start(milliseconds);
}

void PortWatcher::Check() {
  QByteArray state = PathsState(paths_);
  if (state == pathsState_) return;
  pathsState_ = std::move(state);
  LookSoon(kSettleMs);
}

void PortWatcher::Look() {
  if (!watching_) return;
  lookTimer_.stop();
  std::optional<QString> name;
  try {
    name = FindPort(identities_(), key_);
  } catch (const std::exception&) {
    name.reset();  // no port list now: not there either
  }
  if (name && opens_(*name)) {
    Return(*name);
    return;
  }
  // Listed with a node that does not open (rights not set yet, held elsewhere, a stale node):
  // tried again before long, less often the longer it lasts. Not listed, or listed without a
  // node (a path given by hand): the next news tell when to look.
  candidate_ = name && NodeExists(*name) ? *name : QString();
  if (candidate_.isEmpty()) {
    retryMs_ = 0;
    retryTimer_.stop();
  } else {
    RetryLater();
  }
}

void PortWatcher::RetryLater() {
  retryMs_ = std::min(std::max(retryMs_ * 2, kRetryMs), kCheckIntervalMs);
  retryTimer_.start(retryMs_);
}

void PortWatcher::Retry() {
  if (!watching_) return;
  // Only the device is tried; the list is read again once it opens, to be sure it is still ours.
  if (candidate_.isEmpty() || opens_(candidate_)) {
    Look();
  } else if (NodeExists(candidate_)) {
    RetryLater();
  } else {
    candidate_.clear();
    retryMs_ = 0;
  }
}

void PortWatcher::Return(const QString& name) {
  Stop();
  if (!OnReturned) return;
  returning_ = true;
  struct EndReturning {
    bool& returning;
    ~EndReturning() { returning = false; }
  } endReturning{returning_};
  OnReturned(name);
}

}  // namespace veltor
