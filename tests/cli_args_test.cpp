// veltor-cli's command line: usage errors end with status 2 before the port is touched, and
// the help lists every subcommand.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <string>
#include <vector>

#include "cli/pace_options.h"
#include "support/cli_process.h"

namespace veltor {
namespace {

// The tests run the built veltor-cli as a program of its own and judge it by what a caller sees:
// exit status, standard output and standard error. The statuses they pin are 0 for success, 1 for
// results that cannot be written, 2 for bad arguments, 3 for a port that cannot be opened and 127
// when a companion program is missing. One test instead parses the pace options in-process with
// CLI11, because it has to read the parsed fields. Every run starts from its arguments alone, so
// the tests need no order among themselves.
test::CliRun Cli(const QStringList& args) { return test::RunCliProgram(QStringLiteral(VELTOR_CLI_PROGRAM), args); }

TEST(CliArguments, UsageErrorsExitWithTwoAndSayWhy) {
  // The port does not exist: reaching it would give 3 instead of 2.
  const QString p = QStringLiteral("/nonexistent/tty");
  // The first entry is an empty list, veltor-cli run with no arguments. Keep one mistake to a row:
  // with two, status 2 would not tell which check had refused it.
  const QStringList cases[] = {
      {},
      {"frobnicate"},
      {"read", "-n", "7"},
      {"read", "-p", p},
      {"read", "-p", p, "-n", "0"},
      {"read", "-p", p, "-n", "256"},
      {"read", "-p", p, "-n", "7,8"},
      {"read", "-p", p, "-n", "7", "-b", "1200"},
      {"read", "-p", p, "-n", "7", "--format", "xml"},
      {"read", "-p", p, "-n", "7", "--timeout", "0"},
      {"watch", "-p", p, "-n", "7,,8"},
      {"watch", "-p", p, "-n", "12-7"},
      {"watch", "-p", p, "-n", "7", "--count", "0"},
      {"watch", "-p", p, "-n", "7", "--count", "2", "--duration", "3"},
      {"search", "-p", p, "--first", "--from", "5"},
      {"search", "-p", p, "--from", "9", "--to", "3"},
      {"search", "-p", p, "--rates", "some"},
      {"protection", "-p", p, "-n", "7"},
      {"protection", "-p", p, "-n", "7", "201"},
      {"protection", "-p", p, "-n", "7", "4"},
      {"protection", "-p", p, "-n", "7", "12.5"},
      {"protection", "-p", p, "-n", "7", "abc"},
      {"set-number", "-p", p, "-n", "7", "0"},
      {"set-number", "-p", p, "-n", "7", "300"},
      {"set-speed", "-p", p, "-n", "7", "1200"},
      {"start", "-p", p, "-n", "7", "extra"},
      {"ports", "--baud", "9600"},
      {"ports", "--timeout", "3"},
  };
  for (const QStringList& args : cases) {
    const test::CliRun run = Cli(args);
    // Names the row in a failure message, since the expectations are the same for all of them.
    const QString shown = args.join(QLatin1Char(' '));
    EXPECT_EQ(run.Status, 2) << shown.toStdString() << "\n" << run.Err.toStdString();
    // Standard output must stay empty so that a script reading results never takes an error text
    // for data.
    EXPECT_TRUE(run.Out.isEmpty()) << shown.toStdString();
    // Trimmed first, so that a bare newline does not pass for an explanation.
    EXPECT_FALSE(run.Err.trimmed().isEmpty()) << shown.toStdString();
  }
}

TEST(CliArguments, SecondsMustBeAPositiveFiniteNumberWithinReach) {
  const QString p = QStringLiteral("/nonexistent/tty");
  const struct {
    const char* command;
    const char* option;
  } options[] = {{"read", "--timeout"}, {"watch", "--duration"}, {"monitor", "--duration"}};
  for (const auto& o : options) {
    // "nan" compares false with every limit, so a plain "below or above" test would let it
    // through. "1e300" is finite but far out of reach, and 5000000 s is 5,000,000,000 ms, more
    // than a signed 32-bit integer holds. " 5" and "5s" show that the whole text has to be the
    // number.
    for (const char* value : {"nan", "NaN", "inf", "-inf", "-1", "0", "1e300", "5000000", " 5", "5s", ""}) {
      const test::CliRun run = Cli({o.command, "-p", p, "-n", "7", o.option, value});
      EXPECT_EQ(run.Status, 2) << o.command << " " << o.option << " [" << value << "]: " << run.Err.toStdString();
      // Status 2 alone could come from another mistake in the arguments; the option's name ties it
      // to this value.
      EXPECT_TRUE(run.Err.contains(QLatin1String(o.option))) << run.Err.toStdString();
    }
    // In range: the missing port is what stops it.
    EXPECT_EQ(Cli({o.command, "-p", p, "-n", "7", o.option, "0.5"}).Status, 3) << o.command;
  }
}

TEST(CliArguments, ResultsThatCannotBeWrittenAreAFailure) {
  // Two ways to write results: to a file named with -o, then, for the null string, to standard
  // output.
  for (const QString& out : {QStringLiteral("-o"), QString()}) {
    const QStringList args = out.isEmpty() ? QStringList{"ports"} : QStringList{"ports", "-o", "/dev/full"};
    // Writing to /dev/full fails on Linux as on a full disk. The last argument names it only in
    // the second pass; in the first it is null and -o carries the path.
    const test::CliRun run = test::RunCliProgram(QStringLiteral(VELTOR_CLI_PROGRAM), args, 30000,
                                                 out.isEmpty() ? QStringLiteral("/dev/full") : QString());
    EXPECT_EQ(run.Status, 1) << args.join(' ').toStdString() << ": " << run.Err.toStdString();
    EXPECT_TRUE(run.Err.contains(QLatin1String("No space left on device"))) << run.Err.toStdString();
  }
}

TEST(CliArguments, TheProtectionCurrentIsCheckedAsTheWindowChecksIt) {
  // With 5 and 200 accepted further down, 4 and 201 pin both ends of the range. "-5" must be read
  // as a current that is too low, not as an unknown option.
  const struct {
    const char* amps;
    const char* reason;
  } cases[] = {
      {"201", "above"}, {"4", "below"}, {"-5", "below"}, {"abc", "not a protection current"},
      {"12.5", "whole amperes"},
  };
  for (const auto& c : cases) {
    const test::CliRun run = Cli({"protection", "-p", "/nonexistent/tty", "-n", "7", c.amps});
    EXPECT_EQ(run.Status, 2) << c.amps;
    EXPECT_TRUE(run.Err.contains(QLatin1String(c.reason))) << c.amps << ": " << run.Err.toStdString();
  }
  // In range: the arguments pass and the missing port is what stops it.
  for (const char* amps : {"5", "200"}) {
    EXPECT_EQ(Cli({"protection", "-p", "/nonexistent/tty", "-n", "7", amps}).Status, 3) << amps;
  }
}

// The guard time and the margin: each into its own field, milliseconds from 0 to 10000, and a
// value out of reach names what it is not.
TEST(CliArguments, TheGuardTimeAndTheMarginAreMillisecondsUpToTenSeconds) {
  // Returns the parse error's text, or an empty string when the arguments are accepted. The App is
  // new on each call, so nothing carries over, and args is a copy because it is reversed here and
  // handed to CLI11 to consume.
  auto parse = [](std::vector<std::string> args, cli::PaceOptions& options) -> std::string {
    CLI::App app;
    cli::AddPaceOptions(app, options, false);
    std::reverse(args.begin(), args.end());  // CLI11 takes the arguments last first
    try {
      app.parse(args);
    } catch (const CLI::ParseError& e) {
      return e.what();
    }
    return {};
  };
  // The first row pins the defaults, 0 and 25. The others also show that setting one field leaves
  // the other alone, that an explicit 0 replaces the default margin, and that 10000 itself is
  // still allowed.
  const struct {
    std::vector<std::string> args;
    double guardMs, marginMs;
  } good[] = {
      {{}, 0, 25},
      {{"--guard-time", "3.5"}, 3.5, 25},
      {{"--margin", "0"}, 0, 0},
      {{"--guard-time", "10000", "--margin", "7"}, 10000, 7},
  };
  for (const auto& c : good) {
    cli::PaceOptions options;
    EXPECT_EQ(parse(c.args, options), "") << c.args.size();
    // Exact comparison is fine here: 3.5 and the whole numbers have exact binary forms.
    EXPECT_EQ(options.Pace.GuardMs, c.guardMs) << c.args.size();
    EXPECT_EQ(options.Pace.MarginMs, c.marginMs) << c.args.size();
  }
  const struct {
    const char* option;
    const char* what;
  } options[] = {{"--guard-time", "a guard time"}, {"--margin", "a margin"}};
  for (const auto& o : options) {
    for (const char* value : {"-1", "10000.5", "nan", "inf", " 5", "5ms", ""}) {
      cli::PaceOptions parsed;
      const std::string error = parse({o.option, value}, parsed);
      // For "10000.5" given to --guard-time this is "'10000.5' is not a guard time in
      // milliseconds, 0 to 10000". It is searched for within the error, so other text may surround
      // it. A value wrongly accepted gives an empty error and fails too.
      const std::string expected = "'" + std::string(value) + "' is not " + o.what + " in milliseconds, 0 to 10000";
      EXPECT_NE(error.find(expected), std::string::npos) << o.option << " [" << value << "]: " << error;
    }
  }
}

TEST(CliArguments, HelpListsEverySubcommandAndItsOptions) {
  const test::CliRun top = Cli({"--help"});
  EXPECT_EQ(top.Status, 0);
  for (const char* word : {"ports", "read", "watch", "search", "start", "stop", "protection", "set-number",
                           "set-speed", "monitor", "--version", "Exit status"}) {
    EXPECT_TRUE(top.Out.contains(QLatin1String(word))) << word;
  }
  const test::CliRun read = Cli({"read", "--help"});
  EXPECT_EQ(read.Status, 0);
  for (const char* word : {"--port", "--baud", "--format", "--output", "--timeout", "--quiet", "--number"}) {
    EXPECT_TRUE(read.Out.contains(QLatin1String(word))) << word;
  }
  const test::CliRun search = Cli({"search", "--help"});
  for (const char* word : {"--first", "--from", "--to", "--rates"}) {
    EXPECT_TRUE(search.Out.contains(QLatin1String(word))) << word;
  }
  // Every subcommand ends with the exit statuses; ports takes no line options.
  for (const char* command : {"ports", "read", "watch", "search", "start", "stop", "protection", "set-number",
                              "set-speed", "monitor", "gateway"}) {
    const test::CliRun help = Cli({command, "--help"});
    EXPECT_EQ(help.Status, 0) << command;
    EXPECT_TRUE(help.Out.contains(QLatin1String("Exit status: 0"))) << command << ":\n" << help.Out.toStdString();
  }
  const test::CliRun ports = Cli({"ports", "--help"});
  // This is a substring search, so a longer option beginning with one of these words would fail it
  // as well.
  for (const char* word : {"--port", "--baud", "--timeout"}) {
    EXPECT_FALSE(ports.Out.contains(QLatin1String(word))) << word;
  }
  const test::CliRun unknown = Cli({"frob"});
  EXPECT_EQ(unknown.Status, 2);
  EXPECT_TRUE(unknown.Err.contains(QLatin1String("frob is no subcommand"))) << unknown.Err.toStdString();
  const test::CliRun version = Cli({"--version"});
  EXPECT_EQ(version.Status, 0);
  EXPECT_TRUE(version.Out.startsWith(QLatin1String("veltor-cli "))) << version.Out.toStdString();
}

TEST(CliArguments, AMissingPortExitsWithThree) {
  for (const char* command : {"read", "start", "monitor"}) {
    const test::CliRun run = Cli({command, "-p", "/dev/veltor-no-such-port", "-n", "7"});
    EXPECT_EQ(run.Status, 3) << command;
    EXPECT_TRUE(run.Err.contains(QLatin1String("cannot open /dev/veltor-no-such-port"))) << run.Err.toStdString();
  }
  // search is given no -n, unlike the commands above.
  EXPECT_EQ(Cli({"search", "-p", "/dev/veltor-no-such-port"}).Status, 3);
}

// `veltor-cli gateway` is veltor-gateway, the program beside veltor-cli: its arguments, output
// and exit status pass through; without the program beside it, the alias says so.
TEST(CliArguments, GatewayRunsTheGatewaysOwnProgram) {
  const test::CliRun version = Cli({"gateway", "--version"});
  EXPECT_EQ(version.Status, 0) << version.Err.toStdString();
  // The name at the start shows which program answered: veltor-cli's own version line begins with
  // "veltor-cli ".
  EXPECT_TRUE(version.Out.startsWith(QLatin1String("veltor-gateway "))) << version.Out.toStdString();
  const test::CliRun usage = Cli({"gateway", "-p", "/nonexistent/tty", "-n", "7"});
  EXPECT_EQ(usage.Status, 2);
  EXPECT_TRUE(usage.Err.contains(QLatin1String("--mqtt"))) << usage.Err.toStdString();

  // veltor-cli and its commands program copied to a tree of their own, without the gateway.
  QTemporaryDir alone;
  ASSERT_TRUE(alone.isValid());
  const QString bin = alone.filePath(QStringLiteral("bin"));
  const QString copy = bin + QStringLiteral("/veltor-cli");
  // The commands program is found relative to the directory of veltor-cli, so the copy must keep
  // the same layout. cleanPath resolves any ".." before the directories are made.
  const QString commands = QDir::cleanPath(bin + QStringLiteral("/" VELTOR_CLI_COMMANDS_PATH));
  // QFile::copy does not create directories, so both must exist first.
  ASSERT_TRUE(QDir().mkpath(bin) && QDir().mkpath(QFileInfo(commands).path()));
  ASSERT_TRUE(QFile::copy(QStringLiteral(VELTOR_CLI_PROGRAM), copy));
  ASSERT_TRUE(QFile::copy(QStringLiteral(VELTOR_CLI_COMMANDS_PROGRAM), commands));
  const test::CliRun missing = test::RunCliProgram(copy, {"gateway", "--help"});
  EXPECT_EQ(missing.Status, 127);
  EXPECT_TRUE(missing.Out.isEmpty());
  EXPECT_TRUE(missing.Err.contains(QLatin1String("veltor-gateway")) &&
              missing.Err.contains(bin + QStringLiteral("/veltor-gateway")))
      << missing.Err.toStdString();
  // Shows that the 127 above came from the absent gateway and not from an incomplete copy.
  EXPECT_EQ(test::RunCliProgram(copy, {"--help"}).Status, 0) << "the rest of veltor-cli works alone";

  // Without its commands program veltor-cli still tells its version, and says what is missing.
  ASSERT_TRUE(QFile::remove(commands));
  const test::CliRun alonesVersion = test::RunCliProgram(copy, {"--version"});
  EXPECT_EQ(alonesVersion.Status, 0);
  EXPECT_TRUE(alonesVersion.Out.startsWith(QLatin1String("veltor-cli "))) << alonesVersion.Out.toStdString();
  const test::CliRun noCommands = test::RunCliProgram(copy, {"--help"});
  // --help, unlike --version, depends on the commands program.
  EXPECT_EQ(noCommands.Status, 127);
  EXPECT_TRUE(noCommands.Err.contains(QLatin1String("cannot run its commands program")) &&
              noCommands.Err.contains(QLatin1String("veltor/veltor-cli")))
      << noCommands.Err.toStdString();
}

}  // namespace
}  // namespace veltor
