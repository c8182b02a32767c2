// A converter pulled out and plugged in again, seen by the window on the fake port: the loss is
// told once, the display emptied, the port released and the same adapter reopened when it is
// back, resuming the survey without the command queued before the loss.

#include <string>
#include <vector>

#include "support/survey_fixture.h"

namespace veltor::test {
namespace {

using Events = std::vector<std::string>;

PortIdentity Adapter(const QString& path, const QString& serial) {
  PortIdentity identity;
  identity.Name = path.section('/', -1);
  identity.SystemLocation = path;
  identity.Description = QStringLiteral("FT232R USB UART");
  identity.SerialNumber = serial;
  identity.VendorId = 0x0403;
  identity.ProductId = 0x6001;
  return identity;
}

class LinkLossTest : public SurveyTest {
 protected:
  void SetUp() override {
    SurveyTest::SetUp();
    form->Keeper.Watcher().SetInterval(20);
    form->Keeper.Watcher().SetOpenProbe([](const QString&) { return true; });
  }

  // Picks `name` as the operator does, so the keeper learns the adapter behind it.
  void Pick(const QString& name) {
    port.IsOpen = false;
    form->FillPortList();
    form->ComboBox1->SetItemIndex(form->ComboBox1->findText(name));
    form->Guarded([&] { form->ComboBox1Click(nullptr); });
    ASSERT_TRUE(port.IsOpen);
    feedback.Clear();
  }

