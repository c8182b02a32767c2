#pragma once
// Conversions of operator text.

#include <QChar>
#include <QString>
#include <cstdint>

namespace veltor {

// Leading blanks, an optional sign, then decimal digits, or hex digits after "$", "x", "X",
// "0x" or "0X". Anything else, or a value outside the signed 32-bit range, throws
// EConvertError "'<text>' is not a valid integer value".
std::int32_t StrToInt(const QString& text);

// True when `text` reads as a decimal number: optional blanks, optional sign, digits with an
// optional fraction after `decimalSeparator`, an optional exponent ("E" or "e"), optional blanks.
bool IsDecimalNumber(const QString& text, QChar decimalSeparator);

// The same with the decimal separator of the user's locale.
bool IsDecimalNumber(const QString& text);

// The error text of a failed decimal-number conversion.
QString InvalidFloatText(const QString& text);

}  // namespace veltor
