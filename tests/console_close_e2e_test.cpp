// Closing the console: a stop request by signal (the service manager's SIGTERM, Ctrl+C in the
// terminal) closes the window as the operator does, through its close path, and the program
// ends with its window even while the line monitor is open. Against the simulator.

#include <gtest/gtest.h>

#include <sys/prctl.h>

#include <QFile>
#include <QProcess>
#include <csignal>
#include <memory>

#include "console/form.h"
#include "history/journal.h"
#include "serial/qt_com_port.h"
#include "support/feedback_recorder.h"
#include "support/private_home.h"
#include "support/pty_pair.h"
#include "support/sim_process.h"
#include "toolkit/termination_signals.h"

namespace veltor::test {
namespace {

// Whether process `pid` has a handler of its own for `signal`.
bool Catches(qint64 pid, int signal) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return false;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("SigCgt:")) return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1U;
  }
  return false;
}

TEST(ConsoleClose, ATerminationSignalClosesTheWindowThroughItsClosePath) {
  SimProcess sim(QStringLiteral(VELTOR_SIM_PROGRAM), {QStringLiteral("--quiet")});
  ASSERT_TRUE(sim.Start()) << sim.Error().toStdString();
  QtComPort port(QStringList{sim.PtyPath()});
  FeedbackRecorder feedback;
  TForm1 form(port, feedback);
  Journal journal{QString()};
  journal.Attach(form.Engine);
  bool closed = false;
  form.OnClosed = [&] { closed = true; };
  // As the program wires it.
  TerminationSignals stopRequests([&form](int) { form.close(); });
  ASSERT_TRUE(stopRequests.Installed());

  form.show();
  form.ComboBox1->SetItemIndex(form.ComboBox1->findText(sim.PtyPath()));
  form.Guarded([&] { form.ComboBox1Click(nullptr); });
  form.MaskEdit1->SetEditText(QStringLiteral("001"));
  form.Button1->click();
  ASSERT_TRUE(WaitUntil([&] { return !form.Edit1->text().isEmpty(); }, 4000));

  std::raise(SIGTERM);
  ASSERT_TRUE(WaitUntil([&] { return closed; }, 2000));
  EXPECT_FALSE(form.isVisible());
  EXPECT_FALSE(port.Connected());
  EXPECT_FALSE(form.Engine.SurveyActive);
  ASSERT_FALSE(journal.Entries().empty());
  EXPECT_EQ(journal.Entries().back().Text,
            QStringLiteral("survey stopped (device 1, %1, 9600 baud)").arg(sim.PtyPath()));
  EXPECT_TRUE(feedback.Events.empty());
}

TEST(ConsoleClose, TheProgramEndsWithItsWindowWhileTheLineMonitorIsOpen) {
  UsePrivateHome();  // the program's journal goes to a folder of this test
  SimProcess sim(QStringLiteral(VELTOR_SIM_PROGRAM), {QStringLiteral("--quiet")});
  ASSERT_TRUE(sim.Start()) << sim.Error().toStdString();
  QProcess console;
  console.setProgram(QStringLiteral(VELTOR_CONSOLE_PROGRAM));
  console.setArguments({QStringLiteral("--monitor"), QStringLiteral("--port"), sim.PtyPath()});
  console.setProcessChannelMode(QProcess::ForwardedChannels);
  console.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
  console.start();
  ASSERT_TRUE(console.waitForStarted(5000));
  ASSERT_TRUE(WaitUntil([&] { return Catches(console.processId(), SIGTERM); }, 10000))
      << "the console never took over SIGTERM";

  ::kill(static_cast<pid_t>(console.processId()), SIGTERM);
  const bool ended = console.waitForFinished(5000);
  if (!ended) console.kill();
  ASSERT_TRUE(ended) << "still running with the line monitor open";
  EXPECT_EQ(console.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(console.exitCode(), 0);
}

}  // namespace
}  // namespace veltor::test
