// The gateway as a service: a test in the service manager's place binds the notify socket,
// starts veltor-gateway on the simulator's line with a config file, and reads what it is told
// (READY, STATUS, WATCHDOG, RELOADING, STOPPING) while a real broker and a subscriber watch
// the topics. And the stderr lines the journal would store.

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

#include "support/gateway_process.h"
#include "support/mosquitto_broker.h"
#include "support/sim_process.h"

namespace veltor {
namespace {

using test::GatewayProcess;
using test::MosquittoBroker;
using test::ReceivedMessage;
using test::SimProcess;
using test::TestSubscriber;

constexpr int kRotationMs = 8 * 220;

// What the gateway sends to $NOTIFY_SOCKET, each datagram with the time it came.
class NotifyListener {
 public:
  struct Message {
    std::string Text;
    qint64 AtMs = 0;
  };

  explicit NotifyListener(const QString& path) : path_(path.toStdString()) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path_.copy(address.sun_path, sizeof address.sun_path - 1);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    clock_.start();
  }
  ~NotifyListener() { ::close(fd_); }
  NotifyListener(const NotifyListener&) = delete;
  NotifyListener& operator=(const NotifyListener&) = delete;

  bool Bound() const { return bound_; }
  qint64 NowMs() const { return clock_.elapsed(); }

  // Reads what came for `ms` milliseconds.
  void Listen(int ms) {
    const qint64 until = clock_.elapsed() + ms;
    for (qint64 left = ms; left > 0; left = until - clock_.elapsed()) Receive(static_cast<int>(left));
  }
  // Reads until a message for which `match` holds came after message number `after`.
  bool WaitFor(const std::function<bool(const std::string&)>& match, int ms, std::size_t after = 0,
               std::string* found = nullptr) {
    const qint64 until = clock_.elapsed() + ms;
    for (;;) {
      for (std::size_t i = after; i < messages_.size(); ++i) {
        if (match(messages_[i].Text)) {
          if (found) *found = messages_[i].Text;
          return true;
        }
      }
      const qint64 left = until - clock_.elapsed();
      if (left <= 0) return false;
      Receive(static_cast<int>(left));
    }
  }
  const std::vector<Message>& Messages() const { return messages_; }
  // The times of the watchdog pings from message number `after` on.
  std::vector<qint64> Pings(std::size_t after = 0) const {
    std::vector<qint64> at;
    for (std::size_t i = after; i < messages_.size(); ++i) {
      if (messages_[i].Text == "WATCHDOG=1") at.push_back(messages_[i].AtMs);
    }
    return at;
  }

 private:
  void Receive(int ms) {
    pollfd waiting{fd_, POLLIN, 0};
    if (::poll(&waiting, 1, std::min(ms, 50)) <= 0) return;
    char buffer[4096];
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    if (got > 0) messages_.push_back({std::string(buffer, static_cast<std::size_t>(got)), clock_.elapsed()});
  }

  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
  QElapsedTimer clock_;
  std::vector<Message> messages_;
};

auto Is(const std::string& text) {
  return [text](const std::string& m) { return m == text; };
}

QJsonObject Json(const ReceivedMessage& message) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(message.Payload)).object();
}

