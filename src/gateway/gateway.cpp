#include "gateway/gateway.h"

#include <cstdio>

#include "bus/record_format.h"

namespace veltor {
namespace {

// The rotation that carried a command may have read the value before the command went out;
// the one after it cannot have.
constexpr int kReadBackRecord = 2;
// Rotations in which the value may still be missing (a damaged reply) before giving up.
constexpr int kLastReadBackRecord = 4;

const char* kOnline = "online";
const char* kOffline = "offline";

std::string CommandName(const BusCommand& command) {
  return command.What == BusCommand::Kind::ProtectionCurrent ? "protection" : "starter";
}

std::string RequestJson(const BusCommand& command) {
  switch (command.What) {
    case BusCommand::Kind::StarterStart:
      return "\"start\"";
    case BusCommand::Kind::StarterStop:
      return "\"stop\"";
    case BusCommand::Kind::ProtectionCurrent:
      break;
  }
  return std::to_string(command.Amps);
}

}  // namespace

std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte >= 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

Gateway::Gateway(GatewayTopics topics, std::vector<std::int32_t> numbers, bool allowCommands, Publisher publish,
                 CommandQueue queue, Clock clock)
    : topics_(std::move(topics)),
      allowCommands_(allowCommands),
      publish_(std::move(publish)),
      queue_(std::move(queue)),
      clock_(std::move(clock)) {
  for (const std::int32_t number : numbers) devices_[number];
}

std::vector<std::string> Gateway::Subscriptions() const {
  if (!allowCommands_) return {};
  return {topics_.CommandFilter()};
}

bool Gateway::Send(const std::string& topic, const std::string& payload, int qos, bool retain) {
  if (publish_(topic, payload, qos, retain)) return true;
  ++unpublished_;
  return false;
}

void Gateway::BrokerConnected() {
  Send(topics_.Gateway(), kOnline, 1, true);
  for (const auto& [number, device] : devices_) {
    if (device.Last) Send(topics_.State(number), RecordToJson(*device.Last), 1, true);
    if (device.Available != Availability::Unknown) {
      Send(topics_.Availability(number), device.Available == Availability::Online ? kOnline : kOffline, 1, true);
    }
  }
}

void Gateway::SetAvailability(std::int32_t number, Device& device, Availability available, const std::string& reason,
                              std::int64_t wallMs) {
  const Availability before = device.Available;
  if (before == available) return;
  device.Available = available;
  Send(topics_.Availability(number), available == Availability::Online ? kOnline : kOffline, 1, true);
  // A unit that answers from the start is no news; one that never answers is.
  const char* event = nullptr;
  if (available == Availability::Offline) event = "connection_lost";
  if (available == Availability::Online && before == Availability::Offline) event = "connection_restored";
  if (!event) return;
  std::string json = "{\"number\":" + std::to_string(number) + ",\"event\":\"" + event + "\"";
  if (!reason.empty()) json += ",\"reason\":" + JsonText(reason);
  json += ",\"time\":\"" + UtcTimeText(wallMs) + "\"}";
  Send(topics_.Event(number), json, 1, false);
}

void Gateway::AlarmEvent(std::int32_t number, const char* kind, std::optional<bool>& known,
                         const std::optional<AlarmReport>& report, std::int64_t wallMs) {
  if (!report) return;  // not read in this rotation: nothing learnt
  const bool raised = report->Flag != 0;
  const bool change = known ? *known != raised : raised;
  known = raised;
  if (!change) return;
  const std::string json =
      "{\"number\":" + std::to_string(number) + ",\"event\":\"" + (raised ? "alarm_raised" : "alarm_cleared") +
      "\",\"alarm\":\"" + kind + "\",\"phase_a\":" + std::to_string(report->PhaseA) +
      ",\"phase_b\":" + std::to_string(report->PhaseB) + ",\"phase_c\":" + std::to_string(report->PhaseC) +
      ",\"time\":\"" + UtcTimeText(wallMs) + "\"}";
  Send(topics_.Event(number), json, 1, false);
}

void Gateway::Record(const DeviceRecord& record) {
  const auto found = devices_.find(record.Number);
  if (found == devices_.end()) return;
  Device& device = found->second;
  device.Last = record;
  Send(topics_.State(record.Number), RecordToJson(record), 1, true);
  const bool online = record.Link == LinkState::Ok;
  SetAvailability(record.Number, device, online ? Availability::Online : Availability::Offline,
                  online ? "" : LinkStateText(record.Link), record.WallMs);
  if (record.Mode) device.Remote = *record.Mode != 0;
  if (online) {
    AlarmEvent(record.Number, "asymmetry", device.AsymmetryAlarm, record.Asymmetry, record.WallMs);
    AlarmEvent(record.Number, "overcurrent", device.OvercurrentAlarm, record.Overcurrent, record.WallMs);
  }
  SettleCommands(record.Number, device, record);
}

void Gateway::PortLost(const std::string& message) {
  const std::int64_t now = clock_();
  for (auto& [number, device] : devices_) {
    SetAvailability(number, device, Availability::Offline, "port_lost: " + message, now);
    for (const PendingCommand& pending : device.Pending) {
      Result(number, "{\"number\":" + std::to_string(number) + ",\"command\":\"" + CommandName(pending.Command) +
                         "\",\"request\":" + RequestJson(pending.Command) +
                         ",\"ok\":false,\"error\":\"the serial port was lost\",\"time\":\"" + UtcTimeText(now) + "\"}");
    }
    device.Pending.clear();
  }
}

void Gateway::SettleCommands(std::int32_t number, Device& device, const DeviceRecord& record) {
  std::vector<PendingCommand> waiting;
  for (PendingCommand& pending : device.Pending) {
    ++pending.RecordsSeen;
    const BusCommand& command = pending.Command;
    const bool protection = command.What == BusCommand::Kind::ProtectionCurrent;
    const std::optional<std::int32_t> value = protection ? record.Protection : record.Starter;
    std::string error;
    bool settled = false;
    bool ok = false;
    if (record.Link != LinkState::Ok) {
      settled = true;
      error = "no connection to the device";
    } else if (pending.RecordsSeen >= kReadBackRecord && value) {
      settled = true;
      if (protection) {
        ok = *value == command.Amps;
      } else {
        ok = (*value != 0) == (command.What == BusCommand::Kind::StarterStart);
      }
      if (!ok) error = "the device did not take the command";
    } else if (pending.RecordsSeen >= kLastReadBackRecord) {
      settled = true;
      error = "the value could not be read back";
    }
    if (!settled) {
      waiting.push_back(pending);
      continue;
    }
    std::string json = "{\"number\":" + std::to_string(number) + ",\"command\":\"" + CommandName(command) +
                       "\",\"request\":" + RequestJson(command) + ",\"ok\":" + (ok ? "true" : "false");
    if (value && record.Link == LinkState::Ok) {
      json += protection ? ",\"protection\":" + std::to_string(*value)
                         : std::string(",\"starter\":\"") + (*value != 0 ? "on" : "off") + "\"";
    }
    if (!error.empty()) json += ",\"error\":" + JsonText(error);
    json += ",\"time\":\"" + UtcTimeText(record.WallMs) + "\"}";
    Result(number, json);
  }
  device.Pending = std::move(waiting);
}

void Gateway::Result(std::int32_t number, const std::string& json) { Send(topics_.Result(number), json, 1, false); }

void Gateway::Message(const std::string& topic, const std::string& payload, bool retained) {
  if (!allowCommands_) return;
  const auto address = topics_.ParseCommandTopic(topic);
  if (!address) return;  // our own results, or a topic outside the layout
  const std::int32_t number = address->Number;
  const std::string commandName = address->Command == CommandTopic::Protection ? "protection" : "starter";
  const auto refuse = [&](const std::string& why) {
    Result(number, "{\"number\":" + std::to_string(number) + ",\"command\":\"" + commandName +
                       "\",\"ok\":false,\"error\":" + JsonText(why) + ",\"time\":\"" + UtcTimeText(clock_()) + "\"}");
  };
  // A retained command would be obeyed again at every reconnection, long after it was meant.
  if (retained) return refuse("retained commands are not obeyed; publish without the retain flag");
  const auto found = devices_.find(number);
  if (found == devices_.end()) return refuse("device " + std::to_string(number) + " is not polled by this gateway");
  Device& device = found->second;
  const GatewayCommand parsed = ParseGatewayCommand(address->Command, payload);
  if (const auto* refusal = std::get_if<CommandRefusal>(&parsed)) return refuse(refusal->Reason);
  if (device.Available == Availability::Offline) return refuse("no connection to the device");
  // Whoever stands at the unit in local control has it; the starter waits for remote control to
  // be reported, and a start for the alarms to be clear.
  if (device.Remote == false) return refuse("the unit is in local control");
  if (address->Command == CommandTopic::Starter) {
    if (!device.Remote) return refuse("the unit's control mode is not known yet");
    if (std::get<StarterCommand>(parsed).Start && (device.AsymmetryAlarm == true || device.OvercurrentAlarm == true)) {
      return refuse("the unit reports an alarm; a start is not allowed");
    }
  }
  BusCommand command;
  if (const auto* starter = std::get_if<StarterCommand>(&parsed)) {
    command.What = starter->Start ? BusCommand::Kind::StarterStart : BusCommand::Kind::StarterStop;
  } else {
    command.What = BusCommand::Kind::ProtectionCurrent;
    command.Amps = std::get<ProtectionCommand>(parsed).Amps;
  }
  if (!queue_(number, command)) return refuse("the bus is not being polled");
  device.Pending.push_back({command, 0});
}

void Gateway::Shutdown() {
  for (const auto& [number, device] : devices_) {
    if (device.Available != Availability::Unknown) Send(topics_.Availability(number), kOffline, 1, true);
  }
  Send(topics_.Gateway(), kOffline, 1, true);
}

}  // namespace veltor
