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
  ReplyFields Fields;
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

}  // namespace veltor
