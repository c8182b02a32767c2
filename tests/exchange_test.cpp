// The exchange engine on its own, under a QCoreApplication: the transmit cycle with its
// rotation events, the miss counting, what each received frame is judged to be, and the number
// search with real timers.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <string>
#include <vector>

#include "exchange/exchange.h"
#include "protocol/command_catalogue.h"
#include "protocol/device_codec.h"
#include "protocol/frame_codec.h"
#include "support/event_loop.h"
#include "support/fake_com_port.h"

namespace veltor::test {
namespace {

// Every event as one line of text, in order.
struct EventLog : ExchangeObserver {
  std::vector<std::string> lines;
  std::vector<FrameWritten> sent;
  std::vector<FrameReceived> received;
  std::vector<std::string> noise;
  std::vector<RotationEnd> ends;

  void Add(const std::string& line) { lines.push_back(line); }
  void PhaseCurrent(int phase, std::int32_t amps) override {
    Add("phase " + std::to_string(phase) + " " + std::to_string(amps));
  }
  void StarterState(std::int32_t value) override { Add("starter " + std::to_string(value)); }
  void ControlMode(std::int32_t value) override { Add("mode " + std::to_string(value)); }
  void AlarmReported(AlarmKind kind, const AlarmReport& r) override {
    Add(std::string(kind == AlarmKind::Asymmetry ? "asymmetry " : "overcurrent ") + std::to_string(r.Flag) + " " +
        std::to_string(r.PhaseA) + " " + std::to_string(r.PhaseB) + " " + std::to_string(r.PhaseC));
  }
  void ProtectionCurrent(std::int32_t amps) override { Add("protection " + std::to_string(amps)); }
  void NumberFound(std::optional<std::int32_t> n) override { Add("found " + (n ? std::to_string(*n) : "?")); }
  void NoConnection() override { Add("no connection"); }
  void LinkStateChanged(LinkState s) override {
    Add(std::string("link ") + (s == LinkState::Ok ? "ok" : s == LinkState::NoConnection ? "lost" : "port lost"));
  }
  void RotationStarted() override { Add("rotation started"); }
  void RotationCompleted(const RotationEnd& end) override {
    ends.push_back(end);
    Add("rotation completed");
  }
  void SearchEnded(bool found) override { Add(found ? "search found" : "search not found"); }
  void WriteFailed(FrameKind kind, const std::string&) override { Add(std::string("write failed ") + FrameKindName(kind)); }
  void PortLost(const std::string& port, bool dropped) override {
    Add("port " + port + " lost" + (dropped ? ", command dropped" : ""));
  }
  void PortBack(const std::string& port, bool resumed) override {
    Add("port " + port + " back" + (resumed ? ", survey resumed" : ""));
  }
  void FrameSent(const FrameWritten& f) override {
    sent.push_back(f);
    Add(std::string("sent ") + FrameKindName(f.Kind) + " " + std::to_string(f.Code));
  }
  void FrameReceivedEvent(const FrameReceived& f) override {
    received.push_back(f);
    Add(std::string("received ") + FrameVerdictName(f.Verdict));
  }
  void NoiseReceivedEvent(const NoiseReceived& n) override { noise.push_back(n.Bytes); }

  // The lines that start with `prefix`.
  std::vector<std::string> Only(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& line : lines) {
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    }
    return out;
  }
};

std::string Reply(int address, std::uint16_t code, const std::string& data = {}) {
  return EncodeReplyFrame(BuildReplyPayload(address, code, data));
}

class ExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port.IsOpen = true;
    engine.AddObserver(&log);
  }
  void Tick(int n = 1) {
    for (int i = 0; i < n; ++i) engine.Timer2Timer(nullptr);
  }

  FakeComPort port;
  Exchange engine{port};
  EventLog log;
};

