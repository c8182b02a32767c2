#include "traffic/frame_meaning.h"

#include <array>
#include <cstdio>

#include "protocol/command_catalogue.h"
#include "protocol/device_codec.h"
#include "protocol/frame_codec.h"

namespace veltor {

namespace {

constexpr std::array<const char*, 14> kNames{
    "Phase A current",    "Phase B current",   "Phase C current",         "Starter state",
    "Control mode",       "Current asymmetry", "Current exceeding",       "Protection current",
    "Set protection current", "Starter start", "Starter stop",            "Read number",
    "Set number",         "Set speed"};

std::string Decimal(std::int64_t value) { return std::to_string(value); }

std::string Hex4(std::int32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(value) & 0xFFFFu);
  return text;
}

std::string AlarmText(const AlarmReport& report) {
  return std::string(report.Flag != 0 ? "alarm" : "no alarm") + ", A " + Decimal(report.PhaseA) +
         " A, B " + Decimal(report.PhaseB) + " A, C " + Decimal(report.PhaseC) + " A";
}

std::string SpeedText(std::string_view code) {
  for (const auto& entry : kSpeedCodes) {
    std::string_view known(entry.Code);
    if (code.size() == known.size()) {
      bool same = true;
      for (std::size_t i = 0; i < code.size(); ++i) {
        if (HexDigitValue(code[i]) != HexDigitValue(known[i])) same = false;
      }
      if (same) return Decimal(entry.Baud) + " baud";
    }
  }
  return "speed code " + std::string(code);
}

std::string DevicePrefix(std::int32_t address) { return "Device " + Decimal(address) + ": "; }

}  // namespace

std::string CommandName(std::int32_t code) {
  if (code >= 1 && code <= static_cast<std::int32_t>(kNames.size())) return kNames[code - 1];
  return "Command " + Hex4(code);
}

std::string VisibleWire(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size() + 4);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b == '\r') {
      text += "\\r";
    } else if (b == '\n') {
      text += "\\n";
    } else if (b == '\\') {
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

std::string ReplyValueText(std::int32_t code, std::string_view data) {
  const CommandInfo* info = FindCommand(code);
  if (info == nullptr || info->Reply == ReplyLayout::None) return {};
  if (info->Reply == ReplyLayout::AlarmReport) {
    const auto report = ReadAlarmReport(data);
    return report ? AlarmText(*report) : "unreadable data";
  }
  const auto value = ReadHexNumber(data);
  if (!value) return "unreadable data";
  switch (code) {
    case command::kStarterState: return *value != 0 ? "On" : "Off";
    case command::kControlMode: return *value != 0 ? "Remote" : "Local";
    case command::kReadNumber: return "number " + Decimal(*value);
    default: return Decimal(*value) + " A";
  }
}

std::string RequestMeaning(std::string_view payload) {
  // address 2, marker 1, length 1, code 4, data, checksum 4
  if (payload.size() < 12) return "Request too short to read";
  const auto address = ReadHexNumber(payload.substr(0, 2));
  const auto code = ReadHexNumber(payload.substr(4, 4));
  if (!address || !code) return "Request with unreadable fields";
  const std::string_view data = payload.substr(8, payload.size() - 12);
  std::string text = DevicePrefix(*address) + CommandName(*code);
  switch (*code) {
    case command::kSetProtectionCurrent:
    case command::kSetNumber: {
      const auto value = ReadHexNumber(data);
      if (!value) return text + " (unreadable data)";
      return text + (*code == command::kSetNumber ? " to " + Decimal(*value) : " " + Decimal(*value) + " A");
    }
    case command::kSetSpeed: return text + " " + SpeedText(data);
    case command::kStarterStart:
    case command::kStarterStop: return text;
    default: return text + "?";
  }
}

std::string RequestMeaning(const FrameWritten& frame) { return RequestMeaning(frame.Payload); }

std::string ReplyMeaning(const FrameReceived& frame) {
  switch (frame.Verdict) {
    case FrameVerdict::Accepted:
    case FrameVerdict::OtherAddress: {
      const ReplyFields& fields = frame.Fields;
      std::string text = DevicePrefix(fields.Address) + CommandName(fields.CommandCode);
      const std::string value = ReplyValueText(fields.CommandCode, fields.Data);
      return value.empty() ? text + " done" : text + " = " + value;
    }
    case FrameVerdict::ChecksumMismatch: {
      // The fields as they would read with a matching checksum, so a damaged reply still says
      // which device and command it was.
      if (frame.Payload.size() < 4) return "Damaged reply";
      const std::string body = frame.Payload.substr(0, frame.Payload.size() - 4);
      const ReplyReading reading = ReadReply(body + ComputeCrc(body));
      if (!reading.Accepted()) return "Damaged reply";
      FrameReceived copy;
      copy.Verdict = FrameVerdict::Accepted;
      copy.Fields = reading.Fields;
      return "unverified: " + ReplyMeaning(copy);
    }
    case FrameVerdict::NoChecksumField: return "Frame too short for a checksum";
    case FrameVerdict::Unreadable: return "Reply with unreadable fields";
    case FrameVerdict::Echo: {
      const auto payload = DecodeRequestFrame(frame.Raw);
      return payload ? "Echo of " + RequestMeaning(*payload) : std::string("Echo of a request");
    }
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

bool IsErrorVerdict(FrameVerdict verdict) {
  return verdict != FrameVerdict::Accepted;
}

}  // namespace veltor
