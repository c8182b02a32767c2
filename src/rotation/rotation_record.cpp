#include "rotation/rotation_record.h"

namespace veltor {

bool RotationRecord::AnyValue() const {
  for (const auto& phase : Phase) {
    if (phase) return true;
  }
  return Starter || Mode || Asymmetry || Overcurrent || Protection;
}

bool RotationRecord::AlarmActive() const {
  return (Asymmetry && Asymmetry->Flag != 0) || (Overcurrent && Overcurrent->Flag != 0);
}

WallClock SystemClock() {
  return [] { return QDateTime::currentDateTime(); };
}

WallClock SystemUtcClock() {
  return [] { return QDateTime::currentDateTimeUtc(); };
}

}  // namespace veltor
