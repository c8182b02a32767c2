#pragma once
// Waits for a lost adapter to come back and tells once, with the name it has now, when its
// identity is in the port list and its device opens. Reading the list is dear (every tty of
// the system through the device manager), so a wait reads it only when something may have
// changed: a device node or link came or went (HotPlugMonitor), or the places where the adapter
// can reappear look different at one of the slow checks. A waiting console then costs nothing.
// A serial device server (a network port, known by its name) has no node to watch: it is back
// when a connection to it succeeds, tried without blocking after 0.5 s, then twice as long each
// time up to 5 s.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>

#include "serial/port_identity.h"

class QTcpSocket;

namespace veltor {

class HotPlugMonitor;

// Whether the device can be opened for reading and writing now; it is closed again at once.
bool DeviceOpens(const QString& name);

class PortWatcher : public QObject {
 public:
  using OpenProbe = std::function<bool(const QString& name)>;
  // Tries to reach a network port without blocking and tells the result through `done`, once.
  using NetworkProbe = std::function<void(const QString& name, std::function<void(bool reachable)> done)>;
#ifdef Q_OS_LINUX
  static constexpr int kDefaultIntervalMs = 0;  // the system tells of new devices
#else
  static constexpr int kDefaultIntervalMs = 250;
#endif
  // After news, a look waits this long for the rest of the burst (node, rights, links).
  static constexpr int kSettleMs = 50;
  // How often the places where the adapter can reappear are compared, in case news were missed.
  static constexpr int kCheckIntervalMs = 2000;
  // A listed device whose node is there but does not open yet is tried again after this, then
  // twice as long each time, up to kCheckIntervalMs.
  static constexpr int kRetryMs = 100;
  // The waits between tries of a network port.
  static constexpr int kNetworkFirstRetryMs = 500;
  static constexpr int kNetworkLongestRetryMs = 5000;
  // A try of a network port that has not connected after this long has failed.
  static constexpr int kNetworkProbeTimeoutMs = 4000;

  // `identities` is asked on every look and may throw (no list: the adapter is not there);
  // `opens` is DeviceOpens when not given.
  explicit PortWatcher(PortIdentitySource identities, OpenProbe opens = {}, QObject* parent = nullptr);
  ~PortWatcher() override;

  // Starts waiting for the adapter with this key (PortIdentity::Key), replacing any earlier
  // wait. `lastName` is the name it had: its node or link may come back there (a link in a
  // folder of its own, a pseudo-terminal). The first look is kSettleMs later, in case it is
  // back already; asked again from OnReturned (the open failed), later each time.
  void Watch(const QString& key, const QString& lastName = {});
  void Stop();
  bool Watching() const { return watching_; }
  QString Key() const { return key_; }
  // 0: the list is read only on news. Otherwise it is read every `milliseconds` as well, for a
  // list that changes with nothing in the file system to show it (a stand-in in a test).
  int Interval() const { return interval_; }
  void SetInterval(int milliseconds);
  void SetOpenProbe(OpenProbe opens) { opens_ = std::move(opens); }
  // A stand-in for the connection attempt, and shorter waits, for tests.
  void SetNetworkProbe(NetworkProbe probe) { networkProbe_ = std::move(probe); }
  void SetNetworkRetry(int firstMs, int longestMs);
  // The wait before the coming try of a network port (0 when none is due).
  int NetworkRetryMs() const { return watching_ && network_ ? networkRetryMs_ : 0; }

  // Raised once per Watch, on the main thread, after the wait has stopped; the handler may Watch
  // again (when the port then fails to open, say).
  std::function<void(const QString& CurrentName)> OnReturned;

 private:
  void Look();
  void LookSoon(int milliseconds);
  void Check();
  void RetryLater();
  void Retry();
  void Return(const QString& name);
  void TryNetworkLater();
  void TryNetwork();
  void ProbeNetwork(const QString& name, std::function<void(bool)> done);
  void EndProbe();

  PortIdentitySource identities_;
  OpenProbe opens_;
  QString key_;
  bool watching_ = false;
  bool returning_ = false;  // inside OnReturned
  int interval_ = kDefaultIntervalMs;
  QString candidate_;  // listed with a node that did not open: tried again at retryMs_
  int retryMs_ = 0;    // the wait before the last retry
  QStringList paths_;
  QByteArray pathsState_;
  std::unique_ptr<HotPlugMonitor> monitor_;
  QTimer lookTimer_;   // the next look: after news or at the start
  QTimer retryTimer_;  // the next try of candidate_
  QTimer checkTimer_;  // the slow comparison of paths_
  QTimer pollTimer_;   // with an Interval
  // A network port: the next try, its back-off and the connection attempt under way.
  bool network_ = false;
  QTimer networkTimer_;
  int networkRetryMs_ = 0;
  int networkFirstMs_ = kNetworkFirstRetryMs;
  int networkLongestMs_ = kNetworkLongestRetryMs;
  quint64 tries_ = 0;  // counts tries, so a late answer of an abandoned one is ignored
  NetworkProbe networkProbe_;
  std::unique_ptr<QTcpSocket> probe_;
  QTimer probeTimer_;
};

}  // namespace veltor
