/*
 * Adds a config file to the gateway's command line and completes what a parse leaves open. One
 * GatewayConfigReader is shared with the CLI app: a parse with --config loads the file through it,
 * and Labels takes the units' names from the same object, so it must be called after the parse.
 * --check-config ends the parse with an exception that carries the exit status.
 * FinishGatewayOptions applies the rules that span options, at the start and again from
 * ReparseGatewayCommandLine on a reload.
 */
#include "gateway/gateway_config_options.h"

#include <CLI/CLI.hpp>

#include <stdexcept>

#include "bus/bus_poller.h"
#include "gateway/mqtt_client.h"
#include "gateway/topics.h"
#include "modbus/listen_address.h"

namespace veltor {

GatewayConfigOptions::GatewayConfigOptions(CLI::App& app)
    : reader_(std::make_shared<GatewayConfigReader>(app, Checks())) {
  app.set_config("--config", "", "TOML file with the options (see man veltor-gateway); the command line overrides it")
      ->type_name("FILE");
  app.config_formatter(reader_);
  // trigger_on_parse runs this as soon as the option is read, before the parser would complain
  // that --port or --number is missing. The number in the exception becomes the exit status
  // through app.exit in RunGatewayApp.
  app.add_option_function<std::string>(
         "--check-config",
         [&app](const std::string& path) {
           // Reports and ends the program: nothing else on the command line is done.
           throw CLI::RuntimeError(CheckConfigFile(app, path, Checks(), [](GatewayConfig& config) {
             // What FinishGatewayOptions and the start refuse, found here with its line.
             const ConfigEntry* cert = config.Find("mqtt.cert");
             const ConfigEntry* key = config.Find("mqtt.key");
             // True when exactly one of the two is there; the problem is then reported at the line
             // of the one that was given.
             if ((cert == nullptr) != (key == nullptr)) {
               const ConfigEntry* given = cert ? cert : key;
               config.Problems.push_back({given->Line, given->Key, "a client certificate needs both cert and key"});
             }
             // Each output is optional, but one is needed; the broker's settings need a broker.
             const bool broker = config.Find("mqtt.broker") != nullptr;
             if (!broker && !config.Find("modbus_tcp") && !config.Find("metrics")) {
               // No entry exists that could be pointed at, so the line is 0.
               config.Problems.push_back({0, "mqtt.broker", "nothing to serve: give one or more of mqtt.broker, "
                                                            "modbus_tcp, metrics"});
             }
             for (const ConfigEntry& entry : config.Entries) {
               // rfind from position 0 tests for a prefix. Without mqtt.broker, mqtt.username is a
               // problem but mqtt.bus is not: the bus name also labels the metrics.
               const bool brokers = entry.Key.rfind("mqtt.", 0) == 0 || entry.Key == "ha_discovery";
               if (!broker && brokers && entry.Key != "mqtt.topic_prefix" && entry.Key != "mqtt.bus") {
                 config.Problems.push_back({entry.Line, entry.Key, "needs mqtt.broker"});
               }
             }
             const ConfigEntry* passwordFile = config.Find("mqtt.password_file");
             if (passwordFile && !config.Find("mqtt.username")) {
               config.Problems.push_back({passwordFile->Line, passwordFile->Key, "a password needs a username"});
             }
           }));
         },
         "report every problem of a config file as FILE:LINE: key: message (exit status 2), then exit")
      ->type_name("FILE")
      ->trigger_on_parse();
}

std::map<std::int32_t, UnitLabel> GatewayConfigOptions::Labels() const {
  std::map<std::int32_t, UnitLabel> labels;
  for (const ConfigUnit& unit : reader_->Loaded().Units) {
    // A unit with neither text gets no entry. If a number comes twice, the later unit that has a
    // text replaces the earlier label whole.
    if (!unit.Name.empty() || !unit.Location.empty()) labels[unit.Number] = {unit.Name, unit.Location};
  }
  return labels;
}

// The keys are option names; a check returns the problem, or an empty string when the value is
// fine.
ConfigValueChecks GatewayConfigOptions::Checks() {
  ConfigValueChecks checks;
  checks["--mqtt"] = [](const std::string& value) {
    std::string problem;
    return ParseBrokerAddress(value, &problem) ? std::string() : problem;
  };
  checks["--topic-prefix"] = [](const std::string& value) { return TopicPrefixProblem(value).value_or(""); };
  checks["--bus"] = [](const std::string& value) { return TopicLevelProblem(value).value_or(""); };
  checks["--ha-discovery"] = [](const std::string& value) { return TopicPrefixProblem(value).value_or(""); };
  checks["--metrics"] = [](const std::string& value) { return modbus::ReadListenAddress(value).Error; };
  checks["--number"] = [](const std::string& value) {
    try {
      // Called only for what it throws; the numbers themselves are read in FinishGatewayOptions.
      ParseNumberList(value);
      return std::string();
    } catch (const std::invalid_argument& e) {
      return std::string(e.what());
    }
  };
  return checks;
}

std::vector<std::int32_t> FinishGatewayOptions(CLI::App& app, GatewayOptions& options) {
  std::vector<std::int32_t> numbers;
  try {
    numbers = ParseNumberList(options.Numbers);
  } catch (const std::invalid_argument& e) {
    throw CLI::ValidationError("--number", e.what());
  }
  // A count above 0 with an empty value means the option was given bare. Without the count,
  // discovery would be turned on for every gateway that never asked for it.
  if (const CLI::Option* discovery = app.get_option_no_throw("--ha-discovery");
      discovery && discovery->count() > 0 && options.HaDiscovery.empty()) {
    options.HaDiscovery = "homeassistant";
  }
  // Each output is optional, but a gateway without any would poll for nobody.
  if (options.Broker.empty() && options.ModbusTcp.empty() && options.Metrics.empty()) {
    throw CLI::RequiredError(
        "nothing to serve: give one or more of --mqtt URL, --modbus-tcp [ADDRESS:]PORT, --metrics ADDRESS:PORT",
        CLI::ExitCodes::RequiredError);
  }
  if (options.CertFile.empty() != options.KeyFile.empty()) {
    throw CLI::ValidationError("--cert/--key", "a client certificate needs both");
  }
  return numbers;
}

bool ReparseGatewayCommandLine(CLI::App& app, int argc, char** argv, const GatewayConfigOptions& config,
                               GatewayOptions* options, std::vector<std::int32_t>* numbers, std::string* problem) {
  // The parser writes only what is given: everything else goes back to its default first.
  GatewayOptions defaults;
  // Program and Rule must be copied before the reset below, since no option sets them. The reset
  // assigns in place, which keeps the parser's references to the fields valid.
  defaults.Common.Program = options->Common.Program;
  defaults.Common.Rule = options->Common.Rule;  // the machine's, not an option
  *options = defaults;
  try {
    app.parse(argc, argv);
    *numbers = FinishGatewayOptions(app, *options);
  } catch (const CLI::Error& e) {
    *problem = e.what();
    // By now *options may hold a mix of defaults and new values, so the caller must not use it.
    return false;
  }
  options->Labels = config.Labels();
  return true;
}

}  // namespace veltor
