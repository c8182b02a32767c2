#pragma once
// One run of veltor-gateway once its command line is read: the broker client and the Modbus
// TCP server (either or both), the bus poller and the gateway's rules on one session, and the link kept through a pulled converter (the
// same adapter found again under whatever name it comes back, as the window does).
//
// Usage:
//   GatewayProgram program(options, numbers);
//   if (int status = program.Begin(); status != cli::kExitDone) return status;
//   return program.Exec();        // until Ctrl+C or SIGTERM; Stop() ends it from inside

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <functional>
#include <map>

#include "bus/record_format.h"
#include "cli/common_options.h"
#include "cli/pace_options.h"
#include "serial/com_port.h"

namespace veltor {
namespace modbus {
struct ListenAddressReading;
}  // namespace modbus

struct GatewayOptions {
  cli::CommonOptions Common;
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
  std::string HaDiscovery;  // Home Assistant's discovery prefix; empty: no discovery
  std::string Metrics;      // ADDRESS:PORT of the metrics endpoint; empty: none
  std::string ModbusTcp;  // [ADDRESS:]PORT of the Modbus TCP server; empty: none
  // --settings-group: only a gateway running as a member may take a protection current from
  // the broker (beside the machine's own rule).
  std::string SettingsGroup;
  cli::PaceOptions Pace;  // --interval, --guard-time, --margin, --poll-plan
  // Names and locations of the units, from --config.
  std::map<std::int32_t, UnitLabel> Labels;
};

class GatewayProgram {
 public:
  // `port`: the line to use (a test's port with its own adapter list); else the one
  // options.Common.Port names.
  GatewayProgram(GatewayOptions options, std::vector<std::int32_t> numbers, std::unique_ptr<ComPort> port = nullptr);
  ~GatewayProgram();
  GatewayProgram(const GatewayProgram&) = delete;
  GatewayProgram& operator=(const GatewayProgram&) = delete;

  // Checks the broker settings, listens for Modbus clients, opens the port, starts the broker
  // client and the polling.
  // Returns kExitDone, or the exit status after printing why.
  int Begin();
  // Runs until Ctrl+C, SIGTERM or Stop; returns the exit status.
  int Exec();
  // The clean end a signal brings: polling stops, every unit and the gateway "offline".
  void Stop();

  // A new configuration while running (SIGHUP): units added or removed and their names
  // changed without closing the port or the broker session; another port or rate reopens the
  // port, other broker settings, topics or --allow-commands renew the broker session, each
  // said on stderr. Settings that cannot work leave the running ones in place and say why.
  // Returns false then.
  bool Reload(GatewayOptions options, std::vector<std::int32_t> numbers);
  // Where SIGHUP gets the new configuration: true with it, or false with the reason.
  std::function<bool(GatewayOptions* options, std::vector<std::int32_t>* numbers, std::string* problem)>
      ReloadSource;

 private:
  struct Run;
  bool StartBroker();
  void StartDiscovery(const GatewayOptions& options, const std::string& bus);
  bool StartMetrics(const modbus::ListenAddressReading& address, const std::string& bus, std::string* why);
  void ReloadFromSource();
  void ReopenPort(const std::string& port, int baud);
  void RenewModbus();
  GatewayOptions options_;
  std::vector<std::int32_t> numbers_;
  std::unique_ptr<ComPort> port_;
  std::unique_ptr<Run> run_;
};

}  // namespace veltor
