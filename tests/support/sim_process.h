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
#include <fstream>
#include <vector>
#include <csignal>
#include <string>

namespace veltor::test {

// Arrival times in milliseconds from the simulator's --timing file (one microsecond count a line).
inline std::vector<double> ReadArrivalTimesMs(const QString& path) {
  std::ifstream in(path.toStdString());
  std::vector<double> times;
  long long micros = 0;
  while (in >> micros) times.push_back(static_cast<double>(micros) / 1000.0);
  return times;
}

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

  // Pulls the line out as a USB unplug does: the pseudo-terminal closes (the console's side
  // is hung up) and the --link goes. True when the simulator confirmed it.
  bool Unplug(int timeoutMs = 3000) {
    return Command(QStringLiteral("unplug"), timeoutMs) == QStringLiteral("ok unplugged");
  }

  // Puts the line back: a new pseudo-terminal behind the same --link, or behind `newLink` when
  // given (the adapter back under a new name). Returns the new pseudo-terminal's path, which
  // PtyPath() returns from now on, or an empty text on failure (see Error()).
  QString Replug(const QString& newLink = {}, int timeoutMs = 3000) {
    const QString answer = Command(newLink.isEmpty() ? QStringLiteral("replug") : QStringLiteral("replug as ") + newLink,
                                   timeoutMs);
    // "ok replugged /dev/pts/9" or "ok replugged /dev/pts/9 link /tmp/x/device"
    const QStringList words = answer.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.size() < 3 || words[0] != QStringLiteral("ok") || words[1] != QStringLiteral("replugged")) {
      error_ = QStringLiteral("replug failed: %1").arg(answer.isEmpty() ? QStringLiteral("no answer") : answer);
      return {};
    }
    path_ = words[2];
    return path_;
  }

  // Starts a flood: `bytes` of noise with `frames` reply frames of unit `unit` (0: the first)
  // spread through it, over `seconds`. True when the simulator took it.
  bool StartFlood(qint64 bytes, qint64 frames, double seconds, int unit = 0) {
    QString command = QStringLiteral("flood ");
    if (unit > 0) command += QString::number(unit) + QLatin1Char(' ');
    command += QStringLiteral("%1 %2 %3").arg(bytes).arg(frames).arg(seconds);
    return Command(command).startsWith(QStringLiteral("ok"));
  }

  // Waits until the simulator has put all of a flood on the line. The line takes bytes only as
  // fast as the console reads them, so the console must keep reading meanwhile (the event loop
  // runs during the wait); a flood then takes longer than its seconds when the console is slow.
  bool WaitForFloodEnd(int timeoutMs = 30000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
      if (Status().value(QStringLiteral("line.flood")) == QStringLiteral("off")) return true;
      QDeadlineTimer pause(50);
      while (!pause.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return false;
  }

  // StartFlood and WaitForFloodEnd.
  bool Flood(qint64 bytes, qint64 frames, double seconds, int unit = 0, int timeoutMs = 30000) {
    return StartFlood(bytes, frames, seconds, unit) && WaitForFloodEnd(timeoutMs);
  }

  // The simulator's "status" answer as "section.key" -> value ("device.starter" -> "on",
  // "line.plugged" -> "yes", "counters.replies" -> "12"); on a bus (--number 7,8,12) each
  // unit's sections carry its number ("device.7.starter", "faults.8.drop",
  // "counters.12.replies") and "counters" are the line's. Empty when it did not come in time.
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
