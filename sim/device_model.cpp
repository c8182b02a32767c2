/*
 * Simulates one device on the line: it keeps the starter, mode, load, protection setting, number
 * and rate, and answers request payloads with reply payloads. Handle reads a request, drops what
 * is malformed, meant for another number, unknown or of the wrong length, and lets a switch build
 * the reply. Starter and protection changes take effect at once, but a new number or rate is only
 * noted in the result, and the caller must pass that to ApplyAfterReply once the reply is out.
 * Alarms are judged on the exact currents, while reported currents carry noise.
 */
#include "sim/device_model.h"

#include <algorithm>

#include "protocol/command_catalogue.h"
#include "protocol/frame_codec.h"
#include "protocol/reply_reading.h"

namespace veltor::sim {

namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";
constexpr int kCurrentDigits = 4;  // currents go out as two bytes
constexpr int kFlagDigits = 2;     // flags and the number as one byte

// Lengths are compared first, so a leading zero counts: "03" and "3" differ.
bool SameHex(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (HexDigitValue(a[i]) != HexDigitValue(b[i])) return false;
  }
  return true;
}

}  // namespace

// Fills the field from the right, four bits per digit: 300 in four digits gives "012C". Higher
// digits that do not fit are dropped, so in two digits it would be "2C"; callers keep values in
// range.
std::string HexField(std::uint32_t value, int digits) {
  std::string out(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kUpperHex[value & 0xF];
    value >>= 4;
  }
  return out;
}

DeviceModel::DeviceModel(int number, int baud, std::uint64_t seed)
    : number_(number), baud_(baud), noise_(seed) {}

// The load is kept while the starter is off, so it shows again at the next start.
std::array<int, 3> DeviceModel::TrueCurrents() const {
  if (!starterOn_) return {0, 0, 0};
  return load_;
}

bool DeviceModel::OvercurrentAlarm() const {
  if (overcurrentForce_ == AlarmForce::Forced) return true;
  const auto currents = TrueCurrents();
  // A current equal to the setting is no alarm; it has to be above it.
  return std::any_of(currents.begin(), currents.end(),
                     [&](int current) { return current > protectionCurrent_; });
}

bool DeviceModel::AsymmetryAlarm() const {
  if (asymmetryForce_ == AlarmForce::Forced) return true;
  const auto currents = TrueCurrents();
  const auto [low, high] = std::minmax_element(currents.begin(), currents.end());
  // Multiplying instead of dividing keeps whole-number arithmetic exact. For 60, 60 and 30 A, 3000
  // is compared with kAsymmetryPercent * 60, so the spread counts as 50 percent of the highest
  // phase.
  return *high > 0 && (*high - *low) * 100 > kAsymmetryPercent * *high;
}

int DeviceModel::MeasuredCurrent(int phase) {
  const int current = TrueCurrents()[static_cast<std::size_t>(phase)];
  // A running phase reads within about 2 % of its load; a stopped one shows a residual 0-1 A.
  const int value = current > 0 ? current + noise_.Between(-std::max(1, current / 50), std::max(1, current / 50))
                                : noise_.Between(0, 1);
  // Noise can lift a load near 65535 past two bytes, and HexField would then cut 65536 down to
  // "0000".
  return std::clamp(value, 0, 0xFFFF);
}

// Gives 14 hex digits, the flag and three currents: with the alarm on and readings of 60, 60 and
// 30 A, "01003C003C001E".
std::string DeviceModel::AlarmReportData(bool alarm) {
  std::string data = HexField(alarm ? 1 : 0, kFlagDigits);
  for (int phase = 0; phase < 3; ++phase) {
    data += HexField(static_cast<std::uint32_t>(MeasuredCurrent(phase)), kCurrentDigits);
  }
  return data;
}