bool WriteFile(const QString& path, const QByteArray& text, bool append = false) {
  QFile file(path);
  if (!file.open(append ? QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  return file.write(text) == text.size();
}

// The largest gap between pings, and before the first one from `from`.
qint64 LongestGap(const std::vector<qint64>& pings, qint64 from, qint64 to) {
  qint64 longest = 0;
  qint64 last = from;
  for (const qint64 at : pings) {
    longest = std::max(longest, at - last);
    last = at;
  }
  return std::max(longest, to - last);
}

class GatewayServiceE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::MosquittoInstalled()) GTEST_SKIP() << "mosquitto is not installed (" << test::kMosquittoProgram << ")";
    ASSERT_TRUE(dir_.isValid());
    sim_ = std::make_unique<SimProcess>(QStringLiteral(VELTOR_SIM_PROGRAM), QStringList{"--number", "7,8,9", "--quiet"});
    ASSERT_TRUE(sim_->Start()) << sim_->Error().toStdString();
    ASSERT_TRUE(broker_.Start()) << broker_.Error().toStdString();
    config_ = dir_.filePath("line1.toml");
  }

  // `mqttExtra`: lines in [mqtt]; `topExtra`: a line after the rate (line 3), which keeps the
  // lines below where they are.
  QByteArray Config(const QByteArray& mqttExtra = {}, const QByteArray& topExtra = "\n") const {
    return "# line 1 of hall 2\n"
           "port = \"" + sim_->PtyPath().toUtf8() + "\"\n"
           "baud = 9600\n" + topExtra +
           "[mqtt]\n"
           "broker = \"" + broker_.Url().toUtf8() + "\"\n"
           "topic_prefix = \"plant\"\n"
           "bus = \"line1\"\n" + mqttExtra +
           "\n"
           "[[unit]]\n"
           "number = 7\n"
           "name = \"Pump 3\"\n"
           "location = \"MCC-4\"\n"
           "\n"
           "[[unit]]\n"
           "number = 8\n";
  }

  QTemporaryDir dir_;
  std::unique_ptr<SimProcess> sim_;
  MosquittoBroker broker_;
  QString config_;
};

