/*
 * Gives MQTT tests a live broker and a client to watch it with. The certificates are made first,
 * because the broker's options only point at them and each Start writes their paths into a fresh
 * configuration. Start returns once the port accepts connections, after which a subscriber can
 * connect. Its callbacks run on libmosquitto's thread and append to a list under a mutex, while
 * the test thread polls copies of that list.
 */
#pragma once
// A real Mosquitto broker on a free loopback port, started by the test with a configuration it
// writes itself; and a libmosquitto subscriber that keeps every message it gets. Waits are
// bounded and keep the Qt event loop running.

#include <arpa/inet.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace veltor::test {

inline const char* kMosquittoProgram = "/usr/sbin/mosquitto";

inline bool MosquittoInstalled() { return QFile::exists(QString::fromLatin1(kMosquittoProgram)); }

// A loopback port nobody listens on at the moment of asking.
inline int FreeLoopbackPort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  // The port stays zero from the initialiser, so bind lets the kernel choose a free one and
  // getsockname reads back which.
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(s);
  return ntohs(address.sin_port);
}

// Probes with a bare TCP connection that is closed without sending anything. True means that
// something listens there, not that a TLS handshake or a login would succeed.
inline bool LoopbackPortAccepts(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(s);
  return ok;
}

// Runs `program` with `args` to its end; true when it exited with status 0.
inline bool RunTool(const QString& program, const QStringList& args, QString* output = nullptr) {
  QProcess process;
  // Error text shares one stream with normal output, so a caller's failure message can quote it.
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, args);
  // The order matters: the exit code means something only after the process has ended, and ended
  // normally. A program that cannot be started fails at the first test.
  const bool ok =
      process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
  if (output) *output = QString::fromLocal8Bit(process.readAll());
  return ok;
}

// A certificate authority, a broker certificate for 127.0.0.1 and a client certificate, made
// with openssl in `dir`.
struct TestCertificates {
  // Make sets these paths before it creates the files, so a filled path does not prove that its
  // file exists; Make's result does.
  QString CaFile, ServerCert, ServerKey, ClientCert, ClientKey;
  QString Error;

  bool Make(const QString& dir) {
    CaFile = dir + "/ca.crt";
    ServerCert = dir + "/server.crt";
    ServerKey = dir + "/server.key";
    ClientCert = dir + "/client.crt";
    ClientKey = dir + "/client.key";
    const QString caKey = dir + "/ca.key";
    const QString ext = dir + "/server.ext";
    QFile extFile(ext);
    if (!extFile.open(QIODevice::WriteOnly)) return Fail("cannot write " + ext);
    extFile.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    // Closing flushes the text to disk before openssl, a separate process, reads it.
    extFile.close();
    const QString openssl = QStringLiteral("openssl");
    QString out;
    // The authority comes first because both signing steps need its certificate and key, and each
    // request precedes its signing. With -nodes the keys are stored without a passphrase, so
    // neither broker nor client has to prompt for one.
    const QList<QStringList> steps = {
        {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Veltor test CA", "-keyout", caKey,
         "-out", CaFile},
        {"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", ServerKey, "-out",
         dir + "/server.csr"},
        {"x509", "-req", "-in", dir + "/server.csr", "-CA", CaFile, "-CAkey", caKey, "-CAcreateserial", "-days", "2",
         "-extfile", ext, "-out", ServerCert},
        {"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=gateway", "-keyout", ClientKey, "-out",
         dir + "/client.csr"},
        {"x509", "-req", "-in", dir + "/client.csr", "-CA", CaFile, "-CAkey", caKey, "-CAcreateserial", "-days", "2",
         "-out", ClientCert},
    };
    for (const QStringList& step : steps) {
      if (!RunTool(openssl, step, &out)) return Fail("openssl " + step.join(' ') + ": " + out);
    }
    return true;
  }

 private:
  bool Fail(const QString& why) {
    Error = why;
    return false;
  }
};

class MosquittoBroker {
 public:
  // The defaults give a plain broker open to anonymous clients. The struct is copied but Tls is
  // not owned: the certificates must outlive every Start, which reads their paths again.
  struct Options {
    // TLS with these files; the broker then asks for a client certificate from the same CA,
    // unless told not to.
    const TestCertificates* Tls = nullptr;
    // Has an effect only when Tls is set.
    bool RequireClientCertificate = true;
    // Only this user, with this password, may connect.
    QString Username;
    // Ignored while Username is empty.
    QString Password;
  };

  MosquittoBroker() : MosquittoBroker(Options{}) {}
  // The port is chosen once, here, so Port and Url are valid before Start and stay the same across
  // restarts.
  explicit MosquittoBroker(Options options) : options_(options), port_(FreeLoopbackPort()) {}
  ~MosquittoBroker() { Stop(); }
  MosquittoBroker(const MosquittoBroker&) = delete;
  MosquittoBroker& operator=(const MosquittoBroker&) = delete;

