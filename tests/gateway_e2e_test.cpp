// The gateway end to end: a real Mosquitto broker on loopback, the simulator serving units 7
// and 8 on a pseudo-terminal, veltor-gateway between them, and a subscriber as a dashboard
// would be.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "gateway/gateway_program.h"
#include "serial/qt_com_port.h"
#include "history/journal.h"
#include "history/journal_chain.h"
#include "support/gateway_process.h"
#include "support/heard_commands.h"
#include "support/journal_expect.h"
#include "support/mosquitto_broker.h"
#include "support/sim_process.h"
#include "support/simulated_adapter.h"

namespace veltor {
namespace {

using test::GatewayProcess;
using test::MosquittoBroker;
using test::ReceivedMessage;
using test::SimProcess;
using test::TestSubscriber;

// Places the gateway between a simulated serial line and a local Mosquitto broker and judges it
// from both ends: by the messages a subscriber receives and by the simulator's own status. The
// fixture starts a simulator; each test starts its broker and then the subscribers and gateways it
// needs. Received messages pile up in a subscriber, so a test takes Count() as a mark before it
// acts and then looks only at messages from there on. Many waits are multiples of this constant, 2
// * 8 * 220 = 3520 ms, so 3 * kRotationsMs allows about 10.6 s.
constexpr int kRotationsMs = 2 * 8 * 220;  // one rotation of each of the two units

// A payload that is not a JSON object gives an empty object. Its fields then read as undefined, so
// a matcher just does not match and the wait goes on.
QJsonObject Json(const ReceivedMessage& message) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(message.Payload)).object();
}

// Null and missing values are not doubles and fail, so an unread phase cannot pass as 0 A. With 50
// expected, 48 to 52 are accepted.
bool Near(const QJsonValue& value, int expected) {
  return value.isDouble() && std::abs(value.toInt() - expected) <= 2;  // the simulator's noise
}

// For waits where the topic alone decides.
const auto kAny = [](const ReceivedMessage&) { return true; };
// The payload is captured by value, so the matcher does not depend on the caller's string.
auto PayloadIs(const std::string& payload) {
  return [payload](const ReceivedMessage& m) { return m.Payload == payload; };
}
// Compares type as well as value: 61 matches the number 61 but not the text "61". A missing key is
// undefined and matches none of the values used here.
auto JsonHas(const char* key, QJsonValue value) {
  return [key, value](const ReceivedMessage& m) { return Json(m).value(QLatin1String(key)) == value; };
}

// Milliseconds since local midnight, to compare a message's arrival with the time of day of a
// command in the simulator's log. An arrival at 08:00:01.500 local time gives 28801500.
std::int64_t DayMs(std::int64_t wallMs) { return QDateTime::fromMSecsSinceEpoch(wallMs).time().msecsSinceStartOfDay(); }

// A loopback port whose listener never takes a connection: its accept queue is full, so a
// connect to it waits in the TCP handshake until the system gives up (minutes).
class UnansweredPort {
 public:
  // Binds to port 0, so the system picks a free port, and reads the chosen one back with
  // getsockname. The same address, now with that port, is then used to connect the fillers.
  UnansweredPort() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 0);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // On Linux a backlog of 0 still admits one connection, so the first filler takes that place
    // and the second finds the queue full. They are non-blocking because a blocking connect of the
    // second would hang here.
    for (int i = 0; i < 2; ++i) {
      const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
      fillers_.push_back(filler);
    }
  }
  ~UnansweredPort() {
    for (const int fd : fillers_) ::close(fd);
    ::close(listener_);
  }
  // The object owns its descriptors; a copy would close them a second time.
  UnansweredPort(const UnansweredPort&) = delete;
  UnansweredPort& operator=(const UnansweredPort&) = delete;
  int Port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  // Client ends of the connections that fill the queue, held open until the destructor runs.
  std::vector<int> fillers_;
};

// Only the simulator is common to the tests. The broker is local to each test because some need
// TLS or a restart. Tests that need other simulator arguments replace sim_ before they start a
// gateway.
class GatewayE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also skips the test body, so without the broker program these tests count as
    // skipped, not failed.
    if (!test::MosquittoInstalled()) GTEST_SKIP() << "mosquitto is not installed (" << test::kMosquittoProgram << ")";
    sim_ = std::make_unique<SimProcess>(QStringLiteral(VELTOR_SIM_PROGRAM), QStringList{"--number", "7,8", "--quiet"});
    ASSERT_TRUE(sim_->Start()) << sim_->Error().toStdString();
  }

  // The gateway on the simulator's line for `broker`, topics under veltor/test.
  std::unique_ptr<GatewayProcess> StartGateway(
      const MosquittoBroker& broker, QStringList extra = {},
      QProcessEnvironment environment = QProcessEnvironment::systemEnvironment()) {
    // The pseudo-terminal's path is read at this moment, so the simulator has to be running, and a
    // test that replaces sim_ must do so first.
    QStringList args{"-p", sim_->PtyPath(), "-n", "7,8", "--mqtt", broker.Url(), "--bus", "test"};
    auto gateway = std::make_unique<GatewayProcess>(QStringLiteral(VELTOR_GATEWAY_PROGRAM), args + extra, environment);
    // Not an ASSERT, because those can only be used in functions that return void.
    EXPECT_TRUE(gateway->Start());
    return gateway;
  }

  // Outlives the gateways, which are local to the test bodies, except where a test resets it to
  // take the line away.
  std::unique_ptr<SimProcess> sim_;
};

