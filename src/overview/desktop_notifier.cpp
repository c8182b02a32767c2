/*
 * Sends desktop notifications over the session bus, once the on/off setting and a per-unit time
 * limit have let them through. The limiter records the time before the bus is even looked at, so a
 * notification that then cannot be sent still uses up its unit's minute.
 */
#include "overview/desktop_notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace veltor {

bool NotificationLimiter::Allow(const QString& key) {
  const std::int64_t now = clock_.MonotonicUs();
  const auto found = last_.find(key);
  // A refusal leaves the stored time alone, so the minute runs from the last allowed call: allowed
  // at 0 s, refused at 59 s, allowed again at 60 s.
  if (found != last_.end() && now - found->second < kIntervalUs) return false;
  last_[key] = now;
  return true;
}

bool DesktopNotifier::Notify(const QString& unit, const QString& summary, const QString& body) {
  // While notifications are off the limiter is not asked, so no unit's minute is used up.
  if (!enabled_ || !limiter_.Allow(unit)) return false;
  ++offered_;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  QVariantMap hints;
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(2));  // critical
  call << QStringLiteral("Veltor") << 0u << QStringLiteral("dialog-warning") << summary << body << QStringList()
       << hints << -1;
  // Not waited for: a desktop without a notification service costs the console nothing.
  if (!bus.send(call)) return false;
  ++sent_;
  return true;
}

}  // namespace veltor
