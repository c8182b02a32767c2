#include "gateway/gateway_app.h"

#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QTimer>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "bus/bus_poller.h"
#include "cli/common_options.h"
#include "cli/session.h"
#include "gateway/gateway.h"
#include "gateway/gateway_command.h"
#include "gateway/mqtt_client.h"
#include "gateway/topics.h"
#include "serial/network_port_address.h"
#include "serial/port_identity.h"
#include "version/version.h"

namespace veltor {
namespace {

using cli::CommonOptions;
using cli::kExitDone;
using cli::kExitUsage;
using cli::Session;

constexpr const char* kProgram = "veltor-gateway";

constexpr const char* kPasswordVariable = "VELTOR_MQTT_PASSWORD";
constexpr int kReopenIntervalMs = 1000;

struct GatewayOptions {
  CommonOptions Common;
  std::string Numbers;
  std::string Broker;
  std::string Prefix = "veltor";
  std::string Bus;
  std::string ClientId;
  std::string Username;
  std::string PasswordFile;
  std::string CaFile;
  std::string CaPath;
  std::string CertFile;
  std::string KeyFile;
  int KeepAlive = 30;
  bool AllowCommands = false;
};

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

int RunGateway(const GatewayOptions& options, const std::vector<std::int32_t>& numbers) {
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

  Session session(options.Common);
  if (const int status = session.Begin(options.Common.Baud); status != kExitDone) return status;

  BusPoller poller(session.Engine(), numbers);
  MqttClient client(settings);
  Gateway gateway(
      topics, numbers, options.AllowCommands,
      [&client](const std::string& topic, const std::string& payload, int qos, bool retain) {
        return client.Publish(topic, payload, qos, retain);
      },
      [&poller](std::int32_t number, const BusCommand& command) { return poller.QueueCommand(number, command); },
      [] { return QDateTime::currentMSecsSinceEpoch(); });
  poller.OnCommandDone = [&gateway](std::int32_t number, const BusCommand& command, const BusCommandOutcome& outcome) {
    gateway.CommandDone(number, command, outcome);
  };
  poller.CommandCheck = [&gateway](std::int32_t number, const BusCommand& command) {
    return gateway.CommandCheck(number, command);
  };

  client.SetSubscriptions(gateway.Subscriptions());
  const std::string where = broker->Host + ":" + std::to_string(broker->Port);
  client.OnConnected = [&] {
    session.Note("mqtt: connected to " + where + " (MQTT " + (client.ProtocolVersion() == 5 ? "5" : "3.1.1") +
                 "), publishing under " + options.Prefix + "/" + bus);
    gateway.BrokerConnected();
  };
  client.OnDisconnected = [&](const std::string& why) { session.Note("mqtt: connection lost (" + why + ")"); };
  client.OnMessage = [&](const std::string& topic, const std::string& payload, bool retained) {
    gateway.Message(topic, payload, retained);
  };
  client.OnLog = [&](const std::string& line) { session.Note(line); };
  if (!client.Start()) {
    session.Error("mqtt: " + client.Error());
    return kExitUsage;
  }

  poller.OnRecord = [&](const DeviceRecord& record) { gateway.Record(record); };
  // The port went away (adapter unplugged): every device offline, then the same port is tried
  // once a second and polling resumes when it opens.
  QTimer reopen;
  reopen.setInterval(kReopenIntervalMs);
  QObject::connect(&reopen, &QTimer::timeout, [&] {
    try {
      session.Port().Close();
    } catch (const EComPort&) {
      // Already gone; the open below is what counts.
    }
    try {
      session.Port().Open();
    } catch (const EComPort&) {
      return;
    }
    reopen.stop();
    session.Note("port " + options.Common.Port + " is back; polling resumes");
    poller.Start();
  });
  poller.OnPortLost = [&](const std::string& message) {
    session.Error("port " + options.Common.Port + " lost: " + message + "; waiting for it to return");
    gateway.PortLost(message);
    reopen.start();
  };
  session.OnInterrupt = [&] {
    reopen.stop();
    poller.Stop();
    gateway.Shutdown();
    client.Stop();
    if (gateway.Unpublished() > 0) {
      session.Note(std::to_string(gateway.Unpublished()) + " messages were not published while the broker was away");
    }
  };
  poller.Start();
  return session.Exec();
}

}  // namespace

int RunGatewayApp(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  cli::InstallInterruptHandler();

  GatewayOptions options;
  options.Common.Program = kProgram;
  CLI::App app("veltor-gateway: every unit of one bus published to an MQTT broker, and commands from it when allowed",
               kProgram);
  app.set_version_flag("--version", std::string(kProgram) + " " + kVersionString);
  app.add_option("-p,--port", options.Common.Port,
                 "serial port: device path or port name, or a device server: tcp://HOST:PORT, rfc2217://HOST:PORT")
      ->required()
      ->check(CLI::Validator([](std::string& name) { return NetworkPortNameProblem(name); }, "PORT"));
  app.add_option("-b,--baud", options.Common.Baud, "line rate")
      ->check(CLI::IsMember({2400, 4800, 9600, 19200}))
      ->capture_default_str();
  app.add_option("-n,--number", options.Numbers, "device numbers: 7, or a list such as 7,8,12-15")->required();
  app.add_option("--mqtt", options.Broker, "broker: mqtt://HOST[:PORT] (1883) or mqtts://HOST[:PORT] (8883, TLS)")
      ->required();
  app.add_option("--topic-prefix", options.Prefix, "first topic levels, such as plant/hall2/veltor")
      ->capture_default_str();
  app.add_option("--bus", options.Bus, "bus name in the topics (default: the adapter's by-id name)");
  app.add_option("--client-id", options.ClientId, "MQTT client id (default: veltor-HOST-PREFIX/BUS)");
  app.add_option("--username", options.Username, "broker login");
  app.add_option("--password-file", options.PasswordFile,
                 std::string("file whose first line is the password (else $") + kPasswordVariable + ")")
      ->check(CLI::ExistingFile);
  app.add_option("--cafile", options.CaFile, "CA certificates (PEM) to check the broker's certificate; turns on TLS")
      ->check(CLI::ExistingFile);
  app.add_option("--capath", options.CaPath, "directory of CA certificates; turns on TLS")
      ->check(CLI::ExistingDirectory);
  app.add_option("--cert", options.CertFile, "client certificate (PEM), with --key")->check(CLI::ExistingFile);
  app.add_option("--key", options.KeyFile, "client private key (PEM), with --cert")->check(CLI::ExistingFile);
  app.add_option("--keepalive", options.KeepAlive, "seconds between keep-alive pings")
      ->check(CLI::Range(5, 3600))
      ->capture_default_str();
  app.add_flag("--allow-commands", options.AllowCommands,
               "obey set/starter and set/protection (off by default: the gateway only publishes)");
  app.add_flag("--quiet", options.Common.Quiet, "no notes on stderr (errors still)");
  app.footer(cli::HelpFooter(
      "Topics: PREFIX/BUS/gateway, PREFIX/BUS/N/{state,availability,event,set/starter,set/protection,set/result}.\n"
      "Runs until Ctrl+C (exit status 130) or SIGTERM (143).",
      false));

  std::vector<std::int32_t> numbers;
  try {
    app.parse(argc, argv);
    try {
      numbers = ParseNumberList(options.Numbers);
    } catch (const std::invalid_argument& e) {
      throw CLI::ValidationError("--number", e.what());
    }
    if (options.CertFile.empty() != options.KeyFile.empty()) {
      throw CLI::ValidationError("--cert/--key", "a client certificate needs both");
    }
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
    std::fprintf(stderr, "Run with --help for more information.\n");
    return kExitUsage;
  }
  return RunGateway(options, numbers);
}

}  // namespace veltor