TEST_F(GatewayServiceE2e, TellsTheServiceManagerItsStateAndReloadsWithoutARestart) {
  ASSERT_TRUE(WriteFile(config_, Config()));
  NotifyListener manager(dir_.filePath("notify"));
  ASSERT_TRUE(manager.Bound());
  TestSubscriber watcher;
  ASSERT_TRUE(watcher.Connect(broker_.Port(), "plant/line1/#"));

  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("NOTIFY_SOCKET", dir_.filePath("notify"));
  constexpr int kWatchdogMs = 2000;
  environment.insert("WATCHDOG_USEC", QString::number(kWatchdogMs * 1000));
  GatewayProcess gateway(QStringLiteral(VELTOR_GATEWAY_PROGRAM), {"--config", config_}, environment);
  const qint64 started = manager.NowMs();
  ASSERT_TRUE(gateway.Start());

  // Ready once the port is open and polling.
  ASSERT_TRUE(manager.WaitFor(Is("READY=1"), 3000)) << gateway.Errors().toStdString();
  for (const NotifyListener::Message& message : manager.Messages()) {
    if (message.Text == "READY=1") {
      EXPECT_LT(message.AtMs - started, 3000);
    }
  }
  ASSERT_TRUE(manager.WaitFor(Is("STATUS=2 of 2 units online, broker connected"), 3 * 2 * kRotationMs))
      << gateway.Errors().toStdString();
  // The names from the file are in the state.
  ReceivedMessage state;
  ASSERT_TRUE(watcher.WaitFor("plant/line1/7/state", [](const ReceivedMessage&) { return true; }, 2 * kRotationMs, 0,
                              &state));
  EXPECT_EQ(Json(state).value("name").toString(), "Pump 3") << state.Payload;
  EXPECT_EQ(Json(state).value("location").toString(), "MCC-4") << state.Payload;
  ASSERT_TRUE(watcher.WaitFor("plant/line1/8/state", [](const ReceivedMessage&) { return true; }, 2 * kRotationMs, 0,
                              &state));
  EXPECT_FALSE(Json(state).contains("name")) << "no name, no key: " << state.Payload;

  // The watchdog is fed at least every half period.
  std::size_t mark = manager.Messages().size();
  qint64 from = manager.NowMs();
  manager.Listen(3 * kWatchdogMs / 2);
  std::vector<qint64> pings = manager.Pings(mark);
  EXPECT_GE(pings.size(), 3u);
  EXPECT_LE(LongestGap(pings, from, manager.NowMs()), kWatchdogMs / 2);

  // A unit that goes silent shows in the status.
  ASSERT_EQ(sim_->Command("silent 8 on").left(2), "ok");
  EXPECT_TRUE(manager.WaitFor(Is("STATUS=1 of 2 units online, broker connected"), 4 * 2 * kRotationMs, mark));
  ASSERT_EQ(sim_->Command("silent 8 off").left(2), "ok");

  // A stopped process stops feeding the watchdog (that is how a hung gateway is found).
  ASSERT_EQ(::kill(static_cast<pid_t>(gateway.Pid()), SIGSTOP), 0);
  manager.Listen(300);  // what was on its way
  mark = manager.Messages().size();
  manager.Listen(kWatchdogMs);
  EXPECT_TRUE(manager.Pings(mark).empty());
  ASSERT_EQ(::kill(static_cast<pid_t>(gateway.Pid()), SIGCONT), 0);
  EXPECT_TRUE(manager.WaitFor(Is("WATCHDOG=1"), kWatchdogMs, mark));

  // A unit added to the file and SIGHUP: reloading, ready again, the new unit published, and
  // the units already polled go on counting their rotations (no restart).
  ReceivedMessage before;
  const std::size_t seen = watcher.Count();
  ASSERT_TRUE(watcher.WaitFor("plant/line1/7/state", [](const ReceivedMessage&) { return true; }, 3 * kRotationMs * 2,
                              seen, &before));
  const int rotationBefore = Json(before).value("rotation").toInt();
  ASSERT_GT(rotationBefore, 1);
  ASSERT_TRUE(WriteFile(config_, "\n[[unit]]\nnumber = 9\nname = \"Fan 1\"\n", true));
  mark = manager.Messages().size();
  const std::size_t reloadMark = watcher.Count();
  ASSERT_EQ(::kill(static_cast<pid_t>(gateway.Pid()), SIGHUP), 0);
  ASSERT_TRUE(manager.WaitFor(Is("RELOADING=1"), 2000, mark)) << gateway.Errors().toStdString();
  std::size_t reloading = mark;
  while (manager.Messages()[reloading].Text != "RELOADING=1") ++reloading;
  EXPECT_TRUE(manager.WaitFor(Is("READY=1"), 2000, reloading + 1)) << gateway.Errors().toStdString();
  ReceivedMessage added;
  ASSERT_TRUE(watcher.WaitFor("plant/line1/9/state", [](const ReceivedMessage&) { return true; }, 4 * kRotationMs * 3,
                              reloadMark, &added))
      << gateway.Errors().toStdString();
  EXPECT_EQ(Json(added).value("name").toString(), "Fan 1");
  EXPECT_EQ(Json(added).value("rotation").toInt(), 1);
  ReceivedMessage after;
  ASSERT_TRUE(watcher.WaitFor("plant/line1/7/state", [](const ReceivedMessage&) { return true; }, 3 * kRotationMs * 2,
                              reloadMark, &after));
  EXPECT_GT(Json(after).value("rotation").toInt(), rotationBefore) << after.Payload;
  EXPECT_TRUE(manager.WaitFor(Is("STATUS=3 of 3 units online, broker connected"), 3 * 3 * kRotationMs, reloading));
  EXPECT_TRUE(gateway.Running());

  // SIGTERM is a clean stop: STOPPING=1, everything offline, status 0.
  mark = manager.Messages().size();
  const std::size_t stopMark = watcher.Count();
  EXPECT_EQ(gateway.Terminate(), 0) << gateway.Errors().toStdString();
  manager.Listen(100);
  EXPECT_TRUE(manager.WaitFor(Is("STOPPING=1"), 100, mark));
  EXPECT_TRUE(watcher.WaitFor("plant/line1/gateway", [](const ReceivedMessage& m) { return m.Payload == "offline"; },
                              3000, stopMark));
}

