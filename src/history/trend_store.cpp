/*
 * Turns each rotation into a small sample at the back of a deque and trims old samples from the
 * front. Range finds a time window by binary search, which needs the samples in time order; Add
 * appends without sorting. Trimming shifts the indexes, so a range is good only until the next Add
 * or Clear.
 */
#include "history/trend_store.h"

#include <algorithm>

namespace veltor {

namespace {

// Limits a value to 16 bits instead of letting it wrap: 70000 is stored as 65535 and -5 as 0.
std::uint16_t Clip(std::int32_t value) { return static_cast<std::uint16_t>(std::clamp<std::int32_t>(value, 0, 0xFFFF)); }

}  // namespace

TrendStore::TrendStore(WallClock clock) : RotationCollector(std::move(clock)) {}

void TrendStore::Add(const RotationRecord& rotation) {
  TrendSample sample;
  sample.TimeMs = rotation.WallMs();
  const std::optional<std::int32_t> values[TrendSample::kSeries] = {rotation.Phase[0], rotation.Phase[1],
                                                                    rotation.Phase[2], rotation.Protection};
  bool any = false;
  for (int i = 0; i < TrendSample::kSeries; ++i) {
    if (!values[i]) continue;
    sample.Value[i] = Clip(*values[i]);
    // The series index doubles as the bit number, so the order of values must match the flags:
    // series 3 sets bit 8, kProtection.
    sample.Flags |= static_cast<std::uint8_t>(1u << i);
    any = true;
  }
  if (rotation.AlarmActive()) sample.Flags |= TrendSample::kAlarm;
  // A rotation that read nothing is still stored, as a gap. A bad link marks a gap even when some
  // values arrived.
  if (!any || rotation.WorstLink != LinkState::Ok) sample.Flags |= TrendSample::kGap;

  samples_.push_back(sample);
  const std::int64_t oldest = sample.TimeMs - kKeepMs;
  // Age is measured from the newest sample, not from the clock, so the sample just added stays.
  while (!samples_.empty() && (samples_.front().TimeMs < oldest || samples_.size() > kMaxSamples)) {
    samples_.pop_front();
  }
  if (OnAdded) OnAdded();
}

std::pair<std::size_t, std::size_t> TrendStore::Range(std::int64_t fromMs, std::int64_t toMs) const {
  const auto first = std::lower_bound(samples_.begin(), samples_.end(), fromMs,
                                      [](const TrendSample& s, std::int64_t t) { return s.TimeMs < t; });
  // Both limits are included: for times 10, 20, 30 the window 15 to 30 gives [1, 3).
  const auto last = std::upper_bound(first, samples_.end(), toMs,
                                     [](std::int64_t t, const TrendSample& s) { return t < s.TimeMs; });
  return {static_cast<std::size_t>(first - samples_.begin()), static_cast<std::size_t>(last - samples_.begin())};
}

bool TrendStore::BreakBefore(std::size_t index) const {
  if (index == 0 || index >= samples_.size()) return true;
  const TrendSample& here = samples_[index];
  const TrendSample& before = samples_[index - 1];
  return here.Gap() || before.Gap() || here.TimeMs - before.TimeMs > kGapMs;
}

std::size_t TrendStore::MemoryBytes() const {
  // libstdc++ keeps deque elements in 512-byte blocks plus a map of block pointers.
  constexpr std::size_t kBlock = 512;
  const std::size_t perBlock = std::max<std::size_t>(1, kBlock / sizeof(TrendSample));
  // At 24 bytes a sample a block holds 21, so 100 samples count as 4 + 2 blocks; the extra two
  // allow for partly filled ends.
  const std::size_t blocks = samples_.size() / perBlock + 2;
  return sizeof(*this) + blocks * (kBlock + sizeof(void*));
}

}  // namespace veltor
