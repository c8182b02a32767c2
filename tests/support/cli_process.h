#pragma once
// veltor-cli as a child process: run to the end, or start and signal it.

#include <sys/prctl.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <csignal>

namespace veltor::test {

struct CliRun {
  int Status = -1;  // exit status; -1 when it did not end in time
  QString Out;
  QString Err;
};

class CliProcess {
 public:
  explicit CliProcess(QString program) : program_(std::move(program)) {}
  ~CliProcess() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(2000);
    }
  }

  // Before Start: stdout goes to this file (such as /dev/full) instead of being read.
  void StdoutTo(const QString& path) { process_.setStandardOutputFile(path); }

  void Start(const QStringList& args) {
    process_.setProgram(program_);
    process_.setArguments(args);
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    process_.start();
    process_.waitForStarted(5000);
  }

  // Waits for a complete stdout line holding `text`; false on time-out or exit.
  bool WaitForOutput(const QString& text, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
      out_ += QString::fromUtf8(process_.readAllStandardOutput());
      const qsizetype at = out_.indexOf(text);
      if (at >= 0 && out_.indexOf(QLatin1Char('\n'), at) >= 0) return true;
      if (process_.state() == QProcess::NotRunning) return false;
      process_.waitForReadyRead(20);
    }
    return false;
  }

  void Signal(int signal) { ::kill(static_cast<pid_t>(process_.processId()), signal); }

  CliRun Finish(int timeoutMs) {
    CliRun run;
    if (!process_.waitForFinished(timeoutMs)) return run;
    run.Status = process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    run.Out = out_ + QString::fromUtf8(process_.readAllStandardOutput());
    run.Err = QString::fromUtf8(process_.readAllStandardError());
    return run;
  }

 private:
  QString program_;
  QProcess process_;
  QString out_;
};

inline CliRun RunCliProgram(const QString& program, const QStringList& args, int timeoutMs = 30000,
                            const QString& stdoutFile = {}) {
  CliProcess cli(program);
  if (!stdoutFile.isEmpty()) cli.StdoutTo(stdoutFile);
  cli.Start(args);
  return cli.Finish(timeoutMs);
}

}  // namespace veltor::test
