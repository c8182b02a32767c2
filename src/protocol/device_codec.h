#pragma once
// The device's side of the link: reading the requests the console sends and building the
// replies it expects back.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veltor {

// Hex payload of one complete request wire frame: "#", one two-character digit code ("47" to
// "56", lowercase letters) per payload digit, carriage return. Digits come back uppercase.
// Anything else (no "#" first, no carriage return last, an odd number of code characters, a
// pair that is not a digit code, an empty payload) cannot be decoded.
std::optional<std::string> DecodeRequestFrame(std::string_view frame);

// Reply wire frame of a payload: "#", the digit letter ("G" to "V") of each hex digit,
// carriage return. Non-hex characters add nothing; an empty payload gives an empty text.
std::string EncodeReplyFrame(std::string_view payload);

enum class RequestRejection {
  TooShort,          // no room for address, marker, length digit, command code and checksum
  NotHex,            // a character that is not a hex digit
  ChecksumMismatch,  // checksum field differs from the checksum of the body
  BadLength,         // length digit not decimal, or the payload is not 12 + 2N digits long
};

const char* RejectionText(RequestRejection rejection);

struct RequestFields {
  std::int32_t Address = 0;
  std::int32_t LengthDigit = 0;
  std::uint16_t CommandCode = 0;
  std::string Data;  // 2N hex digits
};

struct RequestReading {
  std::optional<RequestRejection> Rejection;
  RequestFields Fields;
  bool Accepted() const { return !Rejection.has_value(); }
};

// Checks and splits a decoded request payload.
RequestReading ReadRequest(std::string_view payload);

// Reply payload: address byte, marker "1", length digit, command code, `data`, checksum.
// `data` must be an even number of hex digits, at most 9 bytes; throws std::invalid_argument
// otherwise.
std::string BuildReplyPayload(std::int32_t address, std::uint16_t code, std::string_view data = {});

}  // namespace veltor
