// The broker client against a real Mosquitto on loopback: delivery on the owner's thread,
// nothing kept while the broker is away, reconnection, the last will, refused logins.

#include "gateway/mqtt_client.h"

#include <gtest/gtest.h>

#include <QThread>
#include <memory>
#include <string>
#include <vector>

#include "support/mosquitto_broker.h"

namespace veltor {
namespace {

using test::MosquittoBroker;
using test::ReceivedMessage;
using test::TestSubscriber;

class MqttClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::MosquittoInstalled()) GTEST_SKIP() << "mosquitto is not installed (" << test::kMosquittoProgram << ")";
  }

  static MqttSettings SettingsFor(const MosquittoBroker& broker) {
    MqttSettings settings;
    settings.Broker = {"127.0.0.1", broker.Port(), false};
    settings.ClientId = "veltor-test-" + std::to_string(::getpid());
    settings.FirstRetryMs = 100;
    settings.LongestRetryMs = 400;
    settings.WillTopic = "t/gateway";
    settings.WillPayload = "offline";
    return settings;
  }
};

TEST_F(MqttClientTest, DeliversOnTheOwnersThreadAndReconnectsAfterTheBrokerRestarts) {
  MosquittoBroker broker;
  ASSERT_TRUE(broker.Start()) << broker.Error().toStdString();
  TestSubscriber watcher;
  ASSERT_TRUE(watcher.Connect(broker.Port(), "t/#"));

  MqttClient client(SettingsFor(broker));
  client.SetSubscriptions({"t/in/+"});
  int connects = 0;
  std::vector<std::string> losses;
  std::vector<ReceivedMessage> received;
  bool onOwnerThread = true;
  client.OnConnected = [&] {
    ++connects;
    onOwnerThread = onOwnerThread && QThread::currentThread() == qApp->thread();
  };
  client.OnDisconnected = [&](const std::string& why) { losses.push_back(why); };
  client.OnMessage = [&](const std::string& topic, const std::string& payload, bool retained) {
    onOwnerThread = onOwnerThread && QThread::currentThread() == qApp->thread();
    received.push_back({topic, payload, 0, retained});
  };
  EXPECT_FALSE(client.Publish("t/early", "x", 1, false)) << "nothing is kept before the first connection";
  ASSERT_TRUE(client.Start()) << client.Error();
  ASSERT_TRUE(TestSubscriber::Wait([&] { return connects == 1; }, 5000));
  ASSERT_TRUE(client.Publish("t/state", "one", 1, true));
  EXPECT_TRUE(watcher.WaitFor(
      "t/state", [](const ReceivedMessage& m) { return m.Payload == "one"; }, 3000));
  // Subscriptions are live once connected; the retained flag of a message comes through.
  TestSubscriber::Wait([] { return false; }, 200);
  ASSERT_TRUE(watcher.Publish("t/in/a", "hello"));
  ASSERT_TRUE(TestSubscriber::Wait([&] { return !received.empty(); }, 3000));
  EXPECT_EQ(received[0].Topic, "t/in/a");
  EXPECT_EQ(received[0].Payload, "hello");
  EXPECT_FALSE(received[0].Retained);

  broker.Stop();
  ASSERT_TRUE(TestSubscriber::Wait([&] { return !client.Connected() && losses.size() == 1; }, 5000));
  EXPECT_FALSE(client.Publish("t/state", "while away", 1, true));
  TestSubscriber::Wait([] { return false; }, 600);  // a few failed attempts
  ASSERT_TRUE(broker.Start()) << broker.Error().toStdString();
  ASSERT_TRUE(TestSubscriber::Wait([&] { return connects == 2; }, 5000)) << "no reconnection";
  ASSERT_TRUE(client.Publish("t/state", "two", 1, true));

  TestSubscriber late;  // the broker restarted without persistence: only what came after
  ASSERT_TRUE(late.Connect(broker.Port(), "t/#"));
  ReceivedMessage state;
  ASSERT_TRUE(late.WaitFor(
      "t/state", [](const ReceivedMessage& m) { return m.Retained; }, 3000, 0, &state));
  EXPECT_EQ(state.Payload, "two");
  EXPECT_TRUE(late.On("t/early").empty());
  EXPECT_TRUE(onOwnerThread);
  EXPECT_EQ(client.Connections(), 2);
}

TEST_F(MqttClientTest, LastWillOnlyWhenTheClientEndsWithoutStop) {
  MosquittoBroker broker;
  ASSERT_TRUE(broker.Start()) << broker.Error().toStdString();
  TestSubscriber watcher;
  ASSERT_TRUE(watcher.Connect(broker.Port(), "t/#"));

  for (const bool clean : {true, false}) {
    const std::size_t before = watcher.Count();
    auto client = std::make_unique<MqttClient>(SettingsFor(broker));
    ASSERT_TRUE(client->Start());
    ASSERT_TRUE(TestSubscriber::Wait([&] { return client->Connected(); }, 5000));
    ASSERT_TRUE(client->Publish("t/gateway", "online", 1, true));
    ASSERT_TRUE(watcher.WaitFor(
        "t/gateway", [](const ReceivedMessage& m) { return m.Payload == "online"; }, 3000, before));
    if (clean) client->Stop();
    client.reset();
    const bool will = watcher.WaitFor(
        "t/gateway", [](const ReceivedMessage& m) { return m.Payload == "offline"; }, clean ? 1500 : 5000, before);
    EXPECT_EQ(will, !clean) << (clean ? "a clean stop sends no last will" : "no last will after an abrupt end");
  }
}

TEST_F(MqttClientTest, RefusedLoginIsRetriedAndReported) {
  MosquittoBroker::Options options;
  options.Username = "gateway";
  options.Password = "right horse battery";
  MosquittoBroker broker(options);
  ASSERT_TRUE(broker.Start()) << broker.Error().toStdString();

  for (const std::string password : {"wrong", "right horse battery"}) {
    MqttSettings settings = SettingsFor(broker);
    settings.Username = "gateway";
    settings.Password = password;
    MqttClient client(settings);
    std::vector<std::string> log;
    client.OnLog = [&](const std::string& line) { log.push_back(line); };
    ASSERT_TRUE(client.Start());
    const bool connected = TestSubscriber::Wait([&] { return client.Connected(); }, 1500);
    if (password == "wrong") {
      EXPECT_FALSE(connected);
      int refusals = 0;
      for (const std::string& line : log) refusals += line.find("refused") != std::string::npos;
      EXPECT_GE(refusals, 2) << "the refusal is reported on every attempt";
    } else {
      EXPECT_TRUE(connected);
    }
  }
}

}  // namespace
}  // namespace veltor