TEST_F(GatewayE2e, RetainedStateAvailabilityAndEventsFollowTheUnits) {
  MosquittoBroker broker;
  ASSERT_TRUE(broker.Start()) << broker.Error().toStdString();
  // The units are set up before the gateway starts, so even its first states must show these
  // values. They differ on purpose: unit 7 has a load but its starter is off, unit 8 runs in local
  // mode with a protection current of its own.
  ASSERT_EQ(sim_->Command("load 7 50 60 70").left(2), "ok");
  ASSERT_EQ(sim_->Command("load 8 120 121 119").left(2), "ok");
  ASSERT_EQ(sim_->Command("protection 8 150").left(2), "ok");
  ASSERT_EQ(sim_->Command("mode 8 local").left(2), "ok");
  ASSERT_EQ(sim_->Command("starter 7 off").left(2), "ok");
  auto gateway = StartGateway(broker);

  TestSubscriber watcher;
  ASSERT_TRUE(watcher.Connect(broker.Port(), "veltor/test/#"));
  ASSERT_TRUE(watcher.WaitFor("veltor/test/8/state", kAny, 3 * kRotationsMs)) << gateway->Errors().toStdString();

  // A dashboard that connects late sees every unit at once, from the broker's retained copy.
  TestSubscriber late;
  ASSERT_TRUE(late.Connect(broker.Port(), "veltor/test/#"));
  // Five retained messages are due: the gateway's own, and availability and state for each of the
  // two units.
  ASSERT_TRUE(TestSubscriber::Wait([&] { return late.Count() >= 5; }, 2000));
  for (const char* topic : {"veltor/test/gateway", "veltor/test/7/availability", "veltor/test/8/availability"}) {
    const auto got = late.On(topic);
    ASSERT_EQ(got.size(), 1u) << topic;
    EXPECT_TRUE(got[0].Retained) << topic;
    EXPECT_EQ(got[0].Payload, "online") << topic;
  }
  // The expected values come from the simulator, not from the commands above, so fields the test
  // did not set are checked against the real unit too.
  const auto status = sim_->Status();
  for (const int number : {7, 8}) {
    const std::string topic = "veltor/test/" + std::to_string(number) + "/state";
    const auto got = late.On(topic);
    ASSERT_EQ(got.size(), 1u) << topic;
    EXPECT_TRUE(got[0].Retained);
    const QJsonObject state = Json(got[0]);
    const QString unit = QStringLiteral("device.%1.").arg(number);
    const QStringList load = status.value(unit + "load").split(',');
    ASSERT_EQ(load.size(), 3) << topic;
    EXPECT_EQ(state.value("number").toInt(), number);
    EXPECT_TRUE(state.value("time").toString().endsWith('Z')) << topic;
    int phasesRead = 0;
    // The phases 0, 1 and 2 are the fields phase_a, phase_b and phase_c. For unit 7 each must be
    // near 0 although its load is 50, 60 and 70, because its starter is off.
    for (int phase = 0; phase < 3; ++phase) {
      const QJsonValue value = state.value(QStringLiteral("phase_%1").arg(QChar('a' + phase)));
      // An unread phase is skipped here and shows up in the count after the loop.
      if (value.isNull()) continue;
      ++phasesRead;
      // The load flows only while the starter is on.
      const int expected = status.value(unit + "starter") == "on" ? load[phase].toInt() : 0;
      EXPECT_TRUE(Near(value, expected)) << topic << " phase " << phase << ": " << got[0].Payload;
    }
    EXPECT_EQ(phasesRead, 3) << "a clean line answers every poll: " << got[0].Payload;
    EXPECT_EQ(state.value("starter").toString(), status.value(unit + "starter")) << got[0].Payload;
    EXPECT_EQ(state.value("mode").toString(), status.value(unit + "mode")) << got[0].Payload;
    EXPECT_EQ(state.value("protection").toInt(), status.value(unit + "protection").toInt()) << got[0].Payload;
    EXPECT_EQ(state.value("link").toString(), "ok");
    EXPECT_FALSE(state.value("overcurrent_alarm").toBool());
  }

  // An alarm is an event, not retained, at QoS 1.
  std::size_t mark = watcher.Count();
  ASSERT_EQ(sim_->Command("alarm 7 overcurrent on").left(2), "ok");
  ReceivedMessage event;
  ASSERT_TRUE(watcher.WaitFor("veltor/test/7/event", JsonHas("event", "alarm_raised"), 3 * kRotationsMs, mark, &event));
  EXPECT_EQ(Json(event).value("alarm").toString(), "overcurrent");
  EXPECT_FALSE(event.Retained);
  EXPECT_EQ(event.Qos, 1);
  ASSERT_EQ(sim_->Command("alarm 7 overcurrent off").left(2), "ok");
  EXPECT_TRUE(watcher.WaitFor("veltor/test/7/event", JsonHas("event", "alarm_cleared"), 3 * kRotationsMs, mark));

  // A unit falls silent: offline and an event; its neighbour stays online. It comes back.
  mark = watcher.Count();
  ASSERT_EQ(sim_->Command("silent 8 on").left(2), "ok");
  ASSERT_TRUE(watcher.WaitFor("veltor/test/8/availability", PayloadIs("offline"), 3 * kRotationsMs, mark));
  ASSERT_TRUE(watcher.WaitFor("veltor/test/8/event", JsonHas("event", "connection_lost"), 1000, mark, &event));
  // A unit that does not answer on a working line; the test with the unplugged adapter expects
  // port_lost instead.
  EXPECT_EQ(Json(event).value("reason").toString(), "no_connection");
  EXPECT_FALSE(event.Retained);
  ReceivedMessage silentState;
  EXPECT_TRUE(
      watcher.WaitFor("veltor/test/8/state", JsonHas("link", "no_connection"), 3 * kRotationsMs, mark, &silentState));
  // The values read before the silence must not live on in the state; they turn to null.
  EXPECT_TRUE(Json(silentState).value("phase_b").isNull()) << "no old value shown as current";
  ASSERT_EQ(sim_->Command("silent 8 off").left(2), "ok");
  EXPECT_TRUE(watcher.WaitFor("veltor/test/8/availability", PayloadIs("online"), 3 * kRotationsMs, mark));
  EXPECT_TRUE(watcher.WaitFor("veltor/test/8/event", JsonHas("event", "connection_restored"), 1000, mark));
  // Goes through the whole history, so even a short offline of the neighbour would show. It has to
  // run before the gateway is stopped, since the stop marks unit 7 offline as well.
  for (const ReceivedMessage& m : watcher.Messages()) {
    if (m.Topic == "veltor/test/7/availability") {
      EXPECT_EQ(m.Payload, "online");
    }
  }

  // A clean stop says so, and SIGTERM is a clean stop: status 0.
  mark = watcher.Count();
  EXPECT_EQ(gateway->Terminate(), 0) << gateway->Errors().toStdString();
  EXPECT_TRUE(watcher.WaitFor("veltor/test/gateway", PayloadIs("offline"), 3000, mark));
  EXPECT_TRUE(watcher.WaitFor("veltor/test/7/availability", PayloadIs("offline"), 3000, mark));
}

