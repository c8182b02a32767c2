#include "serial/port_watcher.h"

#include <QFile>
#include <algorithm>
#include <exception>

#include <QNetworkProxy>
#include <QTcpSocket>

#include "serial/hot_plug_monitor.h"
#include "serial/network_port_address.h"

#ifdef Q_OS_WIN
#include <QSerialPort>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace veltor {

namespace {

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
  networkTimer_.setSingleShot(true);
  QObject::connect(&networkTimer_, &QTimer::timeout, this, [this] { TryNetwork(); });
  probeTimer_.setSingleShot(true);
}

PortWatcher::~PortWatcher() { EndProbe(); }

void PortWatcher::Watch(const QString& key, const QString& lastName) {
  // Asked again from OnReturned, the device was found but did not open after all: back off.
  const bool retry = returning_;
  const int networkRetryMs = networkRetryMs_;
  Stop();
  key_ = key;
  watching_ = true;
  if (IsNetworkPortName(key.toStdString())) {
    // A server is known by its name; the back-off goes on where it was if the open failed.
    network_ = true;
    networkRetryMs_ = retry ? networkRetryMs : 0;
    TryNetworkLater();
    return;
  }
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
  network_ = false;
  networkTimer_.stop();
  ++tries_;
  EndProbe();
}

void PortWatcher::SetNetworkRetry(int firstMs, int longestMs) {
  networkFirstMs_ = std::max(1, firstMs);
  networkLongestMs_ = std::max(networkFirstMs_, longestMs);
}

void PortWatcher::TryNetworkLater() {
  networkRetryMs_ = networkRetryMs_ == 0 ? networkFirstMs_ : std::min(networkRetryMs_ * 2, networkLongestMs_);
  networkTimer_.start(networkRetryMs_);
}

void PortWatcher::TryNetwork() {
  if (!watching_ || !network_) return;
  const quint64 attempt = ++tries_;
  auto done = [this, attempt](bool reachable) {
    if (attempt != tries_ || !watching_ || !network_) return;  // stopped or replaced meanwhile
    if (reachable) {
      Return(key_);
    } else {
      TryNetworkLater();
    }
  };
  if (networkProbe_) {
    networkProbe_(key_, done);
  } else {
    ProbeNetwork(key_, done);
  }
}

void PortWatcher::ProbeNetwork(const QString& name, std::function<void(bool)> done) {
  EndProbe();
  const auto address = ParseNetworkPortName(name.toStdString());
  if (!address) {
    // A malformed name never connects; it is tried as rarely as the back-off allows.
    QTimer::singleShot(0, this, [done] { done(false); });
    return;
  }
  // Connected and closed again at once: the port itself connects when it opens. The host name
  // is looked up without blocking, and the attempt is bounded as an open is.
  probe_ = std::make_unique<QTcpSocket>();
  probe_->setProxy(QNetworkProxy::NoProxy);
  auto finish = [this, done](bool reachable) {
    EndProbe();
    // Told from the event loop, not from inside the probe's signal: the port opens from there.
    QTimer::singleShot(0, this, [done, reachable] { done(reachable); });
  };
  QObject::connect(probe_.get(), &QTcpSocket::connected, this, [finish] { finish(true); });
  QObject::connect(probe_.get(), &QTcpSocket::errorOccurred, this, [finish](QAbstractSocket::SocketError) { finish(false); });
  QObject::disconnect(&probeTimer_, nullptr, this, nullptr);
  QObject::connect(&probeTimer_, &QTimer::timeout, this, [finish] { finish(false); });
  probeTimer_.start(kNetworkProbeTimeoutMs);
  probe_->connectToHost(QString::fromStdString(address->Host), address->Port);
}

void PortWatcher::EndProbe() {
  probeTimer_.stop();
  if (!probe_) return;
  QObject::disconnect(probe_.get(), nullptr, this, nullptr);
  // Not deleted inside its own signal.
  QTcpSocket* probe = probe_.release();
  probe->abort();
  probe->deleteLater();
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
