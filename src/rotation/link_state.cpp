/*
 * Two switches turn a link state into a static string that the caller must not free; a value
 * outside the enumerators falls through to "ok".
 */
#include "rotation/link_state.h"

namespace veltor {

const char* LinkStateText(LinkState state) {
  switch (state) {
    case LinkState::Ok:
      return "ok";
    case LinkState::NoConnection:
      return "no connection";
    case LinkState::PortLost:
      return "port lost";
  }
  return "ok";
}

const char* LinkStateKey(LinkState state) {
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