// At the line's pace the default plan asks the protection current every 4th rotation only, yet
// a protection command is read back in the rotations right after it; the states say which
// values they hold, and nothing collides on the simulator's line.
TEST_F(GatewayE2e, AtTheLinesPaceACommandIsReadBackAndTheStatesHoldOnlyWhatWasAsked) {
  MosquittoBroker broker;
  ASSERT_TRUE(broker.Start()) << broker.Error().toStdString();
  TestSubscriber watcher;
  ASSERT_TRUE(watcher.Connect(broker.Port(), "veltor/test/#"));
  // The subscriber is connected before the gateway starts, so it sees the states from the first
  // rotation on.
  auto gateway = StartGateway(broker, {"--allow-commands", "--interval", "line"});
  ASSERT_TRUE(watcher.WaitFor("veltor/test/8/state", kAny, 3 * kRotationsMs)) << gateway->Errors().toStdString();

  std::size_t mark = watcher.Count();
  ASSERT_TRUE(watcher.Publish("veltor/test/8/set/protection", "63"));
  ReceivedMessage result;
  // Five times the constant, because the answer comes only after the command was written and the
  // value read again.
  ASSERT_TRUE(watcher.WaitFor("veltor/test/8/set/result", kAny, 5 * kRotationsMs, mark, &result))
      << gateway->Errors().toStdString();
  EXPECT_TRUE(Json(result).value("ok").toBool()) << result.Payload;
  EXPECT_EQ(Json(result).value("protection").toInt(), 63) << result.Payload;

  mark = watcher.Count();
  // A condition that is never true makes this a plain pause, here of 7040 ms. At about 0.7 s a
  // rotation that is some ten states; five are required below.
  TestSubscriber::Wait([] { return false; }, 2 * kRotationsMs);
  std::vector<QJsonObject> states;
  const std::vector<ReceivedMessage> messages = watcher.Messages();
  for (std::size_t i = mark; i < messages.size(); ++i) {
    if (messages[i].Topic == "veltor/test/8/state") states.push_back(Json(messages[i]));
  }
  ASSERT_GE(states.size(), 5u) << "a rotation of two units every ~0.7 s";
  // The rotation that read the command back may still come first.
  for (std::size_t i = 1; i < states.size(); ++i) {
    const QJsonObject& state = states[i];
    const int rotation = state.value("rotation").toInt();
    // Rotations 1, 5, 9 and so on hold the protection current: for 5, (5 - 1) % 4 is 0 and a value
    // is due; for 6 the remainder is 1 and the field must be null.
    EXPECT_EQ(state.value("protection").isNull(), (rotation - 1) % 4 != 0) << rotation;
    if (!state.value("protection").isNull()) {
      EXPECT_EQ(state.value("protection").toInt(), 63);
    }
    EXPECT_EQ(state.value("link").toString(), "ok");
    EXPECT_EQ(state.value("errors").toInt(), 0);
  }
  // The simulator's status is a map of texts, so the counter is compared as one.
  EXPECT_EQ(sim_->Status().value("counters.collisions"), "0");
}

TEST_F(GatewayE2e, KilledGatewayIsMarkedOfflineByTheLastWill) {
  MosquittoBroker broker;
  ASSERT_TRUE(broker.Start()) << broker.Error().toStdString();
  TestSubscriber watcher;
  ASSERT_TRUE(watcher.Connect(broker.Port(), "veltor/test/#"));
  auto gateway = StartGateway(broker);
  // The broker learns the last will when the gateway connects, so the kill has to wait until the
  // gateway is known to be online.
  ASSERT_TRUE(watcher.WaitFor("veltor/test/gateway", PayloadIs("online"), 5000)) << gateway->Errors().toStdString();
  ASSERT_TRUE(watcher.WaitFor("veltor/test/7/state", kAny, 2 * kRotationsMs));
  const std::size_t mark = watcher.Count();
  // A killed process cannot send anything more, so the offline that follows can only be the broker
  // publishing the will.
  gateway->Kill();
  ReceivedMessage will;
  ASSERT_TRUE(watcher.WaitFor("veltor/test/gateway", PayloadIs("offline"), 5000, mark, &will));
  TestSubscriber late;  // and it stays so for whoever asks later
  ASSERT_TRUE(late.Connect(broker.Port(), "veltor/test/gateway"));
  EXPECT_TRUE(late.WaitFor(
      "veltor/test/gateway", [](const ReceivedMessage& m) { return m.Retained && m.Payload == "offline"; }, 2000));
}

TEST_F(GatewayE2e, PollingGoesOnWhileTheBrokerIsDownAndStateIsRepublished) {
  MosquittoBroker broker;
  ASSERT_TRUE(broker.Start()) << broker.Error().toStdString();
  auto gateway = StartGateway(broker);
  std::int64_t rotationBefore = 0;
  {
    // In a scope of its own, so this subscriber is gone before its broker stops. What it leaves
    // behind is the rotation number that the state after the restart must exceed.
    TestSubscriber watcher;
    ASSERT_TRUE(watcher.Connect(broker.Port(), "veltor/test/#"));
    ReceivedMessage state;
    ASSERT_TRUE(watcher.WaitFor("veltor/test/8/state", kAny, 3 * kRotationsMs, 0, &state))
        << gateway->Errors().toStdString();
    rotationBefore = Json(state).value("rotation").toInt();
  }
  broker.Stop();
  // With the broker down there are no messages to look at, so polling is measured on the line, by
  // how many replies the simulator sends during the pause.
  const int repliesBefore = sim_->Status().value("counters.replies").toInt();
  TestSubscriber::Wait([] { return false; }, 2 * kRotationsMs);
  const int repliesDuring = sim_->Status().value("counters.replies").toInt();
  EXPECT_GE(repliesDuring - repliesBefore, 20) << "polling stopped with the broker";
  ASSERT_TRUE(gateway->Running()) << gateway->Errors().toStdString();

  // The gateway still holds the URL it was started with and has to find the broker there by
  // itself; it is not restarted.
  ASSERT_TRUE(broker.Start()) << broker.Error().toStdString();
  // The broker keeps nothing across the restart: whatever is retained now was republished.
  TestSubscriber watcher;
  ASSERT_TRUE(watcher.Connect(broker.Port(), "veltor/test/#"));
  ReceivedMessage state;
  ASSERT_TRUE(watcher.WaitFor("veltor/test/gateway", PayloadIs("online"), 10000)) << gateway->Errors().toStdString();
  ASSERT_TRUE(watcher.WaitFor("veltor/test/8/state", kAny, 2000, 0, &state));
  // More than one rotation ahead, as polling went on during the outage. A state kept from the
  // moment the connection broke would not pass.
  EXPECT_GT(Json(state).value("rotation").toInt(), rotationBefore + 1) << "the newest state, not the one from before";
  EXPECT_TRUE(watcher.WaitFor("veltor/test/7/availability", PayloadIs("online"), 2000));
  EXPECT_TRUE(gateway->Errors().contains("mqtt: connection lost")) << gateway->Errors().toStdString();
}

