#include "gateway/gateway_program.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "bus/bus_poller.h"
#include "cli/session.h"
#include "exchange/link_keeper.h"
#include "gateway/gateway.h"
#include "gateway/gateway_command.h"
#include "gateway/mqtt_client.h"
#include "gateway/topics.h"
#include "serial/network_port_address.h"
#include "serial/port_identity.h"

namespace veltor {
namespace {

using cli::kExitDone;
using cli::kExitUsage;

constexpr const char* kProgram = "veltor-gateway";
constexpr const char* kPasswordVariable = "VELTOR_MQTT_PASSWORD";

// The adapter's name under /dev/serial/by-id when it has one (it stays the same across replugs
// and reboots), else the device's own name. A device server is its address ("10.0.0.9_2217").
std::string AdapterIdentity(const std::string& port) {
  if (const auto server = ParseNetworkPortName(port)) return server->Host + "_" + std::to_string(server->Port);
  const QString byId = QStringLiteral("/dev/serial/by-id");
  const QFileInfo given(QString::fromStdString(port));
  if (given.absolutePath() == byId) return given.absoluteFilePath().toStdString();
  const QString device = given.canonicalFilePath();
  if (device.isEmpty()) return port;
  return DeviceLinks(byId).value(device, device).toStdString();
}

// The password from the file (its first line) or the environment; never from the command line.
bool ReadPassword(const GatewayOptions& options, std::string* password, std::string* problem) {
  if (!options.PasswordFile.empty()) {
    std::ifstream file(options.PasswordFile);
    if (!file) {
      *problem = "cannot read " + options.PasswordFile + ": " + std::strerror(errno);
      return false;
    }
    std::getline(file, *password);
    if (!password->empty() && password->back() == '\r') password->pop_back();
    struct stat info {};
    if (::stat(options.PasswordFile.c_str(), &info) == 0 && (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
      std::fprintf(stderr, "%s: warning: %s can be read by other users (chmod 600 it)\n", kProgram,
                   options.PasswordFile.c_str());
    }
    return true;
  }
  if (const char* fromEnvironment = std::getenv(kPasswordVariable)) *password = fromEnvironment;
  return true;
}

}  // namespace

// Members in the order they are needed; they go in reverse, the session (engine, port) last.
struct GatewayProgram::Run {
  Run(const GatewayOptions& options, std::unique_ptr<ComPort> port, const std::vector<std::int32_t>& numbers,
      const MqttSettings& settings, const GatewayTopics& topics)
      : session(options.Common, std::move(port)),
        poller(session.Engine(), numbers),
        keeper(session.Engine()),
        client(settings),
        gateway(
            topics, numbers, options.AllowCommands,
            [this](const std::string& topic, const std::string& payload, int qos, bool retain) {
              return client.Publish(topic, payload, qos, retain);
            },
            [this](std::int32_t number, const BusCommand& command) { return poller.QueueCommand(number, command); },
            [] { return QDateTime::currentMSecsSinceEpoch(); }) {}

