#pragma once
// One run of a subcommand: the results sink, progress and notes on stderr, the port and the
// exchange engine on it, the event loop, and a clean end on Ctrl+C.

#include <QEventLoop>
#include <QObject>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "cli/common_options.h"
#include "exchange/exchange.h"
#include "serial/com_port.h"

namespace veltor::cli {

// Progress of long work on stderr: a bar redrawn in place on a terminal, plain lines
// otherwise (at most one per `Update` call the caller chooses to make).
class Progress {
 public:
  Progress(bool quiet, bool terminal);
  // `done` of `total` steps, with a short text such as "9600 baud, number 17".
  void Update(int done, int total, const std::string& text);
  // A message line; on a terminal the bar is cleared first and redrawn by the next Update.
  void Line(const std::string& text);
  void Clear();
  bool Terminal() const { return terminal_; }

 private:
  bool quiet_;
  bool terminal_;
  bool barShown_ = false;
};

// Where results go: stdout or the -o file, one line at a time, flushed so pipes see each
// record as it comes. A write that fails (a full disk, a closed pipe) is a failure of the
// command: the first one is told through OnFailure, and nothing more is written.
class Output {
 public:
  Output() = default;
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  // Empty path = stdout. False when the file cannot be opened.
  bool Open(const std::string& path);
  // False when the line could not be written (now or before).
  bool Line(const std::string& text);
  // Flushes and closes the file; false when anything written could not be kept.
  bool Close();
  bool Failed() const { return !problem_.empty(); }
  // "cannot write the results to standard output: No space left on device"
  const std::string& Problem() const { return problem_; }
  std::function<void(const std::string& problem)> OnFailure;

 private:
  void Fail(int error);

  std::FILE* file_ = stdout;
  std::string name_ = "standard output";
  bool owned_ = false;
  std::string problem_;
};

// Makes SIGINT and SIGTERM reach the event loop as a call instead of ending the process; the
// first signal is delivered once per session, a second one ends the process at once.
void InstallInterruptHandler();
// That, and SIGHUP reaching the event loop as a call of Session::OnReload (any number of
// times; it never ends the process).
void InstallReloadHandler();

class Session : public QObject, private ExchangeObserver {
 public:
  // `port`: the line to use (a test's port with its own adapter list); when empty, the one
  // options.Port names.
  explicit Session(const CommonOptions& options, std::unique_ptr<ComPort> port = nullptr);
  ~Session() override;

  // Opens the results sink and then the port at `baud`. Returns kExitDone, or the exit status
  // after printing why (kExitUsage for the file, kExitPort for the port).
  int Begin(int baud);

  const CommonOptions& Options() const { return options_; }
  ComPort& Port() { return *port_; }
  Exchange& Engine() { return *exchange_; }
  Output& Out() { return output_; }
  Progress& Bar() { return progress_; }

  // Lines on stderr; under systemd each with its journal priority (info, warning, error).
  void Note(const std::string& text);     // unless --quiet
  void Warning(const std::string& text);  // always: "PROGRAM: warning: text"
  void Error(const std::string& text);    // always, after the program's name

  // Runs the event loop until Finish; returns the status given to Finish. Ctrl+C calls
  // OnInterrupt (to print what there is) and finishes with kExitInterrupted.
  int Exec();
  void Finish(int status);
  bool Finished() const { return finished_; }
  std::function<void()> OnInterrupt;
  // SIGHUP, with InstallReloadHandler.
  std::function<void()> OnReload;
  // The exit status after SIGTERM: 143 as a shell gives it, unless the program says otherwise
  // (a service's clean stop is 0).
  int TerminatedStatus = 143;

  // Calls `f` once after `ms` milliseconds, unless the session has finished by then.
  void After(int ms, std::function<void()> f);

  // The wait limit of --timeout in milliseconds.
  int TimeoutMs() const;

 private:
  void HandlerFailed(const std::string& message) override;
  void Interrupted(int signal);
  void CloseLine();

  CommonOptions options_;
  Output output_;
  Progress progress_;
  bool journal_ = false;  // stderr is the journal's stream
  std::unique_ptr<ComPort> port_;
  std::unique_ptr<Exchange> exchange_;
  QEventLoop* loop_ = nullptr;
  bool finished_ = false;
  int status_ = kExitDone;
};

}  // namespace veltor::cli
