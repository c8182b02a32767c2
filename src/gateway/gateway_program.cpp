#include "gateway/gateway_program.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QTimer>
#include <algorithm>
#include <chrono>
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
#include "service/journal_stream.h"
#include "service/service_notifier.h"
#include "version/version.h"

namespace veltor {
namespace {

using cli::kExitDone;
using cli::kExitUsage;

constexpr const char* kProgram = "veltor-gateway";
// The help text in gateway_app.cpp names the same variable from a constant of its own; change both
// together.
constexpr const char* kPasswordVariable = "VELTOR_MQTT_PASSWORD";

// The adapter's name under /dev/serial/by-id when it has one (it stays the same across replugs
// and reboots), else the device's own name. A device server is its address ("10.0.0.9_2217").
std::string AdapterIdentity(const std::string& port) {
  if (const auto server = ParseNetworkPortName(port)) return server->Host + "_" + std::to_string(server->Port);
  const QString byId = QStringLiteral("/dev/serial/by-id");
  const QFileInfo given(QString::fromStdString(port));
  // Tested before the path is resolved, because canonicalFilePath would follow the by-id link and
  // give the changeable device name.
  if (given.absolutePath() == byId) return given.absoluteFilePath().toStdString();
  const QString device = given.canonicalFilePath();
  // Qt returns an empty canonical path for a file that does not exist, such as an adapter not
  // plugged in; the name as given then serves.
  if (device.isEmpty()) return port;
  // The second argument is the fallback: a device without a by-id link is known by its own path.
  return DeviceLinks(byId).value(device, device).toStdString();
}

// The credential a service manager hands over (systemd's LoadCredential=mqtt-password:...).
constexpr const char* kPasswordCredential = "mqtt-password";

// The password from the file (its first line), the environment or the service's credentials;
// never from the command line.
bool ReadPassword(const GatewayOptions& options, std::string* password, std::string* problem,
                  std::string* warning) {
  std::string path = options.PasswordFile;
  const char* fromEnvironment = std::getenv(kPasswordVariable);
  const char* credentials = std::getenv("CREDENTIALS_DIRECTORY");
  bool credential = false;
  if (path.empty() && fromEnvironment == nullptr && credentials != nullptr && *credentials != '\0') {
    const std::string candidate = std::string(credentials) + "/" + kPasswordCredential;
    if (::access(candidate.c_str(), F_OK) == 0) {
      path = candidate;
      credential = true;
    }
  }
  if (!path.empty()) {
    std::ifstream file(path);
    if (!file) {
      *problem = "cannot read " + path + ": " + std::strerror(errno);
      return false;
    }
    std::getline(file, *password);
    if (!password->empty() && password->back() == '\r') password->pop_back();
    struct stat info {};
    if (!credential && ::stat(path.c_str(), &info) == 0 && (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
      *warning = path + " can be read by other users (chmod 600 it)";
    }
    return true;
  }
  if (fromEnvironment != nullptr) *password = fromEnvironment;
  return true;
}

// What a set of options makes of the broker connection and the topics.
struct BrokerPlan {
  MqttSettings Settings;
  std::string Bus;
  std::string Where;  // "HOST:PORT"
};

bool SameBroker(const MqttSettings& a, const MqttSettings& b) {
  return a.Broker.Host == b.Broker.Host && a.Broker.Port == b.Broker.Port && a.Broker.Tls == b.Broker.Tls &&
         a.ClientId == b.ClientId && a.KeepAliveSeconds == b.KeepAliveSeconds && a.Username == b.Username &&
         a.Password == b.Password && a.CaFile == b.CaFile && a.CaPath == b.CaPath && a.CertFile == b.CertFile &&
         a.KeyFile == b.KeyFile && a.WillTopic == b.WillTopic;
}

// Checks the broker settings and topic names; the problem as "--option: why" when they
// cannot work.
bool PlanBroker(const GatewayOptions& options, BrokerPlan* plan, std::string* problem, std::string* warning) {
  // Without --mqtt there is no broker (the gateway serves Modbus or metrics); the topics' names
  // are checked all the same, the gateway's rules use them.
  std::optional<BrokerAddress> broker;
  if (!options.Broker.empty()) {
    broker = ParseBrokerAddress(options.Broker, problem);
    if (!broker) {
      *problem = "--mqtt: " + *problem;
      return false;
    }
  }
  if (const auto bad = TopicPrefixProblem(options.Prefix)) {
    *problem = "--topic-prefix " + *bad;
    return false;
  }
  plan->Bus = options.Bus.empty() ? BusNameFromPortIdentity(AdapterIdentity(options.Common.Port)) : options.Bus;
  if (const auto bad = TopicLevelProblem(plan->Bus)) {
    *problem = "--bus " + *bad;
    return false;
  }
  MqttSettings& settings = plan->Settings;
  if (broker) settings.Broker = *broker;
  settings.KeepAliveSeconds = options.KeepAlive;
  settings.Username = options.Username;
  if (!ReadPassword(options, &settings.Password, problem, warning)) return false;
  if (settings.Username.empty() && !options.PasswordFile.empty()) {
    *problem = "--password-file needs --username";
    return false;
  }
  settings.CaFile = options.CaFile;
  settings.CaPath = options.CaPath;
  settings.CertFile = options.CertFile;
  settings.KeyFile = options.KeyFile;
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  // Unique per gateway: two buses of one name under different prefixes are two gateways.
  settings.ClientId = options.ClientId.empty() ? std::string("veltor-") + host + "-" + options.Prefix + "/" + plan->Bus
                                               : options.ClientId;
  // Nothing longer than a command is taken from the broker.
  settings.LongestPayload = kMaxCommandPayloadBytes;
  settings.WillTopic = GatewayTopics(options.Prefix, plan->Bus).Gateway();
  settings.WillPayload = "offline";
  if (broker) plan->Where = broker->Host + ":" + std::to_string(broker->Port);
  return true;
}

// The discovery prefix and the metrics address; the problem as "--option: why".
bool CheckPublishing(const GatewayOptions& options, modbus::ListenAddressReading* metricsAddress,
                     std::string* problem) {
  if (!options.HaDiscovery.empty()) {
    if (const auto bad = TopicPrefixProblem(options.HaDiscovery)) {
      *problem = "--ha-discovery " + *bad;
      return false;
    }
  }
  if (!options.Metrics.empty()) {
    *metricsAddress = modbus::ReadListenAddress(options.Metrics);
    if (!metricsAddress->Error.empty()) {
      *problem = "--metrics: " + metricsAddress->Error;
      return false;
    }
  }
  return true;
}

std::int64_t MonotonicUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}



}  // namespace

// Every frame the poll cycle writes feeds the service manager's watchdog: when the poll hangs,
// the pings stop and the manager restarts the gateway.
class PollWatchdog : private ExchangeObserver {
 public:
  PollWatchdog(Exchange& engine, ServiceNotifier& notifier) : engine_(engine), notifier_(notifier) {
    engine_.AddObserver(this);
  }
  ~PollWatchdog() override { engine_.RemoveObserver(this); }
  PollWatchdog(const PollWatchdog&) = delete;
  PollWatchdog& operator=(const PollWatchdog&) = delete;