  cli::Session session;
  BusPoller poller;
  LinkKeeper keeper;
  MqttClient client;
  Gateway gateway;
  bool stopped = false;
};

GatewayProgram::GatewayProgram(GatewayOptions options, std::vector<std::int32_t> numbers,
                               std::unique_ptr<ComPort> port)
    : options_(std::move(options)), numbers_(std::move(numbers)), port_(std::move(port)) {}

GatewayProgram::~GatewayProgram() = default;

int GatewayProgram::Begin() {
  const GatewayOptions& options = options_;
  std::string problem;
  const auto broker = ParseBrokerAddress(options.Broker, &problem);
  if (!broker) {
    std::fprintf(stderr, "%s: --mqtt: %s\n", kProgram, problem.c_str());
    return kExitUsage;
  }
  if (const auto bad = TopicPrefixProblem(options.Prefix)) {
    std::fprintf(stderr, "%s: --topic-prefix %s\n", kProgram, bad->c_str());
    return kExitUsage;
  }
  const std::string bus =
      options.Bus.empty() ? BusNameFromPortIdentity(AdapterIdentity(options.Common.Port)) : options.Bus;
  if (const auto bad = TopicLevelProblem(bus)) {
    std::fprintf(stderr, "%s: --bus %s\n", kProgram, bad->c_str());
    return kExitUsage;
  }
  MqttSettings settings;
  settings.Broker = *broker;
  settings.KeepAliveSeconds = options.KeepAlive;
  settings.Username = options.Username;
  if (!ReadPassword(options, &settings.Password, &problem)) {
    std::fprintf(stderr, "%s: %s\n", kProgram, problem.c_str());
    return kExitUsage;
  }
  if (settings.Username.empty() && !options.PasswordFile.empty()) {
    std::fprintf(stderr, "%s: --password-file needs --username\n", kProgram);
    return kExitUsage;
  }
  settings.CaFile = options.CaFile;
  settings.CaPath = options.CaPath;
  settings.CertFile = options.CertFile;
  settings.KeyFile = options.KeyFile;
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  // Unique per gateway: two buses of one name under different prefixes are two gateways.
  settings.ClientId =
      options.ClientId.empty() ? std::string("veltor-") + host + "-" + options.Prefix + "/" + bus : options.ClientId;
  // Nothing longer than a command is taken from the broker.
  settings.LongestPayload = kMaxCommandPayloadBytes;

  const GatewayTopics topics(options.Prefix, bus);
  settings.WillTopic = topics.Gateway();
  settings.WillPayload = "offline";

  run_ = std::make_unique<Run>(options, std::move(port_), numbers_, settings, topics);
  Run& r = *run_;
  if (const int status = r.session.Begin(options.Common.Baud); status != kExitDone) return status;
  // The adapter behind the port, to find it again after a pull under whatever name it gets.
  r.keeper.PortOpened();

  r.poller.OnCommandDone = [&r](std::int32_t number, const BusCommand& command, const BusCommandOutcome& outcome) {
    r.gateway.CommandDone(number, command, outcome);
  };
  r.poller.CommandCheck = [&r](std::int32_t number, const BusCommand& command) {
    return r.gateway.CommandCheck(number, command);
  };

  r.client.SetSubscriptions(r.gateway.Subscriptions());
  const std::string where = broker->Host + ":" + std::to_string(broker->Port);
  const std::string prefix = options.Prefix;
  r.client.OnConnected = [&r, where, prefix, bus] {
    r.session.Note("mqtt: connected to " + where + " (MQTT " + (r.client.ProtocolVersion() == 5 ? "5" : "3.1.1") +
                   "), publishing under " + prefix + "/" + bus);
    r.gateway.BrokerConnected();
  };
  r.client.OnDisconnected = [&r](const std::string& why) { r.session.Note("mqtt: connection lost (" + why + ")"); };
  r.client.OnMessage = [&r](const std::string& topic, const std::string& payload, bool retained) {
    r.gateway.Message(topic, payload, retained);
  };
  r.client.OnLog = [&r](const std::string& line) { r.session.Note(line); };
  if (!r.client.Start()) {
    r.session.Error("mqtt: " + r.client.Error());
    return kExitUsage;
  }

  r.poller.OnRecord = [&r](const RotationRecord& record) { r.gateway.Record(record); };
  // The adapter went away: every device offline; the keeper waits for the same adapter, under
  // whatever name it comes back, and polling resumes when it is open again.
  r.poller.SetResumeOnPortBack(true);
  r.poller.OnPortLost = [&r](const std::string& message) {
    r.session.Error("port " + r.session.Port().Port().toStdString() + " lost: " + message +
                    "; waiting for it to return");
    r.gateway.PortLost(message);
  };
  r.poller.OnPortBack = [&r](const std::string& port) { r.session.Note("port " + port + " is back; polling resumes"); };
  r.session.OnInterrupt = [this] { Stop(); };
  cli::ApplyPace(r.poller, options.Pace);
  r.poller.Start();
  return kExitDone;
}

int GatewayProgram::Exec() { return run_ ? run_->session.Exec() : kExitUsage; }

void GatewayProgram::Stop() {
  if (!run_ || run_->stopped) return;
  Run& r = *run_;
  r.stopped = true;
  r.keeper.Forget();
  r.poller.Stop();
  r.gateway.Shutdown();
  r.client.Stop();
  if (r.gateway.Unpublished() > 0) {
    r.session.Note(std::to_string(r.gateway.Unpublished()) + " messages were not published while the broker was away");
  }
}

}  // namespace veltor
