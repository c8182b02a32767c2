// veltor-sim: a simulated protection unit on a pseudo-terminal or a serial port.

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>
#include <sys/stat.h>

#include "sim/control_commands.h"
#include "sim/device_model.h"
#include "sim/line_session.h"
#include "sim/pty_plug.h"
#include "sim/serial_line.h"
#include "sim/serve_loop.h"
#include "sim/sim_options.h"

namespace {

using namespace veltor::sim;

// Read end and write end of the pipe that carries a stop signal from the handler to the serve
// loop. A signal handler gets no context of its own, so the pipe has to be a global.
int stopPipe[2] = {-1, -1};

// Runs in signal context, so beyond keeping errno it only calls write, which is async-signal-safe,
// and leaves the stopping to the loop that watches the read end.
void OnStopSignal(int) {
  const char byte = 's';
  // write may change errno, and the interrupted code may be just about to read it.
  const int saved = errno;
  // A failed write can be ignored: if the non-blocking pipe is full, the unread bytes in it
  // already make the read end readable.
  [[maybe_unused]] const ssize_t n = write(stopPipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (const auto status = ParseOptions(argc, argv, options, std::cout, std::cerr)) return *status;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  // The pipe comes before the handlers, which would otherwise write to descriptor -1 and lose the
  // signal. It is non-blocking so that the handler cannot hang on a full pipe.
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
  // With SIGPIPE ignored, a reader that closes our output causes a write error instead of killing
  // the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Started in the background of a terminal, reading standard input must not stop the
  // process; the read then fails and the loop stops listening to it.
  std::signal(SIGTTIN, SIG_IGN);

  // Made before the line and so gone after it: its link goes first, then the folder.
  std::optional<TempFolder> folder;
  // A pseudo-terminal can be unplugged and replugged; a serial port stays as it is.
  std::unique_ptr<PtyPlug> plug;
  std::unique_ptr<SerialLine> port;
  // Does not own the line, and is good only until the first unplug; the control callbacks ask
  // session.Line() instead.
  SerialLine* line = nullptr;
  try {
    if (options.TempLink) {
      folder.emplace();
      options.Link = folder->Path() + "/veltor-sim";
    }
    if (options.Pty) {
      plug = std::make_unique<PtyPlug>(options.Baud, options.Link);
      line = plug->Line();
    } else {
      port = OpenPortLine(options.Port, options.Baud);
      line = port.get();
    }
  } catch (const std::exception& error) {
    std::cerr << "veltor-sim: " << error.what() << "\n";
    return 1;
  }
  std::cout << "veltor-sim: serving on " << line->PeerPath() << std::endl;
  if (folder) std::cout << "veltor-sim: link " << options.Link << std::endl;
  std::string units;
  for (int number : options.Numbers) units += (units.empty() ? "" : ", ") + std::to_string(number);
  std::cout << "veltor-sim: " << (options.Numbers.size() == 1 ? "device number " : "devices ") << units << " at "
            << options.Baud << " baud; type help for the commands" << std::endl;

  // A deque does not move its elements when it grows at the end, so the pointers collected here
  // stay valid; a vector could move the models.
  std::deque<DeviceModel> models;
  std::vector<DeviceModel*> modelPointers;
  for (std::size_t i = 0; i < options.Numbers.size(); ++i) {
    modelPointers.push_back(&models.emplace_back(options.Numbers[i], options.Baud, UnitSeed(options.Seed, i)));
  }
  // The XOR gives the session a seed other than the plain --seed value, yet the same one on each
  // run with that --seed.
  LineSession session(*line, modelPointers, options.Seed ^ 0x5EEDFA17ull);
  std::ofstream log;
  if (!options.Log.empty()) {
    log.open(options.Log, std::ios::out | std::ios::trunc);
    if (!log) {
      std::cerr << "veltor-sim: cannot write " << options.Log << "\n";
      return 1;
    }
  }
  // --log wins over --quiet: with both, the traffic still goes to the file. --quiet alone turns it
  // off.
  session.SetTraffic(log.is_open() ? &log : options.Quiet ? nullptr : &std::cout);
  session.SetPacketInterval(std::chrono::milliseconds{options.PacketMs});
  session.SetLineTime(!options.IdealLine);
  session.SetTurnaround(std::chrono::milliseconds{options.TurnaroundMs});
  std::ofstream timing;
  if (!options.Timing.empty()) {
    timing.open(options.Timing, std::ios::out | std::ios::trunc);
    if (!timing) {
      std::cerr << "veltor-sim: cannot write " << options.Timing << "\n";
      return 1;
    }
    session.SetTiming(&timing);
  }

  ControlContext control;
  control.Counters = [&] { return FormatCounters(session.Counters()); };
  control.RateChanged = [&](int baud) {
    if (session.Line() != nullptr) session.Line()->SetOwnRate(baud);
  };
  if (plug) {
    control.Unplug = [&] {
      // The session must let go of the line first, because Unplug destroys the object it points
      // to.
      session.SetLine(nullptr);
      plug->Unplug();
    };
    control.Replug = [&](const std::string& newLink) {
      const std::string path = plug->Replug(newLink);
      session.SetLine(plug->Line());
      return plug->Link().empty() ? path : path + " link " + plug->Link();
    };
  }
  control.Converter = &session.ConverterFaults();
  control.Flood = [&](std::size_t unit, std::uint64_t bytes, std::uint64_t frames, double seconds) {
    if (session.Line() == nullptr) throw std::runtime_error("the line is unplugged");
    session.StartFlood(unit, bytes, frames,
                       std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)),
                       Clock::now());
  };
  control.StopFlood = [&] { session.StopFlood(); };
  // For an unplugged pseudo-terminal without a link and with no flood this gives "plugged=no
  // path=- link=- flood=off"; a serial port has no link field at all.
  control.LineState = [&] {
    const SerialLine* now = session.Line();
    std::string state = std::string("plugged=") + (now != nullptr ? "yes" : "no");
    state += " path=" + (now != nullptr ? now->PeerPath() : std::string("-"));
    if (plug) state += " link=" + (plug->Link().empty() ? std::string("-") : plug->Link());
    state += std::string(" flood=") + (session.Flooding() ? "on" : "off");
    return state;
  };
  for (std::size_t i = 0; i < session.UnitCount(); ++i) {
    // The index is captured by value because the loop variable is gone by the time the counters
    // are asked for.
    control.Units.push_back({session.Model(i), session.Faults(i),
                             [&session, i] { return FormatCounters(session.UnitCounters(i)); }});
  }
  // Turns an exception from a command into an "error:" reply, so a bad command does not end the
  // serve loop. The returned false, on quit, is what ends it.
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
    const ServeEnd end = Serve(session, stopPipe[0], STDIN_FILENO, onControl);
    // Of the ways Serve can return, only a lost line makes the exit status 1; a stop signal and
    // quit leave it at 0.
    if (end == ServeEnd::LineLost) {
      std::cerr << "veltor-sim: the line " << session.Line()->PeerPath() << " is gone\n";
      status = 1;
    }
  } catch (const std::exception& error) {
    std::cerr << "veltor-sim: " << error.what() << "\n";
    status = 1;
  }
  std::cout << "veltor-sim: stopped; counters " << FormatCounters(session.Counters()) << std::endl;
  return status;
}
