// bench_search: the number search of the console (offscreen window, real serial port) for a
// simulated device at number 255 over a pseudo-terminal; prints the total time against the
// floor of 255 x (probe interval + the probe's time on the line), and the probe spacing as the
// simulator saw the probes arrive.
//
//   bench_search [--rate R] [--number N] [--sim PATH]

#include <CLI/CLI.hpp>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "exchange/exchange.h"
#include "support/live_console.h"
#include "support/sim_process.h"

namespace {

using namespace veltor::test;

constexpr int kProbeCharacters = 26;  // "#", 12 payload digits as two characters each, carriage return
constexpr int kBitsPerCharacter = 10;

struct Options {
  int Rate = 9600;
  int Number = 255;
  std::string Sim;
};

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  Options options;
  CLI::App cli{"Time the number search against the simulator"};
  cli.add_option("--rate", options.Rate, "Line rate")->check(CLI::IsMember({2400, 4800, 9600, 19200}));
  cli.add_option("--number", options.Number, "The device's number")->check(CLI::Range(1, 255));
  cli.add_option("--sim", options.Sim, "The simulator program (default: veltor-sim beside this one)");
  CLI11_PARSE(cli, argc, argv);

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Veltor"));
  if (options.Sim.empty()) options.Sim = (QCoreApplication::applicationDirPath() + QStringLiteral("/veltor-sim")).toStdString();

  QTemporaryDir scratch;
  const QString timingPath = QDir(scratch.path()).filePath(QStringLiteral("arrivals.txt"));
  SimProcess sim(QString::fromStdString(options.Sim),
                 {QStringLiteral("--quiet"), QStringLiteral("--rate"), QString::number(options.Rate),
                  QStringLiteral("--number"), QString::number(options.Number), QStringLiteral("--timing"), timingPath});
  if (!scratch.isValid() || !sim.Start()) {
    std::fprintf(stderr, "bench_search: %s\n", sim.Error().toStdString().c_str());
    return 1;
  }
  LiveConsole console(sim.PtyPath());
  veltor::TForm1& form = console.Form();
  form.show();
  if (!console.OpenPort(sim.PtyPath(), options.Rate)) {
    std::fprintf(stderr, "bench_search: the console cannot open %s\n", sim.PtyPath().toStdString().c_str());
    return 1;
  }

  const int intervalMs = veltor::Exchange::ProbeInterval(options.Rate);
  // Generous: every probe's interval with room for a slow machine, plus the final tick.
  const qint64 limitMs = static_cast<qint64>(256) * (intervalMs + 100) + 5000;
  QElapsedTimer clock;
  clock.start();
  // Read is enabled only once a survey has stopped; the handler is what the click runs.
  form.Guarded([&form] { form.Button6Click(form.Button6); });
  while (form.Engine.SurveyActive && clock.elapsed() < limitMs) RunEvents(5);
  const double totalMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
  const bool ended = !form.Engine.SurveyActive;
  const QString found = form.MaskEdit3->ValueText().trimmed();
  const int probes = form.Engine.RequestCount;
  sim.Stop();

  const std::vector<double> arrivals = ReadArrivalTimesMs(timingPath);
  std::vector<double> spacing;
  for (std::size_t i = 1; i < arrivals.size(); ++i) spacing.push_back(arrivals[i] - arrivals[i - 1]);
  std::sort(spacing.begin(), spacing.end());

  const double lineMs = 1000.0 * kProbeCharacters * kBitsPerCharacter / options.Rate;
  const double floorMs = options.Number * (intervalMs + lineMs);
  std::printf("bench_search: device at %d, %d baud, probe interval %d ms, %d probes, found '%s'%s\n\n",
              options.Number, options.Rate, intervalMs, probes, found.toStdString().c_str(),
              ended ? "" : " (did not end in time)");
  std::printf("%-44s %12s\n", "figure", "ms");
  std::printf("%-44s %12.1f\n", "total, Read pressed to the end of the search", totalMs);
  std::printf("%-44s %12.1f\n", "floor: N x (interval + probe on the line)", floorMs);
  std::printf("%-44s %12.1f\n", "  the probe's time on the line", lineMs);
  std::printf("%-44s %12.1f\n", "floor on a pty (the write takes no line time)", (options.Number + 1.0) * intervalMs);
  std::printf("%-44s %12.3f\n", "total / floor", totalMs / floorMs);
  if (!spacing.empty()) {
    std::printf("%-44s %12.3f\n", "probe spacing at the simulator, median", spacing[spacing.size() / 2]);
    std::printf("%-44s %12.3f\n", "probe spacing at the simulator, max", spacing.back());
  }
  const bool ok = ended && probes == options.Number && found == QString::number(options.Number);
  return ok ? 0 : 1;
}