TEST_F(ExchangeTest, RotationsAreFramedByTheirTicksAndCommandsTakeAPollsPlace) {
  engine.StartSurvey("007");
  ASSERT_TRUE(engine.Timer2.Enabled());
  Tick(8);
  EXPECT_EQ(log.Only("rotation"), (std::vector<std::string>{"rotation started"}));
  ASSERT_EQ(log.sent.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(log.sent[i].Kind, FrameKind::Poll);
    EXPECT_EQ(log.sent[i].Code, kPollRotation[i]);
    EXPECT_EQ(log.sent[i].Address, 7);
    EXPECT_EQ(log.sent[i].Wire, port.Writes[i]);
  }

  // A starter command replaces the next poll; the rotation still completes on time.
  engine.QueueStarterStop();
  Tick(1);
  EXPECT_EQ(log.Only("sent").back(), "sent command 11");
  EXPECT_EQ(log.Only("rotation"), (std::vector<std::string>{"rotation started", "rotation completed", "rotation started"}));
  EXPECT_EQ(engine.RequestCount, 9);
  EXPECT_EQ(engine.ReplyCount, 1) << "a command counts its reply at once";

  // A survey that stops mid-rotation completes nothing; the next starts where the rotation was.
  engine.StopSurvey();
  Tick(1);
  EXPECT_EQ(port.Writes.size(), 9u);
  // The tick with the survey off still moved the rotation on: positions 2 to 7 come next.
  engine.StartSurvey("007");
  Tick(6);
  EXPECT_EQ(log.Only("rotation").size(), 3u) << "a rotation that began mid-way is not a full one";
  Tick(1);
  EXPECT_EQ(log.Only("rotation").size(), 4u);
  EXPECT_EQ(log.Only("rotation").back(), "rotation started");
}

TEST_F(ExchangeTest, SixMissedRepliesLoseTheConnectionAndOneGoodReplyRestoresIt) {
  engine.StartSurvey("007");
  Tick(6);
  EXPECT_TRUE(log.Only("link").empty());
  EXPECT_EQ(engine.ErrorCount, 5);
  Tick(1);
  EXPECT_EQ(log.Only("link"), (std::vector<std::string>{"link lost"}));
  EXPECT_EQ(log.Only("no connection").size(), 1u);
  Tick(2);
  EXPECT_EQ(log.Only("link").size(), 1u) << "the change is told once";
  EXPECT_EQ(log.Only("no connection").size(), 3u) << "the display rule is told every tick";

  port.Receive(Reply(7, command::kPhaseACurrent, "0123"));
  EXPECT_EQ(log.Only("link"), (std::vector<std::string>{"link lost", "link ok"}));
  EXPECT_EQ(log.lines.back(), "phase 0 291");
  EXPECT_EQ(engine.MissedReplies, 0);
  Tick(1);
  EXPECT_EQ(log.Only("no connection").size(), 3u);
}

