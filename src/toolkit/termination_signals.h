#pragma once
// SIGTERM and SIGINT as a request to close, handled in the event loop: the signal handler only
// writes the signal's number into a pipe, whose reading end a QSocketNotifier watches. A second
// signal while the first is still being handled ends the program at once. One instance at a
// time; the default handlers come back when it is destroyed.

#include <QObject>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace veltor {

class TerminationSignals : public QObject {
 public:
  // `onSignal` runs on the thread that made this object, once per signal, with its number.
  explicit TerminationSignals(std::function<void(int signal)> onSignal, QObject* parent = nullptr);
  ~TerminationSignals() override;

  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  // False when the pipe or the handlers could not be set up (the signals then end the program
  // as they do by default).
  bool Installed() const { return notifier_ != nullptr; }

 private:
  void Read();

  std::function<void(int)> onSignal_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace veltor
