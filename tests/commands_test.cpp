// Operator commands: the frames they queue or write, and every rejection with its beep and boxes.

#include <QLocale>
#include <string>
#include <vector>

#include "support/form_fixture.h"

namespace veltor::test {
namespace {

using Events = std::vector<std::string>;
using Handler = void (TForm1::*)(QObject*);

// Clicks the form's command buttons and compares the resulting frames, engine state and operator
// messages with exact expectations. Button2, Button3 and Button5 need a running survey and only
// place a frame in the engine's command slot, which Timer2Timer later writes. Button7 and Button8
// need a selected port and write at once. Table cases call MakeForm for a fresh form; the port and
// the feedback recorder belong to the fixture, so what they recorded has to be cleared separately
// where a case counts it.
class CommandsTest : public FormTest {
 protected:
  // The simulated port starts open so that writes succeed.
  // FailedImmediateWriteShowsTheErrorAndKeepsTheInput closes it again to provoke the write error.
  void SetUp() override {
    FormTest::SetUp();
    port.IsOpen = true;
  }

  // Fills the list only when the form has not done so itself, then picks the first entry.
  // Selecting a port is separate from port.IsOpen: the handlers check the selection, and the write
  // depends on the port being open.
  void SelectPort() {
    if (form->ComboBox1->count() == 0) form->ComboBox1->SetItems(port.Ports);
    form->ComboBox1->SetItemIndex(0);
  }

  // A survey of device 1 as the survey start leaves it.
  void SurveyOfDeviceOne() {
    // The flag is what lets the queued commands act, and the address becomes the first byte of
    // their payload.
    form->Engine.SurveyActive = true;
    form->Engine.DeviceAddressHex = "01";
  }

