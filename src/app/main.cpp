// The console program: one window on the real serial port.
//
// The command line is read before the application object exists, so that --help, --version
// and a usage error need no display.

#include <QApplication>
#include <QString>
#include <QStringList>

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "console/console_menu.h"
#include "console/form.h"
#include "console_history/console_history.h"
#include "monitor/monitor_window.h"
#include "serial/any_com_port.h"
#include "serial/network_port_address.h"
#include "toolkit/application_names.h"
#include "toolkit/operator_feedback.h"
#include "toolkit/termination_signals.h"
#include "traffic/traffic_log.h"
#include "version/version.h"

namespace {

// Exit statuses of the console.
constexpr int kExitUsage = 2;
constexpr int kExitNoDisplay = 1;
constexpr int kExitRecordFile = 1;

// What the command line asks for. A new option adds a member here, its line in AddOptions
// and its use in main.
struct ConsoleOptions {
  std::vector<std::string> Ports;
  bool Monitor = false;
  std::string Record;
};

void AddOptions(CLI::App& cli, ConsoleOptions& options) {
  cli.add_option("--port", options.Ports,
                 "Also list the serial port at PATH (a pseudo-terminal, a /dev/serial/by-id link), or a "
                 "serial device server: tcp://HOST:PORT (raw) or rfc2217://HOST:PORT; repeat for more ports")
      ->type_name("PATH")
      ->allow_extra_args(false)
      ->check(CLI::Validator([](std::string& name) { return veltor::NetworkPortNameProblem(name); }, "PATH"));
  cli.add_flag("--monitor", options.Monitor, "Open the line monitor at start-up (also Ctrl+L, or the window's context menu)");
  cli.add_option("--record", options.Record,
                 "Record every poll rotation to the CSV file FILE: a new one, or an earlier recording that goes on "
                 "(any other file is refused). Also Ctrl+R, or the window's context menu")
      ->type_name("FILE")
      ->check(CLI::Validator(
          [](std::string& path) { return path.empty() ? std::string("FILE is empty") : std::string(); }, "FILE"));
}

// Qt's desktop platforms on Linux need one of these; without them Qt aborts after a long
// message. An explicitly chosen platform (QT_QPA_PLATFORM, e.g. offscreen) is left to Qt.
bool HaveDisplay() {
#if defined(__linux__)
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
#else
  return true;
#endif
}

}  // namespace

int main(int argc, char* argv[]) {
  CLI::App cli{"Veltor: operator console for a three-phase current-protection unit with a motor "
               "starter, over RS-485.",
               "veltor"};
  cli.set_version_flag("--version", std::string("veltor ") + veltor::kVersionString);
  cli.footer(
      "Exit status: 0 when the window is closed (SIGTERM and SIGINT close it too), 1 when no "
      "display can be opened or the recording file is refused or cannot be written, 2 on a "
      "command-line error.\n"
      "Qt's own options (-platform, -style) are not taken; use QT_QPA_PLATFORM and the other "
      "QT_* environment variables.");
  ConsoleOptions options;
  AddOptions(cli, options);
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int status = cli.exit(error);
    return status == 0 ? 0 : kExitUsage;
  }

  if (!HaveDisplay()) {
    std::cerr << "veltor: no display: neither DISPLAY nor WAYLAND_DISPLAY is set. Start it from a "
                 "desktop session, or on a virtual display with xvfb-run -a veltor.\n";
    return kExitNoDisplay;
  }

  // The options are read; Qt sees only the program's name.
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  veltor::SetApplicationNames();
  QApplication::setApplicationVersion(QString::fromUtf8(veltor::kVersion));

  QStringList ports;
  for (const std::string& port : options.Ports) ports << QString::fromStdString(port);
  veltor::AnyComPort port(ports);
  veltor::QtOperatorFeedback feedback;
  veltor::TForm1 form(port, feedback);
  feedback.SetOwner(&form);
  // Closing the main window ends the program, whatever else of ours is open; a stop by the
  // service manager or Ctrl+C in the terminal closes it the same way, its close path first.
  form.OnClosed = [] { QCoreApplication::quit(); };
  veltor::TerminationSignals terminate([&form](int) { form.close(); });
  // The journal runs from start-up; the recording when asked for.
  veltor::ConsoleHistory history(form);
  if (!options.Record.empty() && !history.StartRecording(QString::fromStdString(options.Record))) {
    std::cerr << "veltor: " << history.Recording().LastError().toStdString() << "\n";
    return kExitRecordFile;
  }

  // The monitor's rows and figures from start-up, so that it shows what came before it opened.
  veltor::TrafficLog traffic(form.Engine);
  // Made on first use, beside the window; gone before the capture, the window and its engine.
  std::unique_ptr<veltor::MonitorWindow> monitor;
  auto showMonitor = [&] {
    if (!monitor) {
      monitor = std::make_unique<veltor::MonitorWindow>(traffic);
      history.AddTabs(*monitor);
      monitor->PlaceBeside(form);
    }
    monitor->show();
    monitor->raise();
    monitor->activateWindow();
  };
  auto* menu = new veltor::ConsoleMenu(form);
  menu->AddItem(QStringLiteral("Line monitor…"), QKeySequence(QStringLiteral("Ctrl+L")), showMonitor);
  history.AddMenuItems(*menu);
  menu->SetAboutText(QStringLiteral("Operator console for the current-protection unit, version %1")
                         .arg(QString::fromUtf8(veltor::kVersionString)));

  form.show();
  if (options.Monitor) showMonitor();
  return app.exec();
}
