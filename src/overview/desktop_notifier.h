#pragma once
// Desktop notifications through the session bus's org.freedesktop.Notifications, at most one
// per unit in a minute, however many alarms and losses it has: a flapping unit must not bury
// the operator's desktop.

#include <QString>
#include <cstdint>
#include <map>

#include "toolkit/clock.h"

namespace veltor {

class NotificationLimiter {
 public:
  static constexpr std::int64_t kIntervalUs = 60'000'000;
  explicit NotificationLimiter(const Clock& clock) : clock_(clock) {}
  // True, and counted, when `key` had no notification in the last minute.
  bool Allow(const QString& key);

 private:
  const Clock& clock_;
  std::map<QString, std::int64_t> last_;
};

class DesktopNotifier {
 public:
  explicit DesktopNotifier(const Clock& clock) : limiter_(clock) {}
  void SetEnabled(bool enabled) { enabled_ = enabled; }
  bool Enabled() const { return enabled_; }
  // Shows `summary` and `body` unless turned off or `unit` had one within the minute. True when
  // the notification service took it.
  bool Notify(const QString& unit, const QString& summary, const QString& body);
  int Sent() const { return sent_; }
  // Notifications that passed the setting and the limit, taken by the service or not.
  int Offered() const { return offered_; }

 private:
  NotificationLimiter limiter_;
  bool enabled_ = true;
  int sent_ = 0;
  int offered_ = 0;
};

}  // namespace veltor
