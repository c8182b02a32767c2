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
#include "cli/command_journal.h"
#include "cli/session.h"
#include "exchange/link_keeper.h"
#include "gateway/gateway.h"
#include "gateway/gateway_command.h"
#include "gateway/ha_discovery.h"
#include "gateway/metrics_endpoint.h"
#include "gateway/modbus_bridge.h"
#include "gateway/mqtt_client.h"
#include "gateway/topics.h"
#include "modbus/listen_address.h"
#include "serial/network_port_address.h"
#include "serial/port_identity.h"
#include "version/version.h"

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
              // Without a broker the gateway's rules still run, for the Modbus server.
              return !mqtt || client.Publish(topic, payload, qos, retain);
            },
            [this](std::int32_t number, const BusCommand& command) { return poller.QueueCommand(number, command); },
            [] { return QDateTime::currentMSecsSinceEpoch(); }) {}

  cli::Session session;
  cli::CommandJournal journal{session.Options()};
  BusPoller poller;
  LinkKeeper keeper;
  MqttClient client;
  Gateway gateway;
  std::unique_ptr<HaDiscovery> discovery;
  std::unique_ptr<MetricsEndpoint> metrics;
  bool mqtt = false;
  std::unique_ptr<ModbusService> modbus;
  bool stopped = false;
};

GatewayProgram::GatewayProgram(GatewayOptions options, std::vector<std::int32_t> numbers,
                               std::unique_ptr<ComPort> port)
    : options_(std::move(options)), numbers_(std::move(numbers)), port_(std::move(port)) {}

GatewayProgram::~GatewayProgram() = default;

