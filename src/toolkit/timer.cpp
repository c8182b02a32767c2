#include "toolkit/timer.h"

namespace veltor {

Timer::Timer(QObject* parent, int interval) : QObject(parent) {
  timer_.setSingleShot(false);
  // Coarse timers may fire up to 5 % early or late; the poll and search paces are short.
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setInterval(interval);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] {
    if (OnTimer) OnTimer(this);
  });
}

bool Timer::Enabled() const { return timer_.isActive(); }

void Timer::SetEnabled(bool enabled) {
  if (enabled == timer_.isActive()) return;
  if (enabled) {
    timer_.start();
  } else {
    timer_.stop();
  }
}

int Timer::Interval() const { return timer_.interval(); }

void Timer::SetInterval(int milliseconds) {
  if (milliseconds == timer_.interval()) return;
  timer_.setInterval(milliseconds);  // QTimer restarts an active timer with the new interval
}

int Timer::RemainingTime() const { return timer_.remainingTime(); }

}  // namespace veltor
