#pragma once
// The overview through a broker: the retained state, availability and events the gateways
// publish under one topic prefix, for every bus under it. Opens no serial port; publishes only
// commands the operator confirmed, to a gateway that announced it takes them.

#include <QObject>
#include <QString>
#include <memory>
#include <string>

#include "overview/unit_report.h"

namespace veltor {

class MqttClient;
struct MqttSettings;

class BrokerSource : public QObject {
 public:
  // `settings`: the broker, TLS and login as the gateway takes them; the client id is made here.
  BrokerSource(const MqttSettings& settings, std::string prefix, OverviewSink& sink, QObject* parent = nullptr);
  ~BrokerSource() override;

  // False with `error` when the settings cannot work (an unreadable CA file, ...).
  bool Start(QString* error);
  void Stop();
  bool Connected() const;

  // Publishes a command to a unit's command topic ("starter": "start"/"stop"; "protection":
  // whole amperes). False when not connected.
  bool SendCommand(const UnitKey& unit, const QString& command, const QString& payload);

  // Handles one message as it came from the broker (public for tests).
  void Message(const std::string& topic, const std::string& payload);

  // The payloads we take, in bytes: a state with a name and a location is well below.
  static constexpr std::size_t kLongestPayload = 4096;

 private:
  std::string prefix_;
  OverviewSink& sink_;
  std::unique_ptr<MqttClient> client_;
};

}  // namespace veltor