TEST_F(ExchangeTest, EveryReceivedFrameIsJudgedAndOnlyAcceptedOnesAreShown) {
  engine.StartSurvey("007");
  Tick(1);
  const std::string good = Reply(7, command::kProtectionCurrent, "1E");
  std::string corrupt = good;
  corrupt[3] = corrupt[3] == 'G' ? 'H' : 'G';
  const std::string body = BuildReplyPayload(7, command::kProtectionCurrent, "1E");

  // Noise, the converter's echo of our request, a reply split across two events, a corrupt
  // one, one from another device, and a frame without a checksum.
  port.Receive("\x01\x02" + port.Writes.back());
  port.Receive(good.substr(0, 5));
  port.Receive(good.substr(5) + "zz");
  port.Receive(corrupt + Reply(9, command::kProtectionCurrent, "1E") + "#GH\r");

  ASSERT_EQ(log.received.size(), 5u);
  EXPECT_EQ(log.received[0].Verdict, FrameVerdict::Echo);
  EXPECT_EQ(log.received[1].Verdict, FrameVerdict::Accepted);
  EXPECT_EQ(log.received[1].Raw, good);
  EXPECT_EQ(log.received[2].Verdict, FrameVerdict::ChecksumMismatch);
  EXPECT_EQ(log.received[2].ReceivedChecksum, body.substr(body.size() - 4));
  const std::string damaged = log.received[2].Payload;
  EXPECT_EQ(log.received[2].ExpectedChecksum, ComputeCrc(damaged.substr(0, damaged.size() - 4)));
  EXPECT_NE(log.received[2].ReceivedChecksum, log.received[2].ExpectedChecksum);
  EXPECT_EQ(log.received[3].Verdict, FrameVerdict::OtherAddress);
  EXPECT_EQ(log.received[3].Fields.Address, 9);
  EXPECT_EQ(log.received[4].Verdict, FrameVerdict::NoChecksumField);
  // Each frame read once, the value with it: the good reply's setting, the damaged one's fields
  // unverified, the echo as the poll it repeats.
  EXPECT_EQ(log.received[1].Value.Kind, ValueKind::ProtectionCurrent);
  EXPECT_EQ(log.received[1].Value.Number, 30);
  EXPECT_TRUE(log.received[2].FieldsRead);
  EXPECT_EQ(log.received[2].Fields.CommandCode, command::kProtectionCurrent);
  EXPECT_TRUE(log.received[0].FieldsRead);
  EXPECT_EQ(log.received[0].Fields.CommandCode, kPollRotation[0]);
  EXPECT_EQ(log.received[0].Fields.Address, 7);
  EXPECT_FALSE(log.received[4].FieldsRead);
  EXPECT_EQ(log.noise, (std::vector<std::string>{"\x01\x02", "zz"}));

  EXPECT_EQ(log.Only("protection"), (std::vector<std::string>{"protection 30"}));
  EXPECT_EQ(engine.ReplyCount, 1);
}

TEST_F(ExchangeTest, AFailedWriteStopsTheCycleAndTellsThePortIsLost) {
  engine.StartSurvey("007");
  port.FailWrites = true;
  Tick(1);
  EXPECT_FALSE(engine.Timer2.Enabled());
  EXPECT_EQ(log.Only("write failed"), (std::vector<std::string>{"write failed poll"}));
  EXPECT_EQ(engine.Link(), LinkState::PortLost);
  EXPECT_EQ(engine.RequestCount, 0);
}

// What the link keeper does: releases the lost port from inside the write failure, and here the
// adapter is back at once, before the observers after it have heard of the failure.
struct QuickReturn : ExchangeObserver {
  Exchange& engine;
  FakeComPort& port;
  QuickReturn(Exchange& e, FakeComPort& p) : engine(e), port(p) {}
  void WriteFailed(FrameKind, const std::string&) override {
    engine.EndForLostPort("COM2");
    port.FailWrites = false;
    engine.PortReturned("COM2", true);
  }
};

TEST_F(ExchangeTest, EventsRaisedWhileOneIsDeliveredReachEveryObserverAfterItAndTheLinkStateStands) {
  QuickReturn keeper(engine, port);
  engine.RemoveObserver(&log);
  engine.AddObserver(&keeper);  // first, as the program registers the keeper
  engine.AddObserver(&log);
  engine.StartSurvey("007");
  Tick(1);
  log.lines.clear();
  port.FailWrites = true;
  Tick(1);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"write failed poll", "link port lost", "port COM2 lost",
                                                  "link ok", "port COM2 back, survey resumed"}));
  EXPECT_EQ(engine.Link(), LinkState::Ok) << "the return is not overwritten by the failure told before it";
  EXPECT_TRUE(engine.Timer2.Enabled());
  engine.RemoveObserver(&keeper);
}