TEST_F(GatewayE2e, CommandsOnlyWhenAllowedCheckedAndReadBack) {
  MosquittoBroker broker;
  ASSERT_TRUE(broker.Start()) << broker.Error().toStdString();
  TestSubscriber watcher;
  ASSERT_TRUE(watcher.Connect(broker.Port(), "veltor/test/#"));

  {
    // First a gateway without --allow-commands. The pause after the command gives it two
    // rotations' time to do the wrong thing, since there is no message to wait for.
    auto closed = StartGateway(broker);
    ASSERT_TRUE(watcher.WaitFor("veltor/test/8/state", kAny, 3 * kRotationsMs)) << closed->Errors().toStdString();
    ASSERT_TRUE(watcher.Publish("veltor/test/8/set/starter", "stop"));
    TestSubscriber::Wait([] { return false; }, 2 * kRotationsMs);
    EXPECT_EQ(sim_->Status().value("device.8.starter"), "on") << "obeyed without --allow-commands";
    // Not even a refusal is published: without the option, commands get no answer at all.
    EXPECT_TRUE(watcher.On("veltor/test/8/set/result").empty());
    // Stopped before the next gateway starts, because both use the same line and the same bus
    // name.
    closed->Terminate();
  }

  auto gateway = StartGateway(broker, {"--allow-commands"});
  std::size_t mark = watcher.Count();
  // Only a state after the mark shows that the new gateway has read unit 8. Earlier, a command
  // could be refused because the control mode is not known yet.
  ASSERT_TRUE(watcher.WaitFor("veltor/test/8/state", kAny, 3 * kRotationsMs, mark)) << gateway->Errors().toStdString();

  struct Case {
    std::string Topic;
    std::string Payload;
    bool Ok;
    // Null for a command that is to be refused; the result must then carry an error text instead.
    const char* Key;  // read-back field of the result
    QJsonValue Value;
    QString Status;  // simulator status key and its value afterwards
    QString StatusValue;
  };
  // The order matters, since each case starts from what the one before it left. The refused 250
  // must leave the 63 of the second case, and "stop now" must leave the starter off as the first
  // case set it.
  const std::vector<Case> cases = {
      {"veltor/test/8/set/starter", "stop", true, "starter", "off", "device.8.starter", "off"},
      {"veltor/test/8/set/protection", "63", true, "protection", 63, "device.8.protection", "63"},
      {"veltor/test/8/set/protection", "250", false, nullptr, {}, "device.8.protection", "63"},
      {"veltor/test/8/set/starter", "stop now", false, nullptr, {}, "device.8.starter", "off"},
      {"veltor/test/8/set/starter", "start", true, "starter", "on", "device.8.starter", "on"},
  };
  for (const Case& c : cases) {
    mark = watcher.Count();
    ASSERT_TRUE(watcher.Publish(c.Topic, c.Payload));
    ReceivedMessage result;
    ASSERT_TRUE(watcher.WaitFor("veltor/test/8/set/result", kAny, 5 * kRotationsMs, mark, &result))
        << c.Payload << ": " << gateway->Errors().toStdString();
    const QJsonObject answer = Json(result);
    EXPECT_EQ(answer.value("ok").toBool(), c.Ok) << c.Payload << ": " << result.Payload;
    if (c.Key) {
      EXPECT_EQ(answer.value(c.Key), c.Value) << result.Payload;
    } else {
      EXPECT_FALSE(answer.value("error").toString().isEmpty()) << result.Payload;
    }
    EXPECT_FALSE(result.Retained);
    // Asked from the simulator after the result has arrived, so a confirmed command must already
    // have taken effect on the unit.
    const auto status = sim_->Status();
    // A refused command leaves the unit as it was: it never reached the line.
    EXPECT_EQ(status.value(c.Status), c.StatusValue) << c.Payload;
  }
  gateway->Terminate();

  // With a settings group the gateway's account is not in, a protection current is refused
  // and never reaches the line; the starter stays open.
  auto restricted = StartGateway(broker, {"--allow-commands", "--settings-group", "no-such-group-here"});
  mark = watcher.Count();
  ASSERT_TRUE(watcher.WaitFor("veltor/test/8/state", kAny, 3 * kRotationsMs, mark)) << restricted->Errors().toStdString();
  // 70 A lies within the permitted 5 to 200, so the group is the only ground left to refuse it.
  ASSERT_TRUE(watcher.Publish("veltor/test/8/set/protection", "70"));
  ReceivedMessage refused;
  ASSERT_TRUE(watcher.WaitFor("veltor/test/8/set/result", kAny, 5 * kRotationsMs, mark, &refused));
  EXPECT_TRUE(refused.Payload.find("no-such-group-here") != std::string::npos) << refused.Payload;
  EXPECT_EQ(sim_->Status().value("device.8.protection"), "63");
  restricted->Terminate();

  // Each command read from the broker is in the journal once, with its topic and outcome.
  const QString by = QStringLiteral(", by %1 with veltor-gateway \\(MQTT veltor/test/8/set/%2, as client [^ ]+ at [^ ]+\\): ")
                         .arg(QString::fromStdString(LoginName()));
  // Regular expressions, in the order of the commands. The text in by has its user name filled in
  // and still one open place, which by.arg() fills with starter or protection. The 250, the "stop
  // now" and the stop that the first gateway ignored have no entry here.
  const QStringList expected{
      "^starter stop to device 8 on [^ ]+, before on" + by.arg("starter") + "confirmed by the next reading \\(off\\)$",
      "^protection current 63 A to device 8 on [^ ]+, before [0-9]+ A" + by.arg("protection") +
          "confirmed by the next reading \\(63 A\\)$",
      "^starter start to device 8 on [^ ]+, before off" + by.arg("starter") + "confirmed by the next reading \\(on\\)$",
      "^protection current 70 A to device 8 on [^ ]+, before 63 A" + by.arg("protection") +
          "refused: only members of the group no-such-group-here may change settings, and there is no such group; "
          "nothing was sent$",
  };
  test::ExpectJournalMatches(Journal::DefaultDirectory(), expected);
  // Two gateway processes, one after the other, added to this journal; the chain has to hold
  // across the change from one to the other.
  EXPECT_TRUE(VerifyJournalChain(Journal::DefaultDirectory()).Intact);
}

TEST_F(GatewayE2e, UnpluggedAdapterTakesTheUnitsOfflineUntilItReturns) {
  MosquittoBroker broker;
  ASSERT_TRUE(broker.Start()) << broker.Error().toStdString();
  QTemporaryDir dir;
  const QString link = dir.filePath("adapter");
  // The gateway is given this link and not the pseudo-terminal's own path, so a second simulator
  // started with the same arguments turns up under the same name.
  const QStringList simArgs{"--number", "7,8", "--quiet", "--link", link};
  sim_ = std::make_unique<SimProcess>(QStringLiteral(VELTOR_SIM_PROGRAM), simArgs);
  ASSERT_TRUE(sim_->Start()) << sim_->Error().toStdString();
  TestSubscriber watcher;
  ASSERT_TRUE(watcher.Connect(broker.Port(), "veltor/test/#"));
  GatewayProcess gateway(QStringLiteral(VELTOR_GATEWAY_PROGRAM),
                         {"-p", link, "-n", "7,8", "--mqtt", broker.Url(), "--bus", "test"});
  ASSERT_TRUE(gateway.Start());
  ASSERT_TRUE(watcher.WaitFor("veltor/test/8/availability", PayloadIs("online"), 3 * kRotationsMs))
      << gateway.Errors().toStdString();

  std::size_t mark = watcher.Count();
  ReceivedMessage before;
  // The mark makes this a fresh state. Its rotation and request counts are the baseline for the
  // comparison at the end.
  ASSERT_TRUE(watcher.WaitFor("veltor/test/8/state", kAny, 2 * kRotationsMs, mark, &before));
  mark = watcher.Count();
  sim_.reset();  // the line goes away
  ReceivedMessage event;
  for (const char* number : {"7", "8"}) {
    const std::string device = std::string("veltor/test/") + number;
    EXPECT_TRUE(watcher.WaitFor(device + "/availability", PayloadIs("offline"), 5000, mark)) << number;
    ASSERT_TRUE(watcher.WaitFor(device + "/event", JsonHas("event", "connection_lost"), 1000, mark, &event));
    // The port itself is gone, which is told apart from a unit that stays silent on a working
    // line. Only the start of the reason is compared, as more text may follow.
    EXPECT_TRUE(Json(event).value("reason").toString().startsWith("port_lost")) << event.Payload;
  }
  // Losing the port must not end the program; the rest of the test depends on this same process
  // finding the line again.
  ASSERT_TRUE(gateway.Running()) << gateway.Errors().toStdString();

  mark = watcher.Count();
  sim_ = std::make_unique<SimProcess>(QStringLiteral(VELTOR_SIM_PROGRAM), simArgs);
  ASSERT_TRUE(sim_->Start()) << sim_->Error().toStdString();
  for (const char* number : {"7", "8"}) {
    const std::string device = std::string("veltor/test/") + number;
    EXPECT_TRUE(watcher.WaitFor(device + "/availability", PayloadIs("online"), 4 * kRotationsMs, mark))
        << number << ": " << gateway.Errors().toStdString();
    EXPECT_TRUE(watcher.WaitFor(device + "/event", JsonHas("event", "connection_restored"), 1000, mark)) << number;
  }
  // The unit's rotations and counters go on from where they were.
  ReceivedMessage after;
  // Asking for link "ok" passes over states that may still tell of the lost line.
  ASSERT_TRUE(watcher.WaitFor("veltor/test/8/state", JsonHas("link", "ok"), 2 * kRotationsMs, mark, &after));
  // The simulator is a new process, so the growing numbers show that the gateway kept its own
  // counts through the outage.
  EXPECT_GT(Json(after).value("rotation").toInt(), Json(before).value("rotation").toInt()) << after.Payload;
  EXPECT_GT(Json(after).value("requests").toInt(), Json(before).value("requests").toInt()) << after.Payload;
}

