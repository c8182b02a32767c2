// bench_survey: the console (offscreen window, real serial port) surveys the simulator over a
// pseudo-terminal; prints the poll period as the simulator saw the requests arrive, the
// console's CPU time and its peak resident memory.
//
//   bench_survey [--seconds N] [--rate R] [--packet MS] [--hidden] [--engine] [--compare]
//                [--monitor] [--sim PATH]
//
// --packet MS has the simulator hand its reply bytes on in packets every MS ms, as a USB
// serial converter does (FTDI: 16 ms), instead of each byte at its own time.
// --engine surveys with the exchange engine alone under a QCoreApplication: no window.
// --monitor measures the line monitor's cost instead: the same survey in turns with the
// monitor closed and open (bench/monitor_cost.h).
// --compare runs, one after the other and each against its own simulator with the same options,
// the floor (bench_floor: a bare QSerialPort and QTimer), the engine alone and the console with
// its window shown, and sets their CPU against the floor's.
//
// This process is the console: its CPU time and memory are the console's; the simulator runs
// as a child process and is not counted.

#include <CLI/CLI.hpp>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "exchange/exchange.h"
#include "monitor_cost.h"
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
  bool Engine = false;
  bool Compare = false;
  bool Monitor = false;
  bool Summary = false;  // one machine-readable line, for --compare
  std::string Sim;
  std::string Port;      // survey this line instead of starting a simulator (with --summary)
};

double Percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(values.size()))) - 1;
  return values[std::min(index, values.size() - 1)];
}


// What one surveying run measured.
struct RunResult {
  double CpuPercent = 0;
  double WakeupsPerSecond = 0;
  double PeakMiB = 0;
  int Requests = 0;
  int Replies = 0;
};

// Runs the floor, the engine and the console in turn and prints their CPU against the floor's.
int Compare(const Options& options, const QString& self) {
  const QString dir = QCoreApplication::applicationDirPath();
  const QStringList common{QStringLiteral("--seconds"), QString::number(options.Seconds), QStringLiteral("--rate"),
                           QString::number(options.Rate), QStringLiteral("--packet"), QString::number(options.PacketMs)};
  auto parse = [](const QString& output, RunResult& result) {
    const QRegularExpression cpu(QStringLiteral("cpu_percent=([0-9.]+)"));
    const QRegularExpression wake(QStringLiteral("wakeups_per_s=([0-9.]+)"));
    const QRegularExpression peak(QStringLiteral("peak_mib=([0-9.]+)"));
    const auto c = cpu.match(output);
    if (!c.hasMatch()) return false;
    result.CpuPercent = c.captured(1).toDouble();
    result.WakeupsPerSecond = wake.match(output).captured(1).toDouble();
    result.PeakMiB = peak.match(output).captured(1).toDouble();
    return true;
  };
  auto runChild = [&](const QString& program, const QStringList& args, RunResult& result) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(program, args);
    if (!child.waitForFinished(static_cast<int>(options.Seconds * 1000 + 60000)) || child.exitCode() != 0) return false;
    return parse(QString::fromLocal8Bit(child.readAllStandardOutput()), result);
  };

  // Each run gets a simulator of its own, started here, so that no run pays for watching it.
  auto runAgainstSim = [&](const QString& program, const QStringList& args, RunResult& result) {
    SimProcess sim(QString::fromStdString(options.Sim),
                   {QStringLiteral("--quiet"), QStringLiteral("--rate"), QString::number(options.Rate),
                    QStringLiteral("--packet"), QString::number(options.PacketMs)});
    if (!sim.Start()) {
      std::fprintf(stderr, "bench_survey: %s\n", sim.Error().toStdString().c_str());
      return false;
    }
    return runChild(program, args + QStringList{QStringLiteral("--port"), sim.PtyPath()}, result);
  };
  RunResult floor;
  RunResult engine;
  RunResult console;
  const QStringList summary{QStringLiteral("--summary")};
  if (!runAgainstSim(dir + QStringLiteral("/bench_floor"),
                     QStringList{QStringLiteral("--seconds"), QString::number(options.Seconds), QStringLiteral("--rate"),
                                 QString::number(options.Rate)},
                     floor) ||
      !runAgainstSim(self, common + summary + QStringList{QStringLiteral("--engine")}, engine) ||
      !runAgainstSim(self, common + summary, console)) {
    std::fprintf(stderr, "bench_survey: a run failed\n");
    return 1;
  }

  std::printf("bench_survey --compare: %ld s each at %d baud, replies %s\n\n", options.Seconds, options.Rate,
              options.PacketMs > 0 ? ("in " + std::to_string(options.PacketMs) + " ms packets").c_str()
                                   : "a byte at a time");
  std::printf("%-34s %12s %14s %12s %12s\n", "run", "CPU (%)", "x floor", "wake-ups/s", "peak (MiB)");
  auto row = [&](const char* name, const RunResult& r) {
    std::printf("%-34s %12.3f %14.2f %12.1f %12.1f\n", name, r.CpuPercent,
                floor.CpuPercent > 0 ? r.CpuPercent / floor.CpuPercent : 0.0, r.WakeupsPerSecond, r.PeakMiB);
  };
  row("floor (QSerialPort + QTimer)", floor);
  row("engine alone (QCoreApplication)", engine);
  row("console, window shown", console);
  return 0;
}

