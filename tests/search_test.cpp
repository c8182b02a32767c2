// Device number search: start, probes, the found number, the end without result, failures.
// Timer4 ticks are driven by calling Timer4Timer; the event loop never runs, so no real time
// passes.

#include <functional>
#include <string>
#include <vector>

#include "support/survey_fixture.h"

namespace veltor::test {
namespace {

using Events = std::vector<std::string>;

// What the operator is told when the numbers run out, in this order. Tests compare the whole event
// list with it, so an extra, missing or reordered entry fails them.
const Events kNoResult = {"beep:error", "message: Change speed", "message: Repeat request"};

// The wire frame that asks a device for its number: two hex digits of address, the digit 1, the
// data length 0 and the command 000C, with the checksum over all of these behind them. Probe(10)
// starts from the body 0A10000C.
std::string Probe(int number) {
  const std::string body = ByteHex(number) + "10000C";
  return EncodeFrame(body + ComputeCrc(body));
}

class SearchTest : public SurveyTest {
 protected:
  // Presses the read button by calling its handler through Guarded, so a refused read shows up as
  // entries in feedback.Events, which the tests compare.
  void Read() {
    form->Guarded([&] { form->Button6Click(nullptr); });
  }
  void Tick() {
    form->Guarded([&] { form->Timer4Timer(nullptr); });
  }