  bool WaitFor(const QString& edit4, int ms = 1000) {
    for (int waited = 0; waited < ms && form->Edit4->text() != edit4; waited += 10) Pump(10);
    return form->Edit4->text() == edit4;
  }
};

TEST_F(LinkLossTest, ThePulledConverterIsToldOnceAndTheSurveyResumesWithoutTheQueuedCommand) {
  Pick("COM2");
  StartSurvey("007");
  form->Timer2Timer(nullptr);
  form->Timer2Timer(nullptr);
  Answer(7, 1, "0028");
  ASSERT_EQ(form->Edit1->text(), "40");
  form->Button3Click(nullptr);  // starter stop, queued for the next tick

  port.Ports = {"COM1"};
  port.Unplug();
  form->Timer2Timer(nullptr);  // the tick finds the line gone

  EXPECT_EQ(feedback.Events, Events{"message:Port emergency turn-off"});
  EXPECT_FALSE(port.IsOpen) << "the lost port is released";
  EXPECT_TRUE(form->Edit1->text().isEmpty()) << "stale values must not look current";
  EXPECT_EQ(form->Edit4->text().toStdString(), "Converter lost \u2014 waiting for COM2 (command not sent)");
  EXPECT_FALSE(form->Timer2->Enabled());
  const int requests = form->Engine.RequestCount;
  const std::size_t writes = port.Writes.size();
  Pump(150);
  EXPECT_EQ(port.Writes.size(), writes);
  EXPECT_EQ(feedback.Events.size(), 1u) << "told once";

  port.Ports = {"COM1", "COM2"};
  ASSERT_TRUE(WaitFor("Survey of present state is on"));
  EXPECT_TRUE(port.IsOpen);
  EXPECT_EQ(port.Port(), "COM2");
  Pump(300);
  ASSERT_GT(port.Writes.size(), writes);
  // The poll that met the loss (position 2, phase C) is asked first; the stop never goes out.
  EXPECT_EQ(port.Writes[writes], BuildRequest("07", command::kPhaseCCurrent).WireFrame);
  for (std::size_t i = writes; i < port.Writes.size(); ++i) {
    EXPECT_NE(port.Writes[i], BuildRequest("07", command::kStarterStop).WireFrame);
  }
  EXPECT_GT(form->Engine.RequestCount, requests) << "the counters go on";
  EXPECT_EQ(feedback.Events.size(), 1u);
}

TEST_F(LinkLossTest, AnAdapterThatComesBackUnderAnotherNameIsFoundByItsSerialNumber) {
  port.Identities = {Adapter("/dev/ttyUSB0", "A50285BI"), Adapter("/dev/ttyUSB1", "OTHER")};
  port.Ports = {"/dev/ttyUSB0", "/dev/ttyUSB1"};
  Pick("/dev/ttyUSB0");
  EXPECT_EQ(form->ComboBox1->ItemLabel(form->ComboBox1->ItemIndex()),
            QString::fromUtf8("ttyUSB0 \u2014 FT232R USB UART (A50285BI)"));
  StartSurvey("007");

  port.Identities = {Adapter("/dev/ttyUSB1", "OTHER")};
  port.Unplug();
  form->Timer2Timer(nullptr);
  ASSERT_FALSE(port.IsOpen);
  Pump(100);
  port.Identities = {Adapter("/dev/ttyUSB1", "OTHER"), Adapter("/dev/ttyUSB2", "A50285BI")};
  ASSERT_TRUE(WaitFor("Survey of present state is on"));
  EXPECT_EQ(port.Port(), "/dev/ttyUSB2");
  EXPECT_EQ(form->ComboBox1->Text(), "/dev/ttyUSB2");
}

TEST_F(LinkLossTest, AnIdleConsoleReleasesAtOnceAndAnyPortCanBePickedAgain) {
  Pick("COM2");
  port.Unplug();
  EXPECT_FALSE(port.IsOpen);
  EXPECT_TRUE(feedback.Events.empty());
  EXPECT_EQ(form->Edit4->text().toStdString(), "Converter lost \u2014 waiting for COM2");

  Pick("COM1");
  EXPECT_FALSE(form->Keeper.Waiting()) << "a pick ends the wait";
  EXPECT_EQ(port.Port(), "COM1");
}

TEST_F(LinkLossTest, NothingClickedWhileTheConverterIsGoneIsSentWhenItIsBack) {
  Pick("COM2");
  StartSurvey("007");
  Answer(7, command::kControlMode, "01");  // remote: the starter and protection buttons work
  ASSERT_TRUE(form->Button2->isEnabled() && form->Button3->isEnabled() && form->Button5->isEnabled());

  port.Ports = {"COM1"};
  port.Unplug();
  form->Timer2Timer(nullptr);
  ASSERT_FALSE(port.IsOpen);
  // The control mode behind the buttons is unknown while the converter is gone.
  EXPECT_FALSE(form->Button2->isEnabled());
  EXPECT_FALSE(form->Button3->isEnabled());
  EXPECT_FALSE(form->Button5->isEnabled());
  // Clicks that come anyway (queued before the buttons went grey) are not kept either.
  form->Button2Click(nullptr);
  form->Button3Click(nullptr);
  EXPECT_TRUE(form->Engine.CommandFrame.empty());

  const std::size_t writes = port.Writes.size();
  port.Ports = {"COM1", "COM2"};
  ASSERT_TRUE(WaitFor("Survey of present state is on"));
  Pump(300);
  ASSERT_GT(port.Writes.size(), writes);
  for (std::size_t i = writes; i < port.Writes.size(); ++i) {
    EXPECT_NE(port.Writes[i], BuildRequest("07", command::kStarterStart).WireFrame) << "the starter never starts late";
    EXPECT_NE(port.Writes[i], BuildRequest("07", command::kStarterStop).WireFrame);
  }
  EXPECT_FALSE(form->Button2->isEnabled()) << "not before the device reports its control mode";
  Answer(7, command::kControlMode, "01");
  EXPECT_TRUE(form->Button2->isEnabled() && form->Button3->isEnabled() && form->Button5->isEnabled());
}

TEST_F(LinkLossTest, TheAlarmStopsBlinkingWithTheLossAndComesBackOnlyWithAFreshReport) {
  form->Timer3->SetInterval(20);  // the blink's pace is not what is tried here
  Pick("COM2");
  StartSurvey("007");
  Answer(7, command::kOvercurrentReport, "0100C800C900CA");
  ASSERT_TRUE(form->Timer3->Enabled());

  port.Ports = {"COM1"};
  port.Unplug();
  form->Timer2Timer(nullptr);
  EXPECT_FALSE(form->Timer3->Enabled());
  const auto alarmShown = [&] {
    return !form->GroupBox1->title().isEmpty() || !form->Label8->text().isEmpty() ||
           !form->Label9->text().isEmpty() || form->CheckBox2->isChecked();
  };
  Pump(100);
  EXPECT_FALSE(alarmShown()) << "no stale EMERGENCY while the converter is gone";

  port.Ports = {"COM1", "COM2"};
  ASSERT_TRUE(WaitFor("Survey of present state is on"));
  Pump(100);
  EXPECT_FALSE(alarmShown()) << "nor after it is back, before the device reports the alarm again";
  Answer(7, command::kOvercurrentReport, "0100C800C900CA");
  EXPECT_EQ(form->Label9->text(), "Current emergency value");
  EXPECT_TRUE(form->Timer3->Enabled());
}

TEST_F(LinkLossTest, PickingThePortDuringTheWaitOpensItAndTellsTheTruth) {
  struct Case {
    const char* what;
    bool surveying;
    const char* edit4;
  };
  for (const Case& c : {Case{"survey running", true, "Survey of present state is on"},
                        Case{"nothing running", false, "Converter back on COM2"}}) {
    MakeForm();
    SelectPort();
    form->Keeper.Watcher().SetOpenProbe([](const QString&) { return false; });  // not seen back by itself
    Pick("COM2");
    if (c.surveying) StartSurvey("007");
    port.Unplug();
    if (c.surveying) form->Timer2Timer(nullptr);
    ASSERT_TRUE(form->Keeper.Waiting()) << c.what;
    ASSERT_FALSE(port.IsOpen) << c.what;

    form->ComboBox1->SetItemIndex(form->ComboBox1->findText("COM2"));
    form->Guarded([&] { form->ComboBox1Click(nullptr); });
    EXPECT_TRUE(port.IsOpen) << c.what;
    EXPECT_FALSE(form->Keeper.Waiting()) << c.what;
    EXPECT_EQ(form->Edit4->text().toStdString(), c.edit4) << c.what;
    EXPECT_EQ(form->Timer2->Enabled(), c.surveying) << c.what;
    EXPECT_EQ(form->Button1->text(), c.surveying ? "Stop" : "Start") << c.what;
    const std::size_t writes = port.Writes.size();
    if (c.surveying) {
      form->Timer2Timer(nullptr);
      EXPECT_EQ(port.Writes.size(), writes + 1) << c.what << ": the survey goes on";
    }
    port.Lost = false;
  }
}

TEST_F(LinkLossTest, APortOpenedByTheSurveyStartIsWaitedForAsItselfNotAsAnEarlierAdapter) {
  const PortIdentity first = Adapter("/dev/ttyUSB0", "AAA");
  const PortIdentity second = Adapter("/dev/ttyUSB1", "BBB");
  port.Identities = {first, second};
  Pick("/dev/ttyUSB0");
  port.Identities = {second};
  port.Unplug();  // idle: released at once, the keeper waits for the first adapter
  ASSERT_TRUE(form->Keeper.Waiting());

  // The operator picks the second one while another program still holds it, then starts: the
  // start opens it.
  port.OpenFails = true;
  form->ComboBox1->SetItemIndex(form->ComboBox1->findText("/dev/ttyUSB1"));
  form->Guarded([&] { form->ComboBox1Click(nullptr); });
  ASSERT_FALSE(port.IsOpen);
  port.OpenFails = false;
  StartSurvey("007");
  ASSERT_TRUE(port.IsOpen);
  ASSERT_EQ(port.Port(), "/dev/ttyUSB1");
  EXPECT_FALSE(form->Keeper.Waiting());

  // The second adapter is pulled while the first is plugged in again.
  port.Identities = {first};
  port.Unplug();
  form->Timer2Timer(nullptr);
  Pump(100);
  EXPECT_TRUE(form->Keeper.Waiting());
  EXPECT_FALSE(port.IsOpen) << "never resumed on the other converter, now on " << port.Port().toStdString();

  port.Identities = {first, Adapter("/dev/ttyUSB2", "BBB")};
  ASSERT_TRUE(WaitFor("Survey of present state is on"));
  EXPECT_EQ(port.Port(), "/dev/ttyUSB2") << "found by its serial number under its new name";
}

}  // namespace
}  // namespace veltor::test
