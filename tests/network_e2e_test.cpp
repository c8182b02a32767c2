// Serial device servers end to end: Debian's ser2net on loopback in front of the simulator's
// pseudo-terminal, with an RFC 2217 and a raw TCP listener. The window surveys through each as
// through a USB converter; a killed and restarted ser2net is a pulled and re-plugged converter;
// veltor-cli reads, searches across the rates and sets the device's speed through RFC 2217,
// where the rate really reaches the line (the simulator hears only at its own rate, from the
// pseudo-terminal's settings that ser2net makes); an open that nobody answers ends in time.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

#include "console/form.h"
#include "serial/any_com_port.h"
#include "support/cli_process.h"
#include "support/feedback_recorder.h"
#include "support/process_stats.h"
#include "support/pty_pair.h"
#include "support/scripted_server.h"
#include "support/ser2net_process.h"
#include "support/sim_process.h"

namespace veltor::test {
namespace {

using Events = std::vector<std::string>;

// ser2net closes the line about 0.1 s after its client left.
constexpr int kLineFreedMs = 500;

class NetworkEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveSer2net()) GTEST_SKIP() << "ser2net is not installed (" << kSer2netProgram << ")";
    ASSERT_TRUE(dir.isValid());
    line = dir.filePath(QStringLiteral("line"));
    sim = std::make_unique<SimProcess>(QStringLiteral(VELTOR_SIM_PROGRAM),
                                       QStringList{QStringLiteral("--link"), line, QStringLiteral("--quiet")});
    ASSERT_TRUE(sim->Start()) << sim->Error().toStdString();
    server = std::make_unique<Ser2netProcess>(line);
    ASSERT_TRUE(server->Start()) << server->Error().toStdString();
  }

  void TearDown() override {
    if (form) form->close();
    for (const std::string& event : feedback.Events) EXPECT_NE(event.rfind("error:", 0), 0u) << event;
  }

  // The window with the server's names given on its command line, the one picked in the list.
  void OpenWindowOn(const QString& name) {
    if (form) form->close();
    form.reset();
    port = std::make_unique<AnyComPort>(QStringList{server->Rfc2217Name(), server->RawName()});
    form = std::make_unique<TForm1>(*port, feedback);
    form->ComboBox1->showPopup();
    form->ComboBox1->hidePopup();
    const int index = form->ComboBox1->findText(name);
    ASSERT_GE(index, 0) << name.toStdString() << " is not listed";
    form->ComboBox1->SetItemIndex(index);
    form->Guarded([&] { form->ComboBox1Click(nullptr); });
    ASSERT_TRUE(port->Connected()) << testing::PrintToString(feedback.Events);
  }

  void StartSurvey() {
    form->MaskEdit1->SetEditText(QStringLiteral("001"));
    form->Guarded([&] { form->Button1Click(nullptr); });
    ASSERT_TRUE(form->Engine.SurveyActive);
  }

  bool ShowsTheDevice(int ms) {
    return WaitUntil([&] { return !form->Edit1->text().isEmpty() && !form->Label6->text().isEmpty(); }, ms);
  }

  CliRun Cli(const QStringList& args, int timeoutMs = 60000) {
    return RunCliProgram(QStringLiteral(VELTOR_CLI_PROGRAM), args, timeoutMs);
  }

  QTemporaryDir dir;
  QString line;
  std::unique_ptr<SimProcess> sim;
  std::unique_ptr<Ser2netProcess> server;
  std::unique_ptr<AnyComPort> port;
  FeedbackRecorder feedback;
  std::unique_ptr<TForm1> form;
};

