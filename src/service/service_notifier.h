#pragma once
// Tells a service manager how the program is doing: systemd's notify protocol, one datagram per
// message on the AF_UNIX socket named by $NOTIFY_SOCKET (a path, or an abstract name written
// with a leading "@"). Written here rather than through libsystemd: the protocol is a few
// lines of text in one sendto(), and the gateway then runs on systems without systemd as well.
// Without $NOTIFY_SOCKET every call does nothing.
//
//   READY=1            the service is up (for the gateway: the port is open and polling)
//   RELOADING=1        a reload started; READY=1 again when it is done
//   STOPPING=1         a clean stop started
//   STATUS=...         one line for `systemctl status`
//   WATCHDOG=1         alive; expected at least every $WATCHDOG_USEC microseconds

#include <cstdint>
#include <string>

namespace veltor {

class ServiceNotifier {
 public:
  // Reads $NOTIFY_SOCKET, $WATCHDOG_USEC and $WATCHDOG_PID (a watchdog meant for another
  // process is not ours).
  static ServiceNotifier FromEnvironment();
  ServiceNotifier() = default;
  ServiceNotifier(std::string socketName, std::int64_t watchdogUsec);

  bool Enabled() const { return !socket_.empty(); }
  // The watchdog period, 0 when none is asked for.
  std::int64_t WatchdogUsec() const { return watchdogUsec_; }

  void Ready();
  void Reloading();
  void Stopping();
  // Sent only when it differs from the status sent last.
  void Status(const std::string& text);
  // WATCHDOG=1, at most once a quarter period (`nowUs` from a monotonic clock), so that a
  // caller may ping from every tick of its work.
  void WatchdogTick(std::int64_t nowUs);

  // One message as it stands ("READY=1\nSTATUS=..."); false when it could not be sent.
  bool Send(const std::string& message);

 private:
  std::string socket_;
  std::int64_t watchdogUsec_ = 0;
  std::int64_t lastPingUs_ = -1;
  std::string lastStatus_;
};

}  // namespace veltor
