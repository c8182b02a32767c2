// Frame meanings, request outcomes and link statistics from synthetic engine events.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "protocol/command_catalogue.h"
#include "protocol/frame_codec.h"
#include "exchange/request_match.h"
#include "traffic/frame_meaning.h"
#include "traffic/link_statistics.h"
#include "traffic/traffic_row.h"

namespace veltor {
namespace {

// Event times here are in microseconds, so 30 ms is written as 30 * kMs.
constexpr std::int64_t kMs = 1000;

// The wire bytes and payload come from the real encoder, BuildRequest, so these tests follow its
// layout instead of fixing it. The wall clock is tied to timeUs by a constant offset, which keeps
// both clocks of a frame in step.
FrameWritten Written(std::int64_t timeUs, std::uint16_t code, std::int32_t address = 1,
                     std::string data = {}, FrameKind kind = FrameKind::Poll) {
  const Request request = BuildRequest(ByteHex(address), code, data);
  FrameWritten frame;
  frame.TimeUs = timeUs;
  frame.WallMs = 1'700'000'000'000 + timeUs / 1000;
  frame.Wire = request.WireFrame;
  frame.Payload = request.Payload;
  frame.Kind = kind;
  frame.Code = code;
  frame.Address = address;
  frame.Data = data;
  frame.Value = ReadRequestValue(code, data);
  return frame;
}

// Puts a hex payload into line form: '#', one letter per digit counted from 'G', then a carriage
// return. "07" becomes "GN", and 'F' becomes 'V'.
std::string Letters(const std::string& payload) {
  std::string raw = "#";
  for (char c : payload) raw += static_cast<char>('G' + HexDigitValue(c));
  return raw + "\r";
}

// Builds a reply the way a device would send it, with a matching checksum, and fills in the
// decoded fields as the engine would.
FrameReceived Reply(std::int64_t timeUs, std::int32_t code, const std::string& data,
                    std::int32_t address = 1, FrameVerdict verdict = FrameVerdict::Accepted) {
  // Number, a fixed "1", one digit for the data length, then a four-digit code whose first three
  // digits are zero. Code 1 with "007B" from device 1 gives "01120001007B" before the checksum.
  // The length must stay below ten bytes and the code below 16 to fit their single digits; Fields
  // takes the code unmasked.
  const std::string body = ByteHex(address) + "1" + std::to_string(data.size() / 2) +
                           std::string(4 - 1, '0') + std::string(1, "0123456789ABCDEF"[code & 0xF]) + data;
  FrameReceived frame;
  frame.TimeUs = timeUs;
  frame.WallMs = 1'700'000'000'000 + timeUs / 1000;
  frame.Payload = body + ComputeCrc(body);
  frame.Raw = Letters(frame.Payload);
  frame.Verdict = verdict;
  frame.Fields = ReplyFields{address, static_cast<std::int32_t>(data.size() / 2), data, code};
  frame.FieldsRead = true;
  frame.Value = ReadReplyValue(code, data);
  return frame;
}

// Starts from a good reply and spoils only the checksum. Fields and Value keep what the good frame
// held, which is how ReplyMeaning can still name the command and value.
FrameReceived Damaged(std::int64_t timeUs, std::int32_t code, const std::string& data) {
  FrameReceived frame = Reply(timeUs, code, data);
  frame.ReceivedChecksum = frame.Payload.substr(frame.Payload.size() - 4);
  // The true checksum has to be saved before the payload is overwritten, since it is read from the
  // payload's last four digits.
  frame.ExpectedChecksum = frame.ReceivedChecksum;
  frame.Payload.replace(frame.Payload.size() - 4, 4, "0000");
  // Raw is encoded again so that the line bytes agree with the altered payload.
  frame.Raw = Letters(frame.Payload);
  frame.ReceivedChecksum = "0000";
  frame.Verdict = FrameVerdict::ChecksumMismatch;
  return frame;
}

// The same bytes as the request come back, so Fields and Value are copied from it. Payload stays
// empty.
FrameReceived Echo(const FrameWritten& request, std::int64_t timeUs) {
  FrameReceived frame;
  frame.TimeUs = timeUs;
  frame.Raw = request.Wire;
  frame.Verdict = FrameVerdict::Echo;
  frame.Fields = ReplyFields{request.Address, static_cast<std::int32_t>(request.Data.size() / 2), request.Data,
                             request.Code};
  frame.FieldsRead = true;
  frame.Value = request.Value;
  return frame;
}

// The request match the engine hands out with each frame.
FrameWritten WithMatch(RequestTracker& tracker, FrameWritten frame) {
  // The tracker sees the frame before the statistics or the row maker do, because both take the
  // match from the frame. The frame is passed by value, so the caller's copy keeps no match and
  // can be sent again.
  frame.Match = tracker.Sent(frame);
  return frame;
}
FrameReceived WithMatch(RequestTracker& tracker, FrameReceived frame) {
  frame.Match = tracker.Received(frame);
  return frame;
}

// Covers numbers up to 255, shown in decimal, and hex data in either letter case: "1E" reads as
// 30, and "01df" is accepted like "0077".
TEST(FrameMeaningTest, RequestsNameTheirCommandDeviceAndData) {
  struct Case {
    std::uint16_t code;
    std::int32_t address;
    std::string data;
    std::string meaning;
  };
  const std::vector<Case> cases{
      {command::kPhaseACurrent, 1, "", "Device 1: Phase A current?"},
      {command::kPhaseBCurrent, 1, "", "Device 1: Phase B current?"},
      {command::kPhaseCCurrent, 1, "", "Device 1: Phase C current?"},
      {command::kStarterState, 1, "", "Device 1: Starter state?"},
      {command::kControlMode, 1, "", "Device 1: Control mode?"},
      {command::kAsymmetryReport, 1, "", "Device 1: Current asymmetry?"},
      {command::kOvercurrentReport, 1, "", "Device 1: Current exceeding?"},
      {command::kProtectionCurrent, 1, "", "Device 1: Protection current?"},
      {command::kSetProtectionCurrent, 1, "1E", "Device 1: Set protection current 30 A"},
      {command::kStarterStart, 17, "", "Device 17: Starter start"},
      {command::kStarterStop, 255, "", "Device 255: Starter stop"},
      {command::kReadNumber, 200, "", "Device 200: Read number?"},
      {command::kSetNumber, 1, "05", "Device 1: Set number to 5"},
      {command::kSetSpeed, 1, "0077", "Device 1: Set speed 9600 baud"},
      {command::kSetSpeed, 1, "01df", "Device 1: Set speed 2400 baud"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RequestMeaning(Written(0, c.code, c.address, c.data)), c.meaning) << c.meaning;
  }
  // Four digits cannot hold a request: even one without data takes twelve, for number, length,
  // code and checksum.
  FrameWritten tooShort;
  tooShort.Payload = "0110";
  EXPECT_EQ(RequestMeaning(tooShort), "Request too short to read");
  // A code without a name falls back to its four hex digits.
  EXPECT_EQ(CommandName(0x00FF), "Command 00FF");
}

// Currents are signed, so "FFFFFFFF" reads as -1. The two reports are seven bytes: an alarm flag,
// then three two-byte currents, 0064, 0032 and 00C8 for 100, 50 and 200 A. Data too short for its
// code gives "unreadable data", while a command reply without data reads as "done".
TEST(FrameMeaningTest, RepliesShowValuesWithUnits) {
  struct Case {
    std::int32_t code;
    std::string data;
    std::string meaning;
  };
  const std::vector<Case> cases{
      {1, "007B", "Device 1: Phase A current = 123 A"},
      {3, "FFFFFFFF", "Device 1: Phase C current = -1 A"},
      {4, "01", "Device 1: Starter state = On"},
      {4, "00", "Device 1: Starter state = Off"},
      {5, "02", "Device 1: Control mode = Remote"},
      {5, "00", "Device 1: Control mode = Local"},
      {6, "01006400320" "0C8", "Device 1: Current asymmetry = alarm, A 100 A, B 50 A, C 200 A"},
      {7, "000064003200C8", "Device 1: Current exceeding = no alarm, A 100 A, B 50 A, C 200 A"},
      {8, "1E", "Device 1: Protection current = 30 A"},
      {12, "05", "Device 1: Read number = number 5"},
      {10, "", "Device 1: Starter start done"},
      {1, "", "Device 1: Phase A current = unreadable data"},
      {6, "0100", "Device 1: Current asymmetry = unreadable data"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReplyMeaning(Reply(0, c.code, c.data)), c.meaning) << c.meaning;
  }
  // A damaged reply still says what it was, marked; an echo reads back as the request.
  EXPECT_EQ(ReplyMeaning(Damaged(0, 1, "007B")), "unverified: Device 1: Phase A current = 123 A");
  EXPECT_EQ(ReplyMeaning(Echo(Written(0, command::kStarterStart, 3), 0)), "Echo of Device 3: Starter start");
  const FrameReceived damaged = Damaged(0, 1, "007B");
  EXPECT_EQ(VerdictText(damaged), "bad checksum: received 0000, expected " + damaged.ExpectedChecksum);
}

TEST(FrameMeaningTest, WireTextShowsControlBytesVisibly) {
  EXPECT_EQ(VisibleWire("#GHH\r"), "#GHH\\r");
  // The length is given as 7 and counts the characters after the escapes are resolved. A real
  // backslash comes out doubled, so it cannot be mistaken for the start of an escape.
  EXPECT_EQ(VisibleWire(std::string("a\nb\\c\x01\xFF", 7)), "a\\nb\\\\c\\x01\\xFF");
}

// Feeds one tracker and one statistics object with the same events, in time order. GoogleTest
// builds a new fixture for each test, so request ids start at 1 again.
class LinkStatisticsTest : public ::testing::Test {
 protected:
  // Must follow each event whose outcome matters, since LastStep tells of the latest one. A later
  // update overwrites an earlier one: #6 is first stored as unanswered, then as a late reply.
  void Track() {
    for (const auto& update : stats.LastStep().Updates) outcomes[update.Id] = update.Outcome;
  }
  void Send(std::int64_t t, std::uint16_t code, FrameKind kind = FrameKind::Poll) {
    stats.FrameSent(WithMatch(tracker, Written(t, code, 1, {}, kind)));
    Track();
  }
  void Receive(const FrameReceived& frame) {
    stats.FrameReceivedEvent(WithMatch(tracker, frame));
    Track();
  }

