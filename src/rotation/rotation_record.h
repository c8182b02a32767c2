#pragma once
// One completed poll rotation, the one record every front end takes: the recording, the trend,
// the journal, the command-line tool's records and the gateway's state. Only values read from
// replies of this rotation are set, so nothing stale looks fresh.

#include <QDateTime>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "exchange/events.h"
#include "toolkit/clock.h"

namespace veltor {

struct RotationRecord {
  std::optional<std::int32_t> Number;  // device the rotation's polls went to, 1 to 255
  std::int64_t Rotation = 0;           // 1 for the first completed rotation, then 2, 3, ...

  // When the rotation's last reply window closed, on both clocks.
  QDateTime Wall;            // wall clock, in the time zone its clock gives
  std::int64_t TimeUs = 0;   // the same moment on the engine's monotonic clock

  std::array<std::optional<std::int32_t>, 3> Phase;  // phase A, B, C currents, amperes
  std::optional<std::int32_t> Starter;     // raw value; 0 = off, anything else = on
  std::optional<std::int32_t> Mode;        // raw value; 0 = local, anything else = remote
  std::optional<AlarmReport> Asymmetry;    // flag (0 = no alarm) and the three phase values
  std::optional<AlarmReport> Overcurrent;  // likewise
  std::optional<std::int32_t> Protection;  // protection current setting, amperes

  // The link has two facts: the recording and the trend mark a rotation that was not ok at any
  // time; the bus formats and the gateway tell where the link stood when the rotation ended.
  LinkState WorstLink = LinkState::Ok;  // the worst link state seen during the rotation
  LinkState EndLink = LinkState::Ok;    // the link state as the rotation ended

  // Requests, replies and errors: the line's as they stood at the end (one device on the
  // line), or the device's own since its polling began (a bus).
  ExchangeCounters Counters;

  std::int64_t WallMs() const { return Wall.isValid() ? Wall.toMSecsSinceEpoch() : 0; }
  // True when at least one poll of the rotation was answered.
  bool AnyValue() const;
  // True when an alarm report of this rotation carries a set flag.
  bool AlarmActive() const;
};

// Wall-clock source; tests put in their own to cross midnight.
using WallClock = std::function<QDateTime()>;
// The local time of `clock`'s wall clock, which must outlive the result: the history then
// follows the engine's clock (and a test's clock moves both).
WallClock WallClockOf(const Clock& clock);
WallClock SystemClock();     // local time of Clock::System()
WallClock SystemUtcClock();  // UTC: cheaper, for formats that keep only the instant

}  // namespace veltor