TEST_F(NetworkEndToEnd, TheWindowSurveysTheDeviceThroughEachKindOfServer) {
  const auto status = sim->Status();
  for (const QString& name : {server->Rfc2217Name(), server->RawName()}) {
    OpenWindowOn(name);
    EXPECT_TRUE(form->ComboBox1->ItemLabel(form->ComboBox1->findText(name)).contains(QStringLiteral("device server")));
    StartSurvey();
    ASSERT_TRUE(ShowsTheDevice(5000)) << name.toStdString();
    EXPECT_EQ(form->Label6->text(), status.value(QStringLiteral("device.protection"))) << name.toStdString();
    EXPECT_TRUE(form->RadioButton4->isChecked() || form->RadioButton3->isChecked());
    // The poll period stays 220 ms: ten requests in 2.2 s, give or take one.
    const int before = form->Engine.RequestCount;
    Idle(2200);
    const int requests = form->Engine.RequestCount - before;
    EXPECT_GE(requests, 9) << name.toStdString();
    EXPECT_LE(requests, 11) << name.toStdString();
    EXPECT_GE(form->Engine.ReplyCount, form->Engine.RequestCount - 2) << name.toStdString() << ": every poll answered";
    EXPECT_EQ(form->Engine.ErrorCount, 0) << name.toStdString();
    form->Guarded([&] { form->Button1Click(nullptr); });
  }
  EXPECT_TRUE(feedback.Events.empty()) << testing::PrintToString(feedback.Events);
}

// Killing ser2net is pulling the converter: told once, the display emptied, no busy wait; a
// ser2net started again on the same port is the converter plugged in again, and the survey goes
// on by itself with its counters.
TEST_F(NetworkEndToEnd, AServerThatDiesAndComesBackIsAPulledAndReplugedConverter) {
  OpenWindowOn(server->Rfc2217Name());
  StartSurvey();
  ASSERT_TRUE(ShowsTheDevice(5000));

  server->Kill();
  ASSERT_TRUE(WaitUntil([&] { return !feedback.Events.empty(); }, 2000));
  EXPECT_EQ(feedback.Events, Events{"message:Port emergency turn-off"});
  EXPECT_EQ(form->Edit4->text(), QStringLiteral("Converter lost \u2014 waiting for ") + server->Rfc2217Name());
  EXPECT_TRUE(form->Edit1->text().isEmpty());
  EXPECT_TRUE(form->Label6->text().isEmpty());
  EXPECT_FALSE(port->Connected());
  EXPECT_TRUE(form->Keeper.Waiting());

  const int requests = form->Engine.RequestCount;
  const double cpuBefore = CpuSeconds();
  Idle(1500);
  const double cpuSeconds = CpuSeconds() - cpuBefore;
  RecordProperty("cpu_ms_over_1500ms_server_gone", static_cast<int>(cpuSeconds * 1000));
  EXPECT_LT(cpuSeconds, 0.1) << "tries of the server back off, they do not spin";
  EXPECT_EQ(form->Engine.RequestCount, requests) << "nothing is sent while the server is gone";
  EXPECT_GE(form->Keeper.Watcher().NetworkRetryMs(), 1000) << "0.5 s, then 1 s, then 2 s between tries";

  ASSERT_TRUE(server->Start()) << server->Error().toStdString();
  QElapsedTimer back;
  back.start();
  ASSERT_TRUE(WaitUntil([&] { return form->Edit4->text() == QStringLiteral("Survey of present state is on"); },
                        PortWatcher::kNetworkLongestRetryMs + 2000))
      << form->Edit4->text().toStdString() << " " << testing::PrintToString(feedback.Events);
  RecordProperty("ms_until_resumed", static_cast<int>(back.elapsed()));
  ASSERT_TRUE(ShowsTheDevice(4000));
  EXPECT_GT(form->Engine.RequestCount, requests) << "the counters go on from where they were";
  EXPECT_EQ(feedback.Events.size(), 1u) << testing::PrintToString(feedback.Events);
  EXPECT_EQ(form->ComboBox1->Text(), server->Rfc2217Name());
}

