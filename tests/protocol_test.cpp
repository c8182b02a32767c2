// Checksum, digit encodings, request building and reply reading of the device link.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/command_catalogue.h"
#include "protocol/device_rules.h"
#include "protocol/frame_codec.h"
#include "protocol/reply_reading.h"

namespace veltor {
namespace {

// Only 'a' to 'f' are raised; other characters pass unchanged. That is enough for payloads, where
// the speed codes are the one part written in lowercase: "0112000E01df0813" becomes
// "0112000E01DF0813".
std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Reads a request wire frame back into its payload without the codec: every pair of characters
// is the hex code of the digit letter 'G' + value.
std::optional<std::string> PayloadOfRequestFrame(const std::string& frame) {
  // The size check has to come first, since front() and back() on an empty string are undefined. A
  // bare "#\r" passes and gives an empty payload, not nullopt.
  if (frame.size() < 2 || frame.front() != '#' || frame.back() != '\r') return std::nullopt;
  const std::string codes = frame.substr(1, frame.size() - 2);
  // With an odd count the last substr would hold one character and be read as a code of its own.
  if (codes.size() % 2 != 0) return std::nullopt;
  std::string payload;
  for (std::size_t i = 0; i < codes.size(); i += 2) {
    // std::stoi throws when a pair does not begin with a hex digit, so such a frame ends the test
    // with an exception rather than with nullopt.
    const int code = std::stoi(codes.substr(i, 2), nullptr, 16);
    // 'G' to 'V' are sixteen consecutive letters, so this check also keeps the index below within
    // the sixteen digits. For example "4a" is 74, the letter 'J', and 74 - 71 picks '3'.
    if (code < 'G' || code > 'V') return std::nullopt;
    payload.push_back("0123456789ABCDEF"[code - 'G']);
  }
  return payload;
}

// Some rows belong together: "0" gives the checksum of the empty body, and "0110000" that of
// "011000", because a digit without a partner is left out. "FF" and "ff" agree because the digits
// are read without regard to case.
TEST(ComputeCrc, KnownValues) {
  const struct {
    const char* body;
    const char* crc;
  } cases[] = {
      {"313233343536373839", "B581"},  // standard check value over the text 123456789
      {"", "0000"},
      {"0", "0000"},
      {"01", "8F57"},
      {"80", "943F"},
      {"FF", "182A"},
      {"ff", "182A"},
      {"01100001", "87EC"},
      {"0110000", "7C9A"},
      {"011000", "7C9A"},
      {"0112000E01df", "0813"},
      {"0112000E01DF", "0813"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(ComputeCrc(c.body), c.crc);
  }
}

TEST(ComputeCrc, LastUnpairedDigitIsNotCovered) {
  const std::string paired = "011200010123A2C";
  // The text has 15 digits, so cutting one leaves seven whole pairs. Whatever digit is put back in
  // the loop stands alone again and must not move the checksum.
  const std::string expected = ComputeCrc(paired.substr(0, paired.size() - 1));
  // The loop runs over a std::string because a bare literal would also hand over its terminating
  // '\0'.
  for (char last : std::string("0123456789ABCDEFabcdef")) {
    EXPECT_EQ(ComputeCrc(paired.substr(0, paired.size() - 1) + last), expected) << last;
  }
}

// The code is the character code of the digit's letter, written as two lowercase hex characters:
// '3' goes to 'J', which is 0x4A, so "4a".
TEST(DigitEncodings, EveryHexDigitBothDirections) {
  const struct {
    char digit;
    const char* code;
    char letter;
  } table[] = {
      {'0', "47", 'G'}, {'1', "48", 'H'}, {'2', "49", 'I'}, {'3', "4a", 'J'},
      {'4', "4b", 'K'}, {'5', "4c", 'L'}, {'6', "4d", 'M'}, {'7', "4e", 'N'},
      {'8', "4f", 'O'}, {'9', "50", 'P'}, {'A', "51", 'Q'}, {'B', "52", 'R'},
      {'C', "53", 'S'}, {'D', "54", 'T'}, {'E', "55", 'U'}, {'F', "56", 'V'},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.digit);
    EXPECT_EQ(HexDigitToCode(row.digit), row.code);
    // Only the letters have a second spelling to try; '0' to '9' sort below 'A' and are skipped.
    // The way back from the letter gives the uppercase digit, whichever case went in.
    if (row.digit >= 'A') {
      EXPECT_EQ(HexDigitToCode(static_cast<char>(row.digit - 'A' + 'a')), row.code);
    }
    EXPECT_EQ(LetterToHexDigit(row.letter), std::string(1, row.digit));
  }
}

TEST(DigitEncodings, OtherCharactersGiveEmptyText) {
  // Most of these sit right beside an accepted range: '/' and ':' around the decimal digits, '@'
  // and 'G' around the uppercase ones, '`' and 'g' around the lowercase ones. '\xFF' is negative
  // where char is signed.
  for (char c : {'G', 'g', '#', '\r', ' ', '\0', '/', ':', '@', '`', '\xFF'}) {
    EXPECT_EQ(HexDigitToCode(c), "") << static_cast<int>(c);
  }
  // 'F' and 'W' are the neighbours of 'G' to 'V', and '\xC7' is 'G' with its top bit set, so a
  // reader that masks that bit would fail here. Lowercase letters are not accepted on the wire
  // side.
  for (char c : {'g', 'v', 'W', 'F', '0', '#', '\r', '\0', '\xC7'}) {
    EXPECT_EQ(LetterToHexDigit(c), "") << static_cast<int>(c);
  }
}

TEST(EncodeFrame, RequestFrames) {
  EXPECT_EQ(EncodeFrame("0110000187EC"), "#47484847474747484f4e5553\r");
  // Twelve digits at two characters each, plus the leading '#' and the closing '\r'.
  EXPECT_EQ(EncodeFrame("0110000187EC").size(), 26u);
  EXPECT_EQ(EncodeFrame("0112000E01df0813"), EncodeFrame("0112000E01DF0813"));
  // An empty payload gives no frame at all, not a bare "#\r".
  EXPECT_EQ(EncodeFrame(""), "");
  EXPECT_EQ(EncodeFrame("0 1x"), "#4748\r");  // non-hex characters are dropped
}

// The address and data are held as strings because some rows fill them from values made at run
// time; a pointer into such a temporary would dangle by the time the loop reads it.
struct RequestCase {
  const char* name;
  std::string address;
  std::uint16_t code;
  std::string data;
  const char* payload;
};

std::string SpeedCodeOf(const char* rate) {
  for (const auto& entry : kSpeedCodes) {
    if (std::string(entry.Rate) == rate) return entry.Code;
  }
  // This word is neither hex nor four digits long, so a rate that drops out of the table makes the
  // request case fail instead of passing with an empty code.
  return "missing";
}

// A payload is two address digits, a '1', the number of data bytes, four digits of command code,
// the data and four digits of checksum. Setting 200 A reads 01 1 1 0009 C8 25E6.
TEST(BuildRequest, EveryCatalogueRequest) {
  const RequestCase cases[] = {
      {"code 1", "01", command::kPhaseACurrent, "", "0110000187EC"},
      {"code 2", "01", command::kPhaseBCurrent, "", "011000029942"},
      {"code 3", "01", command::kPhaseCCurrent, "", "011000031615"},
      {"code 4", "01", command::kStarterState, "", "01100004A41E"},
      {"code 5", "01", command::kControlMode, "", "011000052B49"},
      {"code 6", "01", command::kAsymmetryReport, "", "0110000635E7"},
      {"code 7", "01", command::kOvercurrentReport, "", "01100007BAB0"},
      {"code 8", "01", command::kProtectionCurrent, "", "01100008DEA6"},
      {"code 9, 200 A", "01", command::kSetProtectionCurrent, ByteHex(200), "01110009C825E6"},
      {"code 9, 5 A", "01", command::kSetProtectionCurrent, ByteHex(5), "0111000905C982"},
      {"code 10", "01", command::kStarterStart, "", "0110000A4F5F"},
      {"code 11", "01", command::kStarterStop, "", "0110000BC008"},
      {"code 12, number 1", ByteHex(1), command::kReadNumber, "", "0110000C7203"},
      {"code 12, number 255", "FF", command::kReadNumber, "", "FF10000C1566"},
      {"code 13, new number 5", "01", command::kSetNumber, ByteHex(5), "0111000D05C4DF"},
      {"code 14, 2400", "01", command::kSetSpeed, SpeedCodeOf("2400"), "0112000E01df0813"},
      {"code 14, 4800", "01", command::kSetSpeed, SpeedCodeOf("4800"), "0112000E00efCA8D"},
      {"code 14, 9600", "01", command::kSetSpeed, SpeedCodeOf("9600"), "0112000E0077ABC2"},
      {"code 14, 19200", "01", command::kSetSpeed, SpeedCodeOf("19200"), "0112000E003b5CCE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Request request = BuildRequest(c.address, c.code, c.data);
    const std::string payload = c.payload;
    EXPECT_EQ(request.Payload, payload);
    EXPECT_EQ(request.Body, payload.substr(0, payload.size() - 4));
    // Twelve digits are there without data: eight of header and four of checksum. Each takes two
    // characters, and '#' and '\r' add two more, so one data byte makes 2 + 2 * 14 = 30.
    EXPECT_EQ(request.WireFrame.size(), 2 + 2 * (12 + c.data.size()));
    // The expected payload is raised to uppercase because the frame loses the case of its digits:
    // "01df" comes back as "01DF".
    EXPECT_EQ(PayloadOfRequestFrame(request.WireFrame), Upper(payload));
  }
}

TEST(BuildRequest, LowercaseSpeedCodeGivesSameChecksumAndFrame) {
  for (const auto& entry : kSpeedCodes) {
    SCOPED_TRACE(entry.Rate);
    const Request lower = BuildRequest("01", command::kSetSpeed, entry.Code);
    const Request upper = BuildRequest("01", command::kSetSpeed, Upper(entry.Code));
    EXPECT_EQ(lower.Body.substr(8), entry.Code);  // sent as the table spells it
    // Eight header digits and four of speed code put the checksum at position 12. The bodies
    // differ in case, yet their checksums must agree or the device would see two different
    // requests.
    EXPECT_EQ(lower.Payload.substr(12), upper.Payload.substr(12));
    EXPECT_EQ(lower.WireFrame, upper.WireFrame);
  }
}

// Each row breaks one rule while the rest of the request is in order. "5 " has the right length
// and "0G" too, so those two are caught by their characters, while "01d" is caught by its length.
TEST(BuildRequest, RejectsWhatCannotBeAValidRequest) {
  const struct {
    const char* name;
    const char* address;
    std::uint16_t code;
    const char* data;
  } cases[] = {
      {"code 0", "01", 0, ""},
      {"code 15", "01", 15, ""},
      {"missing data", "01", command::kSetProtectionCurrent, ""},
      {"data on a poll", "01", command::kPhaseACurrent, "05"},
      {"short speed code", "01", command::kSetSpeed, "01d"},
      {"one-digit address", "1", command::kPhaseACurrent, ""},
      {"three-digit address", "001", command::kPhaseACurrent, ""},
      {"empty address", "", command::kPhaseACurrent, ""},
      {"non-hex address", "0G", command::kPhaseACurrent, ""},
      {"non-hex data", "01", command::kSetNumber, "5 "},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(BuildRequest(c.address, c.code, c.data), std::invalid_argument) << c.name;
  }
}

// Larger values wrap without an error: 267 is 0x10B and leaves "0B". A caller has to check the
// range first, or a current of 256 would go out as "00".
TEST(Catalogue, ByteHexTakesLowEightBits) {
  const struct {
    std::int32_t value;
    const char* hex;
  } cases[] = {{0, "00"}, {5, "05"}, {200, "C8"}, {255, "FF"}, {256, "00"}, {267, "0B"}, {-1, "FF"}};
  for (const auto& c : cases) EXPECT_EQ(ByteHex(c.value), c.hex) << c.value;
}

TEST(Catalogue, SpeedCodesAndPollRotation) {
  for (const auto& entry : kSpeedCodes) {
    // Value must be the number its code spells in hex, so "01df" stands beside 479. A table row
    // edited in only one of the two places fails here.
    EXPECT_EQ(ReadHexNumber(entry.Code), entry.Value) << entry.Rate;
    EXPECT_EQ(std::to_string(entry.Baud), entry.Rate);
  }
  for (std::size_t i = 0; i < kPollRotation.size(); ++i) {
    // The rotation holds consecutive command codes starting at 1. They must be known to the
    // catalogue and take no data, since a poll is sent with an empty data field.
    EXPECT_EQ(kPollRotation[i], i + 1);
    // An ASSERT, so that the next line does not follow a null pointer.
    ASSERT_NE(FindCommand(kPollRotation[i]), nullptr);
    EXPECT_EQ(FindCommand(kPollRotation[i])->DataBytes, 0);
  }
  EXPECT_EQ(FindCommand(0), nullptr);
  EXPECT_EQ(FindCommand(15), nullptr);
  // Cut to 16 bits this would be 1, a valid code, and a wrong lookup would go unnoticed.
  EXPECT_EQ(FindCommand(0x10001), nullptr);  // not truncated to 16 bits
}

// Replies share the layout of requests, and the length digit decides how much data is taken. In
// "0111000101234961" it is 1, so only "01" is returned, though the checksum was computed over
// "0123".
TEST(ReadReply, AcceptedReplies) {
  const struct {
    const char* payload;
    std::int32_t address;
    std::int32_t length;
    const char* data;
    std::int32_t code;
  } cases[] = {
      {"011200010123A2C3", 1, 2, "0123", 1},
      {"010200010123921C", 1, 2, "0123", 1},  // position 3 is never read
      {"0111000101234961", 1, 1, "01", 1},    // "23" is covered but not read
      {"0111000401D5E9", 1, 1, "01", 4},
      {"0511000C050C14", 5, 1, "05", 12},
      {"01170006010064003200C8F90A", 1, 7, "010064003200C8", 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    const ReplyReading reading = ReadReply(c.payload);
    // The message dereferences Rejection, which is empty for an accepted reply. That holds because
    // the streamed part is evaluated only when the assertion fails.
    ASSERT_TRUE(reading.Accepted()) << RejectionText(*reading.Rejection);
    EXPECT_EQ(reading.Fields.Address, c.address);
    EXPECT_EQ(reading.Fields.LengthDigit, c.length);
    EXPECT_EQ(reading.Fields.Data, c.data);
    EXPECT_EQ(reading.Fields.CommandCode, c.code);
  }
}

// "01120001" announces two bytes and brings none, and "011200010" brings half of one; both are
// still accepted. Code that uses Data therefore has to check its length itself.
TEST(ReadReply, DataFieldStopsAtTheEndOfTheBody) {
  const struct {
    const char* body;
    const char* data;
  } cases[] = {{"01120001", ""}, {"0112000101", "01"}, {"011200010", "0"}, {"FF900001", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const ReplyReading reading = ReadReply(std::string(c.body) + ComputeCrc(c.body));
    ASSERT_TRUE(reading.Accepted());
    EXPECT_EQ(reading.Fields.Data, c.data);
  }
}

// The body has twelve digits, all paired, so the checksum covers each of them. A change to the
// length digit, even to 'F', must be reported as a mismatch too: the checksum is judged before the
// fields.
TEST(ReadReply, AnyChangedDigitFailsTheChecksum) {
  const std::string good = "011200010123A2C3";
  for (std::size_t i = 0; i < good.size(); ++i) {
    for (char digit : std::string("0123456789ABCDEF")) {
      if (digit == good[i]) continue;
      std::string bad = good;
      bad[i] = digit;
      EXPECT_EQ(ReadReply(bad).Rejection, ReplyRejection::ChecksumMismatch) << bad;
    }
  }
}

TEST(ReadReply, Rejections) {
  // A matching checksum carries these bodies past the first check, so that what is refused is the
  // content. "0111000" has seven digits, one short of a full header.
  const auto withCrc = [](std::string body) { return body + ComputeCrc(body); };
  const struct {
    std::string payload;
    ReplyRejection why;
  } cases[] = {
      {"", ReplyRejection::NoChecksumField},
      {"A2C", ReplyRejection::NoChecksumField},
      {"011200010123A2C4", ReplyRejection::ChecksumMismatch},
      {"011200010123A2CZ", ReplyRejection::ChecksumMismatch},
      {"0000", ReplyRejection::Unreadable},  // empty body, checksum fine
      {withCrc("0111000"), ReplyRejection::Unreadable},
      {withCrc("011F0001AB"), ReplyRejection::Unreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(ReadReply(c.payload).Rejection, c.why);
  }
  for (char digit : std::string("ABCDEF")) {
    // The body is a complete eight-digit header, like the accepted "01120001", so the letter in
    // the length position is the only ground for refusal.
    EXPECT_EQ(ReadReply(withCrc(std::string("011") + digit + "0001")).Rejection,
              ReplyRejection::Unreadable)
        << digit;
  }
}

// The result is a 32-bit pattern read as a signed number, so "FFFFFFFF" is -1 and "80000000" is
// INT32_MIN. Leading zeros do not count towards the eight digits; a ninth significant digit gives
// no value. Signs, blanks and prefixes are refused.
TEST(ReadHexNumber, Readings) {
  const struct {
    const char* text;
    std::optional<std::int32_t> value;
  } cases[] = {
      {"C8", 200},
      {"00C8", 200},
      {"c8", 200},
      {"0", 0},
      {"0123", 291},
      {"FFFFFFFF", -1},
      {"7FFFFFFF", INT32_MAX},
      {"80000000", INT32_MIN},
      {"000000001", 1},
      {"0000000000FFFFFFFF", -1},
      {"", std::nullopt},
      {"100000000", std::nullopt},
      {"FFFFFFFFF", std::nullopt},
      {"G", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"-1", std::nullopt},
      {"0x1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ReadHexNumber(c.text), c.value);
  }
}

// The report is two digits of flag and then four for each phase: 01 0064 0032 00C8.
TEST(ReadAlarmReport, Readings) {
  const auto report = ReadAlarmReport("010064003200C8");
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->Flag, 1);
  EXPECT_EQ(report->PhaseA, 100);
  EXPECT_EQ(report->PhaseB, 50);
  EXPECT_EQ(report->PhaseC, 200);

  const auto clear = ReadAlarmReport("0000C800C900CA");
  ASSERT_TRUE(clear.has_value());
  EXPECT_EQ(clear->Flag, 0);
  EXPECT_EQ(clear->PhaseA, 200);
  EXPECT_EQ(clear->PhaseB, 201);
  EXPECT_EQ(clear->PhaseC, 202);

  // The last phase may be cut short: after FF, 00C8 and 00C9 a single "C" is left and reads as 12.
  // With nothing left, as in "0100C800C9" below, the whole report is refused.
  const auto shortest = ReadAlarmReport("FF00C800C9C");
  ASSERT_TRUE(shortest.has_value());
  EXPECT_EQ(shortest->Flag, 255);
  EXPECT_EQ(shortest->PhaseC, 12);

  for (const char* bad : {"", "0100C800C9", "01ZZC800C900CA", "0100C800C900CZ", "ZZ00C800C900CA"}) {
    EXPECT_FALSE(ReadAlarmReport(bad).has_value()) << bad;
  }
}

// Leading blanks are skipped but trailing ones refuse the text, and a leading zero does not mean
// octal: "010" is ten. One past INT32_MAX gives no value, where ReadHexNumber would wrap to a
// negative number.
TEST(ReadDecimalNumber, Readings) {
  const struct {
    const char* text;
    std::optional<std::int32_t> value;
  } cases[] = {
      {" 12", 12},          {"001", 1},           {"010", 10},
      {"  7", 7},           {"255", 255},         {"2147483647", INT32_MAX},
      {"", std::nullopt},   {"   ", std::nullopt}, {"1 3", std::nullopt},
      {"12 ", std::nullopt}, {"1a", std::nullopt}, {"2147483648", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ReadDecimalNumber(c.text), c.value);
  }
}

// The rules every front end checks: the range's edges, the rates written out from the
// catalogue, and who may command the starter.
TEST(DeviceRules, RangeRatesAndStarterPermission) {
  // Both ends, 5 and 200, belong to the range.
  EXPECT_FALSE(ProtectionInRange(4));
  EXPECT_TRUE(ProtectionInRange(5));
  EXPECT_TRUE(ProtectionInRange(200));
  EXPECT_FALSE(ProtectionInRange(201));
  EXPECT_EQ(LineRates(), (std::vector<int>{2400, 4800, 9600, 19200}));
  EXPECT_EQ(LineRateTexts(), (std::vector<std::string>{"2400", "4800", "9600", "19200"}));
  EXPECT_EQ(LineRatesText("or"), "2400, 4800, 9600 or 19200");
  EXPECT_EQ(LineRatesText("and"), "2400, 4800, 9600 and 19200");

  struct Case {
    bool Start, Remote, Alarm;
    CommandPermission Expected;
  };
  // Local control outranks the alarm: a start with both against it reports LocalControl. An alarm
  // holds back starts only.
  const Case cases[] = {
      {true, true, false, CommandPermission::Allowed},
      {true, true, true, CommandPermission::AlarmReported},
      {true, false, false, CommandPermission::LocalControl},
      {true, false, true, CommandPermission::LocalControl},
      {false, true, true, CommandPermission::Allowed},  // a stop or a setting despite an alarm
      {false, false, false, CommandPermission::LocalControl},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StarterPermission(c.Start, c.Remote, c.Alarm), c.Expected) << c.Start << c.Remote << c.Alarm;
  }
  EXPECT_FALSE(RemoteControl(0));
  EXPECT_TRUE(RemoteControl(1));
}

// The direction matters as much as the code: "1E" for kSetProtectionCurrent is 30 in a request and
// None in a reply. None means that no value is expected there, Unreadable that one was expected
// and the data does not give it. "0078" is sound hex but not a listed speed, and "77" lacks the
// two leading digits of "0077".
TEST(ReadFrameValue, EachCommandsDataReadsAsItsKindOfValue) {
  const struct {
    bool request;
    std::int32_t code;
    const char* data;
    ValueKind kind;
    std::int32_t number;
  } cases[] = {
      {false, command::kPhaseBCurrent, "0123", ValueKind::PhaseCurrent, 291},
      {false, command::kStarterState, "01", ValueKind::StarterState, 1},
      {false, command::kControlMode, "00", ValueKind::ControlMode, 0},
      {false, command::kProtectionCurrent, "1E", ValueKind::ProtectionCurrent, 30},
      {false, command::kReadNumber, "11", ValueKind::Number, 17},
      {false, command::kReadNumber, "", ValueKind::Unreadable, 0},
      {false, command::kPhaseACurrent, "12G4", ValueKind::Unreadable, 0},
      {false, command::kAsymmetryReport, "0100", ValueKind::Unreadable, 0},
      {false, command::kStarterStart, "", ValueKind::None, 0},
      {false, command::kSetProtectionCurrent, "1E", ValueKind::None, 0},
      {false, 0x00FF, "1E", ValueKind::None, 0},
      {true, command::kSetProtectionCurrent, "1E", ValueKind::ProtectionCurrent, 30},
      {true, command::kSetNumber, "0C", ValueKind::Number, 12},
      {true, command::kSetSpeed, "01df", ValueKind::LineSpeed, 2400},
      {true, command::kSetSpeed, "003B", ValueKind::LineSpeed, 19200},
      {true, command::kSetSpeed, "0078", ValueKind::Unreadable, 0},
      {true, command::kSetSpeed, "77", ValueKind::Unreadable, 0},
      {true, command::kPhaseACurrent, "", ValueKind::None, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.request ? "request " : "reply ") + std::to_string(c.code) + " " + c.data);
    const FrameValue value = c.request ? ReadRequestValue(c.code, c.data) : ReadReplyValue(c.code, c.data);
    EXPECT_EQ(value.Kind, c.kind);
    EXPECT_EQ(value.Number, c.number);
  }
  const FrameValue phaseC = ReadReplyValue(command::kPhaseCCurrent, "0001");
  // Phases count from zero, so C is 2.
  EXPECT_EQ(phaseC.Phase, 2);
  const FrameValue alarm = ReadReplyValue(command::kOvercurrentReport, "01006400320" "0C8");
  ASSERT_EQ(alarm.Kind, ValueKind::AlarmReport);
  EXPECT_EQ(alarm.Alarm.Flag, 1);
  EXPECT_EQ(alarm.Alarm.PhaseA, 100);
  EXPECT_EQ(alarm.Alarm.PhaseC, 200);
}

TEST(ReadReply, ADamagedReplyStillGivesItsFieldsUnverified) {
  const std::string body = "01110008" "1E";
  std::string payload = body + ComputeCrc(body);
  // The checksum is overwritten with one that cannot be right: "0000", or "0001" should the true
  // one happen to be "0000".
  payload.replace(payload.size() - 4, 4, payload.substr(payload.size() - 4) == "0000" ? "0001" : "0000");
  const ReplyReading reading = ReadReply(payload);
  EXPECT_EQ(reading.Rejection, ReplyRejection::ChecksumMismatch);
  // FieldsRead is separate from acceptance: the fields are filled in although Rejection is set, so
  // a caller must look at Rejection before acting on them.
  ASSERT_TRUE(reading.FieldsRead);
  EXPECT_EQ(reading.Fields.Address, 1);
  EXPECT_EQ(reading.Fields.CommandCode, command::kProtectionCurrent);
  EXPECT_EQ(reading.Fields.Data, "1E");
  // Too damaged to say even that.
  EXPECT_FALSE(ReadReply("01G2" + ComputeCrc("01G2")).FieldsRead);
}

}  // namespace
}  // namespace veltor
