// What the gateway offers the plant's other systems, without a broker or a socket: Home
// Assistant's discovery configs, and the metrics' exposition from rotation records and the
// link statistics.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "gateway/gateway_metrics.h"
#include "gateway/ha_discovery.h"

namespace veltor {
namespace {

// Stands in for a broker: the publisher it hands out appends what it is given to Sent and reports
// success. The lambda holds a pointer to this object, so the log must stay in place and outlive
// the HaDiscovery using it; the tests declare it first for that reason.
struct RetainedLog {
  std::vector<HaDiscovery::Config> Sent;
  HaDiscovery::Publisher Publisher() {
    return [this](const std::string& topic, const std::string& payload, int qos, bool retain) {
      EXPECT_EQ(qos, 1);
      EXPECT_TRUE(retain) << topic;
      Sent.push_back({topic, payload});
      return true;
    };
  }
};

// The checks here don't stop the caller. A payload that is not a JSON object fails the test and
// yields an empty QJsonObject, whose values then read as empty strings or zeros in the caller's
// own checks.
QJsonObject ParseConfig(const std::string& payload) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(payload), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << payload;
  EXPECT_TRUE(document.isObject()) << payload;
  return document.object();
}

// The slash and the dot are there on purpose: both must become underscores in the node,
// plant_hall2_line_1, while the state and command topics keep them as plant/hall2/line.1.
HaDiscoverySettings PlantSettings(bool allowCommands) {
  return {"homeassistant", "plant/hall2", "line.1", allowCommands, "0.2.0"};
}

// The configs of one unit by "<component>/<object>", the cleared ones with an empty payload.
std::map<std::string, std::string> ConfigsByEntity(const std::vector<HaDiscovery::Config>& configs,
                                                   const std::string& node) {
  // For homeassistant/sensor/plant_hall2_line_1/7_mode/config the head takes 14 characters, the
  // slash after "sensor" is found at 20, and the 20 characters of "/plant_hall2_line_1/" leave
  // "7_mode/config". Without its ending that gives the key "sensor/7_mode".
  std::map<std::string, std::string> byEntity;
  for (const HaDiscovery::Config& config : configs) {
    const std::string head = "homeassistant/";
    EXPECT_EQ(config.Topic.rfind(head, 0), 0u) << config.Topic;
    const std::size_t component = config.Topic.find('/', head.size());
    const std::string nodePart = "/" + node + "/";
    EXPECT_EQ(config.Topic.compare(component, nodePart.size(), nodePart), 0) << config.Topic;
    const std::string object = config.Topic.substr(component + nodePart.size());
    // "/config" is seven characters long, here and in the key built below; the object must be at
    // least that long for substr to get a valid position.
    EXPECT_EQ(object.substr(object.size() - 7), "/config") << config.Topic;
    byEntity[config.Topic.substr(head.size(), component - head.size()) + "/" +
             object.substr(0, object.size() - 7)] = config.Payload;
  }
  return byEntity;
}

// Runs the same checks with commands refused and allowed. The mode decides whether protection and
// starter are published as plain readings or as controls, and which of the two forms is sent with
// an empty payload.
TEST(HaDiscovery, EveryEntityPointsAtTheGatewaysTopicsThroughItsUnitsDevice) {
  for (const bool commands : {false, true}) {
    SCOPED_TRACE(commands ? "with commands" : "without commands");
    RetainedLog log;
    HaDiscovery discovery(PlantSettings(commands), {7, 8}, log.Publisher());
    EXPECT_EQ(discovery.Node(), "plant_hall2_line_1");
    EXPECT_EQ(discovery.StatusTopic(), "homeassistant/status");
    const auto configs = ConfigsByEntity(discovery.UnitConfigs(7), discovery.Node());
    // Compared as whole sets at the end of the loop, so an entity missing from the configs fails
    // the test just as an unexpected one does.
    const std::set<std::string> published = {
        "sensor/7_phase_a", "sensor/7_phase_b", "sensor/7_phase_c", "sensor/7_mode",
        "binary_sensor/7_asymmetry_alarm", "binary_sensor/7_overcurrent_alarm",
        commands ? "number/7_protection" : "sensor/7_protection",
        commands ? "switch/7_starter" : "binary_sensor/7_starter"};
    // The other form, left from a run with commands allowed or not, is cleared.
    const std::set<std::string> cleared = {commands ? "sensor/7_protection" : "number/7_protection",
                                           commands ? "binary_sensor/7_starter" : "switch/7_starter"};
    std::set<std::string> seenPublished, seenCleared, uniqueIds;
    for (const auto& [entity, payload] : configs) {
      // An empty retained payload makes the broker drop the stored config, and Home Assistant then
      // removes the entity. There is no JSON in it, so it must not reach ParseConfig.
      if (payload.empty()) {
        seenCleared.insert(entity);
        continue;
      }
      seenPublished.insert(entity);
      const QJsonObject config = ParseConfig(payload);
      // insert reports false for an id already in the set, which catches two entities of one unit
      // sharing an id. The set is kept for the comparison with unit 8 below.
      EXPECT_TRUE(uniqueIds.insert(config.value("unique_id").toString().toStdString()).second) << entity;
      EXPECT_EQ(config.value("state_topic").toString(), "plant/hall2/line.1/7/state") << entity;
      EXPECT_TRUE(config.value("value_template").toString().startsWith("{{ value_json.")) << entity;
      // With mode "all" an entity counts as available while both topics say so: the gateway's own
      // and the unit's. A stopped gateway thus makes its units unavailable too.
      EXPECT_EQ(config.value("availability_mode").toString(), "all") << entity;
      const QJsonArray availability = config.value("availability").toArray();
      // Must be an ASSERT, since the two elements are indexed right after it.
      ASSERT_EQ(availability.size(), 2) << entity;
      EXPECT_EQ(availability[0].toObject().value("topic").toString(), "plant/hall2/line.1/gateway");
      EXPECT_EQ(availability[1].toObject().value("topic").toString(), "plant/hall2/line.1/7/availability");
      const QJsonObject device = config.value("device").toObject();
      EXPECT_EQ(device.value("identifiers").toArray().first().toString(), "plant_hall2_line_1_7") << entity;
      EXPECT_EQ(device.value("name").toString(), "Veltor unit 7");
      EXPECT_FALSE(device.value("model").toString().isEmpty());
      EXPECT_EQ(device.value("sw_version").toString(), "0.2.0");
      // Has to equal the identifier in the gateway's own config, checked after this loop; that
      // match is what hangs the unit's device under the gateway's in Home Assistant.
      EXPECT_EQ(device.value("via_device").toString(), "plant_hall2_line_1_gateway");
      // Both sides are booleans: without commands no entity may carry a command topic, and with
      // them just the number and the switch do.
      EXPECT_EQ(config.contains("command_topic"), commands && (entity == "number/7_protection" || entity == "switch/7_starter"))
          << entity;
      if (entity.rfind("sensor/7_phase_", 0) == 0) {
        EXPECT_EQ(config.value("device_class").toString(), "current");
        EXPECT_EQ(config.value("unit_of_measurement").toString(), "A");
        EXPECT_EQ(config.value("state_class").toString(), "measurement");
      }
      if (entity.find("_alarm") != std::string::npos) {
        EXPECT_EQ(config.value("device_class").toString(), "problem") << entity;
      }
      if (entity == "number/7_protection") {
        EXPECT_EQ(config.value("command_topic").toString(), "plant/hall2/line.1/7/set/protection");
        EXPECT_EQ(config.value("min").toInt(), 5);
        EXPECT_EQ(config.value("max").toInt(), 200);
        EXPECT_EQ(config.value("step").toInt(), 1);
      }
      if (entity == "switch/7_starter") {
        EXPECT_EQ(config.value("command_topic").toString(), "plant/hall2/line.1/7/set/starter");
        EXPECT_EQ(config.value("payload_on").toString(), "start");
        EXPECT_EQ(config.value("payload_off").toString(), "stop");
        // The state topic says "on" while the command is "start". Without state_on Home Assistant
        // would compare the state with payload_on and never see the starter as on.
        EXPECT_EQ(config.value("state_on").toString(), "on");
      }
    }
    EXPECT_EQ(seenPublished, published);
    EXPECT_EQ(seenCleared, cleared);
    // Unit 8's ids differ from unit 7's.
    for (const HaDiscovery::Config& config : discovery.UnitConfigs(8)) {
      // Cleared configs have no unique_id to compare and would fail in ParseConfig.
      if (!config.Payload.empty()) {
        EXPECT_EQ(uniqueIds.count(ParseConfig(config.Payload).value("unique_id").toString().toStdString()), 0u);
      }
    }
    const QJsonObject gateway = ParseConfig(discovery.GatewayConfig().Payload);
    EXPECT_EQ(gateway.value("device").toObject().value("identifiers").toArray().first().toString(),
              "plant_hall2_line_1_gateway");
    EXPECT_EQ(gateway.value("state_topic").toString(), "plant/hall2/line.1/gateway");
  }
}

// Follows one HaDiscovery through its life by counting what reaches the log: first publication,
// Home Assistant's status messages, a renamed unit and a removed one. The steps build on each
// other's counts, so their order matters.
TEST(HaDiscovery, RepublishedWhenHomeAssistantComesOnlineAndClearedForARemovedUnit) {
  RetainedLog log;
  HaDiscovery discovery(PlantSettings(false), {7, 8}, log.Publisher());
  discovery.PublishAll();
  const std::size_t all = log.Sent.size();
  // One config for the gateway plus those of two units, cleared topics included: with ten per
  // unit, 1 + 2 * 10 = 21.
  EXPECT_EQ(all, 1 + 2 * discovery.UnitConfigs(7).size());
  EXPECT_EQ(log.Sent.front().Topic, discovery.GatewayConfig().Topic) << "the gateway's device first";

  // The result tells whether the topic was the status topic, not whether anything was sent:
  // "offline" is taken but publishes nothing.
  EXPECT_TRUE(discovery.Message("homeassistant/status", "offline"));
  EXPECT_EQ(log.Sent.size(), all);
  // The payload is "online" here so that a check of the payload alone, without the topic, would be
  // caught.
  EXPECT_FALSE(discovery.Message("plant/hall2/line.1/7/set/starter", "online"));
  EXPECT_EQ(log.Sent.size(), all);
  EXPECT_TRUE(discovery.Message("homeassistant/status", "online"));
  EXPECT_EQ(log.Sent.size(), 2 * all);

  // A name: the unit's configs again, under it.
  discovery.SetUnitName(8, "Pump 3 feeder");
  // Guards the back() below. That check also relies on the last of a unit's configs having a
  // payload, so a cleared topic must not come last in UnitConfigs.
  ASSERT_EQ(log.Sent.size(), 2 * all + discovery.UnitConfigs(8).size());
  EXPECT_EQ(ParseConfig(log.Sent.back().Payload).value("device").toObject().value("name").toString(), "Pump 3 feeder");

  // Removed: every topic the unit could have had, emptied; then it is not published again.
  const std::vector<HaDiscovery::Config> before = discovery.UnitConfigs(8);
  log.Sent.clear();
  discovery.RemoveUnit(8);
  ASSERT_EQ(log.Sent.size(), before.size());
  for (std::size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(log.Sent[i].Topic, before[i].Topic);
    EXPECT_TRUE(log.Sent[i].Payload.empty()) << log.Sent[i].Topic;
  }
  log.Sent.clear();
  discovery.PublishAll();
  for (const HaDiscovery::Config& config : log.Sent) {
    // The object part of a topic starts with the unit's number, so "/8_" finds any entity of unit
    // 8 whatever its component.
    EXPECT_EQ(config.Topic.find("/8_"), std::string::npos) << config.Topic;
  }
  EXPECT_EQ(log.Sent.size(), 1 + discovery.UnitConfigs(7).size());
}

// The counters are requests, replies and errors, 22 + 2 = 24, and are filled whatever the link
// state. Currents and protection are set for an answering unit alone, which lets the test tell a
// silent unit's counters from its absent values.
RotationRecord MetricsRecord(std::int32_t number, LinkState end) {
  RotationRecord r;
  r.Number = number;
  r.Rotation = 3;
  r.EndLink = end;
  r.Counters = {24, 22, 2};
  if (end == LinkState::Ok) {
    r.Phase = {41, std::nullopt, 40};  // phase B's poll missed in this rotation
    r.Protection = 100;
  }
  return r;
}

// The added newline ties the match to the end of a line: a line ending in "} 2" is not mistaken
// for one ending in "} 24". The text's last line must therefore end in a newline as well.
bool Contains(const std::string& text, const std::string& line) { return text.find(line + "\n") != std::string::npos; }

TEST(GatewayMetrics, ValuesOfAnsweringUnitsCountersOfAllAndTheLinesHistogram) {
  // Filled only after the metrics are built on it, so Text() has to read the statistics as they
  // stand at the time of the call. Declared first so that it outlives them.
  RunLinkStatistics line;
  GatewayMetrics metrics("line1", {7, 8}, line, "0.2.0");
  // Before any rotation: every unit down, its counters at zero.
  std::string text = metrics.Text();
  EXPECT_TRUE(Contains(text, R"(veltor_unit_up{bus="line1",unit="8"} 0)")) << text;
  EXPECT_TRUE(Contains(text, R"(veltor_requests_total{bus="line1",unit="7"} 0)")) << text;
  EXPECT_TRUE(Contains(text, R"(veltor_build_info{version="0.2.0"} 1)")) << text;
  EXPECT_EQ(text.find("veltor_poll_period_seconds"), std::string::npos) << "no figure before a second request";

  metrics.Record(MetricsRecord(7, LinkState::Ok));
  metrics.Record(MetricsRecord(8, LinkState::NoConnection));
  metrics.Record(MetricsRecord(9, LinkState::Ok));  // not this gateway's
  // Answers after 15 ms, 25 ms and 250 ms; polls 220 ms apart.
  std::uint64_t id = 0;
  for (const std::int64_t us : {15'000, 25'000, 250'000}) {
    FrameWritten poll;
    poll.Kind = FrameKind::Poll;
    // Uses id before it is raised: the polls go out at 0, 220'000 and 440'000 us with ids 1, 2 and
    // 3. Two gaps over 440 ms give the period of 0.22 s expected below.
    poll.TimeUs = static_cast<std::int64_t>(id) * 220'000;
    poll.Match.Id = ++id;
    line.FrameSent(poll);
    FrameReceived reply;
    reply.Verdict = FrameVerdict::Accepted;
    // The reply carries the id of the poll just sent and the response time in microseconds.
    reply.Match = {id, ReplyRole::Answer, true, us, {}};
    line.FrameReceivedEvent(reply);
  }
  line.SurveyStarted();  // a survey resumed after a lost port: the figures go on
  text = metrics.Text();
  // The buckets are cumulative, as Prometheus defines them: 15 ms counts from le 0.02 on, 25 ms
  // from 0.03 and 250 ms from 0.3, so +Inf equals the count of 3. The sum is 0.015 + 0.025 + 0.25
  // = 0.29 s.
  for (const char* expected : {
           R"(veltor_unit_up{bus="line1",unit="7"} 1)",
           R"(veltor_unit_up{bus="line1",unit="8"} 0)",
           R"(veltor_phase_current_amperes{bus="line1",unit="7",phase="a"} 41)",
           R"(veltor_phase_current_amperes{bus="line1",unit="7",phase="c"} 40)",
           R"(veltor_protection_current_amperes{bus="line1",unit="7"} 100)",
           R"(veltor_requests_total{bus="line1",unit="8"} 24)",
           R"(veltor_replies_total{bus="line1",unit="8"} 22)",
           R"(veltor_errors_total{bus="line1",unit="8"} 2)",
           R"(veltor_response_seconds_bucket{bus="line1",le="0.01"} 0)",
           R"(veltor_response_seconds_bucket{bus="line1",le="0.02"} 1)",
           R"(veltor_response_seconds_bucket{bus="line1",le="0.03"} 2)",
           R"(veltor_response_seconds_bucket{bus="line1",le="0.2"} 2)",
           R"(veltor_response_seconds_bucket{bus="line1",le="0.3"} 3)",
           R"(veltor_response_seconds_bucket{bus="line1",le="+Inf"} 3)",
           R"(veltor_response_seconds_sum{bus="line1"} 0.29)",
           R"(veltor_response_seconds_count{bus="line1"} 3)",
           R"(veltor_poll_period_seconds{bus="line1"} 0.22)",
           "# TYPE veltor_response_seconds histogram",
           "# TYPE veltor_requests_total counter",
       }) {
    EXPECT_TRUE(Contains(text, expected)) << expected << "\n" << text;
  }
  // Leaving the series out matters because a 0 would read as a measured current of zero.
  EXPECT_EQ(text.find(R"(phase="b")"), std::string::npos) << "a value not read is absent:\n" << text;
  EXPECT_EQ(text.find(R"(unit="9")"), std::string::npos) << text;
  // These are cut off before the closing brace, so they match whatever labels or value might
  // follow the unit.
  for (const char* absent : {R"(veltor_phase_current_amperes{bus="line1",unit="8")",
                             R"(veltor_protection_current_amperes{bus="line1",unit="8")"}) {
    EXPECT_EQ(text.find(absent), std::string::npos) << "a silent unit has no values:\n" << text;
  }

  // A lost port: nobody answers until the next rotation.
  metrics.PortLost();
  text = metrics.Text();
  EXPECT_TRUE(Contains(text, R"(veltor_unit_up{bus="line1",unit="7"} 0)")) << text;
  EXPECT_EQ(text.find("veltor_phase_current_amperes"), std::string::npos) << text;
  metrics.Record(MetricsRecord(7, LinkState::Ok));
  EXPECT_TRUE(Contains(metrics.Text(), R"(veltor_unit_up{bus="line1",unit="7"} 1)"));
}

}  // namespace
}  // namespace veltor
