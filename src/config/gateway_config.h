#pragma once
// The gateway's config file: one TOML file per bus, such as /etc/veltor/line1.toml.
//
//   port = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0"
//   baud = 9600
//   allow_commands = false
//
//   [mqtt]
//   broker = "mqtt://broker.plant:1883"
//   topic_prefix = "plant/hall2"
//   bus = "line1"
//
//   [[unit]]
//   number = 7
//   name = "Pump 3"
//   location = "MCC-4"
//
// Every key is one of veltor-gateway's command-line options (see kGatewayConfigKeys), and the
// command line overrides the file. The units are an array of tables; their numbers make the
// option --number and their names and locations label them in what the gateway publishes and
// logs. Every problem of a file is reported with its line and key; an unknown key is a
// problem, never ignored.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <CLI/ConfigFwd.hpp>

namespace CLI {
class App;
}  // namespace CLI

namespace veltor {

// A config key and the command-line option it stands for. A key is the option's long name
// with its dashes written as underscores; the broker's options sit in the [mqtt] table (its
// `broker` is --mqtt). This table is the only place that ties the two: an option added to the
// gateway becomes a config key with one line here, such as
//   {"interval", "--interval"},
// and its value is then checked exactly as the command line checks it. An option whose value
// may be left out (--ha-discovery[=PREFIX]) takes true, false or its value.
struct ConfigKey {
  const char* Key;     // "allow_commands", "mqtt.broker"
  const char* Option;  // "--allow-commands", "--mqtt"
};
extern const ConfigKey kGatewayConfigKeys[];
extern const std::size_t kGatewayConfigKeyCount;
// The array of unit tables: it gives --number.
constexpr const char* kUnitsKey = "unit";

struct ConfigProblem {
  int Line = 0;  // 0: the file as a whole
  std::string Key;
  std::string Message;
  // "FILE:LINE: key: message", as compilers report.
  std::string Text(const std::string& file) const;
};

struct ConfigUnit {
  std::int32_t Number = 0;
  std::string Name;      // empty: not given
  std::string Location;  // empty: not given
  int Line = 0;
};

// One key of the file as the option's arguments.
struct ConfigEntry {
  std::string Key;
  std::string Option;
  std::vector<std::string> Inputs;  // "true"/"false" for a boolean, decimal for an integer
  bool Boolean = false;
  int Line = 0;
};

struct GatewayConfig {
  std::vector<ConfigEntry> Entries;
  std::vector<ConfigUnit> Units;
  std::vector<ConfigProblem> Problems;
  bool Read = false;  // the file was read and its TOML parsed

  const ConfigEntry* Find(const std::string& key) const;
};

// Reads the text of a config file (`path` only names it in problems): syntax, keys, types and
// the units. Values are checked by CheckConfigValues.
GatewayConfig ParseGatewayConfig(const std::string& text, const std::string& path);
// Reads the file; a file that cannot be read is one problem.
GatewayConfig ReadGatewayConfigFile(const std::string& path);

// A check of an option's value beyond the option's own: the reason it cannot be used, or empty.
using ConfigValueCheck = std::function<std::string(const std::string& value)>;
using ConfigValueChecks = std::map<std::string, ConfigValueCheck>;  // by option, "--mqtt"

// Checks each entry's value as `app`'s option would take it from the command line (its type,
// its validators, then `checks`), and adds a problem per bad value to config.Problems.
// `skipGiven`: entries whose option was given on the command line are not looked at (the
// command line wins). `requireOptions`: a required option given neither on the command line
// nor in the file is a problem too.
void CheckConfigValues(CLI::App& app, GatewayConfig& config, const ConfigValueChecks& checks, bool skipGiven,
                       bool requireOptions);

// CLI11's config reader for `--config FILE`: the file's keys as options under the command
// line's. A file with problems fails the parse with every problem, one "FILE:LINE: key:
// message" a line. Loaded() is the last file read, for its units' names.
class GatewayConfigReader : public CLI::Config {
 public:
  GatewayConfigReader(CLI::App& app, ConfigValueChecks checks);
  std::string to_config(const CLI::App*, bool, bool, std::string) const override { return {}; }
  std::vector<CLI::ConfigItem> from_config(std::istream& input) const override;
  const GatewayConfig& Loaded() const { return *loaded_; }
  // Forgets the last file (a parse without --config).
  void Clear() const { *loaded_ = GatewayConfig{}; }

 private:
  CLI::App& app_;
  ConfigValueChecks checks_;
  std::shared_ptr<GatewayConfig> loaded_ = std::make_shared<GatewayConfig>();
};

// A check of keys that belong together (a certificate and its key), adding its problems.
using ConfigFileCheck = std::function<void(GatewayConfig& config)>;

// --check-config FILE: every problem of the file on stderr, "FILE: ok" on stdout when there is
// none. Returns 0, or 2 when there are problems.
int CheckConfigFile(CLI::App& app, const std::string& path, const ConfigValueChecks& checks,
                    const ConfigFileCheck& together = {});

}  // namespace veltor
