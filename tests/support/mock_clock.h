#pragma once
// A clock the test moves: timing logic is computed, not slept through.

#include <cstdint>

#include "toolkit/clock.h"

namespace veltor::test {

class MockClock : public Clock {
 public:
  std::int64_t MonotonicUs() const override { return us_; }
  std::int64_t WallMs() const override { return wallMs_; }
  // Both clocks move on by `us`.
  void Advance(std::int64_t us) {
    us_ += us;
    wallMs_ = startWallMs_ + (us_ - startUs_) / 1000;
  }

 private:
  static constexpr std::int64_t startUs_ = 5'000'000;
  static constexpr std::int64_t startWallMs_ = 1'766'000'000'000;  // 2025-12-17T19:33:20Z
  std::int64_t us_ = startUs_;
  std::int64_t wallMs_ = startWallMs_;
};

}  // namespace veltor::test
