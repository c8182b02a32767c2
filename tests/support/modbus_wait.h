#pragma once
// Waiting on a Modbus server of the test's own process: the event loop keeps running so the
// server serves while the test waits for its answer.

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <functional>

namespace veltor::test {

// Runs the event loop until `done` holds or `milliseconds` have passed; `done` at the end.
inline bool RunEventsUntil(const std::function<bool()>& done, int milliseconds = 5000) {
  const QDeadlineTimer deadline(milliseconds);
  while (!done() && !deadline.hasExpired()) {
    QEventLoop loop;
    QTimer::singleShot(5, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return done();
}

}  // namespace veltor::test
