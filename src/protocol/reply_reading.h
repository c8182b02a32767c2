#pragma once
// Reading a decoded reply payload: checksum check, the four fields, and the data readings.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veltor {

enum class ReplyRejection {
  NoChecksumField,   // fewer than 4 characters
  ChecksumMismatch,  // checksum field differs from the checksum of the body
  Unreadable,        // checksum fine, but the address, length digit or command code cannot be read
};

// Short English reason, for tests and diagnostics.
const char* RejectionText(ReplyRejection rejection);

struct ReplyFields {
  std::int32_t Address = 0;      // positions 1-2, hex
  std::int32_t LengthDigit = 0;  // position 4, decimal digit
  std::string Data;              // positions 9 to 8 + 2N, or what the body holds of them
  std::int32_t CommandCode = 0;  // positions 5-8, hex
};

struct ReplyReading {
  std::optional<ReplyRejection> Rejection;  // empty when the reply was read
  // The fields when they can be read, also under a checksum mismatch: a damaged reply still says
  // which device and command it was, unverified.
  ReplyFields Fields;
  bool FieldsRead = false;
  bool Accepted() const { return !Rejection.has_value(); }
};

ReplyReading ReadReply(std::string_view payload);

// All of `hex` as one number of up to 32 bits, most significant digit first. Leading zeros do
// not count; eight significant digits with the top bit set read as a negative number. Empty
// text, a non-hex character or more than 32 significant bits cannot be read.
std::optional<std::int32_t> ReadHexNumber(std::string_view hex);

// Decimal reading of an operator-typed device number: leading blanks skipped, then one or more
// decimal digits and nothing else, within the signed 32-bit range.
std::optional<std::int32_t> ReadDecimalNumber(std::string_view text);

// The seven-byte alarm report of command codes 6 and 7: flag byte, then three 16-bit phase
// values. The phase values are read before the flag. Data shorter than 11 characters cannot be
// read; with 11 to 13 characters phase C is read from the digits that are there.
struct AlarmReport {
  std::int32_t Flag = 0;
  std::int32_t PhaseA = 0;
  std::int32_t PhaseB = 0;
  std::int32_t PhaseC = 0;
};
std::optional<AlarmReport> ReadAlarmReport(std::string_view data);

// What a frame's data field says, read by the command code it came with.
enum class ValueKind : std::uint8_t {
  None,               // the command carries no value (a poll, start, stop, a command's reply)
  PhaseCurrent,       // amperes of phase `Phase`
  StarterState,       // 0 = off
  ControlMode,        // 0 = local
  AlarmReport,        // Alarm
  ProtectionCurrent,  // amperes: the setting read, or the one a request sets
  Number,             // a device number: the one read, or the one a request sets
  LineSpeed,          // baud, of a set-speed request with a known speed code
  Unreadable,         // the data field cannot be read for its command
};

struct FrameValue {
  ValueKind Kind = ValueKind::None;
  std::int32_t Number = 0;  // the value of every kind but AlarmReport
  int Phase = 0;            // PhaseCurrent: 0, 1, 2 for A, B, C
  AlarmReport Alarm;
};

// The value of a reply's data for its command code.
FrameValue ReadReplyValue(std::int32_t code, std::string_view data);
// The value a request's data sets: protection current, new number, line speed.
FrameValue ReadRequestValue(std::int32_t code, std::string_view data);

}  // namespace veltor
