// The device simulator: its request decoding and reply building, the device model, the
// reply faults, the operator commands, and the line layer and program on real pseudo-terminals.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "protocol/command_catalogue.h"
#include "protocol/device_codec.h"
#include "protocol/frame_assembler.h"
#include "protocol/frame_codec.h"
#include "protocol/reply_reading.h"
#include "sim/control_commands.h"
#include "sim/device_model.h"
#include "sim/line_session.h"
#include "sim/pty_plug.h"
#include "sim/reply_faults.h"
#include "sim/serial_line.h"
#include "sim/serve_loop.h"
#include "sim/sim_options.h"

// Checks the simulated device from the inside out: payloads and wire frames as plain strings, then
// the device model and the fault plans, then operator commands run against both, and last a line
// session and the built program on pseudo-terminals. The console's own assembler and reply reader
// judge the simulator's frames, so a reply counts only if the far end can read it. PtyLineTest
// serves the session on a thread in real time, while BusLineTest and the line timing tests pass
// times of their own to Receive and OnTimer. ProgramTest drives a separate process through pipes,
// its link and signals.
extern char** environ;

namespace veltor::sim {
namespace {

using namespace std::chrono_literals;

// The payload the console reads back from a reply wire frame, through its own assembler.
std::string ConsolePayload(const std::string& wire) {
  FrameAssembler assembler;
  const auto frames = assembler.Feed(wire);
  // Any count other than one gives a bracketed text such as 0 frames instead of a payload. It can
  // equal no real payload, so a comparison fails and shows the count; the bus program test expects
  // exactly that text from a unit that stays quiet.
  return frames.size() == 1 ? frames.front() : "<" + std::to_string(frames.size()) + " frames>";
}

// What a flood put on the line: its frames as the console reads them, and how many noise
// bytes came before each frame and after the last.
struct FloodSeen {
  std::vector<ReplyReading> Frames;
  // Holds running totals, not gaps: entry k is all the noise seen before frame k, so with 200
  // noise bytes per frame the entries read 0, 200, 400. It grows in step with Frames, and both
  // share one index.
  std::vector<std::size_t> NoiseBefore;
  std::size_t Noise = 0;
};

// Cuts at each start mark and the next carriage return, and counts whatever lies between the cuts
// as noise. This works only while the noise itself holds no start mark. A frame cut off at the end
// of the bytes is neither listed nor counted, so a caller that looks at half a flood must read
// until the line is quiet.
FloodSeen SplitFlood(const std::string& bytes) {
  FloodSeen seen;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t start = bytes.find('#', i);
    // When no start mark is left, find gives npos, and the min turns that into the end of the
    // bytes: the whole tail counts as noise before the loop ends.
    seen.Noise += std::min(start, bytes.size()) - i;
    if (start == std::string::npos) break;
    const std::size_t end = bytes.find('\r', start);
    if (end == std::string::npos) break;
    FrameAssembler assembler;
    const auto payloads = assembler.Feed(bytes.substr(start, end + 1 - start));
    // A frame the assembler does not hand back is read as an empty payload rather than skipped, so
    // it keeps its place in the list and shows up as a frame that is not accepted.
    seen.Frames.push_back(ReadReply(payloads.size() == 1 ? payloads.front() : ""));
    seen.NoiseBefore.push_back(seen.Noise);
    i = end + 1;
  }
  return seen;
}

// Gives only the payload, without start mark, digit coding or carriage return, because
// DeviceModel::Handle takes a request after the line layer has decoded it.
std::string RequestPayload(int number, std::uint16_t code, std::string_view data = {}) {
  return BuildRequest(ByteHex(number), code, data).Payload;
}

// ---------------------------------------------------------------- request decoding, replies

TEST(DeviceCodec, DecodesEveryRequestTheConsoleBuilds) {
  for (const auto& info : kCommands) {
    std::string data;
    if (info.DataBytes == 1) data = "C8";
    if (info.Code == command::kSetSpeed) data = "01df";  // lowercase digits come back uppercase
    const Request request = BuildRequest("FF", info.Code, data);
    std::string upper = request.Payload;
    // The cast matters: toupper is undefined for a negative char value. The expected text is
    // raised to uppercase because the decoder gives uppercase digits whatever case the request was
    // built with.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(DecodeRequestFrame(request.WireFrame), upper) << info.Name;
  }
}

TEST(DeviceCodec, RejectsWhatIsNotARequestFrame) {
  // A good poll from which several of the bad frames are cut. On the wire each payload digit is
  // its value plus 0x47, written as two lowercase hex digits, so 0 travels as 47 and 4 as 4b. That
  // leaves 0x47 to 0x56 as the digit codes, and the two range cases below lie one step outside.
  const std::string poll = EncodeFrame("0110000187EC");
  const std::vector<std::string> junk = {
      "",
      "#\r",
      poll.substr(0, poll.size() - 1),   // no carriage return
      poll.substr(1),                    // no start mark
      "#474\r",                          // odd number of code characters
      "#4A4748\r",                       // uppercase letter in a digit code
      "#4647\r",                         // 0x46 is below the digit codes
      "#5747\r",                         // 0x57 is above them
      "#GHHIGGGHGHIJQISJ\r",             // a reply frame
      "#47  48\r",
  };
  for (const auto& frame : junk) EXPECT_FALSE(DecodeRequestFrame(frame).has_value()) << frame;
}

TEST(DeviceCodec, ReadsRequestsAndRejectsBadOnes) {
  // The fields are address 01, the digit 1, length 2, code 000E, data 01df and checksum 0813. The
  // reader hands the data back in the case it came in; it is the frame decoder that raises digits
  // to uppercase.
  const RequestReading speed = ReadRequest("0112000E01df0813");
  ASSERT_TRUE(speed.Accepted());
  EXPECT_EQ(speed.Fields.Address, 1);
  EXPECT_EQ(speed.Fields.CommandCode, 0x0E);
  EXPECT_EQ(speed.Fields.Data, "01df");

  struct Case {
    std::string Payload;
    RequestRejection Expected;
  };
  // The first two break the match from either side: one changes the checksum's last digit, the
  // other the address under an unchanged checksum. The third has 11 digits where the shortest
  // request has 12: 2 for the address, 1, 1 for the length, 4 for the code and 4 for the checksum.
  // The length cases compute their checksum over the faulty body, so that only the length can be
  // the reason for refusal.
  const Case cases[] = {
      {"0110000187ED", RequestRejection::ChecksumMismatch},
      {"1110000187EC", RequestRejection::ChecksumMismatch},
      {"0110000187E", RequestRejection::TooShort},
      {"01100001G7EC", RequestRejection::NotHex},
      // Checksums right, but the length digit does not match the data.
      {"01110009" + ComputeCrc("01110009"), RequestRejection::BadLength},
      {"0110000100" + ComputeCrc("0110000100"), RequestRejection::BadLength},
      {"011A0001" + ComputeCrc("011A0001"), RequestRejection::BadLength},
  };
  for (const auto& c : cases) {
    const RequestReading reading = ReadRequest(c.Payload);
    // Must be an ASSERT: the next line dereferences the optional, which is empty when the payload
    // was accepted.
    ASSERT_FALSE(reading.Accepted()) << c.Payload;
    EXPECT_EQ(*reading.Rejection, c.Expected) << c.Payload;
  }
}

TEST(DeviceCodec, BuildsRepliesTheConsoleReads) {
  // Read it as address 01, the digit 1, length 1 counted in bytes, code 0004, data 01 and checksum
  // D5E9. The third example carries seven data bytes and so has length digit 7.
  EXPECT_EQ(BuildReplyPayload(1, 0x04, "01"), "0111000401D5E9");
  EXPECT_EQ(BuildReplyPayload(5, 0x0C, "05"), "0511000C050C14");
  EXPECT_EQ(BuildReplyPayload(1, 0x06, "010064003200C8"), "01170006010064003200C8F90A");
  // Replies use one letter per digit, the letter G plus the digit's value: 0 is G, 1 is H, 4 is K,
  // D is T and E is U. Requests spend two characters on the same code, so a reply of 16 digits
  // takes 18 characters with its marks, and a request of 12 digits takes 26.
  EXPECT_EQ(EncodeReplyFrame("0111000401D5E9"), "#GHHHGGGKGHTLUP\r");
  EXPECT_EQ(EncodeReplyFrame("0511000C050C14"), "#GLHHGGGSGLGSHK\r");
  EXPECT_EQ(EncodeReplyFrame(""), "");

  // Address 200 is C8 in the payload and lies above 127, so a reader that took the byte as signed
  // would fail here. Without data the length digit is 0.
  const std::string payload = BuildReplyPayload(200, 0x0A);
  EXPECT_EQ(ConsolePayload(EncodeReplyFrame(payload)), payload);
  const ReplyReading reading = ReadReply(payload);
  ASSERT_TRUE(reading.Accepted());
  EXPECT_EQ(reading.Fields.Address, 200);
  EXPECT_EQ(reading.Fields.LengthDigit, 0);
  EXPECT_EQ(reading.Fields.CommandCode, 0x0A);

  // Data must be whole bytes in hex: the first has an odd number of digits, the second has letters
  // that are not hex digits. Both are the caller's mistake and throw instead of giving a broken
  // payload.
  EXPECT_THROW(BuildReplyPayload(1, 1, "123"), std::invalid_argument);
  EXPECT_THROW(BuildReplyPayload(1, 1, "XY"), std::invalid_argument);
}

// ---------------------------------------------------------------- device model

class DeviceModelTest : public ::testing::Test {
 protected:
  // The reply payload to a request for `number`, or "" when the device stays quiet.
  std::string Ask(int number, std::uint16_t code, std::string_view data = {}) {
    // The whole result is kept in last, so a test can look at ForUs and Rejection or hand it to
    // ApplyAfterReply. The next Ask overwrites it, and so does AskData, which goes through here.
    last = model.Handle(RequestPayload(number, code, data));
    return last.ReplyPayload.value_or("");
  }
  // The data field of the reply to a request for the device's own number.
  std::string AskData(std::uint16_t code, std::string_view data = {}) {
    // Uses the number the model has now, so it still works after a number change. It expects an
    // accepted reply; a test that looks for silence must call Ask instead.
    const std::string reply = Ask(model.Number(), code, data);
    const ReplyReading reading = ReadReply(reply);
    EXPECT_TRUE(reading.Accepted()) << reply;
    EXPECT_EQ(reading.Fields.CommandCode, code);
    return reading.Fields.Data;
  }
  // No current or setting is negative, so -1 for unreadable data fails the range checks around
  // real values.
  int AskNumber(std::uint16_t code) { return ReadHexNumber(AskData(code)).value_or(-1); }

