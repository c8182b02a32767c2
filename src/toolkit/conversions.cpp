/*
 * Reads and checks numbers typed as text. StrToInt converts and throws on bad input, while
 * IsDecimalNumber only judges the form and leaves the converting to its caller.
 */
#include "toolkit/conversions.h"

#include <QLocale>

#include "toolkit/errors.h"

namespace veltor {

namespace {
[[noreturn]] void ThrowInvalidInteger(const QString& text) {
  throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text).toStdString());
}

int DigitValue(QChar c, int base) {
  const char16_t u = c.unicode();
  int v = -1;
  if (u >= '0' && u <= '9') v = u - '0';
  else if (u >= 'a' && u <= 'f') v = u - 'a' + 10;
  else if (u >= 'A' && u <= 'F') v = u - 'A' + 10;
  // Refuses a hex letter in a decimal number: 'a' gives 10, which is not below base 10. The -1 of
  // an unknown character passes through.
  return v < base ? v : -1;
}
}  // namespace

std::int32_t StrToInt(const QString& text) {
  qsizetype i = 0;
  const qsizetype n = text.size();
  while (i < n && text[i] == QChar(' ')) ++i;
  bool negative = false;
  if (i < n && (text[i] == QChar('+') || text[i] == QChar('-'))) {
    negative = text[i] == QChar('-');
    ++i;
  }
  int base = 10;
  if (i < n && text[i] == QChar('$')) {
    base = 16;
    ++i;
  } else if (i < n && (text[i] == QChar('x') || text[i] == QChar('X'))) {
    base = 16;
    ++i;
  } else if (i + 1 < n && text[i] == QChar('0') && (text[i + 1] == QChar('x') || text[i + 1] == QChar('X'))) {
    base = 16;
    i += 2;
  }
  // Empty text, a lone sign or a bare prefix such as "$" has no digits.
  if (i >= n) ThrowInvalidInteger(text);
  std::int64_t value = 0;
  for (; i < n; ++i) {
    const int digit = DigitValue(text[i], base);
    if (digit < 0) ThrowInvalidInteger(text);
    value = value * base + digit;
    // Checked at each digit so that long text cannot overflow the 64-bit value. The one extra lets
    // 2147483648 through, which is valid after a minus sign.
    if (value > std::int64_t{INT32_MAX} + 1) ThrowInvalidInteger(text);
  }
  if (negative) value = -value;
  // Without the minus sign 2147483648 is refused here. Hex gets no wrap-around either: "$FFFFFFFF"
  // throws and does not give -1.
  if (value > INT32_MAX || value < INT32_MIN) ThrowInvalidInteger(text);
  return static_cast<std::int32_t>(value);
}

bool IsDecimalNumber(const QString& text, QChar decimalSeparator) {
  qsizetype i = 0;
  const qsizetype n = text.size();
  auto isDigit = [&](qsizetype k) { return k < n && text[k] >= QChar('0') && text[k] <= QChar('9'); };
  while (i < n && text[i] == QChar(' ')) ++i;
  if (i < n && (text[i] == QChar('+') || text[i] == QChar('-'))) ++i;
  int digits = 0;
  while (isDigit(i)) { ++i; ++digits; }
  if (i < n && text[i] == decimalSeparator) {
    ++i;
    while (isDigit(i)) { ++i; ++digits; }
  }
  // Digits on either side of the separator will do: "5." and ".5" pass, "." does not.
  if (digits == 0) return false;
  if (i < n && (text[i] == QChar('e') || text[i] == QChar('E'))) {
    ++i;
    if (i < n && (text[i] == QChar('+') || text[i] == QChar('-'))) ++i;
    if (!isDigit(i)) return false;
    while (isDigit(i)) ++i;
  }
  while (i < n && text[i] == QChar(' ')) ++i;
  return i == n;
}

bool IsDecimalNumber(const QString& text) {
  const QString point = QLocale::system().decimalPoint();
  return IsDecimalNumber(text, point.isEmpty() ? QChar('.') : point.front());
}

QString InvalidFloatText(const QString& text) {
  return QStringLiteral("'%1' is not a valid floating point value").arg(text);
}

}  // namespace veltor
