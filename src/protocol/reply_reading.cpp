/*
 * Splits a reply payload into its fields and checks it, then turns data text into a typed value.
 * ReadReply comes first; the command code and data it yields are the inputs ReadReplyValue takes,
 * and ReadRequestValue does the same job for requests. ReadHexNumber does the hex parsing
 * throughout, and its empty result surfaces as a rejection or as ValueKind::Unreadable, not as an
 * exception.
 */
#include "protocol/reply_reading.h"

#include "protocol/command_catalogue.h"
#include "protocol/frame_codec.h"

namespace veltor {

const char* RejectionText(ReplyRejection rejection) {
  switch (rejection) {
    case ReplyRejection::NoChecksumField: return "no checksum field";
    case ReplyRejection::ChecksumMismatch: return "checksum mismatch";
    case ReplyRejection::Unreadable: return "field cannot be read";
  }
  return "unknown";
}

// "0064" gives 100 and "FFFFFFFF" gives -1. "000000001" still gives 1, because the limit looks at
// the value and not at the text length.
std::optional<std::int32_t> ReadHexNumber(std::string_view hex) {
  if (hex.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : hex) {
    const int digit = HexDigitValue(c);
    if (digit < 0) return std::nullopt;
    if (value > 0x0FFFFFFFu) return std::nullopt;  // a fifth nibble would overflow 32 bits
    value = (value << 4) | static_cast<std::uint32_t>(digit);
  }
  return static_cast<std::int32_t>(value);
}

std::optional<std::int32_t> ReadDecimalNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i == text.size()) return std::nullopt;
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Checked after each digit, so the 64-bit value cannot overflow however long the text is;
    // 2147483647 passes, 2147483648 does not.
    if (value > INT32_MAX) return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

ReplyReading ReadReply(std::string_view payload) {
  ReplyReading reading;
  // Guards the subtraction below, which is unsigned and would wrap on a shorter payload.
  if (payload.size() < 4) {
    reading.Rejection = ReplyRejection::NoChecksumField;
    return reading;
  }
  const std::string_view body = payload.substr(0, payload.size() - 4);
  const auto received = ReadHexNumber(payload.substr(payload.size() - 4));
  const auto computed = ReadHexNumber(ComputeCrc(body));
  // Comparing numbers makes the letter case of the received field irrelevant. Reading goes on
  // after a mismatch to recover the fields, and the later checks keep this first reason.
  if (!received || *received != *computed) reading.Rejection = ReplyRejection::ChecksumMismatch;
  // The fields before the data take eight characters, so no substr below starts past the end.
  if (body.size() < 8) {
    if (!reading.Rejection) reading.Rejection = ReplyRejection::Unreadable;
    return reading;
  }
  const auto address = ReadHexNumber(body.substr(0, 2));
  const char lengthDigit = body[3];
  const auto command = ReadHexNumber(body.substr(4, 4));
  if (!address || !command || lengthDigit < '0' || lengthDigit > '9') {
    if (!reading.Rejection) reading.Rejection = ReplyRejection::Unreadable;
    return reading;
  }
  reading.FieldsRead = true;
  reading.Fields.Address = *address;
  // A length digit of 2 asks for four characters of data, two per byte.
  reading.Fields.LengthDigit = lengthDigit - '0';
  reading.Fields.CommandCode = *command;
  // substr clips at the end of the body, so a short body yields what it has.
  reading.Fields.Data = std::string(body.substr(8, 2 * static_cast<std::size_t>(reading.Fields.LengthDigit)));
  return reading;
}

std::optional<AlarmReport> ReadAlarmReport(std::string_view data) {
  // Eleven characters leave phase C at least one digit and keep each substr start inside the text;
  // a start past the end would throw.
  if (data.size() < 11) return std::nullopt;
  const auto a = ReadHexNumber(data.substr(2, 4));
  const auto b = ReadHexNumber(data.substr(6, 4));
  const auto c = ReadHexNumber(data.substr(10, 4));
  if (!a || !b || !c) return std::nullopt;
  const auto flag = ReadHexNumber(data.substr(0, 2));
  if (!flag) return std::nullopt;
  return AlarmReport{*flag, *a, *b, *c};
}

namespace {
FrameValue NumberValue(ValueKind kind, std::string_view data, int phase = 0) {
  FrameValue value;
  const auto number = ReadHexNumber(data);
  // On failure Number and Phase stay 0, so callers must look at Kind first.
  if (!number) {
    value.Kind = ValueKind::Unreadable;
    return value;
  }
  value.Kind = kind;
  value.Number = *number;
  value.Phase = phase;
  return value;
}
}  // namespace

FrameValue ReadReplyValue(std::int32_t code, std::string_view data) {
  switch (code) {
    case command::kPhaseACurrent:
    case command::kPhaseBCurrent:
    // The phase is the code's distance from kPhaseACurrent, so the three codes must stay
    // consecutive in A, B, C order.
    case command::kPhaseCCurrent: return NumberValue(ValueKind::PhaseCurrent, data, code - command::kPhaseACurrent);
    case command::kStarterState: return NumberValue(ValueKind::StarterState, data);
    case command::kControlMode: return NumberValue(ValueKind::ControlMode, data);
    case command::kAsymmetryReport:
    case command::kOvercurrentReport: {
      FrameValue value;
      // All values are read before any is used, so a short report says nothing.
      if (const auto report = ReadAlarmReport(data)) {
        value.Kind = ValueKind::AlarmReport;
        value.Alarm = *report;
      } else {
        value.Kind = ValueKind::Unreadable;
      }
      return value;
    }
    case command::kProtectionCurrent: return NumberValue(ValueKind::ProtectionCurrent, data);
    case command::kReadNumber: return NumberValue(ValueKind::Number, data);
    default: return {};
  }
}

FrameValue ReadRequestValue(std::int32_t code, std::string_view data) {
  switch (code) {
    case command::kSetProtectionCurrent: return NumberValue(ValueKind::ProtectionCurrent, data);
    case command::kSetNumber: return NumberValue(ValueKind::Number, data);
    case command::kSetSpeed: {
      FrameValue value;
      // Holds unless the data is exactly four hex digits matching a table entry; Number then takes
      // the entry's Baud, not the code sent.
      value.Kind = ValueKind::Unreadable;
      const auto code = data.size() == 4 ? ReadHexNumber(data) : std::nullopt;
      for (const auto& entry : kSpeedCodes) {
        if (code && *code == entry.Value) {
          value.Kind = ValueKind::LineSpeed;
          value.Number = entry.Baud;
        }
      }
      return value;
    }
    default: return {};
  }
}

}  // namespace veltor