  // Number 1, 9600 baud and noise seed 7. The framework builds a new fixture for each test, so no
  // state or position in the noise carries over from one test to the next.
  DeviceModel model{1, 9600, 7};
  RequestHandling last;
};

TEST_F(DeviceModelTest, AnswersWithTheExactPayloads) {
  // These pin down the state of a new model as well: the starter is on (01), control is remote
  // (01), and the protection current is 0064, which is 100 A.
  EXPECT_EQ(Ask(1, command::kStarterState), "0111000401D5E9");
  EXPECT_EQ(Ask(1, command::kControlMode), BuildReplyPayload(1, 5, "01"));
  EXPECT_EQ(Ask(1, command::kProtectionCurrent), BuildReplyPayload(1, 8, "0064"));
  model.SetNumber(5);
  EXPECT_EQ(Ask(5, command::kReadNumber), "0511000C050C14");
  EXPECT_EQ(Ask(5, command::kStarterStop), BuildReplyPayload(5, 0x0B));
}

TEST_F(DeviceModelTest, IgnoresOtherNumbersBadChecksumsAndUnknownCodes) {
  EXPECT_EQ(Ask(2, command::kPhaseACurrent), "");
  // ForUs tells the two kinds of silence apart: here the address belongs to someone else, while
  // the unknown code below is addressed to this device and still gets no reply.
  EXPECT_FALSE(last.ForUs);

  last = model.Handle("0110000187ED");
  EXPECT_TRUE(last.Rejection.has_value());
  EXPECT_FALSE(last.ReplyPayload.has_value());

  const std::string unknownBody = "0110000F";
  // The checksum is computed for the altered body, so the unknown code is the only thing left to
  // refuse. With a wrong checksum the model would stop earlier and the test would prove nothing
  // about codes.
  last = model.Handle(unknownBody + ComputeCrc(unknownBody));
  EXPECT_TRUE(last.ForUs);
  EXPECT_FALSE(last.ReplyPayload.has_value());

  // A poll with data it does not take is not answered either.
  const std::string pollWithData = "0111000101";
  last = model.Handle(pollWithData + ComputeCrc(pollWithData));
  EXPECT_FALSE(last.ReplyPayload.has_value());
}

TEST_F(DeviceModelTest, CurrentsFollowTheLoadWhileTheStarterIsOn) {
  model.SetLoad({100, 200, 50});
  // The readings carry noise, so one sample would say little. Fifty rounds must all stay within 2
  // percent of the load: 2 A at 100, 4 A at 200 and 1 A at 50.
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(AskData(command::kPhaseACurrent).size(), 4u);
    EXPECT_NEAR(AskNumber(command::kPhaseACurrent), 100, 2);
    EXPECT_NEAR(AskNumber(command::kPhaseBCurrent), 200, 4);
    EXPECT_NEAR(AskNumber(command::kPhaseCCurrent), 50, 1);
  }
  model.SetStarter(false);
  EXPECT_EQ(AskData(command::kStarterState), "00");
  for (int i = 0; i < 50; ++i) EXPECT_LE(AskNumber(command::kPhaseBCurrent), 1);
}

TEST_F(DeviceModelTest, SameSeedGivesTheSameNoise) {
  // Number, rate and seed equal the fixture's own. Both models must also get the same requests in
  // the same order, as the loop sees to, since the noise is compared reading by reading.
  DeviceModel other{1, 9600, 7};
  for (int i = 0; i < 20; ++i) {
    const std::string request = RequestPayload(1, command::kPhaseACurrent);
    EXPECT_EQ(model.Handle(request).ReplyPayload, other.Handle(request).ReplyPayload);
  }
}

TEST_F(DeviceModelTest, StarterObeysOnlyInRemoteControl) {
  struct Step {
    ControlMode Mode;
    std::uint16_t Code;
    bool StarterAfter;
  };
  // The steps build on each other. The starter is off when the start in local control is tried and
  // on when the stop in local control is tried, so each refused command would show as a change if
  // it were obeyed. Reordering the rows can take that proof away.
  const Step steps[] = {
      {ControlMode::Remote, command::kStarterStop, false},
      {ControlMode::Local, command::kStarterStart, false},
      {ControlMode::Remote, command::kStarterStart, true},
      {ControlMode::Local, command::kStarterStop, true},
  };
  for (const auto& step : steps) {
    model.SetMode(step.Mode);
    EXPECT_EQ(Ask(1, step.Code), BuildReplyPayload(1, step.Code)) << "acknowledged either way";
    EXPECT_EQ(model.StarterOn(), step.StarterAfter);
  }
  model.SetMode(ControlMode::Local);
  EXPECT_EQ(AskData(command::kControlMode), "00");
}

TEST_F(DeviceModelTest, ProtectionCurrentIsSetWithinItsRange) {
  // Data is one hex byte in amperes: C8 is 200, the top of the range, and 05 is the bottom. The
  // bad values below are 4, 201 and 0, and unlike a refused starter command they get no reply at
  // all.
  EXPECT_EQ(Ask(1, command::kSetProtectionCurrent, "C8"), BuildReplyPayload(1, 9));
  EXPECT_EQ(AskNumber(command::kProtectionCurrent), 200);
  EXPECT_EQ(Ask(1, command::kSetProtectionCurrent, "05"), BuildReplyPayload(1, 9));
  EXPECT_EQ(AskNumber(command::kProtectionCurrent), 5);
  for (const char* bad : {"04", "C9", "00"}) {
    EXPECT_EQ(Ask(1, command::kSetProtectionCurrent, bad), "") << bad;
    // The setting was left at 5 by the last good request, so a refused value that was stored or
    // clamped would be seen here.
    EXPECT_EQ(model.ProtectionCurrent(), 5) << bad;
  }
}

TEST_F(DeviceModelTest, AlarmsComeInTheSevenByteReport) {
  struct Case {
    std::array<int, 3> Load;
    bool Starter;
    const char* OvercurrentFlag;
    const char* AsymmetryFlag;
  };
  // The limits at work are the model's 100 A protection setting and the spread between the highest
  // and lowest phase. Loads of 90, 95 and 92 lie 5 A apart and raise nothing, while 90, 60 and 92
  // lie 32 A apart.
  const Case cases[] = {
      {{90, 95, 92}, true, "00", "00"},
      {{90, 101, 92}, true, "01", "00"},   // phase B above the 100 A setting
      {{90, 60, 92}, true, "00", "01"},    // phases 32 A apart
      {{150, 150, 20}, true, "01", "01"},
      {{150, 150, 20}, false, "00", "00"}, // nothing flows with the starter off
  };
  for (const auto& c : cases) {
    model.SetLoad(c.Load);
    model.SetStarter(c.Starter);
    const std::string over = AskData(command::kOvercurrentReport);
    const std::string asym = AskData(command::kAsymmetryReport);
    ASSERT_EQ(over.size(), 14u);
    ASSERT_EQ(asym.size(), 14u);
    // The seven bytes are one flag byte and three currents of two bytes each, 14 digits in all.
    // For example 01 0064 0032 00C8 means the alarm is on, with 100, 50 and 200 A.
    EXPECT_EQ(over.substr(0, 2), c.OvercurrentFlag) << c.Load[1];
    EXPECT_EQ(asym.substr(0, 2), c.AsymmetryFlag) << c.Load[1];
    const auto report = ReadAlarmReport(over);
    ASSERT_TRUE(report.has_value());
    const int expectedB = c.Starter ? c.Load[1] : 0;
    EXPECT_NEAR(report->PhaseB, expectedB, 3);
  }

  // The last row above left the starter off, so no current flows and the load could raise no alarm
  // by itself. The flags that follow therefore come from forcing alone, and going back to
  // automatic clears the flag at once.
  model.SetLoad({10, 10, 10});
  model.ForceOvercurrent(AlarmForce::Forced);
  model.ForceAsymmetry(AlarmForce::Forced);
  EXPECT_EQ(AskData(command::kOvercurrentReport).substr(0, 2), "01");
  EXPECT_EQ(AskData(command::kAsymmetryReport).substr(0, 2), "01");
  model.ForceOvercurrent(AlarmForce::Automatic);
  EXPECT_EQ(AskData(command::kOvercurrentReport).substr(0, 2), "00");
}

TEST_F(DeviceModelTest, NewNumberAndSpeedTakeEffectAfterTheReply) {
  EXPECT_EQ(Ask(1, command::kSetNumber, "25"), BuildReplyPayload(1, 0x0D));
  EXPECT_EQ(model.Number(), 1) << "the reply still goes out under the old number";
  // The change waits in last until the caller says the reply is out. ApplyAfterReply must come
  // before the next Ask, which would overwrite the pending number.
  model.ApplyAfterReply(last);
  EXPECT_EQ(model.Number(), 0x25);
  EXPECT_EQ(Ask(1, command::kReadNumber), "");
  EXPECT_EQ(Ask(0x25, command::kReadNumber), BuildReplyPayload(0x25, 0x0C, "25"));

  // Each speed is set in turn and really applied, so the model ends at the table's final entry.
  // The check for 19200 at the end of the test relies on that entry coming last.
  for (const auto& speed : kSpeedCodes) {
    EXPECT_EQ(Ask(0x25, command::kSetSpeed, speed.Code), BuildReplyPayload(0x25, 0x0E)) << speed.Rate;
    ASSERT_TRUE(last.NewBaud.has_value());
    EXPECT_EQ(*last.NewBaud, speed.Baud);
    model.ApplyAfterReply(last);
    EXPECT_EQ(model.Baud(), speed.Baud);
  }
  EXPECT_EQ(Ask(0x25, command::kSetSpeed, "0078"), "");
  EXPECT_EQ(Ask(0x25, command::kSetNumber, "00"), "");
  // A refused request leaves nothing to apply: the number stays 0x25, which is 37, and the speed
  // stays where the loop left it.
  model.ApplyAfterReply(last);
  EXPECT_EQ(model.Number(), 0x25);
  EXPECT_EQ(model.Baud(), 19200);
}

// ---------------------------------------------------------------- reply faults

std::string Joined(const ReplyPlan& plan) {
  std::string bytes;
  for (const auto& piece : plan.Pieces) bytes += piece.Bytes;
  return bytes;
}

