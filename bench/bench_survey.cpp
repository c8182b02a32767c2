// bench_survey: the console (offscreen window, real serial port) surveys the simulator over a
// pseudo-terminal; prints the poll period as the simulator saw the requests arrive, the
// console's CPU time and its peak resident memory.
//
//   bench_survey [--seconds N] [--rate R] [--packet MS] [--hidden] [--engine] [--compare]
//                [--rounds N] [--monitor] [--paints] [--shot FILE] [--sim PATH]
//
// --packet MS has the simulator hand its reply bytes on in packets every MS ms, as a USB
// serial converter does (FTDI: 16 ms), instead of each byte at its own time.
// --engine surveys with the exchange engine alone under a QCoreApplication: no window.
// --shot FILE saves the window as the screen shows it at the end, with fixed values set last.
// --paints counts the paint events and layout requests per widget during the survey.
// --monitor measures the line monitor's cost instead: the same survey in turns with the
// monitor closed and open (bench/monitor_cost.h).
// --compare runs side by side, each against its own simulator with the same options, the floor
// (bench_floor: a bare QSerialPort and QTimer), the engine alone and the console with its window
// hidden, shown, and shown with the line monitor, for --rounds rounds; each CPU figure is set
// against the floor of the same round (median and range over the rounds).
//
// This process is the console: its CPU time and memory are the console's; the simulator runs
// as a child process and is not counted.

#include <CLI/CLI.hpp>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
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
// The variants of --compare start together and settle this long before they measure, so that
// start-up (building the windows, their first paint) is not counted and the measured spans overlap.
constexpr int kCompareSettleMs = 1500;

struct Options {
  long Seconds = 60;
  int Rate = 9600;
  int PacketMs = 0;
  bool Hidden = false;
  bool Engine = false;
  bool Compare = false;
  bool Monitor = false;
  bool Summary = false;  // one machine-readable line, for --compare
  bool WithMonitor = false;  // the line monitor shown beside the window (with --summary)
  int Rounds = 5;
  int SettleMs = 0;      // run this long before the measurement starts
  bool Paints = false;   // count paint events and layout requests per widget
  std::string Shot;      // PNG of the window as it stands on the screen at the end
  int PaintCost = 0;     // changes of a counter to time on the shown window, no survey
  int PauseMs = 0;       // between them
  std::string Sim;
  std::string Port;      // survey this line instead of starting a simulator (with --summary)
};

double Percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(values.size()))) - 1;
  return values[std::min(index, values.size() - 1)];
}


double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Paint events and layout requests per widget ("class objectName"), for --paints.
struct PaintCounter : QObject {
  std::map<std::string, long> Paints;
  std::map<std::string, long> Layouts;
  long Passes = 0;         // repaints of the window (update requests handled)
  double PassSeconds = 0;  // thread CPU time in them
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::UpdateRequest && object->isWidgetType() && !inPass_) {
      inPass_ = true;
      const double before = ThreadCpuSeconds();
      object->event(event);
      PassSeconds += ThreadCpuSeconds() - before;
      ++Passes;
      inPass_ = false;
      return true;
    }
    if (event->type() == QEvent::Paint || event->type() == QEvent::LayoutRequest) {
      const std::string name = std::string(object->metaObject()->className()) + " " + object->objectName().toStdString();
      ++(event->type() == QEvent::Paint ? Paints : Layouts)[name];
    }
    return false;
  }

 private:
  bool inPass_ = false;
};

// What one surveying run measured.
struct RunResult {
  double CpuPercent = 0;
  double WakeupsPerSecond = 0;
  double PeakMiB = 0;
  int Requests = 0;
  int Replies = 0;
};

