#pragma once
// bench_survey --monitor: the console's CPU with the line monitor closed and open, in turns
// within one survey, so both halves see the same machine and the same line.

#include <cstdio>
#include <memory>

#include "monitor/monitor_window.h"
#include "support/event_loop.h"
#include "support/live_console.h"
#include "support/process_stats.h"

namespace veltor::test {

// Runs `seconds` in four equal turns: closed, open, closed, open (each open turn after a second
// for the window to settle). Prints a table; returns 0.
inline int CompareMonitorCost(LiveConsole& console, long seconds) {
  const int turnMs = static_cast<int>(seconds * 1000 / 4);
  double cpu[2] = {0, 0};
  double wall[2] = {0, 0};
  std::unique_ptr<MonitorWindow> monitor;
  RunEvents(2000);  // the survey settles first
  for (int turn = 0; turn < 4; ++turn) {
    const bool open = turn % 2 == 1;
    if (open) {
      // Opening the window (building it, its first paint, loading glyphs) is not what it costs
      // to keep it open: it settles for a second before the turn is measured.
      monitor = std::make_unique<MonitorWindow>(console.Form().Engine);
      monitor->show();
      RunEvents(1000);
    }
    QElapsedTimer clock;
    clock.start();
    const double before = CpuSeconds();
    RunEvents(turnMs);
    cpu[open] += CpuSeconds() - before;
    wall[open] += static_cast<double>(clock.elapsed()) / 1000.0;
    if (open) {
      std::printf("  monitor turn: %zu rows, %lld requests\n", monitor->Model().Size(),
                  static_cast<long long>(monitor->Statistics().Requests));
      monitor.reset();
    }
  }
  const double closedPercent = 100.0 * cpu[0] / wall[0];
  const double openPercent = 100.0 * cpu[1] / wall[1];
  std::printf("\n%-40s %12s %16s\n", "figure", "measured", "target");
  std::printf("%-40s %12.3f %16s\n", "console CPU, monitor closed (% core)", closedPercent, "");
  std::printf("%-40s %12.3f %16s\n", "console CPU, monitor open (% core)", openPercent, "");
  std::printf("%-40s %12.3f %16s\n", "monitor's share (% of one core)", openPercent - closedPercent, "<= 0.2");
  std::printf("%-40s %12.1f %16s\n", "turns of (s)", turnMs / 1000.0, "");
  return 0;
}

}  // namespace veltor::test
