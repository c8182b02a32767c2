// The console's cost with the plant overview, in one run and one process: first the console
// alone (its window shown, no survey), then the overview of its own bus of 8 simulated units,
// then the overview of 32 units through a Mosquitto broker on loopback (four gateways of 8
// units each, every one on a simulator of its own). CPU time and resident memory of this
// process for each phase; the simulators, gateways and broker are child processes and are not
// counted.
//
//   build/bin/bench_overview [--seconds 60] [--packet MS]

#include <CLI/CLI.hpp>
#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "console/form.h"
#include "gateway/mqtt_client.h"
#include "overview/broker_source.h"
#include "overview/bus_source.h"
#include "overview/overview.h"
#include "overview/overview_window.h"
#include "serial/qt_com_port.h"
#include "support/event_loop.h"
#include "support/feedback_recorder.h"
#include "support/gateway_process.h"
#include "support/mosquitto_broker.h"
#include "support/private_home.h"
#include "support/process_stats.h"
#include "support/sim_process.h"

namespace {

using namespace veltor;

// One row of the table printed at the end. Measure fills it in, and main keeps the rows in the
// order the phases ran.
struct Phase {
  // Not owned, and read again when the table is printed at the end of main, so pass a string
  // literal.
  const char* Name;
  double CpuSeconds = 0;
  double WallSeconds = 0;
  // Resident memory is read after the settling time. The process is the same throughout, so a
  // later row includes whatever the earlier phases left allocated.
  long RssStartKiB = 0;
  long RssEndKiB = 0;
  // Counted at the end of the phase, so the table shows whether the expected 8 or 32 units were
  // really there while the cost was measured.
  std::size_t Units = 0;
};

// Runs the event loop for `seconds` and measures this process meanwhile.
Phase Measure(const char* name, int seconds, const std::function<std::size_t()>& units) {
  Phase phase{name};
  // The first seconds settle (connections, first rotations) outside the figure.
  test::RunEvents(3000);
  phase.RssStartKiB = test::ResidentKiB();
  // The CPU clock is read right before the timer starts and again right after the event loop
  // returns, which keeps the memory readings and the units() call out of the CPU figure.
  const double cpu = test::CpuSeconds();
  QElapsedTimer wall;
  wall.start();
  test::RunEvents(seconds * 1000);
  phase.CpuSeconds = test::CpuSeconds() - cpu;
  // The time that really passed, not the requested seconds, because the percentage is worked out
  // from it and the loop may overrun.
  phase.WallSeconds = static_cast<double>(wall.elapsed()) / 1000.0;
  phase.RssEndKiB = test::ResidentKiB();
  phase.Units = units();
  return phase;
}

// Arguments for a quiet simulator. With "1-8" and 5 they are --quiet --number 1-8 --packet 5; with
// 0 the --packet option is left out altogether.
QStringList SimArgs(const QString& numbers, int packetMs) {
  QStringList args{QStringLiteral("--quiet"), QStringLiteral("--number"), numbers};
  if (packetMs > 0) args << QStringLiteral("--packet") << QString::number(packetMs);
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  // Must be set before the QApplication is constructed, which picks its platform plugin then. A
  // value already in the environment wins, so the run can also be made on a real display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  CLI::App cli("The console's CPU and memory with the plant overview of an 8-unit own bus and of 32 units "
               "through a broker, against the console alone");
  int seconds = 60;
  int packetMs = 0;
  cli.add_option("--seconds", seconds, "length of each phase")->check(CLI::Range(5, 3600));
  cli.add_option("--packet", packetMs, "the simulators send replies in packets every MS ms")->check(CLI::Range(0, 100));
  CLI11_PARSE(cli, argc, argv);
  test::UsePrivateHome();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Veltor-bench"));

  // Only the last phase needs the broker, but checking here avoids running two whole phases before
  // finding out that it is missing.
  if (!test::MosquittoInstalled()) {
    std::fprintf(stderr, "bench_overview: mosquitto is not installed\n");
    return 1;
  }
  test::SimProcess own(QStringLiteral(VELTOR_SIM_PROGRAM), SimArgs(QStringLiteral("1-8"), packetMs));
  if (!own.Start()) {
    std::fprintf(stderr, "bench_overview: %s\n", own.Error().toStdString().c_str());
    return 1;
  }
  // The simulator, port and recorder are declared before the form, so they are destroyed after it.
  QtComPort port(QStringList{own.PtyPath()});
  test::FeedbackRecorder feedback;
  TForm1 form(port, feedback);
  form.show();
  Overview overview;
  // Switched off here and on the second Overview below, so both overview phases run on the same
  // terms.
  overview.Notifier.SetEnabled(false);
  std::vector<Phase> phases;

