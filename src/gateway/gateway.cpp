/*
 * Turns finished poll rotations into MQTT messages, and MQTT command messages into commands for
 * the bus. Record keeps a unit's latest rotation in devices_, publishes it as retained state and
 * finds availability and alarm changes by comparing it with what the unit's entry held before.
 * Message parses a command, checks it against that same entry and hands it to queue_; its outcome
 * comes back through CommandDone and is published as a result. Commands are therefore judged by
 * what earlier rotations reported, not by asking the unit at that moment.
 */
#include "gateway/gateway.h"

#include <algorithm>

#include "bus/record_format.h"
#include "protocol/device_rules.h"
#include "rotation/link_state.h"
#include "toolkit/text_formats.h"

namespace veltor {
namespace {

const char* kOnline = "online";
const char* kOffline = "offline";

// Message spells the same two names when it refuses a command, so a client sees one spelling in
// all results; change both together.
std::string CommandName(const BusCommand& command) {
  return command.What == BusCommand::Kind::ProtectionCurrent ? "protection" : "starter";
}

}  // namespace

Gateway::Gateway(GatewayTopics topics, std::vector<std::int32_t> numbers, bool allowCommands, Publisher publish,
                 CommandQueue queue, Clock clock)
    : topics_(std::move(topics)),
      allowCommands_(allowCommands),
      publish_(std::move(publish)),
      queue_(std::move(queue)),
      clock_(std::move(clock)) {
  // Indexing the map creates an entry with nothing known yet, and a number listed twice still
  // gives one entry. Only numbers with an entry are served later.
  for (const std::int32_t number : numbers) devices_[number];
}

// Without permission no command topic is subscribed to; Message tests the same flag again, so a
// message that arrives all the same is ignored.
std::vector<std::string> Gateway::Subscriptions() const {
  if (!allowCommands_) return {};
  return {topics_.CommandFilter()};
}

// A failed publish is counted and not repeated here. Retained state and availability are made good
// by the next BrokerConnected, while an event or a result is not kept for a second try.
bool Gateway::Send(const std::string& topic, const std::string& payload, int qos, bool retain) {
  if (publish_(topic, payload, qos, retain)) return true;
  ++unpublished_;
  return false;
}

// Brings the broker's retained topics up to date from devices_, since changes may have failed to
// go out while the connection was down. A unit without a rotation or with unknown availability is
// left out, so nothing is claimed about it.
void Gateway::BrokerConnected() {
  Send(topics_.Gateway(), kOnline, 1, true);
  for (const auto& [number, device] : devices_) {
    if (device.Last) Send(topics_.State(number), StateJson(number, *device.Last), 1, true);
    if (device.Available != Availability::Unknown) {
      Send(topics_.Availability(number), device.Available == Availability::Online ? kOnline : kOffline, 1, true);
    }
  }
  // Tells a console whether to offer the operator this bus's commands at all.
  Send(topics_.Commands(), allowCommands_ ? "accepted" : "refused", 1, true);
}

void Gateway::SetAvailability(std::int32_t number, Device& device, Availability available, const std::string& reason,
                              std::int64_t wallMs) {
  const Availability before = device.Available;
  // Only a change gets past this point, so a unit that stays silent for many rotations is
  // announced as lost once.
  if (before == available) return;
  device.Available = available;
  // Whatever the unit was switched to while it could not be heard is unknown.
  if (available == Availability::Offline) device.Remote.reset();
  Send(topics_.Availability(number), available == Availability::Online ? kOnline : kOffline, 1, true);
  // A unit that answers from the start is no news; one that never answers is.
  const char* event = nullptr;
  if (available == Availability::Offline) event = "connection_lost";
  if (available == Availability::Online && before == Availability::Offline) event = "connection_restored";
  if (!event) return;
  if (OnUnitEvent) {
    OnUnitEvent(number, UnitText(number) + ": " +
                            (available == Availability::Offline ? "connection lost" : "connection restored") +
                            (reason.empty() ? "" : " (" + reason + ")"));
  }
  JsonObject json;
  json.Number("number", number).Text("event", event);
  if (!reason.empty()) json.Text("reason", reason);
  json.Text("time", UtcTimeText(wallMs));
  // Events are not retained, so a client that subscribes later is not handed an old one as if it
  // had just happened.
  Send(topics_.Event(number), json.Str(), 1, false);
}

// Compares a report with the last known alarm state in `known`, which is empty until the first
// report. The caller passes the unit's own field by reference, so the two alarm kinds are tracked
// apart.
void Gateway::AlarmEvent(std::int32_t number, const char* kind, std::optional<bool>& known,
                         const std::optional<AlarmReport>& report, std::int64_t wallMs) {
  if (!report) return;  // not read in this rotation: nothing learnt
  const bool raised = report->Flag != 0;
  // A first report is news only if it raises the alarm. Flags read as 0, 1, 1, 0 give no event, a
  // raised event, no event and a cleared event.
  const bool change = known ? *known != raised : raised;
  // Stored before the early return, so that a first clear report is remembered too.
  known = raised;
  if (!change) return;
  if (OnUnitEvent) {
    OnUnitEvent(number, UnitText(number) + ": " + kind + " alarm " + (raised ? "raised" : "cleared") + " (" +
                            std::to_string(report->PhaseA) + "/" + std::to_string(report->PhaseB) + "/" +
                            std::to_string(report->PhaseC) + ")");
  }
  JsonObject json;
  json.Number("number", number)
      .Text("event", raised ? "alarm_raised" : "alarm_cleared")
      .Text("alarm", kind)
      .Number("phase_a", report->PhaseA)
      .Number("phase_b", report->PhaseB)
      .Number("phase_c", report->PhaseC)
      .Text("time", UtcTimeText(wallMs));
  Send(topics_.Event(number), json.Str(), 1, false);
}

// Takes one rotation of one unit. A record without a number, or for a unit that SetUnits has
// removed, is dropped before anything is published, so it cannot bring back a state topic that was
// cleared.
void Gateway::Record(const RotationRecord& record) {
  if (!record.Number) return;
  const std::int32_t number = *record.Number;
  const auto found = devices_.find(number);
  if (found == devices_.end()) return;
  Device& device = found->second;
  device.Last = record;
  // The state goes out for a failed rotation as well, and before any event drawn from the same
  // record.
  Send(topics_.State(number), StateJson(number, record), 1, true);
  const bool online = record.EndLink == LinkState::Ok;
  const std::int64_t wallMs = record.WallMs();
  SetAvailability(number, device, online ? Availability::Online : Availability::Offline,
                  online ? "" : LinkStateKey(record.EndLink), wallMs);
  // A rotation that did not read the mode leaves the known one in place, unless the step above has
  // just reset it on losing the unit.
  if (record.Mode) device.Remote = RemoteControl(*record.Mode);
  // The known alarm states survive an outage: an alarm still raised when the unit returns gives no
  // second event, and one cleared meanwhile gives its cleared event then.
  if (online) {
    AlarmEvent(number, kAsymmetryKey, device.AsymmetryAlarm, record.Asymmetry, wallMs);
    AlarmEvent(number, kOvercurrentKey, device.OvercurrentAlarm, record.Overcurrent, wallMs);
  }
}

// Without the port no unit can be heard, so all go offline with the same reason and time. The time
// comes from the clock because there is no record to take it from. Units that are offline already
// produce no further event.
void Gateway::PortLost(const std::string& message) {
  const std::int64_t now = clock_();
  for (auto& [number, device] : devices_) {
    SetAvailability(number, device, Availability::Offline, "port_lost: " + message, now);
  }
}

// Reports what became of a command to the journal, the event callback and the result topic. It
// does not look the unit up in devices_, so a command that finishes after its unit was removed
// still gets its result.
void Gateway::CommandDone(std::int32_t number, const BusCommand& command, const BusCommandOutcome& outcome) {
  using Kind = BusCommandOutcome::Kind;
  const bool protection = !command.Starter();
  bool ok = false;
  std::string error;
  switch (outcome.What) {
    case Kind::ReadBack:
      // ReadBack must carry a value, as it is dereferenced unchecked here and below. A protection
      // current must match exactly: 40 requested and 38 read is a failure. For the starter only
      // zero or nonzero counts, so a stop succeeds when 0 is read.
      ok = protection ? *outcome.Value == command.Amps
                      : (*outcome.Value != 0) == (command.What == BusCommand::Kind::StarterStart);
      if (!ok) error = "the device did not take the command";
      break;
    case Kind::NotReadBack:
      error = "sent, but its value could not be read back";
      break;
    case Kind::Unconfirmed:
      error = "sent, but not read back: " + outcome.Reason;
      break;
    case Kind::Replaced:
      error = "not sent: a newer starter command replaced it";
      break;
    case Kind::Refused:
    case Kind::Dropped:
      error = "not sent: " + outcome.Reason;
      break;
  }
  // Journaled before the result is published, so a broker that is away does not cost the journal
  // entry.
  if (OnJournal) OnJournal(number, command, outcome);
  JsonObject json;
  json.Number("number", number).Text("command", CommandName(command));
  if (protection) {
    json.Number("request", command.Amps);
  } else {
    json.Text("request", command.What == BusCommand::Kind::StarterStart ? "start" : "stop");
  }
  json.Bool("ok", ok);
  // The value read is reported even when it differs from the request, so the client learns what
  // the unit is actually set to.
  if (outcome.What == Kind::ReadBack) {
    if (protection) {
      json.Number("protection", *outcome.Value);
    } else {
      json.Text("starter", *outcome.Value != 0 ? "on" : "off");
    }
  }
  if (!error.empty()) json.Text("error", error);
  json.Text("time", UtcTimeText(clock_()));
  if (OnUnitEvent) {
    const std::string request = protection ? std::to_string(command.Amps)
                                           : command.What == BusCommand::Kind::StarterStart ? "start" : "stop";
    OnUnitEvent(number, UnitText(number) + ": command " + CommandName(command) + " " + request + ": " +
                            (ok ? "done" : error));
  }
  Result(number, json.Str());
}

// Returns why a command may not go to the unit, or an empty text if it may. Availability comes
// first, so a lost unit is reported as unreachable and not as one with an unknown mode.
std::string Gateway::Gate(const Device& device, const BusCommand& command) {
  if (device.Available == Availability::Offline) return "no connection to the device";
  // Whoever stands at the unit in local control has it: nothing goes to a unit before it has
  // reported remote control, and a start waits for the alarms to be clear.
  if (!device.Remote) return "the unit's control mode is not known yet";
  switch (StarterPermission(command.What == BusCommand::Kind::StarterStart, *device.Remote,
                            device.AsymmetryAlarm == true || device.OvercurrentAlarm == true)) {
    case CommandPermission::LocalControl:
      return "the unit is in local control";
    case CommandPermission::AlarmReported:
      return "the unit reports an alarm; a start is not allowed";
    case CommandPermission::Allowed:
      break;
  }
  return {};
}

// Only asks: it neither journals nor publishes, and it leaves the settings rule to
// ClientCommandCheck.
std::string Gateway::CommandCheck(std::int32_t number, const BusCommand& command) const {
  const auto found = devices_.find(number);
  if (found == devices_.end()) return "device " + std::to_string(number) + " is not polled by this gateway";
  return Gate(found->second, command);
}

// The check for commands that do not come in through Message. The settings rule applies to the
// protection current only and is tested before the unit's condition. A refusal is journaled here,
// but no result is published; the caller gets the reason as the return value.
std::string Gateway::ClientCommandCheck(std::int32_t number, const BusCommand& command) {
  const std::string why =
      !command.Starter() && !settingsRefusal_.empty() ? settingsRefusal_ : CommandCheck(number, command);
  if (!why.empty() && OnJournal) OnJournal(number, command, BusCommandOutcome{BusCommandOutcome::Kind::Refused, {}, why});
  return why;
}

// Not retained, so a client that subscribes later does not take an old answer for its own.
void Gateway::Result(std::int32_t number, const std::string& json) { Send(topics_.Result(number), json, 1, false); }

// Handles one incoming message in a fixed order: topic, retain flag, unit, payload, settings rule,
// unit condition, queue. The first test that fails decides the answer, and nothing reaches the
// queue before all the others have passed.
void Gateway::Message(const std::string& topic, const std::string& payload, bool retained) {
  if (!allowCommands_) return;
  const auto address = topics_.ParseCommandTopic(topic);
  if (!address) return;  // our own results, or a topic outside the layout
  const std::int32_t number = address->Number;
  const std::string commandName = address->Command == CommandTopic::Protection ? "protection" : "starter";
  // Answers on the result topic without journaling, for messages that have not yet yielded a
  // command.
  const auto refuse = [&](const std::string& why) {
    Result(number, JsonObject()
                       .Number("number", number)
                       .Text("command", commandName)
                       .Bool("ok", false)
                       .Text("error", why)
                       .Text("time", UtcTimeText(clock_()))
                       .Str());
  };
  // A retained command would be obeyed again at every reconnection, long after it was meant.
  if (retained) return refuse("retained commands are not obeyed; publish without the retain flag");
  const auto found = devices_.find(number);
  if (found == devices_.end()) return refuse("device " + std::to_string(number) + " is not polled by this gateway");
  const Device& device = found->second;
  const GatewayCommand parsed = ParseGatewayCommand(address->Command, payload);
  if (const auto* refusal = std::get_if<CommandRefusal>(&parsed)) return refuse(refusal->Reason);
  BusCommand command;
  command.Origin = mqttOrigin_;
  // Puts the topic in front of the configured origin: an origin of "plant" becomes "MQTT <topic>,
  // plant", and an empty one leaves no trailing comma.
  command.Origin.Via = "MQTT " + topic + (mqttOrigin_.Via.empty() ? "" : ", " + mqttOrigin_.Via);
  if (const auto* starter = std::get_if<StarterCommand>(&parsed)) {
    command.What = starter->Start ? BusCommand::Kind::StarterStart : BusCommand::Kind::StarterStop;
    // The last reading is copied into the command now, because the next rotation replaces Last.
    if (device.Last) command.Before = device.Last->Starter;
  } else {
    command.What = BusCommand::Kind::ProtectionCurrent;
    command.Amps = std::get<ProtectionCommand>(parsed).Amps;
    if (device.Last) command.Before = device.Last->Protection;
  }
  // A refusal of a command that was read is journaled; a payload that is none is only answered.
  const auto refuseCommand = [&](const std::string& why) {
    if (OnJournal) OnJournal(number, command, BusCommandOutcome{BusCommandOutcome::Kind::Refused, {}, why});
    refuse(why);
  };
  if (!command.Starter() && !settingsRefusal_.empty()) return refuseCommand(settingsRefusal_);
  if (const std::string why = Gate(device, command); !why.empty()) return refuseCommand(why);
  // A queued command gets no answer yet; its result follows from CommandDone. The other answers
  // mean it was not taken, so they are journaled and answered at once.
  switch (queue_(number, command)) {
    case CommandQueueAnswer::Queued:
      return;
    case CommandQueueAnswer::Full:
      return refuseCommand(std::to_string(BusPoller::kMaxWaitingCommands) +
                           " commands wait for this unit already; this one was not taken");
    case CommandQueueAnswer::NotPolled:
      return refuseCommand("device " + std::to_string(number) + " is not polled by this gateway");
    case CommandQueueAnswer::NotRunning:
      return refuseCommand("the bus is not being polled");
  }
}

std::string Gateway::StateJson(std::int32_t number, const RotationRecord& record) const {
  const auto label = labels_.find(number);
  return label == labels_.end() ? RecordToJson(record) : RecordToJson(record, label->second);
}

// Names a unit for people: "unit 12 (Pump, Hall 3)", "unit 12 (Pump)" if only one part of the
// label is set, or plain "unit 12" without a label.
std::string Gateway::UnitText(std::int32_t number) const {
  std::string text = "unit " + std::to_string(number);
  const auto found = labels_.find(number);
  if (found == labels_.end() || found->second.Empty()) return text;
  const UnitLabel& label = found->second;
  return text + " (" + label.Name + (!label.Name.empty() && !label.Location.empty() ? ", " : "") + label.Location + ")";
}

// Units whose availability is still unknown do not count as online.
std::size_t Gateway::UnitsOnline() const {
  std::size_t online = 0;
  for (const auto& [number, device] : devices_) online += device.Available == Availability::Online ? 1 : 0;
  return online;
}

// Replaces the list of served units. Going from 1, 2 to 2, 3 retires unit 1, keeps everything
// known about unit 2 and starts unit 3 with nothing known.
void Gateway::SetUnits(const std::vector<std::int32_t>& numbers) {
  for (auto it = devices_.begin(); it != devices_.end();) {
    if (std::find(numbers.begin(), numbers.end(), it->first) != numbers.end()) {
      ++it;
      continue;
    }
    // Copied first, because erasing destroys the entry that holds the number; the loop goes on
    // from the iterator erase returns.
    const std::int32_t number = it->first;
    it = devices_.erase(it);
    // No longer polled: it must not look online, and its last state must not stay retained.
    Send(topics_.Availability(number), kOffline, 1, true);
    // An empty retained payload makes an MQTT broker delete the message it holds for the topic.
    Send(topics_.State(number), "", 1, true);
    if (OnUnitRemoved) OnUnitRemoved(number);
  }
  // Indexing leaves existing entries untouched and creates only the new ones.
  for (const std::int32_t number : numbers) devices_[number];
}

// Publishes without changing devices_, so the stored availability stays as it was. The gateway's
// own topic goes last, after its units.
void Gateway::Shutdown() {
  // Every unit, also one never heard from: a retained "online" of an earlier run must not stay.
  for (const auto& [number, device] : devices_) Send(topics_.Availability(number), kOffline, 1, true);
  Send(topics_.Gateway(), kOffline, 1, true);
}

}  // namespace veltor
