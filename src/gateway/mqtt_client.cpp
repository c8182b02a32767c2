/*
 * Keeps a connection to an MQTT broker on a thread of its own and delivers what arrives on the
 * thread of the QObject. Start sets up libmosquitto and launches Run, which connects, serves the
 * connection until it ends, waits and tries again. The library's callbacks note what happened in
 * shared fields, and Post queues the user's callbacks, so the owner needs a running event loop to
 * receive them. The mutex guards the sets of message ids and the setting of stopping_; the other
 * flags shared between the threads are atomic. Stop waits for acknowledgements, disconnects and
 * joins the thread.
 */
#include "gateway/mqtt_client.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <QMetaObject>
#include <QPointer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace veltor {
namespace {

void InitLibrary() {
  // A local static is initialised once even if several threads arrive together, so any number of
  // clients share one library initialisation.
  static const int once = [] { return mosquitto_lib_init(); }();
  (void)once;
}

std::string ErrorText(int rc) {
  // This code says that the cause lies in errno, which later calls can overwrite.
  if (rc == MOSQ_ERR_ERRNO) return std::strerror(errno);
  // libmosquitto 2.0 has no text of its own for this one.
  if (rc == MOSQ_ERR_KEEPALIVE) return "no answer within the keep-alive time";
  return mosquitto_strerror(rc);
}

bool Readable(const std::string& path) { return std::ifstream(path).good(); }

// Debian's folder of the system's CA certificates.
constexpr const char* kSystemCaFolder = "/etc/ssl/certs";
// Room in a packet for the topic and properties beside the payload.
constexpr std::size_t kPacketRoomBytes = 4096;
// The longest wait for the connection to close after the disconnect was requested; it comes on top
// of the time allowed for acknowledgements.
constexpr int kDisconnectWaitMs = 1000;

}  // namespace

std::optional<BrokerAddress> ParseBrokerAddress(const std::string& url, std::string* problem) {
  auto fail = [&](const std::string& why) -> std::optional<BrokerAddress> {
    if (problem) *problem = why;
    return std::nullopt;
  };
  BrokerAddress address;
  std::string rest;
  if (url.rfind("mqtt://", 0) == 0) {
    rest = url.substr(7);
  } else if (url.rfind("mqtts://", 0) == 0) {
    rest = url.substr(8);
    address.Tls = true;
    address.Port = 8883;
  } else {
    return fail("the broker address starts with mqtt:// or mqtts://");
  }
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  // Tested before the search for a path, so that an address with a login gets the advice about the
  // options. The message does not repeat the address, which would print the password.
  if (rest.find('@') != std::string::npos) {
    return fail("the broker address holds credentials; use --username and --password-file");
  }
  if (rest.find('/') != std::string::npos || rest.find('?') != std::string::npos) {
    return fail("the broker address is mqtt://HOST[:PORT], without a path");
  }
  std::string portText;
  // Brackets enclose an IPv6 address, whose own colons would otherwise be taken for the start of
  // the port. In "[h]:9000" the closing bracket is at 2, the host is the one character from 1, and
  // ":9000" remains.
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string::npos) return fail("unclosed \"[\" in the broker address");
    address.Host = rest.substr(1, close - 1);
    const std::string after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fail("unexpected text after \"]\" in the broker address");
      portText = after.substr(1);
    }
  } else {
    const std::size_t colon = rest.find(':');
    // Without a colon find gives npos, and substr then takes the whole text. A second colon lands
    // in the port text and fails the digit test below.
    address.Host = rest.substr(0, colon);
    if (colon != std::string::npos) portText = rest.substr(colon + 1);
    if (colon != std::string::npos && portText.empty()) return fail("empty port in the broker address");
  }
  if (address.Host.empty()) return fail("the broker address has no host");
  if (!portText.empty()) {
    // Five digits at most keep std::stoi within range, so it cannot throw; 99999 still converts
    // and is refused by the range test.
    if (portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos) {
      return fail("the broker port is a number from 1 to 65535");
    }
    const int port = std::stoi(portText);
    if (port < 1 || port > 65535) return fail("the broker port is a number from 1 to 65535");
    address.Port = port;
  }
  return address;
}

