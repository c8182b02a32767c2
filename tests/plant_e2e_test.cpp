// The gateway's plant-wide outputs end to end: the simulator serving units 7 and 8 on a
// pseudo-terminal, veltor-gateway on it, and the real consumers on loopback: a Mosquitto broker
// with a subscriber that reads the Home Assistant discovery configs and renders their value
// templates as Home Assistant does, Debian's promtool on the metrics, and a Prometheus server
// that scrapes them.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <map>
#include <memory>
#include <string>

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

constexpr int kBothRotationsMs = 2 * 8 * 220;

QJsonObject JsonOf(const std::string& payload) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(payload)).object();
}

// Home Assistant renders a value template with the payload's JSON as value_json. The configs
// use one form, "{{ value_json.KEY }}"; its result is the value as Python writes it (None,
// True, False, 41, "on").
std::optional<std::string> RenderTemplate(const QString& tmpl, const QJsonObject& value) {
  static const QRegularExpression form(QStringLiteral(R"(^\{\{ value_json\.([a-z_]+) \}\}$)"));
  const QRegularExpressionMatch match = form.match(tmpl);
  if (!match.hasMatch()) return std::nullopt;
  const QJsonValue field = value.value(match.captured(1));
  if (field.isUndefined() || field.isNull()) return "None";
  if (field.isBool()) return field.toBool() ? "True" : "False";
  if (field.isDouble()) {
    const double number = field.toDouble();
    return number == static_cast<double>(static_cast<long long>(number)) ? std::to_string(static_cast<long long>(number))
                                                                         : std::to_string(number);
  }
  return field.toString().toStdString();
}

// An HTTP GET on loopback; the status and the body, or status 0.
struct HttpResult {
  int Status = 0;
  std::string Body;
};
HttpResult HttpGet(int port, const std::string& path, int timeoutMs = 3000) {
  QTcpSocket socket;
  socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
  if (!socket.waitForConnected(timeoutMs)) return {};
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  socket.write(request.data(), static_cast<qint64>(request.size()));
  QByteArray received;
  QDeadlineTimer deadline(timeoutMs);
  while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
    socket.waitForReadyRead(100);
    received += socket.readAll();
  }
  received += socket.readAll();
  const int end = received.indexOf("\r\n\r\n");
  if (!received.startsWith("HTTP/1.1 ") || end < 0) return {};
  return {received.mid(9, 3).toInt(), received.mid(end + 4).toStdString()};
}

// The samples of an exposition by their name and labels as written, and their values.
std::map<std::string, double> Samples(const std::string& text) {
  std::map<std::string, double> samples;
  for (const QString& line : QString::fromStdString(text).split('\n', Qt::SkipEmptyParts)) {
    if (line.startsWith('#')) continue;
    const int space = line.lastIndexOf(' ');
    samples[line.left(space).toStdString()] = line.mid(space + 1).toDouble();
  }
  return samples;
}

bool NearLoad(double value, int expected) { return std::abs(value - expected) <= 2; }  // the simulator's noise

class PlantE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = std::make_unique<SimProcess>(QStringLiteral(VELTOR_SIM_PROGRAM), QStringList{"--number", "7,8", "--quiet"});
    ASSERT_TRUE(sim_->Start()) << sim_->Error().toStdString();
    ASSERT_EQ(sim_->Command("load 7 50 60 70").left(2), "ok");
    ASSERT_EQ(sim_->Command("load 8 120 121 119").left(2), "ok");
    ASSERT_EQ(sim_->Command("protection 8 150").left(2), "ok");
    ASSERT_EQ(sim_->Command("starter 7 off").left(2), "ok");
  }

  std::unique_ptr<GatewayProcess> StartGateway(const QString& brokerUrl, const QStringList& extra) {
    QStringList args{"-p", sim_->PtyPath(), "-n", "7,8", "--mqtt", brokerUrl, "--bus", "test"};
    auto gateway = std::make_unique<GatewayProcess>(QStringLiteral(VELTOR_GATEWAY_PROGRAM), args + extra);
    EXPECT_TRUE(gateway->Start());
    return gateway;
  }

  // The simulator's own value: "load", "starter", "mode", "protection" of a unit.
  QString SimValue(int number, const char* key) {
    return sim_->Status().value(QStringLiteral("device.%1.%2").arg(number).arg(QLatin1String(key)));
  }

  std::unique_ptr<SimProcess> sim_;
};

