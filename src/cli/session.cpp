/*
 * Ties signals, the port, the exchange engine and the output streams into one run with one exit
 * status. The signal handler only writes the signal's number to a pipe; a socket notifier reads it
 * back in the event loop, where ordinary code may run. Signals, failed writes and callers' results
 * all end in Finish, which keeps the first status and stops the engine. Exec then closes the port
 * and the results and returns that status. The handlers must be installed before a Session is
 * constructed, since its constructor watches the pipe only if it already exists.
 */
#include "cli/session.h"

#include "serial/any_com_port.h"
#include "service/journal_stream.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace veltor::cli {
namespace {

// Read end first, write end second; -1 means no pipe has been made.
int gSignalPipe[2] = {-1, -1};
// Counts SIGINT and SIGTERM together and is not reset: a SIGINT followed by a SIGTERM exits at
// once with 128 + 15 = 143.
volatile std::sig_atomic_t gSignalsSeen = 0;

void OnSignal(int signal) {
  // A second Ctrl+C while the first is being handled ends the program at once. A hang-up (a
  // reload) is only passed on.
  if (signal != SIGHUP && gSignalsSeen++ > 0) _exit(128 + signal);
  const unsigned char byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t written = ::write(gSignalPipe[1], &byte, 1);
}

}  // namespace

void InstallInterruptHandler() {
  // An existing pipe means the handlers are in place, so a repeated call changes nothing. If the
  // pipe cannot be made, the signals keep their former action.
  if (gSignalPipe[0] >= 0) return;
  if (::pipe(gSignalPipe) != 0) return;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void InstallReloadHandler() {
  InstallInterruptHandler();
  if (gSignalPipe[1] < 0) return;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // System calls interrupted by a reload resume by themselves. SIGINT and SIGTERM are installed
  // without this flag.
  action.sa_flags = SA_RESTART;
  sigaction(SIGHUP, &action, nullptr);
}

// --- Progress ---------------------------------------------------------------------------------

Progress::Progress(bool quiet, bool terminal) : quiet_(quiet), terminal_(terminal) {}

void Progress::Update(int done, int total, const std::string& text) {
  if (quiet_) return;
  if (!terminal_) {
    std::fprintf(stderr, "%d/%d %s\n", done, total, text.c_str());
    std::fflush(stderr);
    return;
  }
  constexpr int kWidth = 30;
  // 7 of 20 gives 7 * 30 / 20 = 10 '#' and 20 '.'. The two lengths add up to kWidth as long as
  // `done` stays within 0 to `total`; a total of 0 draws an empty bar.
  const int filled = total > 0 ? done * kWidth / total : 0;
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(kWidth - filled), '.');
  std::fprintf(stderr, "\r\033[K[%s] %3d/%d %s", bar.c_str(), done, total, text.c_str());
  std::fflush(stderr);
  barShown_ = true;
}

void Progress::Line(const std::string& text) {
  if (quiet_) return;
  Clear();
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

void Progress::Clear() {
  // Keeps the escape codes out of redirected output, where no bar is ever shown.
  if (!barShown_) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  barShown_ = false;
}

// --- Output -----------------------------------------------------------------------------------

Output::~Output() { Close(); }

bool Output::Open(const std::string& path) {
  // file_ already points to stdout, and owned_ stays false so that Close flushes it but does not
  // close it.
  if (path.empty()) return true;
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return false;
  file_ = file;
  name_ = path;
  owned_ = true;
  return true;
}

bool Output::Line(const std::string& text) {
  if (Failed() || file_ == nullptr) return false;
  // Flushing here makes a full disk show up on the line that hit it, while errno still holds the
  // reason.
  if (std::fputs(text.c_str(), file_) == EOF || std::fputc('\n', file_) == EOF || std::fflush(file_) == EOF) {
    Fail(errno);
    return false;
  }
  return true;
}

bool Output::Close() {
  if (file_ == nullptr) return !Failed();
  if (std::fflush(file_) == EOF) Fail(errno);
  if (owned_ && std::fclose(file_) == EOF) Fail(errno);
  file_ = nullptr;
  return !Failed();
}

void Output::Fail(int error) {
  if (Failed()) return;
  // Set before the callback runs, so a Line call made from inside it returns false instead of
  // failing again.
  problem_ = "cannot write the results to " + name_ + ": " + std::strerror(error);
  if (OnFailure) OnFailure(problem_);
}

// --- Session ----------------------------------------------------------------------------------

Session::Session(const CommonOptions& options, std::unique_ptr<ComPort> port)
    : options_(options),
      progress_(options.Quiet, ::isatty(STDERR_FILENO) == 1),
      journal_(StderrIsJournal()),
      port_(port ? std::move(port) : MakeComPort(QString::fromStdString(options.Port))),
      exchange_(std::make_unique<Exchange>(*port_)) {
  exchange_->AddObserver(this);
  // Results that cannot be written make the command fail, whatever it found.
  output_.OnFailure = [this](const std::string& problem) {
    Error(problem);
    Finish(kExitNoAnswer);
  };
  if (gSignalPipe[0] >= 0) {
    auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
      unsigned char byte = 0;
      if (::read(gSignalPipe[0], &byte, 1) != 1) return;
      if (byte == SIGHUP) {
        if (!finished_ && OnReload) OnReload();
        return;
      }
      Interrupted(byte);
    });
  }
}

