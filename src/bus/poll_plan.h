#pragma once
// Which values a unit's rotation polls: each of the eight every K-th rotation of that unit.
// Values that change (phase currents, alarms, starter) are asked in every rotation; those that
// rarely do (control mode, protection current) can be asked less often. A record holds only
// what its rotation read, so a value not asked in a rotation is missing from its record, never
// carried over.

#include <array>
#include <cstdint>
#include <string>

namespace veltor {

struct PollPlan {
  // By rotation position: phase A, B, C, starter, control mode, asymmetry, over-current,
  // protection current. 1: every rotation.
  std::array<int, 8> Every{1, 1, 1, 1, 1, 1, 1, 1};

  // Every value in every rotation: the console's own rotation.
  static PollPlan EveryValue() { return {}; }
  // The plan at the line's pace: control mode and protection current every 4th rotation.
  static PollPlan Default();
  // The positions rotation `rotation` (1 for a unit's first) polls, as Exchange::SetRotationPlan
  // takes them. The first rotation polls every value.
  std::uint8_t Positions(std::int64_t rotation) const;
  // "all", or the values asked less often: "mode=4,protection=4".
  std::string Text() const;
};

// The names the plan gives the values, by rotation position.
const std::array<const char*, 8>& PollPlanNames();

// Reads "all", "default" or a list of NAME=K (K 1 to 1000) such as "mode=4,protection=4"; values
// not named are asked every rotation. Throws std::invalid_argument naming the bad item.
PollPlan ParsePollPlan(const std::string& text);

}  // namespace veltor