TEST_F(GatewayServiceE2e, AReloadThatFailsTheCheckKeepsTheRunningConfigurationAndARemovedUnitIsWithdrawn) {
  const QByteArray discovery = "ha_discovery = true\n";
  ASSERT_TRUE(WriteFile(config_, Config({}, discovery)));
  NotifyListener manager(dir_.filePath("notify"));
  ASSERT_TRUE(manager.Bound());
  TestSubscriber watcher;
  ASSERT_TRUE(watcher.Connect(broker_.Port(), "plant/line1/#"));
  TestSubscriber homeAssistant;
  ASSERT_TRUE(homeAssistant.Connect(broker_.Port(), "homeassistant/#"));
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("NOTIFY_SOCKET", dir_.filePath("notify"));
  GatewayProcess gateway(QStringLiteral(VELTOR_GATEWAY_PROGRAM), {"--config", config_}, environment);
  ASSERT_TRUE(gateway.Start());
  ASSERT_TRUE(manager.WaitFor(Is("READY=1"), 3000)) << gateway.Errors().toStdString();
  ASSERT_TRUE(watcher.WaitFor("plant/line1/8/state", [](const ReceivedMessage&) { return true; }, 3 * 2 * kRotationMs));
  // Discovery (ha_discovery = true: Home Assistant's own prefix) names the unit as the file does.
  const std::string unit7Current = "homeassistant/sensor/plant_line1/7_phase_a/config";
  ReceivedMessage config7;
  ASSERT_TRUE(homeAssistant.WaitFor(unit7Current, [](const ReceivedMessage&) { return true; }, 3000, 0, &config7));
  EXPECT_EQ(Json(config7).value("device").toObject().value("name").toString(), "Pump 3") << config7.Payload;

  // A broken file: said why, the running configuration goes on.
  ASSERT_TRUE(WriteFile(config_, Config({}, discovery) + "colour = \"red\"\n"));
  std::size_t mark = manager.Messages().size();
  ASSERT_EQ(::kill(static_cast<pid_t>(gateway.Pid()), SIGHUP), 0);
  ASSERT_TRUE(manager.WaitFor(Is("READY=1"), 3000, mark));
  EXPECT_TRUE(gateway.Running());
  const bool said = TestSubscriber::Wait([&] { return gateway.Errors().contains("the running one stays"); }, 2000);
  const QString errors = gateway.Errors();
  EXPECT_TRUE(said) << errors.toStdString();
  // The key went into the last unit's table.
  EXPECT_TRUE(errors.contains("line1.toml:17: unit.colour: unknown key")) << errors.toStdString();
  std::size_t seen = watcher.Count();
  EXPECT_TRUE(watcher.WaitFor("plant/line1/8/state", [](const ReceivedMessage&) { return true; }, 3 * 2 * kRotationMs,
                              seen));

  // Unit 8 taken out: "offline", its retained state cleared, and it is polled no more.
  QByteArray only7 = Config({}, discovery);
  only7.truncate(only7.indexOf("\n[[unit]]\nnumber = 8"));
  ASSERT_TRUE(WriteFile(config_, only7 + "\n"));
  seen = watcher.Count();
  const std::size_t configsSeen = homeAssistant.Count();
  mark = manager.Messages().size();
  ASSERT_EQ(::kill(static_cast<pid_t>(gateway.Pid()), SIGHUP), 0);
  ASSERT_TRUE(manager.WaitFor(Is("READY=1"), 3000, mark));
  EXPECT_TRUE(watcher.WaitFor("plant/line1/8/availability", [](const ReceivedMessage& m) { return m.Payload == "offline"; },
                              3000, seen));
  EXPECT_TRUE(watcher.WaitFor("plant/line1/8/state", [](const ReceivedMessage& m) { return m.Payload.empty(); }, 3000,
                              seen));
  EXPECT_TRUE(manager.WaitFor(Is("STATUS=1 of 1 unit online, broker connected"), 3 * kRotationMs, mark));
  // Its discovery configs go too, and unit 7's stay.
  EXPECT_TRUE(homeAssistant.WaitFor("homeassistant/sensor/plant_line1/8_phase_a/config",
                                    [](const ReceivedMessage& m) { return m.Payload.empty(); }, 3000, configsSeen));
  for (const ReceivedMessage& m : homeAssistant.Messages()) {
    if (m.Topic == unit7Current) {
      EXPECT_FALSE(m.Payload.empty()) << "unit 7's config was cleared";
    }
  }
  manager.Listen(3 * kRotationMs);
  const auto states = watcher.On("plant/line1/8/state");
  ASSERT_FALSE(states.empty());
  EXPECT_TRUE(states.back().Payload.empty()) << "a state after the clearing: " << states.back().Payload;
  // A late subscriber finds no retained state of the removed unit.
  TestSubscriber late;
  ASSERT_TRUE(late.Connect(broker_.Port(), "plant/line1/#"));
  TestSubscriber::Wait([&] { return !late.On("plant/line1/7/state").empty(); }, 2000);
  EXPECT_TRUE(late.On("plant/line1/8/state").empty());
  EXPECT_EQ(gateway.Terminate(), 0);
}

