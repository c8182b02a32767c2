/*
 * Builds Home Assistant's discovery configs as topic and payload pairs and hands them to the
 * publisher given at construction. GatewayConfig and UnitConfigs only compute; PublishAll,
 * SetUnitName, AddUnit and RemoveUnit pass their results to Send, which calls the publisher.
 * numbers_ holds the units PublishAll repeats and names_ the names set so far; a name may be
 * stored for a unit that is not in numbers_. Nothing here locks, so calls that change or read
 * these two must not overlap.
 */
#include "gateway/ha_discovery.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

namespace veltor {
namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Works byte by byte: a letter that takes two bytes in UTF-8, such as "ü", becomes two
// underscores. The result is part of the config topics and of every unique id, so a change here
// makes Home Assistant see new devices.
std::string NodeId(const std::string& prefix, const std::string& bus) {
  std::string node = prefix + "_" + bus;
  for (char& c : node) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!keep) c = '_';
  }
  return node;
}

// QJsonObject keeps its keys sorted, so the order in which fields are inserted does not change the
// payload.
std::string Compact(const QJsonObject& object) {
  return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

// The gateway's topic and the unit's topic share these two words, so whatever publishes
// availability has to send exactly "online" or "offline".
QJsonObject AvailabilityItem(const std::string& topic) {
  return QJsonObject{{"topic", Q(topic)}, {"payload_available", "online"}, {"payload_not_available", "offline"}};
}

// The template of one field of the state JSON. A field not read in the rotation is null and
// renders as "None", which Home Assistant shows as unknown.
QString Field(const char* key) { return QStringLiteral("{{ value_json.%1 }}").arg(QLatin1String(key)); }

}  // namespace

// settings_ is declared first and takes over the parameter, so topics_ and node_ must read
// settings_, not the moved-from argument. Moving the members in the class would break this.
HaDiscovery::HaDiscovery(HaDiscoverySettings settings, const std::vector<std::int32_t>& numbers, Publisher publish)
    : settings_(std::move(settings)),
      topics_(settings_.TopicPrefix, settings_.Bus),
      node_(NodeId(settings_.TopicPrefix, settings_.Bus)),
      publish_(std::move(publish)) {
  // Duplicates are dropped and the first position is kept: {7, 8, 7} gives 7, 8. Otherwise
  // PublishAll would send unit 7 twice.
  for (const std::int32_t number : numbers) {
    if (std::find(numbers_.begin(), numbers_.end(), number) == numbers_.end()) numbers_.push_back(number);
  }
}

std::string HaDiscovery::StatusTopic() const { return settings_.Prefix + "/status"; }

// With the default prefixes and bus "line1", phase A of unit 7 gives
// "homeassistant/sensor/veltor_line1/7_phase_a/config". The component is part of the topic, so the
// sensor and number forms of one value are two separate retained messages.
std::string HaDiscovery::ConfigTopic(const char* component, const std::string& object) const {
  return settings_.Prefix + "/" + component + "/" + node_ + "/" + object + "/config";
}

// An empty stored name counts as none, so setting "" brings the default name back.
std::string HaDiscovery::UnitName(std::int32_t number) const {
  const auto named = names_.find(number);
  if (named != names_.end() && !named->second.empty()) return named->second;
  return "Veltor unit " + std::to_string(number);
}

// The gateway's availability topic is itself the state of this entity, so the config names no
// availability of its own: "offline" shows as disconnected, not as unavailable. The id is rebuilt
// in UnitConfigs as via_device and must stay the same in both.
HaDiscovery::Config HaDiscovery::GatewayConfig() const {
  const std::string id = node_ + "_gateway";
  QJsonObject config{
      {"name", "Gateway"},
      {"unique_id", Q(id)},
      {"state_topic", Q(topics_.Gateway())},
      {"payload_on", "online"},
      {"payload_off", "offline"},
      {"device_class", "connectivity"},
      {"entity_category", "diagnostic"},
      {"device", QJsonObject{{"identifiers", QJsonArray{Q(id)}},
                             {"name", Q("Veltor gateway " + settings_.Bus)},
                             {"model", "veltor-gateway"},
                             {"sw_version", Q(settings_.Version)}}},
  };
  return {ConfigTopic("binary_sensor", "gateway"), Compact(config)};
}

