#pragma once
// The fourteen commands of the device, the speed codes, and the one request builder that every
// sender uses: body = address field + request head + data; payload = body + checksum;
// wire frame = request encoding of the payload.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace veltor {

enum class ReplyLayout { None, Number, AlarmReport };

struct CommandInfo {
  std::uint16_t Code;
  const char* Name;         // in messages: "set protection current to device 1"
  const char* DisplayName;  // in the line monitor's meanings: "Set protection current"
  const char* Unit;         // of the value it reads or sets: "A", "baud"; "" for none
  const char* RequestHead;  // marker digit, length digit, command code
  int DataBytes;
  ReplyLayout Reply;
};

namespace command {
constexpr std::uint16_t kPhaseACurrent = 0x01;
constexpr std::uint16_t kPhaseBCurrent = 0x02;
constexpr std::uint16_t kPhaseCCurrent = 0x03;
constexpr std::uint16_t kStarterState = 0x04;
constexpr std::uint16_t kControlMode = 0x05;
constexpr std::uint16_t kAsymmetryReport = 0x06;
constexpr std::uint16_t kOvercurrentReport = 0x07;
constexpr std::uint16_t kProtectionCurrent = 0x08;
constexpr std::uint16_t kSetProtectionCurrent = 0x09;
constexpr std::uint16_t kStarterStart = 0x0A;
constexpr std::uint16_t kStarterStop = 0x0B;
constexpr std::uint16_t kReadNumber = 0x0C;
constexpr std::uint16_t kSetNumber = 0x0D;
constexpr std::uint16_t kSetSpeed = 0x0E;
}  // namespace command

inline constexpr std::array<CommandInfo, 14> kCommands{{
    {command::kPhaseACurrent, "phase A current", "Phase A current", "A", "100001", 0, ReplyLayout::Number},
    {command::kPhaseBCurrent, "phase B current", "Phase B current", "A", "100002", 0, ReplyLayout::Number},
    {command::kPhaseCCurrent, "phase C current", "Phase C current", "A", "100003", 0, ReplyLayout::Number},
    {command::kStarterState, "starter state", "Starter state", "", "100004", 0, ReplyLayout::Number},
    {command::kControlMode, "control mode", "Control mode", "", "100005", 0, ReplyLayout::Number},
    {command::kAsymmetryReport, "current asymmetry report", "Current asymmetry", "A", "100006", 0, ReplyLayout::AlarmReport},
    {command::kOvercurrentReport, "current exceeding report", "Current exceeding", "A", "100007", 0, ReplyLayout::AlarmReport},
    {command::kProtectionCurrent, "protection current setting", "Protection current", "A", "100008", 0, ReplyLayout::Number},
    {command::kSetProtectionCurrent, "set protection current", "Set protection current", "A", "110009", 1, ReplyLayout::None},
    {command::kStarterStart, "starter start", "Starter start", "", "10000A", 0, ReplyLayout::None},
    {command::kStarterStop, "starter stop", "Starter stop", "", "10000B", 0, ReplyLayout::None},
    {command::kReadNumber, "read device number", "Read number", "", "10000C", 0, ReplyLayout::Number},
    {command::kSetNumber, "set device number", "Set number", "", "11000D", 1, ReplyLayout::None},
    {command::kSetSpeed, "set device line speed", "Set speed", "baud", "12000E", 2, ReplyLayout::None},
}};

// The entry for `code`, or nullptr for a code the device does not have.
const CommandInfo* FindCommand(std::int32_t code);

// The eight poll commands of the survey, in rotation order.
inline constexpr std::array<std::uint16_t, 8> kPollRotation{
    command::kPhaseACurrent, command::kPhaseBCurrent, command::kPhaseCCurrent,
    command::kStarterState,  command::kControlMode,   command::kAsymmetryReport,
    command::kOvercurrentReport, command::kProtectionCurrent};

// The four line rates of the device: the rate lists of the console, the line-speed command's
// codes, and the time the number search leaves for a reply after each probe.
struct SpeedCodeEntry {
  const char* Rate;  // as offered in the rate and speed lists
  int Baud;
  const char* Code;  // four hex digits, lowercase letters kept
  int Value;
  int ProbeIntervalMs;
};

inline constexpr std::array<SpeedCodeEntry, 4> kSpeedCodes{{
    {"2400", 2400, "01df", 479, 250},
    {"4800", 4800, "00ef", 239, 100},
    {"9600", 9600, "0077", 119, 70},
    {"19200", 19200, "003b", 59, 50},
}};

// The entry for `baud`, or nullptr for a rate the device does not have.
const SpeedCodeEntry* FindLineRate(std::int32_t baud);

// Low 8 bits of `value` as two uppercase hex digits: the address field and one-byte data.
std::string ByteHex(std::int32_t value);

struct Request {
  std::string Body;
  std::string Payload;    // body + checksum field
  std::string WireFrame;  // request encoding of the payload
};

// Builds the request for `code` addressed to `addressHex` (two hex digits). `data` must hold
// exactly 2 x DataBytes hex digits (either case); throws std::invalid_argument for an unknown
// code, a wrong length or a character that is not a hex digit.
Request BuildRequest(std::string_view addressHex, std::uint16_t code, std::string_view data = {});

}  // namespace veltor
