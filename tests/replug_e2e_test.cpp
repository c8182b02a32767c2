// The converter pulled out and plugged in again during a survey, end to end: the console's real
// port on the simulator's pseudo-terminal, which the simulator closes (unplug) and opens anew
// behind the same link or a new one (replug), as a USB converter that comes back under the same
// or another name. The adapter's identity comes from a source the test hands the port, so the
// pseudo-terminal stands for an adapter with a serial number.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>
#include <string>

#include "console/form.h"
#include "serial/qt_com_port.h"
#include "support/feedback_recorder.h"
#include "support/process_stats.h"
#include "support/pty_pair.h"
#include "support/sim_process.h"
#include "support/simulated_adapter.h"

namespace veltor::test {
namespace {

using Events = std::vector<std::string>;

class ReplugTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    adapterPath = dir.filePath(QStringLiteral("adapter"));
    sim = std::make_unique<SimProcess>(QStringLiteral(VELTOR_SIM_PROGRAM),
                                       QStringList{QStringLiteral("--link"), adapterPath});
    ASSERT_TRUE(sim->Start()) << sim->Error().toStdString();
    // The adapter is listed while its device node is there, under the path it has now.
    port = std::make_unique<QtComPort>(QStringList{other.SlavePath()},
                                       [this, adapter = SimulatedAdapter(adapterPath)] {
                                         ++listReads;
                                         return adapter();
                                       });
    form = std::make_unique<TForm1>(*port, feedback);
    Pick(adapterPath);
    ASSERT_TRUE(port->Connected());
    form->MaskEdit1->SetEditText(QStringLiteral("001"));
    form->Guarded([&] { form->Button1Click(nullptr); });
    ASSERT_TRUE(WaitUntil([&] { return !form->Edit1->text().isEmpty() && !form->Label6->text().isEmpty(); }, 5000));
  }

  void TearDown() override {
    if (form) form->close();
    for (const std::string& event : feedback.Events) EXPECT_NE(event.rfind("error:", 0), 0u) << event;
  }

  void Pick(const QString& path) {
    form->ComboBox1->showPopup();  // the list is read again as it opens
    form->ComboBox1->hidePopup();
    const int index = form->ComboBox1->findText(path);
    ASSERT_GE(index, 0) << path.toStdString() << " is not listed";
    form->ComboBox1->SetItemIndex(index);
    form->Guarded([&] { form->ComboBox1Click(nullptr); });
  }

  bool Resumed(int ms) {
    return WaitUntil([&] { return form->Edit4->text() == QStringLiteral("Survey of present state is on"); }, ms);
  }

  QTemporaryDir dir;
  QString adapterPath;
  int listReads = 0;
  PtyPair other;  // a second port, for a pick after the loss
  std::unique_ptr<SimProcess> sim;
  std::unique_ptr<QtComPort> port;
  FeedbackRecorder feedback;
  std::unique_ptr<TForm1> form;
};

TEST_F(ReplugTest, APulledConverterIsToldOnceLeavesTheCoreIdleAndTheSurveyResumesOnReplug) {
  ASSERT_TRUE(sim->Unplug());
  ASSERT_TRUE(WaitUntil([&] { return !feedback.Events.empty(); }, 1000));
  EXPECT_EQ(feedback.Events, Events{"message:Port emergency turn-off"});
  EXPECT_EQ(form->Edit4->text().toStdString(), "Converter lost \u2014 waiting for " + adapterPath.toStdString());
  EXPECT_TRUE(form->Edit1->text().isEmpty());
  EXPECT_FALSE(port->Connected());

  const int requests = form->Engine.RequestCount;
  const int readsBefore = listReads;
  const double cpuBefore = CpuSeconds();
  Idle(1000);
  const double cpuSeconds = CpuSeconds() - cpuBefore;
  RecordProperty("cpu_ms_over_1s_unplugged", static_cast<int>(cpuSeconds * 1000));
  EXPECT_LT(cpuSeconds, 0.1);
  // Reading the list of every port is what a wait must not do over and over: at most the one
  // look as the wait began.
  EXPECT_LE(listReads - readsBefore, 1);
  EXPECT_EQ(feedback.Events.size(), 1u) << "told once";

  ASSERT_FALSE(sim->Replug().isEmpty()) << sim->Error().toStdString();
  EXPECT_TRUE(Resumed(1000)) << "the survey resumes within a second of the line coming back";
  ASSERT_TRUE(WaitUntil([&] { return !form->Edit1->text().isEmpty() && !form->Label6->text().isEmpty(); }, 4000));
  EXPECT_GT(form->Engine.RequestCount, requests) << "the counters go on from where they were";
  EXPECT_EQ(feedback.Events.size(), 1u);
}

TEST_F(ReplugTest, ACommandQueuedBeforeThePullIsNeverSentAfterIt) {
  // Just after a tick, so the next one is 220 ms away: the stop is queued, then the cable goes.
  const int requests = form->Engine.RequestCount;
  ASSERT_TRUE(WaitUntil([&] { return form->Engine.RequestCount > requests; }, 1000));
  form->Button3Click(nullptr);
  ASSERT_TRUE(sim->Unplug());
  ASSERT_TRUE(WaitUntil([&] { return !port->Connected(); }, 1000));
  EXPECT_NE(form->Edit4->text().indexOf(QStringLiteral("command not sent")), -1) << form->Edit4->text().toStdString();

  ASSERT_FALSE(sim->Replug().isEmpty());
  ASSERT_TRUE(Resumed(1000));
  Idle(600);
  EXPECT_EQ(sim->Status().value(QStringLiteral("device.starter")), QStringLiteral("on"));
}

