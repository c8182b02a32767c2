#pragma once
// A window timer: Enabled, Interval and an OnTimer handler, on QTimer.
//
// Enabling a timer that is already enabled does not restart its interval; changing the interval
// of an enabled timer restarts it. Timers are created disabled.

#include <QObject>
#include <QTimer>
#include <functional>

namespace veltor {

class Timer : public QObject {
 public:
  explicit Timer(QObject* parent = nullptr, int interval = 1000);

  bool Enabled() const;
  void SetEnabled(bool enabled);
  int Interval() const;
  void SetInterval(int milliseconds);

  // Called on each tick with this timer as Sender.
  std::function<void(QObject* Sender)> OnTimer;

 private:
  QTimer timer_;
};

}  // namespace veltor