TEST_F(ExchangeTest, NothingGivenWhileThePortIsLostGoesOutAfterIt) {
  engine.StartSurvey("007");
  Tick(1);
  engine.EndForLostPort("COM2");
  const std::int32_t replies = engine.ReplyCount;
  engine.QueueStarterStart();
  engine.QueueStarterStop();
  engine.QueueProtectionCurrent(50);
  EXPECT_TRUE(engine.CommandFrame.empty());
  EXPECT_EQ(engine.ReplyCount, replies);
  // Whatever a front end put into the slot itself meanwhile is dropped by the return.
  engine.CommandFrame = BuildRequest("07", command::kStarterStart).WireFrame;
  engine.CommandPending = true;
  engine.PortReturned("COM2", true);
  Tick(1);
  ASSERT_FALSE(log.sent.empty());
  EXPECT_EQ(log.sent.back().Kind, FrameKind::Poll);
  EXPECT_TRUE(engine.AwaitingReply);
}

TEST_F(ExchangeTest, TheSearchProbesInTurnWithRealTimersAndSendsNoPoll) {
  // A survey's tick is still due when the search starts: it must not go out during the search.
  engine.StartSurvey("001");
  engine.StopSurvey();
  ASSERT_TRUE(engine.Timer2.Enabled());
  port.Writes.clear();
  log.sent.clear();

  engine.StartSearch(19200);
  EXPECT_FALSE(engine.Timer2.Enabled());
  EXPECT_EQ(engine.Timer4.Interval(), 50);
  // Device 3 answers its probe as the probe goes out.
  struct Answer : ExchangeObserver {
    FakeComPort& port;
    explicit Answer(FakeComPort& p) : port(p) {}
    void FrameSent(const FrameWritten& f) override {
      if (f.Address == 3) port.Receive(EncodeReplyFrame(BuildReplyPayload(3, command::kReadNumber, "03")));
    }
  } answer{port};
  engine.AddObserver(&answer);
  for (int i = 0; i < 100 && engine.SurveyActive; ++i) RunEvents(20);
  engine.RemoveObserver(&answer);

  ASSERT_FALSE(engine.SurveyActive);
  ASSERT_EQ(log.sent.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(log.sent[i].Kind, FrameKind::Probe);
    EXPECT_EQ(log.sent[i].Address, i + 1);
    EXPECT_EQ(log.sent[i].Code, command::kReadNumber);
  }
  EXPECT_EQ(log.Only("found"), (std::vector<std::string>{"found 3"}));
  EXPECT_EQ(log.Only("search"), (std::vector<std::string>{"search found"}));
  EXPECT_EQ(engine.RequestCount, 3);
}

TEST_F(ExchangeTest, ARotationsEndCarriesTheReplyWaitOfTheDevicePolledLast) {
  engine.StartSurvey("007");
  Tick(8);
  // The last poll of the rotation is unanswered: counted as missed with the seven before it.
  Tick(1);
  ASSERT_EQ(log.ends.size(), 1u);
  EXPECT_TRUE(log.ends[0].Wait.Awaiting);
  EXPECT_EQ(log.ends[0].Wait.MissedReplies, 8);
  EXPECT_TRUE(log.ends[0].Wait.ConnectionLost);

  // Answered: nothing awaited, no miss.
  Tick(7);
  port.Receive(Reply(7, kPollRotation[7]));
  Tick(1);
  ASSERT_EQ(log.ends.size(), 2u);
  EXPECT_FALSE(log.ends[1].Wait.Awaiting);
  EXPECT_EQ(log.ends[1].Wait.MissedReplies, 0);
  EXPECT_FALSE(log.ends[1].Wait.ConnectionLost);

  // Misses in a row with the awaited one: five keep the connection, six lose it.
  for (const int misses : {5, 6}) {
    // The polls before the last `misses` of the rotation are answered.
    for (int position = 0; position < 8; ++position) {
      if (position < 8 - misses) port.Receive(Reply(7, kPollRotation[static_cast<std::size_t>(position)]));
      Tick(1);
    }
    ASSERT_EQ(log.ends.size(), misses == 5 ? 3u : 4u);
    EXPECT_TRUE(log.ends.back().Wait.Awaiting);
    EXPECT_EQ(log.ends.back().Wait.MissedReplies, misses);
    EXPECT_EQ(log.ends.back().Wait.ConnectionLost, misses == 6);
  }
}