// The gateway run in this process, so that its port lists the simulator's pseudo-terminal as a
// converter with a serial number: pulled, and back under another name.
TEST_F(GatewayE2e, AConverterBackUnderAnotherNameIsFoundAgainAndPollingGoesOn) {
  MosquittoBroker broker;
  ASSERT_TRUE(broker.Start()) << broker.Error().toStdString();
  QTemporaryDir dir;
  QString adapterPath = dir.filePath("adapter");
  sim_ = std::make_unique<SimProcess>(QStringLiteral(VELTOR_SIM_PROGRAM),
                                      QStringList{"--number", "7,8", "--quiet", "--link", adapterPath});
  ASSERT_TRUE(sim_->Start()) << sim_->Error().toStdString();
  TestSubscriber watcher;
  ASSERT_TRUE(watcher.Connect(broker.Port(), "veltor/test/#"));

  // Stands in for the command line of the other tests: same port, units, broker and bus. Commands
  // are not enabled.
  GatewayOptions options;
  options.Common.Program = "veltor-gateway";
  options.Common.Port = adapterPath.toStdString();
  options.Common.Quiet = true;
  options.Broker = broker.Url().toStdString();
  options.Bus = "test";
  // The port is handed in ready made, with a port list in which the simulator's line appears as an
  // adapter. That list is what a separate gateway process could not be given.
  GatewayProgram program(options, {7, 8}, std::make_unique<QtComPort>(QStringList{}, test::SimulatedAdapter(adapterPath)));
  ASSERT_EQ(program.Begin(), 0);
  ASSERT_TRUE(watcher.WaitFor("veltor/test/8/availability", PayloadIs("online"), 3 * kRotationsMs));
  ReceivedMessage before;
  // Count() is taken in the call itself, so a state that is already there does not count and the
  // baseline is a new one.
  ASSERT_TRUE(watcher.WaitFor("veltor/test/8/state", kAny, 2 * kRotationsMs, watcher.Count(), &before));

  std::size_t mark = watcher.Count();
  // Unlike a reset of sim_, this keeps the simulator, which can then put the line back under
  // another name.
  ASSERT_TRUE(sim_->Unplug());
  for (const char* number : {"7", "8"}) {
    const std::string device = std::string("veltor/test/") + number;
    EXPECT_TRUE(watcher.WaitFor(device + "/availability", PayloadIs("offline"), 5000, mark)) << number;
  }
  mark = watcher.Count();
  // The gateway's options still hold the old path. It has to recognise the adapter by something
  // other than its name to reach the units again.
  adapterPath = dir.filePath("adapter-renamed");
  ASSERT_FALSE(sim_->Replug(adapterPath).isEmpty()) << sim_->Error().toStdString();
  for (const char* number : {"7", "8"}) {
    const std::string device = std::string("veltor/test/") + number;
    EXPECT_TRUE(watcher.WaitFor(device + "/availability", PayloadIs("online"), 4 * kRotationsMs, mark)) << number;
    EXPECT_TRUE(watcher.WaitFor(device + "/event", JsonHas("event", "connection_restored"), 1000, mark)) << number;
  }
  ReceivedMessage after;
  ASSERT_TRUE(watcher.WaitFor("veltor/test/8/state", JsonHas("link", "ok"), 2 * kRotationsMs, mark, &after));
  EXPECT_GT(Json(after).value("rotation").toInt(), Json(before).value("rotation").toInt()) << after.Payload;

  mark = watcher.Count();
  // What SIGTERM does for a separate process is called directly here, and it must lead to the same
  // retained offline.
  program.Stop();
  EXPECT_TRUE(watcher.WaitFor("veltor/test/gateway", PayloadIs("offline"), 3000, mark));
}

