#pragma once
// --interval, --guard-time, --margin and --poll-plan: how watch and the gateway pace the bus.

#include <optional>

#include "bus/poll_plan.h"
#include "exchange/poll_pace.h"

namespace CLI {
class App;
}  // namespace CLI

namespace veltor {
class BusPoller;
}  // namespace veltor

namespace veltor::cli {

struct PaceOptions {
  PollPace Pace;                 // --interval MS|line, --guard-time, --margin
  std::optional<PollPlan> Plan;  // --poll-plan; without it, the default of the pace
  // Every value every rotation at a fixed period (the console's rotation); at the line's pace
  // PollPlan::Default().
  PollPlan PlanInUse() const;
};

// Adds the options to `command`, stored in `options`: --interval, --guard-time and --margin, and
// with `plan` --poll-plan.
void AddPaceOptions(CLI::App& command, PaceOptions& options, bool plan = true);

// Gives `poller` the pace and the plan.
void ApplyPace(BusPoller& poller, const PaceOptions& options);

}  // namespace veltor::cli
