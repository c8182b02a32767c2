#pragma once
// The two lines the simulator can serve: one end of a pseudo-terminal pair, whose other end
// the console opens, or a real serial port. Both are opened raw, 8 data bits, no parity,
// one stop bit, non-blocking.

#include <memory>
#include <optional>
#include <string>

namespace veltor::sim {

class SerialLine {
 public:
  virtual ~SerialLine() = default;
  SerialLine() = default;
  SerialLine(const SerialLine&) = delete;
  SerialLine& operator=(const SerialLine&) = delete;

  virtual int Fd() const = 0;
  // The path the console should open.
  virtual const std::string& PeerPath() const = 0;
  // The rate the far end set on the line, where the line shows it (a pseudo-terminal does);
  // 0 for a rate that is not one of the usual ones. Empty when it cannot be known.
  virtual std::optional<int> PeerRate() const = 0;
  // Moves this end to `baud` once pending output has left. A pseudo-terminal has no rate of
  // its own on this end, so it ignores the call.
  virtual void SetOwnRate(int baud) = 0;
};

// Opens a pseudo-terminal pair. This end keeps the far end open as well, so the line stays
// up (no hang-up) while no console has it open. Throws std::runtime_error on failure.
std::unique_ptr<SerialLine> OpenPtyLine(int baud);

// Opens and sets up a serial port at `baud`. Throws std::runtime_error on failure.
std::unique_ptr<SerialLine> OpenPortLine(const std::string& device, int baud);

// termios speed constant of one of the offered rates; throws std::invalid_argument otherwise.
unsigned BaudConstant(int baud);

}  // namespace veltor::sim