TEST_F(GatewayE2e, TlsWithClientCertificateAndLogin) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  test::TestCertificates certificates;
  ASSERT_TRUE(certificates.Make(dir.path())) << certificates.Error.toStdString();
  MosquittoBroker::Options options;
  options.Tls = &certificates;
  options.Username = "gateway";
  options.Password = "s3cret-for-the-test";
  MosquittoBroker broker(options);
  ASSERT_TRUE(broker.Start()) << broker.Error().toStdString();

  QFile passwordFile(dir.filePath("password"));
  ASSERT_TRUE(passwordFile.open(QIODevice::WriteOnly));
  // The file ends in a newline that is not part of the password; the login below works only if the
  // gateway leaves it off.
  passwordFile.write("s3cret-for-the-test\n");
  // Readable by the owner only, because the test later requires that the gateway does not warn
  // about other users.
  passwordFile.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
  passwordFile.close();

  TestSubscriber watcher;
  // Certificates and login are set before Connect, since the broker demands both for the
  // connection.
  watcher.UseTls(certificates);
  watcher.UseLogin("gateway", "s3cret-for-the-test");
  ASSERT_TRUE(watcher.Connect(broker.Port(), "veltor/test/#")) << broker.Log().toStdString();

  // A wrong password (here from the environment) and a broker certificate from another CA
  // both get nowhere.
  QTemporaryDir otherDir;
  // A complete second set of certificates, of which only the CA file is used: valid in itself, but
  // not the issuer of the broker's certificate.
  test::TestCertificates other;
  ASSERT_TRUE(other.Make(otherDir.path())) << other.Error.toStdString();
  QProcessEnvironment wrongPassword = QProcessEnvironment::systemEnvironment();
  wrongPassword.insert("VELTOR_MQTT_PASSWORD", "wrong");
  QProcessEnvironment rightPassword = QProcessEnvironment::systemEnvironment();
  rightPassword.insert("VELTOR_MQTT_PASSWORD", "s3cret-for-the-test");
  const QStringList client{"--cert", certificates.ClientCert, "--key", certificates.ClientKey, "--username", "gateway"};
  const QStringList tls = QStringList{"--cafile", certificates.CaFile} + client;
  struct Refusal {
    QStringList Args;
    QProcessEnvironment Environment;
    // Text that must appear in the gateway's stderr; the two refusals are told apart by it.
    QString Reason;
  };
  // Each case spoils exactly one thing. The first has the right CA and a wrong password, the
  // second the right password and a foreign CA, so the other part cannot be what stops it.
  for (const Refusal& r : {Refusal{tls, wrongPassword, "refused"},
                           Refusal{QStringList{"--cafile", other.CaFile} + client, rightPassword, "TLS"}}) {
    auto refused = StartGateway(broker, r.Args, r.Environment);
    // Watches stderr, because a gateway that cannot log in has no way to say so through the
    // broker.
    EXPECT_TRUE(TestSubscriber::Wait([&] { return refused->Errors().contains(r.Reason); }, 5000))
        << refused->Errors().toStdString();
    // A refused login does not end the gateway; it is still running to receive the signal and
    // stops cleanly.
    EXPECT_EQ(refused->Terminate(), 0) << "SIGTERM";
    // Looks at the whole history, which works because no gateway has reached this broker so far.
    EXPECT_TRUE(watcher.On("veltor/test/gateway").empty());
  }
  auto gateway = StartGateway(broker, tls + QStringList{"--password-file", passwordFile.fileName()});
  ReceivedMessage state;
  ASSERT_TRUE(watcher.WaitFor("veltor/test/7/state", kAny, 3 * kRotationsMs, 0, &state))
      << gateway->Errors().toStdString() << broker.Log().toStdString();
  EXPECT_EQ(Json(state).value("number").toInt(), 7);
  EXPECT_FALSE(gateway->Errors().contains("can be read by other users")) << gateway->Errors().toStdString();
  // Ends this gateway before the last one takes over the same line and bus name.
  EXPECT_EQ(gateway->Terminate(), 0);

  // Without --cafile the system's CAs decide; here the test's CA stands in for them.
  const std::size_t mark = watcher.Count();
  // Here the password comes from the environment and the arguments are client, without --cafile,
  // so the variable set next is the only source of the CA.
  QProcessEnvironment systemCa = rightPassword;
  systemCa.insert("SSL_CERT_FILE", certificates.CaFile);
  auto withSystemCa = StartGateway(broker, client, systemCa);
  EXPECT_TRUE(watcher.WaitFor("veltor/test/gateway", PayloadIs("online"), 5000, mark))
      << withSystemCa->Errors().toStdString() << broker.Log().toStdString();
}

TEST_F(GatewayE2e, MqttsWithoutACaTrustsTheSystemsCas) {
  QTemporaryDir dir;
  test::TestCertificates certificates;
  ASSERT_TRUE(certificates.Make(dir.path())) << certificates.Error.toStdString();
  MosquittoBroker::Options options;
  options.Tls = &certificates;
  // No gateway in this test is given a certificate, so the broker must not ask for one; otherwise
  // a failure could come from that and not from the CA.
  options.RequireClientCertificate = false;
  MosquittoBroker broker(options);
  ASSERT_TRUE(broker.Start()) << broker.Error().toStdString();
  TestSubscriber watcher;
  watcher.UseTls(certificates);
  ASSERT_TRUE(watcher.Connect(broker.Port(), "veltor/test/#")) << broker.Log().toStdString();

  // The system does not know the test's CA: the broker is not trusted.
  QProcessEnvironment plain = QProcessEnvironment::systemEnvironment();
  // Both variables redirect OpenSSL's default CAs. If they were inherited from the shell that runs
  // the tests, the first gateway might not see the system's own set.
  plain.remove("SSL_CERT_FILE");
  plain.remove("SSL_CERT_DIR");
  auto untrusted = StartGateway(broker, {}, plain);
  EXPECT_TRUE(TestSubscriber::Wait([&] { return untrusted->Errors().contains("TLS"); }, 5000))
      << untrusted->Errors().toStdString();
  EXPECT_EQ(untrusted->Terminate(), 0) << untrusted->Errors().toStdString();
  EXPECT_TRUE(watcher.On("veltor/test/gateway").empty());

  // OpenSSL's system CA file, pointed at the test's CA.
  QProcessEnvironment systemCa = plain;
  // Differs from the refused run in this one variable only, so trust in the CA is what makes the
  // difference.
  systemCa.insert("SSL_CERT_FILE", certificates.CaFile);
  auto gateway = StartGateway(broker, {}, systemCa);
  EXPECT_TRUE(watcher.WaitFor("veltor/test/gateway", PayloadIs("online"), 5000))
      << gateway->Errors().toStdString() << broker.Log().toStdString();
}

TEST_F(GatewayE2e, NamesThatWouldBreakTheLayoutAreRefused) {
  MosquittoBroker broker;
  ASSERT_TRUE(broker.Start()) << broker.Error().toStdString();
  // Wildcards in the prefix would turn the topics into filters, a slash in the bus name would add
  // a topic level, and names that start with $ are reserved for the broker itself.
  for (const QStringList& bad : {QStringList{"--topic-prefix", "plant/#"}, QStringList{"--topic-prefix", "a/+/b"},
                                 QStringList{"--bus", "hall/2"}, QStringList{"--bus", "$SYS"}}) {
    QStringList args{"-p", sim_->PtyPath(), "-n", "7,8", "--mqtt", broker.Url()};
    // The cases about the bus name bring their own --bus, so the default is added only to the
    // others and the option is given once.
    if (!bad.contains("--bus"))
      args << "--bus"
           << "test";
    GatewayProcess gateway(QStringLiteral(VELTOR_GATEWAY_PROGRAM), args + bad);
    ASSERT_TRUE(gateway.Start());
    // The program has to end by itself within 5 s; one that accepted the name would go on polling
    // and fail here.
    ASSERT_TRUE(gateway.Process().waitForFinished(5000)) << bad.join(' ').toStdString();
    EXPECT_EQ(gateway.Process().exitCode(), 2) << bad.join(' ').toStdString();
  }
  // Credentials never go on the command line.
  GatewayProcess inUrl(QStringLiteral(VELTOR_GATEWAY_PROGRAM),
                       {"-p", sim_->PtyPath(), "-n", "7", "--mqtt", "mqtt://user:pw@127.0.0.1:1", "--bus", "test"});
  ASSERT_TRUE(inUrl.Start());
  ASSERT_TRUE(inUrl.Process().waitForFinished(5000));
  EXPECT_EQ(inUrl.Process().exitCode(), 2);
  // The refusal also points to the way in which a password can be given.
  EXPECT_TRUE(inUrl.Errors().contains("--password-file")) << inUrl.Errors().toStdString();
  GatewayProcess option(QStringLiteral(VELTOR_GATEWAY_PROGRAM),
                        {"-p", sim_->PtyPath(), "-n", "7", "--mqtt", broker.Url(), "--password", "pw"});
  ASSERT_TRUE(option.Start());
  ASSERT_TRUE(option.Process().waitForFinished(5000));
  EXPECT_EQ(option.Process().exitCode(), 2) << "there is no --password option";
}