TEST_F(ReplugTest, AConverterBackUnderAnotherNameIsFoundByItsSerialNumber) {
  ASSERT_TRUE(sim->Unplug());
  ASSERT_TRUE(WaitUntil([&] { return !port->Connected(); }, 1000));
  const QString renamed = dir.filePath(QStringLiteral("adapter-renamed"));
  adapterPath = renamed;
  ASSERT_FALSE(sim->Replug(renamed).isEmpty()) << sim->Error().toStdString();
  EXPECT_TRUE(Resumed(1000));
  EXPECT_EQ(port->Port(), renamed);
  EXPECT_EQ(form->ComboBox1->Text(), renamed);
  EXPECT_TRUE(WaitUntil([&] { return !form->Edit1->text().isEmpty(); }, 4000));
}

// The newcomer's trial: the starter off in remote control, the converter pulled, Start clicked
// while it is gone, the converter plugged in again.
TEST_F(ReplugTest, AStartClickedWhileTheConverterIsGoneNeverStartsTheStarter) {
  ASSERT_EQ(sim->Command(QStringLiteral("starter off")), QStringLiteral("ok starter off"));
  ASSERT_TRUE(WaitUntil([&] { return form->RadioButton6->isChecked() && form->Button2->isEnabled(); }, 4000));
  ASSERT_TRUE(sim->Unplug());
  ASSERT_TRUE(WaitUntil([&] { return !port->Connected(); }, 1000));
  EXPECT_FALSE(form->Button2->isEnabled()) << "the control mode is unknown while the converter is gone";
  form->Button2->click();
  form->Button2Click(nullptr);  // a click that was on its way before the button went grey

  ASSERT_FALSE(sim->Replug().isEmpty()) << sim->Error().toStdString();
  ASSERT_TRUE(Resumed(1000));
  ASSERT_TRUE(WaitUntil([&] { return form->Button2->isEnabled() && form->RadioButton6->isChecked(); }, 4000))
      << "the button is back with the device's next report, and the starter is still off";
  Idle(500);
  EXPECT_EQ(sim->Status().value(QStringLiteral("device.starter")), QStringLiteral("off"));
}

TEST_F(ReplugTest, PickingTheAdapterAgainDuringTheWaitResumesTheSurvey) {
  form->Keeper.Watcher().SetInterval(60000);  // the operator is quicker than the keeper's look
  ASSERT_TRUE(sim->Unplug());
  ASSERT_TRUE(WaitUntil([&] { return !port->Connected(); }, 1000));
  ASSERT_FALSE(sim->Replug().isEmpty()) << sim->Error().toStdString();
  Pick(adapterPath);
  ASSERT_TRUE(port->Connected());
  EXPECT_TRUE(Resumed(0)) << form->Edit4->text().toStdString();
  EXPECT_FALSE(form->Keeper.Waiting());
  EXPECT_TRUE(WaitUntil([&] { return !form->Edit1->text().isEmpty(); }, 4000)) << "the survey goes on";
  EXPECT_EQ(feedback.Events, Events{"message:Port emergency turn-off"});
}

// Every way of opening the port tells the keeper which adapter it is: here the survey start's,
// after a pick that found the adapter held by another program.
TEST_F(ReplugTest, APortOpenedByTheSurveyStartIsFoundAgainUnderItsNewName) {
  form->Button1->click();  // stop
  Pick(other.SlavePath());  // nothing runs: the console moves to the other port
  ASSERT_TRUE(port->Connected());
  ASSERT_EQ(port->Port(), other.SlavePath());
  QtComPort holder;
  holder.SetPort(adapterPath);
  holder.Open();
  Pick(adapterPath);
  ASSERT_EQ(feedback.Events.size(), 1u);
  EXPECT_NE(feedback.Events[0].find("is busy"), std::string::npos) << feedback.Events[0];
  feedback.Clear();
  holder.Close();
  form->Button1->click();  // the start opens the adapter
  ASSERT_TRUE(port->Connected());
  ASSERT_EQ(port->Port(), adapterPath);

  ASSERT_TRUE(sim->Unplug());
  ASSERT_TRUE(WaitUntil([&] { return !port->Connected(); }, 1000));
  const QString renamed = dir.filePath(QStringLiteral("adapter-renamed"));
  adapterPath = renamed;
  ASSERT_FALSE(sim->Replug(renamed).isEmpty()) << sim->Error().toStdString();
  EXPECT_TRUE(Resumed(1000));
  EXPECT_EQ(port->Port(), renamed);
  feedback.Clear();
}

TEST_F(ReplugTest, AnyPortCanBePickedAfterALoss) {
  ASSERT_TRUE(sim->Unplug());
  ASSERT_TRUE(WaitUntil([&] { return !port->Connected(); }, 1000));
  feedback.Clear();
  Pick(other.SlavePath());
  EXPECT_TRUE(port->Connected());
  EXPECT_EQ(port->Port(), other.SlavePath());
  EXPECT_TRUE(feedback.Events.empty());
  EXPECT_FALSE(form->Keeper.Waiting());
}

}  // namespace
}  // namespace veltor::test
