/*
 * Backs the clock interface with the steady clock for intervals and Qt's wall clock for dates.
 */
#include "toolkit/clock.h"

#include <QDateTime>
#include <chrono>

namespace veltor {

namespace {
class SystemClock final : public Clock {
 public:
  std::int64_t MonotonicUs() const override {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  std::int64_t WallMs() const override { return QDateTime::currentMSecsSinceEpoch(); }
};
}  // namespace

const Clock& Clock::System() {
  // Built on the first call and shared by every caller.
  static const SystemClock clock;
  return clock;
}

}  // namespace veltor
