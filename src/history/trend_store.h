#pragma once
// The last 24 hours of rotations for the trend, compact: the three phase currents and the
// protection current as 16-bit values with presence bits, the alarm and a gap marker for the
// rotations without connection. About 49 000 rotations a day at 24 bytes each.

#include <cstdint>
#include <deque>
#include <functional>
#include <utility>

#include "rotation/rotation_collector.h"

namespace veltor {

struct TrendSample {
  enum Flag : std::uint8_t {
    kPhaseA = 1 << 0,
    kPhaseB = 1 << 1,
    kPhaseC = 1 << 2,
    kProtection = 1 << 3,
    kAlarm = 1 << 4,  // an alarm report of the rotation carried a set flag
    kGap = 1 << 5,    // no connection: nothing read, or the link was not ok during the rotation
  };
  static constexpr int kSeries = 4;  // phase A, B, C, protection current

  std::int64_t TimeMs = 0;  // wall clock, milliseconds since the epoch
  std::uint16_t Value[kSeries] = {0, 0, 0, 0};
  std::uint8_t Flags = 0;

  bool Has(int series) const { return (Flags & (1u << series)) != 0; }
  bool Gap() const { return (Flags & kGap) != 0; }
  bool Alarm() const { return (Flags & kAlarm) != 0; }
};

class TrendStore : public RotationCollector {
 public:
  static constexpr std::int64_t kKeepMs = 24LL * 3600 * 1000;
  // A bound on the count too, should rotations ever come faster than the poll timer allows.
  static constexpr std::size_t kMaxSamples = 65536;
  // Two samples further apart than this have a gap between them (the survey was stopped).
  static constexpr std::int64_t kGapMs = 5000;

  explicit TrendStore(WallClock clock = SystemClock());

  void Add(const RotationRecord& rotation);
  void Clear() { samples_.clear(); }

  std::size_t Size() const { return samples_.size(); }
  const TrendSample& At(std::size_t index) const { return samples_[index]; }
  const TrendSample* Latest() const { return samples_.empty() ? nullptr : &samples_.back(); }
  // Index range [first, last) of the samples with fromMs <= TimeMs <= toMs.
  std::pair<std::size_t, std::size_t> Range(std::int64_t fromMs, std::int64_t toMs) const;
  // True when no line may join sample `index` to the one before it.
  bool BreakBefore(std::size_t index) const;

  // Bytes the samples take, container overhead included (an estimate from the deque's blocks).
  std::size_t MemoryBytes() const;

  // After every added sample.
  std::function<void()> OnAdded;

 protected:
  void OnRotation(const RotationRecord& rotation) override { Add(rotation); }

 private:
  std::deque<TrendSample> samples_;
};

}  // namespace veltor
