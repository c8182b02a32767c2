// The gateway's own pieces without a broker: names that may become topics, the topic layout,
// commands from the broker, broker addresses and the reconnect delays.

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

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
      {"\xC3\x28", false, false},          // broken UTF-8
      {"\xC0\xAF", false, false},          // overlong "/"
      {"\xED\xA0\x80", false, false},      // surrogate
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
      {CommandTopic::Starter, " stop\r\n", 0},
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

}  // namespace
}  // namespace veltor
