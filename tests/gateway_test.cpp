// The gateway's own pieces without a broker: names that may become topics, the topic layout,
// commands from the broker, broker addresses and the reconnect delays.

#include "gateway/gateway.h"

#include <gtest/gtest.h>

#include <QTimeZone>
#include <string>
#include <variant>
#include <vector>

#include "bus/record_format.h"
#include "gateway/backoff.h"
#include "gateway/gateway_command.h"
#include "gateway/mqtt_client.h"
#include "gateway/topics.h"

namespace veltor {
namespace {

using namespace std::string_literals;

TEST(GatewayTopics, LevelAndPrefixChecks) {
  struct Case {
    std::string Name;
    bool LevelOk;
    bool PrefixOk;
  };
  const std::vector<Case> cases = {
      {"veltor", true, true},
      {"line-3_west.A", true, true},
      {"usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0", true, true},
      {"plant/hall2", false, true},
      {"Цех", true, true},  // UTF-8 is allowed
      {"", false, false},
      {"a+b", false, false},
      {"+", false, false},
      {"#", false, false},
      {"a/#", false, false},
      {"a/+/b", false, false},
      {"a\0b"s, false, false},
      {"a\nb", false, false},
      {"tab\t", false, false},
      {"a b", false, false},
      {"$SYS", false, false},
      {"plant/$SYS", false, false},
      {"/veltor", false, false},
      {"veltor/", false, false},
      {"a//b", false, false},
      {"\xC3\x28", false, false},      // broken UTF-8
      {"\xC0\xAF", false, false},      // overlong "/"
      {"\xED\xA0\x80", false, false},  // surrogate
      {std::string(64, 'x'), true, true},
      {std::string(65, 'x'), false, false},
      {std::string(192, 'x'), false, false},  // the level bound applies inside a prefix too
  };
  for (const Case& c : cases) {
    EXPECT_EQ(!TopicLevelProblem(c.Name).has_value(), c.LevelOk) << "level [" << c.Name << "]";
    EXPECT_EQ(!TopicPrefixProblem(c.Name).has_value(), c.PrefixOk) << "prefix [" << c.Name << "]";
  }
  std::string longPrefix;
  for (int i = 0; i < 40; ++i) longPrefix += "abcd/";
  longPrefix += "x";
  EXPECT_TRUE(TopicPrefixProblem(longPrefix).has_value()) << "more than 192 bytes";
  EXPECT_EQ(*TopicPrefixProblem("plant/a#"), "level 2 holds the wildcard \"#\"");
}

TEST(GatewayTopics, BusNameFromAdapterIdentity) {
  EXPECT_EQ(BusNameFromPortIdentity("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0"),
            "usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0");
  EXPECT_EQ(BusNameFromPortIdentity("/dev/ttyUSB0"), "ttyUSB0");
  EXPECT_EQ(BusNameFromPortIdentity("/dev/pts/3"), "3");
  EXPECT_EQ(BusNameFromPortIdentity("COM3"), "COM3");
  EXPECT_EQ(BusNameFromPortIdentity("usb-Prolific+Co #2"), "usb-Prolific_Co__2");
  EXPECT_EQ(BusNameFromPortIdentity("/dev/"), "bus");
  for (const char* identity : {"/dev/serial/by-id/usb-x#y+z", "$SYS", "a\nb", "/dev/pts/"}) {
    EXPECT_FALSE(TopicLevelProblem(BusNameFromPortIdentity(identity)).has_value()) << identity;
  }
}

TEST(GatewayTopics, LayoutAndCommandTopics) {
  const GatewayTopics topics("plant/veltor", "bus1");
  EXPECT_EQ(topics.Gateway(), "plant/veltor/bus1/gateway");
  EXPECT_EQ(topics.State(7), "plant/veltor/bus1/7/state");
  EXPECT_EQ(topics.Availability(7), "plant/veltor/bus1/7/availability");
  EXPECT_EQ(topics.Event(255), "plant/veltor/bus1/255/event");
  EXPECT_EQ(topics.Command(8, CommandTopic::Starter), "plant/veltor/bus1/8/set/starter");
  EXPECT_EQ(topics.Command(8, CommandTopic::Protection), "plant/veltor/bus1/8/set/protection");
  EXPECT_EQ(topics.Result(8), "plant/veltor/bus1/8/set/result");
  EXPECT_EQ(topics.CommandFilter(), "plant/veltor/bus1/+/set/+");

  struct Case {
    std::string Topic;
    int Number;  // 0: not a command topic of this bus
    CommandTopic Command;
  };
  const std::vector<Case> cases = {
      {"plant/veltor/bus1/8/set/starter", 8, CommandTopic::Starter},
      {"plant/veltor/bus1/255/set/protection", 255, CommandTopic::Protection},
      {"plant/veltor/bus1/1/set/starter", 1, CommandTopic::Starter},
      {"plant/veltor/bus1/8/set/result", 0, {}},  // our own answers
      {"plant/veltor/bus1/8/set/number", 0, {}},
      {"plant/veltor/bus1/0/set/starter", 0, {}},
      {"plant/veltor/bus1/256/set/starter", 0, {}},
      {"plant/veltor/bus1/007/set/starter", 0, {}},
      {"plant/veltor/bus1/-1/set/starter", 0, {}},
      {"plant/veltor/bus1/8x/set/starter", 0, {}},
      {"plant/veltor/bus10/8/set/starter", 0, {}},
      {"plant/veltor/bus1/8/set/starter/x", 0, {}},
      {"plant/veltor/bus1/8/state", 0, {}},
      {"plant/veltor/bus1", 0, {}},
  };
  for (const Case& c : cases) {
    const auto address = topics.ParseCommandTopic(c.Topic);
    ASSERT_EQ(address.has_value(), c.Number != 0) << c.Topic;
    if (address) {
      EXPECT_EQ(address->Number, c.Number) << c.Topic;
      EXPECT_EQ(address->Command, c.Command) << c.Topic;
    }
  }
}

TEST(GatewayCommands, PayloadsAreReadStrictly) {
  struct Case {
    CommandTopic Topic;
    std::string Payload;
    int Expected;  // starter: 1 start, 0 stop; protection: amps; -1 refused
  };
  const std::vector<Case> cases = {
      {CommandTopic::Starter, "start", 1},
      {CommandTopic::Starter, "stop", 0},
      {CommandTopic::Starter, "start\n", 1},
      {CommandTopic::Starter, "stop\r\n", 0},
      {CommandTopic::Starter, " stop", -1},
      {CommandTopic::Starter, "stop ", -1},
      {CommandTopic::Starter, "stop\n\n", -1},
      {CommandTopic::Starter, "", -1},
      {CommandTopic::Starter, "START", -1},
      {CommandTopic::Starter, "starts", -1},
      {CommandTopic::Starter, "1", -1},
      {CommandTopic::Starter, "start stop", -1},
      {CommandTopic::Starter, "start\0"s, -1},
      {CommandTopic::Starter, "{\"starter\":\"start\"}", -1},
      {CommandTopic::Protection, "5", 5},
      {CommandTopic::Protection, "200", 200},
      {CommandTopic::Protection, "63\n", 63},
      {CommandTopic::Protection, " 60", -1},
      {CommandTopic::Protection, "60 ", -1},
      {CommandTopic::Protection, "\t60", -1},
      {CommandTopic::Protection, "050", 50},
      {CommandTopic::Protection, "4", -1},
      {CommandTopic::Protection, "201", -1},
      {CommandTopic::Protection, "0", -1},
      {CommandTopic::Protection, "-50", -1},
      {CommandTopic::Protection, "+50", -1},
      {CommandTopic::Protection, "50.0", -1},
      {CommandTopic::Protection, "1e2", -1},
      {CommandTopic::Protection, "$32", -1},
      {CommandTopic::Protection, "0x32", -1},
      {CommandTopic::Protection, "5 0", -1},
      {CommandTopic::Protection, "0050", -1},
      {CommandTopic::Protection, "", -1},
      {CommandTopic::Protection, "start", -1},
      {CommandTopic::Protection, std::string(40, ' ') + "50", -1},  // over the size bound
  };
  for (const Case& c : cases) {
    const GatewayCommand command = ParseGatewayCommand(c.Topic, c.Payload);
    const std::string label = (c.Topic == CommandTopic::Starter ? "starter [" : "protection [") + c.Payload + "]";
    if (c.Expected < 0) {
      ASSERT_TRUE(std::holds_alternative<CommandRefusal>(command)) << label;
      EXPECT_FALSE(std::get<CommandRefusal>(command).Reason.empty()) << label;
    } else if (c.Topic == CommandTopic::Starter) {
      ASSERT_TRUE(std::holds_alternative<StarterCommand>(command)) << label;
      EXPECT_EQ(std::get<StarterCommand>(command).Start, c.Expected == 1) << label;
    } else {
      ASSERT_TRUE(std::holds_alternative<ProtectionCommand>(command)) << label;
      EXPECT_EQ(std::get<ProtectionCommand>(command).Amps, c.Expected) << label;
    }
  }
}

TEST(GatewayBroker, Addresses) {
  struct Case {
    std::string Url;
    std::string Host;  // empty: refused
    int Port;
    bool Tls;
  };
  const std::vector<Case> cases = {
      {"mqtt://127.0.0.1", "127.0.0.1", 1883, false},
      {"mqtt://broker.plant:1884", "broker.plant", 1884, false},
      {"mqtt://localhost/", "localhost", 1883, false},
      {"mqtts://broker", "broker", 8883, true},
      {"mqtts://broker:443", "broker", 443, true},
      {"mqtt://[::1]:1883", "::1", 1883, false},
      {"mqtt://[::1]", "::1", 1883, false},
      {"mqtt://user:secret@broker", "", 0, false},
      {"tcp://broker", "", 0, false},
      {"broker:1883", "", 0, false},
      {"mqtt://", "", 0, false},
      {"mqtt://broker:", "", 0, false},
      {"mqtt://broker:0", "", 0, false},
      {"mqtt://broker:65536", "", 0, false},
      {"mqtt://broker:12a", "", 0, false},
      {"mqtt://broker/topic", "", 0, false},
      {"mqtt://[::1", "", 0, false},
  };
  for (const Case& c : cases) {
    std::string problem;
    const auto address = ParseBrokerAddress(c.Url, &problem);
    ASSERT_EQ(address.has_value(), !c.Host.empty()) << c.Url << ": " << problem;
    if (address) {
      EXPECT_EQ(address->Host, c.Host) << c.Url;
      EXPECT_EQ(address->Port, c.Port) << c.Url;
      EXPECT_EQ(address->Tls, c.Tls) << c.Url;
    } else {
      EXPECT_FALSE(problem.empty()) << c.Url;
    }
  }
  std::string problem;
  ParseBrokerAddress("mqtt://user:secret@broker", &problem);
  EXPECT_NE(problem.find("--password-file"), std::string::npos) << problem;
}

TEST(GatewayBackoff, DoublesToTheLongestAndStartsOverAfterReset) {
  Backoff exact(500, 30000, 0.0);
  std::vector<int> delays;
  for (int i = 0; i < 9; ++i) delays.push_back(exact.NextDelayMs());
  EXPECT_EQ(delays, (std::vector<int>{500, 1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}));
  EXPECT_EQ(exact.Attempts(), 9);
  exact.Reset();
  EXPECT_EQ(exact.Attempts(), 0);
  EXPECT_EQ(exact.NextDelayMs(), 500);

  // With jitter every delay stays within its share below the exact one, and two gateways
  // seeded differently do not retry in step.
  Backoff a(500, 30000, 0.2, 11);
  Backoff b(500, 30000, 0.2, 12);
  Backoff reference(500, 30000, 0.0);
  int same = 0;
  for (int i = 0; i < 20; ++i) {
    const int exactDelay = reference.NextDelayMs();
    const int da = a.NextDelayMs();
    const int db = b.NextDelayMs();
    EXPECT_LE(da, exactDelay);
    EXPECT_GE(da, exactDelay * 8 / 10);
    EXPECT_LE(db, exactDelay);
    EXPECT_GE(db, exactDelay * 8 / 10);
    same += da == db;
  }
  EXPECT_LT(same, 3);

  // Odd settings still give a usable delay.
  Backoff odd(0, -5, 5.0);
  for (int i = 0; i < 3; ++i) EXPECT_GE(odd.NextDelayMs(), 1);
}

// --- the gateway's rules, record by record, with a broker that records what it is given -------

struct Published {
  std::string Topic;
  std::string Payload;
  int Qos;
  bool Retain;
};

struct FakeBroker {
  bool Up = true;
  std::vector<Published> Messages;
  std::vector<std::pair<std::int32_t, BusCommand>> Queued;
  CommandQueueAnswer Answer = CommandQueueAnswer::Queued;