 private:
  void FrameSent(const FrameWritten&) override { notifier_.WatchdogTick(MonotonicUs()); }
  Exchange& engine_;
  ServiceNotifier& notifier_;
};

// Members in the order they are needed; they go in reverse, the session (engine, port) last.
struct GatewayProgram::Run {
  Run(const GatewayOptions& options, std::unique_ptr<ComPort> port, const std::vector<std::int32_t>& numbers,
      const GatewayTopics& topics)
      : session(options.Common, std::move(port)),
        poller(session.Engine(), numbers),
        keeper(session.Engine()),
        notifier(ServiceNotifier::FromEnvironment()),
        watchdog(session.Engine(), notifier),
        gateway(
            topics, numbers, options.AllowCommands,
            [this](const std::string& topic, const std::string& payload, int qos, bool retain) {
              // Without a broker the gateway's rules still run, for the Modbus server.
              return !mqtt || (client && client->Publish(topic, payload, qos, retain));
            },
            [this](std::int32_t number, const BusCommand& command) { return poller.QueueCommand(number, command); },
            [] { return QDateTime::currentMSecsSinceEpoch(); }) {}

  // "7 of 8 units online, broker connected" for the service manager.
  void UpdateStatus() {
    const std::size_t units = gateway.UnitCount();
    std::string text = std::to_string(gateway.UnitsOnline()) + " of " + std::to_string(units) +
                       (units == 1 ? " unit" : " units") + " online";
    if (portLost) text += ", port lost (waiting for it)";
    if (mqtt) text += client && client->Connected() ? ", broker connected" : ", broker not connected";
    notifier.Status(text);
  }