TEST_F(ExchangeTest, ASearchPlanProbesItsRangeAndAScanGoesOnPastFinds) {
  struct Answer : ExchangeObserver {
    FakeComPort& port;
    std::vector<int> numbers;
    Answer(FakeComPort& p, std::vector<int> n) : port(p), numbers(std::move(n)) {}
    void FrameSent(const FrameWritten& f) override {
      for (int n : numbers) {
        if (f.Address == n) port.Receive(EncodeReplyFrame(BuildReplyPayload(n, command::kReadNumber, ByteHex(n))));
      }
    }
  };
  const struct {
    const char* name;
    SearchPlan plan;
    std::vector<int> answering;
    std::vector<int> probed;
    std::vector<std::string> found;
    std::string end;
  } cases[] = {
      {"scan", {3, 6, false, 9600}, {4, 5}, {3, 4, 5, 6}, {"found 4", "found 5"}, "search found"},
      {"scan, none", {250, 255, false, 9600}, {}, {250, 251, 252, 253, 254, 255}, {}, "search not found"},
      {"first", {3, 6, true, 9600}, {4, 5}, {3, 4}, {"found 4"}, "search found"},
      {"one number", {9, 9, false, 2400}, {9}, {9}, {"found 9"}, "search found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log = EventLog{};
    Answer answer{port, c.answering};
    engine.AddObserver(&answer);
    engine.StartSearch(c.plan);
    EXPECT_EQ(engine.Timer4.Interval(), Exchange::ProbeInterval(c.plan.Rate));
    for (int i = 0; i < 300 && engine.SurveyActive; ++i) engine.Timer4Timer(nullptr);
    engine.RemoveObserver(&answer);
    EXPECT_FALSE(engine.SurveyActive);
    std::vector<int> probed;
    for (const auto& f : log.sent) probed.push_back(f.Address);
    EXPECT_EQ(probed, c.probed);
    EXPECT_EQ(log.Only("found"), c.found);
    EXPECT_EQ(log.Only("search"), std::vector<std::string>{c.end});
    EXPECT_EQ(engine.SearchNumber(), c.probed.back());
  }
}

// Each received frame comes with the engine's one answer to which request it belongs to.
TEST_F(ExchangeTest, EachReplyComesWithTheRequestItAnswers) {
  struct Closed : ExchangeObserver {
    std::vector<RequestMatch> matches;
    void RequestsClosed(const RequestMatch& m) override { matches.push_back(m); }
  } closed;
  engine.AddObserver(&closed);
  engine.StartSurvey("007");
  Tick(1);  // #1 phase A
  port.Receive(port.Writes.back());                       // its echo
  port.Receive(Reply(7, command::kPhaseACurrent, "0001"));  // its answer
  Tick(1);  // #2 phase B, unanswered
  Tick(1);  // #3 phase C
  port.Receive(Reply(7, command::kPhaseBCurrent, "0002"));  // late, for #2
  port.Receive(Reply(7, command::kStarterState, "01"));     // another code: taken for #3
  port.Receive(Reply(9, command::kPhaseCCurrent, "0003"));  // another number
  engine.Halt();
  engine.CloseStaleRequest(0);

  ASSERT_EQ(log.sent.size(), 3u);
  EXPECT_EQ(log.sent[0].Match.Id, std::optional<std::uint64_t>(1));
  EXPECT_EQ(log.sent[2].Match.Id, std::optional<std::uint64_t>(3));
  ASSERT_EQ(log.sent[2].Match.Updates.size(), 2u) << "#2 closed, #3 opened";
  EXPECT_EQ(log.sent[2].Match.Updates[0].Outcome.Result, RequestResult::NoReply);

  const struct {
    ReplyRole role;
    std::uint64_t id;
    bool sameCommand;
  } expected[] = {
      {ReplyRole::Echo, 1, false},       {ReplyRole::Answer, 1, true},  {ReplyRole::LateAnswer, 2, true},
      {ReplyRole::Answer, 3, false},     {ReplyRole::None, 0, false},
  };
  ASSERT_EQ(log.received.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    const RequestMatch& m = log.received[i].Match;
    EXPECT_EQ(m.Role, expected[i].role);
    EXPECT_EQ(m.Id.value_or(0), expected[i].id);
    EXPECT_EQ(m.SameCommand, expected[i].sameCommand);
  }
  EXPECT_GE(log.received[1].Match.ResponseUs, 0);
  // The last request closes with the stop, keeping the answer it had.
  ASSERT_EQ(closed.matches.size(), 1u);
  ASSERT_EQ(closed.matches[0].Updates.size(), 1u);
  EXPECT_EQ(closed.matches[0].Updates[0].Id, 3u);
  EXPECT_TRUE(closed.matches[0].Updates[0].Closed);
  EXPECT_EQ(closed.matches[0].Updates[0].Outcome.Result, RequestResult::Answered);
  engine.CloseStaleRequest(0);
  EXPECT_EQ(closed.matches.size(), 1u) << "closed once";
  engine.RemoveObserver(&closed);
}

TEST_F(ExchangeTest, AHaltSendsNothingMoreButStillReadsTheLastReply) {
  engine.StartSurvey("007");
  Tick(1);
  EXPECT_TRUE(engine.Sending());
  engine.Halt();
  EXPECT_FALSE(engine.Sending());
  EXPECT_FALSE(engine.Timer2.Enabled());
  port.Receive(Reply(7, command::kPhaseACurrent, "0010"));
  EXPECT_EQ(log.Only("phase"), (std::vector<std::string>{"phase 0 16"}));
  EXPECT_EQ(port.Writes.size(), 1u);
}

// The line's pace: the guard time and a request's time-out from the rate, the request's
// length and the longest reply its code can get.
TEST(PollPaceTest, GuardAndTimeOutFollowTheRateAndTheLongestReply) {
  struct Case {
    int Baud;
    std::uint16_t Code;
    std::size_t RequestCharacters;
    double GuardMs;
    double MarginMs;
    int Guard;
    int TimeOut;
  };
  const Case cases[] = {
      // 3.5 characters at 9600 baud are 3.65 ms; a phase poll (26 characters) and a 4-byte
      // number reply (22) take 50 ms on the line.
      {9600, command::kPhaseACurrent, 26, 0, 25, 4, 75},
      // The alarm reports' seven bytes: 28 characters.
      {9600, command::kAsymmetryReport, 26, 0, 25, 4, 82},
      // A command is answered without data (14 characters); its request is longer.
      {9600, command::kSetProtectionCurrent, 30, 0, 25, 4, 71},
      {19200, command::kOvercurrentReport, 26, 0, 25, 2, 54},
      {2400, command::kOvercurrentReport, 26, 0, 25, 15, 250},
      {4800, command::kProtectionCurrent, 26, 0, 0, 8, 100},
      // A guard below 3.5 characters is raised to them; a longer one is kept.
      {9600, command::kPhaseACurrent, 26, 1, 25, 4, 75},
      {9600, command::kPhaseACurrent, 26, 10.2, 40, 11, 90},
      // A code the catalogue does not know: the longest frame a length digit allows.
      {9600, 0x0F, 26, 0, 0, 4, 61},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Baud) + " baud, code " + std::to_string(c.Code));
    PollPace pace;
    pace.Line = true;
    pace.GuardMs = c.GuardMs;
    pace.MarginMs = c.MarginMs;
    EXPECT_EQ(GuardTimeMs(pace, c.Baud), c.Guard);
    EXPECT_EQ(ReplyTimeoutMs(pace, c.Baud, c.RequestCharacters, c.Code), c.TimeOut);
  }
  // The requests the survey sends are as long as the table says.
  EXPECT_EQ(BuildRequest("01", command::kPhaseACurrent).WireFrame.size(), 26u);
  EXPECT_EQ(BuildRequest("01", command::kSetProtectionCurrent, "C8").WireFrame.size(), 30u);
}

}  // namespace
}  // namespace veltor::test

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
