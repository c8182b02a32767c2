/*
 * Tells an empty rotation record from one holding a reading.
 */
#include "bus/device_record.h"

namespace veltor {

bool DeviceRecord::Answered() const {
  // Tests presence, not value: a Starter of 0 still counts.
  return PhaseA || PhaseB || PhaseC || Starter || Mode || Asymmetry || Overcurrent || Protection;
}

}  // namespace veltor
