#pragma once
// An MQTT client for a Qt program: libmosquitto runs in a thread of its own (connecting,
// keep-alive, reconnecting with back-off), and everything it learns reaches the owner's thread
// through the Qt event loop, so the owner never locks and never waits for the network.
//
// It speaks MQTT 5 and falls back to 3.1.1 when the broker refuses 5. With MQTT 5 the broker
// learns the longest packet we take, and subscriptions keep the retain flag of what is
// delivered live; with 3.1.1 a live message always comes without it.

#include <QObject>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gateway/backoff.h"

struct mosquitto;
struct mosquitto_message;

namespace veltor {

struct BrokerAddress {
  std::string Host;
  int Port = 1883;
  bool Tls = false;
};

// "mqtt://HOST[:PORT]" (1883) or "mqtts://HOST[:PORT]" (8883, TLS); HOST may be "[v6 address]".
// Credentials in the address are refused: a password on the command line is visible to every
// user of the machine.
std::optional<BrokerAddress> ParseBrokerAddress(const std::string& url, std::string* problem);

struct MqttSettings {
  BrokerAddress Broker;
  std::string ClientId;
  int KeepAliveSeconds = 30;
  std::string Username;
  std::string Password;  // used only with a username
  // TLS, when Broker.Tls or a CA is given: the broker's certificate is checked against CaFile or
  // CaPath (the system's CAs when neither is given), and its name against the host; CertFile
  // and KeyFile give a client certificate.
  std::string CaFile;
  std::string CaPath;
  std::string CertFile;
  std::string KeyFile;
  // Published by the broker for us when the connection dies without a clean disconnect.
  std::string WillTopic;
  std::string WillPayload;
  bool WillRetain = true;
  int FirstRetryMs = 500;
  int LongestRetryMs = 30000;
  // Payloads the owner takes, in bytes; 0: any. An MQTT 5 broker is told to send no packet
  // longer than that and room for the topic; a longer payload that still comes (MQTT 3.1.1)
  // reaches the owner cut to LongestPayload + 1 bytes, never copied whole.
  std::size_t LongestPayload = 0;
  // Tried first; MQTT 3.1.1 when the broker refuses it.
  bool TryMqtt5 = true;
};

class MqttClient : public QObject {
 public:
  explicit MqttClient(MqttSettings settings, QObject* parent = nullptr);
  ~MqttClient() override;  // stops the network thread without a clean disconnect
  MqttClient(const MqttClient&) = delete;
  MqttClient& operator=(const MqttClient&) = delete;

  // Topic filters subscribed at QoS 1 on every connection; set before Start.
  void SetSubscriptions(std::vector<std::string> filters) { subscriptions_ = std::move(filters); }

  // Checks the settings (TLS files readable, and so on) and starts connecting. False with
  // Error() when the settings cannot work; connection failures are retried, never returned.
  bool Start();
  // Waits until the broker has acknowledged every message published so far, then disconnects
  // cleanly (no last will) and ends the network thread; waits at most `timeoutMs` for the
  // acknowledgements and a second for the disconnect. Ends at once when not connected.
  void Stop(int timeoutMs = 2000);

  bool Connected() const { return connected_.load(); }
  // 5 or 4 (MQTT 3.1.1): the version of the current or last connection.
  int ProtocolVersion() const { return protocol_.load(); }
  // Queued for sending; false when not connected (nothing is kept for later) or refused.
  bool Publish(const std::string& topic, const std::string& payload, int qos, bool retain);

  std::string Error() const { return error_; }
  int Connections() const { return connections_; }

  // Called on the owner's thread.
  std::function<void()> OnConnected;                       // after the broker accepted us
  std::function<void(const std::string&)> OnDisconnected;  // with the reason
  std::function<void(const std::string& topic, const std::string& payload, bool retained)> OnMessage;
  std::function<void(const std::string&)> OnLog;  // one line for the operator

 private:
  static void ConnectCallback(mosquitto*, void* self, int rc);
  static void DisconnectCallback(mosquitto*, void* self, int rc);
  static void MessageCallback(mosquitto*, void* self, const mosquitto_message* message);
  static void PublishCallback(mosquitto*, void* self, int mid);

  void UseProtocol(int version);
  void Run();  // the network thread
  void Post(std::function<void()> work);
  void Log(const std::string& line);
  // Sleeps on the network thread until `ms` passed or Stop; false on Stop.
  bool Pause(int ms);

  MqttSettings settings_;
  std::vector<std::string> subscriptions_;
  Backoff backoff_;
  mosquitto* mosq_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<bool> stopping_{false};  // set under mutex_, for the waits
  std::atomic<bool> connected_{false};
  std::atomic<bool> sessionOver_{false};  // the current connection ended (network thread)
  std::atomic<bool> refusedMqtt5_{false};  // the broker refused MQTT 5 (network thread)
  std::atomic<int> lastDisconnect_{0};     // the library's reason for the last disconnect
  std::atomic<int> protocol_{5};
  // Message ids published at QoS 1 and not yet acknowledged, and acknowledgements that came
  // before their publish returned; both under mutex_.
  std::set<int> unacked_;
  std::set<int> ackedEarly_;
  std::string error_;
  int connections_ = 0;
};

}  // namespace veltor