TEST(ReplyFaults, EachFaultShapesTheReplyAsNamed) {
  const std::string payload = BuildReplyPayload(1, 1, "0123");
  const std::string frame = EncodeReplyFrame(payload);
  // One generator serves every plan in the test, so each of the 30 rounds below draws fresh
  // positions and noise, while the fixed seed makes a failure repeat.
  Rng rng(3);

  const ReplyPlan clean = PlanReply(frame, FaultSettings{}, rng);
  ASSERT_EQ(clean.Pieces.size(), 1u);
  EXPECT_EQ(clean.Pieces[0].Bytes, frame);
  EXPECT_EQ(clean.Pieces[0].PauseBefore, kTurnaround);
  EXPECT_TRUE(clean.IntactOnTime());

  for (int i = 0; i < 30; ++i) {
    FaultSettings faults;
    faults.Drop = 1;
    const ReplyPlan dropped = PlanReply(frame, faults, rng);
    EXPECT_TRUE(dropped.Dropped);
    EXPECT_TRUE(dropped.Pieces.empty());

    // Resetting to the defaults before each setting keeps one fault active at a time; otherwise
    // the drop chance of 1 would swallow every later plan. A chance of 1 also makes the outcome
    // certain, so no round depends on luck.
    faults = {};
    faults.Corrupt = 1;
    const ReplyPlan corrupted = PlanReply(frame, faults, rng);
    const std::string bad = Joined(corrupted);
    ASSERT_EQ(bad.size(), frame.size());
    int differences = 0;
    for (std::size_t k = 0; k < frame.size(); ++k) differences += bad[k] != frame[k];
    EXPECT_EQ(differences, 1);
    EXPECT_EQ(bad.front(), '#');
    // Both marks stay whole, so the console still sees one complete frame and the damage has to be
    // caught by the checksum inside it.
    EXPECT_EQ(bad.back(), '\r');
    const std::string seen = ConsolePayload(bad);
    EXPECT_EQ(seen.size(), payload.size()) << "still a letter, so the payload keeps its length";
    EXPECT_FALSE(ReadReply(seen).Accepted());
    EXPECT_FALSE(corrupted.IntactOnTime());

    faults = {};
    faults.Split = 1;
    const ReplyPlan split = PlanReply(frame, faults, rng);
    ASSERT_EQ(split.Pieces.size(), 2u);
    EXPECT_EQ(split.Pieces[1].PauseBefore, kSplitPause);
    EXPECT_EQ(Joined(split), frame);
    EXPECT_TRUE(split.IntactOnTime());

    faults = {};
    faults.Garbage = 1;
    const ReplyPlan noisy = PlanReply(frame, faults, rng);
    ASSERT_EQ(noisy.Pieces.size(), 2u);
    const std::string all = Joined(noisy);
    // The noise may not contain a start mark, since the console would take it for the beginning of
    // a frame and could lose the real one.
    EXPECT_EQ(std::count(all.begin(), all.end(), '#'), 1);
    EXPECT_EQ(ConsolePayload(all), payload);
    EXPECT_TRUE(noisy.IntactOnTime());
  }

  FaultSettings late;
  late.Late = true;
  const ReplyPlan delayed = PlanReply(frame, late, rng);
  // With no delay given, lateness adds 400 ms to the normal turnaround. The bytes themselves are
  // intact, yet the reply does not count as intact and on time.
  EXPECT_EQ(delayed.Pieces.front().PauseBefore, kTurnaround + 400ms);
  EXPECT_FALSE(delayed.IntactOnTime());
}

// ---------------------------------------------------------------- operator commands

TEST(ControlCommands, ChangeTheDeviceAndTheFaults) {
  DeviceModel model{1, 9600, 1};
  FaultSettings faults;
  int rateSeen = 0;
  ControlContext context;
  // The commands act on these very objects, as the checks on model and faults below show, so both
  // must outlive the context. The empty third field is the unit's own counters, which only a bus
  // supplies.
  context.Units.push_back({model, faults, {}});
  context.Counters = [] { return std::string("frames=0"); };
  context.RateChanged = [&](int baud) { rateSeen = baud; };
  // Keeps only the reply text. The quit flag is lost here, which is why the check for quit calls
  // RunControlCommand directly.
  auto run = [&](const char* line) { return RunControlCommand(line, context).Reply; };

  EXPECT_EQ(run("load 10 20 30"), "ok load 10 20 30 A");
  EXPECT_EQ(model.Load(), (std::array<int, 3>{10, 20, 30}));
  // A single current stands for all three phases, and spare blanks do not matter. Two currents are
  // an error, as the list of bad lines shows.
  EXPECT_EQ(run("  load   55 "), "ok load 55 55 55 A");
  run("mode local");
  EXPECT_EQ(model.Mode(), ControlMode::Local);
  run("starter off");
  EXPECT_FALSE(model.StarterOn());
  run("protection 150");
  EXPECT_EQ(model.ProtectionCurrent(), 150);
  run("number 37");
  EXPECT_EQ(model.Number(), 37);
  run("rate 4800");
  EXPECT_EQ(model.Baud(), 4800);
  EXPECT_EQ(rateSeen, 4800);
  run("fault drop 0.25");
  run("fault corrupt 1");
  run("fault split 0.5");
  run("fault garbage 0.1");
  run("fault late on 250");
  run("silent on");
  EXPECT_EQ(faults.Drop, 0.25);
  EXPECT_EQ(faults.Corrupt, 1.0);
  EXPECT_EQ(faults.Split, 0.5);
  EXPECT_EQ(faults.Garbage, 0.1);
  EXPECT_TRUE(faults.Late);
  EXPECT_EQ(faults.LateDelay, 250ms);
  EXPECT_TRUE(faults.Silent);
  run("alarm overcurrent on");
  EXPECT_TRUE(model.OvercurrentAlarm());

  const std::string status = run("status");
  EXPECT_NE(status.find("number=37 rate=4800 mode=local starter=off"), std::string::npos) << status;
  EXPECT_NE(status.find("silent=on"), std::string::npos) << status;
  EXPECT_NE(status.find("status counters frames=0"), std::string::npos) << status;

  run("fault off");
  EXPECT_EQ(faults.Drop, 0.0);
  EXPECT_FALSE(faults.Silent);
  EXPECT_FALSE(faults.Late);

  // Several lines sit one step outside a range: protection takes 5 to 200, a number 1 to 255, and
  // a chance cannot exceed 1. The rest have a wrong word, a missing value or an unknown command.
  for (const char* bad : {"load 1 2", "load -5", "load x", "mode far", "starter maybe", "protection 4",
                          "protection 201", "number 0", "number 256", "rate 14400", "fault drop 1.5",
                          "fault drop", "fault bounce 0.1", "fault late soon", "alarm fire on", "jump"}) {
    // Searching backwards from position 0 can only match at the very start, so a result of 0 means
    // the reply begins with the text. The same idiom is used for prefixes in the rest of the
    // tests.
    EXPECT_EQ(run(bad).rfind("error:", 0), 0u) << bad;
  }
  EXPECT_EQ(model.Number(), 37);
  EXPECT_EQ(model.ProtectionCurrent(), 150);
  EXPECT_NE(run("help").find("fault late on|off [MS]"), std::string::npos);
  EXPECT_TRUE(RunControlCommand("quit", context).Quit);
  EXPECT_EQ(run(""), "");
}

TEST(ControlCommands, OnABusNameTheUnitOrApplyToAll) {
  DeviceModel seven{7, 9600, 1};
  DeviceModel eight{8, 9600, 2};
  DeviceModel twelve{12, 9600, 3};
  FaultSettings faults[3];
  std::vector<int> ratesSeen;
  ControlContext context;
  // Units are held in this order and addressed inside the session by index, so number 8 is index
  // 1. Operators name the number, and the commands find the unit by it.
  context.Units.push_back({seven, faults[0], [] { return std::string("frames=1"); }});
  context.Units.push_back({eight, faults[1], [] { return std::string("frames=2"); }});
  context.Units.push_back({twelve, faults[2], [] { return std::string("frames=3"); }});
  context.Counters = [] { return std::string("frames=9"); };
  context.RateChanged = [&](int baud) { ratesSeen.push_back(baud); };
  auto run = [&](const char* line) { return RunControlCommand(line, context).Reply; };

  struct Case {
    const char* Line;
    const char* Reply;
  };
  // The lines run in order against the same units. Once unit 8 becomes 20, the number 8 is unknown
  // and 20 works. For load the count of values decides: one or three mean all units, two or four
  // start with a unit. So load 10 20 30 sets every unit, and load 7 30 sets unit 7 only.
  const Case cases[] = {
      {"fault 8 drop 0.2", "ok unit 8: fault drop 0.2"},
      {"load 12 60 60 61", "ok unit 12: load 60 60 61 A"},
      {"load 7 30", "ok unit 7: load 30 30 30 A"},
      {"silent 7 on", "ok unit 7: silent on"},
      {"rate 12 19200", "ok unit 12: rate 19200"},
      {"number 8 20", "ok unit 8: number 20"},
      {"mode 20 local", "ok unit 20: mode local"},
      {"alarm 12 asymmetry on", "ok unit 12: alarm asymmetry on"},
      {"protection 150", "ok all units: protection 150"},
      {"load 10 20 30", "ok all units: load 10 20 30 A"},
      {"fault 20 late on 250", "ok unit 20: fault late on 250 ms"},
      {"number 20 12", "error: unit 12 is already on the line"},
      {"number 30", "error: usage on a bus: number UNIT N"},
      {"fault 9 drop 1", "error: no unit 9 on the line (units 7, 20, 12)"},
      {"load 12 1 2 3 4", "error: usage: load A [B C]"},
      {"fault 8 drop 0.5", "error: no unit 8 on the line (units 7, 20, 12)"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.Line), c.Reply) << c.Line;

  // Unit 7 was set to 30 A and unit 12 to 60, 60 and 61 A before the command for all units, so
  // equal loads here show that the later command replaced both.
  EXPECT_EQ(seven.Load(), (std::array<int, 3>{10, 20, 30}));
  EXPECT_EQ(twelve.Load(), (std::array<int, 3>{10, 20, 30}));
  // The later attempt to set 0.5 named unit 8 after it had become 20, so it was refused and the
  // first value stands.
  EXPECT_EQ(faults[1].Drop, 0.2);
  EXPECT_EQ(faults[0].Drop, 0.0);
  EXPECT_TRUE(faults[0].Silent);
  EXPECT_FALSE(faults[2].Silent);
  EXPECT_TRUE(faults[1].Late);
  EXPECT_EQ(eight.Number(), 20);
  EXPECT_EQ(eight.Mode(), ControlMode::Local);
  EXPECT_EQ(seven.Mode(), ControlMode::Remote);
  EXPECT_EQ(twelve.Baud(), 19200);
  EXPECT_EQ(seven.Baud(), 9600);
  // Only the one accepted rate command reported a change, and it did so although the other two
  // units stayed at 9600.
  EXPECT_EQ(ratesSeen, std::vector<int>{19200});
  EXPECT_EQ(eight.ProtectionCurrent(), 150);
  EXPECT_EQ(twelve.AsymmetryForce(), AlarmForce::Forced);
  EXPECT_EQ(seven.AsymmetryForce(), AlarmForce::Automatic);

  const std::string status = run("status");
  // On a bus the labels carry the unit's present number, so the second unit appears as 20, not 8.
  // With a single unit the labels have no such suffix.
  for (const char* part : {"status device.7 number=7 rate=9600 mode=remote", "status faults.7 drop=0 ",
                           "silent=on", "status counters.7 frames=1", "status device.20 number=20",
                           "status faults.20 drop=0.2", "status device.12 number=12 rate=19200",
                           "status counters.12 frames=3"}) {
    EXPECT_NE(status.find(part), std::string::npos) << part << "\n" << status;
  }
  EXPECT_EQ(status.substr(status.rfind('\n') + 1), "status counters frames=9") << "the line's counters come last";

  // Without a unit number this clears every unit's faults, and silence counts as one of them.
  run("fault off");
  EXPECT_EQ(faults[1].Drop, 0.0);
  EXPECT_FALSE(faults[0].Silent);
}

