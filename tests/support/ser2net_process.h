#pragma once
// Debian's ser2net as a child process on loopback, in front of a serial line (the simulator's
// pseudo-terminal link): an RFC 2217 listener and a raw TCP listener on free ports, from a
// configuration written into a folder of the test's own. Stopped by its own process id.

#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QTcpSocket>
#include <QTemporaryDir>

#include "support/pty_pair.h"

namespace veltor::test {

inline constexpr const char* kSer2netProgram = "/usr/sbin/ser2net";

inline bool HaveSer2net() { return QFileInfo(QString::fromLatin1(kSer2netProgram)).isExecutable(); }

// A loopback TCP port that was free a moment ago (the kernel's pick).
inline int UnusedLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t size = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// Whether something accepts connections on the loopback port now.
inline bool Listening(int port) {
  QTcpSocket probe;
  probe.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
  const bool connected = probe.waitForConnected(500);
  probe.abort();
  return connected;
}

class Ser2netProcess {
 public:
  // `line`: the device ser2net opens for each connection, at 9600 8N1 until a client sets it.
  explicit Ser2netProcess(QString line) : line_(std::move(line)) {}
  ~Ser2netProcess() { Kill(); }
  Ser2netProcess(const Ser2netProcess&) = delete;
  Ser2netProcess& operator=(const Ser2netProcess&) = delete;

  // Starts it on new free ports, or on the ports it had (a restart). False with Error().
  bool Start(int timeoutMs = 5000) {
    if (!dir_.isValid()) return Fail(QStringLiteral("no temporary folder"));
    if (rfc2217Port_ == 0) {
      rfc2217Port_ = UnusedLoopbackPort();
      rawPort_ = UnusedLoopbackPort();
    }
    const QString config = dir_.filePath(QStringLiteral("ser2net.yaml"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return Fail(QStringLiteral("cannot write ") + config);
    const QString connector = QStringLiteral("serialdev,%1,9600n81,local").arg(line_);
    file.write(QStringLiteral("connection: &rfc2217\n"
                              "  accepter: telnet(rfc2217),tcp,127.0.0.1,%1\n"
                              "  connector: %2\n"
                              "connection: &raw\n"
                              "  accepter: tcp,127.0.0.1,%3\n"
                              "  connector: %2\n")
                   .arg(rfc2217Port_)
                   .arg(connector)
                   .arg(rawPort_)
                   .toUtf8());
    file.close();
    process_.setProgram(QString::fromLatin1(kSer2netProgram));
    // -n: in the foreground, a child of ours; -u: no UUCP lock files outside our folder.
    process_.setArguments({QStringLiteral("-n"), QStringLiteral("-u"), QStringLiteral("-c"), config,
                           QStringLiteral("-P"), dir_.filePath(QStringLiteral("ser2net.pid"))});
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    process_.start();
    if (!process_.waitForStarted(timeoutMs)) return Fail(QStringLiteral("cannot start ser2net: ") + process_.errorString());
    QDeadlineTimer deadline(timeoutMs);
    while (!(Listening(rfc2217Port_) && Listening(rawPort_))) {
      if (deadline.hasExpired() || process_.state() == QProcess::NotRunning) {
        return Fail(QStringLiteral("ser2net does not listen: ") + QString::fromLocal8Bit(process_.readAll()));
      }
      Idle(20);
    }
    return true;
  }

  // SIGKILL: the connections end as a pulled network cable's would not, but as a dead server's do.
  void Kill() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.kill();
    process_.waitForFinished(3000);
  }

  QString Rfc2217Name() const { return QStringLiteral("rfc2217://127.0.0.1:%1").arg(rfc2217Port_); }
  QString RawName() const { return QStringLiteral("tcp://127.0.0.1:%1").arg(rawPort_); }
  int Rfc2217Port() const { return rfc2217Port_; }
  QString Error() const { return error_; }

 private:
  bool Fail(const QString& error) {
    error_ = error;
    return false;
  }

  QString line_;
  QTemporaryDir dir_;
  QProcess process_;
  int rfc2217Port_ = 0;
  int rawPort_ = 0;
  QString error_;
};

}  // namespace veltor::test
