#pragma once
// The simulator's one event loop: the line, the operator's control lines and a stop signal,
// waited for together with a time-out set by the next byte due on the line.

#include <functional>
#include <string>

#include "sim/line_session.h"

namespace veltor::sim {

enum class ServeEnd { Stopped, Quit, LineLost };

// Serves the session's line until `stopFd` turns readable, `onControl` returns false or the
// line is gone. Complete lines read from `controlFd` (-1 for none) go to `onControl` without
// their newline; at the end of that input the loop stops reading it and goes on serving. The
// line may change or go (unplugged) in `onControl`; while there is none, only the control
// lines and the stop signal are waited for.
ServeEnd Serve(LineSession& session, int stopFd, int controlFd,
               const std::function<bool(const std::string&)>& onControl);

}  // namespace veltor::sim
