#include <string>
#include <vector>

#include "support/survey_fixture.h"

namespace veltor::test {
namespace {

using TransmitTest = SurveyTest;

// The eight poll requests of device 7, worked out by hand from the request layout and the
// checksum definition, not by our encoder.
const std::vector<std::string> kDevice7Rotation = {
    "#474e4847474747484850554f\r",  // 0710000119E8, phase A current
    "#474e484747474749474e4b4d\r",  // 071000020746, phase B current
    "#474e48474747474a4f4f4848\r",  // 071000038811, phase C current
    "#474e48474747474b4a514851\r",  // 071000043A1A, starter state
    "#474e48474747474c524c4b54\r",  // 07100005B54D, control mode
    "#474e48474747474d5152554a\r",  // 07100006ABE3, asymmetry report
    "#474e48474747474e494b524b\r",  // 0710000724B4, over-current report
    "#474e48474747474f4b475149\r",  // 0710000840A2, protection current
};

TEST_F(TransmitTest, FullRotationForDevice7) {
  StartSurvey("007");
  ASSERT_TRUE(form->Engine.SurveyActive);
  for (int tick = 0; tick < 8; ++tick) {
    form->Timer2Timer(nullptr);
    EXPECT_TRUE(form->Timer2->Enabled()) << "tick " << tick;
  }
  EXPECT_EQ(port.Writes, kDevice7Rotation);
  EXPECT_EQ(form->Engine.PollIndex, 0);
  EXPECT_EQ(form->Engine.SentFrame, kDevice7Rotation.back());
  EXPECT_TRUE(form->Engine.PollFrame.empty());
  EXPECT_EQ(form->Engine.RequestCount, 8);
  EXPECT_TRUE(form->Engine.AwaitingReply);
  EXPECT_EQ(Panels(), "Requests|8|Replies|0|Errors|7");

  form->Timer2Timer(nullptr);
  EXPECT_EQ(port.Writes.back(), kDevice7Rotation.front());
}

TEST_F(TransmitTest, SilentDeviceShowsLostConnectionFromTheSixthMiss) {
  StartSurvey("007");
  // What the device showed before it fell silent.
  auto fillDisplays = [&] {
    form->Label7->clear();
    form->Edit1->setText("1");
    form->Edit2->setText("2");
    form->Edit3->setText("3");
    form->CheckBox1->setChecked(true);
    form->CheckBox2->setChecked(true);
    for (QRadioButton* radio : {form->RadioButton3, form->RadioButton4, form->RadioButton5, form->RadioButton6}) {
      radio->setChecked(true);
    }
    form->GroupBox1->setTitle("EMERGENCY");
    form->Label6->setText("30");
    form->Label8->setText("Phase A-1");
    form->Label9->setText("Current emergency value");
  };
  fillDisplays();
  form->Timer3->SetEnabled(true);
  form->AsymmetryAlarm = true;
  form->OvercurrentAlarm = true;
  form->Button2->setEnabled(true);
  form->Button3->setEnabled(true);

  for (int i = 0; i < 6; ++i) form->Timer2Timer(nullptr);
  EXPECT_EQ(form->Engine.ErrorCount, 5);
  EXPECT_EQ(form->Label7->text(), "");
  EXPECT_EQ(form->Edit1->text(), "1");

  form->Timer2Timer(nullptr);  // the seventh transmission, sixth miss
  EXPECT_EQ(form->Engine.ErrorCount, 6);
  EXPECT_EQ(form->Engine.MissedReplies, 6);
  EXPECT_EQ(form->Label7->text(), "No connection !!!");
  for (QLineEdit* edit : {form->Edit1, form->Edit2, form->Edit3}) EXPECT_EQ(edit->text(), "");
  for (QAbstractButton* box : std::initializer_list<QAbstractButton*>{
           form->CheckBox1, form->CheckBox2, form->RadioButton3, form->RadioButton4, form->RadioButton5,
           form->RadioButton6}) {
    EXPECT_FALSE(box->isChecked()) << box->text().toStdString();
  }
  EXPECT_EQ(form->GroupBox1->title(), "");
  EXPECT_EQ(form->Label6->text(), "");
  EXPECT_EQ(form->Label8->text(), "");
  EXPECT_EQ(form->Label9->text(), "");
  // Left as they were, and the survey goes on.
  EXPECT_TRUE(form->Timer3->Enabled());
  EXPECT_TRUE(form->AsymmetryAlarm);
  EXPECT_TRUE(form->OvercurrentAlarm);
  EXPECT_TRUE(form->Button2->isEnabled());
  EXPECT_TRUE(form->Button3->isEnabled());
  EXPECT_TRUE(form->Button5->isEnabled());
  EXPECT_EQ(form->Edit4->text(), "Survey of present state is on");
  EXPECT_EQ(form->MaskEdit1->ValueText(), "007");
  EXPECT_TRUE(form->Timer2->Enabled());
  EXPECT_EQ(port.Writes.size(), 7u);
  EXPECT_EQ(Panels(), "Requests|7|Replies|0|Errors|6");
  EXPECT_TRUE(feedback.Events.empty());

  // An operator command: its transmission still counts the pending poll as a miss, and the one
  // after it counts none yet still shows the lost connection, since no reply came since.
  form->Engine.CommandFrame = "#474e48474747475154484c52\r";  // starter start
  form->Engine.CommandPending = true;
  form->Timer2Timer(nullptr);
  EXPECT_EQ(form->Engine.ErrorCount, 7);
  EXPECT_FALSE(form->Engine.AwaitingReply);
  fillDisplays();
  form->Timer2Timer(nullptr);
  EXPECT_EQ(form->Engine.ErrorCount, 7);
  EXPECT_EQ(form->Label7->text(), "No connection !!!");
  EXPECT_EQ(form->Edit1->text(), "");

  // The first good reply ends it; the next transmission counts no miss and empties nothing.
  Answer(7, 3, "0010");
  EXPECT_EQ(form->Label7->text(), "");
  EXPECT_EQ(form->Engine.MissedReplies, 0);
  EXPECT_EQ(form->Edit3->text(), "16");
  form->Timer2Timer(nullptr);
  EXPECT_EQ(form->Engine.ErrorCount, 7);
  EXPECT_EQ(form->Edit3->text(), "16");
  EXPECT_EQ(form->Label7->text(), "");
}

TEST_F(TransmitTest, QueuedCommandReplacesThatTicksPoll) {
  const std::string starterStart = "#474e48474747475154484c52\r";  // 0710000AD15B
  const std::string starterStop = "#474e4847474747524c554753\r";   // 0710000B5E0C
  StartSurvey("007");
  form->Timer2Timer(nullptr);  // phase A poll, unanswered
  ASSERT_TRUE(form->Engine.AwaitingReply);

  // Two commands before one tick: the slot holds only the later one.
  form->Engine.CommandFrame = starterStart;
  form->Engine.CommandPending = true;
  form->Engine.CommandFrame = starterStop;
  form->Engine.CommandPending = true;
  form->Timer2Timer(nullptr);

  EXPECT_EQ(port.Writes.back(), starterStop);
  EXPECT_EQ(form->Engine.SentFrame, starterStop);
  EXPECT_TRUE(form->Engine.CommandFrame.empty());
  EXPECT_EQ(form->Engine.PollFrame, kDevice7Rotation[1]);  // built, passed over, never sent
  EXPECT_EQ(form->Engine.PollIndex, 2);
  EXPECT_FALSE(form->Engine.AwaitingReply);
  EXPECT_FALSE(form->Engine.CommandPending);
  EXPECT_EQ(form->Engine.ErrorCount, 1);  // the phase A poll was still unanswered
  EXPECT_EQ(form->Engine.RequestCount, 2);

  // The rotation goes on past the skipped position; no miss, since nothing was waited for.
  form->Timer2Timer(nullptr);
  EXPECT_EQ(port.Writes, (std::vector<std::string>{kDevice7Rotation[0], starterStop, kDevice7Rotation[2]}));
  EXPECT_EQ(form->Engine.ErrorCount, 1);
  EXPECT_TRUE(form->Engine.AwaitingReply);
}

TEST_F(TransmitTest, ReplyWaitFollowsCommandPendingNotTheSlot) {
  StartSurvey("007");
  // A frame left in the command slot without the pending flag (as the set-number command does)
  // is sent and waited for.
  form->Engine.CommandFrame = "#474e484847474754474c50535353\r";
  form->Timer2Timer(nullptr);
  EXPECT_EQ(port.Writes.back(), "#474e484847474754474c50535353\r");
  EXPECT_TRUE(form->Engine.AwaitingReply);

  // The flag alone, with the poll sent: nothing is waited for, and no miss is counted next time.
  form->Engine.CommandPending = true;
  form->Timer2Timer(nullptr);
  EXPECT_EQ(port.Writes.back(), kDevice7Rotation[1]);
  EXPECT_FALSE(form->Engine.AwaitingReply);
  EXPECT_EQ(form->Engine.ErrorCount, 1);
  form->Timer2Timer(nullptr);
  EXPECT_EQ(form->Engine.ErrorCount, 1);
}

TEST_F(TransmitTest, FailedWriteStopsTheCycleWithOneMessage) {
  StartSurvey("007");
  form->Timer2Timer(nullptr);
  port.FailWrites = true;
  form->Timer2Timer(nullptr);

  EXPECT_EQ(feedback.Events, std::vector<std::string>{"message:Port emergency turn-off"});
  EXPECT_FALSE(form->Timer2->Enabled());
  EXPECT_TRUE(form->Engine.SurveyActive);
  EXPECT_EQ(form->Engine.RequestCount, 1);
  EXPECT_EQ(form->Engine.ErrorCount, 0);
  EXPECT_EQ(form->Engine.MissedReplies, 0);
  EXPECT_TRUE(form->Engine.AwaitingReply);
  EXPECT_EQ(Panels(), "Requests|1|Replies|0|Errors|0");
  EXPECT_EQ(form->Engine.SentFrame, kDevice7Rotation[1]);
  EXPECT_TRUE(form->Engine.PollFrame.empty());
  EXPECT_EQ(port.Writes.size(), 1u);
}

TEST_F(TransmitTest, Timer2IsArmedBeforeEachWriteAndStoppedBeforeTheLossIsTold) {
  std::vector<bool> armedAtWrite;
  std::vector<bool> armedAtFeedback;
  port.OnWrite = [&] { armedAtWrite.push_back(form->Timer2->Enabled()); };
  feedback.OnEvent = [&] { armedAtFeedback.push_back(form->Timer2->Enabled()); };
  StartSurvey("007");
  form->Timer2Timer(nullptr);
  port.FailWrites = true;
  form->Timer2Timer(nullptr);
  EXPECT_EQ(armedAtWrite, (std::vector<bool>{true, true})) << "the write's time counts towards the interval";
  EXPECT_EQ(armedAtFeedback, std::vector<bool>{false});
  EXPECT_EQ(feedback.Events, std::vector<std::string>{"message:Port emergency turn-off"});
}

TEST_F(TransmitTest, TickWithThePortClosedSendsNothingAndEndsTheCycle) {
  StartSurvey("007");
  port.IsOpen = false;
  form->Timer2Timer(nullptr);
  EXPECT_TRUE(port.Writes.empty());
  EXPECT_FALSE(form->Timer2->Enabled());
  EXPECT_EQ(form->Engine.PollIndex, 1);
  EXPECT_EQ(form->Engine.PollFrame, kDevice7Rotation[0]);
  EXPECT_EQ(form->Engine.RequestCount, 0);
  EXPECT_FALSE(form->Engine.AwaitingReply);
  EXPECT_TRUE(feedback.Events.empty());
}

}  // namespace
}  // namespace veltor::test
