/*
 * Reads the command line and runs the one subcommand it names. RunCli binds each subcommand's
 * options to local variables; during parsing the chosen subcommand's callback makes the checks
 * that span several options and stores a closure, which is called only after parsing has succeeded
 * and whose result is the exit status. The closures refer to those locals, so they must run before
 * RunCli returns. Where the gateway is built in, its word is handled ahead of all this by
 * replacing the process.
 */
#include "cli/cli_app.h"

#include <CLI/CLI.hpp>
#include <QCoreApplication>
#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>

#include "bus/bus_poller.h"
#include "cli/commands.h"
#include "cli/session.h"
#include "config/gateway_config.h"
#include "history/journal.h"
#include "protocol/device_rules.h"
#include "serial/network_port_address.h"
#include "toolkit/conversions.h"
#include "toolkit/errors.h"

#ifdef VELTOR_CLI_VERSION_HEADER
#include "version/version.h"
#define VELTOR_CLI_VERSION ::veltor::kVersionString
#endif

#ifdef VELTOR_CLI_GATEWAY
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <cstring>
#include <vector>
#endif

namespace veltor::cli {
namespace {

// CLI11 reads integers with base prefixes, so "010" would be eight; device numbers are read
// as plain decimal instead.
const CLI::Validator kNumberList(
    [](std::string& text) {
      // CLI11 takes an empty string from a validator as success and any other as the error text.
      // The parsed list is dropped, and the text is parsed again where the numbers are needed.
      // Only std::invalid_argument becomes a message here.
      try {
        ParseNumberList(text);
        return std::string();
      } catch (const std::invalid_argument& e) {
        return std::string(e.what());
      }
    },
    "LIST", "device number list");

const CLI::Validator kDeviceNumber(
    [](std::string& text) {
      try {
        CheckDeviceNumber(text);
        return std::string();
      } catch (const std::invalid_argument& e) {
        return std::string(e.what());
      }
    },
    "1-255", "device number");

const CLI::Validator kProtection(
    [](std::string& text) {
      try {
        CheckProtectionCurrent(text);
        return std::string();
      } catch (const std::invalid_argument& e) {
        return std::string(e.what());
      }
    },
    "5-200", "protection current");

// The longest run a --duration asks for (its milliseconds fit an int); longer is a mistake.
constexpr double kLongestDurationSeconds = 2000000;

// What the parsed command line asks for: subcommand callbacks set Run, called once parsing
// has succeeded.
struct CliContext {
  std::function<int()> Run;
};

// watch --config: what the command line leaves out comes from the gateway's config file (its
// port, rate and units), and the units' names and locations label the records.
void TakeWatchConfig(CLI::App& watch, const std::string& path, CommonOptions& common, std::string& list,
                     std::map<std::int32_t, UnitLabel>& labels) {
  GatewayConfig config = ReadGatewayConfigFile(path);
  // This runs inside the parser's callback, so the exception thrown here is reported like any
  // other command-line error and ends with the usage status.
  const auto fail = [&](const ConfigProblem& problem) { throw CLI::ValidationError("--config", problem.Text(path)); };
  // Only the first problem is reported, and it ends the command before any setting is taken over.
  if (!config.Problems.empty()) fail(config.Problems.front());
  // The count is 0 only when the option is absent from the command line, so a --port given there
  // wins and the file's entry is not even checked.
  if (const ConfigEntry* port = config.Find("port"); port && watch.count("--port") == 0) {
    if (const std::string problem = NetworkPortNameProblem(port->Inputs.front()); !problem.empty()) {
      fail({port->Line, port->Key, problem});
    }
    common.Port = port->Inputs.front();
  }
  if (const ConfigEntry* baud = config.Find("baud"); baud && watch.count("--baud") == 0) {
    const std::vector<std::string> rates = LineRateTexts();
    if (std::find(rates.begin(), rates.end(), baud->Inputs.front()) == rates.end()) {
      fail({baud->Line, baud->Key, baud->Inputs.front() + " is no line rate (" + LineRatesText("or") + ")"});
    }
    // The text has matched a known rate by now, so std::stoi is not handed arbitrary input from
    // the file.
    common.Baud = std::stoi(baud->Inputs.front());
  }
  const ConfigEntry* units = config.Find(kUnitsKey);
  if (!units) units = config.Find("number");
  if (units && list.empty()) {
    try {
      // Parsed only to tie a bad list to its line and key in the file; the text itself is kept and
      // parsed again when the watch starts.
      ParseNumberList(units->Inputs.front());
    } catch (const std::invalid_argument& e) {
      fail({units->Line, units->Key, e.what()});
    }
    list = units->Inputs.front();
  }
  for (const ConfigUnit& unit : config.Units) {
    // Labels are taken even when the command line chose the units. A unit with neither name nor
    // location gets no entry.
    if (!unit.Name.empty() || !unit.Location.empty()) labels[unit.Number] = {unit.Name, unit.Location};
  }
}

#ifdef VELTOR_CLI_GATEWAY
// Exit statuses of a program that could not be started, as env(1) and the shell give them.
constexpr int kExitNotRunnable = 126;
constexpr int kExitNotFound = 127;

// `veltor-cli gateway ARGS...` is `veltor-gateway ARGS...`: the gateway is a program of its
// own, so that veltor-cli loads no MQTT or TLS library. Only the veltor-gateway beside the
// veltor-cli on the PATH is run, never one found on the PATH.
int RunGatewayProgram(int argc, char** argv) {
  // Built from this program's own directory and a relative path fixed at build time, with any ".."
  // steps folded by cleanPath. execv takes the path as it is and does not search the PATH.
  const QByteArray program = QFile::encodeName(QDir::cleanPath(
      QCoreApplication::applicationDirPath() + QStringLiteral("/" VELTOR_CLI_BIN_PATH "/veltor-gateway")));
  // execv wants pointers to non-const text but does not write through them, hence the cast.
  // Copying starts at index 2, past the program name and the word gateway: "veltor-cli gateway
  // --config f" becomes the new path, "--config", "f" and the closing null that execv needs.
  std::vector<char*> arguments{const_cast<char*>(program.constData())};
  for (int i = 2; i < argc; ++i) arguments.push_back(argv[i]);
  arguments.push_back(nullptr);
  ::execv(program.constData(), arguments.data());
  // Reached only when execv has failed, since on success it does not return. The error is copied
  // first because the output call may change errno.
  const int error = errno;
  std::fprintf(stderr,
               "veltor-cli: the gateway is the program veltor-gateway, which cannot be run from %s: %s\n",
               program.constData(), std::strerror(error));
  return error == ENOENT ? kExitNotFound : kExitNotRunnable;
}
#endif

}  // namespace

// ParseNumberList also takes lists and ranges, so "7,8" and "12-15" are ruled out first, and
// front() then gives the one number. "-5" is refused here too, by its dash.
std::int32_t CheckDeviceNumber(const std::string& text) {
  if (text.find_first_of(",-") != std::string::npos) {
    throw std::invalid_argument("'" + text + "' is not one device number (1 to 255)");
  }
  return ParseNumberList(text).front();
}

// The checks run in an order that gives each mistake its own message: empty, not a decimal number,
// not whole amperes, too high, too low. Both limits are themselves accepted.
std::int32_t CheckProtectionCurrent(const std::string& text) {
  const QString value = QString::fromStdString(text);
  if (value.isEmpty()) throw std::invalid_argument("give the protection current, 5 to 200 A");
  if (!IsDecimalNumber(value, QLatin1Char('.'))) {
    throw std::invalid_argument("'" + text + "' is not a protection current (5 to 200 A)");
  }
  std::int32_t amps = 0;
  // Text can pass the decimal check and still be refused by StrToInt. Its error is rethrown as
  // std::invalid_argument, the only type the protection validator catches.
  try {
    amps = StrToInt(value);
  } catch (const EVeltorError& e) {
    throw std::invalid_argument(std::string(e.what()) + " (the protection current is whole amperes)");
  }
  if (amps > kMaxProtectionAmps) throw std::invalid_argument("'" + text + "' is above the maximum protection current, 200 A");
  if (amps < kMinProtectionAmps) throw std::invalid_argument("'" + text + "' is below the minimum protection current, 5 A");
  return amps;
}

int RunCli(int argc, char** argv) {
  // Tests may call this with an application already running.
  std::unique_ptr<QCoreApplication> application;
  // Comes before the gateway branch, which needs applicationDirPath. An existing application is
  // left alone; one made here lives until RunCli returns, and argc, to which Qt keeps a reference,
  // outlives it.
  if (QCoreApplication::instance() == nullptr) application = std::make_unique<QCoreApplication>(argc, argv);
#ifdef VELTOR_CLI_GATEWAY
  // Only the first argument is compared. The branch comes before parsing because the gateway's
  // options are not registered here and the parser would reject them.
  if (argc > 1 && std::strcmp(argv[1], "gateway") == 0) return RunGatewayProgram(argc, argv);
#endif
  InstallInterruptHandler();

  CLI::App app("veltor-cli: the Veltor protection unit from scripts, test benches and a whole bus", "veltor-cli");
  app.set_version_flag("--version", std::string("veltor-cli ") + VELTOR_CLI_VERSION);
  // Exactly one subcommand per call, which is why option variables can be shared: number serves
  // read, monitor and the device commands.
  app.require_subcommand(1);
  app.footer(HelpFooter(""));

  CliContext context;
  CommonOptions common;
  common.Rule = ReadSettingsRule();

  {
    auto* sub = app.add_subcommand("ports", "list serial ports with their stable identity");
    AddCommonOptions(*sub, common, false);
    // The outer lambda runs while parsing and only stores the inner one, so no work starts on a
    // command line that turns out to be wrong. The other subcommands follow the same pattern.
    sub->callback([&] { context.Run = [&] { return RunPorts(common); }; });
  }

  std::string number;
  PaceOptions pace;
  {
    auto* sub = app.add_subcommand("read", "one full poll rotation of device N: its state");
    AddCommonOptions(*sub, common);
    sub->add_option("-n,--number", number, "device number")->required()->check(kDeviceNumber);
    // One rotation reads every value: no plan to choose.
    AddPaceOptions(*sub, pace, false);
    sub->callback([&] {
      pace.Plan = PollPlan::EveryValue();
      // A read is a watch of one device with a count of 1, no duration and no reconnecting.
      context.Run = [&] { return RunWatch(common, {CheckDeviceNumber(number)}, 1, 0, false, pace, true); };
    });
  }

  std::string list;
  int count = 0;
  double duration = 0;
  bool reconnect = false;
  std::string configFile;
  std::map<std::int32_t, UnitLabel> labels;
  {
    auto* sub = app.add_subcommand(
        "watch", "poll one or several devices round-robin, one record per device per rotation");
    AddCommonOptions(*sub, common);
    // Given by --config as well.
    sub->get_option("--port")->required(false);
    sub->add_option("-n,--number", list, "device numbers: 7 or 7,8,12-15")->check(kNumberList);
    sub->add_option("--config", configFile,
                    "a veltor-gateway config file: its port, rate and units, with their names and locations "
                    "(the command line overrides it)")
        ->check(CLI::ExistingFile);
    auto* countOption = sub->add_option("--count", count, "stop after K rotations of every device")
                            ->check(CLI::PositiveNumber);
    sub->add_option("--duration", duration, "stop after S seconds")
        ->check(SecondsAtMost(kLongestDurationSeconds))
        ->excludes(countOption);
    sub->add_flag("--reconnect", reconnect,
                  "a lost port is waited for (the same adapter, under any name) and polling goes on; "
                  "without it a lost port ends the command (status 3)");
    AddPaceOptions(*sub, pace);
    sub->footer(HelpFooter("Without --count or --duration: until Ctrl+C."));
    // The pointer sub is copied because its block has ended by the time the parser calls this; the
    // variables captured by reference belong to RunCli itself.
    sub->callback([&, sub] {
      // The file has to be read before the two checks below, or a port or unit list given only
      // there would count as missing.
      if (!configFile.empty()) TakeWatchConfig(*sub, configFile, common, list, labels);
      if (common.Port.empty()) throw CLI::RequiredError("--port");
      if (list.empty()) throw CLI::RequiredError("--number");
      context.Run = [&] { return RunWatch(common, ParseNumberList(list), count, duration, reconnect, pace, false, labels); };
    });
  }

  SearchOptions search;
  std::string rates;
  {
    auto* sub = app.add_subcommand("search", "find device numbers on the bus");
    AddCommonOptions(*sub, common);
    auto* first = sub->add_flag("--first", search.First,
                                "stop at the first device that answers (the console's search, 1 to 255)");
    sub->add_option("--from", search.From, "first number of a full scan")
        ->check(CLI::Range(1, 255))
        ->excludes(first)
        ->capture_default_str();
    sub->add_option("--to", search.To, "last number of a full scan")
        ->check(CLI::Range(1, 255))
        ->excludes(first)
        ->capture_default_str();
    sub->add_option("--rates", rates, "'all': repeat at " + LineRatesText("and") + " baud")
        ->check(CLI::IsMember({"all"}));
    sub->footer(HelpFooter("Default: scan every number from --from to --to and list each device that answers."));
    sub->callback([&] {
      search.AllRates = rates == "all";
      // A relation between two options can be tested only once both are read. Equal values pass:
      // --from 7 --to 7 scans one number.
      if (search.From > search.To) throw CLI::ValidationError("--from", "must not be above --to");
      context.Run = [&] { return RunSearch(common, search); };
    });
  }

  DeviceCommandOptions device;
  // Registers a command that addresses a single device. A null valueName means that it takes no
  // operand; otherwise the operand is required and lands in device.Value.
  auto addDeviceCommand = [&](const char* name, const char* help, DeviceCommandKind kind,
                              const char* valueName, const char* valueHelp, const CLI::Validator* check) {
    auto* sub = app.add_subcommand(name, help);
    AddCommonOptions(*sub, common);
    sub->add_option("-n,--number", number, "device number")->required()->check(kDeviceNumber);
    if (valueName != nullptr) {
      auto* value = sub->add_option(valueName, device.Value, valueHelp)->required();
      if (check != nullptr) value->check(*check);
    }
    // kind is captured by value because it is a parameter of addDeviceCommand, gone when the
    // callback runs; a reference would dangle.
    sub->callback([&, kind] {
      device.Kind = kind;
      device.Number = CheckDeviceNumber(number);
      context.Run = [&] { return RunDeviceCommand(common, device); };
    });
    return sub;
  };
  static const CLI::Validator kRate = CLI::IsMember(LineRateTexts());
  addDeviceCommand("start", "start the starter; prints the starter state read back", DeviceCommandKind::Start,
                   nullptr, nullptr, nullptr);
  addDeviceCommand("stop", "stop the starter; prints the starter state read back", DeviceCommandKind::Stop,
                   nullptr, nullptr, nullptr);
  addDeviceCommand("protection", "set the protection current; prints the value read back",
                   DeviceCommandKind::Protection, "AMPS", "protection current, 5 to 200 A", &kProtection);
  addDeviceCommand("set-number", "give the device a new number; confirmed by reading that number",
                   DeviceCommandKind::SetNumber, "NEW", "new device number, 1 to 255", &kDeviceNumber);
  // The string behind c_str() is a temporary that lasts to the end of this call, which is enough
  // because CLI11 stores its own copy of the help text.
  addDeviceCommand("set-speed", "set the device's line rate; confirmed by a poll at the new rate",
                   DeviceCommandKind::SetSpeed, "RATE", LineRatesText("or").c_str(), &kRate);

  int frames = 0;
  double monitorDuration = 0;
  {
    auto* sub = app.add_subcommand("monitor", "survey device N with every frame decoded, one line per frame");
    AddCommonOptions(*sub, common);
    sub->add_option("-n,--number", number, "device number")->required()->check(kDeviceNumber);
    sub->add_option("--count", frames, "stop after K requests (and their replies)")->check(CLI::PositiveNumber);
    sub->add_option("--duration", monitorDuration, "stop after S seconds")
        ->check(SecondsAtMost(kLongestDurationSeconds));
    sub->footer(HelpFooter("Without --count or --duration: until Ctrl+C."));
    sub->callback([&] {
      context.Run = [&] { return RunMonitor(common, CheckDeviceNumber(number), frames, monitorDuration); };
    });
  }

  SettingsOptions settings;
  {
    auto* sheet = app.add_subcommand("settings", "a bus's protection currents against a settings sheet (CSV)");
    sheet->require_subcommand(1);
    auto* exportSheet = sheet->add_subcommand("export", "write each unit's number, line rate and protection current");
    AddCommonOptions(*exportSheet, common);
    exportSheet->add_option("-n,--number", settings.Numbers, "device numbers: 7 or 7,8,12-15")
        ->required()
        ->check(kNumberList);
    exportSheet->footer(HelpFooter("The sheet: a line number,rate,protection_current, then one row per unit "
                                   "(--format does not apply)."));
    exportSheet->callback([&] {
      settings.Action = SettingsAction::Export;
      context.Run = [&] { return RunSettings(common, settings); };
    });
    // Both commands take their units from the sheet, so they have no --number. The action is
    // captured by value in the callback for the same reason as kind above.
    const auto addFileCommand = [&](const char* name, const char* help, SettingsAction action) {
      auto* sub = sheet->add_subcommand(name, help);
      AddCommonOptions(*sub, common);
      sub->add_option("FILE", settings.File, "the settings sheet")->required();
      sub->footer(HelpFooter("The units are read at the sheet's line rate (-b does not apply).\n"
                             "Exit status 1: a unit differs from the sheet (apply: still, after applying)."));
      sub->callback([&, action] {
        settings.Action = action;
        context.Run = [&] { return RunSettings(common, settings); };
      });
    };
    addFileCommand("verify", "read the sheet's units and list every difference", SettingsAction::Verify);
    addFileCommand("apply",
                   "set only what differs, one command per unit, skipping units in local control; then verify",
                   SettingsAction::Apply);
  }

  JournalVerifyOptions journalVerify;
  JournalShowOptions journalShow;
  {
    auto* journal = app.add_subcommand("journal", "check the event journal's hash chain, list its entries");
    journal->require_subcommand(1);
    auto* verify = journal->add_subcommand(
        "verify", "check the chain of the journal's day files; names the first entry changed, removed or inserted");
    AddCommonOptions(*verify, common, false);
    verify->add_option("DIR", journalVerify.Directory, "journal folder (default: ~/.local/share/Veltor/journal)");
    verify->add_option("--last", journalVerify.LastHash,
                       "a last hash printed earlier and kept elsewhere: the chain must still hold it")
        ->check(CLI::Validator(
            [](std::string& text) {
              // Both letter cases are accepted, but the length must be exact: a shortened hash is
              // refused, not matched as a prefix.
              const bool hash = text.size() == 64 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
              return hash ? std::string() : "'" + text + "' is not a SHA-256 hash (64 hex digits)";
            },
            "HASH"));
    verify->footer(HelpFooter("Prints the chain's last hash: keep it elsewhere, and a rewrite of the whole chain "
                              "shows with --last.\nExit status 1: the chain is broken."));
    verify->callback([&] { context.Run = [&] { return RunJournalVerify(common, journalVerify); }; });

    auto* show = journal->add_subcommand("show", "list the journal's entries, oldest first");
    AddCommonOptions(*show, common, false);
    show->add_option("--dir", journalShow.Directory, "journal folder (default: ~/.local/share/Veltor/journal)");
    // Converted while parsing, so journalShow.Device is assigned only when the option is given.
    show->add_option_function<std::string>(
            "--device", [&](const std::string& text) { journalShow.Device = CheckDeviceNumber(text); },
            "only entries about this device number")
        ->check(kDeviceNumber);
    std::vector<std::string> kinds;
    // Relies on the kinds being numbered from 0 without gaps and on Journal being the last; a kind
    // added after it would be refused by --kind.
    for (int k = 0; k <= static_cast<int>(JournalKind::Journal); ++k) kinds.push_back(JournalKindName(static_cast<JournalKind>(k)));
    show->add_option("--kind", journalShow.Kind, "only entries of this kind")->check(CLI::IsMember(kinds));
    const CLI::Validator time(
        [](std::string& text) {
          return ReadJournalTime(text, false) ? std::string()
                                              : "'" + text + "' is no time: 2026-12-22, 2026-12-22T10:00 or with its offset";
        },
        "TIME");
    show->add_option_function<std::string>(
            "--since", [&](const std::string& text) { journalShow.Since = ReadJournalTime(text, false); },
            "entries from this time on (a day: from its start)")
        ->check(time);
    // Passing true makes a bare day run to its end, while --since passes false for its start. The
    // same day in both, such as 2026-12-22, therefore selects that whole day.
    show->add_option_function<std::string>(
            "--until", [&](const std::string& text) { journalShow.Until = ReadJournalTime(text, true); },
            "entries before this time (a day: up to its end)")
        ->check(time);
    show->callback([&] { context.Run = [&] { return RunJournalShow(common, journalShow); }; });
  }

#ifdef VELTOR_CLI_GATEWAY
  // Listed in the help; the command line never gets here (RunGatewayProgram above).
  app.add_subcommand("gateway", "poll devices and publish them to an MQTT broker (runs veltor-gateway)");
#endif

  // Without this the parser only says that a subcommand is required.
  if (argc > 1 && argv[1][0] != '-') {
    // Comes after every subcommand is registered, so the list in the message is complete. A first
    // argument that starts with a dash, such as --help, is left to the parser.
    std::string names;
    bool known = false;
    for (const CLI::App* sub : app.get_subcommands({})) {
      known = known || sub->check_name(argv[1]);
      names += (names.empty() ? "" : ", ") + sub->get_name();
    }
    if (!known) {
      std::fprintf(stderr, "veltor-cli: %s is no subcommand; the subcommands are %s\n", argv[1], names.c_str());
      std::fprintf(stderr, "Run with --help for more information.\n");
      return kExitUsage;
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    // Help and version requests arrive as exceptions; app.exit prints their text and returns 0.
    // This handler must stay ahead of the next one, because CLI::Success derives from
    // CLI::ParseError.
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "veltor-cli: %s\n", e.what());
    std::fprintf(stderr, "Run with --help for more information.\n");
    return kExitUsage;
  }
  // Calling an empty std::function would throw std::bad_function_call, so a parse that set no
  // action ends as a usage error.
  if (!context.Run) return kExitUsage;
  return context.Run();
}

}  // namespace veltor::cli