  int Port() const { return port_; }
  QString Url() const { return QStringLiteral("%1://127.0.0.1:%2").arg(options_.Tls ? "mqtts" : "mqtt").arg(port_); }
  QString Error() const { return error_; }
  // Holds what was collected by Stop or by a Start that gave up waiting for the port; output of a
  // broker still running is not in it yet.
  QString Log() const { return QString::fromLocal8Bit(log_); }

  // Starts (or starts again, on the same port) and waits until it accepts connections.
  bool Start(int timeoutMs = 5000) {
    if (!dir_.isValid()) return Fail("no temporary directory");
    if (!WriteConfig()) return false;
    process_.setProgram(QString::fromLatin1(kMosquittoProgram));
    process_.setArguments({"-c", dir_.filePath("mosquitto.conf")});
    process_.setProcessChannelMode(QProcess::MergedChannels);
    // Runs in the child before mosquitto does. The kernel sends the signal when the thread that
    // started the broker ends, so a crashed test leaves no broker behind, and Start belongs on a
    // thread that outlives it.
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    process_.start();
    if (!process_.waitForStarted(timeoutMs)) return Fail("cannot start mosquitto: " + process_.errorString());
    // A started process is not yet a listening one, so the port is polled with a deadline of its
    // own; the whole call can take about twice timeoutMs.
    QDeadlineTimer deadline(timeoutMs);
    while (!LoopbackPortAccepts(port_)) {
      // A broker that exits early, for instance over its configuration, ends the wait at once. The
      // short wait below lets its last output arrive for the message.
      if (deadline.hasExpired() || process_.state() == QProcess::NotRunning) {
        process_.waitForFinished(100);
        log_ += process_.readAll();
        return Fail("mosquitto does not listen on port " + QString::number(port_) + ": " + Log());
      }
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      ::usleep(10000);
    }
    return true;
  }

