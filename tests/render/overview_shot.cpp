// Renders the overview of a simulated bus of six units to a PNG: the picture in docs/ and the
// README. One unit carries an over-current alarm that has cleared unacknowledged, one an active
// asymmetry alarm, one falls silent.
//
//   veltor-overview-shot --sim PATH --out docs/overview.png

#include <CLI/CLI.hpp>
#include <QApplication>
#include <QDeadlineTimer>
#include <QHeaderView>
#include <QPixmap>
#include <QTableView>
#include <cstdio>
#include <string>

#include "console/form.h"
#include "overview/bus_source.h"
#include "overview/overview.h"
#include "overview/overview_window.h"
#include "serial/qt_com_port.h"
#include "support/event_loop.h"
#include "support/feedback_recorder.h"
#include "support/private_home.h"
#include "support/sim_process.h"

int main(int argc, char** argv) {
  // Qt picks its platform plugin when QApplication is built, so the default has to be in the
  // environment before that. A value the caller has set is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  CLI::App cli("Render the overview of a simulated bus to a PNG");
  std::string simPath;
  std::string outPath;
  cli.add_option("--sim", simPath, "path of veltor-sim")->required();
  std::string windowPath;
  cli.add_option("--out", outPath, "PNG to write")->required();
  cli.add_option("--window-out", windowPath, "also the main window while the overview polls, to this PNG");
  CLI11_PARSE(cli, argc, argv);

  // The window's kept place and columns of the user's own console stay out of the picture.
  veltor::test::UsePrivateHome();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Veltor-shot"));
  using namespace veltor;
  // The same six numbers go to BusSource below; keep the two lists in step.
  test::SimProcess sim(QString::fromStdString(simPath),
                       {QStringLiteral("--quiet"), QStringLiteral("--number"), QStringLiteral("7,8,12,13,14,15")});
  if (!sim.Start()) {
    std::fprintf(stderr, "overview_shot: %s\n", sim.Error().toStdString().c_str());
    return 1;
  }
  for (const char* command : {"load 7 41 42 40", "load 8 12 11 12", "load 12 63 61 62", "protection 12 150",
                              "load 13 88 90 87", "starter 14 off", "mode 14 local", "load 15 30 31 30",
                              "alarm 8 overcurrent on", "alarm 13 asymmetry on"}) {
    sim.Command(QString::fromUtf8(command));
  }
  QtComPort port(QStringList{sim.PtyPath()});
  test::FeedbackRecorder feedback;
  TForm1 form(port, feedback);
  Overview overview;
  overview.Notifier.SetEnabled(false);
  BusSource source(form, sim.PtyPath(), {7, 8, 12, 13, 14, 15}, overview);
  OverviewWindow window(overview);
  window.resize(1120, 520);
  window.show();
  source.Start();
  // Runs the event loop until each unit that is not offline has a record numbered `rotations` or
  // higher. An empty table counts as not ready. After 60 s it returns with whatever has arrived.
  auto waitRotations = [&](std::int64_t rotations) {
    QDeadlineTimer deadline(60000);
    auto done = [&] {
      for (const UnitRow& row : overview.Units.Rows()) {
        // With `rotations` 3, a row at rotation 2 or without a record keeps the wait going, while
        // an offline row stuck at 1 does not.
        if (!row.Offline() && (!row.Last || row.Last->Rotation < rotations)) return false;
      }
      return !overview.Units.Rows().empty();
    };
    while (!done() && !deadline.hasExpired()) test::RunEvents(50);
  };
  waitRotations(1);
  // The alarm is switched off after a first rotation has been recorded with it on; switched off
  // earlier, it could go unseen and leave no cleared alarm to show.
  sim.Command(QStringLiteral("alarm 8 overcurrent off"));
  sim.Command(QStringLiteral("silent 15 on"));
  // The number is the rotation reached in total, not three more from here.
  waitRotations(3);
  // The silent unit's last values grey with their age.
  QDeadlineTimer greyed(40000);
  // With no offline row this is true at once, so the wait below does not run.
  auto staleShown = [&] {
    for (const UnitRow& row : overview.Units.Rows()) {
      if (row.Offline() && !overview.Units.Stale(row)) return false;
    }
    return true;
  };
  while (!staleShown() && !greyed.hasExpired()) test::RunEvents(100);
  // The repaint is only queued, so events are run once more before the grab.
  window.UnitView()->viewport()->update();
  window.UnitView()->resizeColumnsToContents();
  window.AlarmView()->resizeColumnsToContents();
  test::RunEvents(100);
  bool saved = window.grab().save(QString::fromStdString(outPath));
  // The grab stands before `&& saved` so that this picture is written even if the first one
  // failed.
  if (!windowPath.empty()) saved = form.grab().save(QString::fromStdString(windowPath)) && saved;
  source.Stop();
  std::printf("overview_shot: %zu units, %zu alarms, %s\n", overview.Units.Rows().size(),
              overview.Alarms.Entries().size(), saved ? "saved" : "not saved");
  return saved ? 0 : 1;
}
