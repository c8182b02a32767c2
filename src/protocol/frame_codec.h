#pragma once
// Hex payloads, their checksum and the two wire encodings of the device link.
//
// Checksum: CRC-16, width 16, polynomial 0x8F57, initial value 0, no input or output
// reflection, no final XOR, computed over bytes formed from successive pairs of hex digits
// (a last unpaired digit is not covered). Check value over "313233343536373839" is "B581".

#include <string>
#include <string_view>

namespace veltor {

// Four uppercase hex digits of the checksum of `body`; hex digits of either case are accepted.
std::string ComputeCrc(std::string_view body);

// Request-direction code of one hex digit ("47" to "56", lowercase letters), or "" for any
// other character.
std::string HexDigitToCode(char digit);

// Request wire frame of a payload that already ends with its checksum: "#", the digit codes,
// carriage return. An empty payload gives an empty text.
std::string EncodeFrame(std::string_view payload);

// Hex digit ("0"-"9", "A"-"F") of a reply-direction letter "G"-"V", or "" for anything else.
std::string LetterToHexDigit(char letter);

// Value 0-15 of a hex digit of either case, or -1.
int HexDigitValue(char digit);

// Uppercase hex digit of the low four bits of `value`.
char HexDigitChar(int value);

// Value 0-15 of a reply-direction letter "G"-"V", or -1 for anything else.
int LetterValue(char letter);

}  // namespace veltor
