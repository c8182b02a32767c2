/*
 * Turns SIGTERM and SIGINT into callbacks on the event loop. OnSignal counts the signal in
 * gPending and writes one byte; Read drains the pipe, calls back and counts down. Pipe and count
 * are file-level because a plain signal handler receives no object pointer.
 */
#include "toolkit/termination_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <csignal>
#include <cstring>

namespace veltor {

namespace {

int gPipe[2] = {-1, -1};
volatile std::sig_atomic_t gPending = 0;  // signals written and not yet handled

constexpr int kSignals[] = {SIGTERM, SIGINT};

// SIGINT (2) while a SIGTERM is pending exits with 128 + 2 = 130.
void OnSignal(int signal) {
  // Only async-signal-safe calls here.
  if (gPending > 0) _exit(128 + signal);
  gPending = gPending + 1;
  const unsigned char byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t written = ::write(gPipe[1], &byte, 1);
}

void SetHandler(void (*handler)(int)) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : kSignals) sigaction(signal, &action, nullptr);
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal)) {
  // notifier_ stays null here, so this object's destructor leaves the other's pipe alone.
  if (gPipe[0] >= 0) return;  // another instance has them
  // O_NONBLOCK lets Read's loop end once the pipe is empty.
  if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    gPipe[0] = gPipe[1] = -1;
    return;
  }
  gPending = 0;
  notifier_ = std::make_unique<QSocketNotifier>(gPipe[0], QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { Read(); });
  SetHandler(OnSignal);
}

TerminationSignals::~TerminationSignals() {
  if (!notifier_) return;
  // Restored before the pipe closes, so OnSignal cannot write to a closed descriptor.
  SetHandler(SIG_DFL);
  notifier_.reset();
  ::close(gPipe[0]);
  ::close(gPipe[1]);
  gPipe[0] = gPipe[1] = -1;
}

void TerminationSignals::Read() {
  unsigned char byte = 0;
  while (::read(gPipe[0], &byte, 1) == 1) {
    if (onSignal_) onSignal_(byte);
    gPending = gPending - 1;
  }
}

}  // namespace veltor