// The backoff reads settings_, not the parameter, which has been moved from by then; settings_
// must therefore be declared before backoff_.
MqttClient::MqttClient(MqttSettings settings, QObject* parent)
    : QObject(parent),
      settings_(std::move(settings)),
      backoff_(settings_.FirstRetryMs, settings_.LongestRetryMs, 0.2,
               static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())) {}

MqttClient::~MqttClient() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex so that the change cannot fall between the test and the sleep in Pause,
    // which would lose the wake-up and leave the thread waiting for its full delay.
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) {
    // Without a clean disconnect the broker publishes our last will, as for a crash.
    thread_.join();
  }
  // Destroyed after the join, because Run uses the handle until it returns. It is null if Start
  // did not get as far as creating it.
  if (mosq_) mosquitto_destroy(mosq_);
}

// Every failure sets error_ and returns before the thread exists, so Stop then returns at once and
// Publish refuses.
bool MqttClient::Start() {
  InitLibrary();
  const bool tls = settings_.Broker.Tls || !settings_.CaFile.empty() || !settings_.CaPath.empty();
  for (const std::string* file : {&settings_.CaFile, &settings_.CertFile, &settings_.KeyFile}) {
    if (!file->empty() && !Readable(*file)) {
      error_ = "cannot read " + *file;
      return false;
    }
  }
  if (settings_.CertFile.empty() != settings_.KeyFile.empty()) {
    error_ = "a client certificate needs both --cert and --key";
    return false;
  }
  if (!tls && !settings_.CertFile.empty()) {
    error_ = "a client certificate needs TLS (mqtts:// or --cafile)";
    return false;
  }
  // The true asks for a clean session: the broker keeps no subscriptions between connections, so
  // ConnectCallback makes them again. The last argument comes back to the callbacks as self.
  mosq_ = mosquitto_new(settings_.ClientId.empty() ? nullptr : settings_.ClientId.c_str(), true, this);
  if (!mosq_) {
    error_ = std::string("cannot create the MQTT client: ") + std::strerror(errno);
    return false;
  }
  mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
  // Tells the library that it is used from several threads: Run drives the network loop while
  // Publish and Stop are called from outside.
  mosquitto_threaded_set(mosq_, true);
  // A bound on what waits for the broker's acknowledgement; nothing else is kept.
  mosquitto_max_inflight_messages_set(mosq_, 50);
  mosquitto_connect_callback_set(mosq_, &MqttClient::ConnectCallback);
  mosquitto_disconnect_callback_set(mosq_, &MqttClient::DisconnectCallback);
  mosquitto_message_callback_set(mosq_, &MqttClient::MessageCallback);
  mosquitto_publish_callback_set(mosq_, &MqttClient::PublishCallback);

  int rc = MOSQ_ERR_SUCCESS;
  if (!settings_.Username.empty()) {
    rc = mosquitto_username_pw_set(mosq_, settings_.Username.c_str(),
                                   settings_.Password.empty() ? nullptr : settings_.Password.c_str());
    if (rc != MOSQ_ERR_SUCCESS) {
      error_ = "username refused: " + ErrorText(rc);
      return false;
    }
  }
  if (!settings_.WillTopic.empty()) {
    // The will travels in the connection request, so it has to be set before the first attempt.
    rc = mosquitto_will_set(mosq_, settings_.WillTopic.c_str(), static_cast<int>(settings_.WillPayload.size()),
                            settings_.WillPayload.data(), 1, settings_.WillRetain);
    if (rc != MOSQ_ERR_SUCCESS) {
      error_ = "last will refused: " + ErrorText(rc);
      return false;
    }
  }
  if (tls) {
    const bool systemCas = settings_.CaFile.empty() && settings_.CaPath.empty();
    // The system's CAs, where OpenSSL finds them (SSL_CERT_FILE and SSL_CERT_DIR are honoured).
    if (systemCas) mosquitto_int_option(mosq_, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    // The library expects null, not an empty string, for a setting that is not given.
    auto orNull = [](const std::string& s) { return s.empty() ? nullptr : s.c_str(); };
    // libmosquitto takes a client certificate only together with a CA file or folder; with the
    // system's CAs the system's folder stands in (its certificates are trusted anyway).
    if (!settings_.CertFile.empty() || !systemCas) {
      rc = mosquitto_tls_set(mosq_, orNull(settings_.CaFile), systemCas ? kSystemCaFolder : orNull(settings_.CaPath),
                             orNull(settings_.CertFile), orNull(settings_.KeyFile), nullptr);
    }
    // The 1 demands that the broker's certificate is verified, and the next call keeps the check
    // of the host name on. Each step runs only if the one before succeeded, so rc keeps the first
    // failure.
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_opts_set(mosq_, 1, nullptr, nullptr);
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_insecure_set(mosq_, false);
    if (rc != MOSQ_ERR_SUCCESS) {
      error_ = "TLS settings refused: " + ErrorText(rc);
      return false;
    }
  }
  UseProtocol(settings_.TryMqtt5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
  // Comes last, since the new thread reads the settings and the handle without a lock.
  thread_ = std::thread([this] { Run(); });
  return true;
}

// Called before the thread starts or by Run between two attempts, so the version does not change
// under a live connection.
void MqttClient::UseProtocol(int version) {
  protocol_ = version;
  mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, version);
  // libmosquitto 2.0 takes CONNECT properties only through its blocking connect, which keeps
  // them before it looks at the host: called without a host it keeps them (or, given none,
  // forgets them) and connects nowhere. The non-blocking connect then sends what it kept.
  mosquitto_property* properties = nullptr;
  // Tells an MQTT 5 broker not to send larger packets. With a longest payload of 32 bytes the
  // limit is 32 + 4096 = 4128.
  if (version == MQTT_PROTOCOL_V5 && settings_.LongestPayload > 0) {
    mosquitto_property_add_int32(&properties, MQTT_PROP_MAXIMUM_PACKET_SIZE,
                                 static_cast<std::uint32_t>(settings_.LongestPayload + kPacketRoomBytes));
  }
  // The result is ignored because the call is expected to fail for want of a host; keeping the
  // properties is its whole purpose.
  mosquitto_connect_bind_v5(mosq_, nullptr, settings_.Broker.Port, settings_.KeepAliveSeconds, nullptr, properties);
  mosquitto_property_free_all(&properties);
}

// Blocks the calling thread, at worst for timeoutMs plus kDisconnectWaitMs plus the time Run needs
// to leave its loop. A second call finds no joinable thread and returns.
void MqttClient::Stop(int timeoutMs) {
  if (!thread_.joinable()) return;
  // Looks every 5 ms and simply gives up at the deadline, so a silent broker delays the end but
  // cannot prevent it.
  auto waitFor = [](const std::function<bool()>& done, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  if (connected_.load()) {
    // A disconnect closes the socket once it is written, whatever the broker has read by then:
    // the last messages (the units going offline) must be acknowledged first.
    waitFor(
        [this] {
          // PublishCallback empties the set under the same mutex. A lost connection ends the wait
          // too, as no acknowledgement can arrive any more.
          std::lock_guard<std::mutex> lock(mutex_);
          return unacked_.empty() || !connected_.load();
        },
        timeoutMs);
    mosquitto_disconnect(mosq_);
    waitFor([this] { return !connected_.load(); }, kDisconnectWaitMs);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set after the disconnect and not before, because Run leaves its network loop on this flag
    // and the goodbye might then not be written.
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
  connected_ = false;
}

// True means that the library has taken the message, not that the broker has acknowledged it.
// Without a connection the message is refused here and not left to the library.
bool MqttClient::Publish(const std::string& topic, const std::string& payload, int qos, bool retain) {
  if (!mosq_ || !connected_.load()) return false;
  int mid = 0;
  const int rc =
      mosquitto_publish(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos, retain);
  if (rc != MOSQ_ERR_SUCCESS) return false;
  if (qos > 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The acknowledgement can arrive on the other thread before this line runs. PublishCallback
    // then finds no id 7, say, in unacked_ and puts it into ackedEarly_; erasing it here returns 1
    // and it is not inserted. Otherwise Stop would wait for an id that is already done.
    if (ackedEarly_.erase(mid) == 0) unacked_.insert(mid);
  }
  return true;
}

// Queued even when called from the object's own thread, so user callbacks do not run inside a
// library call. Qt discards calls still waiting when the object is destroyed, so the captured
// pointer is not used after that.
void MqttClient::Post(std::function<void()> work) {
  QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void MqttClient::Log(const std::string& line) {
  Post([this, line] {
    if (OnLog) OnLog(line);
  });
}

// True when the time has passed, false when the client is stopping. The predicate is tested before
// the wait as well, so a stop requested earlier is not missed.
bool MqttClient::Pause(int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return !wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_.load(); });
}

void MqttClient::Run() {
  const std::string where = settings_.Broker.Host + ":" + std::to_string(settings_.Broker.Port);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) break;
    }
    // Cleared before the attempt, because the callbacks of the previous one may have set both.
    sessionOver_ = false;
    lastDisconnect_ = MOSQ_ERR_SUCCESS;
    // Non-blocking: a broker that never answers the TCP connect keeps nothing waiting but this
    // loop, which looks at stopping_ every second; the keep-alive ends the attempt.
    int rc = mosquitto_connect_bind_async(mosq_, settings_.Broker.Host.c_str(), settings_.Broker.Port,
                                          settings_.KeepAliveSeconds, nullptr);
    if (rc == MOSQ_ERR_SUCCESS) {
      // Runs until the connection ends; wakes for network events, for our own publishes and
      // once a second for the keep-alive.
      while (!sessionOver_.load() && !stopping_.load()) {
        rc = mosquitto_loop(mosq_, 1000, 1);
        if (rc != MOSQ_ERR_SUCCESS) break;
      }
      // Ended from inside the library (the keep-alive, a refusal): its reason, not the loop's.
      if (rc == MOSQ_ERR_SUCCESS || rc == MOSQ_ERR_NO_CONN) rc = lastDisconnect_.load();
      // The exchange lets either this place or DisconnectCallback report the loss, whichever comes
      // first, but not both.
      if (connected_.exchange(false)) {
        const std::string reason = ErrorText(rc);
        Post([this, reason] {
          if (OnDisconnected) OnDisconnected(reason);
        });
      }
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) break;
    }
    // A refused version is retried at once, without a delay. Nothing switches back to MQTT 5
    // afterwards, so later reconnections use 3.1.1 too.
    if (refusedMqtt5_.exchange(false)) {
      Log("mqtt: " + where + " does not speak MQTT 5; using MQTT 3.1.1 (a retained command published while "
          "connected then looks like any other)");
      UseProtocol(MQTT_PROTOCOL_V311);
      continue;
    }
    const int delay = backoff_.NextDelayMs();
    char seconds[16];
    // A delay of 2500 ms is written as "2.5".
    std::snprintf(seconds, sizeof seconds, "%.1f", delay / 1000.0);
    const std::string why = rc == MOSQ_ERR_SUCCESS ? std::string("the connection ended") : ErrorText(rc);
    Log("mqtt: no connection to " + where + " (" + why + "), next attempt in " + seconds + " s");
    if (!Pause(delay)) break;
  }
}