TEST(ControlCommands, TheEchoIsTheLines) {
  DeviceModel seven{7, 9600, 1};
  DeviceModel eight{8, 9600, 2};
  FaultSettings faults[2];
  LineFaults converter;
  ControlContext context;
  context.Units.push_back({seven, faults[0], {}});
  context.Units.push_back({eight, faults[1], {}});
  // The echo belongs to the converter on the line, so it is kept apart from the units' faults.
  // Naming a unit with it is an error, as the line with unit 8 below shows.
  context.Converter = &converter;
  auto run = [&](const char* line) { return RunControlCommand(line, context).Reply; };

  EXPECT_EQ(run("fault echo on"), "ok fault echo 1");
  EXPECT_EQ(converter.Echo, 1.0);
  EXPECT_EQ(run("fault echo 0.25"), "ok fault echo 0.25");
  EXPECT_EQ(converter.Echo, 0.25);
  for (const char* bad : {"fault echo", "fault echo 2", "fault echo maybe", "fault 8 echo 1", "fault echo 1 2"}) {
    EXPECT_EQ(run(bad).rfind("error:", 0), 0u) << bad;
  }
  // None of the refused lines changed the chance, not even the one whose first value was valid but
  // was followed by another word.
  EXPECT_EQ(converter.Echo, 0.25);
  const std::string status = run("status");
  EXPECT_EQ(status.substr(status.rfind('\n') + 1), "status line echo=0.25");
  run("fault 8 off");
  EXPECT_EQ(converter.Echo, 0.25) << "one unit's faults are not the line's";
  run("fault off");
  EXPECT_EQ(converter.Echo, 0.0);
  run("fault echo off");
  EXPECT_EQ(converter.Echo, 0.0);
}

TEST(ControlCommands, FloodTakesBytesFramesAndSeconds) {
  DeviceModel seven{7, 9600, 1};
  DeviceModel eight{8, 9600, 2};
  FaultSettings faults[2];
  ControlContext context;
  context.Units.push_back({seven, faults[0], {}});
  context.Units.push_back({eight, faults[1], {}});
  std::vector<std::string> floods;
  // Records what the command hands over, so the test can check both the accepted floods and, by
  // their absence, the refused ones. The first value is the unit's index, not its number.
  context.Flood = [&](std::size_t unit, std::uint64_t bytes, std::uint64_t frames, double seconds) {
    std::ostringstream out;
    out << unit << " " << bytes << " " << frames << " " << seconds;
    floods.push_back(out.str());
  };
  context.StopFlood = [&] { floods.push_back("off"); };
  auto run = [&](const char* line) { return RunControlCommand(line, context).Reply; };

  EXPECT_EQ(run("flood 1000000 10000 1"), "ok flood 1000000 bytes 10000 frames over 1 s");
  // The unit is optional: three values flood in the name of the first unit, index 0, and four
  // values start with a unit number, here 8, which reaches the callback as index 1.
  EXPECT_EQ(run("flood 8 500 0 0.5"), "ok flood 500 bytes 0 frames of unit 8 over 0.5 s");
  EXPECT_EQ(run("flood off"), "ok flood off");
  for (const char* bad : {"flood", "flood 1 2", "flood -1 2 3", "flood 1 2 x", "flood 1 2 3601", "flood 9 1 2 3",
                          "flood 1000000001 1 1", "flood 1 10000001 1", "flood 1 2 3 4 5"}) {
    EXPECT_EQ(run(bad).rfind("error:", 0), 0u) << bad;
  }
  // Exactly three entries: none of the bad lines may reach a callback, so an oversized request is
  // stopped before any flood begins.
  EXPECT_EQ(floods, (std::vector<std::string>{"0 1000000 10000 1", "1 500 0 0.5", "off"}));
}

TEST(ControlCommands, UnitNumbersFromAList) {
  EXPECT_EQ(ParseUnitNumbers("7"), std::vector<int>{7});
  // Ranges include both ends, and the result is sorted whatever the order in the list. Here 12-15
  // gives four numbers and the whole list six.
  EXPECT_EQ(ParseUnitNumbers("12-15,8,7"), (std::vector<int>{7, 8, 12, 13, 14, 15}));
  EXPECT_EQ(ParseUnitNumbers("1,255"), (std::vector<int>{1, 255}));
  EXPECT_EQ(ParseUnitNumbers("5-5"), std::vector<int>{5});
  // Besides bad syntax and numbers outside 1 to 255, a number named twice is refused, even when
  // one of the two lies inside a range, as with 5-9,9.
  for (const char* bad : {"", "0", "256", "7,", ",7", "7,,8", "a", "7-", "-7", "9-8", "7,7", "5-9,9", "7 8", "1-2-3"}) {
    EXPECT_THROW(ParseUnitNumbers(bad), std::invalid_argument) << bad;
  }
}

// ---------------------------------------------------------------- line layer on a pty

// Reads `fd` until a carriage return has come or `limit` has passed.
std::string ReadUntilCarriageReturn(int fd, std::chrono::milliseconds limit) {
  std::string received;
  // The end time is fixed once and the remaining time worked out on every pass, so bytes that
  // trickle in cannot stretch the wait beyond the limit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (received.find('\r') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) break;
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[256];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
  }
  // May hold no carriage return when time ran out, or bytes past it when one read brought more.
  // Callers pass the result through the assembler, which sorts that out.
  return received;
}

// A pseudo-terminal moves bytes at its own speed whatever rate is set; the rate matters because
// the simulator compares it with each unit's own. The function has to return void for the ASSERT
// macros to compile, and a failed one leaves only this function, not the calling test.
void SetConsoleRate(int fd, int baud) {
  termios settings{};
  ASSERT_EQ(tcgetattr(fd, &settings), 0);
  // Raw mode keeps the terminal from changing the bytes: by default it may turn carriage returns
  // into newlines, hold input back until a line ends and echo what arrives, so replies could be
  // altered or sent back to the simulator.
  cfmakeraw(&settings);
  cfsetispeed(&settings, BaudConstant(baud));
  cfsetospeed(&settings, BaudConstant(baud));
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &settings), 0);
}

// The simulator's line layer serving a pty on a thread; the test is the console on the far end.
class PtyLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    line = OpenPtyLine(9600);
    session = std::make_unique<LineSession>(*line, model, 11);
    console = open(line->PeerPath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(console, 0);
    // The rate is set before the serving thread starts, so the session's first request already
    // finds both ends agreeing.
    SetConsoleRate(console, 9600);
    ASSERT_EQ(pipe(stop), 0);
    server = std::thread([this] { Serve(*session, stop[0], -1, [](const std::string&) { return true; }); });
  }
  void TearDown() override {
    // Already joined when the test called StopServing. Otherwise the thread must end here, before
    // the pipe is closed and the session it uses is destroyed; destroying a joinable thread would
    // end the whole test program.
    if (server.joinable()) {
      [[maybe_unused]] const ssize_t n = write(stop[1], "x", 1);
      server.join();
    }
    close(stop[0]);
    close(stop[1]);
    if (console >= 0) close(console);
  }
  // Call it before reading the session's counters. The serving thread updates them while it runs,
  // and the join makes sure its last writes are done and visible.
  void StopServing() {
    [[maybe_unused]] const ssize_t n = write(stop[1], "x", 1);
    server.join();
  }
  // Sends a request and returns the payload of the reply frame the console assembles, or "".
  std::string Ask(int number, std::uint16_t code, std::string_view data = {},
                       std::chrono::milliseconds wait = 500ms) {
    const std::string frame = BuildRequest(ByteHex(number), code, data).WireFrame;
    EXPECT_EQ(write(console, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    const std::string received = ReadUntilCarriageReturn(console, wait);
    // Silence becomes an empty string here, unlike in the raw use of ConsolePayload, so a test can
    // compare with an empty string when no reply is due.
    return received.empty() ? "" : ConsolePayload(received);
  }

  // The order of these members matters: they are destroyed from the bottom up, so the session goes
  // before the line and the model it works on.
  DeviceModel model{1, 9600, 5};
  std::unique_ptr<SerialLine> line;
  std::unique_ptr<LineSession> session;
  int console = -1;
  int stop[2] = {-1, -1};
  std::thread server;
};

TEST_F(PtyLineTest, AnswersAPollAtTheLinePace) {
  model.SetLoad({123, 123, 123});
  const auto start = std::chrono::steady_clock::now();
  const std::string payload = Ask(1, command::kPhaseACurrent);
  const auto took = std::chrono::steady_clock::now() - start;
  const ReplyReading reading = ReadReply(payload);
  ASSERT_TRUE(reading.Accepted()) << payload;
  EXPECT_EQ(reading.Fields.Address, 1);
  EXPECT_EQ(reading.Fields.CommandCode, 1);
  EXPECT_NEAR(ReadHexNumber(reading.Fields.Data).value_or(0), 123, 3);
  // 18 characters of 10 bits at 9600 baud cannot arrive in less than about 19 ms.
  EXPECT_GE(took, 15ms);

  // Nothing is expected, so the wait is cut to 150 ms; it still has to be clearly longer than the
  // roughly 50 ms a request and reply would need.
  EXPECT_EQ(Ask(2, command::kPhaseACurrent, {}, 150ms), "") << "another number";
  StopServing();
  // Good counts every request that could be read, including the one for number 2. Only one of the
  // two led to a reply.
  EXPECT_EQ(session->Counters().Good, 2u);
  EXPECT_EQ(session->Counters().OtherNumber, 1u);
  EXPECT_EQ(session->Counters().IntactOnTime, 1u);
}

TEST_F(PtyLineTest, HearsNothingWhileTheLineRunsAtAnotherRate) {
  // Only the console's side changes; the unit stays at 9600. The request arrives undamaged but
  // counts as heard at the wrong rate and is dropped, and going back to 9600 is enough to be
  // answered again.
  SetConsoleRate(console, 4800);
  EXPECT_EQ(Ask(1, command::kReadNumber, {}, 300ms), "");
  SetConsoleRate(console, 9600);
  EXPECT_EQ(Ask(1, command::kReadNumber), BuildReplyPayload(1, 0x0C, "01"));
  StopServing();
  EXPECT_EQ(session->Counters().WrongRate, 1u);
  EXPECT_EQ(session->Counters().Replies, 1u);
}

TEST_F(PtyLineTest, NewSpeedAndNumberHoldFromTheNextRequest) {
  // The acknowledgement still reaches the console at the old speed. From then on the unit is at
  // 19200, so the same console goes unheard until it follows; 003b is the code for that speed.
  EXPECT_EQ(Ask(1, command::kSetSpeed, "003b"), BuildReplyPayload(1, 0x0E));
  EXPECT_EQ(Ask(1, command::kReadNumber, {}, 200ms), "") << "still at 9600 on the console side";
  SetConsoleRate(console, 19200);
  // The same rule holds for the number: the reply comes from number 1, and after it only 0x2A,
  // which is 42, is answered.
  EXPECT_EQ(Ask(1, command::kSetNumber, "2A"), BuildReplyPayload(1, 0x0D));
  EXPECT_EQ(Ask(1, command::kReadNumber, {}, 200ms), "");
  EXPECT_EQ(Ask(0x2A, command::kReadNumber), BuildReplyPayload(0x2A, 0x0C, "2A"));
}

// A line session driven by hand: each request is fed in and the session's clock run on to
// its last deadline at once, so the test needs no thread and no waiting for the line's pace.
class BusLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    line = OpenPtyLine(9600);
    // Reads must not block, because the tests run the session and the console on one thread and a
    // blocked read would stop both.
    console = open(line->PeerPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(console, 0);
    SetConsoleRate(console, 9600);
    // The units get indexes 0, 1 and 2 in this order, and Faults and UnitCounters take those
    // indexes, not the numbers 7, 8 and 12.
    session = std::make_unique<LineSession>(*line, std::vector<DeviceModel*>{&seven, &eight, &twelve}, 21);
    session->SetTraffic(&traffic);
  }
  void TearDown() override { close(console); }

  // The reply payload to one request, or "" when no reply was sent.
  std::string Ask(int number, std::uint16_t code) {
    const std::string frame = BuildRequest(ByteHex(number), code).WireFrame;
    session->Receive(frame, Clock::now());
    bool sent = false;
    // Each deadline is passed in as the present time, which plays the whole reply without waiting.
    // A request that nobody answers sets no deadline, so sent stays false and the 500 ms read is
    // skipped.
    while (const auto due = session->NextDeadline()) {
      session->OnTimer(*due);
      sent = true;
    }
    if (!sent) return "";
    return ConsolePayload(ReadUntilCarriageReturn(console, 500ms));
  }
  // Every byte the console receives for one request, the session run to its end.
  std::string Exchange(const std::string& frame) {
    // Unlike Ask, it does not stop at the first carriage return but reads until the line has been
    // quiet for 50 ms, so an echo and the reply behind it both come back.
    session->Receive(frame, Clock::now());
    while (const auto due = session->NextDeadline()) session->OnTimer(*due);
    std::string received;
    pollfd pfd{console, POLLIN, 0};
    while (poll(&pfd, 1, 50) == 1) {
      char buffer[256];
      const ssize_t n = read(console, buffer, sizeof buffer);
      if (n <= 0) break;
      received.append(buffer, static_cast<std::size_t>(n));
    }
    return received;
  }
  int Current(int number) {
    const ReplyReading reading = ReadReply(Ask(number, command::kPhaseACurrent));
    // Also checks who answered: a reply with another unit's address gives -1, so a current read
    // from the wrong device cannot pass.
    if (!reading.Accepted() || reading.Fields.Address != number) return -1;
    return ReadHexNumber(reading.Fields.Data).value_or(-1);
  }

  DeviceModel seven{7, 9600, 1};
  DeviceModel eight{8, 9600, 2};
  DeviceModel twelve{12, 9600, 3};
  std::unique_ptr<SerialLine> line;
  std::unique_ptr<LineSession> session;
  std::ostringstream traffic;
  int console = -1;
};