RequestHandling DeviceModel::Handle(std::string_view payload) {
  RequestHandling handling;
  const RequestReading reading = ReadRequest(payload);
  if (!reading.Accepted()) {
    handling.Rejection = reading.Rejection;
    handling.Note = RejectionText(*reading.Rejection);
    return handling;
  }
  handling.Request = reading.Fields;
  const RequestFields& request = handling.Request;
  if (request.Address != number_) {
    handling.Note = "for number " + std::to_string(request.Address);
    return handling;
  }
  handling.ForUs = true;

  const CommandInfo* info = FindCommand(request.CommandCode);
  if (info == nullptr) {
    handling.Command = "command " + HexField(request.CommandCode, 4);
    handling.Note = "unknown, no reply";
    return handling;
  }
  handling.Command = info->Name;
  // Checked once for all commands, so the cases below do not test the length themselves.
  if (request.LengthDigit != info->DataBytes) {
    handling.Note = "unexpected data length, no reply";
    return handling;
  }

  auto reply = [&](const std::string& data, const std::string& note) {
    handling.ReplyPayload = BuildReplyPayload(number_, request.CommandCode, data);
    handling.Note = note;
  };
  auto currentReply = [&](int phase) {
    // Measured once and used for both reply and note, as a second call would draw new noise and
    // could differ.
    const int value = MeasuredCurrent(phase);
    reply(HexField(static_cast<std::uint32_t>(value), kCurrentDigits), std::to_string(value) + " A");
  };

  switch (request.CommandCode) {
    case command::kPhaseACurrent: currentReply(0); break;
    case command::kPhaseBCurrent: currentReply(1); break;
    case command::kPhaseCCurrent: currentReply(2); break;
    case command::kStarterState:
      reply(HexField(starterOn_ ? 1 : 0, kFlagDigits), starterOn_ ? "on" : "off");
      break;
    case command::kControlMode:
      reply(HexField(mode_ == ControlMode::Remote ? 1 : 0, kFlagDigits),
            mode_ == ControlMode::Remote ? "remote" : "local");
      break;
    case command::kAsymmetryReport: {
      const bool alarm = AsymmetryAlarm();
      reply(AlarmReportData(alarm), alarm ? "ALARM" : "none");
      break;
    }
    case command::kOvercurrentReport: {
      const bool alarm = OvercurrentAlarm();
      reply(AlarmReportData(alarm), alarm ? "ALARM" : "none");
      break;
    }
    case command::kProtectionCurrent:
      reply(HexField(static_cast<std::uint32_t>(protectionCurrent_), kCurrentDigits),
            std::to_string(protectionCurrent_) + " A");
      break;
    case command::kSetProtectionCurrent: {
      // Unreadable data counts as 0 and so goes through the same range check as a readable value.
      const int amperes = ReadHexNumber(request.Data).value_or(0);
      if (amperes < kMinProtectionCurrent || amperes > kMaxProtectionCurrent) {
        handling.Note = std::to_string(amperes) + " A out of range, no reply";
        break;
      }
      protectionCurrent_ = amperes;
      reply("", std::to_string(amperes) + " A");
      break;
    }
    case command::kStarterStart:
    case command::kStarterStop: {
      const bool start = request.CommandCode == command::kStarterStart;
      // Under local control the request is confirmed with the same empty reply but the starter
      // stays as it was; only the note tells the difference.
      if (mode_ == ControlMode::Remote) {
        starterOn_ = start;
        reply("", "");
      } else {
        reply("", "ignored: local control");
      }
      break;
    }
    case command::kReadNumber:
      reply(HexField(static_cast<std::uint32_t>(number_), kFlagDigits), std::to_string(number_));
      break;
    case command::kSetNumber: {
      const int newNumber = ReadHexNumber(request.Data).value_or(0);
      if (newNumber < 1) {
        handling.Note = "0 is not a device number, no reply";
        break;
      }
      // number_ is left alone here, so the confirmation is built with the old number, the one the
      // request was addressed to.
      handling.NewNumber = newNumber;
      reply("", "to " + std::to_string(newNumber));
      break;
    }
    case command::kSetSpeed: {
      for (const auto& speed : kSpeedCodes) {
        if (SameHex(request.Data, speed.Code)) handling.NewBaud = speed.Baud;
      }
      // Still empty when no entry of kSpeedCodes matched the data.
      if (!handling.NewBaud) {
        handling.Note = "unknown speed code " + request.Data + ", no reply";
        break;
      }
      reply("", "to " + std::to_string(*handling.NewBaud));
      break;
    }
    // Commands that the catalogue knows but no case above handles end here without a reply.
    default:
      handling.Note = "no reply";
      break;
  }
  return handling;
}

// Does nothing when the handled request changed neither number nor rate, so it can follow any
// request.
void DeviceModel::ApplyAfterReply(const RequestHandling& handling) {
  if (handling.NewNumber) number_ = *handling.NewNumber;
  if (handling.NewBaud) baud_ = *handling.NewBaud;
}

}  // namespace veltor::sim
