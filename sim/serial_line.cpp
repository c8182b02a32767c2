/*
 * Opens a pseudo-terminal pair or a serial port, puts it in raw mode and wraps it in an object
 * that closes it when destroyed. Both ways share MakeRaw for the settings and BaudConstant for the
 * speed, which refuses a rate the command catalogue does not know. They differ in what a rate
 * means: the pseudo-terminal reads the one the console chose, while the port sets its own and
 * cannot see the far end's.
 */
#include "sim/serial_line.h"

#include "protocol/command_catalogue.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace veltor::sim {

namespace {

// The termios constant of one of the device's line rates, or B0.
speed_t TermiosSpeed(int baud) {
  // A rate added to the catalogue needs a case here as well, or BaudConstant would accept it and
  // return B0.
  switch (baud) {
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    default: return B0;
  }
}

// Reads errno, so it has to be called right after the failed call, before anything else can change
// it.
std::runtime_error SystemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// Turns off echo, line editing and flow control, so that each byte value passes as data. CLOCAL
// ignores the modem lines. With VMIN at 1, a non-blocking read without data fails with EAGAIN
// instead of returning 0, which would look like an end of file.
void MakeRaw(termios& settings, int baud) {
  cfmakeraw(&settings);
  settings.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | CSIZE);
  settings.c_cflag |= CS8 | CLOCAL | CREAD;
  settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  cfsetispeed(&settings, BaudConstant(baud));
  cfsetospeed(&settings, BaudConstant(baud));
}

void SetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) throw SystemError("fcntl");
}

class PtyLine final : public SerialLine {
 public:
  PtyLine(int master, int slave, std::string path) : master_(master), slave_(slave), path_(std::move(path)) {}
  ~PtyLine() override {
    close(master_);
    close(slave_);
  }
  int Fd() const override { return master_; }
  const std::string& PeerPath() const override { return path_; }
  std::optional<int> PeerRate() const override {
    // On the master side tcgetattr reports the settings of the slave, which the console made.
    termios settings{};
    if (tcgetattr(master_, &settings) != 0) return std::nullopt;
    const speed_t speed = cfgetospeed(&settings);
    // Compares in termios constants, as that is what the terminal stores. A console that set
    // 115200 matches nothing and gives 0, while a failed query gives an empty result.
    for (const auto& rate : kSpeedCodes) {
      if (TermiosSpeed(rate.Baud) == speed) return rate.Baud;
    }
    return 0;
  }
  void SetOwnRate(int) override {}

 private:
  int master_;
  int slave_;
  std::string path_;
};

class PortLine final : public SerialLine {
 public:
  PortLine(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PortLine() override { close(fd_); }
  int Fd() const override { return fd_; }
  const std::string& PeerPath() const override { return path_; }
  std::optional<int> PeerRate() const override { return std::nullopt; }
  void SetOwnRate(int baud) override {
    // Starts from the current settings, so that just the speed changes and raw mode stays.
    termios settings{};
    if (tcgetattr(fd_, &settings) != 0) throw SystemError("tcgetattr " + path_);
    cfsetispeed(&settings, BaudConstant(baud));
    cfsetospeed(&settings, BaudConstant(baud));
    // TCSADRAIN: the reply that announced the change still goes out at the old rate.
    if (tcsetattr(fd_, TCSADRAIN, &settings) != 0) throw SystemError("tcsetattr " + path_);
  }

 private:
  int fd_;
  std::string path_;
};

}  // namespace

unsigned BaudConstant(int baud) {
  if (FindLineRate(baud) != nullptr) return TermiosSpeed(baud);
  throw std::invalid_argument("line rate must be 2400, 4800, 9600 or 19200");
}

std::unique_ptr<SerialLine> OpenPtyLine(int baud) {
  termios settings{};
  MakeRaw(settings, baud);
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, &settings, nullptr) != 0) throw SystemError("openpty");
  const char* name = ttyname(slave);
  if (name == nullptr) {
    // Built before the close calls, which may overwrite errno.
    const auto error = SystemError("ttyname");
    close(master);
    close(slave);
    throw error;
  }
  // Copied, because ttyname returns a buffer that a later call may reuse.
  std::string path = name;
  try {
    SetNonBlocking(master);
    if (fcntl(master, F_SETFD, FD_CLOEXEC) != 0 || fcntl(slave, F_SETFD, FD_CLOEXEC) != 0) {
      throw SystemError("fcntl");
    }
  } catch (...) {
    // No object owns the two descriptors yet, so they are closed by hand on failure.
    close(master);
    close(slave);
    throw;
  }
  return std::make_unique<PtyLine>(master, slave, std::move(path));
}

std::unique_ptr<SerialLine> OpenPortLine(const std::string& device, int baud) {
  // O_NOCTTY keeps the port from becoming the controlling terminal, and O_NONBLOCK also keeps
  // open() from waiting for a carrier signal.
  const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw SystemError("open " + device);
  // Takes the descriptor over at once, so each throw below closes it.
  auto line = std::make_unique<PortLine>(fd, device);
  if (ioctl(fd, TIOCEXCL) != 0) throw SystemError("exclusive use of " + device);
  termios settings{};
  if (tcgetattr(fd, &settings) != 0) throw SystemError("tcgetattr " + device);
  MakeRaw(settings, baud);
  if (tcsetattr(fd, TCSANOW, &settings) != 0) throw SystemError("tcsetattr " + device);
  // Drops bytes that were received or queued before the new settings applied.
  tcflush(fd, TCIOFLUSH);
  return line;
}

}  // namespace veltor::sim
