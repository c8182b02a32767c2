#pragma once
// Tells when a serial device may have come or gone, so that a wait for an adapter sleeps until
// then instead of reading the port list over and over. Two sources, each used where it works:
// folders (inotify: device nodes in /dev, links in /dev/serial/by-id or in any folder,
// pseudo-terminals in /dev/pts), and the device manager's announcements of tty devices (udev,
// once it has set up the node, its rights and its links). Linux only; elsewhere nothing is
// ever told.

#include <QByteArray>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

struct udev;
struct udev_monitor;

namespace veltor {

class HotPlugMonitor {
 public:
  // Tells `changed` on the main thread, once per batch of news, when an entry is added to,
  // removed from, renamed in or given other rights in one of `folders` (a folder that is not
  // there yet is watched through the nearest one above it that is), or when a tty device is
  // announced. `udevSource` is libudev's name of the announcements to hear: "udev" (after the
  // device manager's rules have run), "kernel" (the kernel's own, before them), or empty.
  HotPlugMonitor(QStringList folders, std::function<void()> changed, const char* udevSource = "udev");
  ~HotPlugMonitor();
  HotPlugMonitor(const HotPlugMonitor&) = delete;
  HotPlugMonitor& operator=(const HotPlugMonitor&) = delete;

  bool WatchesFolders() const { return inotify_ >= 0; }
  bool HearsDeviceManager() const { return monitor_ != nullptr; }

 private:
  void Arm();
  void ReadFolders();
  void ReadDeviceManager();

  QStringList folders_;
  std::function<void()> changed_;
  int inotify_ = -1;
  std::unique_ptr<QSocketNotifier> folderNotifier_;
  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  std::unique_ptr<QSocketNotifier> deviceNotifier_;
};

// The folder a path is in ("/dev/ttyUSB0" -> "/dev"), from its text alone.
QString FolderOf(const QString& path);

// What the file system says of `paths` now (each entry and, for a link, what it leads to):
// two calls give the same bytes unless one of them came, went or was replaced or changed
// meanwhile. A few stat calls; no list of ports is read.
QByteArray PathsState(const QStringList& paths);

}  // namespace veltor
