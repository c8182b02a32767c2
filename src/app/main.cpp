// The console program: one window on the real serial port.
//
// The command line is read before the application object exists, so that --help, --version
// and a usage error need no display.

#include <QApplication>
#include <QString>
#include <QStringList>

#include <CLI/CLI.hpp>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/gateway_config.h"
#include "console/console_menu.h"
#include "console/form.h"
#include "console_history/console_history.h"
#include "monitor/monitor_window.h"
#include "overview/bus_source.h"
#include "overview/overview.h"
#include "overview/overview_source.h"
#include "overview/overview_window.h"
#ifdef VELTOR_OVERVIEW_BROKER
#include "gateway/mqtt_client.h"
#include "overview/broker_source.h"
#endif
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
  std::string Overview;
  // Names and locations of the overview's own bus: the [[unit]] tables of a gateway's config.
  std::string Units;
  // The broker of an mqtt:// or mqtts:// overview, as veltor-gateway takes them.
  std::string Username, PasswordFile, CaFile, CaPath, CertFile, KeyFile;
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
  cli.add_option("--overview", options.Overview,
                 "Open the plant overview at start-up on SOURCE: bus:PORT:NUMBERS (this console polls the device "
                 "numbers, such as 7,8,12-15, on PORT) or mqtt://HOST[:PORT]/PREFIX (mqtts:// with TLS: the "
                 "gateways' topics under PREFIX; no serial port is opened). Also Ctrl+O, or the window's context menu")
      ->type_name("SOURCE")
      ->check(CLI::Validator(
          [](std::string& text) {
            std::string problem;
            return veltor::ParseOverviewSource(text, &problem) ? std::string() : problem;
          },
          ""));
  cli.add_option("--units", options.Units,
                 "Names and locations of the units of a bus:PORT:NUMBERS overview: the [[unit]] tables of a "
                 "veltor-gateway config file")
      ->type_name("FILE");
  cli.add_option("--username", options.Username, "Broker user of an mqtt:// overview")->type_name("NAME");
  cli.add_option("--password-file", options.PasswordFile,
                 "The broker password in the first line of FILE (or VELTOR_MQTT_PASSWORD), never on the command line")
      ->type_name("FILE");
  cli.add_option("--cafile", options.CaFile, "Check the broker's certificate against the CA in FILE")->type_name("FILE");
  cli.add_option("--capath", options.CaPath, "... or against the CAs in DIR")->type_name("DIR");
  cli.add_option("--cert", options.CertFile, "Client certificate for the broker")->type_name("FILE");
  cli.add_option("--key", options.KeyFile, "Its private key")->type_name("FILE");
}

