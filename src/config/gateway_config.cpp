#include "config/gateway_config.h"

#include <CLI/CLI.hpp>
#include <toml++/toml.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

namespace veltor {

const ConfigKey kGatewayConfigKeys[] = {
    {"port", "--port"},
    {"baud", "--baud"},
    {"number", "--number"},
    {"allow_commands", "--allow-commands"},
    {"quiet", "--quiet"},
    {"ha_discovery", "--ha-discovery"},
    {"metrics", "--metrics"},
    {"modbus_tcp", "--modbus-tcp"},
    {"settings_group", "--settings-group"},
    {"interval", "--interval"},
    {"guard_time", "--guard-time"},
    {"margin", "--margin"},
    {"poll_plan", "--poll-plan"},
    {"mqtt.broker", "--mqtt"},
    {"mqtt.topic_prefix", "--topic-prefix"},
    {"mqtt.bus", "--bus"},
    {"mqtt.client_id", "--client-id"},
    {"mqtt.username", "--username"},
    {"mqtt.password_file", "--password-file"},
    {"mqtt.cafile", "--cafile"},
    {"mqtt.capath", "--capath"},
    {"mqtt.cert", "--cert"},
    {"mqtt.key", "--key"},
    {"mqtt.keepalive", "--keepalive"},
};
const std::size_t kGatewayConfigKeyCount = sizeof kGatewayConfigKeys / sizeof kGatewayConfigKeys[0];

namespace {

const ConfigKey* FindKey(const std::string& key) {
  for (std::size_t i = 0; i < kGatewayConfigKeyCount; ++i) {
    if (key == kGatewayConfigKeys[i].Key) return &kGatewayConfigKeys[i];
  }
  return nullptr;
}

// Top-level names that are tables of keys (every key "TABLE.NAME" of the table above).
bool IsKeyTable(const std::string& name) {
  const std::string prefix = name + ".";
  for (std::size_t i = 0; i < kGatewayConfigKeyCount; ++i) {
    if (std::string(kGatewayConfigKeys[i].Key).rfind(prefix, 0) == 0) return true;
  }
  return false;
}

int LineOf(const toml::node& node) { return static_cast<int>(node.source().begin.line); }
int LineOf(const toml::key& key) { return static_cast<int>(key.source().begin.line); }

const char* TypeName(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string: return "a text";
    case toml::node_type::integer: return "an integer";
    case toml::node_type::floating_point: return "a fraction";
    case toml::node_type::boolean: return "true or false";
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time: return "a date or time";
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "a list";
    default: return "nothing";
  }
}

// The value as command-line text: a text as it stands, an integer in decimal, a boolean as
// true/false, a list of those joined with commas (number = [7, 8] is --number 7,8).
bool ScalarText(const toml::node& node, std::string* text, bool* boolean) {
  if (const auto* s = node.as_string()) {
    *text = s->get();
    return true;
  }
  if (const auto* i = node.as_integer()) {
    *text = std::to_string(i->get());
    return true;
  }
  if (const auto* b = node.as_boolean()) {
    *text = b->get() ? "true" : "false";
    *boolean = true;
    return true;
  }
  return false;
}

class Reader {
 public:
  explicit Reader(GatewayConfig& config) : config_(config) {}

  void Table(const toml::table& root) {
    for (auto&& [key, node] : root) {
      const std::string name(key.str());
      if (name == kUnitsKey) {
        Units(node, LineOf(key));
      } else if (const auto* table = node.as_table(); table && IsKeyTable(name)) {
        for (auto&& [inner, value] : *table) Entry(name + "." + std::string(inner.str()), value, LineOf(inner));
      } else {
        Entry(name, node, LineOf(key));
      }
    }
    // Both would say which units to poll.
    const ConfigEntry* number = config_.Find("number");
    if (number && unitsLine_ > 0) {
      Problem(std::max(number->Line, unitsLine_), "number", "the units are given twice, as number and as [[unit]]");
    }
    if (!config_.Units.empty()) {
      std::string list;
      for (const ConfigUnit& unit : config_.Units) list += (list.empty() ? "" : ",") + std::to_string(unit.Number);
      config_.Entries.push_back({kUnitsKey, "--number", {list}, false, unitsLine_});
    }
  }

 private:
  void Problem(int line, std::string key, std::string message) {
    config_.Problems.push_back({line, std::move(key), std::move(message)});
  }

  void Entry(const std::string& key, const toml::node& node, int line) {
    const ConfigKey* known = FindKey(key);
    if (key == "mqtt.password") {
      return Problem(line, key, "a password is not kept in the config file: give password_file, or the service's credential");
    }
    if (!known) return Problem(line, key, "unknown key");
    ConfigEntry entry{key, known->Option, {}, false, line};
    std::string text;
    if (const auto* list = node.as_array()) {
      std::string joined;
      for (const toml::node& item : *list) {
        bool boolean = false;
        if (!ScalarText(item, &text, &boolean) || boolean) {
          return Problem(LineOf(item), key, std::string("a list holds texts or integers, not ") + TypeName(item));
        }
        joined += (joined.empty() ? "" : ",") + text;
      }
      entry.Inputs.push_back(joined);
    } else if (ScalarText(node, &text, &entry.Boolean)) {
      entry.Inputs.push_back(text);
    } else {
      return Problem(line, key, std::string("takes a text, an integer or true/false, not ") + TypeName(node));
    }
    config_.Entries.push_back(std::move(entry));
  }

