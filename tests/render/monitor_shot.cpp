// Renders the line monitor beside a survey of the simulator with a few faults on its line, to a
// PNG: the picture in docs/ and the README.
//
//   veltor-monitor-shot --sim PATH --out docs/monitor.png [--requests N]

#include <CLI/CLI.hpp>
#include <QApplication>
#include <QDeadlineTimer>
#include <QPixmap>
#include <cstdio>
#include <string>

#include "console/form.h"
#include "monitor/monitor_window.h"
#include "serial/qt_com_port.h"
#include "support/event_loop.h"
#include "support/feedback_recorder.h"
#include "support/sim_process.h"

// Starts the simulator, injects faults, then works the console form through its click handlers as
// an operator would: pick the pseudo-terminal, enter device 001, start the survey. The monitor
// window is attached to the form's engine before the port is picked, so it is there from the first
// request. Events are pumped until the request count is reached or the deadline passes; the
// picture is taken either way, and the exit code tells only whether it was saved.
int main(int argc, char** argv) {
  // Qt reads the platform when QApplication is constructed, so this has to come first. A platform
  // already set by the caller is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  CLI::App cli("Render the line monitor on a survey of the simulator to a PNG");
  std::string simPath;
  std::string outPath;
  int requests = 160;
  cli.add_option("--sim", simPath, "path of veltor-sim")->required();
  cli.add_option("--out", outPath, "PNG to write")->required();
  cli.add_option("--requests", requests, "requests to survey before the picture")->check(CLI::Range(8, 5000));
  CLI11_PARSE(cli, argc, argv);

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Veltor-shot"));
  using namespace veltor;
  test::SimProcess sim(QString::fromStdString(simPath), {QStringLiteral("--quiet")});
  if (!sim.Start()) {
    std::fprintf(stderr, "monitor_shot: %s\n", sim.Error().toStdString().c_str());
    return 1;
  }
  for (const char* fault : {"fault drop 0.04", "fault corrupt 0.04", "fault garbage 0.05", "fault echo 0.03"}) {
    sim.Command(QString::fromUtf8(fault));
  }
  QtComPort port(QStringList{sim.PtyPath()});
  test::FeedbackRecorder feedback;
  TForm1 form(port, feedback);
  MonitorWindow monitor(form.Engine);
  monitor.resize(1600, 760);
  monitor.show();
  form.ComboBox1->SetItemIndex(form.ComboBox1->findText(sim.PtyPath()));
  form.Guarded([&] { form.ComboBox1Click(nullptr); });
  form.MaskEdit1->SetEditText(QStringLiteral("001"));
  form.Guarded([&] { form.Button1Click(nullptr); });
  // Allows 300 ms a request plus 5 s: the default 160 requests give 53000 ms, so a stalled survey
  // cannot hang the run.
  QDeadlineTimer deadline(requests * 300 + 5000);
  while (form.Engine.RequestCount < requests && !deadline.hasExpired()) test::RunEvents(50);
  monitor.SetStatusText(QStringLiteral("Surveying device 1 at 9600 baud"));
  monitor.Refresh();
  test::RunEvents(100);
  const bool saved = monitor.grab().save(QString::fromStdString(outPath));
  form.Guarded([&] { form.Button1Click(nullptr); });
  std::printf("monitor_shot: %d requests, %zu rows, %s\n", form.Engine.RequestCount, monitor.Model().Size(),
              saved ? "saved" : "not saved");
  return saved ? 0 : 1;
}