  // Runs a handler as its event binding does, under the default error handler.
  void Click(Handler handler) {
    // Guarded turns an exception from a handler into an "error:" event, so a failed number
    // conversion can be compared like any message and does not end the test.
    form->Guarded([&] { (form.get()->*handler)(nullptr); });
  }
};

// --- Starter and protection current: queued in the command slot ------------------------------

TEST_F(CommandsTest, QueuedCommandsPutTheirFrameInTheCommandSlot) {
  struct Case {
    const char* name;
    Handler handler;
    const char* current;  // MaskEdit2
    const char* payload;
    Events events;
  };
  // Payloads start with the device address and end with two checksum bytes. The byte before the
  // checksum is the current in hex: 05 for 5 and C8 for 200, the two ends of the accepted range.
  const std::vector<Case> cases = {
      {"start", &TForm1::Button2Click, "", "0110000A4F5F", {}},
      {"stop", &TForm1::Button3Click, "", "0110000BC008", {}},
      {"current 5", &TForm1::Button5Click, "5", "0111000905C982", {"beep:warning"}},
      {"current 200", &TForm1::Button5Click, "200", "01110009C825E6", {"beep:warning"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeForm();
    feedback.Clear();
    SurveyOfDeviceOne();
    // A start value other than 0 tells counting up, 7 to 8, from setting a fixed value.
    form->Engine.ReplyCount = 7;
    form->MaskEdit2->setText(QString::fromUtf8(c.current));

    Click(c.handler);

    EXPECT_EQ(form->Engine.CommandFrame, EncodeFrame(c.payload));
    EXPECT_TRUE(form->Engine.CommandPending);
    EXPECT_EQ(form->Engine.ReplyCount, 8);
    EXPECT_TRUE(form->MaskEdit2->text().isEmpty());
    EXPECT_TRUE(port.Writes.empty()) << "queued commands wait for the poll tick";
    // Accepting a protection current gives a warning beep, while start and stop are silent.
    EXPECT_EQ(feedback.Events, c.events);
  }
}

// Without SurveyActive the three handlers leave the slot, the counter and the input alone and say
// nothing to the operator.
TEST_F(CommandsTest, QueuedCommandsDoNothingWithoutASurvey) {
  form->Engine.DeviceAddressHex = "01";
  // 50 is a valid current, so nothing but the missing survey can be what stops Button5Click.
  form->MaskEdit2->setText("50");
  form->Label8->setText("Phase A-1");
  form->Label9->setText("Current emergency value");

  Click(&TForm1::Button2Click);
  Click(&TForm1::Button3Click);
  Click(&TForm1::Button5Click);

  EXPECT_TRUE(form->Engine.CommandFrame.empty());
  EXPECT_FALSE(form->Engine.CommandPending);
  EXPECT_EQ(form->Engine.ReplyCount, 0);
  EXPECT_EQ(form->MaskEdit2->text(), "50");
  EXPECT_TRUE(form->Label8->text().isEmpty()) << "the alarm texts are cleared by every click";
  EXPECT_TRUE(form->Label9->text().isEmpty());
  EXPECT_TRUE(feedback.Events.empty());
}

// The slot holds one frame, so a later click replaces an earlier one that is still waiting. Two
// starts give one write, and a start followed by a current sends just the current.
TEST_F(CommandsTest, OnlyTheLastCommandQueuedBeforeATickIsSent) {
  struct Case {
    const char* name;
    std::vector<Handler> clicks;
    const char* payload;
  };
  const std::vector<Case> cases = {
      {"start twice", {&TForm1::Button2Click, &TForm1::Button2Click}, "0110000A4F5F"},
      {"start, then current", {&TForm1::Button2Click, &TForm1::Button5Click}, "0111000905C982"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeForm();
    port.Writes.clear();
    SurveyOfDeviceOne();
    // In the second case this text has to survive the start click, or the current click would find
    // the field empty.
    form->MaskEdit2->setText("5");

    for (Handler click : c.clicks) Click(click);
    EXPECT_EQ(form->Engine.ReplyCount, 2) << "each click counts, sent or not";

    // The tick is called directly, so the test does not depend on real time.
    form->Timer2Timer(nullptr);
    ASSERT_EQ(port.Writes.size(), 1u);
    EXPECT_EQ(port.Writes[0], EncodeFrame(c.payload));
    EXPECT_FALSE(form->Engine.AwaitingReply) << "no reply is awaited for an operator command";
  }
}

TEST_F(CommandsTest, ProtectionCurrentRejections) {
  // The fraction is written with the system's own decimal sign, "12.5" or "12,5". With the other
  // sign the text might not count as a number at all and would take a different rejection.
  const QString point = QLocale::system().decimalPoint();
  const std::string fraction = ("12" + point + "5").toStdString();
  // Texts are compared letter for letter, with their spelling and spaces as the operator sees
  // them.
  const Events empty = {"beep:error", "message:Set protecnion current",
                        "message:Value of protection curent can be set from 5 to 200A"};
  const Events wrong = {"beep:error", "message:Wrong value of protection current"};
  // The last letter is the Cyrillic capital A (UTF-8 D0 90), not the Latin one.
  const Events above = {"beep:error", "message:Value of protection current exceeded",
                        "message:Maximum value of protection current - 200\xD0\x90"};
  const Events below = {"beep:error", "message: Set protection current",
                        "message:Value of protection current can be set from 5 to 200A"};
  struct Case {
    std::string text;
    Events events;
  };
  // There are two stages. Text that is no number, such as "abc", gets the form's own message.
  // "1e2", "5 " and the fraction pass as numbers but fail the conversion to an integer, which ends
  // in the error handler. 201 and 4 are the nearest integers outside 5 to 200.
  const std::vector<Case> cases = {
      {"", empty},
      {"abc", wrong},
      {"   ", wrong},
      {"201", above},
      {"4", below},
      {"0", below},
      {"-5", below},
      {fraction, {"error:'" + fraction + "' is not a valid integer value."}},
      {"1e2", {"error:'1e2' is not a valid integer value."}},
      {"5 ", {"error:'5 ' is not a valid integer value."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("current '" + c.text + "'");
    MakeForm();
    feedback.Clear();
    SurveyOfDeviceOne();
    form->Engine.ReplyCount = 3;
    form->MaskEdit2->setText(QString::fromStdString(c.text));
    form->Label8->setText("Phase A-1");
    form->Label9->setText("Current emergency value");

    Click(&TForm1::Button5Click);

    EXPECT_EQ(feedback.Events, c.events);
    // The alarm texts go even when the input is refused, whereas the field keeps its text so that
    // the operator can correct it.
    EXPECT_TRUE(form->Label8->text().isEmpty());
    EXPECT_TRUE(form->Label9->text().isEmpty());
    EXPECT_EQ(form->MaskEdit2->text().toStdString(), c.text);
    EXPECT_TRUE(form->Engine.CommandFrame.empty());
    EXPECT_FALSE(form->Engine.CommandPending);
    EXPECT_EQ(form->Engine.ReplyCount, 3);
  }
}

// --- New device number: written at once ---------------------------------------------------

TEST_F(CommandsTest, NewNumberIsWrittenAtOnce) {
  struct Case {
    const char* current;    // MaskEdit1
    const char* newNumber;  // MaskEdit3
    std::string payload;
    const char* address;
  };
  // The current number is the first byte and the new one stands before the checksum, so 255 to 7
  // starts with FF and carries 07. "$FF" is read as hex and gives the same frame as 255. Giving a
  // device the number it already has is accepted.
  const std::vector<Case> cases = {
      {"001", "5", "0111000D05C4DF", "01"},
      {"001", "1", WithCrc("0111000D01"), "01"},
      {"001", "255", WithCrc("0111000DFF"), "01"},
      {"001", "$FF", WithCrc("0111000DFF"), "01"},
      {"255", "7", WithCrc("FF11000D07"), "FF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.current) + " -> " + c.newNumber);
    MakeForm();
    feedback.Clear();
    port.Writes.clear();
    SelectPort();
    // Unlike the queued commands, an immediate write leaves this counter alone, so it must still
    // be 4 afterwards.
    form->Engine.ReplyCount = 4;
    form->MaskEdit1->SetEditText(c.current);
    form->MaskEdit3->setText(c.newNumber);

    Click(&TForm1::Button7Click);

    ASSERT_EQ(port.Writes.size(), 1u);
    EXPECT_EQ(port.Writes[0], EncodeFrame(c.payload));
    EXPECT_EQ(form->Engine.OutgoingText, c.payload);
    EXPECT_EQ(form->Engine.CommandFrame, port.Writes[0]) << "the written frame stays in the slot";
    EXPECT_EQ(form->Engine.DeviceAddressHex, c.address);
    EXPECT_TRUE(form->MaskEdit3->text().isEmpty());
    // The frame stays in the slot but is not marked as pending, which keeps it apart from a queued
    // command.
    EXPECT_FALSE(form->Engine.CommandPending);
    EXPECT_EQ(form->Engine.ReplyCount, 4);
    EXPECT_EQ(feedback.Events, Events{"beep:warning"});
  }
}

TEST_F(CommandsTest, NewNumberRejections) {
  const Events noDevice = {"beep:error", "message:Enter number of device",
                           "message:Number can have value from 001 to 255"};
  const Events currentZero = {"beep:error", "message:Number value can be set from 001 to 255"};
  const Events currentAbove = {"beep:error", "message:Value of the number exceeded",
                               "message:Number value can be set from 001 to 255"};
  const Events newEmpty = {"beep:error", "message:Enter new device number",
                           "message:Number can have value from 1 to 255"};
  const Events newBelow = {"beep:error", "message:New number can have value from 1 to 255"};
  const Events newAbove = {"beep:error", "message:Number value exceeded",
                           "message:New number can have value from 1 to 255"};
  struct Case {
    bool portSelected;
    const char* current;
    const char* newNumber;
    Events events;
  };
  // The cases show the order of the checks: port, then the length of the current number, then the
  // new number, then the current number's value. "12" fails on length, while "1 3" has its three
  // characters and fails only when it is converted. So "000" with an empty new number reports the
  // new number first.
  const std::vector<Case> cases = {
      {false, "001", "5", {"beep:error", "message:Port not selected"}},
      {true, "12", "5", noDevice},
      {true, "", "5", noDevice},
      // The current number is read after the new one's checks.
      {true, "000", "", newEmpty},
      {true, "000", "5", currentZero},
      {true, "1 3", "", newEmpty},
      {true, "1 3", "5", {"error:'1 3' is not a valid integer value."}},
      {true, "256", "5", currentAbove},
      {true, "999", "5", currentAbove},
      {true, "001", "", newEmpty},
      {true, "001", "0", newBelow},
      {true, "001", "-3", newBelow},
      {true, "001", "256", newAbove},
      {true, "001", "abc", {"error:'abc' is not a valid integer value."}},
      {true, "001", "1.5", {"error:'1.5' is not a valid integer value."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("current '") + c.current + "', new '" + c.newNumber + "'");
    MakeForm();
    feedback.Clear();
    if (c.portSelected) SelectPort();
    form->MaskEdit1->SetEditText(c.current);
    form->MaskEdit3->setText(c.newNumber);
    // These marker values show that a refused command changes neither the address nor the outgoing
    // text; an empty start value could hide a reset.
    form->Engine.DeviceAddressHex = "AA";
    form->Engine.OutgoingText = "before";

    Click(&TForm1::Button7Click);

    EXPECT_EQ(feedback.Events, c.events);
    EXPECT_TRUE(port.Writes.empty());
    EXPECT_EQ(form->Engine.DeviceAddressHex, "AA");
    EXPECT_EQ(form->Engine.OutgoingText, "before");
    EXPECT_TRUE(form->Engine.CommandFrame.empty());
    EXPECT_EQ(form->MaskEdit3->text(), c.newNumber);
  }
}

// --- Line speed: written at once ----------------------------------------------------------

TEST_F(CommandsTest, EachSpeedIsWrittenWithItsCodeAndTheListIsEmptied) {
  // The order follows kSpeedCodes, since one index selects the list entry, its code and the
  // payload expected here. The lower-case digits matter because OutgoingText is compared as text.
  const std::vector<const char*> payloads = {"0112000E01df0813", "0112000E00efCA8D", "0112000E0077ABC2",
                                             "0112000E003b5CCE"};
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    SCOPED_TRACE(kSpeedCodes[i].Rate);
    MakeForm();
    feedback.Clear();
    port.Writes.clear();
    SelectPort();
    form->MaskEdit1->SetEditText("001");
    form->ComboBox3->SetItemIndex(static_cast<int>(i));
    // Setting the index from code does not fire a click, so the handler that takes over the speed
    // code is called by hand.
    form->ComboBox3Click(nullptr);

    Click(&TForm1::Button8Click);

    ASSERT_EQ(port.Writes.size(), 1u);
    EXPECT_EQ(port.Writes[0], EncodeFrame(payloads[i]));
    EXPECT_EQ(form->Engine.OutgoingText, payloads[i]);
    EXPECT_EQ(form->Engine.CommandFrame, port.Writes[0]);
    EXPECT_EQ(form->Engine.DeviceAddressHex, "01");
    EXPECT_EQ(form->ComboBox3->ItemIndex(), -1);
    EXPECT_TRUE(form->ComboBox3->Text().isEmpty());
    EXPECT_EQ(feedback.Events, Events{"beep:warning"});

    // With the list emptied, a second click at once is refused; the code stays for later.
    feedback.Clear();
    // With nothing selected this click leaves SpeedCode as it was. The refusal that follows
    // therefore depends on the list's selection and not on whether a code is known.
    form->ComboBox3Click(nullptr);
    Click(&TForm1::Button8Click);
    EXPECT_EQ(feedback.Events, (Events{"beep:error", "message:Baud rate not selected"}));
    EXPECT_EQ(port.Writes.size(), 1u);
    EXPECT_EQ(form->SpeedCode, kSpeedCodes[i].Code);
  }
}

TEST_F(CommandsTest, SpeedRejections) {
  const Events currentAbove = {"beep:error", "message:Value of the number exceeded",
                               "message:Number value can be set from 001 to 255"};
  struct Case {
    bool portSelected;
    const char* current;
    int speedIndex;
    Events events;
  };
  // The speed check stands between the length check and the conversion of the current number: "1
  // 3" without a speed reports the missing speed, and with one it reports the conversion error.
  const std::vector<Case> cases = {
      {false, "001", 1, {"beep:error", "message:Port not selected"}},
      {true, "12", 1, {"beep:error", "message:Enter number of device"}},
      {true, "000", 1, {"beep:error", "message:Number value can be set from 001 to 255"}},
      {true, "256", 1, currentAbove},
      {true, "001", -1, {"beep:error", "message:Baud rate not selected"}},
      // The current number is read after the speed check.
      {true, "1 3", -1, {"beep:error", "message:Baud rate not selected"}},
      {true, "1 3", 1, {"error:'1 3' is not a valid integer value."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("current '") + c.current + "', speed " + std::to_string(c.speedIndex));
    MakeForm();
    feedback.Clear();
    if (c.portSelected) SelectPort();
    form->MaskEdit1->SetEditText(c.current);
    form->ComboBox3->SetItemIndex(c.speedIndex);
    form->ComboBox3Click(nullptr);
    form->Engine.DeviceAddressHex = "AA";

    Click(&TForm1::Button8Click);

    EXPECT_EQ(feedback.Events, c.events);
    EXPECT_TRUE(port.Writes.empty());
    EXPECT_EQ(form->Engine.DeviceAddressHex, "AA");
    EXPECT_TRUE(form->Engine.OutgoingText.empty());
    EXPECT_EQ(form->ComboBox3->ItemIndex(), c.speedIndex) << "the operator's choice stays";
  }
}

// The address, the text and the frame are set before the write, and the input is emptied after it.
// A failed write therefore leaves the engine prepared and the operator's entries in place for
// another try.
TEST_F(CommandsTest, FailedImmediateWriteShowsTheErrorAndKeepsTheInput) {
  struct Case {
    const char* name;
    Handler handler;
  };
  for (const Case& c : {Case{"new number", &TForm1::Button7Click}, Case{"speed", &TForm1::Button8Click}}) {
    SCOPED_TRACE(c.name);
    MakeForm();
    feedback.Clear();
    port.IsOpen = false;
    SelectPort();
    form->MaskEdit1->SetEditText("001");
    // Both inputs are filled for both handlers, so one set of checks serves the two cases.
    form->MaskEdit3->setText("5");
    form->ComboBox3->SetItemIndex(2);
    form->ComboBox3Click(nullptr);

    Click(c.handler);

    // The error is the only event: the warning beep of a successful command is not given when the
    // write fails.
    EXPECT_EQ(feedback.Events, Events{"error:Serial port write error."});
    EXPECT_EQ(form->Engine.DeviceAddressHex, "01");
    EXPECT_FALSE(form->Engine.OutgoingText.empty());
    EXPECT_EQ(form->Engine.CommandFrame, EncodeFrame(form->Engine.OutgoingText));
    EXPECT_EQ(form->MaskEdit3->text(), "5");
    EXPECT_EQ(form->ComboBox3->ItemIndex(), 2);
  }
}

}  // namespace
}  // namespace veltor::test
