#pragma once
// The slot for `veltor-cli gateway`. When the gateway's command library is built, veltor-cli
// links it and calls this while it sets up its subcommands; the function adds its subcommand
// to `app` (with AddCommonOptions for the port options) and, from the subcommand's callback,
// sets `context.Run` to the work that returns the exit status.

#include <CLI/CLI.hpp>

#include "cli/cli_app.h"

namespace veltor::cli {

void AddGatewayCommand(CLI::App& app, CliContext& context);

}  // namespace veltor::cli
