#include "bus/device_record.h"

namespace veltor {

bool DeviceRecord::Answered() const {
  return PhaseA || PhaseB || PhaseC || Starter || Mode || Asymmetry || Overcurrent || Protection;
}

const char* LinkStateText(LinkState state) {
  switch (state) {
    case LinkState::Ok:
      return "ok";
    case LinkState::NoConnection:
      return "no_connection";
    case LinkState::PortLost:
      return "port_lost";
  }
  return "ok";
}

}  // namespace veltor
