#pragma once
// Waiting with the Qt event loop running: timers, port events and child processes go on.

#include <QEventLoop>
#include <QTimer>

namespace veltor::test {

// Runs the event loop for `milliseconds`, sleeping while nothing is due.
inline void RunEvents(int milliseconds) {
  QEventLoop loop;
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace veltor::test
