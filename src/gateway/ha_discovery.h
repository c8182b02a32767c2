#pragma once
// Home Assistant's MQTT discovery (read by openHAB and Domoticz too): one retained config per
// entity at DISCOVERY/<component>/<node>/<object>/config, pointing at the gateway's own state,
// availability and command topics. Each unit is a device reached through the gateway's device;
// an entity is available while both the gateway and the unit are online.
//
//   HaDiscovery discovery({"homeassistant", "veltor", "line1", false, kVersion}, {7, 8}, publish);
//   discovery.PublishAll();            // on every broker connection
//   discovery.Message(topic, payload); // DISCOVERY/status "online": Home Assistant restarted
//   discovery.RemoveUnit(8);           // a unit no longer polled: its entities go
//
// <node> is "PREFIX_BUS" with every character outside letters, digits, "_" and "-" replaced
// by "_" ("plant/hall2" and "line1": "plant_hall2_line1"), so unique ids stay unique across the
// gateways of a plant.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "gateway/topics.h"

namespace veltor {

struct HaDiscoverySettings {
  std::string Prefix = "homeassistant";  // the discovery prefix, checked with TopicPrefixProblem
  std::string TopicPrefix = "veltor";    // the gateway's own topics
  std::string Bus;
  bool AllowCommands = false;  // the starter a switch and the protection current a number
  std::string Version;         // the gateway's version
};

class HaDiscovery {
 public:
  using Publisher = std::function<bool(const std::string& topic, const std::string& payload, int qos, bool retain)>;

  HaDiscovery(HaDiscoverySettings settings, const std::vector<std::int32_t>& numbers, Publisher publish);

  // The topic Home Assistant announces itself on, subscribed to.
  std::string StatusTopic() const;
  std::vector<std::string> Subscriptions() const { return {StatusTopic()}; }
  std::string Node() const { return node_; }

  // Every config: the gateway's, then each unit's.
  void PublishAll();
  // A message on a subscribed topic: "online" on the status topic publishes every config again.
  // True when the topic was the status topic.
  bool Message(const std::string& topic, const std::string& payload);

  // The device name of a unit ("Veltor unit 7" unless named); a named unit's configs are
  // published again when it changes.
  void SetUnitName(std::int32_t number, const std::string& name);
  // A unit polled from now on: its configs are published.
  void AddUnit(std::int32_t number, const std::string& name = {});
  // A unit no longer polled: every config it could have had is cleared (an empty retained
  // message), so that its entities go.
  void RemoveUnit(std::int32_t number);

  struct Config {
    std::string Topic;
    std::string Payload;  // empty: a config cleared
  };
  // A unit's configs as PublishAll sends them: one per entity, and an empty one for the
  // other form of the starter and the protection current (left from a run with or without
  // commands).
  std::vector<Config> UnitConfigs(std::int32_t number) const;
  Config GatewayConfig() const;

 private:
  std::string ConfigTopic(const char* component, const std::string& object) const;
  std::string UnitName(std::int32_t number) const;
  void Send(const std::vector<Config>& configs);

  HaDiscoverySettings settings_;
  GatewayTopics topics_;
  std::string node_;
  std::vector<std::int32_t> numbers_;
  std::map<std::int32_t, std::string> names_;
  Publisher publish_;
};

}  // namespace veltor