#ifdef VELTOR_OVERVIEW_BROKER
// The broker's settings from the options; false with `problem` when the password file cannot be read.
bool BrokerSettings(const ConsoleOptions& options, const veltor::OverviewSource& source, veltor::MqttSettings& settings,
                    std::string& problem) {
  settings.Broker = *veltor::ParseBrokerAddress(source.BrokerUrl, &problem);
  settings.Username = options.Username;
  settings.CaFile = options.CaFile;
  settings.CaPath = options.CaPath;
  settings.CertFile = options.CertFile;
  settings.KeyFile = options.KeyFile;
  if (!options.PasswordFile.empty()) {
    std::ifstream file(options.PasswordFile);
    if (!file) {
      problem = "cannot read " + options.PasswordFile + ": " + std::strerror(errno);
      return false;
    }
    std::getline(file, settings.Password);
    if (!settings.Password.empty() && settings.Password.back() == '\r') settings.Password.pop_back();
    struct stat info {};
    if (::stat(options.PasswordFile.c_str(), &info) == 0 && (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
      std::cerr << "veltor: warning: " << options.PasswordFile << " can be read by other users\n";
    }
  } else if (const char* fromEnvironment = std::getenv("VELTOR_MQTT_PASSWORD")) {
    settings.Password = fromEnvironment;
  }
  return true;
}
#endif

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

  // The units' names: a file with any problem is refused as a whole, as the gateway does.
  std::map<std::int32_t, veltor::UnitLabels> unitLabels;
  if (!options.Units.empty()) {
    const veltor::GatewayConfig units = veltor::ReadGatewayConfigFile(options.Units);
    for (const veltor::ConfigProblem& problem : units.Problems) std::cerr << problem.Text(options.Units) << "\n";
    if (!units.Problems.empty()) return kExitUsage;
    for (const veltor::ConfigUnit& unit : units.Units) {
      unitLabels[unit.Number] = {QString::fromStdString(unit.Name), QString::fromStdString(unit.Location)};
    }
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
  std::optional<veltor::OverviewSource> overviewSource;
  if (!options.Overview.empty()) overviewSource = veltor::ParseOverviewSource(options.Overview, nullptr);
  // The overview's own port is one of the console's ports.
  if (overviewSource && overviewSource->What == veltor::OverviewSource::Kind::Bus && !ports.contains(overviewSource->Port)) {
    ports << overviewSource->Port;
  }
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

  // The overview: made with its source, on the first use; gone before the window and its engine.
  veltor::Overview overview;
  overview.JournalEntry = [&history](const QString& text) {
    history.EventJournal().Add(veltor::JournalKind::Alarm, text);
  };
  std::unique_ptr<veltor::BusSource> busSource;
#ifdef VELTOR_OVERVIEW_BROKER
  std::unique_ptr<veltor::BrokerSource> brokerSource;
#endif
  std::unique_ptr<veltor::OverviewWindow> overviewWindow;
  auto showOverview = [&] {
    if (!overviewWindow) {
      overviewWindow = std::make_unique<veltor::OverviewWindow>(overview);
      overviewWindow->OnUnitActivated = [&](const veltor::UnitKey& unit) {
        if (busSource && unit.Bus == busSource->BusName()) {
          busSource->SurveyInWindow(unit.Number);
          return;
        }
        overviewWindow->ShowPanel(unit);
      };
#ifdef VELTOR_OVERVIEW_BROKER
      overviewWindow->SendCommand = [&](const veltor::UnitKey& unit, const QString& command, const QString& payload) {
        return brokerSource && brokerSource->SendCommand(unit, command, payload);
      };
#endif
    }
    if (!busSource && overviewSource && overviewSource->What == veltor::OverviewSource::Kind::Bus) {
      busSource = std::make_unique<veltor::BusSource>(form, overviewSource->Port, overviewSource->Numbers, overview);
      busSource->SetLabels(unitLabels);
      busSource->Start();
    }
    if (!overviewSource) overview.SourceStatus(QStringLiteral("No source: start the console with --overview SOURCE"));
    overviewWindow->show();
    overviewWindow->raise();
    overviewWindow->activateWindow();
  };
#ifdef VELTOR_OVERVIEW_BROKER
  if (overviewSource && overviewSource->What == veltor::OverviewSource::Kind::Broker) {
    veltor::MqttSettings settings;
    std::string problem;
    QString error;
    if (!BrokerSettings(options, *overviewSource, settings, problem)) {
      std::cerr << "veltor: " << problem << "\n";
      return kExitUsage;
    }
    brokerSource = std::make_unique<veltor::BrokerSource>(settings, overviewSource->Prefix, overview);
    if (!brokerSource->Start(&error)) {
      std::cerr << "veltor: the broker: " << error.toStdString() << "\n";
      return kExitUsage;
    }
  }
#endif
  menu->AddItem(QStringLiteral("Overview…"), QKeySequence(QStringLiteral("Ctrl+O")), showOverview);
  menu->SetAboutText(QStringLiteral("Operator console for the current-protection unit, version %1")
                         .arg(QString::fromUtf8(veltor::kVersionString)));

  form.show();
  if (options.Monitor) showMonitor();
  if (overviewSource) showOverview();
  const int status = app.exec();
  // The overview's polling gives the line back before the window's engine goes.
  overviewWindow.reset();
  busSource.reset();
  return status;
}