TEST_F(GatewayE2e, CommandsGoOutInArrivalOrderAndAreAnsweredOnlyAfterTheirWrite) {
  MosquittoBroker broker;
  ASSERT_TRUE(broker.Start()) << broker.Error().toStdString();
  QTemporaryDir dir;
  const QString log = dir.filePath("traffic.log");
  // The fixture's simulator is replaced by one that logs its traffic, before StartGateway reads
  // the path of its line.
  sim_ = std::make_unique<SimProcess>(QStringLiteral(VELTOR_SIM_PROGRAM),
                                      QStringList{"--number", "7,8", "--quiet", "--log", log});
  ASSERT_TRUE(sim_->Start()) << sim_->Error().toStdString();
  TestSubscriber watcher;
  ASSERT_TRUE(watcher.Connect(broker.Port(), "veltor/test/#"));
  auto gateway = StartGateway(broker, {"--allow-commands"});
  // Waits just for the connection and not for a state of unit 8, so the command below arrives
  // while the unit's mode is still unknown.
  ASSERT_TRUE(watcher.WaitFor("veltor/test/gateway", PayloadIs("online"), 5000)) << gateway->Errors().toStdString();

  // Unit 8 has not reported its control mode yet: nothing reaches it, not even a current.
  ASSERT_TRUE(watcher.Publish("veltor/test/8/set/protection", "63"));
  ReceivedMessage early;
  ASSERT_TRUE(watcher.WaitFor("veltor/test/8/set/result", kAny, 3000, 0, &early)) << gateway->Errors().toStdString();
  EXPECT_TRUE(Json(early).value("error").toString().contains("control mode is not known")) << early.Payload;

  // From here on commands to unit 8 can be accepted.
  ASSERT_TRUE(watcher.WaitFor("veltor/test/8/state", JsonHas("mode", "remote"), 3 * kRotationsMs));
  const std::size_t mark = watcher.Count();
  // Sent one right after the other without waiting for results, so that they queue up in the
  // gateway. The first current is 150, which sets these results apart from the early 63.
  for (const auto& [leaf, payload] : std::vector<std::pair<std::string, std::string>>{
           {"protection", "150"}, {"protection", "151"}, {"protection", "152"}, {"starter", "start"}, {"starter", "stop"}}) {
    ASSERT_TRUE(watcher.Publish("veltor/test/8/set/" + leaf, payload));
  }
  std::vector<ReceivedMessage> results;
  ASSERT_TRUE(TestSubscriber::Wait(
      [&] {
        // The condition runs again and again until it holds, so the list is rebuilt each time;
        // otherwise the same results would be counted twice.
        results.clear();
        const auto all = watcher.Messages();
        for (std::size_t i = mark; i < all.size(); ++i) {
          if (all[i].Topic == "veltor/test/8/set/result") results.push_back(all[i]);
        }
        return results.size() >= 5;
      },
      10 * kRotationsMs))
      << results.size() << " results; " << gateway->Errors().toStdString();

  // The start was replaced by the stop while it waited; the rest went out in order, each
  // read back after its own write.
  struct Expected {
    QJsonValue Request;
    bool Ok;
    const char* Key;
    QJsonValue Value;
  };
  // The start was sent fourth but is answered first: it is refused as soon as the stop replaces
  // it, while the currents have to be written and read back. Requests for a current come back as
  // numbers, those for the starter as texts.
  const Expected expected[] = {{"start", false, nullptr, {}},
                               {150, true, "protection", 150},
                               {151, true, "protection", 151},
                               {152, true, "protection", 152},
                               {"stop", true, "starter", "off"}};
  for (std::size_t i = 0; i < 5; ++i) {
    const QJsonObject result = Json(results[i]);
    EXPECT_EQ(result.value("request"), expected[i].Request) << results[i].Payload;
    EXPECT_EQ(result.value("ok").toBool(), expected[i].Ok) << results[i].Payload;
    if (expected[i].Key) {
      EXPECT_EQ(result.value(expected[i].Key), expected[i].Value) << results[i].Payload;
    } else {
      EXPECT_TRUE(result.value("error").toString().contains("replaced")) << results[i].Payload;
    }
  }
  const std::vector<test::HeardCommand> heard = test::CommandsHeard(log);
  std::vector<std::string> wire;
  for (const test::HeardCommand& h : heard) wire.push_back(h.Text);
  // Five commands were accepted but only four are on the wire. The currents are written in
  // hexadecimal: 150 is 96, as 9 * 16 + 6 = 150, and 151 and 152 follow as 97 and 98. A mismatch
  // ends the test here, because the loop below pairs the two lists by index.
  ASSERT_EQ(wire, (std::vector<std::string>{"8 9 96", "8 9 97", "8 9 98", "8 B"}));
  for (std::size_t i = 0; i < heard.size(); ++i) {
    // The results are one ahead of the writes, since results[0] belongs to the start that was not
    // written. So the 150 in results[1] is held against heard[0], and so on to the stop.
    EXPECT_GE(DayMs(results[i + 1].ArrivalMs), heard[i].DayMs) << "result before its write: " << results[i + 1].Payload;
  }
  const auto status = sim_->Status();
  EXPECT_EQ(status.value("device.8.protection"), "152");
  EXPECT_EQ(status.value("device.8.starter"), "off");
}

