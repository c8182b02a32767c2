/*
 * Waits in one ppoll call for the stop pipe, the operator's input and the line, and hands each
 * event to the session or to onControl. The line, its events and the deadline are asked for anew
 * in each round, because a command may unplug or replace the line. A stop is looked at first, then
 * the line, then the commands, and the session's timer work closes the round.
 */
#include "sim/serve_loop.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>

namespace veltor::sim {

namespace {
constexpr std::size_t kMaxControlLine = 4096;
}

ServeEnd Serve(LineSession& session, int stopFd, int controlFd,
               const std::function<bool(const std::string&)>& onControl) {
  std::string controlText;
  for (;;) {
    // Unplugged, the line's place is left to an fd poll() ignores.
    const SerialLine* line = session.Line();
    const short lineEvents = static_cast<short>(POLLIN | (session.WantsWrite() ? POLLOUT : 0));
    pollfd fds[3] = {{stopFd, POLLIN, 0}, {controlFd, POLLIN, 0}, {line != nullptr ? line->Fd() : -1, lineEvents, 0}};

    timespec timeout{};
    timespec* timeoutPointer = nullptr;
    if (const auto deadline = session.NextDeadline()) {
      // An overdue deadline becomes a wait of zero. A wait of 1.5 s turns into 1 s and 500,000,000
      // ns; without a deadline the pointer stays null and ppoll waits for an event.
      const auto wait = std::max(Clock::duration::zero(), *deadline - Clock::now());
      const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
      timeout.tv_sec = static_cast<time_t>(nanos / 1'000'000'000);
      timeout.tv_nsec = static_cast<long>(nanos % 1'000'000'000);
      timeoutPointer = &timeout;
    }
    if (ppoll(fds, 3, timeoutPointer, nullptr) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("ppoll failed");
    }
    const Clock::time_point now = Clock::now();
    if (fds[0].revents != 0) return ServeEnd::Stopped;
    if (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) {
      if (!session.OnReadable(now)) return ServeEnd::LineLost;
    }
    if (fds[1].revents != 0) {
      char buffer[256];
      const ssize_t n = read(controlFd, buffer, sizeof buffer);
      if (n <= 0 && !(n < 0 && (errno == EINTR || errno == EAGAIN))) {
        // ppoll skips a negative descriptor; left in place, an ended input would be readable at
        // once in each round and keep the loop spinning.
        controlFd = -1;  // end of input: keep serving without it
      } else if (n > 0) {
        controlText.append(buffer, static_cast<std::size_t>(n));
        std::size_t end;
        // One read may bring several lines or part of one; an unfinished rest waits in controlText
        // for the next read.
        while ((end = controlText.find('\n')) != std::string::npos) {
          std::string command = controlText.substr(0, end);
          controlText.erase(0, end + 1);
          if (!command.empty() && command.back() == '\r') command.pop_back();
          if (!onControl(command)) return ServeEnd::Quit;
        }
        if (controlText.size() > kMaxControlLine) controlText.clear();
      }
    }
    // Runs after each wake-up, not just on a time-out; a line ready for writing has no branch
    // above and is served through here. The clock is read again because commands may have taken
    // time.
    session.OnTimer(Clock::now());
  }
}

}  // namespace veltor::sim
