#pragma once
// One device's state as read in one completed poll rotation: what every bus front end (the
// command-line tool, the gateway) prints, writes or publishes.

#include <cstdint>
#include <optional>
#include <string>

#include "exchange/events.h"
#include "protocol/reply_reading.h"
#include "rotation/link_state.h"  // LinkStateKey, the link of the record formats

namespace veltor {

// Requests, answers and misses of one device, counted since its poller started.
struct DeviceCounters {
  std::int32_t Requests = 0;  // polls and commands written to this device
  std::int32_t Replies = 0;   // replies accepted from it (a command counts one at once)
  std::int32_t Errors = 0;    // polls to it that found its previous reply missing
};

// Every value is empty when its poll was not answered in this rotation (missed, damaged,
// replaced by a command), so a record never shows an old value as current.
struct DeviceRecord {
  std::int32_t Number = 0;    // device number, 1 to 255
  std::int64_t Rotation = 0;  // 1 for this device's first completed rotation, then 2, 3, ...
  std::int64_t WallMs = 0;    // wall clock at the end of the rotation, ms since the epoch
  std::int64_t TimeUs = 0;    // the same moment on the engine's monotonic clock

  std::optional<std::int32_t> PhaseA;  // amperes
  std::optional<std::int32_t> PhaseB;
  std::optional<std::int32_t> PhaseC;
  std::optional<std::int32_t> Starter;  // raw value; 0 = off, anything else = on
  std::optional<std::int32_t> Mode;     // raw value; 0 = local, anything else = remote
  std::optional<AlarmReport> Asymmetry;    // flag (0 = no alarm) and the three phase values
  std::optional<AlarmReport> Overcurrent;  // likewise
  std::optional<std::int32_t> Protection;  // protection current setting, amperes

  LinkState Link = LinkState::Ok;  // at the end of the rotation
  DeviceCounters Counters;

  // True when at least one poll of the rotation was answered.
  bool Answered() const;
};


}  // namespace veltor
