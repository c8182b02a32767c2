#pragma once
// veltor-cli: the exchange engine from scripts. The entry point that main() calls.

namespace veltor::cli {

// Parses the command line, runs the chosen subcommand under a QCoreApplication and returns
// the exit status.
int RunCli(int argc, char** argv);

}  // namespace veltor::cli
