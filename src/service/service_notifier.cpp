/*
 * Reports service state and watchdog pings to the socket named in the environment, one datagram
 * per message. FromEnvironment gathers the settings, the constructor drops unusable ones, and the
 * public notifications all go through Send, ignoring its result. Without a socket nothing is sent,
 * so callers need no check of their own.
 */
#include "service/service_notifier.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace veltor {
namespace {

// Zero stands for unset, empty, not positive or followed by other characters: "12x" gives 0.
std::int64_t EnvironmentNumber(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return 0;
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  return (*end == '\0' && value > 0) ? value : 0;
}

}  // namespace

ServiceNotifier ServiceNotifier::FromEnvironment() {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  std::int64_t watchdog = EnvironmentNumber("WATCHDOG_USEC");
  // A watchdog set up for a process that started us is not ours to feed.
  if (const std::int64_t pid = EnvironmentNumber("WATCHDOG_PID"); pid != 0 && pid != ::getpid()) watchdog = 0;
  return ServiceNotifier(socket ? socket : "", watchdog);
}

// The watchdog test reads the member, since the parameter has been moved from; socket_ must
// therefore be declared before watchdogUsec_.
ServiceNotifier::ServiceNotifier(std::string socketName, std::int64_t watchdogUsec)
    : socket_(std::move(socketName)), watchdogUsec_(socket_.empty() ? 0 : watchdogUsec) {
  // Only a path or an abstract name is a socket we can reach.
  if (!socket_.empty() && socket_[0] != '/' && socket_[0] != '@') {
    socket_.clear();
    watchdogUsec_ = 0;
  }
}

bool ServiceNotifier::Send(const std::string& message) {
  if (socket_.empty()) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A name that exactly fills sun_path is refused too, which leaves room for the terminator the
  // zeroed address supplies.
  if (socket_.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, socket_.data(), socket_.size());
  // An abstract name starts with a NUL byte and is as long as given, without a terminator.
  if (socket_[0] == '@') address.sun_path[0] = '\0';
  // "/run/x" counts 7 bytes with its terminator, "@x" just 2.
  const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socket_.size() +
                                                  (socket_[0] == '@' ? 0 : 1));
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const ssize_t sent = ::sendto(fd, message.data(), message.size(), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&address), length);
  ::close(fd);
  return sent == static_cast<ssize_t>(message.size());
}

void ServiceNotifier::Ready() { Send("READY=1"); }

void ServiceNotifier::Reloading() { Send("RELOADING=1"); }

void ServiceNotifier::Stopping() { Send("STOPPING=1"); }

void ServiceNotifier::Status(const std::string& text) {
  if (!Enabled() || text == lastStatus_) return;
  lastStatus_ = text;
  Send("STATUS=" + text);
}

void ServiceNotifier::WatchdogTick(std::int64_t nowUs) {
  if (watchdogUsec_ <= 0) return;
  // At 20000000 microseconds, pings are at least 5000000 apart however often this is called; a
  // negative lastPingUs_ lets the ping out at once.
  if (lastPingUs_ >= 0 && nowUs - lastPingUs_ < watchdogUsec_ / 4) return;
  lastPingUs_ = nowUs;
  Send("WATCHDOG=1");
}

}  // namespace veltor