  Gateway Make(bool allowCommands, std::vector<std::int32_t> numbers = {7, 8}) {
    return Gateway(
        GatewayTopics("veltor", "bus1"), std::move(numbers), allowCommands,
        [this](const std::string& topic, const std::string& payload, int qos, bool retain) {
          if (!Up) return false;
          Messages.push_back({topic, payload, qos, retain});
          return true;
        },
        [this](std::int32_t number, const BusCommand& command) {
          if (Answer == CommandQueueAnswer::Queued) Queued.emplace_back(number, command);
          return Answer;
        },
        [] { return std::int64_t{1766381400000}; });
  }
  std::vector<Published> On(const std::string& topic) const {
    std::vector<Published> found;
    for (const Published& m : Messages) {
      if (m.Topic == topic) found.push_back(m);
    }
    return found;
  }
  std::vector<std::string> Topics() const {
    std::vector<std::string> topics;
    for (const Published& m : Messages) topics.push_back(m.Topic);
    return topics;
  }
};

RotationRecord Healthy(std::int32_t number, std::int64_t rotation) {
  RotationRecord r;
  r.Number = number;
  r.Rotation = rotation;
  r.Wall = QDateTime::fromMSecsSinceEpoch(1766381400000 + rotation * 1760, QTimeZone::utc());
  r.Phase[0] = 41;
  r.Phase[1] = 42;
  r.Phase[2] = 40;
  r.Starter = 1;
  r.Mode = 1;
  r.Asymmetry = AlarmReport{0, 41, 42, 40};
  r.Overcurrent = AlarmReport{0, 41, 42, 40};
  r.Protection = 100;
  r.Counters = {static_cast<std::int32_t>(8 * rotation), static_cast<std::int32_t>(8 * rotation), 0};
  return r;
}

RotationRecord Silent(std::int32_t number, std::int64_t rotation) {
  RotationRecord r;
  r.Number = number;
  r.Rotation = rotation;
  r.Wall = QDateTime::fromMSecsSinceEpoch(1766381400000 + rotation * 1760, QTimeZone::utc());
  r.EndLink = LinkState::NoConnection;
  return r;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(GatewayRules, StateAvailabilityAndEventsFollowTheRecords) {
  FakeBroker broker;
  Gateway gateway = broker.Make(false);
  gateway.BrokerConnected();
  ASSERT_EQ(broker.Messages.size(), 2u) << "nothing is known of the devices yet";
  EXPECT_EQ(broker.Messages[0].Topic, "veltor/bus1/gateway");
  EXPECT_EQ(broker.Messages[0].Payload, "online");
  EXPECT_TRUE(broker.Messages[0].Retain);
  EXPECT_EQ(broker.Messages[1].Topic, "veltor/bus1/commands");
  EXPECT_EQ(broker.Messages[1].Payload, "refused");
  EXPECT_TRUE(broker.Messages[1].Retain);

  RotationRecord raised = Healthy(7, 2);
  raised.Asymmetry->Flag = 1;
  raised.Asymmetry->PhaseC = 12;
  RotationRecord unread = Healthy(7, 3);  // alarm polls not answered: no news
  unread.Asymmetry.reset();
  unread.Overcurrent.reset();
  RotationRecord overcurrent = Healthy(7, 5);
  overcurrent.Overcurrent->Flag = 1;

  struct Step {
    RotationRecord Record;
    std::string Availability;         // published on this step, or empty
    std::vector<std::string> Events;  // parts of each event published on this step
  };
  const std::vector<Step> steps = {
      {Healthy(7, 1), "online", {}},
      {raised, "", {"\"event\":\"alarm_raised\",\"alarm\":\"asymmetry\",\"phase_a\":41,\"phase_b\":42,\"phase_c\":12"}},
      {unread, "", {}},
      {Healthy(7, 4), "", {"\"event\":\"alarm_cleared\",\"alarm\":\"asymmetry\""}},
      {overcurrent, "", {"\"alarm_raised\",\"alarm\":\"overcurrent\""}},
      {Silent(7, 6), "offline", {"\"event\":\"connection_lost\",\"reason\":\"no_connection\""}},
      {Silent(7, 7), "", {}},
      {Healthy(7, 8), "online", {"\"event\":\"connection_restored\"", "\"alarm_cleared\",\"alarm\":\"overcurrent\""}},
      {Silent(8, 1), "offline", {"\"number\":8,\"event\":\"connection_lost\""}},  // silent from the start
  };
  for (const Step& step : steps) {
    broker.Messages.clear();
    gateway.Record(step.Record);
    const std::string label =
        "device " + std::to_string(*step.Record.Number) + " rotation " + std::to_string(step.Record.Rotation);
    const std::string device = "veltor/bus1/" + std::to_string(*step.Record.Number);
    const auto states = broker.On(device + "/state");
    ASSERT_EQ(states.size(), 1u) << label;
    EXPECT_EQ(states[0].Payload, RecordToJson(step.Record)) << label;
    EXPECT_TRUE(states[0].Retain) << label;
    const auto availability = broker.On(device + "/availability");
    if (step.Availability.empty()) {
      EXPECT_TRUE(availability.empty()) << label;
    } else {
      ASSERT_EQ(availability.size(), 1u) << label;
      EXPECT_EQ(availability[0].Payload, step.Availability) << label;
      EXPECT_TRUE(availability[0].Retain) << label;
    }
    const auto events = broker.On(device + "/event");
    ASSERT_EQ(events.size(), step.Events.size()) << label;
    for (std::size_t i = 0; i < events.size(); ++i) {
      EXPECT_TRUE(Has(events[i].Payload, step.Events[i])) << label << ": " << events[i].Payload;
      EXPECT_EQ(events[i].Qos, 1) << label;
      EXPECT_FALSE(events[i].Retain) << label;
    }
  }
  EXPECT_TRUE(gateway.Subscriptions().empty()) << "commands are off by default";
}

TEST(GatewayRules, AfterAnOutageOnlyTheNewestStateIsPublished) {
  FakeBroker broker;
  Gateway gateway = broker.Make(false);
  gateway.Record(Healthy(7, 1));
  gateway.Record(Healthy(8, 1));
  broker.Up = false;
  for (int rotation = 2; rotation <= 50; ++rotation) gateway.Record(Healthy(7, rotation));
  gateway.Record(Silent(8, 2));  // the event of the gap is not kept either
  EXPECT_EQ(gateway.Unpublished(), 49 + 3);
  broker.Up = true;
  broker.Messages.clear();
  gateway.BrokerConnected();
  EXPECT_EQ(broker.Topics(),
            (std::vector<std::string>{"veltor/bus1/gateway", "veltor/bus1/7/state", "veltor/bus1/7/availability",
                                      "veltor/bus1/8/state", "veltor/bus1/8/availability", "veltor/bus1/commands"}));
  EXPECT_EQ(broker.Messages[1].Payload, RecordToJson(Healthy(7, 50)));
  EXPECT_EQ(broker.Messages[2].Payload, "online");
  EXPECT_EQ(broker.Messages[4].Payload, "offline");
  for (const Published& m : broker.Messages) EXPECT_TRUE(m.Retain) << m.Topic;

  broker.Messages.clear();
  gateway.Shutdown();
  EXPECT_EQ(broker.Topics(), (std::vector<std::string>{"veltor/bus1/7/availability", "veltor/bus1/8/availability",
                                                       "veltor/bus1/gateway"}));
  for (const Published& m : broker.Messages) EXPECT_EQ(m.Payload, "offline") << m.Topic;

  // A unit never heard from is offline after a clean stop too: an earlier run may have left
  // it "online" on the broker.
  FakeBroker fresh;
  Gateway quiet = fresh.Make(false, {7, 8, 9});
  quiet.Record(Healthy(7, 1));
  quiet.Shutdown();
  EXPECT_EQ(fresh.On("veltor/bus1/9/availability").size(), 1u);
  EXPECT_EQ(fresh.On("veltor/bus1/8/availability").size(), 1u);
}

TEST(GatewayRules, CommandsAreCheckedBeforeTheyReachTheLine) {
  // Device 7 as its rotations left it: remote control without alarms unless a case says so.
  RotationRecord local = Healthy(7, 2);
  local.Mode = 0;
  RotationRecord modeUnread = Healthy(7, 2);  // remote still known from rotation 1
  modeUnread.Mode.reset();
  RotationRecord alarm = Healthy(7, 2);
  alarm.Overcurrent->Flag = 1;
  RotationRecord neverRead = Healthy(7, 1);
  neverRead.Mode.reset();
  struct Case {
    std::string Topic;
    std::string Payload;
    bool Retained;
    std::string Error;  // part of the refusal; empty: queued
    std::vector<RotationRecord> Seven = {Healthy(7, 1)};
  };
  const std::vector<Case> cases = {
      {"veltor/bus1/7/set/starter", "start", false, ""},
      {"veltor/bus1/7/set/starter", "stop", false, ""},
      {"veltor/bus1/7/set/protection", "63", false, ""},
      {"veltor/bus1/7/set/starter", "start", true, "retained commands are not obeyed"},
      {"veltor/bus1/7/set/starter", "go", false, "starter takes"},
      {"veltor/bus1/7/set/protection", "250", false, "5 to 200"},
      {"veltor/bus1/7/set/protection", "0x20", false, "5 to 200"},
      {"veltor/bus1/9/set/starter", "stop", false, "device 9 is not polled"},
      {"veltor/bus1/8/set/starter", "stop", false, "no connection to the device"},
      {"veltor/bus1/7/set/starter", "stop", false, "local control", {Healthy(7, 1), local}},
      {"veltor/bus1/7/set/protection", "63", false, "local control", {Healthy(7, 1), local}},
      {"veltor/bus1/7/set/starter", "stop", false, "", {Healthy(7, 1), modeUnread}},
      {"veltor/bus1/7/set/starter", "start", false, "alarm", {Healthy(7, 1), alarm}},
      {"veltor/bus1/7/set/starter", "stop", false, "", {Healthy(7, 1), alarm}},  // a stop is always welcome
      {"veltor/bus1/7/set/starter", "start", false, "", {alarm, Healthy(7, 3)}},  // the alarm has cleared
      {"veltor/bus1/7/set/starter", "stop", false, "control mode is not known", {neverRead}},
      {"veltor/bus1/7/set/protection", "63", false, "control mode is not known", {neverRead}},
      {"veltor/bus1/7/set/protection", " 63", false, "5 to 200"},
  };
  for (const Case& c : cases) {
    FakeBroker broker;
    Gateway gateway = broker.Make(true);
    ASSERT_EQ(gateway.Subscriptions(), (std::vector<std::string>{"veltor/bus1/+/set/+"}));
    for (const RotationRecord& record : c.Seven) gateway.Record(record);
    gateway.Record(Silent(8, 1));
    broker.Messages.clear();
    gateway.Message(c.Topic, c.Payload, c.Retained);
    const std::string label = c.Topic + " [" + c.Payload + "]";
    if (c.Error.empty()) {
      ASSERT_EQ(broker.Queued.size(), 1u) << label;
      EXPECT_TRUE(broker.Messages.empty()) << label << ": answered only once read back";
      continue;
    }
    EXPECT_TRUE(broker.Queued.empty()) << label << " reached the line";
    ASSERT_EQ(broker.Messages.size(), 1u) << label;
    const std::string number = c.Topic.substr(12, 1);
    EXPECT_EQ(broker.Messages[0].Topic, "veltor/bus1/" + number + "/set/result") << label;
    EXPECT_FALSE(broker.Messages[0].Retain) << label;
    EXPECT_TRUE(Has(broker.Messages[0].Payload, "\"ok\":false")) << broker.Messages[0].Payload;
    EXPECT_TRUE(Has(broker.Messages[0].Payload, c.Error)) << broker.Messages[0].Payload;
  }

  // Without --allow-commands a command is ignored even if one arrives; our own results are not
  // commands; a full queue and a poller that has stopped refuse.
  FakeBroker off;
  Gateway closed = off.Make(false);
  closed.Record(Healthy(7, 1));
  off.Messages.clear();
  closed.Message("veltor/bus1/7/set/starter", "start", false);
  FakeBroker on;
  Gateway open = on.Make(true);
  open.Record(Healthy(7, 1));
  on.Messages.clear();
  open.Message("veltor/bus1/7/set/result", "{\"ok\":true}", false);
  EXPECT_TRUE(off.Queued.empty() && off.Messages.empty());
  EXPECT_TRUE(on.Queued.empty() && on.Messages.empty());
  on.Answer = CommandQueueAnswer::Full;
  open.Message("veltor/bus1/7/set/starter", "stop", false);
  on.Answer = CommandQueueAnswer::NotRunning;
  open.Message("veltor/bus1/7/set/starter", "stop", false);
  ASSERT_EQ(on.Messages.size(), 2u);
  EXPECT_TRUE(Has(on.Messages[0].Payload, "8 commands wait for this unit already")) << on.Messages[0].Payload;
  EXPECT_TRUE(Has(on.Messages[1].Payload, "not being polled")) << on.Messages[1].Payload;
}

TEST(GatewayRules, EveryOutcomeOfACommandIsItsResult) {
  using Kind = BusCommandOutcome::Kind;
  const BusCommand stop{BusCommand::Kind::StarterStop, 0, {}};
  const BusCommand start{BusCommand::Kind::StarterStart, 0, {}};
  const BusCommand set63{BusCommand::Kind::ProtectionCurrent, 63, {}};
  struct Case {
    BusCommand Command;
    BusCommandOutcome Outcome;
    std::string Result;
  };
  const std::vector<Case> cases = {
      {stop, {Kind::ReadBack, 0, {}},
       "{\"number\":7,\"command\":\"starter\",\"request\":\"stop\",\"ok\":true,\"starter\":\"off\",\"time\":"},
      {stop, {Kind::ReadBack, 1, {}}, "\"ok\":false,\"starter\":\"on\",\"error\":\"the device did not take the command\""},
      {set63, {Kind::ReadBack, 63, {}}, "\"command\":\"protection\",\"request\":63,\"ok\":true,\"protection\":63,"},
      {set63, {Kind::ReadBack, 100, {}}, "\"ok\":false,\"protection\":100,\"error\":\"the device did not take"},
      {set63, {Kind::NotReadBack, {}, {}}, "\"ok\":false,\"error\":\"sent, but its value could not be read back\""},
      {start, {Kind::Replaced, {}, {}},
       "\"request\":\"start\",\"ok\":false,\"error\":\"not sent: a newer starter command replaced it\""},
      {start, {Kind::Refused, {}, "the unit is in local control"},
       "\"ok\":false,\"error\":\"not sent: the unit is in local control\""},
      {stop, {Kind::Dropped, {}, "the serial port was lost"}, "\"error\":\"not sent: the serial port was lost\""},
      {stop, {Kind::Unconfirmed, {}, "no connection to the device"},
       "\"error\":\"sent, but not read back: no connection to the device\""},
  };
  for (const Case& c : cases) {
    FakeBroker broker;
    Gateway gateway = broker.Make(true);
    gateway.CommandDone(7, c.Command, c.Outcome);
    const auto results = broker.On("veltor/bus1/7/set/result");
    ASSERT_EQ(results.size(), 1u) << c.Result;
    EXPECT_TRUE(Has(results[0].Payload, c.Result)) << results[0].Payload;
    EXPECT_EQ(results[0].Qos, 1);
    EXPECT_FALSE(results[0].Retain);
  }
}

TEST(GatewayRules, AWaitingCommandIsCheckedAgainAndTheModeIsReadAgainAfterALoss) {
  FakeBroker broker;
  Gateway gateway = broker.Make(true);
  const BusCommand start{BusCommand::Kind::StarterStart, 0, {}};
  gateway.Record(Healthy(7, 1));
  EXPECT_EQ(gateway.CommandCheck(7, start), "");
  RotationRecord local = Healthy(7, 2);
  local.Mode = 0;
  gateway.Record(local);
  EXPECT_EQ(gateway.CommandCheck(7, start), "the unit is in local control");
  RotationRecord alarm = Healthy(7, 3);
  alarm.Asymmetry->Flag = 1;
  gateway.Record(alarm);
  EXPECT_TRUE(Has(gateway.CommandCheck(7, start), "alarm"));
  EXPECT_EQ(gateway.CommandCheck(7, {BusCommand::Kind::StarterStop, 0, {}}), "");
  EXPECT_EQ(gateway.CommandCheck(9, start), "device 9 is not polled by this gateway");

  // After a lost port, and after a unit fell silent, its control mode must be read again.
  for (int loss = 0; loss < 2; ++loss) {
    gateway.Record(Healthy(7, 4 + 3 * loss));
    if (loss == 0) {
      gateway.PortLost("gone");
    } else {
      gateway.Record(Silent(7, 5 + 3 * loss));
    }
    RotationRecord back = Healthy(7, 6 + 3 * loss);
    back.Mode.reset();
    gateway.Record(back);
    EXPECT_EQ(gateway.CommandCheck(7, start), "the unit's control mode is not known yet") << loss;
    broker.Messages.clear();
    gateway.Message("veltor/bus1/7/set/protection", "63", false);
    ASSERT_EQ(broker.Messages.size(), 1u);
    EXPECT_TRUE(Has(broker.Messages[0].Payload, "control mode is not known")) << broker.Messages[0].Payload;
  }
  EXPECT_TRUE(broker.Queued.empty());
}

}  // namespace
}  // namespace veltor

namespace veltor {
namespace {

// A reloaded configuration: names in the state and the log lines, units added and removed.
TEST(GatewayRules, NamesLabelTheStateAndTheLogAndARemovedUnitIsWithdrawn) {
  FakeBroker broker;
  Gateway gateway = broker.Make(false);
  std::vector<std::string> lines;
  std::vector<std::int32_t> removed;
  gateway.OnUnitEvent = [&](std::int32_t, const std::string& line) { lines.push_back(line); };
  gateway.OnUnitRemoved = [&](std::int32_t number) {
    removed.push_back(number);
    // Called after the unit's own withdrawal was published.
    EXPECT_EQ(broker.Messages.back().Topic, "veltor/bus1/" + std::to_string(number) + "/state");
  };
  gateway.SetLabels({{7, {"Pump 3", "MCC-4"}}, {8, {"", "MCC-5"}}});
  gateway.BrokerConnected();
  gateway.Record(Healthy(7, 1));
  gateway.Record(Silent(8, 1));
  EXPECT_EQ(gateway.UnitsOnline(), 1u);
  EXPECT_EQ(gateway.UnitCount(), 2u);
  const std::vector<Published> state = broker.On("veltor/bus1/7/state");
  ASSERT_EQ(state.size(), 1u);
  EXPECT_TRUE(Has(state[0].Payload, R"({"number":7,"name":"Pump 3","location":"MCC-4","rotation":1,)"))
      << state[0].Payload;
  EXPECT_TRUE(Has(broker.On("veltor/bus1/8/state")[0].Payload, R"({"number":8,"location":"MCC-5","rotation":1,)"));
  EXPECT_EQ(lines, (std::vector<std::string>{"unit 8 (MCC-5): connection lost (no_connection)"}));
  EXPECT_EQ(gateway.UnitText(7), "unit 7 (Pump 3, MCC-4)");
  EXPECT_EQ(gateway.UnitText(9), "unit 9");

  // 8 out, 9 in: 8 "offline" and its retained state cleared; 9 waits for its first record.
  broker.Messages.clear();
  gateway.SetUnits({7, 9});
  ASSERT_EQ(broker.Messages.size(), 2u);
  EXPECT_EQ(broker.Messages[0].Topic, "veltor/bus1/8/availability");
  EXPECT_EQ(broker.Messages[0].Payload, "offline");
  EXPECT_TRUE(broker.Messages[0].Retain);
  EXPECT_EQ(broker.Messages[1].Topic, "veltor/bus1/8/state");
  EXPECT_EQ(broker.Messages[1].Payload, "");
  EXPECT_TRUE(broker.Messages[1].Retain);
  EXPECT_EQ(removed, std::vector<std::int32_t>{8});
  EXPECT_EQ(gateway.UnitCount(), 2u);
  gateway.Record(Healthy(8, 2));
  EXPECT_TRUE(broker.On("veltor/bus1/8/state").size() == 1u) << "a removed unit's late record is not published";
  gateway.Record(Healthy(9, 1));
  EXPECT_EQ(broker.On("veltor/bus1/9/state").size(), 1u);
  EXPECT_EQ(gateway.UnitsOnline(), 2u);
}

// Each command read from the broker reaches the journal once: with the topic it came on, the
// value before as last read, and what became of it; a settings refusal sends nothing.
TEST(GatewayRules, EveryCommandFromTheBrokerIsJournaledOnceWithItsOrigin) {
  FakeBroker broker;
  Gateway gateway = broker.Make(true);
  gateway.SetMqttOrigin(CommandOrigin{"svc", "veltor-gateway", "as client gw1 at broker:1883"});
  struct Entry {
    std::int32_t Number;
    std::string Via;
    std::optional<std::int32_t> Before;
    BusCommandOutcome Outcome;
  };
  std::vector<Entry> journal;
  gateway.OnJournal = [&](std::int32_t number, const BusCommand& command, const BusCommandOutcome& outcome) {
    journal.push_back({number, command.Origin.Via, command.Before, outcome});
  };
  gateway.Record(Healthy(7, 1));

  gateway.Message("veltor/bus1/7/set/protection", "63", false);
  ASSERT_EQ(broker.Queued.size(), 1u);
  EXPECT_EQ(broker.Queued[0].second.Origin.Login, "svc");
  gateway.CommandDone(7, broker.Queued[0].second, BusCommandOutcome{BusCommandOutcome::Kind::ReadBack, 63, {}});
  gateway.Message("veltor/bus1/7/set/starter", "stop", false);
  gateway.CommandDone(7, broker.Queued[1].second, BusCommandOutcome{BusCommandOutcome::Kind::ReadBack, 1, {}});
  gateway.Message("veltor/bus1/7/set/starter", "sideways", false);  // no command: answered, not journaled

  gateway.SetSettingsRefusal("only members of the group engineers may change settings, and svc is not one");
  gateway.Message("veltor/bus1/7/set/protection", "70", false);
  gateway.Message("veltor/bus1/7/set/starter", "start", false);  // the starter stays open to all
  EXPECT_EQ(broker.Queued.size(), 3u);

  ASSERT_EQ(journal.size(), 3u);
  const std::string via = "MQTT veltor/bus1/7/set/protection, as client gw1 at broker:1883";
  EXPECT_EQ(journal[0].Via, via);
  EXPECT_EQ(journal[0].Before, 100);
  EXPECT_EQ(journal[0].Outcome.Value, 63);
  EXPECT_EQ(journal[1].Via, "MQTT veltor/bus1/7/set/starter, as client gw1 at broker:1883");
  EXPECT_EQ(journal[1].Before, 1);
  EXPECT_EQ(journal[1].Outcome.Value, 1);
  EXPECT_EQ(journal[2].Outcome.What, BusCommandOutcome::Kind::Refused);
  EXPECT_EQ(journal[2].Outcome.Reason, "only members of the group engineers may change settings, and svc is not one");
  EXPECT_TRUE(Has(broker.On("veltor/bus1/7/set/result").back().Payload, "engineers")) << broker.Messages.back().Payload;
}

}  // namespace
}  // namespace veltor