Session::~Session() {
  progress_.Clear();
  // The engine goes before the port it uses.
  exchange_.reset();
  CloseLine();
}

int Session::Begin(int baud) {
  // The file comes first, so a bad path is reported before the port is touched.
  if (!output_.Open(options_.OutputFile)) {
    Error("cannot write " + options_.OutputFile + ": " + std::strerror(errno));
    return kExitUsage;
  }
  try {
    port_->SetPort(QString::fromStdString(options_.Port));
    port_->SetBaudRate(baud);
    port_->Open();
  } catch (const EComPort& e) {
    Error("cannot open " + options_.Port + ": " + e.what());
    return kExitPort;
  }
  return kExitDone;
}

void Session::HandlerFailed(const std::string& message) {
  // The engine carries on after a failed handler; the operator should still know.
  Error(message);
}

void Session::Note(const std::string& text) {
  if (!journal_) return progress_.Line(text);
  if (options_.Quiet) return;
  std::fputs(JournalLines(text, LogPriority::Info, true).c_str(), stderr);
  std::fflush(stderr);
}

void Session::Warning(const std::string& text) {
  progress_.Clear();
  const std::string line = options_.Program + ": warning: " + text;
  std::fputs(JournalLines(line, LogPriority::Warning, journal_).c_str(), stderr);
  std::fflush(stderr);
}

void Session::Error(const std::string& text) {
  progress_.Clear();
  std::fputs(JournalLines(options_.Program + ": " + text, LogPriority::Error, journal_).c_str(), stderr);
  std::fflush(stderr);
}

int Session::Exec() {
  // Finish may already have run before Exec, for instance after a failed header line; a loop
  // started then would have nobody to quit it.
  if (!finished_) {
    QEventLoop loop;
    loop_ = &loop;
    loop.exec();
    loop_ = nullptr;
  }
  progress_.Clear();
  CloseLine();
  // Finish ignores a failure reported this late, so the status is changed here. A status that
  // already tells of a problem is kept.
  if (!output_.Close() && status_ == kExitDone) status_ = kExitNoAnswer;
  return status_;
}

void Session::Finish(int status) {
  if (finished_) return;
  finished_ = true;
  status_ = status;
  // Stop the engine at once so no further frame goes out; the loop ends when control returns
  // to it.
  exchange_->StopSurvey();
  exchange_->Halt();
  if (loop_ != nullptr) loop_->quit();
}

void Session::After(int ms, std::function<void()> f) {
  QTimer::singleShot(ms, this, [this, f = std::move(f)] {
    if (!finished_) f();
  });
}

int Session::TimeoutMs() const { return static_cast<int>(options_.TimeoutSeconds * 1000.0); }

void Session::Interrupted(int signal) {
  if (finished_) return;
  progress_.Clear();
  // Runs before Finish, while the session still counts as unfinished, so the callback can stop its
  // work first.
  if (OnInterrupt) OnInterrupt();
  Finish(signal == SIGINT ? kExitInterrupted : signal == SIGTERM ? TerminatedStatus : 128 + signal);
}

void Session::CloseLine() {
  // Both Exec and the destructor come here; the second call finds the port closed and does
  // nothing.
  if (!port_ || !port_->Connected()) return;
  try {
    port_->RtsOff();
  } catch (const EComPort&) {
    // A line already gone has no RTS to switch; closing still releases it.
  }
  try {
    port_->Close();
  } catch (const EComPort& e) {
    Error(std::string("closing the port: ") + e.what());
  }
}

}  // namespace veltor::cli