  // Asks with SIGTERM and resorts to SIGKILL after three seconds. Does nothing when the broker is
  // not running, so the destructor may follow an explicit call.
  void Stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(3000)) {
      process_.kill();
      process_.waitForFinished(3000);
    }
    log_ += process_.readAll();
  }

 private:
  bool Fail(const QString& why) {
    error_ = why;
    return false;
  }

  bool WriteConfig() {
    QString config;
    // Run as whoever runs the test, so that the broker can read the files in our directory.
    if (const passwd* user = ::getpwuid(::geteuid())) config += QStringLiteral("user %1\n").arg(user->pw_name);
    config += QStringLiteral("listener %1 127.0.0.1\n").arg(port_);
    // Without persistence, retained messages and sessions do not survive a restart. Logging to
    // stderr is what brings errors and warnings into log_.
    config += "persistence false\nlog_dest stderr\nlog_type error\nlog_type warning\n";
    if (options_.Username.isEmpty()) {
      config += "allow_anonymous true\n";
    } else {
      const QString passwords = dir_.filePath("passwords");
      // A file left by an earlier Start is removed, and -c creates it anew; -b takes the password
      // from the arguments instead of prompting.
      QFile::remove(passwords);
      QString out;
      if (!RunTool("mosquitto_passwd", {"-c", "-b", passwords, options_.Username, options_.Password}, &out)) {
        return Fail("mosquitto_passwd: " + out);
      }
      config += "allow_anonymous false\npassword_file " + passwords + "\n";
    }
    if (options_.Tls) {
      config += "cafile " + options_.Tls->CaFile + "\ncertfile " + options_.Tls->ServerCert + "\nkeyfile " +
                options_.Tls->ServerKey + "\nrequire_certificate " +
                (options_.RequireClientCertificate ? "true" : "false") + "\n";
    }
    // The file is local, so it is flushed and closed on return, before Start launches the broker
    // that reads it.
    QFile file(dir_.filePath("mosquitto.conf"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return Fail("cannot write the broker's configuration");
    file.write(config.toUtf8());
    return true;
  }

  Options options_;
  int port_;
  // Deleted with this object; the destructor stops the broker first, so its files last as long as
  // it runs.
  QTemporaryDir dir_;
  QProcess process_;
  QString error_;
  QByteArray log_;
};

struct ReceivedMessage {
  std::string Topic;
  std::string Payload;
  int Qos = 0;
  bool Retained = false;
  std::int64_t ArrivalMs = 0;  // wall clock when the subscriber got it
};

// A plain libmosquitto client on its own network thread, as a dashboard would be.
class TestSubscriber {
 public:
  TestSubscriber() {
    mosquitto_lib_init();
    // With no client id given, the library makes one up, so several subscribers can share a
    // broker. `this` comes back as `self` in the callbacks, so the object must stay at its address
    // and is not copyable.
    mosq_ = mosquitto_new(nullptr, true, this);
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // A refused connection, such as a wrong password, has a nonzero rc and leaves the flag false,
    // so Connect runs into its time-out.
    mosquitto_connect_callback_set(
        mosq_, [](mosquitto*, void* self, int rc) { static_cast<TestSubscriber*>(self)->connected_ = rc == 0; });
    mosquitto_message_callback_set(mosq_, [](mosquitto*, void* self, const mosquitto_message* m) {
      auto* me = static_cast<TestSubscriber*>(self);
      const auto now = std::chrono::system_clock::now().time_since_epoch();
      // The library frees its message after the callback, so topic and payload are copied.
      ReceivedMessage message{m->topic, std::string(), m->qos, m->retain,
                              std::chrono::duration_cast<std::chrono::milliseconds>(now).count()};
      // An empty message has a null payload and stays an empty string; others are copied by
      // length, since they may hold zero bytes.
      if (m->payload)
        message.Payload.assign(static_cast<const char*>(m->payload), static_cast<std::size_t>(m->payloadlen));
      std::lock_guard<std::mutex> lock(me->mutex_);
      me->messages_.push_back(std::move(message));
    });
  }
  ~TestSubscriber() {
    mosquitto_disconnect(mosq_);
    // The network thread must have ended before the handle and the message list it uses are
    // destroyed.
    mosquitto_loop_stop(mosq_, true);
    mosquitto_destroy(mosq_);
  }
  TestSubscriber(const TestSubscriber&) = delete;
  TestSubscriber& operator=(const TestSubscriber&) = delete;

  mosquitto* Handle() { return mosq_; }

  // Before Connect: log in, and speak TLS with a client certificate.
  void UseLogin(const std::string& username, const std::string& password) {
    mosquitto_username_pw_set(mosq_, username.c_str(), password.c_str());
  }
  void UseTls(const TestCertificates& files) {
    // The last argument is the passphrase callback, not needed for the unencrypted keys that Make
    // produces.
    mosquitto_tls_set(mosq_, files.CaFile.toLocal8Bit().constData(), nullptr,
                      files.ClientCert.toLocal8Bit().constData(), files.ClientKey.toLocal8Bit().constData(), nullptr);
  }

  // Connects to the broker on `port` and subscribes to `filter`; false when that did not work.
  bool Connect(int port, const std::string& filter, int timeoutMs = 5000) {
    if (mosquitto_connect(mosq_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) return false;
    if (mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS) return false;
    // The broker's answer arrives on the network thread, so the subscription waits until the flag
    // shows it was accepted.
    if (!Wait([&] { return connected_.load(); }, timeoutMs)) return false;
    return mosquitto_subscribe(mosq_, nullptr, filter.c_str(), 1) == MOSQ_ERR_SUCCESS;
  }

  // Sends with QoS 1. True means the library took the message, not that the broker has
  // acknowledged it.
  bool Publish(const std::string& topic, const std::string& payload, bool retain = false) {
    return mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1,
                             retain) == MOSQ_ERR_SUCCESS;
  }

  std::vector<ReceivedMessage> Messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  std::vector<ReceivedMessage> On(const std::string& topic) {
    std::vector<ReceivedMessage> found;
    // Messages returns a copy, so moving out of it leaves the stored list intact.
    for (ReceivedMessage& m : Messages()) {
      if (m.Topic == topic) found.push_back(std::move(m));
    }
    return found;
  }
  // Waits for a message on `topic` from the `after`-th message on for which `match` holds.
  bool WaitFor(const std::string& topic, const std::function<bool(const ReceivedMessage&)>& match, int timeoutMs,
               std::size_t after = 0, ReceivedMessage* found = nullptr) {
    return Wait(
        [&] {
          const std::vector<ReceivedMessage> all = Messages();
          // `after` indexes the messages of all topics, not just this one. With Count() at 3
          // before an action, passing 3 skips indexes 0 to 2 and looks only at what came later;
          // nothing is ever removed, so the index stays valid.
          for (std::size_t i = after; i < all.size(); ++i) {
            if (all[i].Topic == topic && match(all[i])) {
              if (found) *found = all[i];
              return true;
            }
          }
          return false;
        },
        timeoutMs);
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_.size();
  }

  template <typename Done>
  static bool Wait(Done done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    // The condition is tested before the deadline, so even a time-out of 0 checks once.
    while (!done()) {
      if (deadline.hasExpired()) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      ::usleep(10000);
    }
    return true;
  }

 private:
  mosquitto* mosq_ = nullptr;
  // Written on the network thread and read on the test's, hence atomic.
  std::atomic<bool> connected_{false};
  std::mutex mutex_;
  // Guarded by mutex_; in order of arrival.
  std::vector<ReceivedMessage> messages_;
};

}  // namespace veltor::test
