// The broker client against a real Mosquitto on loopback: delivery on the owner's thread,
// nothing kept while the broker is away, reconnection, the last will, refused logins.

#include "gateway/mqtt_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QThread>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/mosquitto_broker.h"

namespace veltor {
namespace {

using test::MosquittoBroker;
using test::ReceivedMessage;
using test::TestSubscriber;

// A broker that knows only MQTT 3.1.1: a CONNECT of another protocol level gets the 3.1.1
// refusal "unacceptable protocol version" and the connection closes; a 3.1.1 CONNECT is
// accepted and the connection held until the client leaves. Nothing else is spoken.
class Mqtt311Broker {
 public:
  Mqtt311Broker() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 4);
    // The bind address leaves the port at zero, so the kernel picks a free one; getsockname reads
    // that choice back into the same struct, and without it Port() would have nothing to return.
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, because Serve uses listener_ at once and the constructor body runs after all
    // members, including mutex_ and levels_, have been built.
    thread_ = std::thread([this] { Serve(); });
  }
  // Shutting the listener down wakes a blocked accept, whose failure ends Serve. A connection
  // still held is not cut, so the join waits until that client has left: clients must be stopped
  // or destroyed before this object.
  ~Mqtt311Broker() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  int Port() const { return port_; }
  // Returns a copy taken under the lock, since the serving thread may append while the caller
  // compares.
  std::vector<int> Levels() {
    std::lock_guard<std::mutex> lock(mutex_);
    return levels_;
  }

