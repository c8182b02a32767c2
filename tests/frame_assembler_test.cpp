// Reassembly of reply frames from receive chunks.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/frame_assembler.h"
#include "protocol/reply_reading.h"

namespace veltor {
namespace {

using Payloads = std::vector<std::string>;

// Device 1, command code 1, data 0123.
const std::string kReply = "#GHHIGGGHGHIJQISJ\r";
// Each letter from G to V is one hex digit counted from G, so GHHI GGGH GHIJ QISJ reads 0112 0001
// 0123 A2C3: address 01, marker 1, length 2, code 0001, two data bytes 0123 and the checksum A2C3.
const std::string kReplyPayload = "011200010123A2C3";
// Device 1, command code 4, data 01.
const std::string kOtherReply = "#GHHHGGGKGHTLUP\r";
const std::string kOtherPayload = "0111000401D5E9";
// Our own poll request for code 1 at device 1, as an echoing converter sends it back.
const std::string kPollEcho = "#47484847474747484f4e5553\r";

// One assembler takes all chunks in turn, so a frame left open by one chunk can be finished by a
// later one.
Payloads FeedAll(FrameAssembler& assembler, const std::vector<std::string>& chunks) {
  Payloads all;
  for (const auto& chunk : chunks) {
    for (auto& payload : assembler.Feed(chunk)) all.push_back(std::move(payload));
  }
  return all;
}

TEST(FrameAssembler, DecodesReplyFrames) {
  const struct {
    const char* frame;
    const char* payload;
  } cases[] = {
      {"#GHHIGGGHGHIJQISJ\r", "011200010123A2C3"},
      {"#GHGIGGGHGHIJPIHS\r", "010200010123921C"},
      {"#GHHHGGGHGHIJKPMH\r", "0111000101234961"},
      {"#GHHHGGGKGHTLUP\r", "0111000401D5E9"},
      {"#GLHHGGGSGLGSHK\r", "0511000C050C14"},
      {"#GHHNGGGMGHGGMKGGJIGGSOVPGQ\r", "01170006010064003200C8F90A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    FrameAssembler assembler;
    const Payloads payloads = assembler.Feed(c.frame);
    // Stops the test on a mismatch, because the next line reads payloads[0]. Acceptance also needs
    // a matching checksum, so a changed frame in the table needs a new one.
    ASSERT_EQ(payloads, Payloads{c.payload});
    EXPECT_TRUE(ReadReply(payloads[0]).Accepted());
    EXPECT_FALSE(assembler.InFrame());
  }
}

struct StreamCase {
  const char* name;
  std::vector<std::string> chunks;
  Payloads expected;
};

class FrameAssemblerStream : public testing::TestWithParam<StreamCase> {};

TEST_P(FrameAssemblerStream, YieldsExpectedPayloads) {
  FrameAssembler assembler;
  EXPECT_EQ(FeedAll(assembler, GetParam().chunks), GetParam().expected);
}

// A closed frame without a usable letter still yields one empty payload, as with lowercase letters
// or the digits of an echo, while a frame cut off by a new start mark or never closed yields none.
// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameAssemblerStream,
    testing::Values(
        StreamCase{"SplitInTwo", {"#GHHIGGGH", "GHIJQISJ\r"}, {kReplyPayload}},
        StreamCase{"CarriageReturnAlone", {"#GHHIGGGHGHIJQISJ", "\r"}, {kReplyPayload}},
        StreamCase{"StartMarkAlone", {"#", "GHHIGGGHGHIJQISJ\r"}, {kReplyPayload}},
        StreamCase{"ManyChunks", {"#G", "HH", "", "IGG", "GH", "GHIJQ", "IS", "J", "\r"}, {kReplyPayload}},
        StreamCase{"TwoFramesInOneChunk", {kReply + kOtherReply}, {kReplyPayload, kOtherPayload}},
        StreamCase{"SecondFrameSplit", {kReply + "#GHHHGGG", "KGHTLUP\r"}, {kReplyPayload, kOtherPayload}},
        StreamCase{"GarbageAround", {"xyz\r\n12" + kReply + "\r\nqq 42"}, {kReplyPayload}},
        StreamCase{"GarbageBetween", {"noise" + kReply + "junk\r\r" + kOtherReply + "tail"},
                   {kReplyPayload, kOtherPayload}},
        StreamCase{"NonLettersInsideAreIgnored", {"#GH HI\nGG0GH9GHIJ\x01QISJ\r"}, {kReplyPayload}},
        StreamCase{"StartMarkRestartsFrame", {"#GHHIGGG" + kReply}, {kReplyPayload}},
        StreamCase{"StartMarkRestartsFrameAcrossChunks", {"#GHHIGGG", "GHIJ", kReply}, {kReplyPayload}},
        StreamCase{"NoCarriageReturn", {"#GHHIGGGHGHIJQISJ"}, {}},
        StreamCase{"CarriageReturnWithoutStart", {"GHHIGGGHGHIJQISJ\r"}, {}},
        StreamCase{"EmptyFrame", {"#\r"}, {""}},
        StreamCase{"LowercaseLetters", {"#ghhiggghghijqisj\r"}, {""}},
        StreamCase{"EchoBeforeReply", {kPollEcho + kReply}, {"", kReplyPayload}},
        StreamCase{"EchoAndReplySplit", {"#4748484747", "47484f4e5553\r#GHHIG", "GGHGHIJQISJ\r"},
                   {"", kReplyPayload}},
        StreamCase{"EchoWithoutCarriageReturn", {"#47484847474747484f4e5553" + kReply}, {kReplyPayload}}),
    [](const testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

TEST(FrameAssembler, EverySplitPointGivesOneReply) {
  // kReply has 18 characters, so cut runs from 0 to 18; at both ends one of the two chunks is
  // empty, which must change nothing.
  for (std::size_t cut = 0; cut <= kReply.size(); ++cut) {
    FrameAssembler assembler;
    EXPECT_EQ(FeedAll(assembler, {kReply.substr(0, cut), kReply.substr(cut)}), Payloads{kReplyPayload})
        << "cut at " << cut;
  }
  FrameAssembler oneByOne;
  std::vector<std::string> bytes;
  for (char c : kReply + kOtherReply) bytes.emplace_back(1, c);
  EXPECT_EQ(FeedAll(oneByOne, bytes), (Payloads{kReplyPayload, kOtherPayload}));
}

TEST(FrameAssembler, LengthBound) {
  const std::size_t max = FrameAssembler::kMaxFrameLength;
  FrameAssembler assembler;
  // The bound counts the characters between the start mark and the carriage return: exactly max
  // are still accepted, and each G decodes to 0.
  const Payloads atBound = assembler.Feed("#" + std::string(max, 'G') + "\r");
  ASSERT_EQ(atBound.size(), 1u);
  EXPECT_EQ(atBound[0], std::string(max, '0'));

  // Non-letters count towards the bound too, so noise after a "#" cannot pile up.
  EXPECT_EQ(assembler.Feed("#" + std::string(max + 1, 'G') + "\r"), Payloads{});
  // Here max blanks and one letter make max + 1 characters, so the frame is dropped although it
  // would decode to a single digit.
  EXPECT_EQ(assembler.Feed("#" + std::string(max, ' ') + "G\r"), Payloads{});
  EXPECT_FALSE(assembler.InFrame());
}

TEST(FrameAssembler, FrameThatNeverEndsIsDroppedAndReceptionGoesOn) {
  FrameAssembler assembler;
  for (int i = 0; i < 100; ++i) EXPECT_EQ(assembler.Feed("#" + std::string(1000, 'H')), Payloads{});
  // Each start mark above opened a new frame, so the last one has 1000 + 50 letters by now. The
  // empty result therefore depends on kMaxFrameLength staying below 1050.
  EXPECT_EQ(assembler.Feed(std::string(50, 'H') + "\r"), Payloads{});  // its end arrives too late
  EXPECT_EQ(assembler.Feed(kReply), Payloads{kReplyPayload});
}

TEST(FrameAssembler, ResetDropsUnfinishedFrame) {
  FrameAssembler assembler;
  EXPECT_EQ(assembler.Feed("#GHHIGGG"), Payloads{});
  EXPECT_TRUE(assembler.InFrame());
  assembler.Reset();
  EXPECT_FALSE(assembler.InFrame());
  // Joined to the letters fed before the reset, this would be exactly kReply; without a start mark
  // of its own it must count as noise.
  EXPECT_EQ(assembler.Feed("HGHIJQISJ\r"), Payloads{});
  EXPECT_EQ(assembler.Feed(kReply), Payloads{kReplyPayload});
}

}  // namespace
}  // namespace veltor
