#pragma once
// A window timer: Enabled, Interval and an OnTimer handler, on QTimer.
//
// Timers are created disabled. Enabling a timer that is already enabled does not restart its
// interval, so a handler may re-enable its timer without moving the next tick. Changing the
// interval of an enabled timer restarts it with the new interval; setting the same interval
// again changes nothing.

#include <QObject>
#include <QTimer>
#include <functional>

namespace veltor {

class Timer : public QObject {
  Q_OBJECT

 public:
  explicit Timer(QObject* parent = nullptr, int interval = 1000);

  bool Enabled() const;
  void SetEnabled(bool enabled);
  int Interval() const;
  void SetInterval(int milliseconds);
  // Milliseconds until the next tick; -1 while disabled.
  int RemainingTime() const;

  // Called on each tick with this timer as Sender.
  std::function<void(QObject* Sender)> OnTimer;

 private:
  QTimer timer_;
};

}  // namespace veltor
