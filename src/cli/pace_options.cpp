/*
 * Turns the pacing options of a command line into a PollPace and an optional PollPlan, and hands
 * both to a poller. CLI11 runs an option's validator before its callback, so bad text is refused
 * with a message and never reaches PaceOptions. The callbacks keep a reference to the PaceOptions
 * they were given, which must therefore outlive the parsing. The default plan depends on the pace,
 * so it is chosen only when the plan is asked for, and the order of the options does not matter.
 */
#include "cli/pace_options.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "bus/bus_poller.h"

namespace veltor::cli {

namespace {

// Both ends are allowed values; the longest interval is ten minutes.
constexpr int kShortestIntervalMs = 10;
constexpr int kLongestIntervalMs = 600000;
constexpr double kLongestExtraMs = 10000;

// Milliseconds from the command line: a finite number from 0 to `longest`.
std::optional<double> ReadMs(const std::string& text, double longest) {
  // strtod skips leading blanks, and for an empty text it would stop at the end with 0, which the
  // checks below would accept.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  // The whole text must be used up, which refuses "20x". isfinite refuses "inf", "nan" and numbers
  // too large for a double.
  if (end != text.c_str() + text.size() || !std::isfinite(value) || value < 0 || value > longest) return std::nullopt;
  return value;
}

}  // namespace

// A plan given by the user wins at either pace.
PollPlan PaceOptions::PlanInUse() const {
  if (Plan) return *Plan;
  return Pace.Line ? PollPlan::Default() : PollPlan::EveryValue();
}

void AddPaceOptions(CLI::App& command, PaceOptions& options, bool plan) {
  command
      .add_option_function<std::string>(
          "--interval",
          [&options](const std::string& text) {
            if (text == "line") {
              // IntervalMs keeps its earlier value here; Line alone marks the pace.
              options.Pace.Line = true;
              return;
            }
            options.Pace.Line = false;
            options.Pace.IntervalMs = std::stoi(text);
          },
          "MS between requests (default 220, the console's pace), or 'line': each request a guard time "
          "after the reply before it, or after its reply's time-out")
      ->type_name("MS|line")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            // For CLI11 an empty string from a validator means accepted; any other text is the
            // error shown.
            if (text == "line") return {};
            const std::optional<double> ms = ReadMs(text, kLongestIntervalMs);
            // 12.5 fails as not whole and 9 as below the shortest interval, while 10 passes.
            if (!ms || *ms != std::floor(*ms) || *ms < kShortestIntervalMs) {
              return "'" + text + "' is neither 'line' nor whole milliseconds from " +
                     std::to_string(kShortestIntervalMs) + " to " + std::to_string(kLongestIntervalMs);
            }
            return {};
          },
          ""));
  // The guard time and the margin: milliseconds from 0 to 10000, each into its own field.
  auto addExtra = [&command, &options](const char* name, double PollPace::*field, const char* help, const char* what) {
    command
        .add_option_function<double>(
            name, [&options, field](double ms) { options.Pace.*field = ms; }, help)
        ->type_name("MS")
        ->check(CLI::Validator(
            [what](std::string& text) -> std::string {
              // This asks whether there is a value, not whether it differs from zero, so 0 is
              // accepted.
              if (ReadMs(text, kLongestExtraMs)) return {};
              return "'" + text + "' is not " + what + " in milliseconds, 0 to 10000";
            },
            ""));
  };
  addExtra("--guard-time", &PollPace::GuardMs,
           "with --interval line: pause after a reply before the next request, MS (default and least: "
           "3.5 character times)",
           "a guard time");
  addExtra("--margin", &PollPace::MarginMs,
           "with --interval line: added to the time a request and its longest reply take on the line, "
           "for its time-out, MS (default 25)",
           "a margin");
  // Without --poll-plan this function leaves Plan as it was, and when that is empty PlanInUse goes
  // by the pace.
  if (!plan) return;
  command
      .add_option_function<std::string>(
          "--poll-plan", [&options](const std::string& text) { options.Plan = ParsePollPlan(text); },
          "values asked less often, NAME=K: every K-th rotation (default with --interval line: "
          "mode=4,protection=4; otherwise all: every value every rotation)")
      ->type_name("all|NAME=K,...")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            try {
              // Parsed only to turn the exception into an error message; the callback parses the
              // text again to store the plan.
              ParsePollPlan(text);
              return {};
            } catch (const std::invalid_argument& e) {
              return e.what();
            }
          },
          ""));
}

// Call this after the command line has been parsed, since it takes the options as they are at that
// moment.
void ApplyPace(BusPoller& poller, const PaceOptions& options) {
  poller.SetPace(options.Pace);
  poller.SetPlan(options.PlanInUse());
}

}  // namespace veltor::cli