int GatewayProgram::Begin() {
  const GatewayOptions& options = options_;
  std::string problem;
  const bool mqtt = !options.Broker.empty();
  std::optional<BrokerAddress> broker;
  if (mqtt) {
    broker = ParseBrokerAddress(options.Broker, &problem);
    if (!broker) {
      std::fprintf(stderr, "%s: --mqtt: %s\n", kProgram, problem.c_str());
      return kExitUsage;
    }
  }
  std::optional<modbus::ListenAddress> modbusAddress;
  if (!options.ModbusTcp.empty()) {
    const modbus::ListenAddressReading reading = modbus::ReadListenAddress(options.ModbusTcp);
    if (!reading.Error.empty()) {
      std::fprintf(stderr, "%s: --modbus-tcp %s\n", kProgram, reading.Error.c_str());
      return kExitUsage;
    }
    modbusAddress = reading.Value;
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
  if (broker) settings.Broker = *broker;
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

  if (!options.HaDiscovery.empty()) {
    if (const auto bad = TopicPrefixProblem(options.HaDiscovery)) {
      std::fprintf(stderr, "%s: --ha-discovery %s\n", kProgram, bad->c_str());
      return kExitUsage;
    }
  }
  modbus::ListenAddressReading metricsAddress;
  if (!options.Metrics.empty()) {
    metricsAddress = modbus::ReadListenAddress(options.Metrics);
    if (!metricsAddress.Error.empty()) {
      std::fprintf(stderr, "%s: --metrics: %s\n", kProgram, metricsAddress.Error.c_str());
      return kExitUsage;
    }
  }

  run_ = std::make_unique<Run>(options, std::move(port_), numbers_, settings, topics);
  Run& r = *run_;
  if (!options.HaDiscovery.empty()) {
    r.discovery = std::make_unique<HaDiscovery>(
        HaDiscoverySettings{options.HaDiscovery, options.Prefix, bus, options.AllowCommands, kVersion}, numbers_,
        [&r](const std::string& topic, const std::string& payload, int qos, bool retain) {
          return r.client.Publish(topic, payload, qos, retain);
        });
  }
  if (!options.Metrics.empty()) {
    r.metrics = std::make_unique<MetricsEndpoint>(r.session.Engine(), bus, numbers_, kVersion);
    std::string why;
    if (!r.metrics->Listen(metricsAddress.Value.Host, metricsAddress.Value.Port, &why)) {
      std::fprintf(stderr, "%s: --metrics %s: %s\n", kProgram, modbus::ListenAddressText(metricsAddress.Value).c_str(),
                   why.c_str());
      return kExitUsage;
    }
    r.session.Note("metrics: http://" + modbus::ListenAddressText(metricsAddress.Value) + "/metrics");
  }
  r.mqtt = mqtt;
  if (modbusAddress) {
    // Listening comes first: an address that cannot be had ends the run before the line is used.
    r.modbus = std::make_unique<ModbusService>(
        r.poller, r.session.Engine().ClockInUse(),
        [&r](std::int32_t number, const BusCommand& command) { return r.gateway.ClientCommandCheck(number, command); },
        options.AllowCommands);
    if (!r.modbus->Server.Listen(*modbusAddress, &problem)) {
      std::fprintf(stderr, "%s: --modbus-tcp: %s\n", kProgram, problem.c_str());
      return kExitUsage;
    }
  }
  if (const int status = r.session.Begin(options.Common.Baud); status != kExitDone) return status;
  // The adapter behind the port, to find it again after a pull under whatever name it gets.
  r.keeper.PortOpened();

  r.poller.OnCommandDone = [&r](std::int32_t number, const BusCommand& command, const BusCommandOutcome& outcome) {
    r.gateway.CommandDone(number, command, outcome);
  };
  r.poller.CommandCheck = [&r](std::int32_t number, const BusCommand& command) {
    return r.gateway.CommandCheck(number, command);
  };

  if (r.modbus) {
    modbus::ListenAddress bound = *modbusAddress;
    bound.Port = r.modbus->Server.Port();
    r.session.Note("modbus: serving units " + options.Numbers + " on " + modbus::ListenAddressText(bound) +
                   (options.AllowCommands ? ", writes allowed" : ", read only"));
  }
  // Each command from the broker in the journal. MQTT does not say who published a message:
  // the topic and this gateway's client id and broker are what is known; the broker's access
  // rules decide who may publish to the command topics.
  if (broker) {
    r.gateway.SetMqttOrigin(CommandOrigin::Here(kProgram, "as client " + settings.ClientId + " at " + broker->Host +
                                                              ":" + std::to_string(broker->Port)));
  }
  r.gateway.OnJournal = [&r](std::int32_t number, const BusCommand& command, const BusCommandOutcome& outcome) {
    r.journal.Record(cli::BusCommandRecord(number, command, outcome));
  };
  SettingsRule rule = options.Common.Rule;
  if (!options.SettingsGroup.empty()) rule.Groups.push_back(options.SettingsGroup);
  if (const std::string why = SettingsRefusal(rule); !why.empty() && options.AllowCommands) {
    r.session.Note("protection currents from the broker and Modbus clients will be refused: " + why);
    r.gateway.SetSettingsRefusal(why);
  }

  std::vector<std::string> subscriptions = r.gateway.Subscriptions();
  if (r.discovery) {
    for (const std::string& topic : r.discovery->Subscriptions()) subscriptions.push_back(topic);
  }
  r.client.SetSubscriptions(subscriptions);
  const std::string where = broker ? broker->Host + ":" + std::to_string(broker->Port) : std::string();
  const std::string prefix = options.Prefix;
  r.client.OnConnected = [&r, where, prefix, bus] {
    r.session.Note("mqtt: connected to " + where + " (MQTT " + (r.client.ProtocolVersion() == 5 ? "5" : "3.1.1") +
                   "), publishing under " + prefix + "/" + bus);
    if (r.discovery) r.discovery->PublishAll();
    r.gateway.BrokerConnected();
  };
  r.client.OnDisconnected = [&r](const std::string& why) { r.session.Note("mqtt: connection lost (" + why + ")"); };
  r.client.OnMessage = [&r](const std::string& topic, const std::string& payload, bool retained) {
    if (r.discovery && r.discovery->Message(topic, payload)) return;
    r.gateway.Message(topic, payload, retained);
  };
  r.client.OnLog = [&r](const std::string& line) { r.session.Note(line); };
  if (mqtt && !r.client.Start()) {
    r.session.Error("mqtt: " + r.client.Error());
    return kExitUsage;
  }

  r.poller.OnRecord = [&r](const RotationRecord& record) {
    r.gateway.Record(record);
    if (r.metrics) r.metrics->Record(record);
    if (r.modbus) r.modbus->Units.Record(record);
  };
  // The adapter went away: every device offline; the keeper waits for the same adapter, under
  // whatever name it comes back, and polling resumes when it is open again.
  r.poller.SetResumeOnPortBack(true);
  r.poller.OnPortLost = [&r](const std::string& message) {
    r.session.Error("port " + r.session.Port().Port().toStdString() + " lost: " + message +
                    "; waiting for it to return");
    r.gateway.PortLost(message);
    if (r.metrics) r.metrics->PortLost();
    if (r.modbus) r.modbus->Units.PortLost();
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
  // Modbus clients are let go at once: nothing is polled any more.
  r.modbus.reset();
  r.client.Stop();
  if (r.gateway.Unpublished() > 0) {
    r.session.Note(std::to_string(r.gateway.Unpublished()) + " messages were not published while the broker was away");
  }
}

}  // namespace veltor