  phases.push_back(Measure("console alone", seconds, [] { return std::size_t{0}; }));

  {
    OverviewWindow window(overview);
    window.show();
    // The source works through the form that is already open and lists the same eight units the
    // simulator was started with.
    BusSource source(form, own.PtyPath(), {1, 2, 3, 4, 5, 6, 7, 8}, overview);
    source.Start();
    phases.push_back(Measure("overview, own bus of 8", seconds, [&] { return overview.Units.Rows().size(); }));
    // Stopped before the block ends, so this survey adds nothing to the broker phase. The form and
    // its simulator stay up, and the console's own cost is part of all three rows.
    source.Stop();
  }

  test::MosquittoBroker broker;
  if (!broker.Start()) {
    std::fprintf(stderr, "bench_overview: %s\n", broker.Error().toStdString().c_str());
    return 1;
  }
  // Declared after the simulators, the gateways are destroyed before them, so no gateway outlives
  // the simulator whose port it has open.
  std::vector<std::unique_ptr<test::SimProcess>> sims;
  std::vector<std::unique_ptr<test::GatewayProcess>> gateways;
  // Every bus uses unit numbers 1-8 again; the names line1 to line4 tell them apart, which makes 4
  // x 8 = 32 units.
  for (int bus = 1; bus <= 4; ++bus) {
    sims.push_back(std::make_unique<test::SimProcess>(QStringLiteral(VELTOR_SIM_PROGRAM),
                                                      SimArgs(QStringLiteral("1-8"), packetMs)));
    if (!sims.back()->Start()) {
      std::fprintf(stderr, "bench_overview: %s\n", sims.back()->Error().toStdString().c_str());
      return 1;
    }
    gateways.push_back(std::make_unique<test::GatewayProcess>(
        QStringLiteral(VELTOR_GATEWAY_PROGRAM),
        QStringList{QStringLiteral("-p"), sims.back()->PtyPath(), QStringLiteral("-n"), QStringLiteral("1-8"),
                    QStringLiteral("--mqtt"), broker.Url(), QStringLiteral("--topic-prefix"), QStringLiteral("bench"),
                    QStringLiteral("--bus"), QStringLiteral("line%1").arg(bus)}));
    if (!gateways.back()->Start()) {
      std::fprintf(stderr, "bench_overview: veltor-gateway did not start\n");
      return 1;
    }
  }
  {
    // A fresh Overview, so the eight units of the previous phase are not counted among the 32.
    Overview plant;
    plant.Notifier.SetEnabled(false);
    OverviewWindow window(plant);
    window.show();
    MqttSettings settings;
    std::string problem;
    settings.Broker = *ParseBrokerAddress(broker.Url().toStdString(), &problem);
    // The prefix has to match the --topic-prefix given to the gateways above.
    BrokerSource source(settings, "bench", plant);
    QString error;
    if (!source.Start(&error)) {
      std::fprintf(stderr, "bench_overview: %s\n", error.toStdString().c_str());
      return 1;
    }
    phases.push_back(Measure("overview, 32 units via broker", seconds, [&] { return plant.Units.Rows().size(); }));
    source.Stop();
  }

  std::printf("%-32s %6s %10s %14s %14s\n", "phase", "units", "CPU %", "RSS start KiB", "RSS end KiB");
  for (const Phase& p : phases) {
    // CPU is a share of one core: 1.2 s of CPU in 60 s of wall time prints as 2.00%. Several busy
    // threads could take it above 100.
    std::printf("%-32s %6zu %9.2f%% %14ld %14ld\n", p.Name, p.Units, 100.0 * p.CpuSeconds / p.WallSeconds,
                p.RssStartKiB, p.RssEndKiB);
  }
  // The peak is one figure for the whole run and cannot be assigned to a phase.
  std::printf("peak RSS %ld KiB, %d s a phase%s\n", test::PeakResidentKiB(), seconds,
              packetMs > 0 ? ", replies in packets" : "");
  return 0;
}
