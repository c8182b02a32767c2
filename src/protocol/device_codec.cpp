/*
 * Plays the device's end of the link. An incoming frame goes through DecodeRequestFrame to a hex
 * payload and then to ReadRequest, which checks and splits it; an answer goes through
 * BuildReplyPayload and then EncodeReplyFrame. The two directions are encoded differently: a
 * request spends two characters on each payload digit, a reply one letter.
 */
#include "protocol/device_codec.h"

#include <stdexcept>

#include "protocol/command_catalogue.h"
#include "protocol/frame_codec.h"

namespace veltor {

namespace {
constexpr std::size_t kHeaderDigits = 8;  // address, marker, length digit, command code
constexpr std::size_t kChecksumDigits = 4;
}  // namespace

std::optional<std::string> DecodeRequestFrame(std::string_view frame) {
  if (frame.size() < 2 || frame.front() != '#' || frame.back() != '\r') return std::nullopt;
  const std::string_view codes = frame.substr(1, frame.size() - 2);
  if (codes.empty() || codes.size() % 2 != 0) return std::nullopt;
  std::string payload;
  payload.reserve(codes.size() / 2);
  for (std::size_t i = 0; i < codes.size(); i += 2) {
    // Digit codes are the character codes 0x47-0x56 in lowercase hex; "4A" is not one.
    const char high = codes[i];
    const char low = codes[i + 1];
    const bool lowIsDigit = low >= '0' && low <= '9';
    const bool lowIsLetter = low >= 'a' && low <= 'f';
    // Stays -1 for a pair that is no digit code. "49" gives 2, "4a" 3, "4f" 8, "50" 9 and "56" 15.
    int value = -1;
    if (high == '4' && (low >= '7' && low <= '9')) value = low - '7';
    if (high == '4' && lowIsLetter) value = low - 'a' + 3;
    if (high == '5' && (lowIsDigit && low <= '6')) value = low - '0' + 9;
    if (value < 0) return std::nullopt;
    payload.push_back(HexDigitChar(value));
  }
  return payload;
}

std::string EncodeReplyFrame(std::string_view payload) {
  if (payload.empty()) return {};
  std::string frame;
  frame.reserve(payload.size() + 2);
  frame.push_back('#');
  for (char c : payload) {
    const int value = HexDigitValue(c);
    // 0 becomes G and 15 becomes V, so the payload "0A" goes out as "#GQ" and a carriage return.
    if (value >= 0) frame.push_back(static_cast<char>('G' + value));
  }
  frame.push_back('\r');
  return frame;
}

const char* RejectionText(RequestRejection rejection) {
  switch (rejection) {
    case RequestRejection::TooShort: return "too short";
    case RequestRejection::NotHex: return "not hex digits";
    case RequestRejection::ChecksumMismatch: return "checksum mismatch";
    case RequestRejection::BadLength: return "length does not match";
  }
  return "unknown";
}

RequestReading ReadRequest(std::string_view payload) {
  RequestReading reading;
  // At least twelve digits, so the cuts below and body[3] stay in range.
  if (payload.size() < kHeaderDigits + kChecksumDigits) {
    reading.Rejection = RequestRejection::TooShort;
    return reading;
  }
  for (char c : payload) {
    // Must come before the checksum and field steps, which use HexDigitValue without testing for a
    // negative result.
    if (HexDigitValue(c) < 0) {
      reading.Rejection = RequestRejection::NotHex;
      return reading;
    }
  }
  const std::string_view body = payload.substr(0, payload.size() - kChecksumDigits);
  const std::string_view checksum = payload.substr(body.size());
  const std::string computed = ComputeCrc(body);
  for (std::size_t i = 0; i < kChecksumDigits; ++i) {
    // Values are compared, not characters, so the case of the checksum digits does not matter.
    if (HexDigitValue(checksum[i]) != HexDigitValue(computed[i])) {
      reading.Rejection = RequestRejection::ChecksumMismatch;
      return reading;
    }
  }
  const char lengthDigit = body[3];
  // A to F passed the hex check but are refused here. Length digit 1 calls for a body of 8 + 2 =
  // 10 digits, so a payload of 14.
  if (lengthDigit < '0' || lengthDigit > '9' ||
      body.size() != kHeaderDigits + 2 * static_cast<std::size_t>(lengthDigit - '0')) {
    reading.Rejection = RequestRejection::BadLength;
    return reading;
  }
  auto hexAt = [&](std::size_t from, std::size_t count) {
    std::int32_t value = 0;
    for (std::size_t i = from; i < from + count; ++i) value = (value << 4) | HexDigitValue(body[i]);
    return value;
  };
  reading.Fields.Address = hexAt(0, 2);
  reading.Fields.LengthDigit = lengthDigit - '0';
  // Not looked up in the catalogue, so an accepted request can carry a code that FindCommand does
  // not know.
  reading.Fields.CommandCode = static_cast<std::uint16_t>(hexAt(4, 4));
  reading.Fields.Data = std::string(body.substr(kHeaderDigits));
  return reading;
}

std::string BuildReplyPayload(std::int32_t address, std::uint16_t code, std::string_view data) {
  // Nine bytes is the most that one decimal length digit can state.
  if (data.size() % 2 != 0 || data.size() > 18) {
    throw std::invalid_argument("reply data must be whole bytes, at most nine");
  }
  for (char c : data) {
    if (HexDigitValue(c) < 0) throw std::invalid_argument("reply data must be hex digits");
  }
  std::string body = ByteHex(address);
  body.push_back('1');
  body.push_back(static_cast<char>('0' + data.size() / 2));
  // High byte first, as ReadRequest takes it. Address 1, code 0x08 and data "32" give "0111000832"
  // before the checksum.
  body += ByteHex(code >> 8) + ByteHex(code);
  body.append(data);
  return body + ComputeCrc(body);
}

}  // namespace veltor
