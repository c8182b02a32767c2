#include "toolkit/timer.h"

namespace veltor {

Timer::Timer(QObject* parent, int interval) : QObject(parent) {
  timer_.setSingleShot(false);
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
  timer_.setInterval(milliseconds);  // restarts a running QTimer
}

}  // namespace veltor
