// veltor-soak: a survey of the simulator on a noisy line for a given time, then the checks
// that the console lost nothing, accepted every good reply, kept its memory flat and shows the
// device's latest values.
//
//   veltor-soak [--seconds N | --minutes N] [--warmup S] [--seed S] [--sim PATH]
//
// The simulator drops 5 % of the replies, corrupts 5 %, splits 20 % and puts noise bytes
// (now and then a long burst) around 10 %. Exit status 0 when every check holds.

#include <CLI/CLI.hpp>
#include <QApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QString>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/live_console.h"
#include "support/process_stats.h"
#include "support/sim_process.h"

namespace {

using namespace veltor;
using namespace veltor::test;

struct Options {
  long Seconds = 60;
  long WarmupSeconds = 10;
  long Seed = 1;
  std::string Sim;
};

// The device's load and protection setting, changed while the survey runs so the final check
// sees values that reached the window late in the run, not ones from its start.
struct Setting {
  std::array<int, 3> Load;
  int Protection;
};
constexpr Setting kSettings[] = {
    {{40, 42, 41}, 100}, {{63, 60, 61}, 120}, {{12, 12, 13}, 50}, {{150, 148, 151}, 180}, {{88, 90, 86}, 95},
};
constexpr long kSettingPeriodSeconds = 15;
// The last change comes at least this long before the end, so every value is polled again
// several times (one rotation takes 1.76 s) even when some replies are lost.
constexpr long kSettleSeconds = 10;
constexpr long kMemoryGrowthLimitKiB = 1024;

long long Counter(const QHash<QString, QString>& status, const char* key) {
  const auto it = status.find(QStringLiteral("counters.") + QLatin1String(key));
  return it == status.end() ? -1 : it->toLongLong();
}

class Checks {
 public:
  void Expect(bool ok, const std::string& what) {
    std::printf("  [%s] %s\n", ok ? " ok " : "FAIL", what.c_str());
    if (!ok) ++failures_;
  }
  int Failures() const { return failures_; }

