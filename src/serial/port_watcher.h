#pragma once
// Waits for a lost adapter to come back: looks for its identity in the port list every
// Interval ms and tells once, with the name it has now, when it is listed and its device opens.

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

#include "serial/port_identity.h"

namespace veltor {

// Whether the device can be opened for reading and writing now; it is closed again at once.
bool DeviceOpens(const QString& name);

class PortWatcher : public QObject {
 public:
  using OpenProbe = std::function<bool(const QString& name)>;
  static constexpr int kDefaultIntervalMs = 250;

  // `identities` is asked on every look and may throw (no list: the adapter is not there);
  // `opens` is DeviceOpens when not given.
  explicit PortWatcher(PortIdentitySource identities, OpenProbe opens = {}, QObject* parent = nullptr);

  // Starts waiting for the adapter with this key (PortIdentity::Key), replacing any earlier wait.
  // The first look is one interval later.
  void Watch(const QString& key);
  void Stop();
  bool Watching() const { return timer_.isActive(); }
  QString Key() const { return key_; }
  int Interval() const { return timer_.interval(); }
  void SetInterval(int milliseconds) { timer_.setInterval(milliseconds); }
  void SetOpenProbe(OpenProbe opens) { opens_ = std::move(opens); }

  // Raised once per Watch, on the main thread, after the wait has stopped; the handler may Watch
  // again (when the port then fails to open, say).
  std::function<void(const QString& CurrentName)> OnReturned;

 private:
  void Look();

  PortIdentitySource identities_;
  OpenProbe opens_;
  QString key_;
  QTimer timer_;
};

}  // namespace veltor
