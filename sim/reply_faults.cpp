/*
 * Decides how one reply frame goes out: lost, changed in one letter, cut in two or joined by
 * noise, with a pause before each piece. Nothing is sent here; the result is a plan for the caller
 * to carry out. The random choices come from the caller's Rng, so the same seed and the same calls
 * in the same order give the same plans.
 */
#include "sim/reply_faults.h"

namespace veltor::sim {

std::string NoiseBytes(int count, Rng& rng) {
  static constexpr char kControl[] = {'\r', '\n', '\0', '\x7f', '\xff'};
  std::string noise;
  noise.reserve(static_cast<std::size_t>(count));
  while (static_cast<int>(noise.size()) < count) {
    char c = rng.Chance(0.1) ? kControl[rng.Between(0, static_cast<int>(sizeof kControl) - 1)]
                             : static_cast<char>(rng.Between(' ', '~'));
    // A "#" is thrown away and another byte drawn, as it would look like the start of a frame.
    if (c != '#') noise.push_back(c);
  }
  return noise;
}

ReplyPlan PlanReply(const std::string& frame, const FaultSettings& faults, Rng& rng,
                    std::chrono::milliseconds turnaround) {
  ReplyPlan plan;
  // Every fault is drawn on every reply, so the random sequence does not depend on which
  // faults happen to fire.
  plan.Dropped = rng.Chance(faults.Drop);
  const bool corrupt = rng.Chance(faults.Corrupt);
  const bool split = rng.Chance(faults.Split);
  plan.Garbage = rng.Chance(faults.Garbage);
  plan.Late = faults.Late;

  std::string bytes = frame;
  const int letters = static_cast<int>(bytes.size()) - 2;  // between "#" and carriage return
  // Index 0 is the "#", so the letters start at 1. The max keeps the range valid for Between when
  // the frame has no letters.
  const int corruptAt = rng.Between(1, std::max(1, letters));
  const int shift = rng.Between(1, 15);
  const int splitAt = rng.Between(1, std::max(1, static_cast<int>(bytes.size()) - 1));
  const bool garbageFirst = rng.Chance(0.5);
  // Mostly a few bytes between frames, now and then a longer burst.
  const int garbageLength = rng.Chance(0.25) ? rng.Between(32, 96) : rng.Between(1, 8);

  if (corrupt && letters > 0 && !plan.Dropped) {
    char& letter = bytes[static_cast<std::size_t>(corruptAt)];
    if (letter >= 'G' && letter <= 'V') {
      // The letters G to V count as 0 to 15. A shift of 1 to 15 always gives a different letter
      // and wraps at the end: V with shift 1 is (15 + 1) % 16 = 0, so G.
      letter = static_cast<char>('G' + (letter - 'G' + shift) % 16);
      plan.Corrupted = true;
    }
  }

  std::chrono::milliseconds pause = turnaround + (plan.Late ? faults.LateDelay : std::chrono::milliseconds{0});
  auto add = [&](std::string piece, bool noise = false) {
    plan.Pieces.push_back({pause, std::move(piece), noise});
    pause = std::chrono::milliseconds{0};
  };

  std::string noise = plan.Garbage ? NoiseBytes(garbageLength, rng) : std::string{};
  if (plan.Garbage && garbageFirst) {
    add(noise, true);
    pause = kGarbageGap;
  }
  if (!plan.Dropped) {
    if (split && bytes.size() > 1) {
      plan.Split = true;
      add(bytes.substr(0, static_cast<std::size_t>(splitAt)));
      pause = kSplitPause;
      add(bytes.substr(static_cast<std::size_t>(splitAt)));
    } else {
      add(bytes);
    }
  }
  if (plan.Garbage && !garbageFirst) {
    // With the reply dropped, the noise is the first piece and keeps the turnaround pause.
    if (!plan.Pieces.empty()) pause = kGarbageGap;
    add(noise, true);
  }
  return plan;
}

}  // namespace veltor::sim