void MqttClient::ConnectCallback(mosquitto* mosq, void* self, int rc) {
  auto* client = static_cast<MqttClient*>(self);
  if (rc != 0) {
    // The broker may answer with the MQTT 5 reason code or with the older code of 3.1.1, so both
    // count as a refused version. Run then makes the switch, once this attempt is over.
    if (client->protocol_.load() == MQTT_PROTOCOL_V5 &&
        (rc == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION || rc == CONNACK_REFUSED_PROTOCOL_VERSION)) {
      client->refusedMqtt5_ = true;
    } else {
      // The same number means different things in the two protocols, so the version in use decides
      // which table gives the text.
      client->Log(std::string("mqtt: the broker refused the connection: ") +
                  (client->protocol_.load() == MQTT_PROTOCOL_V5 ? mosquitto_reason_string(rc)
                                                                : mosquitto_connack_string(rc)));
    }
    client->sessionOver_ = true;
    return;
  }
  // Reset on an accepted connection only, so a broker that can be reached but refuses the login
  // does not restart the retry delays.
  client->backoff_.Reset();
  {
    // Ids from the previous connection must not carry over, or Stop would wait for
    // acknowledgements that belong to a session already gone.
    std::lock_guard<std::mutex> lock(client->mutex_);
    client->unacked_.clear();
    client->ackedEarly_.clear();
  }
  for (const std::string& filter : client->subscriptions_) {
    if (client->protocol_.load() == MQTT_PROTOCOL_V5) {
      // A retained message keeps its flag also when it is delivered live, so it can be refused.
      mosquitto_subscribe_v5(mosq, nullptr, filter.c_str(), 1, MQTT_SUB_OPT_RETAIN_AS_PUBLISHED, nullptr);
    } else {
      mosquitto_subscribe(mosq, nullptr, filter.c_str(), 1);
    }
  }
  // Set after the id sets are cleared: from here on Publish accepts messages and records their
  // ids.
  client->connected_ = true;
  client->Post([client] {
    ++client->connections_;
    if (client->OnConnected) client->OnConnected();
  });
}

