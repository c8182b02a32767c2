// veltor-sim: a simulated protection unit on a pseudo-terminal or a serial port.

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>

#include "sim/control_commands.h"
#include "sim/device_model.h"
#include "sim/line_session.h"
#include "sim/serial_line.h"
#include "sim/serve_loop.h"
#include "version/version.h"

namespace {

using namespace veltor::sim;

constexpr const char* kUsage =
    "usage: veltor-sim --pty [--link PATH] [options]\n"
    "       veltor-sim --port DEVICE [options]\n"
    "options:\n"
    "  --number N   device number, 1 to 255 (default 1)\n"
    "  --rate R     line rate: 2400, 4800, 9600 or 19200 (default 9600)\n"
    "  --seed S     seed of the noise and the faults (default 1)\n"
    "  --quiet      no traffic lines\n"
    "  --timing F   write the arrival time of each request frame to file F\n"
    "               (steady clock, microseconds, one a line)\n"
    "  --packet MS  send reply bytes in packets every MS ms, as a USB converter\n"
    "               hands them on (default 0: each byte at its own time)\n"
    "  --version    print the version and exit\n"
    "Commands are read from standard input; type help for the list.\n";

struct Options {
  bool Pty = false;
  std::string Port;
  std::string Link;
  int Number = 1;
  int Baud = 9600;
  std::uint64_t Seed = 1;
  bool Quiet = false;
  std::string Timing;
  int PacketMs = 0;
};

int stopPipe[2] = {-1, -1};

void OnStopSignal(int) {
  const char byte = 's';
  const int saved = errno;
  [[maybe_unused]] const ssize_t n = write(stopPipe[1], &byte, 1);
  errno = saved;
}

[[noreturn]] void Usage(const std::string& problem) {
  std::cerr << "veltor-sim: " << problem << "\n" << kUsage;
  std::exit(2);
}

long NumberArgument(const std::string& name, const char* text, long low, long high) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < low || value > high) {
    Usage(name + " takes a number from " + std::to_string(low) + " to " + std::to_string(high));
  }
  return value;
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) Usage(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--pty") {
      options.Pty = true;
    } else if (arg == "--port") {
      options.Port = value();
    } else if (arg == "--link") {
      options.Link = value();
    } else if (arg == "--number") {
      options.Number = static_cast<int>(NumberArgument(arg, value(), 1, 255));
    } else if (arg == "--rate") {
      options.Baud = static_cast<int>(NumberArgument(arg, value(), 2400, 19200));
      if (options.Baud != 2400 && options.Baud != 4800 && options.Baud != 9600 && options.Baud != 19200) {
        Usage("--rate takes 2400, 4800, 9600 or 19200");
      }
    } else if (arg == "--seed") {
      options.Seed = static_cast<std::uint64_t>(NumberArgument(arg, value(), 0, 0x7FFFFFFF));
    } else if (arg == "--timing") {
      options.Timing = value();
    } else if (arg == "--packet") {
      options.PacketMs = static_cast<int>(NumberArgument(arg, value(), 0, 1000));
    } else if (arg == "--quiet") {
      options.Quiet = true;
    } else if (arg == "--version") {
      std::cout << "veltor-sim " << veltor::kVersionString << "\n";
      std::exit(0);
    } else if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      std::exit(0);
    } else {
      Usage("unknown argument " + arg);
    }
  }
  if (options.Pty == !options.Port.empty()) Usage("give either --pty or --port DEVICE");
  if (!options.Link.empty() && !options.Pty) Usage("--link goes with --pty");
  return options;
}

// Points `link` at `target`. An old symbolic link there (left by a run that was killed) is
// replaced; anything else is left alone and reported.
bool MakeLink(const std::string& link, const std::string& target) {
  struct stat info {};
  if (lstat(link.c_str(), &info) == 0) {
    if (!S_ISLNK(info.st_mode)) {
      std::cerr << "veltor-sim: " << link << " exists and is not a symbolic link; not replaced\n";
      return false;
    }
    unlink(link.c_str());
  }
  if (symlink(target.c_str(), link.c_str()) != 0) {
    std::cerr << "veltor-sim: cannot make the link " << link << ": " << std::strerror(errno) << "\n";
    return false;
  }
  return true;
}

// Removes `link` only while it still points at `target`: a newer run may have taken it over.
void RemoveLink(const std::string& link, const std::string& target) {
  char buffer[4096];
  const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
  if (n < 0) return;
  buffer[n] = '\0';
  if (target == buffer) unlink(link.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  if (pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::perror("veltor-sim: pipe");
    return 1;
  }
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  // Started in the background of a terminal, reading standard input must not stop the
  // process; the read then fails and the loop stops listening to it.
  std::signal(SIGTTIN, SIG_IGN);

  std::unique_ptr<SerialLine> line;
  try {
    line = options.Pty ? OpenPtyLine(options.Baud) : OpenPortLine(options.Port, options.Baud);
  } catch (const std::exception& error) {
    std::cerr << "veltor-sim: " << error.what() << "\n";
    return 1;
  }
  bool linked = false;
  if (!options.Link.empty()) {
    linked = MakeLink(options.Link, line->PeerPath());
    if (!linked) return 1;
  }
  std::cout << "veltor-sim: serving on " << line->PeerPath() << std::endl;
  std::cout << "veltor-sim: device number " << options.Number << " at " << options.Baud
            << " baud; type help for the commands" << std::endl;

  DeviceModel model(options.Number, options.Baud, options.Seed);
  LineSession session(*line, model, options.Seed ^ 0x5EEDFA17ull);
  session.SetTraffic(options.Quiet ? nullptr : &std::cout);
  session.SetPacketInterval(std::chrono::milliseconds{options.PacketMs});
  std::ofstream timing;
  if (!options.Timing.empty()) {
    timing.open(options.Timing, std::ios::out | std::ios::trunc);
    if (!timing) {
      std::cerr << "veltor-sim: cannot write " << options.Timing << "\n";
      return 1;
    }
    session.SetTiming(&timing);
  }

  ControlContext control{model, session.Faults(), [&] { return FormatCounters(session.Counters()); },
                         [&](int baud) { line->SetOwnRate(baud); }};
  auto onControl = [&](const std::string& text) {
    ControlResult result;
    try {
      result = RunControlCommand(text, control);
    } catch (const std::exception& error) {
      result.Reply = std::string("error: ") + error.what();
    }
    if (!result.Reply.empty()) std::cout << result.Reply << std::endl;
    return !result.Quit;
  };

  int status = 0;
  try {
    const ServeEnd end = Serve(*line, session, stopPipe[0], STDIN_FILENO, onControl);
    if (end == ServeEnd::LineLost) {
      std::cerr << "veltor-sim: the line " << line->PeerPath() << " is gone\n";
      status = 1;
    }
  } catch (const std::exception& error) {
    std::cerr << "veltor-sim: " << error.what() << "\n";
    status = 1;
  }
  if (linked) RemoveLink(options.Link, line->PeerPath());
  std::cout << "veltor-sim: stopped; counters " << FormatCounters(session.Counters()) << std::endl;
  return status;
}
