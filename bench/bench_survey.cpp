// bench_survey: the console (offscreen window, real serial port) surveys the simulator over a
// pseudo-terminal; prints the poll period as the simulator saw the requests arrive, the
// console's CPU time and its peak resident memory.
//
//   bench_survey [--seconds N] [--rate R] [--packet MS] [--hidden] [--sim PATH]
//
// --packet MS has the simulator hand its reply bytes on in packets every MS ms, as a USB
// serial converter does (FTDI: 16 ms), instead of each byte at its own time.
//
// This process is the console: its CPU time and memory are the console's; the simulator runs
// as a child process and is not counted.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/live_console.h"
#include "support/process_stats.h"
#include "support/sim_process.h"

namespace {

using namespace veltor::test;

constexpr double kPollPeriodMs = 220.0;

struct Options {
  long Seconds = 60;
  int Rate = 9600;
  int PacketMs = 0;
  bool Hidden = false;
  QString Sim;
};

[[noreturn]] void Usage(const char* problem) {
  std::fprintf(stderr, "bench_survey: %s\nusage: bench_survey [--seconds N] [--rate R] [--packet MS] [--hidden] [--sim PATH]\n",
               problem);
  std::exit(2);
}

Options Parse(int argc, char** argv) {
  Options options;
  options.Sim = QCoreApplication::applicationDirPath() + QStringLiteral("/veltor-sim");
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--hidden") {
      options.Hidden = true;
      continue;
    }
    if (i + 1 >= argc) Usage("option without a value");
    const char* value = argv[++i];
    if (arg == "--seconds") {
      options.Seconds = std::strtol(value, nullptr, 10);
      if (options.Seconds < 2) Usage("--seconds takes a number of at least 2");
    } else if (arg == "--rate") {
      options.Rate = static_cast<int>(std::strtol(value, nullptr, 10));
    } else if (arg == "--packet") {
      options.PacketMs = static_cast<int>(std::strtol(value, nullptr, 10));
    } else if (arg == "--sim") {
      options.Sim = QString::fromLocal8Bit(value);
    } else {
      Usage("unknown option");
    }
  }
  return options;
}

double Percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(values.size()))) - 1;
  return values[std::min(index, values.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Veltor"));
  const Options options = Parse(argc, argv);

  QTemporaryDir scratch;
  const QString timingPath = QDir(scratch.path()).filePath(QStringLiteral("arrivals.txt"));
  SimProcess sim(options.Sim, {QStringLiteral("--quiet"), QStringLiteral("--rate"), QString::number(options.Rate),
                               QStringLiteral("--packet"), QString::number(options.PacketMs),
                               QStringLiteral("--timing"), timingPath});
  if (!scratch.isValid() || !sim.Start()) {
    std::fprintf(stderr, "bench_survey: %s\n", sim.Error().toStdString().c_str());
    return 1;
  }

  LiveConsole console(sim.PtyPath());
  if (!options.Hidden) console.Form().show();
  if (!console.OpenPort(sim.PtyPath(), options.Rate) || !console.StartSurvey(QStringLiteral("001"))) {
    std::fprintf(stderr, "bench_survey: the console did not start surveying\n");
    return 1;
  }
  QElapsedTimer clock;
  clock.start();
  const CpuTimes cpuAtStart = CpuUsed();
  RunEvents(static_cast<int>(options.Seconds * 1000));
  const CpuTimes cpuAtEnd = CpuUsed();
  const double cpuSeconds = cpuAtEnd.Total() - cpuAtStart.Total();
  const double userSeconds = cpuAtEnd.User - cpuAtStart.User;
  const long sleeps = cpuAtEnd.Sleeps - cpuAtStart.Sleeps;
  const double wallSeconds = static_cast<double>(clock.elapsed()) / 1000.0;
  const int requests = console.Form().Engine.RequestCount;
  const int replies = console.Form().Engine.ReplyCount;
  const long long rxEvents = console.RxEvents();
  console.StopSurvey();
  sim.Stop();  // the simulator closes its timing file as it ends

  const std::vector<double> arrivals = ReadArrivalTimesMs(timingPath);
  if (arrivals.size() < 3) {
    std::fprintf(stderr, "bench_survey: only %zu requests arrived\n", arrivals.size());
    return 1;
  }
  std::vector<double> periods;
  for (std::size_t i = 1; i < arrivals.size(); ++i) periods.push_back(arrivals[i] - arrivals[i - 1]);
  const double span = arrivals.back() - arrivals.front();
  const double drift = span - kPollPeriodMs * static_cast<double>(periods.size());
  const double median = Percentile(periods, 0.5);
  const double p99 = Percentile(periods, 0.99);
  const double cpuPercent = 100.0 * cpuSeconds / wallSeconds;
  const double peakMiB = static_cast<double>(PeakResidentKiB()) / 1024.0;

  std::printf("bench_survey: %ld s at %d baud, replies %s, window %s, %d requests, %d replies\n\n",
              options.Seconds, options.Rate,
              options.PacketMs > 0 ? ("in " + std::to_string(options.PacketMs) + " ms packets").c_str()
                                   : "a byte at a time",
              options.Hidden ? "hidden" : "shown (offscreen)", requests, replies);
  std::printf("%-36s %12s %16s\n", "figure", "measured", "target");
  std::printf("%-36s %12.3f %16s\n", "poll period median (ms)", median, "220 +/- 1");
  std::printf("%-36s %12.3f %16s\n", "poll period p99 (ms)", p99, "<= 230");
  std::printf("%-36s %12.3f %16s\n", "poll period min (ms)", *std::min_element(periods.begin(), periods.end()), "");
  std::printf("%-36s %12.3f %16s\n", "poll period max (ms)", *std::max_element(periods.begin(), periods.end()), "");
  std::printf("%-36s %12.3f %16s\n", "poll period mean (ms)", span / static_cast<double>(periods.size()), "");
  std::printf("%-36s %12.1f %16s\n", "drift over the run (ms)", drift, "");
  std::printf("%-36s %12.3f %16s\n", "drift per minute (ms)", drift * 60000.0 / span, "");
  std::printf("%-36s %12.3f %16s\n", "console CPU per minute (s)", cpuSeconds * 60.0 / wallSeconds, "< 0.3");
  std::printf("%-36s %12.3f %16s\n", "console CPU (% of one core)", cpuPercent, "< 0.5");
  std::printf("%-36s %12.1f %16s\n", "  of which in user mode (%)", 100.0 * userSeconds / cpuSeconds, "");
  std::printf("%-36s %12.1f %16s\n", "receive events per reply", static_cast<double>(rxEvents) / std::max(1, replies), "");
  std::printf("%-36s %12.1f %16s\n", "wake-ups per second", static_cast<double>(sleeps) / wallSeconds, "");
  std::printf("%-36s %12.1f %16s\n", "CPU per wake-up (us)", 1e6 * cpuSeconds / static_cast<double>(std::max(1L, sleeps)), "");
  std::printf("%-36s %12.1f %16s\n", "console peak resident (MiB)", peakMiB, "< 60");
  return 0;
}
