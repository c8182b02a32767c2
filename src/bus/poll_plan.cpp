/*
 * Keeps a polling period for each of the eight rotation positions and turns it into a bit mask per
 * rotation, or into text and back. The position is the common index: Every[p], the p-th name and
 * bit p of the mask belong to the same value. ParsePollPlan starts from a plan that asks
 * everything and changes only the positions it finds named.
 */
#include "bus/poll_plan.h"

#include <stdexcept>

namespace veltor {

namespace {

constexpr int kLongestEvery = 1000;
constexpr std::size_t kMode = 4;
constexpr std::size_t kProtection = 7;
constexpr int kDefaultSlowEvery = 4;

}  // namespace

const std::array<const char*, 8>& PollPlanNames() {
  static const std::array<const char*, 8> names{"phase_a", "phase_b", "phase_c",     "starter",
                                                "mode",    "asymmetry", "overcurrent", "protection"};
  return names;
}

PollPlan PollPlan::Default() {
  PollPlan plan;
  plan.Every[kMode] = kDefaultSlowEvery;
  plan.Every[kProtection] = kDefaultSlowEvery;
  return plan;
}

std::uint8_t PollPlan::Positions(std::int64_t rotation) const {
  std::uint8_t positions = 0;
  for (std::size_t p = 0; p < Every.size(); ++p) {
    // A period of zero or less counts as 1, since a remainder by 0 is undefined.
    const int every = Every[p] > 0 ? Every[p] : 1;
    // A period of 4 sets the bit in rotations 1, 5 and 9. Under the default plan rotation 1 gives
    // 0xFF and rotation 2 gives 0x6F, with bits 4 and 7 clear.
    if ((rotation - 1) % every == 0) positions = static_cast<std::uint8_t>(positions | (1u << p));
  }
  return positions;
}

std::string PollPlan::Text() const {
  std::string text;
  for (std::size_t p = 0; p < Every.size(); ++p) {
    if (Every[p] <= 1) continue;
    if (!text.empty()) text += ',';
    text += std::string(PollPlanNames()[p]) + "=" + std::to_string(Every[p]);
  }
  return text.empty() ? "all" : text;
}

PollPlan ParsePollPlan(const std::string& text) {
  if (text == "all") return PollPlan::EveryValue();
  if (text == "default") return PollPlan::Default();
  PollPlan plan;
  std::size_t begin = 0;
  // The bound is inclusive so that an empty text or a trailing comma yields an empty item, which
  // is refused.
  while (begin <= text.size()) {
    const std::size_t end = std::min(text.find(',', begin), text.size());
    const std::string item = text.substr(begin, end - begin);
    const std::size_t equals = item.find('=');
    if (equals == std::string::npos) {
      throw std::invalid_argument("'" + item + "' is not NAME=K (a value and every how many rotations it is asked)");
    }
    const std::string name = item.substr(0, equals);
    const std::string count = item.substr(equals + 1);
    std::size_t position = plan.Every.size();
    for (std::size_t p = 0; p < plan.Every.size(); ++p) {
      if (name == PollPlanNames()[p]) position = p;
    }
    if (position == plan.Every.size()) {
      std::string names;
      for (const char* known : PollPlanNames()) names += (names.empty() ? "" : ", ") + std::string(known);
      throw std::invalid_argument("'" + name + "' is no value of the rotation; the values are " + names);
    }
    int every = 0;
    // At most four digits reach std::stoi, so it cannot overflow; "0004" reads as 4.
    if (count.empty() || count.size() > 4 || count.find_first_not_of("0123456789") != std::string::npos ||
        (every = std::stoi(count)) < 1 || every > kLongestEvery) {
      throw std::invalid_argument("'" + item + "': K must be a whole number from 1 to " + std::to_string(kLongestEvery));
    }
    plan.Every[position] = every;
    begin = end + 1;
  }
  return plan;
}

}  // namespace veltor
