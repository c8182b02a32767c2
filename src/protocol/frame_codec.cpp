/*
 * Builds request frames and computes the checksum, and translates single digits for both
 * directions. A request carries each hex digit as two characters, a reply as one letter, and both
 * codes count up from 'G'. ComputeCrc and HexDigitToCode read digits through HexDigitValue and
 * write them through HexDigitChar. EncodeFrame adds no checksum, so the caller appends it first.
 */
#include "protocol/frame_codec.h"

#include <cstdint>

namespace veltor {

namespace {
constexpr char kUpperHex[] = "0123456789ABCDEF";
constexpr std::uint16_t kPolynomial = 0x8F57;
}  // namespace

int HexDigitValue(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  return -1;
}

// Bits enter most significant first. For "01", seven zero bits leave crc at 0 and the last bit
// brings in the polynomial, giving "8F57".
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
  out[0] = HexDigitChar(crc >> 12);
  out[1] = HexDigitChar(crc >> 8);
  out[2] = HexDigitChar(crc >> 4);
  out[3] = HexDigitChar(crc);
  return out;
}

// For '5' the code is 0x4C, returned as "4c".
std::string HexDigitToCode(char digit) {
  const int value = HexDigitValue(digit);
  if (value < 0) return {};
  // 0x47 .. 0x56, always with a lowercase letter digit.
  const int code = 'G' + value;
  const char low = HexDigitChar(code & 0xF);
  return std::string{HexDigitChar(code >> 4), low >= 'A' ? static_cast<char>(low - 'A' + 'a') : low};
}

std::string EncodeFrame(std::string_view payload) {
  if (payload.empty()) return {};
  std::string frame;
  frame.reserve(2 + 2 * payload.size());
  frame.push_back('#');
  // A non-hex character adds nothing; "0F" becomes "#4756" plus the carriage return.
  for (char c : payload) frame += HexDigitToCode(c);
  frame.push_back('\r');
  return frame;
}

// The mask lets ComputeCrc pass shifted values whose higher bits are still set.
char HexDigitChar(int value) { return kUpperHex[value & 0xF]; }

int LetterValue(char letter) { return (letter >= 'G' && letter <= 'V') ? letter - 'G' : -1; }

std::string LetterToHexDigit(char letter) {
  const int value = LetterValue(letter);
  if (value < 0) return {};
  return std::string(1, HexDigitChar(value));
}

}  // namespace veltor
