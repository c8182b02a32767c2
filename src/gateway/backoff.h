#pragma once
// Reconnect delays: doubling from the first delay up to the longest, with jitter so that the
// gateways of a plant do not all knock at a restarted broker in the same second.

#include <cstdint>

namespace veltor {

class Backoff {
 public:
  // `jitter` is the share of each delay that is randomised (0 = none, 0.2 = up to 20 % less).
  Backoff(int firstMs, int longestMs, double jitter = 0.2, std::uint64_t seed = 1);

  // The delay before the next attempt; each call doubles the following one, up to the longest.
  int NextDelayMs();
  // After a successful connection the next loss starts from the first delay again.
  void Reset();
  int Attempts() const { return attempts_; }

 private:
  double NextUnit();

  int firstMs_;
  int longestMs_;
  double jitter_;
  std::uint64_t state_;
  int attempts_ = 0;
  int currentMs_;
};

}  // namespace veltor
