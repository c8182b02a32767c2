// The window's port handlers and receive path on the fake port.

#include <QKeyEvent>
#include <QLineEdit>
#include <stdexcept>

#include "support/reply_log.h"
#include "support/survey_fixture.h"

namespace veltor::test {
namespace {

using Events = std::vector<std::string>;

// The second MakeForm matters: the list is read while the form is built, so Ports has to be set
// first. Index -1 means nothing is picked, so a port has to be chosen before one can be opened.
TEST_F(FormTest, PortListIsFilledAtStartWithNothingSelected) {
  port.Ports = {"COM1", "COM10", "COM2"};
  MakeForm();
  ASSERT_EQ(form->ComboBox1->count(), 3);
  EXPECT_EQ(form->ComboBox1->itemText(1), "COM10");
  EXPECT_EQ(form->ComboBox1->ItemIndex(), -1);
  EXPECT_TRUE(feedback.Events.empty());
}

// Order goes by the text, not by the number in it: 10 stands ahead of 2, and the names keep the
// spelling they came with.
TEST_F(FormTest, TheConsoleSortsThePortListWhateverOrderItComesIn) {
  port.Ports = {"com3", "COM10", "COM1", "Com2"};
  MakeForm();
  QStringList items;
  for (int i = 0; i < form->ComboBox1->count(); ++i) items << form->ComboBox1->itemText(i);
  EXPECT_EQ(items, (QStringList{"COM1", "COM10", "Com2", "com3"}));
}

TEST_F(FormTest, ThePortListIsReadAgainWhenItOpensAndThePickStays) {
  auto items = [&] {
    QStringList list;
    for (int i = 0; i < form->ComboBox1->count(); ++i) list << form->ComboBox1->itemText(i);
    return list;
  };
  form->ComboBox1->SetItemIndex(form->ComboBox1->findText("COM2"));
  port.Ports = {"COM3", "COM2"};  // COM1 unplugged, COM3 plugged in
  form->ComboBox1->showPopup();
  form->ComboBox1->hidePopup();
  EXPECT_EQ(items(), (QStringList{"COM2", "COM3"}));
  // COM2 moved up to row 0 when COM1 left, so the pick is kept by name; keeping the row number
  // would have selected COM3.
  EXPECT_EQ(form->ComboBox1->ItemIndex(), 0);
  EXPECT_EQ(form->ComboBox1->Text(), "COM2");

  port.ListFails = true;  // a list that cannot be read now keeps what it showed, quietly
  form->ComboBox1->showPopup();
  form->ComboBox1->hidePopup();
  EXPECT_EQ(items(), (QStringList{"COM2", "COM3"}));
  EXPECT_TRUE(feedback.Events.empty());
  EXPECT_TRUE(port.Calls.empty()) << "refreshing the list neither sets nor opens a port";
}

// Unlike a refresh on opening the list, which fails quietly and keeps the old rows, a failed first
// read has no rows to fall back on and is told to the operator.
TEST_F(FormTest, UnreadablePortListIsShownAtStartAndLeavesTheListEmpty) {
  port.ListFails = true;
  MakeForm();
  EXPECT_EQ(feedback.Events, Events{"error:Serial port list cannot be read."});
  EXPECT_EQ(form->ComboBox1->count(), 0);
}

TEST_F(FormTest, RateListIndexPicksTheRate) {
  struct Case {
    int index;
    int baud;
  };
  for (const Case& c : {Case{0, 2400}, Case{1, 4800}, Case{2, 9600}, Case{3, 19200}, Case{-1, 1234}}) {
    // Set anew before each click, so a rate left by the previous case cannot pass for this one;
    // for index -1 it must still be 1234 afterwards.
    port.SetBaudRate(1234);
    form->ComboBox2->SetItemIndex(c.index);
    form->ComboBox2Click(form->ComboBox2);
    EXPECT_EQ(port.BaudRate(), c.baud) << c.index;
  }
  // A typed rate is no pick.
  port.SetBaudRate(1234);
  // 19200 is also the rate of row 3, but the handler goes by the selected row and not by the text,
  // so 1234 stays.
  form->ComboBox2->SetText("19200");
  form->ComboBox2Click(form->ComboBox2);
  EXPECT_EQ(port.BaudRate(), 1234);
}

// COM1 is a listed name, yet text alone selects no row. The handler beeps, then tells the
// operator, and returns before any open is tried.
TEST_F(FormTest, PortPickWithoutSelectionIsRefused) {
  form->ComboBox1->SetText("COM1");  // typed, not picked
  form->ComboBox1Click(form->ComboBox1);
  EXPECT_EQ(feedback.Events, (Events{"beep:error", "message:Port not selected"}));
  EXPECT_EQ(port.OpenCalls, 0);
}

TEST_F(FormTest, PortPickAppliesTheRateThenOpensThePickedPort) {
  form->ComboBox2->SetItemIndex(0);
  form->ComboBox1->SetItemIndex(form->ComboBox1->findText("COM1"));
  // Cleared so that the sequence below holds only what OpenPort itself does. Neither click handler
  // is called here, so the 2400 comes from OpenPort reading row 0 of the rate list.
  port.Calls.clear();
  EXPECT_TRUE(form->OpenPort());
  EXPECT_EQ(port.Calls, (std::vector<std::string>{"rate 2400", "port COM1", "open"}));
  EXPECT_EQ(port.Port(), "COM1");
  EXPECT_EQ(port.BaudRate(), 2400);
  EXPECT_TRUE(port.IsOpen);
}

// The port's exception ends as a single error box and the row stays selected, so the operator can
// try the same port again without picking it anew.
TEST_F(FormTest, FailedOpenShowsTheErrorAndKeepsThePick) {
  port.OpenFails = true;
  form->ComboBox1->SetItemIndex(form->ComboBox1->findText("COM1"));
  form->ComboBox1->OnClick(form->ComboBox1);
  EXPECT_EQ(feedback.Events, Events{"error:Serial port COM1 does not exist."});
  EXPECT_FALSE(port.IsOpen);
  EXPECT_EQ(form->ComboBox1->ItemIndex(), 0);
}

// Closing has to work both for a port that was never opened and for an open one. The RTS and abort
// steps belong to a failed close, so a close that succeeds must leave both counters at 0, and the
// close action passes through unchanged.
TEST_F(FormTest, ClosingTheWindowClosesThePortQuietly) {
  CloseAction action = CloseAction::Free;
  form->FormClose(form.get(), action);  // never opened
  port.IsOpen = true;
  form->FormClose(form.get(), action);
  EXPECT_FALSE(port.IsOpen);
  EXPECT_EQ(action, CloseAction::Free);
  EXPECT_TRUE(feedback.Events.empty());
  EXPECT_EQ(port.RtsCalls + port.AbortCalls, 0);
}

// RTS and abort are each tried once in all three cases, so a failure of the first must not skip
// the second. ClosePort still returns true with both failing, and the operator gets one message,
// not one for each failed step.
TEST_F(FormTest, FailedCloseTriesRtsAndAbortThenAsksToCheckTheConverter) {
  for (const auto& [rtsFails, abortFails] : {std::pair{false, false}, {true, false}, {true, true}}) {
    port.IsOpen = true;
    port.CloseFails = true;
    port.RtsFails = rtsFails;
    port.AbortFails = abortFails;
    port.RtsCalls = port.AbortCalls = 0;
    feedback.Clear();
    EXPECT_TRUE(form->ClosePort());
    EXPECT_EQ(port.RtsCalls, 1);
    EXPECT_EQ(port.AbortCalls, 1);
    EXPECT_EQ(feedback.Events, Events{"message:Check PC/USB conection - converter RS485"});
  }
}

// Keys as the operator types them into `widget`; "\r" is Enter.
void Type(QWidget* widget, const QString& keys) {
  for (const QChar c : keys) {
    const bool enter = c == QLatin1Char('\r');
    // Qt's codes for letters are those of the capitals: 'c' gives Key_A + 2, which is Key_C. A
    // digit's character code is already its key code, so '1' passes through as it is.
    const int key = enter ? int(Qt::Key_Return) : c.isLetter() ? Qt::Key_A + (c.toUpper().unicode() - 'A') : c.unicode();
    const QString text = enter ? QString() : QString(c);
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    // sendEvent delivers before it returns and leaves ownership with the caller, so the event can
    // live on the stack and its effects can be checked right after Type.
    QCoreApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(widget, &release);
  }
}

using PortPickTest = SurveyTest;

// The port box shows the port in use: a pick that cannot take puts it back, one that can (nothing
// running) switches the console to the picked port. A typed name is a pick once Enter confirms it,
// so nothing interrupts the typing.
TEST_F(PortPickTest, APickIsRefusedWhileASurveyRunsAndSwitchesThePortOtherwise) {
  struct Case {
    const char* what;
    bool surveying;
    bool typed;
  };
  const std::string refusal = "error:Cannot change port settings while the port is open.";
  for (const Case& c : {Case{"survey, picked from the list", true, false}, Case{"survey, typed", true, true},
                        Case{"nothing running, picked from the list", false, false},
                        Case{"nothing running, typed", false, true}}) {
    MakeForm();
    // The name is set while the port counts as closed, then IsOpen is raised by hand: the round
    // starts with COM2 in use and no call of Open.
    port.IsOpen = false;
    port.SetPort("COM2");
    port.IsOpen = true;
    SelectPort();
    if (c.surveying) StartSurvey("007");
    feedback.Clear();
    port.CloseCalls = 0;

    if (c.typed) {
      // With the shown COM2 selected, the first key replaces it; otherwise the typed name would be
      // added to the old one.
      form->ComboBox1->lineEdit()->selectAll();
      // Typed in small letters on purpose: the box must end up with the listed spelling, COM1.
      Type(form->ComboBox1, "com1");
      EXPECT_TRUE(feedback.Events.empty()) << c.what << ": no box while typing";
      EXPECT_EQ(form->ComboBox1->Text(), "COM1") << c.what << ": every key kept";
      EXPECT_EQ(port.Port(), "COM2") << c.what << ": not a pick before Enter";
      Type(form->ComboBox1, "\r");
    } else {
      form->ComboBox1->SetItemIndex(form->ComboBox1->findText("COM1"));
      form->ComboBox1->OnClick(form->ComboBox1);
    }

    if (c.surveying) {
      EXPECT_EQ(feedback.Events, std::vector<std::string>{refusal}) << c.what;
      EXPECT_EQ(form->ComboBox1->Text(), "COM2") << c.what << ": the box shows the port in use";
      EXPECT_EQ(form->ComboBox1->ItemIndex(), form->ComboBox1->findText("COM2")) << c.what;
      EXPECT_EQ(port.Port(), "COM2") << c.what;
      EXPECT_EQ(port.CloseCalls, 0) << c.what;
    } else {
      EXPECT_TRUE(feedback.Events.empty()) << c.what;
      EXPECT_EQ(port.CloseCalls, 1) << c.what << ": the open port is closed first";
      EXPECT_EQ(port.Port(), "COM1") << c.what;
      EXPECT_EQ(form->ComboBox1->Text(), "COM1") << c.what;
      EXPECT_EQ(form->Keeper.AdapterKey(), "COM1") << c.what << ": kept through a pull as the new port";
    }
    // Holds on both paths for different reasons: a refused pick never closed COM2, while an
    // accepted one closed it once and then opened COM1.
    EXPECT_TRUE(port.IsOpen) << c.what;
  }
}

// Listens to the engine directly, so these cases check which decoded replies come out of the bytes
// given to the fake port, without a survey being started by its button.
class ReceiveTest : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    form->Engine.AddObserver(&log);
  }
  // The log belongs to this derived fixture and is destroyed before the form in the base, so it
  // has to leave the engine's observers first.
  void TearDown() override { form->Engine.RemoveObserver(&log); }
  ReplyLog log;
  // Short names for the log's own fields, not copies; they must be declared after log, since
  // members are initialised in order of declaration.
  std::vector<std::string>& replies = log.replies;
  std::string& failing = log.failing;
};

