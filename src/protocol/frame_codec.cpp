#include "protocol/frame_codec.h"

#include <cstdint>

namespace veltor {

namespace {
constexpr char kUpperHex[] = "0123456789ABCDEF";
constexpr char kLowerHex[] = "0123456789abcdef";
constexpr std::uint16_t kPolynomial = 0x8F57;
}  // namespace

int HexDigitValue(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  return -1;
}

std::string ComputeCrc(std::string_view body) {
  std::uint16_t crc = 0;
  const std::size_t pairs = body.size() / 2;
  for (std::size_t i = 0; i < pairs; ++i) {
    const int high = HexDigitValue(body[2 * i]);
    const int low = HexDigitValue(body[2 * i + 1]);
    // A non-hex character counts as 0; senders only pass hex digits.
    std::uint8_t b = static_cast<std::uint8_t>(((high < 0 ? 0 : high) << 4) | (low < 0 ? 0 : low));
    for (int bit = 0; bit < 8; ++bit) {
      const bool top = ((b ^ (crc >> 8)) & 0x80) != 0;
      crc = static_cast<std::uint16_t>(crc << 1);
      if (top) crc ^= kPolynomial;
      b = static_cast<std::uint8_t>(b << 1);
    }
  }
  std::string out(4, '0');
  out[0] = kUpperHex[(crc >> 12) & 0xF];
  out[1] = kUpperHex[(crc >> 8) & 0xF];
  out[2] = kUpperHex[(crc >> 4) & 0xF];
  out[3] = kUpperHex[crc & 0xF];
  return out;
}

std::string HexDigitToCode(char digit) {
  const int value = HexDigitValue(digit);
  if (value < 0) return {};
  const int code = 'G' + value;  // 0x47 .. 0x56
  return std::string{kLowerHex[(code >> 4) & 0xF], kLowerHex[code & 0xF]};
}

std::string EncodeFrame(std::string_view payload) {
  if (payload.empty()) return {};
  std::string frame;
  frame.reserve(2 + 2 * payload.size());
  frame.push_back('#');
  for (char c : payload) frame += HexDigitToCode(c);
  frame.push_back('\r');
  return frame;
}

std::string LetterToHexDigit(char letter) {
  if (letter < 'G' || letter > 'V') return {};
  return std::string(1, kUpperHex[letter - 'G']);
}

}  // namespace veltor
