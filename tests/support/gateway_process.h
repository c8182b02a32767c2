#pragma once
// veltor-gateway as a child process, for end-to-end tests and the benchmark.

#include <signal.h>
#include <sys/prctl.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace veltor::test {

class GatewayProcess {
 public:
  // `program`: path of veltor-gateway (or of veltor-cli with "gateway" first in `args`).
  GatewayProcess(QString program, QStringList args,
                 QProcessEnvironment environment = QProcessEnvironment::systemEnvironment())
      : program_(std::move(program)), args_(std::move(args)) {
    process_.setProcessEnvironment(environment);
  }
  ~GatewayProcess() { Kill(); }
  GatewayProcess(const GatewayProcess&) = delete;
  GatewayProcess& operator=(const GatewayProcess&) = delete;

  bool Start() {
    process_.setProgram(program_);
    process_.setArguments(args_);
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    // If the test dies, the gateway goes with it.
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    process_.start();
    return process_.waitForStarted(5000);
  }
  qint64 Pid() const { return process_.processId(); }
  bool Running() const { return process_.state() != QProcess::NotRunning; }

  // SIGTERM, and the exit status once it ended (-1 if it did not end in time).
  int Terminate(int timeoutMs = 5000) {
    process_.terminate();
    if (!process_.waitForFinished(timeoutMs)) return -1;
    return process_.exitCode();
  }
  // SIGKILL: no chance to say goodbye.
  void Kill() {
    if (!Running()) return;
    process_.kill();
    process_.waitForFinished(3000);
  }
  QString Errors() {
    errors_ += QString::fromLocal8Bit(process_.readAllStandardError());
    return errors_;
  }
  QProcess& Process() { return process_; }

 private:
  QString program_;
  QStringList args_;
  QProcess process_;
  QString errors_;
};

}  // namespace veltor::test
