#pragma once
// A small deterministic random source (SplitMix64), so a seeded run of the simulator repeats
// its noise and its faults exactly.

#include <cstdint>

namespace veltor::sim {

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}

  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  // Uniform in [0, 1).
  double Unit() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }

  // Uniform in [low, high]; `high` must not be below `low`.
  int Between(int low, int high) {
    const auto span = static_cast<std::uint64_t>(static_cast<std::int64_t>(high) - low + 1);
    return static_cast<int>(low + static_cast<std::int64_t>(Next() % span));
  }

  // True with probability `p`; never for p <= 0, always for p >= 1.
  bool Chance(double p) { return p > 0 && (p >= 1 || Unit() < p); }

 private:
  std::uint64_t state_;
};

}  // namespace veltor::sim