// An unplugged adapter is waited for: nothing is polled, yet the gateway is doing what it
// should, so the watchdog is still fed (from the event loop) and the status says why.
TEST_F(GatewayServiceE2e, WhileAPulledAdapterIsWaitedForTheWatchdogIsFedAndTheStatusSaysSo) {
  const QString link = dir_.filePath("adapter");
  SimProcess adapter(QStringLiteral(VELTOR_SIM_PROGRAM), {"--number", "7,8", "--quiet", "--link", link});
  ASSERT_TRUE(adapter.Start()) << adapter.Error().toStdString();
  QByteArray text = Config();
  text.replace(sim_->PtyPath().toUtf8(), link.toUtf8());
  ASSERT_TRUE(WriteFile(config_, text));
  NotifyListener manager(dir_.filePath("notify"));
  ASSERT_TRUE(manager.Bound());
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("NOTIFY_SOCKET", dir_.filePath("notify"));
  constexpr int kWatchdogMs = 2000;
  environment.insert("WATCHDOG_USEC", QString::number(kWatchdogMs * 1000));
  GatewayProcess gateway(QStringLiteral(VELTOR_GATEWAY_PROGRAM), {"--config", config_}, environment);
  ASSERT_TRUE(gateway.Start());
  ASSERT_TRUE(manager.WaitFor(Is("STATUS=2 of 2 units online, broker connected"), 3 * 2 * kRotationMs))
      << gateway.Errors().toStdString();

  std::size_t mark = manager.Messages().size();
  ASSERT_TRUE(adapter.Unplug());
  ASSERT_TRUE(manager.WaitFor(Is("STATUS=0 of 2 units online, port lost (waiting for it), broker connected"), 5000, mark))
      << gateway.Errors().toStdString();
  mark = manager.Messages().size();
  const qint64 from = manager.NowMs();
  manager.Listen(2 * kWatchdogMs);
  const std::vector<qint64> pings = manager.Pings(mark);
  EXPECT_GE(pings.size(), 3u);
  EXPECT_LE(LongestGap(pings, from, manager.NowMs()), kWatchdogMs / 2);

  ASSERT_FALSE(adapter.Replug().isEmpty()) << adapter.Error().toStdString();
  EXPECT_TRUE(manager.WaitFor(Is("STATUS=2 of 2 units online, broker connected"), 5 * 2 * kRotationMs, mark))
      << gateway.Errors().toStdString();
  EXPECT_EQ(gateway.Terminate(), 0);
}