  RequestTracker tracker;
  LinkStatistics stats;
  std::map<std::uint64_t, RequestOutcome> outcomes;
};

// Seven requests go out 220 ms apart, each meeting a different fate. In the end each falls into
// one of three counts: 3 answered, 3 without reply and 1 late make the 7 requests.
TEST_F(LinkStatisticsTest, EachFaultGivesItsOutcomeAndCount) {
  Send(0, 1);                                        // #1 answered after 30 ms
  Receive(Reply(30 * kMs, 1, "007B"));
  Send(220 * kMs, 2);                                // #2 no reply
  Send(440 * kMs, 3);                                // #3 echo, then answered
  // The echo comes 1 ms after the request but does not answer it; the time is still taken to the
  // real reply, 480 - 440 = 40 ms.
  Receive(Echo(Written(440 * kMs, 3), 441 * kMs));
  Receive(Reply(480 * kMs, 3, "0010"));
  Send(660 * kMs, 4);                                // #4 only another number answers
  Receive(Reply(690 * kMs, 4, "01", 9, FrameVerdict::OtherAddress));
  Send(880 * kMs, 5);                                // #5 damaged reply
  Receive(Damaged(900 * kMs, 5, "01"));
  Send(1100 * kMs, 6);                               // #6 answered late, after #7 went out
  Send(1320 * kMs, 7);
  Receive(Reply(1400 * kMs, 6, "01006400320" "0C8"));
  // Copied here because the next Receive replaces the last step.
  const auto lateStep = stats.LastStep();
  Receive(Reply(1450 * kMs, 7, "0000C800C800C8"));
  stats.NoiseReceivedEvent(NoiseReceived{1500 * kMs, 0, std::string(17, 'x')});

  EXPECT_EQ(OutcomeText(outcomes[1]), "answered after 30 ms");
  EXPECT_EQ(OutcomeText(outcomes[2]), "no reply");
  EXPECT_EQ(OutcomeText(outcomes[3]), "answered after 40 ms, echo seen");
  EXPECT_EQ(OutcomeText(outcomes[4]), "reply from another number");
  EXPECT_EQ(OutcomeText(outcomes[5]), "bad reply");
  // Measured from #6's own sending, 1400 - 1100 ms, though #7 was the newest request by then.
  EXPECT_EQ(OutcomeText(outcomes[6]), "late reply after 300 ms");
  // The late reply to #6 left #7 open, so its own reply still counts as in time.
  EXPECT_EQ(OutcomeText(outcomes[7]), "answered after 130 ms");
  EXPECT_EQ(lateStep.Role, ReplyRole::LateAnswer);
  EXPECT_EQ(lateStep.Id, 6u);

  EXPECT_EQ(stats.Requests, 7);
  EXPECT_EQ(stats.Replies, 4);  // the engine accepts the late reply too
  EXPECT_EQ(stats.Answered, 3);
  EXPECT_EQ(stats.NoReply, 3);  // #2, #4, #5; #6 left this count when its late reply came
  EXPECT_EQ(stats.LateReplies, 1);
  EXPECT_EQ(stats.Echoes, 1);
  EXPECT_EQ(stats.OtherAddress, 1);
  EXPECT_EQ(stats.ChecksumErrors, 1);
  EXPECT_EQ(stats.NoiseBytes, 17);
  // The rate is taken from Replies, so the late reply raises it.
  EXPECT_NEAR(stats.ReplyRatePercent(), 100.0 * 4 / 7, 1e-9);
  // PerCommand is looked up by command code, and a late reply is credited to the code it answers.
  EXPECT_EQ(stats.PerCommand()[6].Requests, 1);
  EXPECT_EQ(stats.PerCommand()[6].Replies, 1);
  EXPECT_EQ(stats.PerCommand()[2].Replies, 0);

  const DurationSummary times = stats.ResponseTimes();  // 30, 40, 130, 300 ms
  EXPECT_EQ(times.Count, 4);
  EXPECT_EQ(times.MinUs, 30 * kMs);
  EXPECT_EQ(times.MaxUs, 300 * kMs);
  // With four samples the median is the lower middle one, 40 ms, not the mean of 40 and 130. The
  // tolerance of half a millisecond leaves room for a histogram estimate; minimum and maximum are
  // compared exactly.
  EXPECT_NEAR(static_cast<double>(times.MedianUs), 40 * kMs, 500);
  EXPECT_EQ(stats.PollPeriodMedianUs(), 220 * kMs);
  // Seven sendings leave six gaps.
  EXPECT_EQ(stats.PollPeriodCount(), 6);

  stats.Reset();
  EXPECT_EQ(stats.Requests, 0);
  EXPECT_EQ(stats.ResponseTimes().Count, 0);
  EXPECT_EQ(stats.PollPeriodCount(), 0);
}

TEST_F(LinkStatisticsTest, AReplySeveralRequestsLateFindsItsRequest) {
  // A device whose replies fall further behind: each matched by number and code.
  for (int i = 0; i < 6; ++i) Send(i * 220 * kMs, static_cast<std::uint16_t>(1 + i));
  // Sent at 220 ms, so the delay is 930 ms. When a newer request goes out, the older one closes as
  // unanswered; a late reply then moves it from NoReply to LateReplies, leaving 5 - 2 = 3.
  Receive(Reply(1150 * kMs, 2, "0001"));  // for #2, four requests later
  Receive(Reply(1200 * kMs, 5, "0001"));  // for #5
  // Two data bytes are too few for a code 6 report, yet the request counts as answered: the match
  // rests on number and code, not on a readable value.
  Receive(Reply(1280 * kMs, 6, "0001"));  // for #6, the one waiting
  EXPECT_EQ(OutcomeText(outcomes[2]), "late reply after 930 ms");
  EXPECT_EQ(OutcomeText(outcomes[5]), "late reply after 320 ms");
  EXPECT_EQ(OutcomeText(outcomes[6]), "answered after 180 ms");
  EXPECT_EQ(OutcomeText(outcomes[1]), "no reply");
  EXPECT_EQ(stats.LateReplies, 2);
  EXPECT_EQ(stats.NoReply, 3);  // #1, #3 and #4
}

TEST_F(LinkStatisticsTest, CountsFollowTheEngineForCommandsAndDirectWrites) {
  Send(0, command::kStarterStart, FrameKind::Command);  // counts a reply at once
  Send(220 * kMs, 1);
  Receive(Reply(250 * kMs, 1, "01"));
  // Called directly because Send cannot carry data. This frame raises FramesWritten and its own
  // command's count but leaves Requests at 2.
  stats.FrameSent(WithMatch(tracker, Written(5000 * kMs, command::kSetNumber, 1, "05", FrameKind::SetNumber)));
  EXPECT_EQ(stats.Requests, 2);
  EXPECT_EQ(stats.Replies, 2);
  EXPECT_EQ(stats.FramesWritten, 3);
  EXPECT_EQ(stats.PerCommand()[command::kSetNumber].Requests, 1);
  // A stopped survey's last request closes as unanswered once it is old enough.
  Send(6000 * kMs, 2);
  // The poll is 100 ms old here, under the 1000 ms limit, and stays open. At 7100 ms it is 1100 ms
  // old and closes.
  stats.RequestsClosed(tracker.CloseStale(6100 * kMs, 1000 * kMs));
  // The start command appears in both Replies and NoReply: the first counts it on sending, the
  // second follows whether a reply really came.
  EXPECT_EQ(stats.NoReply, 2);  // the start command and the set-number frame went unanswered
  stats.RequestsClosed(tracker.CloseStale(7100 * kMs, 1000 * kMs));
  EXPECT_EQ(stats.NoReply, 3);
}

TEST(DurationHistogramTest, QuantilesWithinABucketAndBoundedWindow) {
  DurationHistogram histogram;
  // One sample at each millisecond puts the 0.5 and 0.95 quantiles at 50 and 95 ms, checked to
  // within 0.1 ms.
  for (int ms = 1; ms <= 100; ++ms) histogram.Add(ms * kMs);
  EXPECT_EQ(histogram.Min(), 1 * kMs);
  EXPECT_EQ(histogram.Max(), 100 * kMs);
  EXPECT_NEAR(static_cast<double>(histogram.Quantile(0.5)), 50 * kMs, 100);
  EXPECT_NEAR(static_cast<double>(histogram.Quantile(0.95)), 95 * kMs, 100);
  histogram.Add(60'000 * kMs);  // past the last bucket: max stays exact
  EXPECT_EQ(histogram.Max(), 60'000 * kMs);
  // The top quantile returns the exact maximum, not the upper edge of the last bucket.
  EXPECT_EQ(histogram.Quantile(1.0), 60'000 * kMs);

  // The recent window holds the last 100 answered requests only.
  LinkStatistics stats;
  RequestTracker tracker;
  for (int i = 0; i < 150; ++i) {
    const std::int64_t t = i * 220 * kMs;
    stats.FrameSent(WithMatch(tracker, Written(t, 1)));
    // The first 50 replies take 200 ms and the next 100 take 10 ms. All arrive before the next
    // request at 220 ms, so none is late. If the window kept even one sample more, its maximum
    // would be 200 ms.
    stats.FrameReceivedEvent(WithMatch(tracker, Reply(t + (i < 50 ? 200 : 10) * kMs, 1, "01")));
  }
  EXPECT_EQ(stats.RecentResponseTimes().Count, 100);
  EXPECT_EQ(stats.RecentResponseTimes().MaxUs, 10 * kMs);
  EXPECT_EQ(stats.ResponseTimes().MaxUs, 200 * kMs);
}

TEST(TrafficRowTest, RowsCarryColumnsAndCsvQuotesWhatNeedsIt) {
  TrafficRowMaker maker;
  RequestTracker tracker;
  const FrameWritten sent = Written(1000 * kMs, 1);
  const TrafficRow request = maker.Sent(WithMatch(tracker, sent));
  const FrameReceived bad = Damaged(1025 * kMs, 1, "007B");
  const TrafficRow reply = maker.Received(WithMatch(tracker, bad));
  EXPECT_EQ(ColumnText(request, TrafficColumn::Direction), "→ request #1");
  EXPECT_EQ(ColumnText(reply, TrafficColumn::Delta), "+25.0 ms");
  // A damaged reply is tied to the request it arrived during, but does not count as its answer.
  EXPECT_EQ(ColumnText(reply, TrafficColumn::Outcome), "damaged reply during #1");
  EXPECT_TRUE(IsErrorRow(reply));
  EXPECT_EQ(CsvHeader(), "Time,Δ,Direction,Wire,Meaning,Checksum,Outcome\r\n");
  // The checksum column holds a comma, so it is quoted.
  EXPECT_EQ(CsvLine(reply), IsoTimeText(reply.WallMs) + ",+25.0 ms,← reply," + reply.Wire +
                                ",unverified: Device 1: Phase A current = 123 A,\"bad checksum: received 0000, expected " +
                                bad.ExpectedChecksum + "\",damaged reply during #1\r\n");
  EXPECT_EQ(IsoTimeText(1'700'000'000'123), "2023-11-14T22:13:20.123Z");

  // Noise a byte at a time joins one row while it keeps coming; a frame or a pause ends it.
  TrafficRow noise = maker.Noise(NoiseReceived{2000 * kMs, 0, std::string(40, 'z')});
  // One millisecond after the last piece the noise still joins, and the row is updated in place:
  // 40 + 100 = 140 bytes.
  EXPECT_TRUE(maker.JoinNoise(noise, NoiseReceived{2001 * kMs, 0, std::string(100, 'y')}));
  EXPECT_EQ(noise.Meaning, "140 bytes of noise");
  // The gap is counted from the last piece, at 2001 ms, so 29 ms is long enough to end the run.
  // After a refusal the caller makes a new row with Noise.
  EXPECT_FALSE(maker.JoinNoise(noise, NoiseReceived{2030 * kMs, 0, "x"}));
  TrafficRow second = maker.Noise(NoiseReceived{2030 * kMs, 0, "\r"});
  EXPECT_EQ(second.Meaning, "1 byte of noise");
  const TrafficRow after = maker.Sent(WithMatch(tracker, sent));
  // This noise follows the last by only 1 ms, so it is the request row made in between that ends
  // the run, not a pause.
  EXPECT_FALSE(maker.JoinNoise(second, NoiseReceived{2031 * kMs, 0, "x"}));
  // Noise and frames share one sequence of row numbers.
  EXPECT_EQ(after.Seq, second.Seq + 1);
}

// A row keeps the first 64 bytes of the line and counts the rest, however they come: a frame, a
// run of noise that grows piece by piece, bytes shown four characters wide.
TEST(TrafficRowTest, RowsKeepABoundedPartOfTheirBytesAndCountTheRest) {
  TrafficRowMaker maker;
  RequestTracker tracker;
  constexpr std::size_t kKept = TrafficRowMaker::kMaxWireKept;

  const FrameWritten sent = Written(1000 * kMs, command::kSetSpeed, 255, "0180", FrameKind::SetSpeed);
  const TrafficRow request = maker.Sent(WithMatch(tracker, sent));
  // The longest request used here is 18 bytes: sixteen digits, the '#' and the carriage return.
  EXPECT_EQ(request.Wire, VisibleWire(sent.Wire)) << "a well-formed frame is kept whole";

  FrameReceived garbage;
  garbage.TimeUs = 1010 * kMs;
  garbage.Verdict = FrameVerdict::Unreadable;
  // 200 bytes in all: 64 are kept and 136 counted, the closing carriage return among them.
  garbage.Raw = "#" + std::string(198, 'Q') + "\r";
  const TrafficRow unreadable = maker.Received(WithMatch(tracker, garbage));
  EXPECT_EQ(unreadable.Wire, "#" + std::string(kKept - 1, 'Q') + "… 136 more bytes");

  struct Piece {
    std::string bytes;
    std::string wire;  // the row's wire text after the piece
  };
  // The second piece fills the row to exactly 64 bytes and must add no "more bytes" text; the
  // third goes one past and needs the singular.
  const std::vector<Piece> pieces{
      {std::string(40, 'z'), std::string(40, 'z')},
      {std::string(24, 'y'), std::string(40, 'z') + std::string(24, 'y')},
      {"x", std::string(40, 'z') + std::string(24, 'y') + "… 1 more byte"},
      {std::string(100'000, 'w'), std::string(40, 'z') + std::string(24, 'y') + "… 100001 more bytes"},
  };
  TrafficRow noise = maker.Noise(NoiseReceived{2000 * kMs, 0, pieces[0].bytes});
  EXPECT_EQ(noise.Wire, pieces[0].wire);
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    // Stops the test on failure, since later pieces build on this one. They come 1 ms apart to
    // stay in one run. The cast is needed because braces do not allow narrowing from size_t.
    ASSERT_TRUE(maker.JoinNoise(noise, NoiseReceived{static_cast<std::int64_t>(2000 + i) * kMs, 0, pieces[i].bytes}));
    // The count at the end is rewritten with each piece, not appended: "1 more byte" gives way to
    // "100001 more bytes".
    EXPECT_EQ(noise.Wire, pieces[i].wire) << "piece " << i;
  }
  EXPECT_EQ(noise.NoiseBytes, 100'065);
  EXPECT_EQ(noise.Meaning, "100065 bytes of noise");
  EXPECT_EQ(ColumnText(noise, TrafficColumn::Wire), noise.Wire);

  // Bytes shown as \xHH: the kept part is bounded in bytes of the line, not in characters.
  const TrafficRow binary = maker.Noise(NoiseReceived{3000 * kMs, 0, std::string(1000, '\x01')});
  // 64 kept bytes at four characters each make 256, and 1000 - 64 = 936 are counted. Both sizes
  // are in bytes, so the multi-byte "…" weighs the same on either side.
  EXPECT_EQ(binary.Wire.size(), 4 * kKept + std::string("… 936 more bytes").size());
}

}  // namespace
}  // namespace veltor