TEST_F(GatewayE2e, RetainedBlankAndOversizedCommandsNeverReachTheLine) {
  MosquittoBroker broker;
  ASSERT_TRUE(broker.Start()) << broker.Error().toStdString();
  TestSubscriber watcher;
  ASSERT_TRUE(watcher.Connect(broker.Port(), "veltor/test/#"));
  auto gateway = StartGateway(broker, {"--allow-commands"});
  // Waits for the mode as well, so that no command below is refused merely because the mode is not
  // known.
  ASSERT_TRUE(watcher.WaitFor("veltor/test/8/state", JsonHas("mode", "remote"), 3 * kRotationsMs))
      << gateway->Errors().toStdString();
  // The retained and the oversized command below depend on MQTT 5, so the test first makes sure
  // that this version is in use.
  EXPECT_TRUE(gateway->Errors().contains("(MQTT 5)")) << gateway->Errors().toStdString();

  const std::size_t mark = watcher.Count();
  // Published retained while the gateway is connected: MQTT 3.1.1 would hand it on as live.
  ASSERT_TRUE(watcher.Publish("veltor/test/8/set/starter", "stop", true));
  // With a blank in front of the number, which is enough to refuse it; taken as 60 it would be
  // within the range.
  ASSERT_TRUE(watcher.Publish("veltor/test/8/set/protection", " 60"));
  // Far over any command: the broker is told not to send it at all.
  ASSERT_TRUE(watcher.Publish("veltor/test/8/set/protection", std::string(1 << 20, '9')));
  // A valid command sent last. Once its result is there, the ones before it have been dealt with,
  // and nothing else has to be waited for.
  ASSERT_TRUE(watcher.Publish("veltor/test/8/set/protection", "61"));
  ReceivedMessage done;
  ASSERT_TRUE(watcher.WaitFor("veltor/test/8/set/result", JsonHas("request", 61), 3 * kRotationsMs, mark, &done))
      << gateway->Errors().toStdString();
  EXPECT_TRUE(Json(done).value("ok").toBool()) << done.Payload;
  std::vector<std::string> errors;
  for (const ReceivedMessage& m : watcher.On("veltor/test/8/set/result")) {
    const QString error = Json(m).value("error").toString();
    if (!error.isEmpty()) errors.push_back(error.toStdString());
  }
  // Three bad commands but two errors: the one of 1048576 characters gets no answer, as it does
  // not reach the gateway. The errors come in the order of sending, first the retained stop, then
  // the blank.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("retained commands are not obeyed"), std::string::npos) << errors[0];
  EXPECT_NE(errors[1].find("5 to 200"), std::string::npos) << errors[1];
  const auto status = sim_->Status();
  EXPECT_EQ(status.value("device.8.starter"), "on");
  EXPECT_EQ(status.value("device.8.protection"), "61");
}

TEST_F(GatewayE2e, ACleanStopMarksEveryUnitOfflineAndEndsSoonWhateverTheBroker) {
  MosquittoBroker broker;
  ASSERT_TRUE(broker.Start()) << broker.Error().toStdString();
  // Eight units instead of two, so that a stop has many offline messages to get out before the
  // process ends.
  sim_ = std::make_unique<SimProcess>(QStringLiteral(VELTOR_SIM_PROGRAM), QStringList{"--number", "1-8", "--quiet"});
  ASSERT_TRUE(sim_->Start()) << sim_->Error().toStdString();
  TestSubscriber watcher;
  ASSERT_TRUE(watcher.Connect(broker.Port(), "veltor/test/#"));
  const QStringList bus{"-p", sim_->PtyPath(), "-n", "1-8", "--bus", "test"};
  {
    // The scope ends this gateway before the next one opens the same line.
    GatewayProcess gateway(QStringLiteral(VELTOR_GATEWAY_PROGRAM), bus + QStringList{"--mqtt", broker.Url()});
    ASSERT_TRUE(gateway.Start());
    // Only unit 1 is waited for, so the stop may come before the others have been polled. All
    // eight must be marked offline all the same.
    ASSERT_TRUE(watcher.WaitFor("veltor/test/1/state", kAny, 2 * kRotationsMs)) << gateway.Errors().toStdString();
    const std::size_t mark = watcher.Count();
    EXPECT_EQ(gateway.Terminate(), 0) << gateway.Errors().toStdString();
    for (int number = 1; number <= 8; ++number) {
      const std::string topic = "veltor/test/" + std::to_string(number) + "/availability";
      EXPECT_TRUE(watcher.WaitFor(topic, PayloadIs("offline"), 2000, mark)) << topic;
    }
    EXPECT_TRUE(watcher.WaitFor("veltor/test/gateway", PayloadIs("offline"), 2000, mark));
  }

  // A broker that never completes the TCP connect does not hold the stop up.
  UnansweredPort nowhere;
  GatewayProcess stuck(QStringLiteral(VELTOR_GATEWAY_PROGRAM),
                       bus + QStringList{"--mqtt", QStringLiteral("mqtt://127.0.0.1:%1").arg(nowhere.Port())});
  ASSERT_TRUE(stuck.Start());
  // Gives the gateway 1.5 s to start connecting, so that the signal meets it while the connect is
  // pending.
  TestSubscriber::Wait([] { return false; }, 1500);
  ASSERT_TRUE(stuck.Running()) << stuck.Errors().toStdString();
  // The system would let the connect wait for minutes, so ending within 5 s shows that the stop
  // does not wait for it.
  EXPECT_EQ(stuck.Terminate(5000), 0) << "SIGTERM took more than 5 s: " << stuck.Errors().toStdString();
}

TEST_F(GatewayE2e, OneBusNameUnderTwoPrefixesIsTwoGateways) {
  MosquittoBroker broker;
  ASSERT_TRUE(broker.Start()) << broker.Error().toStdString();
  // Each gateway needs a line of its own; with two on one line their requests would collide.
  SimProcess other(QStringLiteral(VELTOR_SIM_PROGRAM), QStringList{"--number", "7", "--quiet"});
  ASSERT_TRUE(other.Start()) << other.Error().toStdString();
  TestSubscriber watcher;
  ASSERT_TRUE(watcher.Connect(broker.Port(), "plant/#"));
  GatewayProcess a(QStringLiteral(VELTOR_GATEWAY_PROGRAM),
                   {"-p", sim_->PtyPath(), "-n", "7", "--mqtt", broker.Url(), "--bus", "line1", "--topic-prefix", "plant/a"});
  // The second through `veltor-cli gateway`, as scripts written before veltor-gateway start it.
  GatewayProcess b(QStringLiteral(VELTOR_CLI_PROGRAM),
                   {"gateway", "-p", other.PtyPath(), "-n", "7", "--mqtt", broker.Url(), "--bus", "line1", "--topic-prefix", "plant/b"});
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  ASSERT_TRUE(watcher.WaitFor("plant/a/line1/7/state", kAny, 3 * kRotationsMs)) << a.Errors().toStdString();
  ASSERT_TRUE(watcher.WaitFor("plant/b/line1/7/state", kAny, 3 * kRotationsMs)) << b.Errors().toStdString();
  // If both used the same client id, the broker would drop one connection whenever the other came,
  // as MQTT requires. The pause gives such a change time to show.
  TestSubscriber::Wait([] { return false; }, 1000);
  EXPECT_FALSE(a.Errors().contains("connection lost")) << a.Errors().toStdString();
  EXPECT_FALSE(b.Errors().contains("connection lost")) << b.Errors().toStdString();
  // A gateway publishes its online message when it connects, so a single message on this topic
  // means one connection without a reconnect.
  EXPECT_EQ(watcher.On("plant/a/line1/gateway").size(), 1u) << "connected more than once";
  EXPECT_EQ(watcher.On("plant/b/line1/gateway").size(), 1u) << "connected more than once";
}

}  // namespace
}  // namespace veltor
