#pragma once
// The device simulator as a child process on a pseudo-terminal, for end-to-end tests, the soak
// run and the benchmarks. Every wait is bounded and keeps the Qt event loop running, so the
// console under test goes on working while a test waits for the simulator.

#include <sys/prctl.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHash>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <csignal>
#include <string>

namespace veltor::test {

class SimProcess {
 public:
  // `program`: path of veltor-sim; `args` are added to "--pty".
  SimProcess(QString program, QStringList args) : program_(std::move(program)), args_(std::move(args)) {}
  ~SimProcess() { Stop(); }
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // Starts the simulator and waits for the path it serves. False (with Error()) on failure.
  bool Start(int timeoutMs = 5000) {
    process_.setProgram(program_);
    process_.setArguments(QStringList{QStringLiteral("--pty")} + args_);
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    // The simulator outlives the end of its input by design; if the test process dies without
    // stopping it (a crash, a time-out), the system ends it instead of leaving it behind.
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    process_.start();
    if (!process_.waitForStarted(timeoutMs)) {
      error_ = QStringLiteral("cannot start %1: %2").arg(program_, process_.errorString());
      return false;
    }
    const QString marker = QStringLiteral("serving on ");
    const QString line = WaitForLine([&](const QString& l) { return l.contains(marker); }, timeoutMs);
    if (line.isEmpty()) {
      error_ = QStringLiteral("the simulator did not say where it serves: %1").arg(Output());
      return false;
    }
    path_ = line.mid(line.indexOf(marker) + marker.size()).trimmed();
    return true;
  }

  QString PtyPath() const { return path_; }
  QString Error() const { return error_; }
  QString Output() const { return QString::fromUtf8(output_); }

  // Sends one control command and returns its answer line ("ok ..." or "error: ..."), or an
  // empty text when none came in time.
  QString Command(const QString& command, int timeoutMs = 3000) {
    process_.write(command.toUtf8() + '\n');
    process_.waitForBytesWritten(timeoutMs);
    return WaitForLine(
        [](const QString& l) { return l.startsWith(QStringLiteral("ok")) || l.startsWith(QStringLiteral("error")); },
        timeoutMs);
  }

  // The simulator's "status" answer as "section.key" -> value ("device.starter" -> "on",
  // "counters.replies" -> "12"); empty when it did not come in time.
  QHash<QString, QString> Status(int timeoutMs = 3000) {
    process_.write("status\n");
    process_.waitForBytesWritten(timeoutMs);
    QHash<QString, QString> values;
    const QString prefix = QStringLiteral("status ");
    const QString last = WaitForLine(
        [&](const QString& l) {
          if (!l.startsWith(prefix)) return false;
          const QStringList words = l.mid(prefix.size()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
          for (const QString& word : words.mid(1)) {
            const qsizetype equals = word.indexOf(QLatin1Char('='));
            if (equals > 0) values.insert(words.first() + QLatin1Char('.') + word.left(equals), word.mid(equals + 1));
          }
          return words.first() == QStringLiteral("counters");
        },
        timeoutMs);
    if (last.isEmpty()) values.clear();
    return values;
  }

  // Waits for the next complete output line for which `match` holds; lines before it are
  // consumed. Returns it, or an empty text on time-out.
  template <typename Match>
  QString WaitForLine(Match match, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
      while (true) {
        const qsizetype end = pending_.indexOf('\n');
        if (end < 0) break;
        const QString line = QString::fromUtf8(pending_.left(end));
        pending_.remove(0, end + 1);
        if (match(line)) return line;
      }
      if (deadline.hasExpired() || process_.state() == QProcess::NotRunning) return {};
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      process_.waitForReadyRead(5);
      const QByteArray data = process_.readAllStandardOutput();
      output_ += data;
      pending_ += data;
    }
  }

  // Asks the simulator to quit, then ends it if it does not; idempotent.
  void Stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.write("quit\n");
    process_.closeWriteChannel();
    if (!process_.waitForFinished(2000)) {
      process_.terminate();
      if (!process_.waitForFinished(2000)) {
        process_.kill();
        process_.waitForFinished(2000);
      }
    }
    output_ += process_.readAllStandardOutput();
  }

  QProcess& Process() { return process_; }

 private:
  QString program_;
  QStringList args_;
  QProcess process_;
  QString path_;
  QString error_;
  QByteArray output_;
  QByteArray pending_;
};

}  // namespace veltor::test