// One variant of --compare: a program with its arguments (the port is added per run).
struct Variant {
  const char* Name;
  QString Program;
  QStringList Args;
  std::vector<RunResult> Rounds;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

bool ParseSummary(const QString& output, RunResult& result) {
  const QRegularExpression cpu(QStringLiteral("cpu_percent=([0-9.]+)"));
  const QRegularExpression wake(QStringLiteral("wakeups_per_s=([0-9.]+)"));
  const QRegularExpression peak(QStringLiteral("peak_mib=([0-9.]+)"));
  const QRegularExpression replies(QStringLiteral("replies=([0-9]+)"));
  const auto c = cpu.match(output);
  if (!c.hasMatch()) return false;
  result.CpuPercent = c.captured(1).toDouble();
  result.WakeupsPerSecond = wake.match(output).captured(1).toDouble();
  result.PeakMiB = peak.match(output).captured(1).toDouble();
  result.Replies = replies.match(output).captured(1).toInt();
  return true;
}

// Runs the floor, the engine and the console (hidden, shown, shown with the monitor) side by
// side, each against a simulator of its own, for several rounds; each variant's CPU is set
// against the floor of the same round, so load elsewhere on the machine falls on both.
int Compare(const Options& options, const QString& self) {
  const QString dir = QCoreApplication::applicationDirPath();
  const QStringList timing{QStringLiteral("--seconds"), QString::number(options.Seconds), QStringLiteral("--rate"),
                           QString::number(options.Rate), QStringLiteral("--settle"), QString::number(kCompareSettleMs)};
  const QStringList console =
      timing + QStringList{QStringLiteral("--packet"), QString::number(options.PacketMs), QStringLiteral("--summary")};
  std::vector<Variant> variants{
      {"floor (QSerialPort + QTimer)", dir + QStringLiteral("/bench_floor"), timing, {}},
      {"engine alone (QCoreApplication)", self, console + QStringList{QStringLiteral("--engine")}, {}},
      {"console, window hidden", self, console + QStringList{QStringLiteral("--hidden")}, {}},
      {"console, window shown", self, console, {}},
      {"console, shown, monitor shown", self, console + QStringList{QStringLiteral("--with-monitor")}, {}},
  };

  for (int round = 0; round < options.Rounds; ++round) {
    std::vector<std::unique_ptr<SimProcess>> sims;
    std::vector<std::unique_ptr<QProcess>> children;
    for (std::size_t i = 0; i < variants.size(); ++i) {
      sims.push_back(std::make_unique<SimProcess>(
          QString::fromStdString(options.Sim),
          QStringList{QStringLiteral("--quiet"), QStringLiteral("--rate"), QString::number(options.Rate),
                      QStringLiteral("--packet"), QString::number(options.PacketMs)}));
      if (!sims.back()->Start()) {
        std::fprintf(stderr, "bench_survey: %s\n", sims.back()->Error().toStdString().c_str());
        return 1;
      }
    }
    for (std::size_t i = 0; i < variants.size(); ++i) {
      auto child = std::make_unique<QProcess>();
      child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
      child->start(variants[i].Program, variants[i].Args + QStringList{QStringLiteral("--port"), sims[i]->PtyPath()});
      children.push_back(std::move(child));
    }
    const int limitMs = static_cast<int>(options.Seconds * 1000 + kCompareSettleMs + 60000);
    for (std::size_t i = 0; i < variants.size(); ++i) {
      RunResult result;
      QProcess& child = *children[i];
      if (!child.waitForFinished(limitMs) || child.exitCode() != 0 ||
          !ParseSummary(QString::fromLocal8Bit(child.readAllStandardOutput()), result) || result.Replies == 0) {
        std::fprintf(stderr, "bench_survey: round %d, %s failed\n", round + 1, variants[i].Name);
        return 1;
      }
      variants[i].Rounds.push_back(result);
    }
    std::fprintf(stderr, "bench_survey: round %d of %d done\n", round + 1, options.Rounds);
  }

  std::printf("bench_survey --compare: %d rounds of %ld s at %d baud, replies %s, the variants side by side\n\n",
              options.Rounds, options.Seconds, options.Rate,
              options.PacketMs > 0 ? ("in " + std::to_string(options.PacketMs) + " ms packets").c_str()
                                   : "a byte at a time");
  std::printf("%-32s %10s %10s %16s %12s %11s\n", "run", "CPU (%)", "x floor", "x floor range", "wake-ups/s",
              "peak (MiB)");
  const std::vector<RunResult>& floor = variants.front().Rounds;
  for (const Variant& v : variants) {
    std::vector<double> cpu;
    std::vector<double> ratio;
    std::vector<double> wake;
    std::vector<double> peak;
    for (std::size_t r = 0; r < v.Rounds.size(); ++r) {
      cpu.push_back(v.Rounds[r].CpuPercent);
      ratio.push_back(floor[r].CpuPercent > 0 ? v.Rounds[r].CpuPercent / floor[r].CpuPercent : 0.0);
      wake.push_back(v.Rounds[r].WakeupsPerSecond);
      peak.push_back(v.Rounds[r].PeakMiB);
    }
    const auto [low, high] = std::minmax_element(ratio.begin(), ratio.end());
    char range[32];
    std::snprintf(range, sizeof range, "%.2f - %.2f", *low, *high);
    std::printf("%-32s %10.3f %10.2f %16s %12.1f %11.1f\n", v.Name, Median(cpu), Median(ratio), range,
                Median(wake), Median(peak));
  }
  // The monitor's share: the same round's console shown with it, against without.
  std::vector<double> share;
  for (std::size_t r = 0; r < floor.size(); ++r) share.push_back(variants[4].Rounds[r].CpuPercent - variants[3].Rounds[r].CpuPercent);
  const auto [low, high] = std::minmax_element(share.begin(), share.end());
  std::printf("\n%-32s %10.3f %% of a core (range %.3f to %.3f)\n", "monitor's share, shown", Median(share), *low,
              *high);
  return 0;
}

// Sets the counters and the phase currents to fixed values, as a survey would (each a change of
// its own, painted as it comes), and saves what the screen shows of the window: pictures of two
// builds compare pixel for pixel.
void SaveShot(veltor::TForm1& form, const QString& path) {
  const std::pair<int, const char*> panels[] = {{1, "1234"}, {3, "1201"}, {5, "33"}};
  for (const auto& [panel, text] : panels) {
    form.StatusBar1->SetPanelText(panel, QString::fromLatin1(text));
    RunEvents(50);
  }
  const std::pair<QLineEdit*, const char*> edits[] = {{form.Edit1, "88"}, {form.Edit2, "90"}, {form.Edit3, "86"}};
  for (const auto& [edit, text] : edits) {
    edit->setText(QString::fromLatin1(text));
    RunEvents(50);
  }
  RunEvents(200);
  const QPixmap shot = form.screen()->grabWindow(form.winId());
  if (!shot.save(path)) std::fprintf(stderr, "bench_survey: cannot write %s\n", path.toStdString().c_str());
}

// The CPU a new counter costs on the shown window, with no survey: `changes` new values of the
// request counter, each shown (its repaint done) before the next, and as many of a phase current.
int PaintCost(int changes, int pauseMs, const QString& simPath) {
  LiveConsole console(simPath);
  console.Form().show();
  RunEvents(500);
  const auto time = [&](const char* what, const std::function<void(int)>& change) {
    double cpu = 0;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < changes; ++i) {
      const double before = ThreadCpuSeconds();
      change(i);
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
      cpu += ThreadCpuSeconds() - before;
      if (pauseMs > 0) RunEvents(pauseMs);
    }
    std::printf("%-36s %12.1f\n", what, 1e6 * cpu / changes);
  };
  std::printf("bench_survey --paint-cost: %d changes each, %d ms apart, window shown (offscreen)\n\n", changes, pauseMs);
  std::printf("%-36s %12s\n", "change", "CPU (us)");
  time("request counter (status panel)", [&](int i) { console.Form().StatusBar1->SetPanelText(1, QString::number(1000 + i)); });
  time("phase current (edit)", [&](int i) { console.Form().Edit1->setText(QString::number(80 + i % 20)); });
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
  if (options.SettleMs > 0) RunEvents(options.SettleMs);
  PaintCounter paints;
  if (options.Paints) QCoreApplication::instance()->installEventFilter(&paints);
  QElapsedTimer clock;
  clock.start();
  const CpuTimes cpuAtStart = CpuUsed();
  RunEvents(static_cast<int>(options.Seconds * 1000));
  const CpuTimes cpuAtEnd = CpuUsed();
  if (options.Paints) QCoreApplication::instance()->removeEventFilter(&paints);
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
  if (options.Paints) {
    std::printf("\n%-52s %12.2f\n", "repaints of the window per second", paints.Passes / wallSeconds);
    std::printf("%-52s %12.1f\n", "CPU per repaint, painting and flushing (us)",
                1e6 * paints.PassSeconds / static_cast<double>(std::max(1L, paints.Passes)));
    std::printf("%-52s %12.4f\n", "repainting, % of one core", 100.0 * paints.PassSeconds / wallSeconds);
    std::printf("%-52s %12s\n", "paint events (widget)", "per second");
    for (const auto& [name, count] : paints.Paints) std::printf("  %-50s %12.2f\n", name.c_str(), count / wallSeconds);
    std::printf("%-52s %12s\n", "layout requests (widget)", "per second");
    for (const auto& [name, count] : paints.Layouts) std::printf("  %-50s %12.2f\n", name.c_str(), count / wallSeconds);
  }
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
  cli.add_flag("--compare", options.Compare, "Floor, engine and console side by side in rounds, with ratios");
  cli.add_flag("--monitor", options.Monitor, "The line monitor's cost: closed and open in turns");
  cli.add_option("--shot", options.Shot, "Save the window as the screen shows it at the end (PNG)");
  cli.add_option("--paint-cost", options.PaintCost, "Time N counter changes on the shown window, no survey")
      ->check(CLI::Range(1, 1000000));
  cli.add_option("--pause", options.PauseMs, "Milliseconds between the changes of --paint-cost")->check(CLI::Range(0, 10000));
  cli.add_flag("--paints", options.Paints, "Count paint events and layout requests per widget");
  cli.add_option("--rounds", options.Rounds, "Rounds of --compare")->check(CLI::Range(1, 100));
  cli.add_flag("--summary", options.Summary, "Print one machine-readable line");
  cli.add_flag("--with-monitor", options.WithMonitor, "The line monitor shown beside the window")->needs("--summary");
  cli.add_option("--settle", options.SettleMs, "Milliseconds to run before measuring")->check(CLI::Range(0, 60000));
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

  if (options.PaintCost > 0) return PaintCost(options.PaintCost, options.PauseMs, QStringLiteral("/dev/null"));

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
  std::unique_ptr<veltor::MonitorWindow> monitor;
  return Survey(
      options,
      [&](const QString& path) {
        console = std::make_unique<LiveConsole>(path);
        if (!options.Hidden) console->Form().show();
        if (options.WithMonitor) {
          monitor = std::make_unique<veltor::MonitorWindow>(console->Form().Engine);
          monitor->show();
        }
        return console->OpenPort(path, options.Rate) && console->StartSurvey(QStringLiteral("001"));
      },
      [&] { return console->Form().Engine.RequestCount; }, [&] { return console->Form().Engine.ReplyCount; },
      [&] { return console->RxEvents(); },
      [&] {
        console->StopSurvey();
        if (!options.Shot.empty()) SaveShot(console->Form(), QString::fromStdString(options.Shot));
      });
}
