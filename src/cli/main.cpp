/*
 * Hands the command line to RunCli, whose result becomes the exit status.
 */
#include "cli/cli_app.h"

int main(int argc, char** argv) { return veltor::cli::RunCli(argc, argv); }