// The retained configs a late subscriber gets, by topic.
std::map<std::string, QJsonObject> RetainedConfigs(TestSubscriber& subscriber) {
  std::map<std::string, QJsonObject> configs;
  for (const ReceivedMessage& m : subscriber.Messages()) {
    if (m.Topic.size() > 7 && m.Topic.compare(m.Topic.size() - 7, 7, "/config") == 0 && m.Retained) {
      configs[m.Topic] = JsonOf(m.Payload);
    }
  }
  return configs;
}

TEST_F(PlantE2e, DiscoveryConfigsRenderTheSimulatorsValuesAndFollowHomeAssistantAndTheCommandsSetting) {
  if (!test::MosquittoInstalled()) GTEST_SKIP() << "mosquitto is not installed";
  MosquittoBroker broker;
  ASSERT_TRUE(broker.Start()) << broker.Error().toStdString();
  auto gateway = StartGateway(broker.Url(), {"--ha-discovery"});
  TestSubscriber states;
  ASSERT_TRUE(states.Connect(broker.Port(), "veltor/test/#"));
  ASSERT_TRUE(states.WaitFor("veltor/test/8/state", [](const ReceivedMessage&) { return true; }, 3 * kBothRotationsMs))
      << gateway->Errors().toStdString();

  // A consumer that connects later finds every config retained.
  TestSubscriber consumer;
  ASSERT_TRUE(consumer.Connect(broker.Port(), "homeassistant/#"));
  const std::size_t expected = 1 + 2 * 8;  // the gateway, eight entities a unit
  ASSERT_TRUE(TestSubscriber::Wait([&] { return RetainedConfigs(consumer).size() >= expected; }, 3000));
  const auto configs = RetainedConfigs(consumer);
  EXPECT_EQ(configs.size(), expected);

  int rendered = 0;
  for (const auto& [topic, config] : configs) {
    ASSERT_FALSE(config.isEmpty()) << topic << " is not a JSON object";
    EXPECT_FALSE(config.value("unique_id").toString().isEmpty()) << topic;
    const QJsonObject device = config.value("device").toObject();
    EXPECT_FALSE(device.value("identifiers").toArray().isEmpty()) << topic;
    EXPECT_FALSE(device.value("name").toString().isEmpty()) << topic;
    EXPECT_FALSE(device.value("sw_version").toString().isEmpty()) << topic;
    EXPECT_FALSE(config.contains("command_topic")) << topic << ": commands are not allowed";
    if (topic.find("/gateway/") != std::string::npos) continue;
    EXPECT_EQ(device.value("via_device").toString(), "veltor_test_gateway") << topic;
    EXPECT_EQ(config.value("availability_mode").toString(), "all") << topic;

    // The state the config points at, rendered as Home Assistant does.
    const std::string stateTopic = config.value("state_topic").toString().toStdString();
    const auto got = states.On(stateTopic);
    ASSERT_FALSE(got.empty()) << stateTopic;
    const QJsonObject stateJson = JsonOf(got.back().Payload);
    const auto value = RenderTemplate(config.value("value_template").toString(), stateJson);
    ASSERT_TRUE(value) << topic << ": " << config.value("value_template").toString().toStdString();
    const int number = stateJson.value("number").toInt();
    const QString object = QString::fromStdString(topic).section('/', 3, 3).section('_', 1);
    const bool starterOn = SimValue(number, "starter") == "on";
    if (object.startsWith("phase_")) {
      const int phase = object.back().toLatin1() - 'a';
      const int load = starterOn ? SimValue(number, "load").split(',')[phase].toInt() : 0;
      EXPECT_TRUE(NearLoad(std::stod(*value), load)) << topic << ": " << *value << " for " << load;
      EXPECT_EQ(config.value("unit_of_measurement").toString(), "A");
    } else if (object == "protection") {
      EXPECT_EQ(*value, SimValue(number, "protection").toStdString()) << topic;
    } else if (object == "starter") {
      EXPECT_EQ(*value, config.value(starterOn ? "payload_on" : "payload_off").toString().toStdString()) << topic;
    } else if (object == "mode") {
      EXPECT_EQ(*value, SimValue(number, "mode").toStdString()) << topic;
      EXPECT_TRUE(config.value("options").toArray().contains(QString::fromStdString(*value))) << topic;
    } else {
      EXPECT_EQ(*value, config.value("payload_off").toString().toStdString()) << topic << ": no alarm";
      EXPECT_EQ(config.value("device_class").toString(), "problem") << topic;
    }
    ++rendered;
  }
  EXPECT_EQ(rendered, 16);

  // Home Assistant restarts and says so: every config comes again.
  std::size_t mark = consumer.Count();
  ASSERT_TRUE(consumer.Publish("homeassistant/status", "online"));
  ASSERT_TRUE(TestSubscriber::Wait([&] { return consumer.Count() >= mark + expected; }, 3000));
  EXPECT_EQ(gateway->Terminate(), 0) << gateway->Errors().toStdString();

  // The same gateway with commands: the starter a switch, the protection a number that takes
  // what Home Assistant sends; the sensor forms of the run before are gone from the broker.
  ASSERT_EQ(sim_->Command("mode 8 remote").left(2), "ok");
  gateway = StartGateway(broker.Url(), {"--ha-discovery", "--allow-commands"});
  mark = states.Count();
  ASSERT_TRUE(states.WaitFor(
      "veltor/test/8/state", [](const ReceivedMessage& m) { return JsonOf(m.Payload).value("mode") == "remote"; },
      3 * kBothRotationsMs, mark))
      << gateway->Errors().toStdString();
  TestSubscriber after;
  ASSERT_TRUE(after.Connect(broker.Port(), "homeassistant/#"));
  ASSERT_TRUE(TestSubscriber::Wait([&] { return RetainedConfigs(after).size() >= expected; }, 3000));
  TestSubscriber::Wait([] { return false; }, 300);  // anything more would come now
  const auto withCommands = RetainedConfigs(after);
  EXPECT_EQ(withCommands.size(), expected);
  EXPECT_EQ(withCommands.count("homeassistant/binary_sensor/veltor_test/8_starter/config"), 0u);
  EXPECT_EQ(withCommands.count("homeassistant/sensor/veltor_test/8_protection/config"), 0u);
  ASSERT_EQ(withCommands.count("homeassistant/switch/veltor_test/8_starter/config"), 1u);
  const auto number = withCommands.find("homeassistant/number/veltor_test/8_protection/config");
  ASSERT_NE(number, withCommands.end());
  const std::string commandTopic = number->second.value("command_topic").toString().toStdString();
  EXPECT_EQ(commandTopic, "veltor/test/8/set/protection");
  // Home Assistant's number sends a whole value as "63".
  mark = states.Count();
  ASSERT_TRUE(states.Publish(commandTopic, "63"));
  ReceivedMessage newState;
  ASSERT_TRUE(states.WaitFor(
      "veltor/test/8/state", [](const ReceivedMessage& m) { return JsonOf(m.Payload).value("protection") == 63; },
      4 * kBothRotationsMs, mark, &newState))
      << gateway->Errors().toStdString();
  EXPECT_EQ(RenderTemplate(number->second.value("value_template").toString(), JsonOf(newState.Payload)), "63");
  EXPECT_EQ(SimValue(8, "protection"), "63");
}

