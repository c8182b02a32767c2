#pragma once
// The simulator's one event loop: the line, the operator's control lines and a stop signal,
// waited for together with a time-out set by the next byte due on the line.

#include <functional>
#include <string>

#include "sim/line_session.h"
#include "sim/serial_line.h"

namespace veltor::sim {

enum class ServeEnd { Stopped, Quit, LineLost };

// Serves until `stopFd` turns readable, `onControl` returns false or the line is gone.
// Complete lines read from `controlFd` (-1 for none) go to `onControl` without their newline;
// at the end of that input the loop stops reading it and goes on serving.
ServeEnd Serve(SerialLine& line, LineSession& session, int stopFd, int controlFd,
               const std::function<bool(const std::string&)>& onControl);

}  // namespace veltor::sim
