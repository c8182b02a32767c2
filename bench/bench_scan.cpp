// bench_scan: veltor-cli's full scan of numbers 1 to 255 against the simulator on a
// pseudo-terminal, at 9600 baud and across all four line rates. Prints the whole run's time
// against the floor of 255 probe intervals per rate, and the probe spacing the simulator saw.
//
//   bench_scan [--runs one|all|both] [--number N] [--cli PATH] [--sim PATH]

#include <CLI/CLI.hpp>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "protocol/command_catalogue.h"
#include "support/cli_process.h"
#include "support/sim_process.h"

namespace {

using namespace veltor::test;

// The search's probe interval at a line rate.
int ProbeIntervalMs(int rate) {
  const veltor::SpeedCodeEntry* entry = veltor::FindLineRate(rate);
  return entry != nullptr ? entry->ProbeIntervalMs : -1;
}

// One scan: the simulator with one unit at `number` and `simRate`, veltor-cli scanning at
// `rates` ("9600" or "all").
bool Run(const QString& cliPath, const QString& simPath, int number, int simRate, const std::string& rates) {
  QTemporaryDir scratch;
  const QString timingPath = QDir(scratch.path()).filePath(QStringLiteral("arrivals.txt"));
  SimProcess sim(simPath, {QStringLiteral("--quiet"), QStringLiteral("--number"), QString::number(number),
                           QStringLiteral("--rate"), QString::number(simRate), QStringLiteral("--timing"), timingPath});
  if (!scratch.isValid() || !sim.Start()) {
    std::fprintf(stderr, "bench_scan: %s\n", sim.Error().toStdString().c_str());
    return false;
  }
  QStringList args{QStringLiteral("search"), QStringLiteral("-p"), sim.PtyPath(), QStringLiteral("--format"),
                   QStringLiteral("csv"), QStringLiteral("--quiet")};
  std::vector<int> scanned{9600};
  if (rates == "all") {
    args << QStringLiteral("--rates") << QStringLiteral("all");
    scanned = {2400, 4800, 9600, 19200};
  }
  QElapsedTimer clock;
  clock.start();
  const CliRun run = RunCliProgram(cliPath, args, 10 * 60 * 1000);
  const double totalMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
  sim.Stop();

  // The simulator times every request frame it sees, at its own rate or not: 255 per rate, in
  // the order the rates were scanned.
  const std::vector<double> arrivals = ReadArrivalTimesMs(timingPath);

  double floorMs = 0;
  for (int rate : scanned) floorMs += 255.0 * ProbeIntervalMs(rate);
  const QString expected = QStringLiteral("number,rate,reported\n%1,%2,%1\n").arg(number).arg(simRate);

  std::printf("bench_scan: numbers 1-255 at %s baud, unit %d at %d baud: exit %d, found %s\n", rates.c_str(),
              number, simRate, run.Status, run.Out == expected ? "right" : "WRONG");
  std::printf("  %-46s %12.1f ms\n", "total, program start to end", totalMs);
  std::printf("  %-46s %12.1f ms\n", "floor: 255 probe intervals per rate", floorMs);
  std::printf("  %-46s %12.3f\n", "total / floor", totalMs / floorMs);
  std::printf("  %-46s %12zu\n", "probes seen by the simulator", arrivals.size());
  if (arrivals.size() == 255 * scanned.size()) {
    for (std::size_t r = 0; r < scanned.size(); ++r) {
      std::vector<double> spacing;
      for (std::size_t i = r * 255 + 1; i < (r + 1) * 255; ++i) spacing.push_back(arrivals[i] - arrivals[i - 1]);
      std::sort(spacing.begin(), spacing.end());
      std::printf("  %-46s %7.3f / %7.3f ms (interval %d)\n",
                  ("probe spacing at " + std::to_string(scanned[r]) + ", median / max").c_str(),
                  spacing[spacing.size() / 2], spacing.back(), ProbeIntervalMs(scanned[r]));
    }
  }
  std::printf("\n");
  return run.Status == 0 && run.Out == expected;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  CLI::App options("bench_scan: veltor-cli's full bus scan against the simulator", "bench_scan");
  std::string runs = "both";
  int number = 200;
  std::string cli = (QCoreApplication::applicationDirPath() + QStringLiteral("/veltor-cli")).toStdString();
  std::string sim = (QCoreApplication::applicationDirPath() + QStringLiteral("/veltor-sim")).toStdString();
  options.add_option("--runs", runs, "one: 9600 baud only; all: the four rates only; both")
      ->check(CLI::IsMember({"one", "all", "both"}))
      ->capture_default_str();
  options.add_option("--number", number, "the simulated unit's number")->check(CLI::Range(1, 255))->capture_default_str();
  options.add_option("--cli", cli, "path of veltor-cli");
  options.add_option("--sim", sim, "path of veltor-sim");
  CLI11_PARSE(options, argc, argv);

  bool ok = true;
  if (runs != "all") ok = Run(QString::fromStdString(cli), QString::fromStdString(sim), number, 9600, "9600") && ok;
  if (runs != "one") ok = Run(QString::fromStdString(cli), QString::fromStdString(sim), number, 19200, "all") && ok;
  return ok ? 0 : 1;
}
