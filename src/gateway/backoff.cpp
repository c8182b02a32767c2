/*
 * Returns the stored delay less a pseudo-random share and advances the stored value separately, so
 * jitter never affects the doubling.
 */
#include "gateway/backoff.h"

#include <algorithm>

namespace veltor {

// The seed's low bit is set because an all-zero xorshift state would stay zero.
Backoff::Backoff(int firstMs, int longestMs, double jitter, std::uint64_t seed)
    : firstMs_(std::max(1, firstMs)),
      longestMs_(std::max(firstMs_, longestMs)),
      jitter_(std::clamp(jitter, 0.0, 1.0)),
      state_(seed | 1),
      currentMs_(firstMs_) {}

double Backoff::NextUnit() {
  // xorshift64*: enough to spread reconnects, no need for more.
  state_ ^= state_ >> 12;
  state_ ^= state_ << 25;
  state_ ^= state_ >> 27;
  return static_cast<double>((state_ * 2685821657736338717ULL) >> 11) / static_cast<double>(1ULL << 53);
}

int Backoff::NextDelayMs() {
  const int base = currentMs_;
  // Comparing with half the limit avoids overflow: 1000 and 5000 give 1000, 2000, 4000, 5000.
  currentMs_ = currentMs_ > longestMs_ / 2 ? longestMs_ : currentMs_ * 2;
  ++attempts_;
  const double cut = jitter_ * NextUnit();
  return std::max(1, static_cast<int>(base * (1.0 - cut)));
}

void Backoff::Reset() {
  attempts_ = 0;
  currentMs_ = firstMs_;
}

}  // namespace veltor
