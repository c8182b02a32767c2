/*
 * Turns the command line into an Options value by means of CLI11, or into an exit status when the
 * program should not go on. Options are bound to the fields of the caller's struct, so its
 * defaults hold for whatever is not given; the list of unit numbers is first taken as text and
 * converted after the parse. Rules between options are checked next and thrown as CLI11 errors.
 * Syntax errors, broken rules, help and version thus meet in one catch, which picks the stream and
 * the status.
 */
#include "sim/sim_options.h"

#include <CLI/CLI.hpp>

#include "protocol/command_catalogue.h"
#include "sim/control_commands.h"
#include "version/version.h"

namespace veltor::sim {

namespace {

constexpr int kUsageError = 2;

constexpr const char* kDescription =
    "veltor-sim: a simulated protection unit with a motor starter, speaking the device protocol\n"
    "on a new pseudo-terminal (--pty) or on a serial port (--port DEVICE).\n";

constexpr const char* kUsage =
    "usage: veltor-sim --pty [--link PATH | --temp-link] [options]\n"
    "       veltor-sim --port DEVICE [options]";

// Help text after the options: how the program is driven once it runs.
std::string Footer() {
  return std::string(
             "Once running, the simulator prints the path it serves on, then takes one command a\n"
             "line on standard input and answers each on standard output with a line starting\n"
             "\"ok\" or \"error:\". Traffic lines (time, rx/tx, frame, what the device made of it)\n"
             "go to standard output too, or to the --log file; --quiet drops them from standard\n"
             "output. SIGTERM, SIGINT, SIGHUP or \"quit\" stop it; the end of standard input\n"
             "does not.\n\n") +
         ControlHelp() + "\n";
}

// The two ways to start the program, in place of the generic usage line.
class UsageFormatter : public CLI::Formatter {
 public:
  // Replaces only the usage part of the help; the option list and the footer still come from the
  // base formatter.
  std::string make_usage(const CLI::App*, std::string) const override { return std::string(kUsage) + "\n"; }
};

}  // namespace

std::optional<int> ParseOptions(int argc, const char* const* argv, Options& options, std::ostream& out,
                                std::ostream& err) {
  CLI::App app{kDescription, "veltor-sim"};
  // Has to come before column_width below, which acts on the formatter in use at that moment; a
  // formatter set later would have its own default width.
  app.formatter(std::make_shared<UsageFormatter>());
  app.footer(Footer());
  app.get_formatter()->column_width(24);

  app.add_flag("--pty", options.Pty, "serve on a new pseudo-terminal; its path is printed");
  app.add_option("--port", options.Port, "serve on this serial port instead")
      ->type_name("DEVICE")->option_text("DEVICE");
  app.add_option("--link", options.Link, "with --pty: a symbolic link at PATH to the pseudo-terminal")
      ->type_name("PATH")->option_text("PATH");
  app.add_flag("--temp-link", options.TempLink,
               "with --pty: the link in a new private folder veltor-sim.XXXXXX of the\n"
               "temporary directory ($TMPDIR, else /tmp), removed when the simulator ends;\n"
               "its path is printed (\"veltor-sim: link PATH\")");
  // Kept as text because a list such as 7,8,12-15 is not something CLI11 can convert to the vector
  // itself. While it stays empty, options.Numbers keeps its default of one unit.
  std::string numbers;
  app.add_option("--number", numbers,
                 "device number, 1 to 255 (default 1); a list such as 7,8,12-15\n"
                 "serves several units on the one line")
      ->type_name("N[,N|N-M...]")->option_text("N[,N|N-M...]");
  app.add_option("--rate", options.Baud, "line rate: 2400, 4800, 9600 or 19200 (default 9600)")
      ->check(CLI::Validator(
          [](std::string& text) {
            int baud = 0;
            // stoi throws on text that is not a number or does not fit an int. baud then stays 0
            // and the table look-up decides, so no exception leaves the validator.
            try {
              baud = std::stoi(text);
            } catch (const std::exception&) {
            }
            // To CLI11 an empty string from a validator means the value is accepted; other text is
            // the error to show.
            if (FindLineRate(baud) != nullptr) return std::string();
            std::string rates;
            // Built from the rate table, so the message follows it when a rate is added or
            // removed.
            for (const auto& rate : kSpeedCodes) rates += (rates.empty() ? "" : ", ") + std::string(rate.Rate);
            return "line rate must be one of " + rates;
          },
          "RATE"))
      ->type_name("R")->option_text("R");
  app.add_option("--seed", options.Seed, "seed of the noise and the faults (default 1)")
      ->check(CLI::Range(0, 0x7FFFFFFF))
      ->type_name("S")->option_text("S");
  app.add_flag("--quiet", options.Quiet, "no traffic lines on standard output");
  app.add_option("--log", options.Log,
                 "write the traffic lines to FILE instead of standard output\n"
                 "(answers to the commands stay on standard output)")
      ->type_name("FILE")->option_text("FILE");
  app.add_option("--timing", options.Timing,
                 "write the arrival time of each request frame to FILE\n"
                 "(steady clock, microseconds, one a line)")
      ->type_name("FILE")->option_text("FILE");
  app.add_option("--packet", options.PacketMs,
                 "send reply bytes in packets every MS ms, as a USB converter\n"
                 "hands them on (default 0: each byte at its own time)")
      ->check(CLI::Range(0, 1000))
      ->type_name("MS")->option_text("MS");
  app.add_option("--turnaround", options.TurnaroundMs,
                 "a unit's pause between the end of a request and its reply, MS ms\n"
                 "(default 3)")
      ->check(CLI::Range(0, 1000))
      ->type_name("MS")->option_text("MS");
  app.add_flag("--ideal-line", options.IdealLine,
               "a line that takes no time: each request is heard as soon as it is\n"
               "read and nothing collides (by default a request takes its characters'\n"
               "time at the line rate, and one sent while a unit answers collides\n"
               "with the reply: both are garbled and counted as collisions)");
  app.set_version_flag("--version", std::string("veltor-sim ") + veltor::kVersionString, "print the version and exit");

  try {
    app.parse(argc, argv);
    // Exactly one of the two must be given. With neither, false == false throws; with both, true
    // == true throws; --pty alone compares true with false and passes.
    if (options.Pty == !options.Port.empty()) throw CLI::ValidationError("give either --pty or --port DEVICE");
    if (!options.Link.empty() && !options.Pty) throw CLI::ValidationError("--link goes with --pty");
    if (options.TempLink && !options.Pty) throw CLI::ValidationError("--temp-link goes with --pty");
    if (options.TempLink && !options.Link.empty()) throw CLI::ValidationError("give either --link or --temp-link");
    if (!numbers.empty()) {
      try {
        // The error is thrown again as a CLI11 one so that the outer catch reports it, with the
        // option's name in front, like other usage errors.
        options.Numbers = ParseUnitNumbers(numbers);
      } catch (const std::invalid_argument& problem) {
        throw CLI::ValidationError("--number", problem.what());
      }
    }
  } catch (const CLI::ParseError& error) {
    // Must be tested before the exit code: a version request also carries the Success code and
    // would print the help instead. Its what() is the version text itself.
    if (dynamic_cast<const CLI::CallForVersion*>(&error) != nullptr) {
      out << error.what() << "\n";
      return 0;
    }
    // What remains with a Success code is the request for help, which is not an error and so goes
    // to out with status 0.
    if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
      out << app.help();
      return 0;
    }
    err << "veltor-sim: " << error.what() << "\n" << kUsage << "\n(veltor-sim --help lists the options and commands)\n";
    return kUsageError;
  }
  return std::nullopt;
}

}  // namespace veltor::sim