TEST_F(BusLineTest, EachUnitAnswersItsOwnNumberWithItsOwnStateRateAndFaults) {
  seven.SetLoad({10, 10, 10});
  eight.SetLoad({80, 80, 80});
  twelve.SetLoad({120, 120, 120});
  EXPECT_NEAR(Current(7), 10, 1);
  EXPECT_NEAR(Current(8), 80, 2);
  EXPECT_NEAR(Current(12), 120, 3);
  EXPECT_EQ(Ask(9, command::kPhaseACurrent), "");

  // Index 1 is unit 8. The other units on the same line keep answering, as the next reading of
  // unit 7 shows.
  session->Faults(1).Silent = true;
  EXPECT_EQ(Ask(8, command::kPhaseACurrent), "");
  EXPECT_NEAR(Current(7), 10, 1);

  // Units on one line may run at different rates. The console can match only one of them at a
  // time, so each change of rate loses the others.
  twelve.SetBaud(19200);
  EXPECT_EQ(Ask(12, command::kReadNumber), "") << "unit 12 does not understand 9600 baud";
  SetConsoleRate(console, 19200);
  EXPECT_EQ(Ask(12, command::kReadNumber), BuildReplyPayload(12, 0x0C, "0C"));
  EXPECT_EQ(Ask(7, command::kReadNumber), "") << "unit 7 does not understand 19200 baud";

  const LineCounters& s = session->UnitCounters(0);
  const LineCounters& e = session->UnitCounters(1);
  const LineCounters& t = session->UnitCounters(2);
  EXPECT_EQ(s.Replies, 2u);
  EXPECT_EQ(s.WrongRate, 2u) << "both 19200 baud frames";
  EXPECT_EQ(e.Replies, 1u);
  // Five frames came after unit 8 fell silent. Two were sent at 19200 and count as wrong rate,
  // which leaves three at its own rate: those for 8, 7 and 12.
  EXPECT_EQ(e.Silent, 3u) << "a silent unit hears nothing it could read";
  EXPECT_EQ(t.Replies, 2u);
  EXPECT_EQ(t.WrongRate, 1u) << "the one 9600 baud frame after its change";
  const LineCounters total = session->Counters();
  // The nine frames are four before the silence, three at 9600 after it and two at 19200. Every
  // unit counts each frame on the line, while the total counts it once. Replies add up over the
  // units: 2, 1 and 2 make 5.
  EXPECT_EQ(total.Frames, 9u);
  EXPECT_EQ(s.Frames, 9u);
  EXPECT_EQ(total.Replies, 5u);
  EXPECT_EQ(total.IntactOnTime, 5u);

  const std::string log = traffic.str();
  for (const char* part : {"unit 8: silent: not heard", "for number 9: no such unit, ignored",
                           "unit 12: line at 9600 baud, device at 19200: not heard", "unit 7: phase A current"}) {
    EXPECT_NE(log.find(part), std::string::npos) << part << "\n" << log;
  }
}

TEST_F(BusLineTest, TheConvertersEchoComesBeforeTheReply) {
  const std::string forSeven = BuildRequest("07", command::kReadNumber).WireFrame;
  const std::string forNobody = BuildRequest("09", command::kReadNumber).WireFrame;
  const std::string reply = EncodeReplyFrame(BuildReplyPayload(7, 0x0C, "07"));
  EXPECT_EQ(Exchange(forSeven), reply);

  // A chance of 1 makes the echo certain. It returns the request byte for byte ahead of any reply,
  // and the line sends it even when no unit has the number.
  session->ConverterFaults().Echo = 1;
  EXPECT_EQ(Exchange(forSeven), forSeven + reply);
  EXPECT_EQ(Exchange(forNobody), forNobody) << "the echo does not depend on a unit answering";

  session->ConverterFaults().Echo = 0.5;
  // These 199 requests and the one in Exchange make 200. They go to a number nobody has, so
  // whatever comes back is echo. Their output waits in the session until Exchange runs the
  // deadlines.
  for (int i = 0; i < 199; ++i) session->Receive(forNobody, Clock::now());
  const std::string echoes = Exchange(forNobody);
  // Takes off the two certain echoes from above. Of 200 requests at one half, about 100 are echoed
  // with a standard deviation near 7, so 70 to 130 leaves more than four deviations on each side.
  const std::size_t echoed = session->Counters().Echoes - 2;
  EXPECT_GT(echoed, 70u);
  EXPECT_LT(echoed, 130u);
  EXPECT_EQ(echoes.size(), echoed * forNobody.size()) << "each echo whole";
  // The log spells the carriage return as a backslash and an r, so the real one is cut off and its
  // written form put in its place.
  EXPECT_NE(traffic.str().find("echo " + forSeven.substr(0, forSeven.size() - 1) + "\\r"), std::string::npos);
}

TEST_F(BusLineTest, AFloodSpreadsNoiseAndFramesOverItsTime) {
  // Runs the session at `t` until the line has taken all the flood has made so far.
  auto runAt = [&](Clock::time_point t) {
    std::string received;
    session->OnTimer(t);
    for (;;) {
      char buffer[4096];
      const ssize_t n = read(console, buffer, sizeof buffer);
      if (n > 0) {
        received.append(buffer, static_cast<std::size_t>(n));
      } else if (session->WantsWrite()) {
        // The terminal's buffer was full and the read above has made room. Running the session
        // again at the same time lets it write what was already due without making the next part
        // of the flood due.
        session->OnTimer(t);
      } else {
        // Bytes may take a moment to cross the pseudo-terminal after the session has let go of
        // them, so the end is taken only after 20 ms with nothing to read.
        pollfd pfd{console, POLLIN, 0};
        if (poll(&pfd, 1, 20) != 1) break;
      }
    }
    return received;
  };
  const Clock::time_point t0 = Clock::now();
  // Index 1 is unit 8, whose number the frames must carry. The flood is 20000 noise bytes and 100
  // frames over one second, which makes one frame every 10 ms and 200 noise bytes for each.
  session->StartFlood(1, 20000, 100, 1s, t0);
  EXPECT_TRUE(session->Flooding());
  std::string bytes = runAt(t0);
  EXPECT_EQ(bytes, "") << "nothing is due at the start";

  bytes = runAt(t0 + 500ms);
  FloodSeen half = SplitFlood(bytes);
  // Half the time must give exactly half of both, so the amount due follows from the elapsed time
  // and not from how often the timer is run.
  EXPECT_EQ(half.Frames.size(), 50u);
  EXPECT_EQ(half.Noise, 10000u);
  EXPECT_TRUE(session->Flooding());

  bytes += runAt(t0 + 1s);
  EXPECT_FALSE(session->Flooding());
  const FloodSeen all = SplitFlood(bytes);
  ASSERT_EQ(all.Frames.size(), 100u);
  EXPECT_EQ(all.Noise, 20000u);
  std::set<int> codes;
  for (std::size_t k = 0; k < all.Frames.size(); ++k) {
    ASSERT_TRUE(all.Frames[k].Accepted()) << k;
    EXPECT_EQ(all.Frames[k].Fields.Address, 8);
    codes.insert(all.Frames[k].Fields.CommandCode);
    // Frame 0 comes with no noise before it and frame 99 after 19800 bytes; the last 200 follow it
    // and complete the 20000.
    EXPECT_EQ(all.NoiseBefore[k], k * 200) << "frames spread evenly through the noise";
  }
  EXPECT_EQ(codes.size(), 9u) << "every reading command in turn";
  EXPECT_EQ(session->Counters().FloodFrames, 100u);
  // This counter covers everything the flood sent, frames and noise together, while the noise
  // figure above leaves the frames out.
  EXPECT_EQ(session->Counters().FloodBytes, bytes.size());
  // No load was set in this test, so 40 A is the load unit 7 starts with.
  EXPECT_NEAR(Current(7), 40, 1) << "requests are still answered after it";
}

TEST_F(BusLineTest, AFloodStopsWhenAskedOrUnplugged) {
  const Clock::time_point t0 = Clock::now();
  session->StartFlood(0, 1000, 10, 1s, t0);
  // Ten frames in a second fall due 100 ms apart, so one is due at 150 ms. Nothing runs the timer
  // after that, so the count must still be 1 at the end.
  session->OnTimer(t0 + 150ms);
  session->StopFlood();
  EXPECT_FALSE(session->Flooding());
  EXPECT_FALSE(session->NextDeadline().has_value());
  session->StartFlood(0, 1000, 10, 1s, t0);
  // Taking the line away is how unplugging looks to the session. The second flood is dropped with
  // it and does not resume when the line is given back, while the counters are kept.
  session->SetLine(nullptr);
  EXPECT_FALSE(session->Flooding());
  session->SetLine(line.get());
  EXPECT_EQ(session->Counters().FloodFrames, 1u) << "the one frame due at 150 ms";
}