// Gives ten configs whichever way AllowCommands is set, two of them empty: three phases, two forms
// each of protection current and starter, the mode and two alarms. RemoveUnit relies on the topics
// not depending on that setting.
std::vector<HaDiscovery::Config> HaDiscovery::UnitConfigs(std::int32_t number) const {
  const std::string unit = std::to_string(number);
  const std::string deviceId = node_ + "_" + unit;
  const QJsonObject device{{"identifiers", QJsonArray{Q(deviceId)}},
                           {"name", Q(UnitName(number))},
                           {"model", "three-phase current protection unit with motor starter"},
                           {"sw_version", Q(settings_.Version)},
                           {"via_device", Q(node_ + "_gateway")}};
  const QJsonArray availability{AvailabilityItem(topics_.Gateway()), AvailabilityItem(topics_.Availability(number))};
  const QString state = Q(topics_.State(number));

  std::vector<Config> configs;
  // Every entity: the fields all share, then its own.
  const auto entity = [&](const char* component, const std::string& object, const char* name,
                          const QJsonObject& own) {
    QJsonObject config{{"name", name},
                       {"unique_id", Q(deviceId + "_" + object)},
                       {"state_topic", state},
                       {"availability", availability},
                       {"availability_mode", "all"},
                       {"device", device}};
    // Inserted after the shared fields, so a key in `own` replaces a shared one of the same name.
    for (auto i = own.begin(); i != own.end(); ++i) config.insert(i.key(), i.value());
    configs.push_back({ConfigTopic(component, unit + "_" + object), Compact(config)});
  };
  // An empty retained message makes the broker forget the config it kept on that topic.
  const auto cleared = [&](const char* component, const std::string& object) {
    configs.push_back({ConfigTopic(component, unit + "_" + object), std::string()});
  };

  const char* phaseNames[] = {"Phase A current", "Phase B current", "Phase C current"};
  // Each key serves as the field in the state JSON, the object in the topic and the end of the
  // unique id, so renaming one also makes a new entity. The names above follow the same order.
  const char* phaseKeys[] = {"phase_a", "phase_b", "phase_c"};
  for (int i = 0; i < 3; ++i) {
    entity("sensor", phaseKeys[i], phaseNames[i],
           {{"value_template", Field(phaseKeys[i])},
            {"device_class", "current"},
            {"unit_of_measurement", "A"},
            {"state_class", "measurement"}});
  }

  const QJsonObject protection{{"value_template", Field("protection")},
                               {"device_class", "current"},
                               {"unit_of_measurement", "A"}};
  if (settings_.AllowCommands) {
    QJsonObject own = protection;
    own.insert("command_topic", Q(topics_.Command(number, CommandTopic::Protection)));
    // Bounds of the entry field in Home Assistant, in whole amps; the payload of a command is not
    // checked here.
    own.insert("min", 5);
    own.insert("max", 200);
    own.insert("step", 1);
    own.insert("mode", "box");
    entity("number", "protection", "Protection current", own);
    cleared("sensor", "protection");
  } else {
    entity("sensor", "protection", "Protection current", protection);
    cleared("number", "protection");
  }

  if (settings_.AllowCommands) {
    // For a switch, payload_on is the word sent as the command and state_on the word expected in
    // the state. Without state_on Home Assistant would compare the state with "start" and never
    // see "on". The binary sensor below sends nothing, so there payload_on is the state word.
    entity("switch", "starter", "Starter",
           {{"value_template", Field("starter")},
            {"command_topic", Q(topics_.Command(number, CommandTopic::Starter))},
            {"payload_on", "start"},
            {"payload_off", "stop"},
            {"state_on", "on"},
            {"state_off", "off"}});
    cleared("binary_sensor", "starter");
  } else {
    entity("binary_sensor", "starter", "Starter",
           {{"value_template", Field("starter")},
            {"payload_on", "on"},
            {"payload_off", "off"},
            {"device_class", "running"}});
    cleared("switch", "starter");
  }

  // Home Assistant rejects a value outside the options, so a new mode word in the state has to be
  // added here too.
  entity("sensor", "mode", "Control mode",
         {{"value_template", Field("mode")}, {"device_class", "enum"}, {"options", QJsonArray{"local", "remote"}}});

  // Booleans render as "True" and "False".
  entity("binary_sensor", "asymmetry_alarm", "Current asymmetry alarm",
         {{"value_template", Field("asymmetry_alarm")},
          {"payload_on", "True"},
          {"payload_off", "False"},
          {"device_class", "problem"}});
  entity("binary_sensor", "overcurrent_alarm", "Over-current alarm",
         {{"value_template", Field("overcurrent_alarm")},
          {"payload_on", "True"},
          {"payload_off", "False"},
          {"device_class", "problem"}});
  return configs;
}

// Retained, so that a Home Assistant that subscribes later still gets the configs from the broker.
void HaDiscovery::Send(const std::vector<Config>& configs) {
  for (const Config& config : configs) publish_(config.Topic, config.Payload, 1, true);
}

// The gateway goes first because the units refer to its device through via_device.
void HaDiscovery::PublishAll() {
  Send({GatewayConfig()});
  for (const std::int32_t number : numbers_) Send(UnitConfigs(number));
}

// Other payloads on the status topic, such as "offline", are taken without any action.
bool HaDiscovery::Message(const std::string& topic, const std::string& payload) {
  if (topic != StatusTopic()) return false;
  if (payload == "online") PublishAll();
  return true;
}

// Compares the names as shown, not as stored: naming an unnamed unit 7 "Veltor unit 7" publishes
// nothing. The old name has to be read before names_ changes. For a unit not polled the name is
// only stored.
void HaDiscovery::SetUnitName(std::int32_t number, const std::string& name) {
  const std::string before = UnitName(number);
  names_[number] = name;
  const bool polled = std::find(numbers_.begin(), numbers_.end(), number) != numbers_.end();
  if (polled && UnitName(number) != before) Send(UnitConfigs(number));
}

// Overwrites a name stored earlier, so a call without a name returns to the default. A unit
// already polled is not added twice, but its configs are sent again.
void HaDiscovery::AddUnit(std::int32_t number, const std::string& name) {
  names_[number] = name;
  if (std::find(numbers_.begin(), numbers_.end(), number) == numbers_.end()) numbers_.push_back(number);
  Send(UnitConfigs(number));
}

// The configs are built only for their topics. Taking the number out of numbers_ keeps the next
// PublishAll from bringing the entities back.
void HaDiscovery::RemoveUnit(std::int32_t number) {
  std::vector<Config> configs = UnitConfigs(number);
  // Both forms of the starter and the protection current are in the list, one of them empty.
  for (Config& config : configs) config.Payload.clear();
  Send(configs);
  numbers_.erase(std::remove(numbers_.begin(), numbers_.end(), number), numbers_.end());
  names_.erase(number);
}

}  // namespace veltor
