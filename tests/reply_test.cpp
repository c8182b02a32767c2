/*
 * Feeds reply payloads to the console form and checks what each one changes in the displays,
 * buttons, alarms, counters and the wait for a reply. A reply passes two stages. First its
 * checksum, layout and device number decide whether it is accepted; a rejected one changes
 * nothing. Then its code chooses which part of the form shows the data; data that cannot be read
 * leaves the display alone, but the reply is still counted and ends the wait. Timer handlers are
 * called directly, so a poll or a blink falls at a chosen point between replies.
 */
#include <functional>
#include <string>
#include <vector>

#include "support/survey_fixture.h"

namespace veltor::test {
namespace {

// Each test begins with device 7 under survey, one request counted and its reply awaited. That is
// why most answers come from address 7 and why the panels read one request.
class ReplyTest : public SurveyTest {
 protected:
  void SetUp() override {
    SurveyTest::SetUp();
    StartSurvey("007");
    form->Timer2Timer(nullptr);  // one poll out, so a reply has a wait to end
  }
};

TEST_F(ReplyTest, AcceptedReplyEndsTheWaitIsCountedAndShown) {
  // The payload below is a literal from device 1, so the number set by the fixture has to give way
  // to 001 or the reply would be refused.
  form->Engine.DeviceNumberText = "001";
  // A lost connection is staged by hand, so the zero count and the empty label below can only come
  // from the accepted reply.
  form->Engine.MissedReplies = 7;
  form->Label7->setText("No connection !!!");
  form->ProcessReply("011200010123A2C3");  // device 1, phase A current 0123

  // The data digits are hexadecimal and the display is decimal: 0x0123 is 256 + 32 + 3 = 291.
  EXPECT_EQ(form->Edit1->text(), "291");
  EXPECT_EQ(form->Engine.ReplyData, "0123");
  EXPECT_FALSE(form->Engine.AwaitingReply);
  EXPECT_EQ(form->Engine.MissedReplies, 0);
  EXPECT_EQ(form->Label7->text(), "");
  EXPECT_EQ(form->Engine.ReplyCount, 1);
  EXPECT_EQ(Panels(), "Requests|1|Replies|1|Errors|0");
  EXPECT_TRUE(feedback.Events.empty());
}

TEST_F(ReplyTest, NumberDisplays) {
  struct Case {
    int code;
    std::string data;
    std::function<QString(const TForm1&)> shown;
    QString expected;
  };
  // Values are read as signed 32-bit hexadecimal: FFFFFFFF shows as -1 and 7FFFFFFF as the largest
  // positive number. Leading zeros make no difference, so C8 and 00C8 both show 200.
  const std::vector<Case> cases = {
      {1, "0123", [](const TForm1& f) { return f.Edit1->text(); }, "291"},
      {2, "FFFFFFFF", [](const TForm1& f) { return f.Edit2->text(); }, "-1"},
      {3, "C8", [](const TForm1& f) { return f.Edit3->text(); }, "200"},
      {3, "00C8", [](const TForm1& f) { return f.Edit3->text(); }, "200"},
      {2, "7FFFFFFF", [](const TForm1& f) { return f.Edit2->text(); }, "2147483647"},
      {8, "1E", [](const TForm1& f) { return f.Label6->text(); }, "30"},
  };
  for (const Case& c : cases) {
    Answer(7, c.code, c.data);
    EXPECT_EQ(c.shown(*form), c.expected) << "code " << c.code << " data " << c.data;
  }
}

TEST_F(ReplyTest, DeviceNumberIsComparedByValue) {
  struct Case {
    std::string deviceNumberText;
    int address;
    bool accepted;
  };
  // The typed number is decimal and the address is a byte: "010" matches 0x0A, while "012" is
  // twelve and must not match 0x12, which is eighteen. A leading blank is accepted, but an empty
  // text does not count as device 0.
  const std::vector<Case> cases = {
      {"010", 0x0A, true}, {"001", 0x01, true},   {" 12", 0x0C, true}, {"255", 0xFF, true},
      {"002", 0x01, false}, {"012", 0x12, false}, {"", 0x00, false},
  };
  for (const Case& c : cases) {
    form->Engine.DeviceNumberText = c.deviceNumberText;
    const int before = form->Engine.ReplyCount;
    Answer(c.address, 1, "0005");
    EXPECT_EQ(form->Engine.ReplyCount, before + (c.accepted ? 1 : 0))
        << "'" << c.deviceNumberText << "' against address " << c.address;
  }
}

TEST_F(ReplyTest, StarterState) {
  // The opposite button is checked first, so the report has to move the selection. Data 02 shows
  // that the "on" state is not tied to the value 1.
  form->RadioButton6->setChecked(true);
  Answer(7, 4, "02");
  EXPECT_TRUE(form->RadioButton5->isChecked());
  EXPECT_FALSE(form->RadioButton6->isChecked());
  Answer(7, 4, "00");
  EXPECT_FALSE(form->RadioButton5->isChecked());
  EXPECT_TRUE(form->RadioButton6->isChecked());
}

TEST_F(ReplyTest, ControlModeSwitchesTheCommandButtons) {
  struct Case {
    const char* name;
    std::string data;
    bool asymmetry, overcurrent, buttonsBefore;
    bool local, remote, button2, button3, button5;
  };
  // Local control disables all three command buttons, alarm or not. Remote control enables Button3
  // and Button5, but enables Button2 only when both alarms are clear and otherwise leaves it
  // unchanged. The value 0100 has a zero low byte, so it catches a reader that looks at that byte
  // alone.
  const std::vector<Case> cases = {
      {"local", "00", false, false, true, true, false, false, false, false},
      {"local during an alarm", "00", true, true, true, true, false, false, false, false},
      {"remote", "01", false, false, false, false, true, true, true, true},
      {"remote, any non-zero value", "0100", false, false, false, false, true, true, true, true},
      {"remote during asymmetry", "01", true, false, false, false, true, false, true, true},
      {"remote during over-current leaves Start as it was", "01", false, true, true, false, true, true, true, true},
  };
  for (const Case& c : cases) {
    form->AsymmetryAlarm = c.asymmetry;
    form->OvercurrentAlarm = c.overcurrent;
    for (QPushButton* button : {form->Button2, form->Button3, form->Button5}) button->setEnabled(c.buttonsBefore);
    // Both radio buttons start opposite to the expected result, so a report that was ignored would
    // fail the checks.
    form->RadioButton3->setChecked(!c.local);
    form->RadioButton4->setChecked(!c.remote);
    Answer(7, 5, c.data);
    EXPECT_EQ(form->RadioButton3->isChecked(), c.local) << c.name;
    EXPECT_EQ(form->RadioButton4->isChecked(), c.remote) << c.name;
    EXPECT_EQ(form->Button2->isEnabled(), c.button2) << c.name;
    EXPECT_EQ(form->Button3->isEnabled(), c.button3) << c.name;
    EXPECT_EQ(form->Button5->isEnabled(), c.button5) << c.name;
  }
}

TEST_F(ReplyTest, AlarmReportsAndTheBlinkWithBothAlarmsOn) {
  form->Button2->setEnabled(true);
  // The data is a flag byte and three 16-bit currents: 01, then 00C8, 00C9 and 00CA, which show as
  // 200, 201 and 202.
  Answer(7, 6, "0100C800C900CA");
  EXPECT_TRUE(form->CheckBox1->isChecked());
  EXPECT_TRUE(form->AsymmetryAlarm);
  EXPECT_TRUE(form->Timer3->Enabled());
  EXPECT_FALSE(form->Button2->isEnabled());
  // Cyrillic word, Latin phase letters.
  const QString asymmetry = QString::fromUtf8(u8"Фаза A-200   Фаза B-201   Фаза C-202");
  EXPECT_EQ(form->Label8->text(), asymmetry);
  // Cyrillic and Latin A look the same on screen, so the code points are compared as well as the
  // text.
  EXPECT_EQ(form->Label8->text().at(0), QChar(0x0424));
  EXPECT_EQ(form->Label8->text().at(5), QChar(0x41));
  EXPECT_EQ(form->Label9->text(), "Current emergency value");
  EXPECT_EQ(form->GroupBox1->title(), "");

  Answer(7, 7, "FF0001000A0064");
  EXPECT_TRUE(form->CheckBox2->isChecked());
  EXPECT_TRUE(form->OvercurrentAlarm);
  // Both alarms write to Label8, so the latest report replaces the currents of the one before.
  EXPECT_EQ(form->Label8->text(), "Phase A-1   Phase B-10   Phase C-100");
  EXPECT_TRUE(form->Timer3->Enabled());

  // With both on, every code-6 report re-arms the blink and the caption toggles once a rotation.
  form->Timer3Timer(nullptr);
  EXPECT_EQ(form->GroupBox1->title(), "EMERGENCY");
  EXPECT_FALSE(form->Timer3->Enabled());
  Answer(7, 6, "0100C800C900CA");
  Answer(7, 7, "FF0001000A0064");
  EXPECT_EQ(form->GroupBox1->title(), "EMERGENCY");
  form->Timer3Timer(nullptr);
  EXPECT_EQ(form->GroupBox1->title(), "");

  // Remote control does not bring Start back while an alarm is on.
  Answer(7, 5, "01");
  EXPECT_FALSE(form->Button2->isEnabled());
  EXPECT_TRUE(form->Button3->isEnabled());
  EXPECT_TRUE(feedback.Events.empty());
}

TEST_F(ReplyTest, ClearAsymmetryReportWhileOvercurrentIsOn) {
  Answer(7, 6, "0100C800C900CA");
  Answer(7, 7, "010001000A0064");
  form->Timer3Timer(nullptr);
  ASSERT_EQ(form->GroupBox1->title(), "EMERGENCY");
  form->Timer3->SetEnabled(true);  // the next blink is already due

  // Clearing one alarm blanks the caption at once but must not end the other: the over-current
  // values, the running blink timer and the disabled Button2 all stay.
  Answer(7, 6, "00000000000000");
  EXPECT_FALSE(form->CheckBox1->isChecked());
  EXPECT_FALSE(form->AsymmetryAlarm);
  EXPECT_EQ(form->GroupBox1->title(), "");
  EXPECT_TRUE(form->CheckBox2->isChecked());
  EXPECT_TRUE(form->OvercurrentAlarm);
  EXPECT_EQ(form->Label8->text(), "Phase A-1   Phase B-10   Phase C-100");
  EXPECT_EQ(form->Label9->text(), "Current emergency value");
  EXPECT_TRUE(form->Timer3->Enabled());
  EXPECT_FALSE(form->Button2->isEnabled());
  form->Timer3Timer(nullptr);
  EXPECT_EQ(form->GroupBox1->title(), "EMERGENCY");

  // Start comes back with the first remote report once both are clear.
  Answer(7, 5, "01");
  EXPECT_FALSE(form->Button2->isEnabled());
  Answer(7, 7, "00000000000000");
  EXPECT_EQ(form->GroupBox1->title(), "");
  Answer(7, 5, "01");
  EXPECT_TRUE(form->Button2->isEnabled());
}

TEST_F(ReplyTest, ASecondAlarmReportKeepsTheBlinkTickAndAShortClearReportEndsTheAlarm) {
  Answer(7, 7, "01000100020003");
  ASSERT_TRUE(form->Timer3->Enabled());
  Pump(400);
  Answer(7, 7, "01000100020003");
  // After 400 ms about 600 ms remain, and 650 leaves some slack. Had the second report restarted
  // the timer, nearly 1000 ms would be left.
  EXPECT_LE(form->Timer3->RemainingTime(), 650) << "the blink ticks 1000 ms after the first report";

  // Flag 00 and phase C cut short: eleven digits are enough to read the report.
  const std::string body = "071700070000010002000";
  form->ProcessReply(body + ComputeCrc(body));
  EXPECT_FALSE(form->CheckBox2->isChecked());
  EXPECT_FALSE(form->OvercurrentAlarm);
  EXPECT_EQ(form->GroupBox1->title(), "");
}

TEST_F(ReplyTest, RejectedRepliesChangeNothing) {
  struct Case {
    const char* name;
    std::string deviceNumberText;
    std::string payload;
  };
  // Each payload fails for one reason. "One digit changed" keeps checksum A2C3, which belongs to
  // data 0123, while the bodies built with WithCrc carry a matching checksum and must be refused
  // for their layout.
  const std::vector<Case> cases = {
      {"another device", "007", ReplyPayload(8, 1, "0005")},
      {"one digit changed", "001", "011200010124A2C3"},
      {"checksum of another body", "007", ReplyPayload(7, 1, "0005").substr(0, 12) + "0006"},
      {"empty payload", "007", ""},
      {"no checksum field", "007", "071"},
      {"body too short for its fields", "007", WithCrc("0712")},
      {"length digit A", "007", WithCrc("071A00010005")},
      {"no device number yet", "", ReplyPayload(7, 1, "0005")},
  };
  // Marker values that none of the payloads carries, so a partial update by a rejected reply would
  // show.
  form->Edit1->setText("42");
  form->Engine.ReplyData = "0042";
  for (const Case& c : cases) {
    form->Engine.DeviceNumberText = c.deviceNumberText;
    const std::string display = DisplayState();
    form->ProcessReply(c.payload);
    EXPECT_EQ(DisplayState(), display) << c.name;
    EXPECT_EQ(form->Engine.ReplyData, "0042") << c.name;
    EXPECT_EQ(form->Engine.ReplyCount, 0) << c.name;
    EXPECT_TRUE(form->Engine.AwaitingReply) << c.name;
    EXPECT_EQ(Panels(), "Requests|1|Replies|0|Errors|0") << c.name;
  }
  EXPECT_TRUE(feedback.Events.empty());

  // The last case left the device number empty. With it restored, a good reply is still taken, so
  // the rejections did no lasting harm.
  form->Engine.DeviceNumberText = "007";
  Answer(7, 1, "0005");
  EXPECT_EQ(form->Edit1->text(), "5");
  EXPECT_EQ(form->Engine.ReplyCount, 1);
}

TEST_F(ReplyTest, RepliesThatShowNothingAreStillCounted) {
  // Readings that fail after the bookkeeping, and codes without a display: the reply ends the
  // wait and is counted, and the display stays as it was.
  struct Case {
    const char* name;
    int code;
    std::string data;
  };
  // The unreadable data sits just past a limit: 0100000000 needs 33 bits, and the five-byte
  // asymmetry report has ten digits where eleven are the least that can be read.
  const std::vector<Case> cases = {
      {"phase current without data", 1, ""},
      {"phase current over 32 bits", 2, "0100000000"},
      {"starter state without data", 4, ""},
      {"control mode without data", 5, ""},
      {"protection current without data", 8, ""},
      {"asymmetry report of five bytes", 6, "0100C800C9"},
      {"over-current report of one byte", 7, "01"},
      {"set protection current", 9, "05"},
      {"starter start", 10, ""},
      {"starter stop", 11, ""},
      {"code 0", 0, ""},
      {"code 13", 13, ""},
  };
  form->Edit1->setText("42");
  form->Edit2->setText("43");
  form->Label6->setText("30");
  form->RadioButton5->setChecked(true);
  form->RadioButton4->setChecked(true);
  form->Button2->setEnabled(true);
  int replies = 0;
  for (const Case& c : cases) {
    // The previous reply ended its wait, so a new poll is needed for AwaitingReply to have
    // something to clear.
    form->Timer2Timer(nullptr);
    form->Engine.MissedReplies = 6;
    form->Label7->clear();
    const std::string display = DisplayState();  // as it should be after: Label7 emptied
    form->Label7->setText("No connection !!!");
    Answer(7, c.code, c.data);
    ++replies;
    EXPECT_EQ(DisplayState(), display) << c.name;
    EXPECT_EQ(form->Engine.ReplyData, c.data) << c.name;
    EXPECT_EQ(form->Engine.ReplyCount, replies) << c.name;
    EXPECT_FALSE(form->Engine.AwaitingReply) << c.name;
    EXPECT_EQ(form->Engine.MissedReplies, 0) << c.name;
  }
  EXPECT_TRUE(feedback.Events.empty());

  Answer(7, 1, "0005");
  EXPECT_EQ(form->Edit1->text(), "5");
}

}  // namespace
}  // namespace veltor::test