// Outside a survey the bytes are left in the port's queue untouched, not read and thrown away.
TEST_F(ReceiveTest, NothingIsReadWhileNotSurveying) {
  port.Receive(ReplyFrame("0A"));
  EXPECT_TRUE(port.ReadCounts.empty());
  EXPECT_EQ(port.RxQueue, ReplyFrame("0A"));
  EXPECT_TRUE(replies.empty());
}

TEST_F(ReceiveTest, ReadsCountAndKeepsAnUnfinishedFrameForTheNextEvent) {
  form->Engine.SurveyActive = true;
  port.RxQueue = "xx";  // left from before, counted with the new bytes
  port.Receive("#GHI");
  // One read of 6 bytes: the 2 waiting plus the 4 of "#GHI". What stands before '#' is dropped,
  // and the frame stays open until '\r' arrives with the next event.
  EXPECT_EQ(port.ReadCounts, std::vector<int>{6});
  EXPECT_TRUE(form->Engine.Assembler.InFrame());
  port.Receive("J\r");
  EXPECT_EQ(replies, std::vector<std::string>{"0123"});
}

TEST_F(ReceiveTest, AFailingFrameOrReadNeverStopsReception) {
  form->Engine.SurveyActive = true;
  failing = "0A";
  // Both frames arrive in one event, so the failure on 0A happens with 0B still to be handled; 0B
  // must come through all the same.
  port.Receive(ReplyFrame("0A") + ReplyFrame("0B"));
  EXPECT_EQ(replies, std::vector<std::string>{"0B"});

  port.ReadFails = true;
  port.Receive(ReplyFrame("0C"));
  port.ReadFails = false;
  // Empties whatever the failed read left queued, so that 0C cannot be read along with 0D and the
  // last reply can only come from the new event.
  port.RxQueue.clear();
  port.Receive(ReplyFrame("0D"));
  EXPECT_EQ(replies, (std::vector<std::string>{"0B", "0D"}));
  EXPECT_TRUE(feedback.Events.empty());
}

}  // namespace
}  // namespace veltor::test
