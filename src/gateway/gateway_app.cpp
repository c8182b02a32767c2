/*
 * Binds the command line's options to the fields of one GatewayOptions and runs a GatewayProgram
 * with the result. A parse writes the fields, FinishGatewayOptions checks what spans several
 * options and returns the unit numbers, and the config file's labels are added last. Begin then
 * starts the outputs and the polling, and Exec runs the event loop. The parser, the struct and
 * argv stay alive on this stack frame all that time, because a reload parses the same command line
 * into the same struct again.
 */
#include "gateway/gateway_app.h"

#include <CLI/CLI.hpp>
#include <QCoreApplication>

#include "bus/bus_poller.h"
#include "cli/common_options.h"
#include "gateway/gateway_command.h"
#include "gateway/gateway_config_options.h"
#include "gateway/gateway_program.h"
#include "protocol/device_rules.h"
#include "cli/session.h"
#include "modbus/listen_address.h"
#include "serial/network_port_address.h"
#include "version/version.h"

namespace veltor {
namespace {

using cli::kExitUsage;

constexpr const char* kProgram = "veltor-gateway";
// Only named in the help text here. gateway_program.cpp reads the variable through a constant of
// its own, so both must hold the same name.
constexpr const char* kPasswordVariable = "VELTOR_MQTT_PASSWORD";

}  // namespace

int RunGatewayApp(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  cli::InstallReloadHandler();

  // The parser keeps references to these fields, so the struct must outlive app's parses and stay
  // at this address.
  GatewayOptions options;
  options.Common.Program = kProgram;
  CLI::App app(
      "veltor-gateway: every unit of one bus published to an MQTT broker and/or served to Modbus TCP clients, and "
      "commands from them when allowed",
      kProgram);
  app.set_version_flag("--version", std::string(kProgram) + " " + kVersionString);
  app.add_option("-p,--port", options.Common.Port,
                 "serial port: device path or port name, or a device server: tcp://HOST:PORT, rfc2217://HOST:PORT")
      ->required()
      ->check(CLI::Validator([](std::string& name) { return NetworkPortNameProblem(name); }, "PORT"));
  app.add_option("-b,--baud", options.Common.Baud, "line rate")
      ->check(CLI::IsMember(LineRates()))
      ->capture_default_str();
  app.add_option("-n,--number", options.Numbers, "device numbers: 7, or a list such as 7,8,12-15")->required();
  CLI::Option* mqtt =
      app.add_option("--mqtt", options.Broker, "broker: mqtt://HOST[:PORT] (1883) or mqtts://HOST[:PORT] (8883, TLS)");
  app.add_option("--modbus-tcp", options.ModbusTcp,
                 "Modbus TCP server at [ADDRESS:]PORT, loopback unless an address is given (0.0.0.0, [::]: every "
                 "interface); unit id = device number")
      ->check(CLI::Validator(
          [](std::string& text) { return modbus::ReadListenAddress(text).Error; }, ""))
      ->type_name("[ADDRESS:]PORT");
  app.add_option("--topic-prefix", options.Prefix, "first topic levels, such as plant/hall2/veltor")
      ->capture_default_str();
  app.add_option("--bus", options.Bus, "bus name in the topics (default: the adapter's by-id name)");
  app.add_option("--client-id", options.ClientId, "MQTT client id (default: veltor-HOST-PREFIX/BUS)");
  app.add_option("--username", options.Username, "broker login");
  app.add_option("--password-file", options.PasswordFile,
                 std::string("file whose first line is the password (else $") + kPasswordVariable + ")")
      ->check(CLI::ExistingFile);
  app.add_option("--cafile", options.CaFile, "CA certificates (PEM) to check the broker's certificate; turns on TLS")
      ->check(CLI::ExistingFile);
  app.add_option("--capath", options.CaPath, "directory of CA certificates; turns on TLS")
      ->check(CLI::ExistingDirectory);
  app.add_option("--cert", options.CertFile, "client certificate (PEM), with --key")->check(CLI::ExistingFile);
  app.add_option("--key", options.KeyFile, "client private key (PEM), with --cert")->check(CLI::ExistingFile);
  app.add_option("--keepalive", options.KeepAlive, "seconds between keep-alive pings")
      ->check(CLI::Range(5, 3600))
      ->capture_default_str();
  app.add_flag("--allow-commands", options.AllowCommands,
               "obey set/starter and set/protection, and Modbus writes (off by default: the gateway only reads)");
  app.add_option("--settings-group", options.SettingsGroup,
                 "take a protection current from the broker or a Modbus client only while this gateway runs as a member of GROUP");
  // Not an option, so no parse fills it in; ReparseGatewayCommandLine carries it over when it
  // resets the rest.
  options.Common.Rule = ReadSettingsRule();
  // The value is optional. A bare --ha-discovery leaves the string empty, and FinishGatewayOptions
  // tells that from an absent option by its count.
  app.add_option("--ha-discovery", options.HaDiscovery,
                 "publish Home Assistant discovery configs under PREFIX (homeassistant when none is given)")
      ->expected(0, 1)
      ->option_text("[=PREFIX]");
  app.add_option("--metrics", options.Metrics,
                 "serve Prometheus metrics at http://ADDRESS:PORT/metrics (PORT alone: on loopback)")
      ->option_text("ADDRESS:PORT");
  // The broker's settings, and discovery on it, mean nothing without a broker.
  for (const char* name :
       {"--client-id", "--username", "--password-file", "--cafile", "--capath", "--cert", "--key", "--keepalive",
        "--ha-discovery"}) {
    // get_option throws on an unknown name, so an option renamed above has to be renamed in this
    // list too. --topic-prefix and --bus are not in it, since PlanBroker checks and uses them
    // without a broker as well.
    app.get_option(name)->needs(mqtt);
  }
  app.add_flag("--quiet", options.Common.Quiet, "no notes on stderr (errors still)");
  cli::AddPaceOptions(app, options.Pace);
  // --config and --check-config: the options above are keys of the file (kGatewayConfigKeys).
  GatewayConfigOptions config(app);
  app.footer(cli::HelpFooter(
      "Topics: PREFIX/BUS/gateway, PREFIX/BUS/N/{state,availability,event,set/starter,set/protection,set/result}.\n"
      "Modbus TCP: unit id = device number; the register map is in veltor-gateway(1).\n"
      "Runs until Ctrl+C (exit status 130) or SIGTERM (0); SIGHUP reloads --config.",
      false));

  std::vector<std::int32_t> numbers;
  // Success and RuntimeError derive from ParseError, so they must be caught before it; otherwise
  // --help or --check-config would end as a usage error. FinishGatewayOptions throws CLI errors
  // too and has to stay inside the try.
  try {
    app.parse(argc, argv);
    numbers = FinishGatewayOptions(app, options);
    options.Labels = config.Labels();
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::RuntimeError& e) {
    return app.exit(e);  // --check-config: reported already
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
    std::fprintf(stderr, "Run with --help for more information.\n");
    return kExitUsage;
  }
  GatewayProgram program(options, numbers);
  // The reload refills the struct of the first parse, while the program runs on its own copy, so a
  // failed reload leaves the running configuration alone. The struct is handed over even then, and
  // ReloadFromSource drops it when this returns false.
  program.ReloadSource = [&](GatewayOptions* reloaded, std::vector<std::int32_t>* units, std::string* problem) {
    const bool ok = ReparseGatewayCommandLine(app, argc, argv, config, &options, units, problem);
    *reloaded = options;
    return ok;
  };
  if (const int status = program.Begin(); status != cli::kExitDone) return status;
  return program.Exec();
}

}  // namespace veltor
