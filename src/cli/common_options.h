#pragma once
// What veltor-cli and veltor-gateway have in common on their command lines: the exit
// statuses, the options of a command on the line and the help's closing notes.

#include <string>

#include "exchange/settings_rule.h"
#include "protocol/device_rules.h"

// Declared only: most files that include this need no option parser, and CLI11's header costs
// seconds of compile time in each file that includes it.
namespace CLI {
class App;
class Validator;
}  // namespace CLI

namespace veltor::cli {

// Exit statuses: scripts tell "no answer" from "bad usage" from "port trouble".
constexpr int kExitDone = 0;         // done and confirmed
constexpr int kExitNoAnswer = 1;     // the device did not answer, a confirmation failed, or the
                                     // results could not be written
constexpr int kExitUsage = 2;        // bad options or arguments
constexpr int kExitPort = 3;         // the port could not be opened, or was lost
constexpr int kExitNotAllowed = 4;   // a setting refused by the machine's rule (a Unix group)
constexpr int kExitInterrupted = 130;  // Ctrl+C: stopped cleanly, partial result printed

enum class OutputFormat { Table, Json, Csv };

struct CommonOptions {
  std::string Port;            // -p/--port: device path or port name
  int Baud = kDefaultLineRate;  // -b/--baud
  OutputFormat Format = OutputFormat::Table;
  std::string OutputFile;      // -o: results there instead of stdout
  double TimeoutSeconds = 5;   // --timeout: the longest wait for an answer or a confirmation
  bool Quiet = false;          // --quiet: no progress and no notes on stderr (errors still)
  std::string Program = "veltor-cli";  // the name its error messages start with
  SettingsRule Rule;                   // who may change settings: the machine's rule
  std::string JournalDirectory;        // where commands are journaled; empty: the usual place
};

// Adds --format, -o and --quiet to a subcommand, and with `onLine` -p/--port (required),
// -b/--baud and --timeout too, stored in `options`.
void AddCommonOptions(CLI::App& command, CommonOptions& options, bool onLine = true);

// The exit statuses every subcommand's --help ends with, after `own` (its own notes).
std::string HelpFooter(const std::string& own, bool printsResults = true);

// A number of seconds from the command line: finite, above 0 and at most `longest`.
CLI::Validator SecondsAtMost(double longest);

}  // namespace veltor::cli