  void Units(const toml::node& node, int line) {
    unitsLine_ = line;
    const auto* list = node.as_array();
    if (!list || !list->is_array_of_tables()) {
      return Problem(line, kUnitsKey, "write each unit as a [[unit]] table with number, name and location");
    }
    if (list->empty()) return Problem(line, kUnitsKey, "no unit in the list");
    std::set<std::int32_t> seen;
    for (const toml::node& item : *list) {
      const toml::table& table = *item.as_table();
      ConfigUnit unit;
      unit.Line = LineOf(item);
      bool numbered = false;
      for (auto&& [key, value] : table) {
        const std::string name(key.str());
        const std::string full = std::string(kUnitsKey) + "." + name;
        const int at = LineOf(key);
        if (name == "number") {
          const auto* number = value.as_integer();
          if (!number) {
            Problem(at, full, std::string("a device number is an integer, 1 to 255, not ") + TypeName(value));
          } else if (number->get() < 1 || number->get() > 255) {
            Problem(at, full, std::to_string(number->get()) + " is not a device number (1 to 255)");
          } else if (!seen.insert(static_cast<std::int32_t>(number->get())).second) {
            Problem(at, full, "unit " + std::to_string(number->get()) + " is given twice");
          } else {
            unit.Number = static_cast<std::int32_t>(number->get());
            numbered = true;
          }
          unit.Line = at;
        } else if (name == "name" || name == "location") {
          const auto* text = value.as_string();
          if (!text) {
            Problem(at, full, std::string("takes a text, not ") + TypeName(value));
          } else if (const std::string problem = LabelProblem(text->get()); !problem.empty()) {
            Problem(at, full, problem);
          } else {
            (name == "name" ? unit.Name : unit.Location) = text->get();
          }
        } else {
          Problem(at, full, "unknown key (a unit has number, name and location)");
        }
      }
      if (!numbered) {
        if (!table.contains("number")) Problem(unit.Line, std::string(kUnitsKey) + ".number", "missing: every unit needs its number");
        continue;
      }
      config_.Units.push_back(unit);
    }
  }

  // Names end up in JSON, in log lines and on dashboards: one line of printable text.
  static std::string LabelProblem(const std::string& text) {
    if (text.empty()) return "empty (leave the key out instead)";
    if (text.size() > 64) return "longer than 64 bytes";
    for (const unsigned char c : text) {
      if (c < 0x20 || c == 0x7F) return "holds a control character";
    }
    return {};
  }

  GatewayConfig& config_;
  int unitsLine_ = 0;
};

std::string Join(const std::vector<std::string>& inputs) {
  std::string out;
  for (const std::string& input : inputs) out += (out.empty() ? "" : ",") + input;
  return out;
}

// An option whose value may be left out (--ha-discovery[=PREFIX]): CLI11 would read its value
// from a file as a flag's, so the reader gives it its results itself, as the command line
// would: true is the option without a value, false leaves it out, a text is its value.
bool TakesOptionalValue(const CLI::Option& option) {
  return option.get_expected_min() == 0 && option.get_expected_max() > 0;
}
std::vector<std::string> OptionalValueResults(const ConfigEntry& entry) {
  if (!entry.Boolean) return entry.Inputs;
  if (entry.Inputs.front() == "true") return {std::string()};
  return {};
}

// The key a required option would have in the file.
std::string KeyOfOption(const std::string& option) {
  for (std::size_t i = 0; i < kGatewayConfigKeyCount; ++i) {
    if (option == kGatewayConfigKeys[i].Option) return kGatewayConfigKeys[i].Key;
  }
  return option;
}

}  // namespace

std::string ConfigProblem::Text(const std::string& file) const {
  std::string text = file + ":";
  if (Line > 0) text += std::to_string(Line) + ":";
  text += " ";
  if (!Key.empty()) text += Key + ": ";
  return text + Message;
}

const ConfigEntry* GatewayConfig::Find(const std::string& key) const {
  for (const ConfigEntry& entry : Entries) {
    if (entry.Key == key) return &entry;
  }
  return nullptr;
}

GatewayConfig ParseGatewayConfig(const std::string& text, const std::string& path) {
  GatewayConfig config;
  try {
    const toml::table root = toml::parse(text, path);
    config.Read = true;
    Reader(config).Table(root);
  } catch (const toml::parse_error& e) {
    config.Problems.push_back({static_cast<int>(e.source().begin.line), {}, std::string(e.description())});
  }
  std::stable_sort(config.Problems.begin(), config.Problems.end(),
                   [](const ConfigProblem& a, const ConfigProblem& b) { return a.Line < b.Line; });
  return config;
}