TEST(LineTiming, OneArrivalTimePerCompleteFrameWhateverItsFate) {
  const auto line = OpenPtyLine(9600);
  DeviceModel model(1, 9600, 3);
  LineSession session(*line, model, 4);
  std::ostringstream timing;
  session.SetTiming(&timing);
  // A default time point is the clock's own epoch, so the written values are simply the
  // microseconds added below.
  const Clock::time_point base{};
  const std::string poll = BuildRequest("01", command::kPhaseACurrent).WireFrame;
  const std::string other = BuildRequest("02", command::kPhaseACurrent).WireFrame;
  // A frame split over two reads counts when its carriage return comes; noise and an
  // unfinished frame count not at all; a frame for another number counts like any other.
  session.Receive(poll.substr(0, 5), base + 1000us);
  // The frame began at 1000 but is completed by this read, so 1500 is the time written. The noise
  // behind it adds no line of its own.
  session.Receive(poll.substr(5) + "noise", base + 1500us);
  session.Receive(other + "#0", base + 221000us);
  EXPECT_EQ(timing.str(), "1500\n221000\n");
}

TEST(LinePackets, ReplyBytesLeaveOnlyAtPacketBoundaries) {
  const auto line = OpenPtyLine(9600);
  const int console = open(line->PeerPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(console, 0);
  SetConsoleRate(console, 9600);
  DeviceModel model(1, 9600, 3);
  LineSession session(*line, model, 4);
  session.SetPacketInterval(16ms);
  // The start lies just off a boundary on purpose. The reply leaves the unit 3 ms later, from
  // about 1003 to 1022 ms, and the 16 ms boundaries around it are 1008 and 1024 ms, so it must
  // arrive in two parts.
  session.Receive(BuildRequest("01", command::kPhaseACurrent).WireFrame, Clock::time_point{1'000'005us});

  std::string received;
  int packets = 0;
  while (const auto due = session.NextDeadline()) {
    session.OnTimer(*due);
    char buffer[64];
    const ssize_t n = read(console, buffer, sizeof buffer);
    // A deadline may pass without any byte leaving, and such a step is not counted as a packet.
    if (n <= 0) continue;
    ++packets;
    received.append(buffer, static_cast<std::size_t>(n));
    // Boundaries are multiples of the interval since the clock's epoch, not since the request,
    // much as a converter's own timer runs on regardless of the traffic.
    EXPECT_EQ(due->time_since_epoch() % 16ms, Clock::duration::zero()) << "bytes left between packets";
  }
  close(console);
  EXPECT_TRUE(ReadReply(ConsolePayload(received)).Accepted()) << received;
  // 18 characters take about 19 ms at 9600 baud: two packets, not a byte at a time.
  EXPECT_EQ(packets, 2);
}

// On the line's timing a unit hears a request once its characters have crossed the line, and
// a request sent while a unit answers collides with the reply: neither gets through. Times are
// the session's own, so nothing waits.
TEST(LineTime, ARequestTakesItsTimeAndOneThatOverlapsAReplyCollides) {
  using namespace std::chrono;
  // Ten bits per character at 9600 baud come to 1041666 ns, rounded down by the integer division.
  // The expected times below are exact comparisons built from this same value.
  const auto character = nanoseconds(1'000'000'000LL * 10 / 9600);
  const std::string first = BuildRequest("07", command::kPhaseACurrent).WireFrame;
  const std::string second = BuildRequest("08", command::kPhaseBCurrent).WireFrame;
  // The first request ends on the line after 26 characters (27.1 ms); unit 7 answers 3 ms
  // later with 18 characters, until 48.8 ms.
  struct Case {
    const char* What;
    milliseconds SecondAt;
    bool Collides;
    // Zero means no packets: each character reaches the console as soon as it has crossed the
    // line.
    milliseconds Packet = 0ms;
  };
  // The reply is on the line from about 30.1 to 48.8 ms. A request written at 0 waits behind the
  // first and crosses from 27.1 to 54.2 ms, one at 28 ms lasts until 55.1, and one at 40 ms starts
  // inside the reply: all three overlap it. At 53 ms the line has been free for 4 ms.
  const Case cases[] = {
      {"written right behind the first: still on the line when the reply starts", 0ms, true},
      {"during the unit's turnaround", 28ms, true},
      {"during the reply", 40ms, true},
      {"after the reply and a guard time", 53ms, false},
      // The reply's last characters have left the line; the converter hands them on at 64 ms.
      {"after the reply, before the converter's packet", 53ms, false, 16ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const auto line = OpenPtyLine(9600);
    const int console = open(line->PeerPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(console, 0);
    SetConsoleRate(console, 9600);
    DeviceModel seven(7, 9600, 1);
    DeviceModel eight(8, 9600, 2);
    LineSession session(*line, std::vector<DeviceModel*>{&seven, &eight}, 5);
    session.SetLineTime(true);
    session.SetPacketInterval(c.Packet);
    // 100 s is a whole multiple of 16 ms, so in the case with packets the boundaries fall at 16,
    // 32, 48 and 64 ms after this start. The reply ends at 48.8 ms, just past one, so its end
    // waits for 64.
    const Clock::time_point t0{seconds(100)};

    session.Receive(first, t0);
    ASSERT_TRUE(session.NextDeadline());
    EXPECT_EQ(*session.NextDeadline(), t0 + 26 * character) << "heard once its last character has crossed";
    std::optional<Clock::time_point> firstByte;
    std::string received;
    // Runs the session to `until` (the end when empty), taking what reaches the console.
    auto run = [&](std::optional<Clock::time_point> until) {
      while (const auto due = session.NextDeadline()) {
        // Stops before a deadline later than the given time but still runs one that falls exactly
        // on it. The second request is then received with the session's clock no further on than
        // its own time, so time does not run backwards.
        if (until && *due > *until) break;
        session.OnTimer(*due);
        char buffer[256];
        const ssize_t n = read(console, buffer, sizeof buffer);
        if (n <= 0) continue;
        // Notes the session's time, not the wall clock, and only for the first bytes, so the
        // turnaround can be checked to the nanosecond.
        if (!firstByte) firstByte = *due;
        received.append(buffer, static_cast<std::size_t>(n));
      }
    };
    run(t0 + c.SecondAt);
    session.Receive(second, t0 + c.SecondAt);
    run(std::nullopt);
    // Picks up bytes that the terminal passed on only after the last deadline's read, so a slow
    // machine does not look like a lost reply.
    pollfd pfd{console, POLLIN, 0};
    while (poll(&pfd, 1, 50) == 1) {
      char buffer[256];
      const ssize_t n = read(console, buffer, sizeof buffer);
      if (n <= 0) break;
      received.append(buffer, static_cast<std::size_t>(n));
    }
    close(console);
    ASSERT_TRUE(firstByte);
    if (c.Packet == 0ms) {
      EXPECT_EQ(*firstByte, t0 + 26 * character + 3ms + character) << "turnaround, then the first character's time";
    }

    // Every frame that reached the console whole, and whose number it carries.
    std::vector<int> answered;
    FrameAssembler assembler;
    std::vector<FrameAssembler::Piece> pieces;
    // This form of Feed also reports what is not a frame. A collision leaves garbled bytes, so a
    // piece counts only if it is a frame and its payload is accepted.
    assembler.Feed(received, pieces);
    for (const FrameAssembler::Piece& piece : pieces) {
      const ReplyReading reading = ReadReply(piece.Payload);
      if (piece.IsFrame && reading.Accepted()) answered.push_back(reading.Fields.Address);
    }
    const LineCounters total = session.Counters();
    if (c.Collides) {
      // A collision costs both sides: unit 7 has sent a reply that arrives garbled, and unit 8 has
      // no request to answer. The console is left with no readable frame at all.
      EXPECT_EQ(total.Collisions, 1u);
      EXPECT_EQ(session.UnitCounters(0).Collided, 1u);
      EXPECT_EQ(total.IntactOnTime, 0u) << "the garbled reply is not counted intact";
      EXPECT_EQ(session.UnitCounters(1).Replies, 0u) << "unit 8 never heard its request";
      EXPECT_TRUE(answered.empty()) << received;
    } else {
      EXPECT_EQ(total.Collisions, 0u);
      EXPECT_EQ(total.IntactOnTime, 2u);
      EXPECT_EQ(answered, (std::vector<int>{7, 8})) << received;
    }
  }
}

// ---------------------------------------------------------------- command line

struct ParseOutcome {
  // Empty means the options are accepted and the program should go on. Otherwise it is the status
  // to end with: 0 after help, 2 after bad arguments.
  std::optional<int> Exit;
  Options Parsed;
  std::string Out;
  std::string Err;
};

ParseOutcome Parse(std::vector<std::string> arguments) {
  // The program's name takes the first place, as in a real argument list. It goes in before the
  // pointers are collected, because inserting moves the strings and would leave earlier pointers
  // dangling.
  arguments.insert(arguments.begin(), "veltor-sim");
  std::vector<const char*> argv;
  for (const auto& argument : arguments) argv.push_back(argument.c_str());
  ParseOutcome outcome;
  std::ostringstream out;
  std::ostringstream err;
  outcome.Exit = ParseOptions(static_cast<int>(argv.size()), argv.data(), outcome.Parsed, out, err);
  outcome.Out = out.str();
  outcome.Err = err.str();
  return outcome;
}

TEST(CommandLine, ReadsEveryOption) {
  const ParseOutcome pty = Parse({"--pty", "--link", "/tmp/x", "--number", "200", "--rate", "2400", "--seed",
                                  "99", "--quiet", "--timing", "t.txt", "--packet", "16", "--log", "l.txt"});
  ASSERT_FALSE(pty.Exit.has_value()) << pty.Err;
  EXPECT_TRUE(pty.Parsed.Pty);
  EXPECT_EQ(pty.Parsed.Link, "/tmp/x");
  EXPECT_EQ(pty.Parsed.Numbers, std::vector<int>{200});
  EXPECT_EQ(pty.Parsed.Baud, 2400);
  EXPECT_EQ(pty.Parsed.Seed, 99u);
  EXPECT_TRUE(pty.Parsed.Quiet);
  EXPECT_EQ(pty.Parsed.Timing, "t.txt");
  EXPECT_EQ(pty.Parsed.PacketMs, 16);
  EXPECT_EQ(pty.Parsed.Log, "l.txt");

  // The value may also be joined to the option by an equals sign. Whatever is not named keeps its
  // default: here unit number 1 at 9600 baud.
  const ParseOutcome port = Parse({"--port=/dev/ttyUSB0"});
  ASSERT_FALSE(port.Exit.has_value()) << port.Err;
  EXPECT_EQ(port.Parsed.Port, "/dev/ttyUSB0");
  EXPECT_EQ(port.Parsed.Numbers, std::vector<int>{1});
  EXPECT_EQ(Parse({"--pty", "--number", "12-14,7,8"}).Parsed.Numbers, (std::vector<int>{7, 8, 12, 13, 14}));
  EXPECT_EQ(port.Parsed.Baud, 9600);
}

TEST(CommandLine, BadArgumentsSayWhatIsWrong) {
  struct Case {
    std::vector<std::string> Arguments;
    const char* Problem;  // part of the message
  };
  // Covers options that exclude each other, options that need another one, values out of range, a
  // missing value and words that are not options. Each message has to name the culprit and not
  // only show the usage text.
  const Case cases[] = {
      {{}, "either --pty or --port"},
      {{"--pty", "--port", "/dev/ttyS0"}, "either --pty or --port"},
      {{"--port", "/dev/ttyS0", "--link", "/tmp/x"}, "--link goes with --pty"},
      {{"--port", "/dev/ttyS0", "--temp-link"}, "--temp-link goes with --pty"},
      {{"--pty", "--link", "/tmp/x", "--temp-link"}, "either --link or --temp-link"},
      {{"--pty", "--number", "0"}, "--number"},
      {{"--pty", "--number", "7x"}, "--number"},
      {{"--pty", "--number", "7,8,7"}, "named twice"},
      {{"--pty", "--number", "15-12"}, "backwards"},
      {{"--pty", "--number", "7,,8"}, "--number"},
      {{"--pty", "--number", "250-256"}, "--number"},
      {{"--pty", "--rate", "14400"}, "--rate"},
      {{"--pty", "--seed", "-1"}, "--seed"},
      {{"--pty", "--packet", "1001"}, "--packet"},
      {{"--pty", "--port"}, "--port"},
      {{"--pty", "--bogus"}, "--bogus"},
      {{"--pty", "stray"}, "stray"},
  };
  for (const auto& c : cases) {
    const ParseOutcome outcome = Parse(c.Arguments);
    // Calling back on an empty vector is undefined, and the first case has no arguments, so it
    // gets a name of its own.
    const std::string shown = c.Arguments.empty() ? "(none)" : c.Arguments.back();
    EXPECT_EQ(outcome.Exit, 2) << shown;
    EXPECT_NE(outcome.Err.find(c.Problem), std::string::npos) << shown << ": " << outcome.Err;
    EXPECT_NE(outcome.Err.find("usage: veltor-sim --pty"), std::string::npos) << shown;
    EXPECT_EQ(outcome.Out, "") << shown;
  }
}

TEST(CommandLine, HelpListsOptionsAndCommands) {
  const ParseOutcome help = Parse({"--help"});
  EXPECT_EQ(help.Exit, 0);
  EXPECT_EQ(help.Err, "");
  // The help covers the operator's commands as well as the options, and it goes to standard output
  // with nothing on the error stream.
  for (const char* item : {"--pty", "--port DEVICE", "--link PATH", "--temp-link", "--number", "--rate", "--seed", "--quiet",
                           "--timing FILE", "--packet MS", "--log FILE", "fault late on|off [MS]",
                           "alarm asymmetry on|off", "fault echo P|on|off", "flood BYTES FRAMES SECS", "flood off", "unplug", "replug [as PATH]",
                           "fault 8 drop 0.2", "quit"}) {
    EXPECT_NE(help.Out.find(item), std::string::npos) << item;
  }
}

// ---------------------------------------------------------------- the program

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to be a writable array, because mkdtemp replaces the six X characters in place with the
    // name it made.
    char pattern[] = "/tmp/veltor-sim-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory = pattern;
    link = directory + "/device";
  }
  void TearDown() override {
    // The guard is essential: a pid of -1 would send the kill to every process the user may
    // signal. WaitForExit sets -1 once the program has ended, so only a program still running is
    // killed and collected here.
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    for (int fd : {input, output}) {
      if (fd >= 0) close(fd);
    }
    std::filesystem::remove_all(directory);
  }

  // Runs the program with a pipe on each of its standard streams except the error stream, which it
  // shares with the test. It overwrites pid, input and output, so a test that starts it again must
  // first wait for the old program and close the old pipe ends.
  void Start(std::vector<std::string> arguments) {
    int in[2];
    int out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // The child must not keep the writing end of its own input, or it would not see the end of
    // input when the test closes its side.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    arguments.insert(arguments.begin(), VELTOR_SIM_PROGRAM);
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // Reports failure through its return value, an error number, and not through errno. Passing
    // environ on is what lets a test steer the program by changing TMPDIR beforehand.
    ASSERT_EQ(posix_spawn(&pid, VELTOR_SIM_PROGRAM, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    // If the test kept this writing end open, reading the program's output would not report its
    // end after the program has gone.
    close(out[1]);
    input = in[1];
    output = out[0];
  }

  // The next line of the program's output, waiting at most `limit`.
  std::string ReadLine(std::chrono::milliseconds limit = 3000ms) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t end;
    while ((end = pending.find('\n')) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // A marker text instead of an empty line: the comparison in the test then fails and shows
      // whether time ran out or the output ended.
      if (left <= 0ms) return "<no line>";
      pollfd pfd{output, POLLIN, 0};
      if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[512];
      const ssize_t n = read(output, buffer, sizeof buffer);
      if (n <= 0) return "<end of output>";
      pending.append(buffer, static_cast<std::size_t>(n));
    }
    std::string line = pending.substr(0, end);
    // One read can bring several lines. What lies behind the first stays in pending for the next
    // call, so a second start has to clear it.
    pending.erase(0, end + 1);
    return line;
  }

  // Sends one line to the program's standard input.
  void Send(const std::string& text) {
    const std::string line = text + "\n";
    ASSERT_EQ(write(input, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }

  // Opens the link as the console does, at `baud`.
  int OpenConsole(int baud = 9600) {
    const int fd = open(link.c_str(), O_RDWR | O_NOCTTY);
    EXPECT_GE(fd, 0) << link;
    if (fd >= 0) SetConsoleRate(fd, baud);
    return fd;
  }

  // Waits at most `limit` for the program to end; its exit status, or -1.
  int WaitForExit(std::chrono::milliseconds limit = 3000ms) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      // Asks without blocking every 10 ms, so a program that hangs costs the limit and not the
      // whole test run.
      if (waitpid(pid, &status, WNOHANG) == pid) {
        // Once collected, the process number may be given to another process, so it is forgotten
        // at once and TearDown cannot signal it. After a timeout it is kept, and TearDown ends the
        // program.
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

  std::string directory;
  std::string link;
  pid_t pid = -1;
  int input = -1;
  int output = -1;
  std::string pending;
};

TEST_F(ProgramTest, ServesOnItsLinkOutlivesEndOfInputAndCleansUpOnTerm) {
  Start({"--pty", "--link", link, "--number", "5", "--rate", "19200", "--quiet"});
  const std::string first = ReadLine();
  const std::string prefix = "veltor-sim: serving on ";
  ASSERT_EQ(first.rfind(prefix, 0), 0u) << first;
  // readlink writes no terminating zero, so the buffer starts out zeroed and its last byte is held
  // back.
  char target[256] = {};
  ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(first.substr(prefix.size()), target);

  close(input);  // end of standard input, as when started in the background
  // Marks the descriptor as closed, so that TearDown does not close the same number again.
  input = -1;
  const int console = open(link.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(console, 0);
  SetConsoleRate(console, 19200);
  const std::string probe = BuildRequest("05", command::kReadNumber).WireFrame;
  ASSERT_EQ(write(console, probe.data(), probe.size()), static_cast<ssize_t>(probe.size()));
  EXPECT_EQ(ConsolePayload(ReadUntilCarriageReturn(console, 1000ms)), "0511000C050C14");
  close(console);

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(WaitForExit(), 0);
  // lstat looks at the link itself. Plain stat would also fail on a link left behind that points
  // at a terminal already gone.
  struct stat info {};
  EXPECT_NE(lstat(link.c_str(), &info), 0) << "link removed";
}

TEST_F(ProgramTest, TakesCommandsOnStandardInput) {
  Start({"--pty", "--link", link});
  ASSERT_EQ(ReadLine().rfind("veltor-sim: serving on ", 0), 0u);
  ReadLine();  // the device line
  const std::string commands = "number 9\nbogus\nstatus\nquit\n";
  // All four commands go out in one write, so the program has to cut them into lines itself and
  // answer each in order. The wrong one in the middle must not stop those after it.
  ASSERT_EQ(write(input, commands.data(), commands.size()), static_cast<ssize_t>(commands.size()));
  EXPECT_EQ(ReadLine(), "ok number 9");
  EXPECT_EQ(ReadLine().rfind("error: unknown command 'bogus'", 0), 0u);
  EXPECT_EQ(ReadLine().rfind("status device number=9 rate=9600", 0), 0u);
  EXPECT_EQ(WaitForExit(), 0);
}

TEST_F(ProgramTest, TrafficGoesToTheLogFileAndAnswersStayOnStandardOutput) {
  const std::string logPath = directory + "/traffic.log";
  Start({"--pty", "--link", link, "--log", logPath});
  ASSERT_EQ(ReadLine().rfind("veltor-sim: serving on ", 0), 0u);
  ReadLine();  // the device line
  const int console = OpenConsole();
  ASSERT_GE(console, 0);
  const std::string probe = BuildRequest("01", command::kReadNumber).WireFrame;
  ASSERT_EQ(write(console, probe.data(), probe.size()), static_cast<ssize_t>(probe.size()));
  EXPECT_EQ(ConsolePayload(ReadUntilCarriageReturn(console, 1000ms)), BuildReplyPayload(1, 0x0C, "01"));
  close(console);
  Send("number 9");
  EXPECT_EQ(ReadLine(), "ok number 9") << "no traffic line before the answer";
  Send("quit");
  EXPECT_EQ(ReadLine(), "ok quit");
  // The log is read only after the program has ended, when everything it wrote is sure to be in
  // the file.
  EXPECT_EQ(WaitForExit(), 0);

  std::ifstream file(logPath);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u);
  const std::regex stamp(R"(\d\d:\d\d:\d\d\.\d{3} )");
  // match_continuous ties the match to the start of the line; without it a time stamp anywhere in
  // the line would do.
  EXPECT_TRUE(std::regex_search(lines[0], stamp, std::regex_constants::match_continuous)) << lines[0];
  EXPECT_NE(lines[0].find(" rx " + BuildRequest("01", command::kReadNumber).Payload + "  read device number"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find(" tx " + BuildReplyPayload(1, 0x0C, "01")), std::string::npos) << lines[1];
}

TEST_F(ProgramTest, ServesABusOfUnits) {
  Start({"--pty", "--link", link, "--number", "7,8,12", "--quiet"});
  ASSERT_EQ(ReadLine().rfind("veltor-sim: serving on ", 0), 0u);
  EXPECT_EQ(ReadLine(), "veltor-sim: devices 7, 8, 12 at 9600 baud; type help for the commands");
  Send("rate 12 19200");
  EXPECT_EQ(ReadLine(), "ok unit 12: rate 19200");
  Send("load 12 60 60 61");
  EXPECT_EQ(ReadLine(), "ok unit 12: load 60 60 61 A");

  const int console = OpenConsole(19200);
  ASSERT_GE(console, 0);
  auto ask = [&](const char* number) {
    // Phase C is the one that was set to 61 A instead of 60, so the answer also shows that the
    // third value went to the third phase.
    const std::string probe = BuildRequest(number, command::kPhaseCCurrent).WireFrame;
    EXPECT_EQ(write(console, probe.data(), probe.size()), static_cast<ssize_t>(probe.size()));
    return ConsolePayload(ReadUntilCarriageReturn(console, 300ms));
  };
  const ReplyReading reading = ReadReply(ask("0C"));
  ASSERT_TRUE(reading.Accepted());
  EXPECT_EQ(reading.Fields.Address, 12);
  EXPECT_NEAR(ReadHexNumber(reading.Fields.Data).value_or(0), 61, 2);
  // ConsolePayload is used directly here, so silence comes back as its text for zero frames and
  // not as an empty string.
  EXPECT_EQ(ask("07"), "<0 frames>") << "unit 7 is still at 9600 baud";
  close(console);

  Send("status");
  // Status gives three lines per unit in the order of the units, then the line and the total,
  // which makes eleven. Both frames sent above were at 19200, so unit 12 counts two good ones, one
  // of them for another number.
  for (const char* start : {"status device.7 number=7 rate=9600", "status faults.7 ", "status counters.7 frames=2",
                            "status device.8 ", "status faults.8 ", "status counters.8 ",
                            "status device.12 number=12 rate=19200", "status faults.12 ",
                            "status counters.12 frames=2 wrong-rate=0 bad=0 good=2 other-number=1",
                            "status line plugged=yes path=/dev/pts/", "status counters frames=2 "}) {
    EXPECT_EQ(ReadLine().rfind(start, 0), 0u) << start;
  }
}

// The path a symbolic link points at, or "" when there is no link.
std::string LinkTarget(const std::string& link) {
  char target[256] = {};
  const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  // The length comes from readlink, as the result is not terminated by it. A path without a link
  // gives -1 and so an empty string.
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// With --temp-link the simulator makes its own folder in the temporary directory for the link
// and removes it however it is asked to end: "quit", SIGTERM, SIGINT, SIGHUP, or a start that
// fails after the folder was made. (SIGKILL cannot be caught: it leaves the folder.)
TEST_F(ProgramTest, TemporaryFolderOfItsLinkGoesOnEveryWayOut) {
  const char* before = std::getenv("TMPDIR");
  // A copy is taken because the pointer from getenv need not stay valid once setenv has changed
  // the variable.
  const std::string saved = before != nullptr ? before : "";
  // The program is started with the test's environment, so it makes its folder inside this test's
  // own directory, where it can be counted and TearDown clears away any rest.
  setenv("TMPDIR", directory.c_str(), 1);
  auto folders = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
      if (entry.path().filename().string().rfind("veltor-sim.", 0) == 0) names.push_back(entry.path().string());
    }
    return names;
  };
  const struct {
    const char* way;
    int signal;  // 0: the quit command
  } ways[] = {{"quit", 0}, {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
  for (const auto& way : ways) {
    // Output left over from the previous program would otherwise be read as the first line of this
    // one.
    pending.clear();
    Start({"--pty", "--temp-link", "--quiet"});
    ASSERT_EQ(ReadLine().rfind("veltor-sim: serving on ", 0), 0u) << way.way;
    const std::string line = ReadLine();
    const std::string prefix = "veltor-sim: link ";
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    const std::string made = line.substr(prefix.size());
    const std::vector<std::string> present = folders();
    ASSERT_EQ(present.size(), 1u) << way.way;
    EXPECT_EQ(made, present[0] + "/veltor-sim");
    struct stat info {};
    ASSERT_EQ(stat(present[0].c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << "private to its user";
    EXPECT_FALSE(LinkTarget(made).empty());
    if (way.signal == 0) {
      Send("quit");
    } else {
      ASSERT_EQ(kill(pid, way.signal), 0);
    }
    // A signal must end the program in good order with status 0. If the signal itself had killed
    // it, WaitForExit would give -1 and the folder would remain.
    EXPECT_EQ(WaitForExit(), 0) << way.way;
    EXPECT_TRUE(folders().empty()) << way.way << " left " << present[0];
    for (int fd : {input, output}) close(fd);
    // Start sets these again on the next round; until then -1 keeps TearDown from closing them
    // twice.
    input = output = -1;
  }

  // The arguments are valid, so the status is 1 and not the 2 of a usage error. The log cannot be
  // opened because its folder does not exist.
  Start({"--pty", "--temp-link", "--log", directory + "/no-such-folder/traffic.log"});
  EXPECT_EQ(WaitForExit(), 1);
  EXPECT_TRUE(folders().empty()) << "a failed start leaves nothing";

  if (before != nullptr) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

TEST_F(ProgramTest, UnplugHangsUpTheConsoleAndReplugComesBackKeepingTheUnit) {
  Start({"--pty", "--link", link, "--quiet"});
  const std::string first = ReadLine();
  ReadLine();
  const std::string firstPath = LinkTarget(link);
  ASSERT_EQ(first, "veltor-sim: serving on " + firstPath);
  Send("number 9");
  EXPECT_EQ(ReadLine(), "ok number 9");
  const std::string probe = BuildRequest("09", command::kReadNumber).WireFrame;
  const std::string answer = BuildReplyPayload(9, 0x0C, "09");
  auto ask = [&](int console) {
    EXPECT_EQ(write(console, probe.data(), probe.size()), static_cast<ssize_t>(probe.size()));
    return ConsolePayload(ReadUntilCarriageReturn(console, 1000ms));
  };

  int console = OpenConsole();
  ASSERT_GE(console, 0);
  EXPECT_EQ(ask(console), answer);
  Send("unplug");
  EXPECT_EQ(ReadLine(), "ok unplugged");
  pollfd pfd{console, POLLIN, 0};
  // A hangup is reported by poll even though only input was asked for, and it must come within a
  // second of the unplug.
  ASSERT_EQ(poll(&pfd, 1, 1000), 1);
  EXPECT_NE(pfd.revents & POLLHUP, 0) << "the console's side is hung up";
  char byte;
  EXPECT_LE(read(console, &byte, 1), 0) << "reads fail";
  close(console);
  EXPECT_EQ(LinkTarget(link), "") << "the link goes with the line";
  Send("status");
  // For a single unit status gives four lines: device, faults, line and counters. The first two
  // are skipped here and the last one is read away below, so the next answer is not mistaken for
  // it.
  for (int i = 0; i < 2; ++i) ReadLine();
  EXPECT_EQ(ReadLine().rfind("status line plugged=no path=- link=" + link + " ", 0), 0u);
  ReadLine();
  Send("unplug");
  EXPECT_EQ(ReadLine(), "error: already unplugged");

  Send("replug");
  const std::string replugged = ReadLine();
  const std::string secondPath = LinkTarget(link);
  // Only asks that there is a link again, not that its target differs from the first, because the
  // system may hand out the same terminal name twice.
  ASSERT_NE(secondPath, "");
  EXPECT_EQ(replugged, "ok replugged " + secondPath + " link " + link);
  Send("replug");
  EXPECT_EQ(ReadLine(), "error: still plugged in; unplug first");
  // The old descriptor belongs to the terminal that is gone, so the console has to open the link
  // afresh and set its rate again, as after a real replug.
  console = OpenConsole();
  ASSERT_GE(console, 0);
  EXPECT_EQ(ask(console), answer) << "the unit kept its number";
  close(console);

  const std::string renamed = directory + "/renamed";
  Send("unplug");
  EXPECT_EQ(ReadLine(), "ok unplugged");
  Send("replug as " + renamed);
  const std::string answerLine = ReadLine();
  const std::string thirdPath = LinkTarget(renamed);
  ASSERT_NE(thirdPath, "");
  EXPECT_EQ(answerLine, "ok replugged " + thirdPath + " link " + renamed);
  EXPECT_EQ(LinkTarget(link), "") << "the old name stays gone";
  // Opened by hand because OpenConsole uses the first link name, which is no longer there.
  const int moved = open(renamed.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(moved, 0);
  SetConsoleRate(moved, 9600);
  EXPECT_EQ(ask(moved), answer);
  close(moved);

  Send("quit");
  EXPECT_EQ(WaitForExit(), 0);
  EXPECT_EQ(LinkTarget(renamed), "") << "removed at the end";
}

TEST_F(ProgramTest, FloodsTheLineWhateverIsAsked) {
  Start({"--pty", "--link", link, "--number", "3", "--quiet"});
  ReadLine();
  ReadLine();
  const int console = OpenConsole();
  ASSERT_GE(console, 0);
  Send("flood 1000000 10000 1");
  EXPECT_EQ(ReadLine(), "ok flood 1000000 bytes 10000 frames over 1 s");
  std::string bytes;
  // The flood is asked to last one second, but it can go only as fast as this loop empties the
  // terminal, so the limit is generous and the quiet after it normally ends the loop.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd pfd{console, POLLIN, 0};
    if (poll(&pfd, 1, 500) != 1) {
      // Half a second of quiet means the end only once something has arrived; before that the
      // flood may simply not have started.
      if (!bytes.empty()) break;  // the flood is over
      continue;
    }
    char buffer[65536];
    const ssize_t n = read(console, buffer, sizeof buffer);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  close(console);
  const FloodSeen seen = SplitFlood(bytes);
  EXPECT_EQ(seen.Noise, 1000000u);
  ASSERT_EQ(seen.Frames.size(), 10000u);
  std::size_t good = 0;
  // Each frame adds 1 or 0, so the sum equals 10000 only if all were accepted and carried the
  // number of the flooding unit.
  for (const auto& frame : seen.Frames) good += frame.Accepted() && frame.Fields.Address == 3;
  EXPECT_EQ(good, 10000u);

  Send("status");
  ReadLine();
  ReadLine();
  const std::string lineState = ReadLine();
  EXPECT_NE(lineState.find(" flood=off"), std::string::npos) << lineState;
  const std::string counters = ReadLine();
  // The counter is compared with the bytes actually received, frames included, so nothing the
  // program says it sent may be lost on the way.
  EXPECT_NE(counters.find(" flood-bytes=" + std::to_string(bytes.size()) + " flood-frames=10000"), std::string::npos)
      << counters;
}

TEST_F(ProgramTest, RefusesBadArguments) {
  for (std::vector<std::string> arguments : std::vector<std::vector<std::string>>{
           {}, {"--pty", "--number", "0"}, {"--pty", "--rate", "14400"}, {"--port"}, {"--pty", "--port", "x"}}) {
    Start(arguments);
    EXPECT_EQ(WaitForExit(), 2);
    // Each round starts a new program with new pipes, so the old ends are closed here or they
    // would be lost when Start overwrites them.
    close(input);
    close(output);
    input = output = -1;
    pending.clear();
  }
}

}  // namespace
}  // namespace veltor::sim
