#pragma once
// An MQTT client for a Qt program: libmosquitto runs in a thread of its own (connecting,
// keep-alive, reconnecting with back-off), and everything it learns reaches the owner's thread
// through the Qt event loop, so the owner never locks and never waits for the network.

#include <QObject>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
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
  // CaPath, and its name against the host; CertFile and KeyFile give a client certificate.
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
  // Sends what is queued, disconnects cleanly (no last will) and ends the network thread;
  // waits at most `timeoutMs` for the queue to drain.
  void Stop(int timeoutMs = 2000);

  bool Connected() const { return connected_.load(); }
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
  std::string error_;
  int connections_ = 0;
};

}  // namespace veltor