 private:
  int failures_ = 0;
};

std::string Text(const QString& text) { return text.toStdString(); }

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  Options options;
  long minutes = 0;
  CLI::App cli{"Survey the simulator on a noisy line and check the console at the end"};
  auto* seconds = cli.add_option("--seconds", options.Seconds, "Length of the run")->check(CLI::Range(1L, 7L * 24 * 3600));
  cli.add_option("--minutes", minutes, "Length of the run in minutes")
      ->check(CLI::Range(1L, 7L * 24 * 60))
      ->excludes(seconds);
  cli.add_option("--warmup", options.WarmupSeconds, "Seconds before the memory baseline")->check(CLI::Range(0L, 3600L));
  cli.add_option("--seed", options.Seed, "Seed of the simulator's noise and faults")->check(CLI::Range(0L, 0x7FFFFFFFL));
  cli.add_option("--sim", options.Sim, "The simulator program (default: veltor-sim beside this one)");
  CLI11_PARSE(cli, argc, argv);
  if (minutes > 0) options.Seconds = 60 * minutes;
  if (options.WarmupSeconds >= options.Seconds) {
    std::fprintf(stderr, "veltor-soak: the warm-up must be shorter than the run\n");
    return 2;
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Veltor"));
  if (options.Sim.empty()) options.Sim = (QCoreApplication::applicationDirPath() + QStringLiteral("/veltor-sim")).toStdString();

  SimProcess sim(QString::fromStdString(options.Sim), {QStringLiteral("--quiet"), QStringLiteral("--seed"), QString::number(options.Seed)});
  if (!sim.Start()) {
    std::fprintf(stderr, "veltor-soak: %s\n", Text(sim.Error()).c_str());
    return 1;
  }
  auto command = [&](const QString& text) {
    const QString answer = sim.Command(text);
    if (!answer.startsWith(QStringLiteral("ok"))) {
      std::fprintf(stderr, "veltor-soak: the simulator refused '%s': %s\n", Text(text).c_str(), Text(answer).c_str());
      std::exit(1);
    }
  };
  auto apply = [&](const Setting& s) {
    command(QStringLiteral("load %1 %2 %3").arg(s.Load[0]).arg(s.Load[1]).arg(s.Load[2]));
    command(QStringLiteral("protection %1").arg(s.Protection));
  };
  for (const char* fault : {"fault drop 0.05", "fault corrupt 0.05", "fault split 0.2", "fault garbage 0.1"}) {
    command(QString::fromLatin1(fault));
  }
  apply(kSettings[0]);

  LiveConsole console(sim.PtyPath());
  TForm1& form = console.Form();
  form.show();
  if (!console.OpenPort(sim.PtyPath(), 9600)) {
    std::fprintf(stderr, "veltor-soak: the console cannot open %s\n", Text(sim.PtyPath()).c_str());
    return 1;
  }
  if (!console.StartSurvey(QStringLiteral("001"))) {
    std::fprintf(stderr, "veltor-soak: the survey did not start\n");
    return 1;
  }

  std::printf("veltor-soak: surveying device 001 on %s for %ld s (warm-up %ld s)\n", Text(sim.PtyPath()).c_str(),
              options.Seconds, options.WarmupSeconds);
  std::fflush(stdout);
  QElapsedTimer clock;
  clock.start();
  const double cpuAtStart = CpuSeconds();
  long baselineKiB = -1;
  long peakAfterWarmupKiB = -1;
  std::size_t settingIndex = 0;
  long nextChange = kSettingPeriodSeconds;
  long nextReport = 600;
  for (long second = 1; second <= options.Seconds; ++second) {
    const qint64 due = second * 1000 - clock.elapsed();
    if (due > 0) RunEvents(static_cast<int>(due));
    if (baselineKiB < 0 && second >= options.WarmupSeconds) baselineKiB = ResidentKiB();
    if (second >= options.WarmupSeconds) peakAfterWarmupKiB = std::max(peakAfterWarmupKiB, ResidentKiB());
    if (second == nextChange) {
      if (options.Seconds - second >= kSettleSeconds) {
        settingIndex = (settingIndex + 1) % std::size(kSettings);
        apply(kSettings[settingIndex]);
      }
      nextChange += kSettingPeriodSeconds;
    }
    if (second == nextReport) {
      std::printf("  %5ld s: requests %d, replies %d, errors %d, resident %ld KiB\n", second, form.Engine.RequestCount,
                  form.Engine.ReplyCount, form.Engine.ErrorCount, ResidentKiB());
      std::fflush(stdout);
      nextReport += 600;
    }
  }
  const double elapsedSeconds = static_cast<double>(clock.elapsed()) / 1000.0;
  const double cpuSeconds = CpuSeconds() - cpuAtStart;
  const long endKiB = ResidentKiB();

  // What the window shows while the survey still runs (stopping empties the display).
  const std::array<QString, 3> shownCurrents = {form.Edit1->text(), form.Edit2->text(), form.Edit3->text()};
  const QString shownProtection = form.Label6->text();
  const bool shownOnRemote = form.RadioButton5->isChecked() && form.RadioButton4->isChecked();
  const QString noConnection = form.Label7->text();
  const auto device = sim.Status();

  console.StopSurvey();
  RunEvents(500);  // the reply to the last request has come and gone by now
  const auto status = sim.Status();
  sim.Stop();

  const long long writes = console.Writes();
  const long long frames = Counter(status, "frames");
  const long long good = Counter(status, "good");
  const long long bad = Counter(status, "bad") + Counter(status, "wrong-rate") + Counter(status, "other-number");
  const long long intact = Counter(status, "intact");
  const long long requests = form.Engine.RequestCount;
  const long long replies = form.Engine.ReplyCount;
  const long long errors = form.Engine.ErrorCount;

  std::printf("\n%-44s %12s\n", "figure", "value");
  auto row = [](const char* name, long long value) { std::printf("%-44s %12lld\n", name, value); };
  std::printf("%-44s %12.1f\n", "run (s)", elapsedSeconds);
  row("frames written by the console", writes);
  row("RequestCount", requests);
  row("sim: frames received", frames);
  row("sim: requests with a good checksum", good);
  row("sim: replies sent", Counter(status, "replies"));
  row("sim:   dropped", Counter(status, "dropped"));
  row("sim:   corrupted", Counter(status, "corrupted"));
  row("sim:   split", Counter(status, "split"));
  row("sim:   with noise bytes", Counter(status, "garbage"));
  row("sim:   intact and on time", intact);
  row("ReplyCount", replies);
  row("ErrorCount", errors);
  row("resident after warm-up (KiB)", baselineKiB);
  row("resident at the end (KiB)", endKiB);
  row("resident peak after warm-up (KiB)", peakAfterWarmupKiB);
  row("growth after warm-up, peak (KiB)", peakAfterWarmupKiB - baselineKiB);
  row("peak resident, whole run (KiB)", PeakResidentKiB());
  std::printf("%-44s %12.3f\n", "console CPU while surveying (% of a core)", 100.0 * cpuSeconds / elapsedSeconds);
  std::printf("\nchecks:\n");

  Checks checks;
  checks.Expect(!status.empty() && !device.empty(), "the simulator answered status");
  checks.Expect(writes > 0 && requests == writes, "RequestCount equals the frames written");
  checks.Expect(frames == writes && good == writes && bad == 0,
                "every frame written arrived at the simulator with a good checksum for device 1");
  checks.Expect(replies <= intact && intact - replies <= 1,
                "ReplyCount equals the intact replies sent, but for the one in flight at the stop");
  // A reply handled only after the next request went out counts as a miss and as a reply, so
  // the sum may exceed the requests on a starved machine; it may never fall short.
  checks.Expect(replies + errors >= requests - 1, "each request was answered or counted as an error");
  checks.Expect(baselineKiB > 0 && peakAfterWarmupKiB - baselineKiB < kMemoryGrowthLimitKiB,
                "resident memory grew by less than 1 MiB after warm-up");

  const std::string load = Text(device.value(QStringLiteral("device.load")));
  const std::string protection = Text(device.value(QStringLiteral("device.protection")));
  std::vector<int> loads;
  for (std::size_t start = 0; start < load.size();) {
    const std::size_t comma = std::min(load.find(',', start), load.size());
    loads.push_back(std::atoi(load.substr(start, comma - start).c_str()));
    start = comma + 1;
  }
  bool currentsMatch = loads.size() == 3;
  std::string shown;
  for (std::size_t phase = 0; currentsMatch && phase < 3; ++phase) {
    bool ok = false;
    const int value = shownCurrents[phase].toInt(&ok);
    // The device reads each phase within 2 % (at least 1 A) of its load.
    currentsMatch = ok && std::abs(value - loads[phase]) <= std::max(1, loads[phase] / 50);
  }
  for (const QString& current : shownCurrents) shown += (shown.empty() ? "" : ",") + Text(current);
  checks.Expect(currentsMatch, "the phase currents shown (" + shown + ") match the device's load (" + load + ")");
  checks.Expect(Text(shownProtection) == protection,
                "the protection current shown (" + Text(shownProtection) + ") is the device's (" + protection + ")");
  checks.Expect(shownOnRemote && noConnection.isEmpty(), "starter on, remote control, no lost connection shown");
  std::string boxes;
  for (const std::string& event : console.Feedback().Events) boxes += " " + event;
  checks.Expect(console.Feedback().Events.empty(), "no message box and no beep" + boxes);

  std::printf("%s\n", checks.Failures() == 0 ? "veltor-soak: passed" : "veltor-soak: FAILED");
  return checks.Failures() == 0 ? 0 : 1;
}
