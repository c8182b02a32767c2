#pragma once
// A pseudo-terminal pair for serial tests: the program under test opens the slave path as its
// serial port, the test plays the far end on the master.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QString>
#include <QTimer>
#include <stdexcept>
#include <string>

namespace veltor::test {

class PtyPair {
 public:
  PtyPair() {
    char name[256] = {};
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    slavePath_ = QString::fromLocal8Bit(name);
    termios settings{};
    ::tcgetattr(master_, &settings);
    ::cfmakeraw(&settings);
    ::tcsetattr(master_, TCSANOW, &settings);
  }
  ~PtyPair() {
    CloseMaster();
    if (slave_ >= 0) ::close(slave_);
  }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  const QString& SlavePath() const { return slavePath_; }

  void Write(const std::string& bytes) {
    if (::write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      throw std::runtime_error("write to pty master failed");
    }
  }

  // Reads from the master until `count` bytes came or `milliseconds` passed.
  std::string Read(std::size_t count, int milliseconds = 1000) {
    std::string out;
    QDeadlineTimer deadline(milliseconds);
    while (out.size() < count && !deadline.hasExpired()) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(deadline.remainingTime())) <= 0) break;
      char buffer[512];
      const ssize_t n = ::read(master_, buffer, std::min(sizeof buffer, count - out.size()));
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }

  // The line rate the slave side runs at (the pair shares one set of terminal settings).
  speed_t Speed() const {
    const termios settings = Settings();
    return ::cfgetospeed(&settings);
  }
  termios Settings() const {
    termios settings{};
    ::tcgetattr(master_, &settings);
    return settings;
  }

  // Holds back what is written to the slave, as a stalled line does.
  void StopSlaveOutput() { ::tcflow(slave_, TCOOFF); }
  void ResumeSlaveOutput() { ::tcflow(slave_, TCOON); }

  // The far end goes away: the slave side hangs up.
  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  int slave_ = -1;  // kept open so the test can act on the line after the port opened it
  QString slavePath_;
};

// Runs the event loop, sleeping between events, until `done()` or `milliseconds` passed.
template <typename Done>
bool WaitUntil(Done done, int milliseconds = 2000) {
  QDeadlineTimer deadline(milliseconds);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QEventLoop loop;
    QTimer::singleShot(5, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

// Runs the event loop for `milliseconds`, sleeping while there is nothing to do.
inline void Idle(int milliseconds) {
  QEventLoop loop;
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace veltor::test
