/*
 * Tests starting, stopping and restarting a survey through the form's own controls. A device
 * number goes in through StartSurvey and replies through Answer or port.Receive; frames come out
 * in port.Writes, and beeps and boxes in feedback.Events. Timer2Timer is called by hand where a
 * test needs an exact number of poll ticks, and real time runs only in the quick restart test. The
 * form, its Engine, the port and the feedback are shared within a test, so the loops over cases
 * put the state back, stop the survey or build a new form before the next case.
 */
#include <QElapsedTimer>
#include <string>
#include <vector>

#include "support/reply_log.h"
#include "support/survey_fixture.h"

namespace veltor::test {
namespace {

using ButtonSurveyTest = SurveyTest;

// Expected alone for 000, and as the second message for 256 and 999, after the one about the
// exceeded value.
const std::string kRange = "message:Number value can be set from 001 to 255";

// Of the state checked here a refused start changes one thing: DeviceNumberText goes from "005" to
// "", while the address, the request count and the buttons stay. The event lists are compared
// whole, so order counts: the beep precedes its message, and the conversion error comes without a
// beep.
TEST_F(ButtonSurveyTest, RejectedStarts) {
  struct Case {
    const char* name;
    bool portSelected;
    QString number;
    std::vector<std::string> events;
  };
  // The first case has a valid number, so only the missing port can refuse it. "07" is refused as
  // incomplete although 7 is in range, whereas " 12" with a leading blank fills the three
  // positions and is accepted (see AcceptedDeviceNumbers).
  const std::vector<Case> cases = {
      {"no port selected", false, "007", {"beep:error", "message:Port not selected"}},
      {"empty number", true, "", {"beep:error", "message:Enter number of device"}},
      {"one digit", true, "7", {"beep:error", "message:Enter number of device"}},
      {"two digits", true, "07", {"beep:error", "message:Enter number of device"}},
      {"zero", true, "000", {"beep:error", kRange}},
      {"256", true, "256", {"beep:error", "message:Value of the number exceeded", kRange}},
      {"999", true, "999", {"beep:error", "message:Value of the number exceeded", kRange}},
      // The middle position left empty: the conversion error, shown by the default error handler.
      {"blank between digits", true, "1 2", {"error:'1 2' is not a valid integer value."}},
  };
  for (const Case& c : cases) {
    if (c.portSelected) {
      SelectPort();
    } else {
      form->ComboBox1->SetItemIndex(-1);
    }
    // Marks that a start would replace: an accepted one stores the typed number and its hex
    // address and sets the count to 0.
    form->Engine.DeviceNumberText = "005";
    form->Engine.DeviceAddressHex = "05";
    form->Engine.RequestCount = 3;
    form->Edit4->setText("Survey stopped");
    // An accepted start disables these three, so Button6 still enabled at the end shows that the
    // start gave up before that step.
    for (QPushButton* button : {form->Button6, form->Button7, form->Button8}) button->setEnabled(true);
    feedback.Clear();

    StartSurvey(c.number);

    EXPECT_EQ(feedback.Events, c.events) << c.name;
    EXPECT_FALSE(form->Engine.SurveyActive) << c.name;
    EXPECT_EQ(form->Engine.DeviceNumberText, "") << c.name;
    EXPECT_EQ(form->Engine.DeviceAddressHex, "05") << c.name;
    EXPECT_EQ(form->Engine.RequestCount, 3) << c.name;
    EXPECT_EQ(form->Button1->text(), "Start") << c.name;
    EXPECT_EQ(form->Edit4->text(), "Survey stopped") << c.name;
    EXPECT_FALSE(form->Timer2->Enabled()) << c.name;
    EXPECT_FALSE(form->Button5->isEnabled()) << c.name;
    EXPECT_TRUE(form->Button6->isEnabled()) << c.name;
  }
  EXPECT_TRUE(port.Writes.empty());
}

// A start with the port closed tries to open it. When that fails, the port's error is shown, the
// number text is emptied and the timer stays off, so nothing of a half-made start remains.
TEST_F(ButtonSurveyTest, AStartOnAPortThatIsNotOpenOpensItOnceMoreOrStaysStopped) {
  // The pick failed to open the port (missing, or held by another program).
  port.IsOpen = false;
  port.OpenFails = true;
  StartSurvey("007");
  EXPECT_EQ(feedback.Events, std::vector<std::string>{"error:Serial port COM2 does not exist."});
  EXPECT_FALSE(form->Engine.SurveyActive);
  EXPECT_TRUE(form->Engine.DeviceNumberText.empty());
  EXPECT_EQ(form->Button1->text(), "Start");
  EXPECT_NE(form->Edit4->text(), "Survey of present state is on");
  EXPECT_FALSE(form->Timer2->Enabled());

  // Freed meanwhile: the next start opens it and surveys.
  feedback.Clear();
  port.OpenFails = false;
  // The number typed for the failed attempt is still in the field, so a click alone is enough to
  // try again.
  form->Button1->click();
  EXPECT_TRUE(port.IsOpen);
  EXPECT_TRUE(form->Engine.SurveyActive);
  EXPECT_TRUE(feedback.Events.empty());
}

// The form and engine are first filled with leftovers, so that each later check shows either a
// reset or a value kept on purpose. The start zeroes the engine's counters at once, but the panels
// go on showing 4, 5 and 6 until a tick redraws them.
TEST_F(ButtonSurveyTest, StartSetsUpTheSurvey) {
  form->Engine.RequestCount = 4;
  form->Engine.ReplyCount = 5;
  form->Engine.ErrorCount = 6;
  form->ShowCounters();
  form->MaskEdit2->SetEditText("30");
  form->MaskEdit3->SetEditText("12");
  form->Engine.CommandFrame = "#474e48474747475154484c52\r";
  form->Engine.PollFrame = "#474e48474747474b4a514851\r";
  form->Engine.CommandPending = true;
  // A wait left over from an earlier survey: the start must clear it together with the missed
  // count, while PollIndex and CommandPending are kept.
  form->Engine.AwaitingReply = true;
  form->Engine.MissedReplies = 7;
  form->Engine.PollIndex = 3;
  for (QPushButton* button : {form->Button6, form->Button7, form->Button8}) button->setEnabled(true);
  form->Button2->setEnabled(true);
  form->ComboBox3->SetItemIndex(2);
  form->Edit1->setText("9");
  form->RadioButton5->setChecked(true);

  StartSurvey("007");

  EXPECT_TRUE(feedback.Events.empty());
  EXPECT_EQ(form->Engine.DeviceNumberText, "007");
  EXPECT_EQ(form->Engine.DeviceAddressHex, "07");
  EXPECT_TRUE(form->Engine.SurveyActive);
  EXPECT_EQ(form->Button1->text(), "Stop");
  EXPECT_EQ(form->Engine.RequestCount, 0);
  EXPECT_EQ(form->Engine.ReplyCount, 0);
  EXPECT_EQ(form->Engine.ErrorCount, 0);
  EXPECT_EQ(Panels(), "Requests|4|Replies|5|Errors|6");  // refreshed by the first transmission
  EXPECT_EQ(form->Edit4->text(), "Survey of present state is on");
  EXPECT_TRUE(form->Timer2->Enabled());
  EXPECT_EQ(form->MaskEdit2->text(), "");
  EXPECT_EQ(form->MaskEdit3->text(), "");
  EXPECT_TRUE(form->Engine.CommandFrame.empty());
  EXPECT_TRUE(form->Engine.PollFrame.empty());
  EXPECT_TRUE(form->Button5->isEnabled());
  EXPECT_FALSE(form->Button6->isEnabled());
  EXPECT_FALSE(form->Button7->isEnabled());
  EXPECT_FALSE(form->Button8->isEnabled());
  EXPECT_EQ(form->ComboBox3->Text(), "");
  EXPECT_EQ(form->ComboBox3->ItemIndex(), -1);
  EXPECT_FALSE(form->Engine.AwaitingReply);
  EXPECT_EQ(form->Engine.MissedReplies, 0);
  // Left for the device's own reports and the rotation.
  EXPECT_EQ(form->Engine.PollIndex, 3);
  EXPECT_TRUE(form->Engine.CommandPending);
  EXPECT_TRUE(form->Button2->isEnabled());
  EXPECT_FALSE(form->Button3->isEnabled());
  EXPECT_EQ(form->Edit1->text(), "9");
  EXPECT_TRUE(form->RadioButton5->isChecked());
  // The start only arms Timer2; the first frame leaves with the tick, called by hand next.
  EXPECT_TRUE(port.Writes.empty());

  form->Timer2Timer(nullptr);
  // This equals the leftover PollFrame set above, so it is the earlier check for an empty
  // PollFrame that shows the frame was built anew.
  EXPECT_EQ(port.Writes, std::vector<std::string>{"#474e48474747474b4a514851\r"});  // starter state
  EXPECT_EQ(Panels(), "Requests|1|Replies|0|Errors|0");
}

// Bytes from before a start must not pass for a reply to the new survey. The four cases cross the
// two ways to start with the two kinds of leftover, and in each the observer may get the fresh
// reply alone.
TEST_F(ButtonSurveyTest, AStartReadsNothingThatCameBeforeIt) {
  const std::string before = ReplyFrame(ReplyPayload(7, command::kSetSpeed, ""));      // a set-speed reply, say
  const std::string fresh = ReplyFrame(ReplyPayload(7, command::kPhaseACurrent, "0028"));
  struct Case {
    const char* what;
    bool search;      // the start is Read's (a number search) rather than Start's
    bool unfinished;  // a frame cut short by the stop (else one that came whole while stopped)
  };
  for (const Case& c : {Case{"survey, frame cut by the stop", false, true}, Case{"survey, reply left unread", false, false},
                        Case{"search, frame cut by the stop", true, true}, Case{"search, reply left unread", true, false}}) {
    MakeForm();
    SelectPort();
    ReplyLog log;
    form->Engine.AddObserver(&log);
    StartSurvey("007");
    // The first five characters arrive while the survey runs and the rest after the next start. If
    // the start kept the first part, the two would join into a whole, valid frame and the log
    // would hold two replies.
    if (c.unfinished) port.Receive(before.substr(0, 5));
    form->Button1->click();  // stop
    if (!c.unfinished) port.Receive(before);  // not read while stopped
    if (c.search) {
      form->Button6Click(nullptr);
    } else {
      form->Button1->click();
    }
    // This tail has lost its beginning, so it must be dropped without spoiling the fresh frame
    // right behind it.
    if (c.unfinished) port.Receive(before.substr(5));
    port.Receive(fresh);
    EXPECT_EQ(log.replies, std::vector<std::string>{ReplyPayload(7, command::kPhaseACurrent, "0028")}) << c.what;
    // The log ends with this pass while the form lives on until the next MakeForm, so the engine
    // must not keep a pointer to it.
    form->Engine.RemoveObserver(&log);
  }
}

TEST_F(ButtonSurveyTest, AcceptedDeviceNumbers) {
  struct Case {
    QString typed;
    std::string numberText;
    std::string addressHex;
  };
  // The address is the number as two capital hex digits: 010 gives 0A and 255 gives FF. A leading
  // blank stays in the number text but does not affect the conversion, so " 12" gives 0C.
  const std::vector<Case> cases = {
      {"007", "007", "07"}, {"001", "001", "01"}, {"010", "010", "0A"},
      {"255", "255", "FF"}, {" 12", " 12", "0C"},
  };
  for (const Case& c : cases) {
    StartSurvey(c.typed);
    EXPECT_TRUE(form->Engine.SurveyActive) << c.numberText;
    EXPECT_EQ(form->Engine.DeviceNumberText, c.numberText);
    EXPECT_EQ(form->Engine.DeviceAddressHex, c.addressHex);
    // Button1 starts and stops by turns, so the survey has to be off before the next number is
    // tried.
    form->Button1->click();  // stop
  }
  EXPECT_TRUE(feedback.Events.empty());

  // The blank-led number is the device's number for its replies too.
  StartSurvey(" 12");
  Answer(12, 1, "0005");
  EXPECT_EQ(form->Edit1->text(), "5");
}

// Two ticks and eight answers fill the display and give the counts of 2 and 8 that must outlive
// the stop. The stop empties what is shown about the device, but keeps the counters, the alarm
// flags, the command frame and the device number.
TEST_F(ButtonSurveyTest, StopClearsTheDeviceDisplay) {
  StartSurvey("007");
  form->Timer2Timer(nullptr);
  form->Timer2Timer(nullptr);
  Answer(7, 1, "0005");
  Answer(7, 2, "0006");
  Answer(7, 3, "0007");
  Answer(7, 4, "01");
  Answer(7, 5, "01");
  Answer(7, 6, "0100C800C900CA");
  Answer(7, 7, "010001000A0064");
  Answer(7, 8, "1E");
  form->Timer3Timer(nullptr);
  // Switched on by hand so that the stop has a running timer to turn off.
  form->Timer3->SetEnabled(true);
  form->Label7->setText("No connection !!!");
  form->MaskEdit2->SetEditText("30");
  form->MaskEdit3->SetEditText("12");
  form->ComboBox3->SetItemIndex(1);
  form->Engine.CommandFrame = "#474e48474747475154484c52\r";
  // Both must have been set by the answers; otherwise the checks after the stop would pass with
  // nothing cleared.
  ASSERT_EQ(form->GroupBox1->title(), "EMERGENCY");
  ASSERT_TRUE(form->Button3->isEnabled());

  form->Button1->click();

  EXPECT_TRUE(feedback.Events.empty());
  EXPECT_FALSE(form->Engine.SurveyActive);
  EXPECT_EQ(form->Button1->text(), "Start");
  EXPECT_EQ(form->Edit4->text(), "Survey stopped");
  for (QLineEdit* edit : std::initializer_list<QLineEdit*>{form->Edit1, form->Edit2, form->Edit3, form->MaskEdit2,
                                                           form->MaskEdit3}) {
    EXPECT_EQ(edit->text(), "");
  }
  for (QLabel* label : {form->Label6, form->Label7, form->Label8, form->Label9}) EXPECT_EQ(label->text(), "");
  for (QAbstractButton* box : std::initializer_list<QAbstractButton*>{
           form->CheckBox1, form->CheckBox2, form->RadioButton3, form->RadioButton4, form->RadioButton5,
           form->RadioButton6}) {
    EXPECT_FALSE(box->isChecked()) << box->text().toStdString();
  }
  EXPECT_EQ(form->GroupBox1->title(), "");
  EXPECT_FALSE(form->Timer3->Enabled());
  EXPECT_FALSE(form->Button2->isEnabled());
  EXPECT_FALSE(form->Button3->isEnabled());
  EXPECT_FALSE(form->Button5->isEnabled());
  EXPECT_TRUE(form->Button6->isEnabled());
  EXPECT_TRUE(form->Button7->isEnabled());
  EXPECT_TRUE(form->Button8->isEnabled());
  // Kept as they were.
  EXPECT_TRUE(form->AsymmetryAlarm);
  EXPECT_TRUE(form->OvercurrentAlarm);
  EXPECT_EQ(form->Engine.RequestCount, 2);
  EXPECT_EQ(form->Engine.ReplyCount, 8);
  EXPECT_EQ(form->Engine.ErrorCount, 1);
  EXPECT_EQ(Panels(), "Requests|2|Replies|8|Errors|1");
  EXPECT_EQ(form->Engine.CommandFrame, "#474e48474747475154484c52\r");
  EXPECT_EQ(form->Engine.DeviceNumberText, "007");
  EXPECT_EQ(form->Engine.DeviceAddressHex, "07");
  // The typed number stays, so a plain click on Button1 can start the same device again.
  EXPECT_EQ(form->MaskEdit1->ValueText(), "007");
  // The stop leaves this selection alone; it is the next start that resets it to -1.
  EXPECT_EQ(form->ComboBox3->ItemIndex(), 1);

  // The tick still due sends nothing, advances the rotation and does not re-arm the timer.
  EXPECT_TRUE(form->Timer2->Enabled());
  // The third tick in all: PollIndex reaches 3 while port.Writes stays at two frames, so the
  // rotation moves even when nothing is sent.
  form->Timer2Timer(nullptr);
  EXPECT_EQ(port.Writes.size(), 2u);
  EXPECT_FALSE(form->Timer2->Enabled());
  EXPECT_EQ(form->Engine.PollIndex, 3);
  EXPECT_EQ(form->Engine.CommandFrame, "#474e48474747475154484c52\r");

  // The next survey drops the stale command and goes on with the position after that tick.
  StartSurvey("007");
  form->Timer2Timer(nullptr);
  EXPECT_EQ(port.Writes.back(), "#474e48474747474b4a514851\r");  // starter state, position 3
  EXPECT_EQ(form->Engine.PollIndex, 4);
}

// Uses the real timer. The stop leaves Timer2 running, and enabling a running timer does not
// restart it, so the second start inherits the due time of the first.
TEST_F(ButtonSurveyTest, QuickRestartKeepsTheRunningPollInterval) {
  QElapsedTimer clock;
  clock.start();
  StartSurvey("007");
  Pump(100);
  if (!port.Writes.empty()) GTEST_SKIP() << "the first tick came before the stop; machine too slow";
  form->Button1->click();  // stop
  StartSurvey("007");      // and start again at once
  ASSERT_TRUE(form->Engine.SurveyActive);

  // Bounded wait for the first frame: due 220 ms after the first start, not after the second.
  while (port.Writes.empty() && clock.elapsed() < 2000) Pump(5);
  ASSERT_EQ(port.Writes.size(), 1u);
  // The second start comes at least 100 ms after the clock began, so a restarted timer would be
  // due at 320 ms or later. An earlier frame shows that the old due time was kept.
  EXPECT_LT(clock.elapsed(), 100 + 220);
  EXPECT_TRUE(form->Timer2->Enabled());
}

}  // namespace
}  // namespace veltor::test
