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

}  // namespace
}  // namespace veltor::test
