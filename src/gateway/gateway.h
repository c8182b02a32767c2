#pragma once
// What the gateway publishes and obeys, between the bus poller's records and the broker: kept
// apart from both, so that its rules can be driven record by record.
//
//  - state: every completed rotation of a device, as one retained JSON record;
//  - availability: "online" while the device's link is fine, "offline" from "no connection"
//    (or a lost port) on, retained, published when it changes and after every (re)connection;
//  - events: alarm raised / cleared, connection lost / restored, QoS 1, not retained;
//  - commands (only when allowed): checked, queued for the device (the bus poller keeps their
//    order and reads each back), and answered on set/result with what became of each. As on
//    the window, nothing goes to a unit before it has reported remote control since its link
//    (re)started; a start only while no alarm is reported. The check is made again just
//    before a waiting command goes out.
//
// While the broker is away nothing is stored: a reconnection publishes the newest state of
// every device, and events of the gap are not replayed.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bus/bus_poller.h"
#include "bus/record_format.h"
#include "rotation/rotation_record.h"
#include "gateway/gateway_command.h"
#include "gateway/topics.h"

namespace veltor {

class Gateway {
 public:
  // Publishes one message; false when it could not be handed to the broker connection.
  using Publisher = std::function<bool(const std::string& topic, const std::string& payload, int qos, bool retain)>;
  // Hands a command to the poller.
  using CommandQueue = std::function<CommandQueueAnswer(std::int32_t number, const BusCommand& command)>;
  // Wall clock, milliseconds since the epoch (for events that come without a record).
  using Clock = std::function<std::int64_t()>;

  Gateway(GatewayTopics topics, std::vector<std::int32_t> numbers, bool allowCommands, Publisher publish,
          CommandQueue queue, Clock clock);

  const GatewayTopics& Topics() const { return topics_; }
  // The subscriptions the broker connection needs: none unless commands are allowed.
  std::vector<std::string> Subscriptions() const;

  // The broker accepted the connection: "online", then the newest state of every device.
  void BrokerConnected();
  // One device's completed rotation.
  void Record(const RotationRecord& record);
  // The serial port failed: every device is unreachable until polling resumes.
  void PortLost(const std::string& message);
  // A message on a subscribed topic.
  void Message(const std::string& topic, const std::string& payload, bool retained);
  // What became of a queued command: its result.
  void CommandDone(std::int32_t number, const BusCommand& command, const BusCommandOutcome& outcome);
  // Why a queued command must not go out now (empty: it may).
  std::string CommandCheck(std::int32_t number, const BusCommand& command) const;
  // A command from a client other than the broker (a Modbus write) before it is queued: the
  // settings refusal and CommandCheck; a refusal is journaled like one from the broker.
  std::string ClientCommandCheck(std::int32_t number, const BusCommand& command);
  // A clean end: every device and the gateway itself "offline".
  void Shutdown();

  // Who the broker's commands come from in the journal: the gateway's user and program, with
  // its MQTT client id and broker; the topic is added per command.
  void SetMqttOrigin(CommandOrigin origin) { mqttOrigin_ = std::move(origin); }
  // Not empty: why no protection current is taken from the broker (the settings group rule).
  void SetSettingsRefusal(std::string why) { settingsRefusal_ = std::move(why); }
  // Every command read from the broker, once, for the journal: what became of it (a refusal
  // here is Refused with its reason).
  std::function<void(std::int32_t number, const BusCommand& command, const BusCommandOutcome& outcome)> OnJournal;

  // How many messages could not be handed to the broker (it was away).
  std::int64_t Unpublished() const { return unpublished_; }

  // --- a reloaded configuration, and what a service manager is told --------------------------
  // Names and locations from the config file: in the state JSON and the log lines.
  void SetLabels(std::map<std::int32_t, UnitLabel> labels) { labels_ = std::move(labels); }
  const std::map<std::int32_t, UnitLabel>& Labels() const { return labels_; }
  // The units to publish: new ones are added; a removed one is published "offline", its
  // retained state is cleared, and OnUnitRemoved is called.
  void SetUnits(const std::vector<std::int32_t>& numbers);
  void SetAllowCommands(bool allow) { allowCommands_ = allow; }
  // Other topics (a new prefix or bus name), used from the next message on.
  void SetTopics(GatewayTopics topics) { topics_ = std::move(topics); }
  std::size_t UnitCount() const { return devices_.size(); }
  std::size_t UnitsOnline() const;
  // "unit 7 (Pump 3, MCC-4)", or "unit 7" without a label.
  std::string UnitText(std::int32_t number) const;
  // One line for the log per event of a unit: its link lost or back, an alarm raised or
  // cleared, the result of a command.
  std::function<void(std::int32_t number, const std::string& line)> OnUnitEvent;
  // A unit was removed from the configuration (after its "offline" and cleared state): what
  // else was published for it (such as discovery configs) can be withdrawn here.
  std::function<void(std::int32_t number)> OnUnitRemoved;

 private:
  enum class Availability { Unknown, Online, Offline };
  struct Device {
    std::optional<RotationRecord> Last;
    Availability Available = Availability::Unknown;
    std::optional<bool> AsymmetryAlarm;
    std::optional<bool> OvercurrentAlarm;
    std::optional<bool> Remote;  // the control mode last read since the link (re)started
  };

  bool Send(const std::string& topic, const std::string& payload, int qos, bool retain);
  void SetAvailability(std::int32_t number, Device& device, Availability available, const std::string& reason,
                       std::int64_t wallMs);
  void AlarmEvent(std::int32_t number, const char* kind, std::optional<bool>& known,
                  const std::optional<AlarmReport>& report, std::int64_t wallMs);
  static std::string Gate(const Device& device, const BusCommand& command);
  void Result(std::int32_t number, const std::string& json);
  std::string StateJson(std::int32_t number, const RotationRecord& record) const;

  GatewayTopics topics_;
  std::map<std::int32_t, Device> devices_;
  bool allowCommands_;
  Publisher publish_;
  CommandQueue queue_;
  Clock clock_;
  std::int64_t unpublished_ = 0;
  std::map<std::int32_t, UnitLabel> labels_;
  CommandOrigin mqttOrigin_;
  std::string settingsRefusal_;
};

}  // namespace veltor