 private:
  // A TCP read may return fewer bytes than asked for, so this loops until size bytes are in. End
  // of stream and a read error both give false.
  static bool ReadExactly(int fd, unsigned char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::read(fd, buffer + done, size - done);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Serves one connection at a time: a second client waits in the listen backlog until the first
  // is closed. A refused client is closed at once, so its next attempt can be accepted.
  void Serve() {
    for (;;) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      unsigned char header[2] = {};
      std::vector<unsigned char> body;
      // CONNECT: 0x10, a one-byte remaining length (short CONNECTs), "\0\4MQTT", the level.
      if (ReadExactly(fd, header, 2) && header[0] == 0x10 && header[1] < 0x80) {
        // The checked header byte is below 0x80, so it is the whole length and the body is at most
        // 127 bytes.
        body.resize(header[1]);
        if (ReadExactly(fd, body.data(), body.size()) && body.size() > 6) {
          // Two length bytes and the four letters of the name fill indexes 0 to 5, which puts the
          // level at index 6; hence the check for more than 6 bytes.
          const int level = body[6];
          {
            // The lock ends with this inner block. Held through the read loop below, it would make
            // Levels() block for as long as the client stays connected.
            std::lock_guard<std::mutex> lock(mutex_);
            levels_.push_back(level);
          }
          const unsigned char connack[4] = {0x20, 0x02, 0x00, static_cast<unsigned char>(level == 4 ? 0x00 : 0x01)};
          // Level 4 stays in this loop, its bytes read and dropped, until the client closes. Level
          // 5 has been sent return code 1 and falls through to the close.
          if (::write(fd, connack, sizeof connack) == 4 && level == 4) {
            unsigned char byte = 0;
            while (::read(fd, &byte, 1) == 1) {
            }
          }
        }
      }
      ::close(fd);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<int> levels_;
};

class MqttClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::MosquittoInstalled()) GTEST_SKIP() << "mosquitto is not installed (" << test::kMosquittoProgram << ")";
  }

  // Retry delays are far below the waits in the tests, so several attempts fit into one wait. The
  // process id in the client id keeps test processes running side by side apart.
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
  // Each callback ANDs its own check into this flag, so a single call on another thread leaves it
  // false to the end.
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
  // Requires exactly one reported loss for the one broker stop, not just a closed connection.
  ASSERT_TRUE(TestSubscriber::Wait([&] { return !client.Connected() && losses.size() == 1; }, 5000));
  EXPECT_FALSE(client.Publish("t/state", "while away", 1, true));
  TestSubscriber::Wait([] { return false; }, 600);  // a few failed attempts
  ASSERT_TRUE(broker.Start()) << broker.Error().toStdString();
  ASSERT_TRUE(TestSubscriber::Wait([&] { return connects == 2; }, 5000)) << "no reconnection";
  ASSERT_TRUE(client.Publish("t/state", "two", 1, true));

  TestSubscriber late;  // the broker restarted without persistence: only what came after
  ASSERT_TRUE(late.Connect(broker.Port(), "t/#"));
  ReceivedMessage state;
  // Waiting for the retained flag shows that the restarted broker stored the message, and its
  // payload "two" that the publish refused during the outage was not sent later.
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
    // Messages from the first pass stay in the watcher. Without this starting point, the second
    // pass would accept the first pass's "online" as its own.
    const std::size_t before = watcher.Count();
    auto client = std::make_unique<MqttClient>(SettingsFor(broker));
    ASSERT_TRUE(client->Start());
    ASSERT_TRUE(TestSubscriber::Wait([&] { return client->Connected(); }, 5000));
    ASSERT_TRUE(client->Publish("t/gateway", "online", 1, true));
    ASSERT_TRUE(watcher.WaitFor(
        "t/gateway", [](const ReceivedMessage& m) { return m.Payload == "online"; }, 3000, before));
    // The two passes differ only here: both destroy the client, but one calls Stop first.
    if (clean) client->Stop();
    client.reset();
    // Absence can only be shown by waiting the full time, so the clean pass takes all of its 1500
    // ms; the other returns as soon as the will arrives, with 5000 ms as the limit.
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

  // The loop variable is a std::string, so the comparison with "wrong" below compares text, not
  // pointers.
  for (const std::string password : {"wrong", "right horse battery"}) {
    MqttSettings settings = SettingsFor(broker);
    settings.Username = "gateway";
    settings.Password = password;
    MqttClient client(settings);
    std::vector<std::string> log;
    client.OnLog = [&](const std::string& line) { log.push_back(line); };
    ASSERT_TRUE(client.Start());
    // With the wrong password this runs its full 1500 ms. Delays start at 100 ms and are capped at
    // 400 ms, which leaves room for the two or more refusals counted below.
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

TEST_F(MqttClientTest, SpeaksMqtt5AndFallsBackTo311WhenTheBrokerRefusesIt) {
  // Declared before the client, so it is destroyed after it, even when an assertion returns early;
  // its destructor waits for the client's connection to end.
  Mqtt311Broker old;
  MqttSettings settings;
  settings.Broker = {"127.0.0.1", old.Port(), false};
  settings.ClientId = "veltor-test-" + std::to_string(::getpid());
  settings.FirstRetryMs = 100;
  settings.LongestPayload = 32;
  MqttClient client(settings);
  std::vector<std::string> log;
  client.OnLog = [&](const std::string& line) { log.push_back(line); };
  ASSERT_TRUE(client.Start());
  ASSERT_TRUE(TestSubscriber::Wait([&] { return client.Connected(); }, 5000)) << "no connection after the refusal";
  EXPECT_EQ(client.ProtocolVersion(), 4);
  // The exact list means one refused attempt at level 5 and one accepted at level 4, with no
  // repeat of either.
  EXPECT_EQ(old.Levels(), (std::vector<int>{5, 4}));
  EXPECT_TRUE(TestSubscriber::Wait(
      [&] {
        for (const std::string& line : log) {
          if (line.find("does not speak MQTT 5") != std::string::npos) return true;
        }
        return false;
      },
      1000));
  client.Stop();
}

TEST_F(MqttClientTest, RetainedAndOversizedMessagesAsEachProtocolAllows) {
  MosquittoBroker broker;
  ASSERT_TRUE(broker.Start()) << broker.Error().toStdString();
  TestSubscriber publisher;
  ASSERT_TRUE(publisher.Connect(broker.Port(), "unused"));
  for (const bool mqtt5 : {true, false}) {
    // Each pass has its own topic branch. The retained message left under t/in/5/ would otherwise
    // reach the second client as it subscribes and upset the expected list.
    const std::string base = std::string("t/in/") + (mqtt5 ? "5" : "4") + "/";
    MqttSettings settings = SettingsFor(broker);
    settings.TryMqtt5 = mqtt5;
    settings.LongestPayload = 32;
    MqttClient client(settings);
    client.SetSubscriptions({base + "+"});
    std::vector<ReceivedMessage> received;
    client.OnMessage = [&](const std::string& topic, const std::string& payload, bool retained) {
      received.push_back({topic, payload, 0, retained});
    };
    ASSERT_TRUE(client.Start());
    ASSERT_TRUE(TestSubscriber::Wait([&] { return client.Connected(); }, 5000));
    EXPECT_EQ(client.ProtocolVersion(), mqtt5 ? 5 : 4);
    TestSubscriber::Wait([] { return false; }, 200);  // the subscription is in place
    ASSERT_TRUE(publisher.Publish(base + "big", std::string(100000, 'x')));
    ASSERT_TRUE(publisher.Publish(base + "retained", "r", true));
    ASSERT_TRUE(publisher.Publish(base + "last", "l"));
    // The last message serves as an end mark: the lists below expect it after the others, so once
    // it is in, a missing "big" was withheld and is not merely late.
    ASSERT_TRUE(TestSubscriber::Wait([&] { return !received.empty() && received.back().Topic == base + "last"; }, 3000));
    std::vector<std::string> topics;
    for (const ReceivedMessage& m : received) topics.push_back(m.Topic);
    if (mqtt5) {
      // The broker was told the longest packet: the big one never came.
      EXPECT_EQ(topics, (std::vector<std::string>{base + "retained", base + "last"}));
      EXPECT_TRUE(received[0].Retained) << "a retained message delivered live keeps its flag";
    } else {
      // Asserted rather than expected, because the checks below index into received.
      ASSERT_EQ(topics, (std::vector<std::string>{base + "big", base + "retained", base + "last"}));
      // One byte more than LongestPayload: of the 100000 bytes sent, 32 + 1 = 33 are handed on, so
      // the receiver can still tell an oversized payload from one of exactly 32.
      EXPECT_EQ(received[0].Payload.size(), 33u) << "cut, not copied whole";
      EXPECT_FALSE(received[1].Retained) << "MQTT 3.1.1 clears the flag on live delivery";
    }
    client.Stop();
  }
}

}  // namespace
}  // namespace veltor