void MqttClient::DisconnectCallback(mosquitto*, void* self, int rc) {
  auto* client = static_cast<MqttClient*>(self);
  // Stored before sessionOver_, since that flag lets Run leave its loop and read the reason.
  client->lastDisconnect_ = rc;
  client->sessionOver_ = true;
  if (client->connected_.exchange(false)) {
    const std::string reason = rc == 0 ? "disconnected" : ErrorText(rc);
    client->Post([client, reason] {
      if (client->OnDisconnected) client->OnDisconnected(reason);
    });
  }
}

void MqttClient::PublishCallback(mosquitto*, void* self, int mid) {
  auto* client = static_cast<MqttClient*>(self);
  std::lock_guard<std::mutex> lock(client->mutex_);
  // The counterpart of the bookkeeping in Publish: an id not yet recorded there is remembered as
  // acknowledged early.
  if (client->unacked_.erase(mid) == 0) client->ackedEarly_.insert(mid);
}

// The library frees the message after this returns, so topic and payload are copied before they
// are posted to the other thread.
void MqttClient::MessageCallback(mosquitto*, void* self, const mosquitto_message* message) {
  auto* client = static_cast<MqttClient*>(self);
  std::string topic = message->topic ? message->topic : "";
  std::string payload;
  if (message->payload && message->payloadlen > 0) {
    std::size_t length = static_cast<std::size_t>(message->payloadlen);
    // Enough to see that it is too long; the rest is never copied.
    if (client->settings_.LongestPayload > 0) length = std::min(length, client->settings_.LongestPayload + 1);
    // With a limit of 32 a payload of 100 bytes arrives as 33, which ParseGatewayCommand still
    // refuses as too long. A limit of 0 copies everything.
    payload.assign(static_cast<const char*>(message->payload), length);
  }
  const bool retained = message->retain;
  client->Post([client, topic = std::move(topic), payload = std::move(payload), retained] {
    if (client->OnMessage) client->OnMessage(topic, payload, retained);
  });
}

}  // namespace veltor