  // Ticks until the search stops re-arming Timer4; after each probe that leaves the timer
  // running, `afterProbe` gets the number just probed.
  void RunSearch(const std::function<void(int probed)>& afterProbe = {}) {
    // The limit lies above the longest run, 255 probes and the tick that ends the search, so a
    // search that goes on re-arming its timer fails at the assertion below and does not hang the
    // test.
    for (int i = 0; i < 300 && form->Timer4->Enabled(); ++i) {
      Tick();
      // The timer is looked at again because this tick may have ended the search. In that case no
      // new probe went out, and a callback would be given the previous number a second time.
      if (afterProbe && form->Timer4->Enabled()) afterProbe(form->Engine.SearchAddress);
    }
    ASSERT_FALSE(form->Timer4->Enabled()) << "the search did not end";
  }
};

TEST_F(SearchTest, ReadResetsTheSearchAndArmsTheTimer) {
  // Leftovers of an earlier search and survey. Each is set to something other than its starting
  // value, so the checks after Read prove a reset and not just a fresh form.
  form->Engine.SearchAddress = 17;
  form->Engine.NumberFound = true;
  form->Engine.RequestCount = 5;
  form->Engine.ReplyCount = 4;
  form->Engine.ErrorCount = 3;
  form->MaskEdit3->setText("42");

  Read();

  EXPECT_TRUE(form->Timer4->Enabled());
  EXPECT_EQ(form->Engine.SearchAddress, 0);
  EXPECT_FALSE(form->Engine.NumberFound);
  EXPECT_TRUE(form->Engine.SurveyActive);
  EXPECT_EQ(form->Engine.RequestCount, 0);
  EXPECT_EQ(form->Engine.ReplyCount, 0);
  EXPECT_EQ(form->Engine.ErrorCount, 0);
  EXPECT_TRUE(form->MaskEdit3->text().isEmpty());
  EXPECT_TRUE(port.Writes.empty()) << "the first probe waits for the first tick";
  EXPECT_TRUE(feedback.Events.empty());
}

TEST_F(SearchTest, AReadRightAfterAStopSendsOnlyTheProbesWithRealTimers) {
  StartSurvey("001");
  form->Button1->click();  // stop: Timer2's tick is still due
  ASSERT_TRUE(form->Timer2->Enabled());
  // The rate is picked after the stop, so the search runs on the 19200 baud interval of 50 ms
  // while the stopped survey's last tick is still pending.
  form->ComboBox2->SetItemIndex(form->ComboBox2->findText("19200"));
  port.Writes.clear();
  Read();
  // Forty probes at 50 ms need about two seconds. The count of rounds bounds the wait if the
  // probes stop coming, and the assertion below then reports it.
  for (int i = 0; i < 100 && port.Writes.size() < 40; ++i) Pump(25);
  form->Button1->click();  // ends the search

  ASSERT_GE(port.Writes.size(), 40u);
  for (std::size_t i = 0; i < port.Writes.size(); ++i) {
    // Frame i must be the probe for number i + 1. A survey request slipped in by the pending
    // Timer2 tick would break this sequence at its position.
    EXPECT_EQ(port.Writes[i], Probe(static_cast<int>(i) + 1)) << "frame " << i;
  }
  EXPECT_TRUE(feedback.Events.empty());
}

TEST_F(SearchTest, ReadIsRefusedBeforeAnythingChanges) {
  struct Case {
    const char* name;
    bool portSelected;
    const char* rate;
    Events events;
  };
  // The second rate is spelled with two letters O, so it looks like 9600 but does not convert to a
  // number.
  const std::vector<Case> cases = {
      {"no port", false, "9600", {"beep:error", "message:Port not selected"}},
      {"rate not a number", true, "96OO", {"error:'96OO' is not a valid integer value."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeForm();
    feedback.Clear();
    if (c.portSelected) SelectPort();
    form->ComboBox2->SetText(c.rate);
    // Marks that a refused read has to leave alone. If Read cleared the counters or the shown
    // number before checking port and rate, the comparisons below would find 0 or an empty field.
    form->Engine.SearchAddress = 17;
    form->Engine.RequestCount = 5;
    form->MaskEdit3->setText("42");

    Read();

    EXPECT_EQ(feedback.Events, c.events);
    EXPECT_FALSE(form->Timer4->Enabled());
    EXPECT_EQ(form->Timer4->Interval(), 90);
    EXPECT_FALSE(form->Engine.SurveyActive);
    EXPECT_EQ(form->Engine.SearchAddress, 17);
    EXPECT_EQ(form->Engine.RequestCount, 5);
    EXPECT_EQ(form->MaskEdit3->text(), "42");
  }
}

TEST_F(SearchTest, ProbeIntervalFollowsTheRateText) {
  struct Case {
    std::vector<const char*> rates;  // texts of successive searches
    int interval;
  };
  // A rate without an interval of its own leaves the timer as it was: 14400 gives the form's
  // starting 90, but 250 when a search at 2400 came before it. The last case shows that a listed
  // rate replaces an earlier one.
  const std::vector<Case> cases = {
      {{"2400"}, 250},  {{"4800"}, 100},          {{"9600"}, 70},
      {{"19200"}, 50},  {{"14400"}, 90},          {{"2400", "14400"}, 250},
      {{"19200", "9600"}, 70},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rates.back());
    MakeForm();
    SelectPort();
    for (const char* rate : c.rates) {
      form->ComboBox2->SetText(rate);
      Read();
    }
    EXPECT_EQ(form->Timer4->Interval(), c.interval);
  }
}

TEST_F(SearchTest, NoDeviceEndsAfterTheLastNumber) {
  Read();
  RunSearch();

  // Numbers 1 to 255 are probed once each and 0 is not probed. The tick after probe 255 sends
  // nothing and reports the end, so SearchAddress stays at 255.
  ASSERT_EQ(port.Writes.size(), 255u);
  EXPECT_EQ(port.Writes.front(), EncodeFrame("0110000C7203"));
  EXPECT_EQ(port.Writes.back(), EncodeFrame("FF10000C1566"));
  for (int number = 1; number <= 255; ++number) EXPECT_EQ(port.Writes[number - 1], Probe(number));
  EXPECT_EQ(form->Engine.RequestCount, 255);
  EXPECT_EQ(feedback.Events, kNoResult);
  EXPECT_FALSE(form->Engine.SurveyActive);
  EXPECT_EQ(form->Engine.SearchAddress, 255);
  EXPECT_EQ(form->Engine.DeviceNumberText, "255");
  EXPECT_EQ(form->Engine.DeviceAddressHex, "FF");
  EXPECT_EQ(form->Engine.OutgoingText, "FF10000C1566");
  EXPECT_EQ(form->Engine.CommandFrame, port.Writes.back());
}

TEST_F(SearchTest, ProbeSetsTheNumberThatRepliesAreCheckedAgainst) {
  Read();
  for (int i = 0; i < 10; ++i) Tick();

  EXPECT_EQ(form->Engine.DeviceNumberText, "10") << "decimal, no leading zeros";
  EXPECT_EQ(form->Engine.DeviceAddressHex, "0A");
  EXPECT_EQ(form->Engine.CommandFrame, Probe(10));
  EXPECT_TRUE(form->Timer4->Enabled()) << "re-armed after each probe";
}

TEST_F(SearchTest, FoundNumberIsShownInDecimal) {
  struct Case {
    const char* data;
    const char* shown;
  };
  const std::vector<Case> cases = {
      {"01", "1"}, {"0A", "10"}, {"00FF", "255"},
      // Data that is no number leaves the field empty, quietly; the search still ends found.
      {"", ""}, {"123456789", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("data '") + c.data + "'");
    MakeForm();
    feedback.Clear();
    port.Writes.clear();
    SelectPort();
    Read();
    Tick();
    // The reply to probe 1 with these data, its length digit covering them.
    const std::string data = c.data;
    // The length digit counts data bytes, rounded up for an odd number of digits: "00FF" gives 2
    // and "123456789" gives 5. The checksum is right in each case, so only the data decide what is
    // shown.
    const std::string body = "011" + std::to_string((data.size() + 1) / 2) + "000C" + data;
    form->ProcessReply(body + ComputeCrc(body));

    EXPECT_TRUE(form->Engine.NumberFound);
    EXPECT_EQ(form->MaskEdit3->text(), c.shown);
    // The reply itself tells the operator nothing. It marks the number as found, and the next tick
    // ends the search with the beep.
    EXPECT_TRUE(feedback.Events.empty());

    Tick();
    EXPECT_FALSE(form->Engine.SurveyActive);
    EXPECT_FALSE(form->Timer4->Enabled());
    EXPECT_EQ(port.Writes.size(), 1u) << "no probe after the number was found";
    EXPECT_EQ(feedback.Events, Events{"beep:warning"});
  }
}

// Replies go through the reply check, which accepts only the number probed last.
TEST_F(SearchTest, DeviceRepliesEndTheSearch) {
  struct Case {
    const char* name;
    int answerAfterProbe;
    std::string reply;
    std::size_t probes;
    const char* shown;  // empty: the search ends without result
  };
  const std::vector<Case> cases = {
      {"device 1", 1, ReplyPayload(1, 12, "01"), 1, "1"},
      {"device 5", 5, "0511000C050C14", 5, "5"},
      {"device 255", 255, ReplyPayload(255, 12, "FF"), 255, "255"},
      {"device 5 answering late", 6, "0511000C050C14", 255, ""},
  };
  // Each case gets a fresh form and cleared recorders, because port and feedback belong to the
  // fixture and would otherwise carry writes and events over from the case before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeForm();
    feedback.Clear();
    port.Writes.clear();
    SelectPort();
    Read();
    RunSearch([&](int probed) {
      // In the late case device 5 answers once number 6 has been probed. Its address 05 no longer
      // matches the expected 06, so the reply is not counted and the search runs on to 255.
      if (probed == c.answerAfterProbe) form->ProcessReply(c.reply);
    });

    const bool found = c.shown[0] != '\0';
    EXPECT_EQ(port.Writes.size(), c.probes);
    EXPECT_EQ(form->MaskEdit3->text(), c.shown);
    EXPECT_EQ(feedback.Events, found ? Events{"beep:warning"} : kNoResult);
    EXPECT_FALSE(form->Engine.SurveyActive);
    EXPECT_EQ(form->Engine.RequestCount, static_cast<int>(c.probes));
    EXPECT_EQ(form->Engine.ReplyCount, found ? 1 : 0);
    EXPECT_EQ(form->StatusBar1->PanelText(1).toInt(), static_cast<int>(c.probes));
    EXPECT_EQ(form->StatusBar1->PanelText(3), found ? "1" : "0");
  }
}

TEST_F(SearchTest, FailedProbeWriteEndsTheSearchWithTheErrorBox) {
  struct Case {
    const char* name;
    int goodProbes;  // written before the port fails
  };
  for (const Case& c : {Case{"port never opened", 0}, Case{"converter gone", 3}}) {
    SCOPED_TRACE(c.name);
    MakeForm();
    feedback.Clear();
    port.Writes.clear();
    // With no good probes the port is closed from the start; otherwise it works for three probes
    // and then fails. Both ways must lead to the same error and the same stopped timer.
    port.IsOpen = c.goodProbes > 0;
    port.FailWrites = false;
    SelectPort();
    Read();
    for (int i = 0; i < c.goodProbes; ++i) Tick();
    port.FailWrites = true;
    const QString requestsShown = form->StatusBar1->PanelText(1);

    Tick();

    EXPECT_EQ(feedback.Events, Events{"error:Serial port write error."});
    EXPECT_FALSE(form->Timer4->Enabled());
    EXPECT_TRUE(form->Engine.SurveyActive) << "the survey button's next press takes the stop path";
    // The failed probe is not counted: after three good probes the counter and the status bar
    // still say 3.
    EXPECT_EQ(form->Engine.RequestCount, c.goodProbes);
    EXPECT_EQ(form->StatusBar1->PanelText(1), requestsShown);
    EXPECT_EQ(port.Writes.size(), static_cast<std::size_t>(c.goodProbes));
  }
}

TEST_F(SearchTest, ReadDuringASearchRestartsAtNumberOne) {
  Read();
  for (int i = 0; i < 10; ++i) Tick();
  // Drops the ten probes of the first search, so the single write left at the end can only come
  // from the restarted one.
  port.Writes.clear();

  Read();
  EXPECT_EQ(form->Engine.SearchAddress, 0);
  EXPECT_EQ(form->Engine.RequestCount, 0);
  Tick();

  ASSERT_EQ(port.Writes.size(), 1u);
  EXPECT_EQ(port.Writes[0], Probe(1));
  EXPECT_EQ(form->Engine.RequestCount, 1);
}

TEST_F(SearchTest, SurveyButtonDuringASearchEndsItAtOnceWithoutAResult) {
  form->MaskEdit1->SetEditText("001");
  Read();
  Tick();
  Tick();

  form->Guarded([&] { form->Button1Click(nullptr); });
  ASSERT_FALSE(form->Engine.SurveyActive) << "the survey button takes its stop path";
  EXPECT_EQ(form->Button1->text(), "Start");
  EXPECT_FALSE(form->Timer4->Enabled()) << "the search ends with the press";

  // Device 3 answers late; nothing more is probed, handled or told.
  port.Receive(ReplyFrame(ReplyPayload(3, 12, "03")));
  Pump(400);

  // The two writes are the probes for numbers 1 and 2. A third would mean that a tick still ran
  // after the button press.
  EXPECT_EQ(port.Writes.size(), 2u);
  EXPECT_TRUE(form->MaskEdit3->text().isEmpty());
  EXPECT_EQ(form->Engine.ReplyCount, 0);
  EXPECT_TRUE(feedback.Events.empty());
}

}  // namespace
}  // namespace veltor::test