  cli::Session session;
  cli::CommandJournal journal{session.Options()};
  BusPoller poller;
  LinkKeeper keeper;
  ServiceNotifier notifier;
  PollWatchdog watchdog;
  // While the port is away nothing is polled, but the gateway is doing what it should: waiting.
  QTimer waitingPing;
  std::unique_ptr<MqttClient> client;
  Gateway gateway;
  std::unique_ptr<HaDiscovery> discovery;
  std::unique_ptr<MetricsEndpoint> metrics;
  MqttSettings settings;
  std::string where;
  bool portLost = false;
  bool mqtt = false;
  std::unique_ptr<ModbusService> modbus;
  modbus::ListenAddress modbusAddress;
  bool modbusRenew = false;  // serve the units anew once the poller has the reloaded list
  bool stopped = false;
};

GatewayProgram::GatewayProgram(GatewayOptions options, std::vector<std::int32_t> numbers,
                               std::unique_ptr<ComPort> port)
    : options_(std::move(options)), numbers_(std::move(numbers)), port_(std::move(port)) {}

// Defined here because destroying the unique_ptr needs the full type of Run, which the header only
// declares.
GatewayProgram::~GatewayProgram() = default;

int GatewayProgram::Begin() {
  const GatewayOptions& options = options_;
  std::string problem;
  std::string warning;
  BrokerPlan plan;
  if (!PlanBroker(options, &plan, &problem, &warning)) {
    std::fprintf(stderr, "%s", JournalLines(std::string(kProgram) + ": " + problem, LogPriority::Error,
                                            StderrIsJournal()).c_str());
    return kExitUsage;
  }
  const bool mqtt = !options.Broker.empty();
  std::optional<modbus::ListenAddress> modbusAddress;
  if (!options.ModbusTcp.empty()) {
    const modbus::ListenAddressReading reading = modbus::ReadListenAddress(options.ModbusTcp);
    if (!reading.Error.empty()) {
      std::fprintf(stderr, "%s: --modbus-tcp %s\n", kProgram, reading.Error.c_str());
      return kExitUsage;
    }
    modbusAddress = reading.Value;
  }
  if (!warning.empty()) {
    std::fprintf(stderr, "%s", JournalLines(std::string(kProgram) + ": warning: " + warning, LogPriority::Warning,
                                            StderrIsJournal()).c_str());
  }
  const MqttSettings& settings = plan.Settings;
  const GatewayTopics topics(options.Prefix, plan.Bus);

  modbus::ListenAddressReading metricsAddress;
  if (!CheckPublishing(options, &metricsAddress, &problem)) {
    std::fprintf(stderr, "%s", JournalLines(std::string(kProgram) + ": " + problem, LogPriority::Error,
                                            StderrIsJournal()).c_str());
    return kExitUsage;
  }

  run_ = std::make_unique<Run>(options, std::move(port_), numbers_, topics);
  Run& r = *run_;
  r.settings = settings;
  r.where = plan.Where;
  r.gateway.SetLabels(options.Labels);
  if (!options.HaDiscovery.empty()) StartDiscovery(options, plan.Bus);
  if (!options.Metrics.empty()) {
    std::string why;
    if (!StartMetrics(metricsAddress, plan.Bus, &why)) {
      std::fprintf(stderr, "%s", JournalLines(std::string(kProgram) + ": --metrics " +
                                                  modbus::ListenAddressText(metricsAddress.Value) + ": " + why,
                                              LogPriority::Error, StderrIsJournal()).c_str());
      return kExitUsage;
    }
  }
  r.mqtt = mqtt;
  if (modbusAddress) {
    r.modbusAddress = *modbusAddress;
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

  // A unit taken out of the configuration: its discovery configs go too.
  r.gateway.OnUnitRemoved = [&r](std::int32_t number) {
    if (r.discovery) r.discovery->RemoveUnit(number);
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
  if (mqtt) {
    r.gateway.SetMqttOrigin(CommandOrigin::Here(kProgram, "as client " + settings.ClientId + " at " + plan.Where));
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
  if (!StartBroker()) return kExitUsage;

  r.poller.OnRecord = [this, &r](const RotationRecord& record) {
    r.gateway.Record(record);
    if (r.metrics) r.metrics->Record(record);
    if (r.modbus) r.modbus->Units.Record(record);
    if (r.modbusRenew && r.poller.Numbers() == numbers_) RenewModbus();
    r.UpdateStatus();
  };
  r.gateway.OnUnitEvent = [&r](std::int32_t, const std::string& line) { r.session.Note(line); };
  // The adapter went away: every device offline; the keeper waits for the same adapter, under
  // whatever name it comes back, and polling resumes when it is open again.
  r.poller.SetResumeOnPortBack(true);
  r.poller.OnPortLost = [&r](const std::string& message) {
    r.session.Error("port " + r.session.Port().Port().toStdString() + " lost: " + message +
                    "; waiting for it to return");
    r.gateway.PortLost(message);
    if (r.metrics) r.metrics->PortLost();
    if (r.modbus) r.modbus->Units.PortLost();
    r.portLost = true;
    r.UpdateStatus();
  };
  r.poller.OnPortBack = [&r](const std::string& port) {
    r.session.Note("port " + port + " is back; polling resumes");
    r.portLost = false;
    r.UpdateStatus();
  };
  r.session.OnInterrupt = [this] { Stop(); };
  cli::ApplyPace(r.poller, options.Pace);
  // A service's clean stop is a success; Ctrl+C stays 130.
  r.session.TerminatedStatus = kExitDone;
  r.session.OnReload = [this] { ReloadFromSource(); };
  if (r.notifier.WatchdogUsec() > 0) {
    // Twice as often as a ping may go, so that timer jitter never stretches a gap to half the period.
    r.waitingPing.setInterval(static_cast<int>(std::max<std::int64_t>(1, r.notifier.WatchdogUsec() / 8000)));
    QObject::connect(&r.waitingPing, &QTimer::timeout, &r.waitingPing, [&r] {
      if (!r.poller.Running()) r.notifier.WatchdogTick(MonotonicUs());
    });
    r.waitingPing.start();
  }
  r.poller.Start();
  // Up once the port is open and polling; the broker may come later (the bus works without it).
  r.UpdateStatus();
  r.notifier.Ready();
  return kExitDone;
}

bool GatewayProgram::StartBroker() {
  Run& r = *run_;
  r.client.reset();
  if (!r.mqtt) return true;
  r.client = std::make_unique<MqttClient>(r.settings);
  std::vector<std::string> subscriptions = r.gateway.Subscriptions();
  if (r.discovery) {
    for (const std::string& topic : r.discovery->Subscriptions()) subscriptions.push_back(topic);
  }
  r.client->SetSubscriptions(subscriptions);
  const std::string where = r.where;
  const std::string base = r.gateway.Topics().Gateway();
  const std::string publishing = base.substr(0, base.size() - std::string("/gateway").size());
  r.client->OnConnected = [&r, where, publishing] {
    r.session.Note("mqtt: connected to " + where + " (MQTT " + (r.client->ProtocolVersion() == 5 ? "5" : "3.1.1") +
                   "), publishing under " + publishing);
    if (r.discovery) r.discovery->PublishAll();
    r.gateway.BrokerConnected();
    r.UpdateStatus();
  };
  r.client->OnDisconnected = [&r](const std::string& why) {
    r.session.Warning("mqtt: connection lost (" + why + ")");
    r.UpdateStatus();
  };
  r.client->OnMessage = [&r](const std::string& topic, const std::string& payload, bool retained) {
    if (r.discovery && r.discovery->Message(topic, payload)) return;
    r.gateway.Message(topic, payload, retained);
  };
  r.client->OnLog = [&r](const std::string& line) { r.session.Note(line); };
  if (!r.client->Start()) {
    r.session.Error("mqtt: " + r.client->Error());
    return false;
  }
  return true;
}

void GatewayProgram::StartDiscovery(const GatewayOptions& options, const std::string& bus) {
  Run& r = *run_;
  r.discovery = std::make_unique<HaDiscovery>(
      HaDiscoverySettings{options.HaDiscovery, options.Prefix, bus, options.AllowCommands, kVersion}, numbers_,
      [&r](const std::string& topic, const std::string& payload, int qos, bool retain) {
        return r.client && r.client->Publish(topic, payload, qos, retain);
      });
  for (const auto& [number, label] : options.Labels) {
    if (!label.Name.empty()) r.discovery->SetUnitName(number, label.Name);
  }
}

bool GatewayProgram::StartMetrics(const modbus::ListenAddressReading& address, const std::string& bus,
                                  std::string* why) {
  Run& r = *run_;
  r.metrics = std::make_unique<MetricsEndpoint>(r.session.Engine(), bus, numbers_, kVersion);
  if (!r.metrics->Listen(address.Value.Host, address.Value.Port, why)) {
    r.metrics.reset();
    return false;
  }
  r.session.Note("metrics: http://" + modbus::ListenAddressText(address.Value) + "/metrics");
  return true;
}

void GatewayProgram::RenewModbus() {
  Run& r = *run_;
  r.modbusRenew = false;
  r.modbus.reset();
  r.modbus = std::make_unique<ModbusService>(
      r.poller, r.session.Engine().ClockInUse(),
      [&r](std::int32_t number, const BusCommand& command) { return r.gateway.ClientCommandCheck(number, command); },
      options_.AllowCommands);
  std::string problem;
  if (!r.modbus->Server.Listen(r.modbusAddress, &problem)) {
    r.session.Error("--modbus-tcp: " + problem + "; no Modbus server until the next reload");
    r.modbus.reset();
    return;
  }
  modbus::ListenAddress bound = r.modbusAddress;
  bound.Port = r.modbus->Server.Port();
  r.session.Note("modbus: serving units " + options_.Numbers + " on " + modbus::ListenAddressText(bound) + " anew" +
                 (options_.AllowCommands ? ", writes allowed" : ", read only"));
}

void GatewayProgram::ReloadFromSource() {
  if (!run_ || run_->stopped) return;
  Run& r = *run_;
  r.notifier.Reloading();
  r.session.Note("reloading the configuration");
  GatewayOptions options;
  std::vector<std::int32_t> numbers;
  std::string problem;
  if (!ReloadSource) {
    r.session.Warning("nothing to reload from; the running configuration stays");
  } else if (!ReloadSource(&options, &numbers, &problem)) {
    r.session.Error("the new configuration cannot be used, the running one stays:\n" + problem);
  } else {
    Reload(std::move(options), std::move(numbers));
  }
  r.UpdateStatus();
  r.notifier.Ready();
}

bool GatewayProgram::Reload(GatewayOptions options, std::vector<std::int32_t> numbers) {
  if (!run_ || run_->stopped) return false;
  Run& r = *run_;
  std::string problem;
  std::string warning;
  BrokerPlan plan;
  modbus::ListenAddressReading metricsAddress;
  if (numbers.empty()) problem = "--number: no unit to poll";
  if (problem.empty() && PlanBroker(options, &plan, &problem, &warning)) {
    CheckPublishing(options, &metricsAddress, &problem);
  }
  if (problem.empty() && !options.ModbusTcp.empty()) {
    if (const std::string bad = modbus::ReadListenAddress(options.ModbusTcp).Error; !bad.empty()) {
      problem = "--modbus-tcp " + bad;
    }
  }
  if (!problem.empty()) {
    r.session.Error("the new configuration cannot be used, the running one stays: " + problem);
    return false;
  }
  if (!warning.empty()) r.session.Warning(warning);

  const bool brokerChanged = !SameBroker(plan.Settings, r.settings) || options.AllowCommands != options_.AllowCommands ||
                             GatewayTopics(options.Prefix, plan.Bus).Gateway() != r.gateway.Topics().Gateway() ||
                             options.HaDiscovery != options_.HaDiscovery;

  // The units first: they need neither the port nor the broker to change.
  const std::vector<std::int32_t> before = r.poller.Numbers();
  for (const std::int32_t n : numbers) {
    if (std::find(before.begin(), before.end(), n) == before.end()) r.session.Note("unit " + std::to_string(n) + " added");
  }
  for (const std::int32_t n : before) {
    if (std::find(numbers.begin(), numbers.end(), n) == numbers.end()) {
      r.session.Note(r.gateway.UnitText(n) + " removed");
    }
  }
  r.gateway.SetLabels(options.Labels);
  // A removed unit goes "offline" with its state cleared, and its discovery configs go
  // (Gateway::OnUnitRemoved).
  r.gateway.SetUnits(numbers);
  r.poller.SetNumbers(numbers);
  const bool unitsChanged = numbers != numbers_;
  numbers_ = numbers;
  // (A renewed session publishes every discovery config anew, below.)
  if (r.discovery && !brokerChanged) {
    for (const std::int32_t n : numbers) {
      const auto label = options.Labels.find(n);
      const std::string name = label == options.Labels.end() ? std::string() : label->second.Name;
      if (std::find(before.begin(), before.end(), n) == before.end()) {
        r.discovery->AddUnit(n, name);
      } else {
        r.discovery->SetUnitName(n, name);
      }
    }
  }
  // The metrics follow the units and the address: served anew (their counters start again).
  if (unitsChanged || options.Metrics != options_.Metrics) {
    r.metrics.reset();
    if (!options.Metrics.empty()) {
      std::string why;
      if (!StartMetrics(metricsAddress, plan.Bus, &why)) {
        r.session.Error("--metrics " + modbus::ListenAddressText(metricsAddress.Value) + ": " + why +
                        "; no metrics until the next reload");
      }
    }
  }

  const bool portChanged = options.Common.Port != options_.Common.Port || options.Common.Baud != options_.Common.Baud;
  const auto samePace = [](const cli::PaceOptions& a, const cli::PaceOptions& b) {
    return a.Pace.IntervalMs == b.Pace.IntervalMs && a.Pace.Line == b.Pace.Line && a.Pace.GuardMs == b.Pace.GuardMs &&
           a.Pace.MarginMs == b.Pace.MarginMs && a.PlanInUse().Text() == b.PlanInUse().Text();
  };
  if (!samePace(options.Pace, options_.Pace)) {
    // The engine takes its pace when polling starts: polling starts again, on the open port.
    cli::ApplyPace(r.poller, options.Pace);
    if (!portChanged && r.poller.Running()) {
      r.session.Note("the poll pace or plan changed: polling starts again at the new pace");
      r.poller.Stop();
      r.poller.Start();
    }
  }
  if (portChanged) ReopenPort(options.Common.Port, options.Common.Baud);
  if (brokerChanged) {
    r.session.Note("the broker settings, topics, --allow-commands or --ha-discovery changed: the broker session is "
                   "renewed");
    // Everything "offline" under the topics of the old session (and the old discovery configs
    // cleared), then the new one.
    if (r.discovery) {
      for (const std::int32_t n : before) r.discovery->RemoveUnit(n);
      r.discovery.reset();
    }
    r.gateway.Shutdown();
    if (r.client) r.client->Stop();
    r.mqtt = !options.Broker.empty();
    r.settings = plan.Settings;
    r.where = plan.Where;
    r.gateway.SetTopics(GatewayTopics(options.Prefix, plan.Bus));
    r.gateway.SetAllowCommands(options.AllowCommands);
    if (!options.HaDiscovery.empty()) StartDiscovery(options, plan.Bus);
    if (r.mqtt) r.gateway.SetMqttOrigin(CommandOrigin::Here(kProgram, "as client " + r.settings.ClientId + " at " + r.where));
    if (!StartBroker()) {
      r.session.Error("the new broker settings cannot be used; nothing is published until the next reload");
    }
  }
  // The Modbus server serves the units it was made with: made anew (its clients let go) once
  // the poller has the new list, or at once for another address or --allow-commands.
  if (options.ModbusTcp != options_.ModbusTcp || options.AllowCommands != options_.AllowCommands) {
    r.modbus.reset();
    r.modbusRenew = false;
    if (!options.ModbusTcp.empty()) {
      r.modbusAddress = modbus::ReadListenAddress(options.ModbusTcp).Value;
      r.modbusRenew = true;
    }
  } else if (unitsChanged && r.modbus) {
    r.modbusRenew = true;
  }
  // Who may set a protection current from outside, as at the start.
  SettingsRule rule = options_.Common.Rule;
  if (!options.SettingsGroup.empty()) rule.Groups.push_back(options.SettingsGroup);
  r.gateway.SetSettingsRefusal(options.AllowCommands ? SettingsRefusal(rule) : std::string());
  const cli::CommonOptions common = options_.Common;
  options_ = std::move(options);
  if (r.modbusRenew && r.poller.Numbers() == numbers_) RenewModbus();
  // What belongs to the session (its name in messages, --quiet) stays as it started.
  options_.Common.Program = common.Program;
  options_.Common.Quiet = common.Quiet;
  options_.Common.Rule = common.Rule;
  r.session.Note("configuration reloaded: " + std::to_string(numbers.size()) + (numbers.size() == 1 ? " unit" : " units") +
                 " on " + options_.Common.Port);
  return true;
}

void GatewayProgram::ReopenPort(const std::string& port, int baud) {
  Run& r = *run_;
  r.session.Note("the port or its rate changed: reopening " + port + " at " + std::to_string(baud) + " baud");
  r.keeper.Forget();
  r.poller.Stop();
  ComPort& line = r.session.Port();
  const auto open = [&line](const std::string& name, int rate, std::string* why) {
    try {
      if (line.Connected()) line.Close();
      line.SetPort(QString::fromStdString(name));
      line.SetBaudRate(rate);
      line.Open();
      return true;
    } catch (const EComPort& e) {
      *why = e.what();
      return false;
    }
  };
  std::string why;
  if (!open(port, baud, &why)) {
    r.session.Error("cannot open " + port + ": " + why + "; going on with " + options_.Common.Port);
    std::string again;
    if (!open(options_.Common.Port, options_.Common.Baud, &again)) {
      r.session.Error("cannot open " + options_.Common.Port + " again either: " + again);
      return;
    }
  }
  r.keeper.PortOpened();
  r.portLost = false;
  r.poller.Start();
}

// Without a Run, because Begin was not called or failed early, there is no session to run.
int GatewayProgram::Exec() { return run_ ? run_->session.Exec() : kExitUsage; }

void GatewayProgram::Stop() {
  if (!run_ || run_->stopped) return;
  Run& r = *run_;
  r.stopped = true;
  r.notifier.Stopping();
  r.waitingPing.stop();
  r.keeper.Forget();
  r.poller.Stop();
  r.gateway.Shutdown();
  // Modbus clients are let go at once: nothing is polled any more.
  r.modbus.reset();
  if (r.client) r.client->Stop();
  if (r.gateway.Unpublished() > 0) {
    r.session.Note(std::to_string(r.gateway.Unpublished()) + " messages were not published while the broker was away");
  }
}

}  // namespace veltor
