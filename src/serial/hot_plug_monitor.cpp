#include "serial/hot_plug_monitor.h"

#include <QDir>
#include <QFile>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <libudev.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#endif

#ifdef Q_OS_LINUX
#include <sys/stat.h>

#include <cstdint>
#else
#include <QDateTime>
#include <QFileInfo>
#endif

namespace veltor {

QString FolderOf(const QString& path) {
  const QString clean = QDir::cleanPath(path);
  const qsizetype slash = clean.lastIndexOf(QLatin1Char('/'));
  if (slash < 0) return QStringLiteral(".");
  return slash == 0 ? QStringLiteral("/") : clean.left(slash);
}

namespace {

#ifdef Q_OS_LINUX
// An entry made, removed, renamed or given other rights or owner: device nodes and links as
// they come and go, a node whose rights the device manager sets after the kernel made it.
constexpr uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_ONLYDIR;

bool IsFolder(const QString& path) {
  struct stat node {};
  return ::stat(QFile::encodeName(path).constData(), &node) == 0 && S_ISDIR(node.st_mode);
}
#endif

}  // namespace

HotPlugMonitor::HotPlugMonitor(QStringList folders, std::function<void()> changed, const char* udevSource)
    : folders_(std::move(folders)), changed_(std::move(changed)) {
#ifdef Q_OS_LINUX
  inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_ >= 0) {
    Arm();
    folderNotifier_ = std::make_unique<QSocketNotifier>(inotify_, QSocketNotifier::Read);
    QObject::connect(folderNotifier_.get(), &QSocketNotifier::activated, [this] { ReadFolders(); });
  }
  if (udevSource && *udevSource) {
    udev_ = ::udev_new();
    monitor_ = udev_ ? ::udev_monitor_new_from_netlink(udev_, udevSource) : nullptr;
    if (monitor_ && (::udev_monitor_filter_add_match_subsystem_devtype(monitor_, "tty", nullptr) < 0 ||
                     ::udev_monitor_enable_receiving(monitor_) < 0)) {
      monitor_ = ::udev_monitor_unref(monitor_);
    }
    if (monitor_) {
      const int fd = ::udev_monitor_get_fd(monitor_);
      // Never block the main thread on a read that finds nothing.
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      deviceNotifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
      QObject::connect(deviceNotifier_.get(), &QSocketNotifier::activated, [this] { ReadDeviceManager(); });
    }
  }
#else
  Q_UNUSED(udevSource);
#endif
}

HotPlugMonitor::~HotPlugMonitor() {
  folderNotifier_.reset();
  deviceNotifier_.reset();
#ifdef Q_OS_LINUX
  if (inotify_ >= 0) ::close(inotify_);
  if (monitor_) ::udev_monitor_unref(monitor_);
  if (udev_) ::udev_unref(udev_);
#endif
}

void HotPlugMonitor::Arm() {
#ifdef Q_OS_LINUX
  // Watching a folder again is harmless (the same watch), so this runs after every batch: a
  // folder that has just come (/dev/serial/by-id with the first USB converter) is then watched
  // itself, and one that went is watched through the folder above it.
  for (const QString& folder : folders_) {
    QString existing = folder;
    while (!IsFolder(existing) && existing != QStringLiteral("/") && existing != QStringLiteral(".")) {
      existing = FolderOf(existing);
    }
    ::inotify_add_watch(inotify_, QFile::encodeName(existing).constData(), kFolderEvents);
  }
#endif
}

void HotPlugMonitor::ReadFolders() {
#ifdef Q_OS_LINUX
  // Only that something happened matters, not what: drain the queue, overflow included.
  alignas(inotify_event) char buffer[4096];
  bool any = false;
  for (;;) {
    const ssize_t got = ::read(inotify_, buffer, sizeof buffer);
    if (got > 0) {
      any = true;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    break;
  }
  if (!any) return;
  Arm();
  if (changed_) changed_();
#endif
}

void HotPlugMonitor::ReadDeviceManager() {
#ifdef Q_OS_LINUX
  bool any = false;
  while (udev_device* device = ::udev_monitor_receive_device(monitor_)) {
    ::udev_device_unref(device);
    any = true;
  }
  if (any && changed_) changed_();
#endif
}

QByteArray PathsState(const QStringList& paths) {
  QByteArray state;
#ifndef Q_OS_LINUX
  for (const QString& path : paths) {
    const QFileInfo info(path);
    state += info.exists() ? QByteArray::number(info.lastModified().toMSecsSinceEpoch()) : QByteArray("-");
    state += '\n';
  }
#else
  // Numbers only, so that the same state always gives the same bytes.
  auto add = [&state](std::int64_t value) { state.append(reinterpret_cast<const char*>(&value), sizeof value); };
  auto addTime = [&add](const timespec& time) {
    add(time.tv_sec);
    add(time.tv_nsec);
  };
  for (const QString& path : paths) {
    const QByteArray name = QFile::encodeName(path);
    struct stat entry {};
    if (::lstat(name.constData(), &entry) != 0) {
      add(-1);
      continue;
    }
    add(static_cast<std::int64_t>(entry.st_dev));
    add(static_cast<std::int64_t>(entry.st_ino));
    add(entry.st_mode);
    addTime(entry.st_ctim);  // rights or owner changed
    // A folder's entries came or went. A device's own times move with its use, which is no news.
    if (S_ISDIR(entry.st_mode)) addTime(entry.st_mtim);
    // A link: where it leads, which may come and go while the link stays.
    struct stat target {};
    if (S_ISLNK(entry.st_mode) && ::stat(name.constData(), &target) == 0) {
      add(static_cast<std::int64_t>(target.st_dev));
      add(static_cast<std::int64_t>(target.st_ino));
      add(static_cast<std::int64_t>(target.st_rdev));
      addTime(target.st_ctim);
    } else {
      add(-1);
    }
  }
#endif
  return state;
}

}  // namespace veltor
