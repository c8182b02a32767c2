/*
 * Turns the engine's frame events into text for people. Requests and replies share the same
 * building blocks: the device and command name come first, then the data or value, with its unit
 * looked up in the command catalogue. An echo whose fields were read goes through the same helper
 * as a request, so both read alike. The functions keep no state and work from the fields already
 * decoded in the event, not from the wire bytes.
 */
#include "traffic/frame_meaning.h"

#include <cstdio>

#include "protocol/command_catalogue.h"

namespace veltor {

namespace {

std::string Decimal(std::int64_t value) { return std::to_string(value); }

// Only the low 16 bits are printed, so the result is four digits for any input: 255 gives "00FF"
// and -1 gives "FFFF".
std::string Hex4(std::int32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(value) & 0xFFFFu);
  return text;
}

std::string AlarmText(const AlarmReport& report) {
  return std::string(report.Flag != 0 ? "alarm" : "no alarm") + ", A " + Decimal(report.PhaseA) +
         " A, B " + Decimal(report.PhaseB) + " A, C " + Decimal(report.PhaseC) + " A";
}

// A value with the unit the catalogue gives its command.
std::string WithUnit(std::int32_t code, std::int32_t value) {
  const CommandInfo* info = FindCommand(code);
  // A code the catalogue does not know gets an empty unit, and its value is then shown as a bare
  // number with no trailing space.
  const std::string unit = info != nullptr ? info->Unit : "";
  return unit.empty() ? Decimal(value) : Decimal(value) + " " + unit;
}

std::string DevicePrefix(std::int32_t address) { return "Device " + Decimal(address) + ": "; }

// Device, command and the data it sets, from the request's fields as the engine read them.
std::string RequestText(std::int32_t address, std::int32_t code, const std::string& data, const FrameValue& value) {
  std::string text = DevicePrefix(address) + CommandName(code);
  switch (code) {
    case command::kSetProtectionCurrent:
    case command::kSetNumber:
      if (value.Kind == ValueKind::Unreadable) return text + " (unreadable data)";
      return text + (code == command::kSetNumber ? " to " + Decimal(value.Number) : " " + WithUnit(code, value.Number));
    case command::kSetSpeed:
      // When the data was not decoded as a line speed, the raw data text is shown instead, so the
      // reader still sees what was sent.
      return text + " " + (value.Kind == ValueKind::LineSpeed ? WithUnit(code, value.Number) : "speed code " + data);
    case command::kStarterStart:
    case command::kStarterStop: return text;
    // Every code not listed above reads as a question, including codes unknown to the catalogue:
    // "Device 1: Command 00FF?".
    default: return text + "?";
  }
}

}  // namespace

std::string CommandName(std::int32_t code) {
  const CommandInfo* info = FindCommand(code);
  return info != nullptr ? std::string(info->DisplayName) : "Command " + Hex4(code);
}

std::string VisibleWire(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size() + 4);
  for (const char c : bytes) {
    // The unsigned value matters where char is signed: byte 0xE9 would otherwise be negative, fail
    // the range test the wrong way round and print with extra leading F digits.
    const auto b = static_cast<unsigned char>(c);
    if (b == '\r') {
      text += "\\r";
    } else if (b == '\n') {
      text += "\\n";
    } else if (b == '\\') {
      // Doubling the backslash keeps a real backslash followed by "r" distinct from a carriage
      // return.
      text += "\\\\";
    } else if (b >= 0x20 && b < 0x7F) {
      text.push_back(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      text += hex;
    }
  }
  return text;
}

std::string ValueText(std::int32_t code, const FrameValue& value) {
  switch (value.Kind) {
    // The empty text is a signal to ReplyMeaning, which then writes "done" instead of "= value".
    case ValueKind::None: return {};
    case ValueKind::Unreadable: return "unreadable data";
    case ValueKind::AlarmReport: return AlarmText(value.Alarm);
    case ValueKind::StarterState: return value.Number != 0 ? "On" : "Off";
    case ValueKind::ControlMode: return value.Number != 0 ? "Remote" : "Local";
    case ValueKind::Number: return "number " + Decimal(value.Number);
    case ValueKind::PhaseCurrent:
    case ValueKind::ProtectionCurrent:
    case ValueKind::LineSpeed: return WithUnit(code, value.Number);
  }
  return {};
}

// The payload is used only for its length: 2 + 1 + 1 + 4 + 4 = 12 is a frame with empty data.
std::string RequestMeaning(const FrameWritten& frame) {
  // address 2, marker 1, length 1, code 4, data, checksum 4
  if (frame.Payload.size() < 12) return "Request too short to read";
  return RequestText(frame.Address, frame.Code, frame.Data, frame.Value);
}

std::string ReplyMeaning(const FrameReceived& frame) {
  const ReplyFields& fields = frame.Fields;
  auto reply = [&] {
    std::string text = DevicePrefix(fields.Address) + CommandName(fields.CommandCode);
    const std::string value = ValueText(fields.CommandCode, frame.Value);
    return value.empty() ? text + " done" : text + " = " + value;
  };
  switch (frame.Verdict) {
    case FrameVerdict::Accepted:
    // The address comes from the reply's own fields, so a reply from another number names the
    // device that answered, not the one that was asked.
    case FrameVerdict::OtherAddress: return reply();
    // The fields as they read despite the checksum, so a damaged reply still says which device
    // and command it was.
    case FrameVerdict::ChecksumMismatch: return frame.FieldsRead ? "unverified: " + reply() : "Damaged reply";
    case FrameVerdict::NoChecksumField: return "Frame too short for a checksum";
    case FrameVerdict::Unreadable: return "Reply with unreadable fields";
    case FrameVerdict::Echo:
      return frame.FieldsRead ? "Echo of " + RequestText(fields.Address, fields.CommandCode, fields.Data, frame.Value)
                              : std::string("Echo of a request");
  }
  return {};
}

std::string NoiseMeaning(std::int64_t bytes) {
  return Decimal(bytes) + (bytes == 1 ? " byte of noise" : " bytes of noise");
}

std::string VerdictText(const FrameReceived& frame) {
  switch (frame.Verdict) {
    case FrameVerdict::Accepted: return "ok";
    case FrameVerdict::ChecksumMismatch:
      return "bad checksum: received " + frame.ReceivedChecksum + ", expected " + frame.ExpectedChecksum;
    case FrameVerdict::NoChecksumField: return "too short";
    case FrameVerdict::Unreadable: return "unreadable";
    case FrameVerdict::OtherAddress: return "ok, other number";
    case FrameVerdict::Echo: return "echo";
  }
  return {};
}

// Echoes and replies from another number count as errors too, even though VerdictText starts the
// latter with "ok".
bool IsErrorVerdict(FrameVerdict verdict) {
  return verdict != FrameVerdict::Accepted;
}

}  // namespace veltor