class MetricsE2e : public PlantE2e {
 protected:
  void SetUp() override {
    PlantE2e::SetUp();
    if (HasFatalFailure()) return;
    if (!test::MosquittoInstalled()) GTEST_SKIP() << "mosquitto is not installed";
    broker_ = std::make_unique<MosquittoBroker>();
    ASSERT_TRUE(broker_->Start()) << broker_->Error().toStdString();
    port_ = test::FreeLoopbackPort();
    gateway_ = StartGateway(broker_->Url(), {"--metrics", QString::number(port_)});
  }

  // Waits until a scrape satisfies `done`; the last scrape's text.
  template <typename Done>
  bool ScrapeUntil(Done done, int timeoutMs, std::string* text) {
    return TestSubscriber::Wait(
        [&] {
          const HttpResult result = HttpGet(port_, "/metrics");
          *text = result.Body;
          return result.Status == 200 && done(Samples(result.Body));
        },
        timeoutMs);
  }

  std::unique_ptr<MosquittoBroker> broker_;
  std::unique_ptr<GatewayProcess> gateway_;
  int port_ = 0;
};

const std::string kUp7 = R"(veltor_unit_up{bus="test",unit="7"})";
const std::string kUp8 = R"(veltor_unit_up{bus="test",unit="8"})";

