#pragma once
// The one clock of the exchange and what follows it: a monotonic clock for intervals and frame
// times, and the wall clock for display and files. Injected, so that tests of timing logic move
// a clock of their own instead of sleeping.

#include <cstdint>

namespace veltor {

class Clock {
 public:
  virtual ~Clock() = default;
  // Microseconds of a monotonic clock (steady across wall-clock changes).
  virtual std::int64_t MonotonicUs() const = 0;
  // Milliseconds since the epoch.
  virtual std::int64_t WallMs() const = 0;

  // The machine's clocks.
  static const Clock& System();
};

}  // namespace veltor