// Another port and other topics in the file: the port is reopened and the broker session renewed,
// both said; the old topics go offline, and the last will follows the new ones.
TEST_F(GatewayServiceE2e, AReloadToAnotherPortAndBusReopensThePortAndRenewsTheSession) {
  ASSERT_TRUE(WriteFile(config_, Config()));
  SimProcess other(QStringLiteral(VELTOR_SIM_PROGRAM), {"--number", "12", "--quiet"});
  ASSERT_TRUE(other.Start()) << other.Error().toStdString();
  TestSubscriber watcher;
  ASSERT_TRUE(watcher.Connect(broker_.Port(), "plant/#"));
  GatewayProcess gateway(QStringLiteral(VELTOR_GATEWAY_PROGRAM), {"--config", config_});
  ASSERT_TRUE(gateway.Start());
  ASSERT_TRUE(watcher.WaitFor("plant/line1/7/state", [](const ReceivedMessage&) { return true; }, 3 * 2 * kRotationMs))
      << gateway.Errors().toStdString();

  QByteArray moved = Config();
  moved.replace(sim_->PtyPath().toUtf8(), other.PtyPath().toUtf8());
  moved.replace("bus = \"line1\"", "bus = \"line2\"");
  moved.truncate(moved.indexOf("[[unit]]"));
  ASSERT_TRUE(WriteFile(config_, moved + "[[unit]]\nnumber = 12\n"));
  const std::size_t mark = watcher.Count();
  ASSERT_EQ(::kill(static_cast<pid_t>(gateway.Pid()), SIGHUP), 0);
  EXPECT_TRUE(watcher.WaitFor("plant/line1/gateway", [](const ReceivedMessage& m) { return m.Payload == "offline"; },
                              5000, mark));
  EXPECT_TRUE(watcher.WaitFor("plant/line1/7/availability",
                              [](const ReceivedMessage& m) { return m.Payload == "offline"; }, 5000, mark));
  ReceivedMessage state;
  ASSERT_TRUE(watcher.WaitFor("plant/line2/12/state", [](const ReceivedMessage&) { return true; }, 4 * kRotationMs,
                              mark, &state))
      << gateway.Errors().toStdString();
  EXPECT_EQ(Json(state).value("link").toString(), "ok") << state.Payload;
  EXPECT_TRUE(watcher.WaitFor("plant/line2/gateway", [](const ReceivedMessage& m) { return m.Payload == "online"; },
                              1000, mark));
  const QString errors = gateway.Errors();
  EXPECT_TRUE(errors.contains("reopening " + other.PtyPath())) << errors.toStdString();
  EXPECT_TRUE(errors.contains("the broker session is renewed")) << errors.toStdString();

  // Killed without a goodbye: the broker publishes the will, under the new topics.
  const std::size_t killed = watcher.Count();
  gateway.Kill();
  EXPECT_TRUE(watcher.WaitFor("plant/line2/gateway", [](const ReceivedMessage& m) { return m.Payload == "offline"; },
                              5000, killed));
}

// Another pace in the file: polling starts again at it on the open port, the process and the
// unit's rotation count going on.
TEST_F(GatewayServiceE2e, AReloadToTheLinesPaceRestartsPollingOnTheOpenPort) {
  ASSERT_TRUE(WriteFile(config_, Config()));
  TestSubscriber watcher;
  ASSERT_TRUE(watcher.Connect(broker_.Port(), "plant/line1/#"));
  GatewayProcess gateway(QStringLiteral(VELTOR_GATEWAY_PROGRAM), {"--config", config_});
  ASSERT_TRUE(gateway.Start());
  ReceivedMessage before;
  ASSERT_TRUE(watcher.WaitFor("plant/line1/7/state", [](const ReceivedMessage&) { return true; }, 3 * 2 * kRotationMs,
                              0, &before))
      << gateway.Errors().toStdString();

  ASSERT_TRUE(WriteFile(config_, Config({}, "interval = \"line\"\n")));
  ASSERT_EQ(::kill(static_cast<pid_t>(gateway.Pid()), SIGHUP), 0);
  ASSERT_TRUE(TestSubscriber::Wait([&] { return gateway.Errors().contains("configuration reloaded"); }, 3000))
      << gateway.Errors().toStdString();
  const std::size_t mark = watcher.Count();
  TestSubscriber::Wait([] { return false; }, 3000);
  std::vector<QJsonObject> states;
  const std::vector<ReceivedMessage> messages = watcher.Messages();
  for (std::size_t i = mark; i < messages.size(); ++i) {
    if (messages[i].Topic == "plant/line1/7/state") states.push_back(Json(messages[i]));
  }
  // At 220 ms a rotation of two units takes 3.5 s; at the line's pace about 0.7 s, and the plan
  // asks the protection current every 4th rotation only.
  ASSERT_GE(states.size(), 3u) << gateway.Errors().toStdString();
  EXPECT_GT(states.front().value("rotation").toInt(), Json(before).value("rotation").toInt());
  bool protectionLeftOut = false;
  for (const QJsonObject& state : states) protectionLeftOut = protectionLeftOut || state.value("protection").isNull();
  EXPECT_TRUE(protectionLeftOut) << "the line's plan is in use";
  const QString errors = gateway.Errors();
  EXPECT_TRUE(errors.contains("the poll pace or plan changed")) << errors.toStdString();
  EXPECT_FALSE(errors.contains("reopening")) << errors.toStdString();
  EXPECT_TRUE(gateway.Running());
}

