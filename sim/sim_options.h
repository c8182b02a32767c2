#pragma once
// The simulator's command line.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace veltor::sim {

struct Options {
  bool Pty = false;
  std::string Port;
  std::string Link;
  bool TempLink = false;  // the link in a private folder of the temporary directory
  std::vector<int> Numbers{1};  // one unit, or several on one line
  int Baud = 9600;
  std::uint64_t Seed = 1;
  bool Quiet = false;
  std::string Log;  // traffic lines go to this file instead of standard output
  std::string Timing;
  int PacketMs = 0;
  int TurnaroundMs = 3;    // a unit's pause between a request's end and its reply
  bool IdealLine = false;  // requests heard at once, no collisions: the line takes no time
};

// Reads the command line into `options`. Returns the status to exit with when the program
// should not go on: 0 after --help (printed to `out`), 2 for a bad command line (the problem
// printed to `err`); nothing when the options are good.
std::optional<int> ParseOptions(int argc, const char* const* argv, Options& options, std::ostream& out,
                                std::ostream& err);

}  // namespace veltor::sim