// Surveys device 1 for the run's length; `start` opens the port and starts the survey.
int Survey(const Options& options, const std::function<bool(const QString& path)>& start,
           const std::function<int()> requests, const std::function<int()> replies,
           const std::function<long long()> rxEvents, const std::function<void()> stop) {
  QTemporaryDir scratch;
  const QString timingPath = QDir(scratch.path()).filePath(QStringLiteral("arrivals.txt"));
  SimProcess sim(QString::fromStdString(options.Sim),
                 {QStringLiteral("--quiet"), QStringLiteral("--rate"), QString::number(options.Rate),
                  QStringLiteral("--packet"), QString::number(options.PacketMs), QStringLiteral("--timing"), timingPath});
  const bool ownSim = options.Port.empty();
  if (ownSim && (!scratch.isValid() || !sim.Start())) {
    std::fprintf(stderr, "bench_survey: %s\n", sim.Error().toStdString().c_str());
    return 1;
  }
  if (!start(ownSim ? sim.PtyPath() : QString::fromStdString(options.Port))) {
    std::fprintf(stderr, "bench_survey: the survey did not start\n");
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
  const int requestCount = requests();
  const int replyCount = replies();
  const long long rxEventCount = rxEvents();
  stop();
  const double cpuPercent = 100.0 * cpuSeconds / wallSeconds;
  const double peakMiB = static_cast<double>(PeakResidentKiB()) / 1024.0;
  if (options.Summary) {
    std::printf("bench_survey: requests=%d replies=%d cpu_percent=%.4f wakeups_per_s=%.1f peak_mib=%.1f\n",
                requestCount, replyCount, cpuPercent, static_cast<double>(sleeps) / wallSeconds, peakMiB);
    return 0;
  }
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
  std::printf("bench_survey: %ld s at %d baud, replies %s, %s, %d requests, %d replies\n\n", options.Seconds,
              options.Rate,
              options.PacketMs > 0 ? ("in " + std::to_string(options.PacketMs) + " ms packets").c_str()
                                   : "a byte at a time",
              options.Engine ? "engine alone" : (options.Hidden ? "window hidden" : "window shown (offscreen)"),
              requestCount, replyCount);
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
  if (rxEventCount > 0) {
    std::printf("%-36s %12.1f %16s\n", "receive events per reply",
                static_cast<double>(rxEventCount) / std::max(1, replyCount), "");
  }
  std::printf("%-36s %12.1f %16s\n", "wake-ups per second", static_cast<double>(sleeps) / wallSeconds, "");
  std::printf("%-36s %12.1f %16s\n", "CPU per wake-up (us)", 1e6 * cpuSeconds / static_cast<double>(std::max(1L, sleeps)), "");
  std::printf("%-36s %12.1f %16s\n", "console peak resident (MiB)", peakMiB, "< 60");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  CLI::App cli{"Survey the simulator and measure the poll period, CPU and memory"};
  cli.add_option("--seconds", options.Seconds, "Length of the run")->check(CLI::Range(2L, 86400L));
  cli.add_option("--rate", options.Rate, "Line rate")->check(CLI::IsMember({2400, 4800, 9600, 19200}));
  cli.add_option("--packet", options.PacketMs, "Simulator hands reply bytes on in packets every MS ms")
      ->check(CLI::Range(0, 1000));
  cli.add_flag("--hidden", options.Hidden, "Leave the window hidden");
  cli.add_flag("--engine", options.Engine, "Survey with the exchange engine alone, no window");
  cli.add_flag("--compare", options.Compare, "Floor, engine alone and console in one run, with ratios");
  cli.add_flag("--monitor", options.Monitor, "The line monitor's cost: closed and open in turns");
  cli.add_flag("--summary", options.Summary, "Print one machine-readable line");
  cli.add_option("--sim", options.Sim, "The simulator program (default: veltor-sim beside this one)");
  cli.add_option("--port", options.Port, "Survey this line instead of starting a simulator")->needs("--summary");
  CLI11_PARSE(cli, argc, argv);

  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  std::unique_ptr<QCoreApplication> app;
  if (options.Engine || options.Compare) {
    app = std::make_unique<QCoreApplication>(argc, argv);
  } else {
    app = std::make_unique<QApplication>(argc, argv);
  }
  QCoreApplication::setApplicationName(QStringLiteral("Veltor"));
  if (options.Sim.empty()) options.Sim = (QCoreApplication::applicationDirPath() + QStringLiteral("/veltor-sim")).toStdString();
  if (options.Compare) return Compare(options, QCoreApplication::applicationFilePath());

  if (options.Engine) {
    std::unique_ptr<veltor::QtComPort> port;
    std::unique_ptr<veltor::Exchange> engine;
    return Survey(
        options,
        [&](const QString& path) {
          port = std::make_unique<veltor::QtComPort>(QStringList{path});
          engine = std::make_unique<veltor::Exchange>(*port);
          port->SetBaudRate(options.Rate);
          port->SetPort(path);
          port->Open();
          engine->StartSurvey("001");
          return port->Connected();
        },
        [&] { return engine->RequestCount; }, [&] { return engine->ReplyCount; }, [] { return 0LL; },
        [&] { engine->StopSurvey(); });
  }

  if (options.Monitor) {
    SimProcess sim(QString::fromStdString(options.Sim),
                   {QStringLiteral("--quiet"), QStringLiteral("--rate"), QString::number(options.Rate),
                    QStringLiteral("--packet"), QString::number(options.PacketMs)});
    if (!sim.Start()) {
      std::fprintf(stderr, "bench_survey: %s\n", sim.Error().toStdString().c_str());
      return 1;
    }
    LiveConsole console(sim.PtyPath());
    if (!options.Hidden) console.Form().show();
    if (!console.OpenPort(sim.PtyPath(), options.Rate) || !console.StartSurvey(QStringLiteral("001"))) {
      std::fprintf(stderr, "bench_survey: the survey did not start\n");
      return 1;
    }
    std::printf("bench_survey --monitor: %ld s at %d baud\n", options.Seconds, options.Rate);
    return CompareMonitorCost(console, options.Seconds);
  }

  std::unique_ptr<LiveConsole> console;
  return Survey(
      options,
      [&](const QString& path) {
        console = std::make_unique<LiveConsole>(path);
        if (!options.Hidden) console->Form().show();
        return console->OpenPort(path, options.Rate) && console->StartSurvey(QStringLiteral("001"));
      },
      [&] { return console->Form().Engine.RequestCount; }, [&] { return console->Form().Engine.ReplyCount; },
      [&] { return console->RxEvents(); }, [&] { console->StopSurvey(); });
}