TEST_F(MetricsE2e, PromtoolAcceptsTheScrapeWhoseValuesAreTheSimulatorsAndASilentUnitHasNone) {
  std::string text;
  ASSERT_TRUE(ScrapeUntil([](const auto& s) { return s.count(kUp7) && s.at(kUp7) == 1 && s.count(kUp8) && s.at(kUp8) == 1; },
                          3 * kBothRotationsMs, &text))
      << text << gateway_->Errors().toStdString();

  QProcess promtool;
  promtool.setProcessChannelMode(QProcess::MergedChannels);
  promtool.start(QStringLiteral("promtool"), {"check", "metrics"});
  ASSERT_TRUE(promtool.waitForStarted(5000)) << "promtool (Debian's prometheus) is not installed";
  promtool.write(QByteArray::fromStdString(text));
  promtool.closeWriteChannel();
  ASSERT_TRUE(promtool.waitForFinished(30000));
  EXPECT_EQ(promtool.exitCode(), 0) << promtool.readAll().toStdString() << text;

  const auto samples = Samples(text);
  for (const int number : {7, 8}) {
    const std::string unit = "bus=\"test\",unit=\"" + std::to_string(number) + "\"";
    const bool on = SimValue(number, "starter") == "on";
    const QStringList load = SimValue(number, "load").split(',');
    for (int phase = 0; phase < 3; ++phase) {
      const std::string name =
          "veltor_phase_current_amperes{" + unit + ",phase=\"" + std::string(1, static_cast<char>('a' + phase)) + "\"}";
      ASSERT_EQ(samples.count(name), 1u) << name << "\n" << text;
      EXPECT_TRUE(NearLoad(samples.at(name), on ? load[phase].toInt() : 0)) << name << "\n" << text;
    }
    EXPECT_EQ(samples.at("veltor_protection_current_amperes{" + unit + "}"), SimValue(number, "protection").toDouble());
    EXPECT_GE(samples.at("veltor_requests_total{" + unit + "}"), 8);
    EXPECT_GE(samples.at("veltor_replies_total{" + unit + "}"), 8);
  }
  EXPECT_GT(samples.at(R"(veltor_response_seconds_count{bus="test"})"), 0);
  EXPECT_NEAR(samples.at(R"(veltor_poll_period_seconds{bus="test"})"), 0.22, 0.01);
  EXPECT_EQ(HttpGet(port_, "/").Status, 404);

  ASSERT_EQ(sim_->Command("silent 8 on").left(2), "ok");
  ASSERT_TRUE(ScrapeUntil([](const auto& s) { return s.count(kUp8) && s.at(kUp8) == 0; }, 3 * kBothRotationsMs, &text))
      << text;
  EXPECT_EQ(text.find(R"(veltor_phase_current_amperes{bus="test",unit="8")"), std::string::npos) << text;
  EXPECT_EQ(text.find(R"(veltor_protection_current_amperes{bus="test",unit="8")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"(veltor_phase_current_amperes{bus="test",unit="7")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"(veltor_requests_total{bus="test",unit="8"})"), std::string::npos) << "counters stay";
}

TEST_F(MetricsE2e, APrometheusServerScrapesTheGatewayAndAnswersAQuery) {
  if (!QFile::exists(QStringLiteral("/usr/bin/prometheus"))) GTEST_SKIP() << "prometheus is not installed";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QFile config(dir.filePath("prometheus.yml"));
  ASSERT_TRUE(config.open(QIODevice::WriteOnly));
  config.write(QStringLiteral("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                              "scrape_configs:\n  - job_name: veltor\n    static_configs:\n"
                              "      - targets: ['127.0.0.1:%1']\n")
                   .arg(port_)
                   .toUtf8());
  config.close();
  const int webPort = test::FreeLoopbackPort();
  QProcess prometheus;
  prometheus.setProcessChannelMode(QProcess::MergedChannels);
  prometheus.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
  prometheus.start(QStringLiteral("/usr/bin/prometheus"),
                   {"--config.file=" + config.fileName(), "--storage.tsdb.path=" + dir.filePath("data"),
                    QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(webPort)});
  ASSERT_TRUE(prometheus.waitForStarted(5000));

  QJsonArray result;
  const bool answered = TestSubscriber::Wait(
      [&] {
        const HttpResult answer = HttpGet(webPort, "/api/v1/query?query=veltor_unit_up", 1000);
        if (answer.Status != 200) return false;
        const QJsonObject json = JsonOf(answer.Body);
        result = json.value("data").toObject().value("result").toArray();
        if (json.value("status") != "success" || result.size() != 2) return false;
        for (const QJsonValue& series : result) {
          if (series.toObject().value("value").toArray().at(1).toString() != "1") return false;
        }
        return true;
      },
      30000);
  prometheus.terminate();
  prometheus.waitForFinished(5000);
  ASSERT_TRUE(answered) << QJsonDocument(result).toJson().toStdString() << prometheus.readAll().toStdString();
  std::set<QString> units;
  for (const QJsonValue& series : result) {
    const QJsonObject metric = series.toObject().value("metric").toObject();
    EXPECT_EQ(metric.value("bus").toString(), "test");
    EXPECT_EQ(metric.value("job").toString(), "veltor");
    units.insert(metric.value("unit").toString());
  }
  EXPECT_EQ(units, (std::set<QString>{"7", "8"}));
}

}  // namespace
}  // namespace veltor