// A server's name typed into the port box is a pick once Enter confirms it, and stays listed.
TEST_F(NetworkEndToEnd, AServerTypedIntoThePortBoxIsPickedAndKeptInTheList) {
  port = std::make_unique<AnyComPort>();
  form = std::make_unique<TForm1>(*port, feedback);
  const QString name = server->Rfc2217Name();
  form->ComboBox1->setFocus();
  form->ComboBox1->lineEdit()->setText(name);
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
  QCoreApplication::sendEvent(form->ComboBox1->lineEdit(), &enter);
  ASSERT_TRUE(port->Connected()) << testing::PrintToString(feedback.Events);
  EXPECT_EQ(port->Port(), name);
  form->ComboBox1->showPopup();  // the list is read again as it opens
  form->ComboBox1->hidePopup();
  EXPECT_GE(form->ComboBox1->findText(name), 0);
  EXPECT_EQ(form->ComboBox1->ItemIndex(), form->ComboBox1->findText(name));
  StartSurvey();
  EXPECT_TRUE(ShowsTheDevice(5000));
}

TEST_F(NetworkEndToEnd, TheCliReadsSearchesAndSetsTheSpeedThroughRfc2217) {
  const QString rfc = server->Rfc2217Name();
  CliRun read = Cli({"read", "-p", rfc, "-n", "1", "--format", "json"});
  ASSERT_EQ(read.Status, 0) << read.Err.toStdString();
  EXPECT_TRUE(read.Out.contains(QStringLiteral("\"protection\":100"))) << read.Out.toStdString();
  EXPECT_TRUE(read.Out.contains(QStringLiteral("\"link\":\"ok\""))) << read.Out.toStdString();

  CliRun speed = Cli({"set-speed", "-p", rfc, "-n", "1", "19200"});
  ASSERT_EQ(speed.Status, 0) << speed.Err.toStdString();
  EXPECT_EQ(sim->Status().value(QStringLiteral("device.rate")), QStringLiteral("19200"));

  // The device now hears only at 19200: through RFC 2217 the search finds it there alone.
  CliRun search = Cli({"search", "-p", rfc, "--rates", "all", "--to", "2", "--format", "csv"});
  ASSERT_EQ(search.Status, 0) << search.Err.toStdString();
  EXPECT_EQ(search.Out.trimmed(), QStringLiteral("number,rate,reported\n1,19200,1"));
  // A raw TCP port has no rate: every rate pick leaves the line at the server's 9600. (ser2net
  // frees the line a moment after a client leaves; another listener of it is busy until then.)
  Idle(kLineFreedMs);
  CliRun raw = Cli({"read", "-p", server->RawName(), "-n", "1", "-b", "19200", "--timeout", "3"});
  EXPECT_EQ(raw.Status, 1) << raw.Err.toStdString();

  Idle(kLineFreedMs);
  CliRun back = Cli({"set-speed", "-p", rfc, "-b", "19200", "-n", "1", "9600"});
  ASSERT_EQ(back.Status, 0) << back.Err.toStdString();
  Idle(kLineFreedMs);
  CliRun rawRead = Cli({"read", "-p", server->RawName(), "-n", "1", "-b", "19200", "--format", "csv"});
  EXPECT_EQ(rawRead.Status, 0) << "the line at 9600 whatever the pick: " << rawRead.Err.toStdString();
}

TEST_F(NetworkEndToEnd, TheCliTellsAServerThatDoesNotAnswerWithinSeconds) {
  DeafListener full(true);
  QElapsedTimer clock;
  clock.start();
  const QString name = QStringLiteral("rfc2217://127.0.0.1:%1").arg(full.Port());
  CliRun run = Cli({"read", "-p", name, "-n", "1"}, 20000);
  EXPECT_EQ(run.Status, 3);
  EXPECT_LT(clock.elapsed(), NetworkComPort::kOpenTimeoutMs + 2000);
  EXPECT_TRUE(run.Err.contains(QStringLiteral("Serial port %1 does not exist (connection timed out)").arg(name)))
      << run.Err.toStdString();

  CliRun malformed = Cli({"read", "-p", "rfc2217://127.0.0.1", "-n", "1"});
  EXPECT_EQ(malformed.Status, 2) << "a usage error";
  EXPECT_TRUE(malformed.Err.contains(QStringLiteral("no port number"))) << malformed.Err.toStdString();
}

}  // namespace
}  // namespace veltor::test
