/*
 * Defines the options that subcommands share and the text that closes their help. AddCommonOptions
 * registers each option on a CLI11 command, and parsing then checks the value and stores it in the
 * caller's CommonOptions. The time-out goes through the validator from SecondsAtMost, which turns
 * a bad number away with a message before it is stored.
 */
#include "cli/common_options.h"

#include "protocol/device_rules.h"
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "serial/network_port_address.h"

namespace veltor::cli {
namespace {

constexpr const char* kResultsFooter =
    "Results go to stdout (or -o FILE), progress and messages to stderr.\n"
    "JSON: one object per line; CSV: a header line, then one row per result.\n";
constexpr const char* kExitFooter =
    "Exit status: 0 done and confirmed, 1 no answer, confirmation failed or results not written,\n"
    "2 usage error, 3 port could not be opened or was lost, 4 a setting refused by the machine's\n"
    "rule (only a Unix group's members may change settings), 130 interrupted by Ctrl+C (partial\n"
    "result printed).";

// The longest waits the timers take (their milliseconds fit an int); longer is a mistake.
constexpr double kLongestTimeoutSeconds = 3600;

}  // namespace

std::string HelpFooter(const std::string& own, bool printsResults) {
  std::string footer = own.empty() ? std::string() : own + "\n\n";
  if (printsResults) footer += kResultsFooter;
  return footer + kExitFooter;
}

CLI::Validator SecondsAtMost(double longest) {
  return CLI::Validator(
      [longest](std::string& text) -> std::string {
        const char* begin = text.c_str();
        char* end = nullptr;
        errno = 0;
        const double value = std::strtod(begin, &end);
        // strtod stops at the first character it cannot use, so "5s" leaves end short of the
        // text's end. It also skips leading blanks, which therefore need their own test.
        if (text.empty() || end != begin + text.size() || std::isspace(static_cast<unsigned char>(text.front()))) {
          return "'" + text + "' is not a number of seconds";
        }
        // NaN is neither <= 0 nor above the bound, so only the finiteness test stops it; an
        // overflowing "1e999" becomes infinity and stops here too.
        if (!std::isfinite(value) || value <= 0) return "'" + text + "' is not a positive number of seconds";
        if (value > longest) {
          char bound[32];
          // Printed without decimals, 3600 as "3600"; a bound with a fraction would be rounded in
          // the message.
          std::snprintf(bound, sizeof bound, "%.0f", longest);
          return "'" + text + "' is more than " + bound + " seconds";
        }
        // CLI11 takes an empty string as accepted and any other text as the error.
        return std::string();
      },
      "SECONDS", "seconds");
}

// The options bind to `options` by reference, so it must outlive the parsing of the command.
void AddCommonOptions(CLI::App& command, CommonOptions& options, bool onLine) {
  if (onLine) {
    command
        .add_option("-p,--port", options.Port,
                    "serial port: device path (/dev/ttyUSB0) or name, or a serial device server: "
                    "tcp://HOST:PORT (raw) or rfc2217://HOST:PORT")
        ->required()
        ->check(CLI::Validator([](std::string& name) { return NetworkPortNameProblem(name); }, "PORT"));
    command.add_option("-b,--baud", options.Baud, "line rate")
        ->check(CLI::IsMember(LineRates()))
        ->capture_default_str();
  }
  command
      .add_option_function<std::string>(
          "--format",
          [&options](std::string format) {
            std::transform(format.begin(), format.end(), format.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            // Anything but json and csv becomes Table, so a new format needs a branch here as well
            // as an entry in the check below.
            options.Format = format == "json" ? OutputFormat::Json
                             : format == "csv" ? OutputFormat::Csv
                                               : OutputFormat::Table;
          },
          "result format: table, json (one object per line) or csv")
      ->check(CLI::IsMember({"table", "json", "csv"}, CLI::ignore_case))
      ->type_name("FORMAT");
  command.add_option("-o,--output", options.OutputFile, "write the results to FILE instead of stdout");
  if (onLine) {
    command.add_option("--timeout", options.TimeoutSeconds, "seconds to wait for an answer or a confirmation")
        ->check(SecondsAtMost(kLongestTimeoutSeconds))
        ->capture_default_str();
  }
  command.add_flag("-q,--quiet", options.Quiet, "no progress or notes on stderr (errors are still shown)");
}

}  // namespace veltor::cli
