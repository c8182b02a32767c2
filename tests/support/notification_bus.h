#pragma once
// A private D-Bus session bus with python3-dbusmock's notification daemon on it, for tests of
// desktop notifications: the test's process is pointed at it before it first uses the session
// bus, and every Notify call is read back from the mock's log.

#include <signal.h>
#include <sys/prctl.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

namespace veltor::test {

class NotificationBus {
 public:
  ~NotificationBus() {
    for (QProcess* p : {&mock_, &daemon_}) {
      if (p->state() == QProcess::NotRunning) continue;
      p->terminate();
      if (!p->waitForFinished(3000)) p->kill();
      p->waitForFinished(1000);
    }
  }

  // Starts both and sets DBUS_SESSION_BUS_ADDRESS for this process. False with Error().
  bool Start() {
    daemon_.setProgram(QStringLiteral("dbus-daemon"));
    daemon_.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    daemon_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    daemon_.start();
    if (!daemon_.waitForStarted(5000)) return Fail("cannot start dbus-daemon: " + daemon_.errorString());
    const QDeadlineTimer deadline(5000);
    while (!daemon_.canReadLine() && !deadline.hasExpired()) daemon_.waitForReadyRead(100);
    address_ = QString::fromLocal8Bit(daemon_.readLine()).trimmed();
    if (address_.isEmpty()) return Fail("dbus-daemon gave no address");
    qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toLocal8Bit());

    log_ = dir_.filePath(QStringLiteral("notify.log"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_);
    mock_.setProcessEnvironment(env);
    mock_.setProcessChannelMode(QProcess::MergedChannels);
    mock_.setProgram(QStringLiteral("/usr/bin/python3"));
    mock_.setArguments({QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--template"),
                        QStringLiteral("notification_daemon"), QStringLiteral("-l"), log_});
    mock_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    mock_.start();
    if (!mock_.waitForStarted(5000)) return Fail("cannot start dbusmock: " + mock_.errorString());
    // The mock is ready once it owns the name.
    const QDeadlineTimer owned(10000);
    while (!owned.hasExpired()) {
      QProcess ask;
      ask.setProcessEnvironment(env);
      ask.start(QStringLiteral("dbus-send"),
                {QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--dest=org.freedesktop.DBus"),
                 QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                 QStringLiteral("string:org.freedesktop.Notifications")});
      ask.waitForFinished(3000);
      if (QString::fromLocal8Bit(ask.readAllStandardOutput()).contains(QStringLiteral("boolean true"))) return true;
      if (mock_.state() == QProcess::NotRunning) return Fail("dbusmock ended: " + QString::fromLocal8Bit(mock_.readAll()));
      QThread::msleep(100);
    }
    return Fail("dbusmock did not take org.freedesktop.Notifications");
  }

  // The Notify calls the daemon got so far, one log line each.
  QStringList NotifyCalls() const {
    QFile file(log_);
    QStringList calls;
    if (!file.open(QIODevice::ReadOnly)) return calls;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
      if (line.contains(QStringLiteral(" Notify "))) calls << line;
    }
    return calls;
  }
  QString Error() const { return error_; }

 private:
  bool Fail(const QString& why) {
    error_ = why;
    return false;
  }

  QTemporaryDir dir_;
  QProcess daemon_;
  QProcess mock_;
  QString address_;
  QString log_;
  QString error_;
};

}  // namespace veltor::test
