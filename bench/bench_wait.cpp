// bench_wait: what a console costs while it waits for a pulled converter, set against an idle
// console, and how soon it finds the converter again.
//
//   bench_wait [--seconds N] [--returns K] [--sim PATH]
//
// Two consoles run side by side, each a child process of this one (this program again, with
// --role) with the window shown on the offscreen platform, its real port on a simulator of its
// own, and the system's port list: both open the simulator's line and survey it for a moment;
// then the idle console stops its survey and the waiting console's converter is pulled
// (veltor-sim's "unplug"). Both then measure their own CPU over the same N seconds. Afterwards
// the waiting console has its converter plugged in again K times and times each return, from
// the replug command to the port open again.
//
// This machine may be shared: both consoles are measured over the same seconds, so other load
// falls on both alike; the ratio is the figure to read.

#include <CLI/CLI.hpp>
#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "support/live_console.h"
#include "support/process_stats.h"
#include "support/pty_pair.h"
#include "support/sim_process.h"

namespace {

using namespace veltor::test;

struct Options {
  long Seconds = 60;
  int Returns = 5;
  std::string Role;  // "idle" or "waiting": one of the two consoles
  std::string Sim;
};

// One console: sets up, says "ready", waits for "go" on its input, measures, prints one line.
int RunConsole(const Options& options) {
  QTemporaryDir dir;
  const QString link = dir.filePath(QStringLiteral("adapter"));
  SimProcess sim(QString::fromStdString(options.Sim), {QStringLiteral("--quiet"), QStringLiteral("--link"), link});
  if (!dir.isValid() || !sim.Start()) {
    std::fprintf(stderr, "bench_wait: %s\n", sim.Error().toStdString().c_str());
    return 1;
  }
  LiveConsole console(link);
  console.Form().show();
  veltor::TForm1& form = console.Form();
  if (!console.OpenPort(link, 9600) || !console.StartSurvey(QStringLiteral("001")) ||
      !WaitUntil([&] { return !form.Edit1->text().isEmpty(); }, 5000)) {
    std::fprintf(stderr, "bench_wait: the survey did not start\n");
    return 1;
  }
  const bool waiting = options.Role == "waiting";
  if (waiting) {
    if (!sim.Unplug() || !WaitUntil([&] { return form.Keeper.Waiting(); }, 2000)) {
      std::fprintf(stderr, "bench_wait: the console did not start waiting\n");
      return 1;
    }
  } else {
    console.StopSurvey();
  }
  Idle(1000);  // let what the stop or the loss set going settle

  std::printf("ready\n");
  std::fflush(stdout);
  std::string line;
  if (!std::getline(std::cin, line) || line != "go") return 1;

  const long long readsBefore = console.ListReads();
  QElapsedTimer clock;
  clock.start();
  const CpuTimes before = CpuUsed();
  Idle(static_cast<int>(options.Seconds * 1000));
  const CpuTimes after = CpuUsed();
  const double wall = static_cast<double>(clock.elapsed()) / 1000.0;
  const long long reads = console.ListReads() - readsBefore;
  if (waiting && !form.Keeper.Waiting()) {
    std::fprintf(stderr, "bench_wait: the console stopped waiting on its own\n");
    return 1;
  }

  QStringList returns;
  for (int i = 0; waiting && i < options.Returns; ++i) {
    QElapsedTimer back;
    back.start();
    if (sim.Replug().isEmpty()) {
      std::fprintf(stderr, "bench_wait: %s\n", sim.Error().toStdString().c_str());
      return 1;
    }
    QDeadlineTimer deadline(5000);
    while (!console.Form().BComPort1.Connected() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
    if (!console.Form().BComPort1.Connected()) {
      std::fprintf(stderr, "bench_wait: the converter was not found again within 5 s\n");
      return 1;
    }
    returns << QString::number(static_cast<double>(back.nsecsElapsed()) / 1e6, 'f', 1);
    if (i + 1 < options.Returns) {
      if (!sim.Unplug() || !WaitUntil([&] { return form.Keeper.Waiting(); }, 2000)) return 1;
      Idle(500);
    }
  }
  console.StopSurvey();
  std::printf("bench_wait: role=%s cpu_percent=%.5f wakeups_per_s=%.2f list_reads_per_s=%.2f returns_ms=%s\n",
              options.Role.c_str(), 100.0 * (after.Total() - before.Total()) / wall,
              static_cast<double>(after.Sleeps - before.Sleeps) / wall, static_cast<double>(reads) / wall,
              returns.join(QLatin1Char(',')).toStdString().c_str());
  form.close();
  return 0;
}

struct Figures {
  double CpuPercent = 0;
  double WakeupsPerSecond = 0;
  double ListReadsPerSecond = 0;
  std::vector<double> ReturnsMs;
};

bool Parse(const QString& output, Figures& figures) {
  auto value = [&](const char* name) {
    const QRegularExpression re(QStringLiteral("%1=([0-9.,]*)").arg(QLatin1String(name)));
    return re.match(output).captured(1);
  };
  if (value("cpu_percent").isEmpty()) return false;
  figures.CpuPercent = value("cpu_percent").toDouble();
  figures.WakeupsPerSecond = value("wakeups_per_s").toDouble();
  figures.ListReadsPerSecond = value("list_reads_per_s").toDouble();
  for (const QString& ms : value("returns_ms").split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    figures.ReturnsMs.push_back(ms.toDouble());
  }
  return true;
}

// Starts both consoles, lets them measure over the same seconds and sets one against the other.
int SideBySide(const Options& options) {
  const QString self = QCoreApplication::applicationFilePath();
  QProcess idle;
  QProcess waiting;
  for (QProcess* child : {&idle, &waiting}) {
    child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child->start(self, {QStringLiteral("--role"), child == &idle ? QStringLiteral("idle") : QStringLiteral("waiting"),
                        QStringLiteral("--seconds"), QString::number(options.Seconds), QStringLiteral("--returns"),
                        QString::number(options.Returns), QStringLiteral("--sim"), QString::fromStdString(options.Sim)});
  }
  auto fail = [&](const char* what) {
    std::fprintf(stderr, "bench_wait: %s\n", what);
    for (QProcess* child : {&idle, &waiting}) {
      child->kill();
      child->waitForFinished(5000);
    }
    return 1;
  };
  for (QProcess* child : {&idle, &waiting}) {
    if (!child->waitForStarted(10000)) return fail("a console did not start");
    QDeadlineTimer deadline(30000);
    while (!child->canReadLine() && !deadline.hasExpired() && child->state() == QProcess::Running) {
      child->waitForReadyRead(100);
    }
    if (!child->canReadLine() || child->readLine().trimmed() != "ready") return fail("a console did not get ready");
  }
  idle.write("go\n");
  waiting.write("go\n");
  Figures idleFigures;
  Figures waitingFigures;
  const int limit = static_cast<int>(options.Seconds * 1000 + 60000);
  for (auto [child, figures] : {std::pair{&idle, &idleFigures}, std::pair{&waiting, &waitingFigures}}) {
    if (!child->waitForFinished(limit) || child->exitCode() != 0 ||
        !Parse(QString::fromLocal8Bit(child->readAllStandardOutput()), *figures)) {
      return fail("a console failed");
    }
  }

  std::printf("bench_wait: %ld s side by side, window shown (offscreen), the system's port list\n\n",
              options.Seconds);
  std::printf("%-34s %14s %14s %10s\n", "figure", "idle console", "waiting", "ratio");
  std::printf("%-34s %14.4f %14.4f %10.2f\n", "CPU (% of one core)", idleFigures.CpuPercent,
              waitingFigures.CpuPercent,
              idleFigures.CpuPercent > 0 ? waitingFigures.CpuPercent / idleFigures.CpuPercent : 0.0);
  std::printf("%-34s %14.2f %14.2f\n", "wake-ups per second", idleFigures.WakeupsPerSecond,
              waitingFigures.WakeupsPerSecond);
  std::printf("%-34s %14.2f %14.2f\n", "port list reads per second", idleFigures.ListReadsPerSecond,
              waitingFigures.ListReadsPerSecond);
  std::printf("%-34s %14s %14.4f   target < 0.05\n", "waiting minus idle (% of one core)", "",
              waitingFigures.CpuPercent - idleFigures.CpuPercent);
  std::vector<double> returns = waitingFigures.ReturnsMs;
  if (!returns.empty()) {
    std::sort(returns.begin(), returns.end());
    std::printf("%-34s %14s %14.1f   target < 500\n", "replug to open again, median (ms)", "",
                returns[returns.size() / 2]);
    std::printf("%-34s %14s %14.1f   (%zu returns)\n", "replug to open again, max (ms)", "", returns.back(),
                returns.size());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  Options options;
  CLI::App cli{"The waiting console's cost against an idle console's, and the time to find the converter again"};
  cli.add_option("--seconds", options.Seconds, "Length of the measurement")->check(CLI::Range(2L, 86400L));
  cli.add_option("--returns", options.Returns, "How often the converter is plugged in again")->check(CLI::Range(1, 100));
  cli.add_option("--role", options.Role, "Run one of the two consoles")->check(CLI::IsMember({"idle", "waiting"}));
  cli.add_option("--sim", options.Sim, "The simulator program (default: veltor-sim beside this one)");
  CLI11_PARSE(cli, argc, argv);

  if (options.Role.empty()) {
    QCoreApplication app(argc, argv);
    if (options.Sim.empty()) options.Sim = (QCoreApplication::applicationDirPath() + QStringLiteral("/veltor-sim")).toStdString();
    return SideBySide(options);
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Veltor"));
  return RunConsole(options);
}
