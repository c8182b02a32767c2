// The window's port handlers and receive path on the fake port.

#include <stdexcept>

#include "support/form_fixture.h"
#include "support/reply_log.h"

namespace veltor::test {
namespace {

using Events = std::vector<std::string>;

TEST_F(FormTest, PortListIsFilledAtStartWithNothingSelected) {
  port.Ports = {"COM1", "COM10", "COM2"};
  MakeForm();
  ASSERT_EQ(form->ComboBox1->count(), 3);
  EXPECT_EQ(form->ComboBox1->itemText(1), "COM10");
  EXPECT_EQ(form->ComboBox1->ItemIndex(), -1);
  EXPECT_TRUE(feedback.Events.empty());
}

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
  EXPECT_EQ(form->ComboBox1->ItemIndex(), 0);
  EXPECT_EQ(form->ComboBox1->Text(), "COM2");

  port.ListFails = true;  // a list that cannot be read now keeps what it showed, quietly
  form->ComboBox1->showPopup();
  form->ComboBox1->hidePopup();
  EXPECT_EQ(items(), (QStringList{"COM2", "COM3"}));
  EXPECT_TRUE(feedback.Events.empty());
  EXPECT_TRUE(port.Calls.empty()) << "refreshing the list neither sets nor opens a port";
}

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
    port.SetBaudRate(1234);
    form->ComboBox2->SetItemIndex(c.index);
    form->ComboBox2Click(form->ComboBox2);
    EXPECT_EQ(port.BaudRate(), c.baud) << c.index;
  }
  // A typed rate is no pick.
  port.SetBaudRate(1234);
  form->ComboBox2->SetText("19200");
  form->ComboBox2Click(form->ComboBox2);
  EXPECT_EQ(port.BaudRate(), 1234);
}

TEST_F(FormTest, PortPickWithoutSelectionIsRefused) {
  form->ComboBox1->SetText("COM1");  // typed, not picked
  form->ComboBox1Click(form->ComboBox1);
  EXPECT_EQ(feedback.Events, (Events{"beep:error", "message:Port not selected"}));
  EXPECT_EQ(port.OpenCalls, 0);
}

TEST_F(FormTest, PortPickAppliesTheRateThenOpensThePickedPort) {
  form->ComboBox2->SetItemIndex(0);
  form->ComboBox1->SetItemIndex(form->ComboBox1->findText("COM1"));
  port.Calls.clear();
  EXPECT_TRUE(form->OpenPort());
  EXPECT_EQ(port.Calls, (std::vector<std::string>{"rate 2400", "port COM1", "open"}));
  EXPECT_EQ(port.Port(), "COM1");
  EXPECT_EQ(port.BaudRate(), 2400);
  EXPECT_TRUE(port.IsOpen);
}

TEST_F(FormTest, FailedOpenShowsTheErrorAndKeepsThePick) {
  port.OpenFails = true;
  form->ComboBox1->SetItemIndex(form->ComboBox1->findText("COM1"));
  form->ComboBox1->OnClick(form->ComboBox1);
  EXPECT_EQ(feedback.Events, Events{"error:Serial port COM1 does not exist."});
  EXPECT_FALSE(port.IsOpen);
  EXPECT_EQ(form->ComboBox1->ItemIndex(), 0);
}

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

class ReceiveTest : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    form->Engine.AddObserver(&log);
  }
  void TearDown() override { form->Engine.RemoveObserver(&log); }
  ReplyLog log;
  std::vector<std::string>& replies = log.replies;
  std::string& failing = log.failing;
};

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
  EXPECT_EQ(port.ReadCounts, std::vector<int>{6});
  EXPECT_TRUE(form->Engine.Assembler.InFrame());
  port.Receive("J\r");
  EXPECT_EQ(replies, std::vector<std::string>{"0123"});
}

TEST_F(ReceiveTest, AFailingFrameOrReadNeverStopsReception) {
  form->Engine.SurveyActive = true;
  failing = "0A";
  port.Receive(ReplyFrame("0A") + ReplyFrame("0B"));
  EXPECT_EQ(replies, std::vector<std::string>{"0B"});

  port.ReadFails = true;
  port.Receive(ReplyFrame("0C"));
  port.ReadFails = false;
  port.RxQueue.clear();
  port.Receive(ReplyFrame("0D"));
  EXPECT_EQ(replies, (std::vector<std::string>{"0B", "0D"}));
  EXPECT_TRUE(feedback.Events.empty());
}

}  // namespace
}  // namespace veltor::test
