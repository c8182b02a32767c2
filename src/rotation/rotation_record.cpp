/*
 * Answers questions about a finished record and builds the wall-clock functions that supply its
 * time, in local time or UTC.
 */
#include "rotation/rotation_record.h"

#include <QTimeZone>

namespace veltor {

bool RotationRecord::AnyValue() const {
  // Tests presence, not value, so a phase current of 0 still counts as an answer.
  for (const auto& phase : Phase) {
    if (phase) return true;
  }
  return Starter || Mode || Asymmetry || Overcurrent || Protection;
}

bool RotationRecord::AlarmActive() const {
  return (Asymmetry && Asymmetry->Flag != 0) || (Overcurrent && Overcurrent->Flag != 0);
}

WallClock WallClockOf(const Clock& clock) {
  return [&clock] { return QDateTime::fromMSecsSinceEpoch(clock.WallMs()); };
}

WallClock SystemClock() { return WallClockOf(Clock::System()); }

WallClock SystemUtcClock() {
  return [] { return QDateTime::fromMSecsSinceEpoch(Clock::System().WallMs(), QTimeZone::utc()); };
}

}  // namespace veltor