GatewayConfig ReadGatewayConfigFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    GatewayConfig config;
    config.Problems.push_back({0, {}, std::string("cannot read it: ") + std::strerror(errno)});
    return config;
  }
  std::ostringstream text;
  text << file.rdbuf();
  return ParseGatewayConfig(text.str(), path);
}

void CheckConfigValues(CLI::App& app, GatewayConfig& config, const ConfigValueChecks& checks, bool skipGiven,
                       bool requireOptions) {
  std::vector<ConfigProblem> found;
  std::set<std::string> covered;
  for (const ConfigEntry& entry : config.Entries) {
    covered.insert(entry.Option);
    CLI::Option* option = app.get_option_no_throw(entry.Option);
    if (option == nullptr) {
      found.push_back({entry.Line, entry.Key, "not an option of " + app.get_name()});
      continue;
    }
    if (skipGiven && option->count() > 0) continue;
    std::string message;
    const std::string name = option->get_name();
    try {
      option->clear();
      if (TakesOptionalValue(*option)) {
        const std::vector<std::string> results = OptionalValueResults(entry);
        for (const std::string& result : results) option->add_result(result);
        if (results.empty()) option->clear();  // false: left out, nothing to check
      } else if (option->get_expected_min() == 0) {
        if (!entry.Boolean) throw CLI::ValidationError(name, "takes true or false");
        option->add_result(option->get_flag_value(name, entry.Inputs.front()));
      } else {
        option->add_result(entry.Inputs);
      }
      if (option->count() > 0) option->run_callback();
    } catch (const CLI::Error& e) {
      message = e.what();
      // CLI11 starts with the option's name; the key stands in its place here.
      for (const std::string& lead : {name + ": ", "--" + std::string(name.size() > 2 ? name.substr(2) : name) + ": "}) {
        if (message.rfind(lead, 0) == 0) message.erase(0, lead.size());
      }
    }
    option->clear();
    const bool valueLeftOut = TakesOptionalValue(*option) && entry.Boolean;
    if (message.empty() && !valueLeftOut) {
      if (const auto check = checks.find(entry.Option); check != checks.end()) message = check->second(Join(entry.Inputs));
    }
    if (!message.empty()) found.push_back({entry.Line, entry.Key, message});
  }
  if (requireOptions) {
    for (const CLI::Option* option : app.get_options()) {
      if (!option->get_required() || option->count() > 0) continue;
      const std::string longName = "--" + option->get_single_name();
      if (covered.count(longName) > 0) continue;
      const std::string key = KeyOfOption(longName);
      found.push_back({0, key == "number" ? std::string(kUnitsKey) : key,
                       "missing (" + longName + " is required; give it here or on the command line)"});
    }
  }
  config.Problems.insert(config.Problems.end(), found.begin(), found.end());
  std::stable_sort(config.Problems.begin(), config.Problems.end(), [](const ConfigProblem& a, const ConfigProblem& b) {
    return a.Line < b.Line;
  });
}

GatewayConfigReader::GatewayConfigReader(CLI::App& app, ConfigValueChecks checks)
    : app_(app), checks_(std::move(checks)) {}

std::vector<CLI::ConfigItem> GatewayConfigReader::from_config(std::istream& input) const {
  std::string path = "config";
  if (const CLI::Option* option = app_.get_config_ptr(); option && option->count() > 0) {
    path = option->as<std::string>();
  }
  std::ostringstream text;
  text << input.rdbuf();
  GatewayConfig config = ParseGatewayConfig(text.str(), path);
  if (config.Read) CheckConfigValues(app_, config, checks_, true, false);
  if (!config.Problems.empty()) {
    std::string message;
    for (const ConfigProblem& problem : config.Problems) message += (message.empty() ? "" : "\n") + problem.Text(path);
    throw CLI::ConfigError(message);
  }
  std::vector<CLI::ConfigItem> items;
  for (const ConfigEntry& entry : config.Entries) {
    if (CLI::Option* option = app_.get_option_no_throw(entry.Option); option && TakesOptionalValue(*option)) {
      if (option->empty()) {
        for (const std::string& result : OptionalValueResults(entry)) option->add_result(result);
      }
      continue;
    }
    CLI::ConfigItem item;
    item.name = entry.Option.substr(2);
    item.inputs = entry.Inputs;
    items.push_back(std::move(item));
  }
  *loaded_ = std::move(config);
  return items;
}

int CheckConfigFile(CLI::App& app, const std::string& path, const ConfigValueChecks& checks,
                    const ConfigFileCheck& together) {
  GatewayConfig config = ReadGatewayConfigFile(path);
  // A file whose TOML does not parse has no keys to look at.
  if (config.Read) {
    if (together) together(config);
    CheckConfigValues(app, config, checks, false, true);
  }
  for (const ConfigProblem& problem : config.Problems) std::fprintf(stderr, "%s\n", problem.Text(path).c_str());
  if (!config.Problems.empty()) return 2;
  std::printf("%s: ok\n", path.c_str());
  return 0;
}

}  // namespace veltor