// Under systemd, stderr is the journal's stream: every line carries its priority, and the
// password never shows.
TEST_F(GatewayServiceE2e, UnderTheJournalEachLineHasItsPriorityAndNoSecret) {
  broker_.Stop();
  MosquittoBroker::Options login;
  login.Username = "gateway";
  login.Password = "s3cret-Pa55";
  MosquittoBroker broker(login);
  ASSERT_TRUE(broker.Start()) << broker.Error().toStdString();
  const QString passwordFile = dir_.filePath("line1.password");
  ASSERT_TRUE(WriteFile(passwordFile, "s3cret-Pa55\n"));
  ASSERT_EQ(::chmod(passwordFile.toLocal8Bit().constData(), 0644), 0);  // warned about
  QByteArray text = Config("username = \"gateway\"\npassword_file = \"" + passwordFile.toUtf8() + "\"\n");
  text.replace(broker_.Url().toUtf8(), broker.Url().toUtf8());
  ASSERT_TRUE(WriteFile(config_, text));

  const QString log = dir_.filePath("stderr");
  ASSERT_TRUE(WriteFile(log, {}));
  struct stat info {};
  ASSERT_EQ(::stat(log.toLocal8Bit().constData(), &info), 0);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("JOURNAL_STREAM", QStringLiteral("%1:%2").arg(info.st_dev).arg(info.st_ino));
  GatewayProcess gateway(QStringLiteral(VELTOR_GATEWAY_PROGRAM), {"--config", config_}, environment);
  gateway.Process().setStandardErrorFile(log);
  ASSERT_TRUE(gateway.Start());
  ASSERT_EQ(sim_->Command("silent 7 on").left(2), "ok");
  QByteArray lines;
  const bool lost = TestSubscriber::Wait(
      [&] {
        QFile file(log);
        file.open(QIODevice::ReadOnly);
        lines = file.readAll();
        return lines.contains("Pump 3");
      },
      5 * 2 * kRotationMs);
  EXPECT_EQ(gateway.Terminate(), 0);
  QFile file(log);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  lines = file.readAll();
  ASSERT_TRUE(lost) << lines.toStdString();
  EXPECT_TRUE(lines.contains("<4>veltor-gateway: warning: " + passwordFile.toUtf8() + " can be read by other users"))
      << lines.toStdString();
  EXPECT_TRUE(lines.contains("<6>mqtt: connected to 127.0.0.1:")) << lines.toStdString();
  EXPECT_TRUE(lines.contains("<6>unit 7 (Pump 3, MCC-4): connection lost (no_connection)")) << lines.toStdString();
  EXPECT_FALSE(lines.contains("s3cret")) << lines.toStdString();
  for (const QByteArray& line : lines.split('\n')) {
    if (line.isEmpty()) continue;
    EXPECT_TRUE(line.size() > 3 && line[0] == '<' && line[2] == '>' && line[1] >= '0' && line[1] <= '7')
        << "a line without its priority: " << line.toStdString();
  }
}

}  // namespace
}  // namespace veltor
