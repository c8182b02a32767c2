/*
 * Works out the waiting times of line pacing from the baud rate: how long to stay silent between
 * frames and how long a reply may take. The character time underlies both, and the reply timeout
 * also adds the longest reply that the request's command code can bring.
 */
#include "exchange/poll_pace.h"

#include <algorithm>
#include <cmath>

#include "protocol/command_catalogue.h"

namespace veltor {

namespace {

// "#", the payload letters (address 2, marker 1, length 1, code 4, checksum 4) and a carriage
// return, besides two letters per data byte.
constexpr std::size_t kReplyFrameWithoutData = 14;
constexpr std::size_t kLongestNumberBytes = 4;
constexpr std::size_t kAlarmReportBytes = 7;
constexpr std::size_t kLongestDataBytes = 9;

// The small subtraction keeps floating-point noise just above a whole number from costing an extra
// millisecond.
int RoundUp(double ms) { return static_cast<int>(std::ceil(ms - 1e-9)); }

}  // namespace

// A zero or negative rate counts as 9600, which also avoids a division by zero; 9600 gives about
// 1.04 ms.
double CharacterMs(int baud) { return 1000.0 * kBitsPerCharacter / (baud > 0 ? baud : 9600); }

std::size_t LongestReplyCharacters(std::uint16_t code) {
  switch (code) {
    case command::kPhaseACurrent:
    case command::kPhaseBCurrent:
    case command::kPhaseCCurrent:
    case command::kStarterState:
    case command::kControlMode:
    case command::kProtectionCurrent:
    case command::kReadNumber:
      return kReplyFrameWithoutData + 2 * kLongestNumberBytes;
    case command::kAsymmetryReport:
    case command::kOvercurrentReport:
      return kReplyFrameWithoutData + 2 * kAlarmReportBytes;
    case command::kSetProtectionCurrent:
    case command::kStarterStart:
    case command::kStarterStop:
    case command::kSetNumber:
    case command::kSetSpeed:
      return kReplyFrameWithoutData;
    default:
      return kReplyFrameWithoutData + 2 * kLongestDataBytes;
  }
}

int GuardTimeMs(const PollPace& pace, int baud) {
  return RoundUp(std::max(pace.GuardMs, kMinGuardCharacters * CharacterMs(baud)));
}

// At 9600 baud a 16-character phase current request expects up to 14 + 8 = 22 characters back: 38
// characters take 39.6 ms, and the 25 ms margin makes it 65. A negative margin counts as zero, so
// the wait never drops below the line time.
int ReplyTimeoutMs(const PollPace& pace, int baud, std::size_t requestCharacters, std::uint16_t code) {
  const double onLine = static_cast<double>(requestCharacters + LongestReplyCharacters(code)) * CharacterMs(baud);
  return RoundUp(onLine + std::max(0.0, pace.MarginMs));
}

}  // namespace veltor
