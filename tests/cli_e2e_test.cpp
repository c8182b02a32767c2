// veltor-cli against the simulator on a pseudo-terminal: every subcommand end to end, with
// the simulator's own state and traffic log as the witness.

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <csignal>
#include <fstream>
#include <memory>

#include "cli/commands.h"
#include "history/journal.h"
#include "history/journal_chain.h"
#include "support/cli_process.h"
#include "support/sim_process.h"

namespace veltor {
namespace {

// Runs the built command-line program as a child process against a simulated bus and judges it by
// exit status, stdout, stderr and the requests that arrived on the line. A test starts the
// simulator with Sim, puts its units into a state with Tell, runs one or more commands through Cli
// or Settings, then compares their output with sim->Status() and Heard. Sim has to come first,
// since the other helpers use its port and its log. Tests that interrupt a command midway drive a
// CliProcess themselves, and the commands that change a device are also checked in the journal
// they leave.
const QString kCli = QStringLiteral(VELTOR_CLI_PROGRAM);

// GoogleTest builds a new fixture object for each test, so the folder, the log and the simulator
// are fresh and the counts taken from Heard start at zero.
class CliEndToEnd : public ::testing::Test {
 protected:
  // The log and timing options go on the end of whatever the test passes, so each simulator
  // started here records its traffic where Heard and ReadArrivalTimesMs look for it. It returns
  // void because the ASSERT macros can only be used in a function without a result.
  void Sim(QStringList args) {
    args << QStringLiteral("--log") << LogPath() << QStringLiteral("--timing") << TimingPath();
    sim = std::make_unique<test::SimProcess>(QStringLiteral(VELTOR_SIM_PROGRAM), args);
    ASSERT_TRUE(sim->Start()) << sim->Error().toStdString();
  }
  // A reply that does not begin with "ok" fails the test, so a mistyped command cannot leave the
  // simulator in a state the test did not mean.
  void Tell(const QString& command) {
    ASSERT_TRUE(sim->Command(command).startsWith(QLatin1String("ok"))) << command.toStdString();
  }

  // Both files lie in the fixture's temporary folder, so two tests never write to the same log.
  QString LogPath() const { return dir.filePath(QStringLiteral("traffic.log")); }
  QString TimingPath() const { return dir.filePath(QStringLiteral("timing.txt")); }

  // Runs veltor-cli on the simulator's port with `args` after the subcommand.
  test::CliRun Cli(const QString& command, QStringList args, int timeoutMs = 60000) {
    // The port option is put between the subcommand and its arguments: Cli("read", {"-n", "7"})
    // runs "read -p PTY -n 7".
    return test::RunCliProgram(kCli, QStringList{command, QStringLiteral("-p"), sim->PtyPath()} + args, timeoutMs);
  }

  // veltor-cli settings SUBCOMMAND on the simulator's port.
  test::CliRun Settings(const QString& subcommand, QStringList args) {
    // Here two words stand ahead of -p, "settings" and its own subcommand, which is why Cli cannot
    // build this command line.
    return test::RunCliProgram(kCli, QStringList{QStringLiteral("settings"), subcommand, QStringLiteral("-p"), sim->PtyPath()} + args,
                               60000);
  }

  // The simulator's log lines of the requests it heard that contain `what`.
  QStringList Heard(const QString& what) const {
    // The log is read afresh on each call and holds everything since the simulator started, so
    // counts add up over the commands of one test. A test that runs a second command must expect
    // the sum, or look before it runs.
    QFile file(LogPath());
    file.open(QIODevice::ReadOnly);
    QStringList lines;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
      // An empty `what` is contained in any line, so Heard(QString()) lists all requests whatever
      // their kind.
      if (line.contains(QLatin1String(" rx ")) && line.contains(what)) lines << line;
    }
    return lines;
  }

  // Expects one JSON object per line. A line that does not parse fails the test but still adds an
  // empty object, so the number of records stays the number of lines. It uses EXPECT and not
  // ASSERT because the function returns a value.
  static std::vector<QJsonObject> JsonLines(const QString& text) {
    std::vector<QJsonObject> objects;
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
      QJsonParseError error;
      const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
      EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
      objects.push_back(doc.object());
    }
    return objects;
  }

  static void ExpectNear(const QJsonObject& o, const char* field, int value) {
    // The type is checked first because toInt() gives 0 for a missing field, which would pass as a
    // current near zero. With the tolerance of 2, an expected 60 accepts 58 to 62.
    ASSERT_TRUE(o[field].isDouble()) << field;
    // The simulator's currents carry a little noise.
    EXPECT_NEAR(o[field].toInt(), value, 2) << field;
  }

  // The folder is declared before the simulator because members are destroyed in reverse order:
  // the simulator goes first, and the folder with its open log is removed after it.
  QTemporaryDir dir;
  std::unique_ptr<test::SimProcess> sim;
};

// Gives the simulator a distinct value per phase, so that swapped phases would show, then reads
// the unit twice: as JSON on stdout and as CSV into a file.
TEST_F(CliEndToEnd, ReadGivesTheSimulatorsValues) {
  Sim({"--number", "7"});
  // With one unit on the bus the commands need no number. With several, the number comes first, as
  // in "load 7 30".
  Tell("load 60 61 62");
  Tell("protection 45");
  Tell("mode local");
  Tell("alarm overcurrent on");

  const test::CliRun run = Cli("read", {"-n", "7", "--format", "json"});
  ASSERT_EQ(run.Status, 0) << run.Err.toStdString();
  const std::vector<QJsonObject> records = JsonLines(run.Out);
  ASSERT_EQ(records.size(), 1u);
  const QJsonObject& r = records[0];
  EXPECT_EQ(r["number"].toInt(), 7);
  ExpectNear(r, "phase_a", 60);
  ExpectNear(r, "phase_b", 61);
  ExpectNear(r, "phase_c", 62);
  EXPECT_EQ(r["starter"].toString(), "on");
  EXPECT_EQ(r["mode"].toString(), "local");
  EXPECT_EQ(r["overcurrent_alarm"].toBool(), true);
  EXPECT_EQ(r["asymmetry_alarm"].toBool(), false);
  ExpectNear(r, "overcurrent_a", 60);
  EXPECT_EQ(r["protection"].toInt(), 45);
  EXPECT_EQ(r["link"].toString(), "ok");
  // One full reading of a device takes eight requests; the watch and monitor tests below count on
  // the same number.
  EXPECT_EQ(r["requests"].toInt(), 8);
  EXPECT_EQ(r["errors"].toInt(), 0);

  // CSV into a file: a header and one row, nothing on stdout.
  const QString csv = dir.filePath(QStringLiteral("read.csv"));
  // The second run is against the same simulator, and its row again shows 8 requests: the counters
  // belong to the run of the program and not to the device.
  const test::CliRun toFile = Cli("read", {"-n", "7", "--format", "csv", "-o", csv, "--quiet"});
  ASSERT_EQ(toFile.Status, 0) << toFile.Err.toStdString();
  EXPECT_TRUE(toFile.Out.isEmpty());
  QFile file(csv);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[0].startsWith(QLatin1String("number,rotation,time,phase_a")));
  // Header and row must have the same number of cells, so a column added to one and forgotten in
  // the other is caught without listing the columns here.
  EXPECT_EQ(lines[1].split(QLatin1Char(',')).size(), lines[0].split(QLatin1Char(',')).size());
  EXPECT_TRUE(lines[1].startsWith(QLatin1String("7,1,")));
  EXPECT_TRUE(lines[1].contains(QLatin1String(",45,ok,8,8,0")));
}

// The two units carry clearly different loads, 30 and 90, so a record filled with the other unit's
// values would fail. Unit 12 is on the bus only to show that a unit not named is left alone.
TEST_F(CliEndToEnd, WatchGivesRecordsPerDevicePerRotationRoundRobin) {
  Sim({"--number", "7,8,12"});
  Tell("load 7 30");
  Tell("load 8 90");
  Tell("starter 12 off");

  // --count counts rotations, not records: 3 rotations over 2 units make the 6 records expected
  // below.
  const test::CliRun run = Cli("watch", {"-n", "7,8", "--count", "3", "--format", "json"});
  ASSERT_EQ(run.Status, 0) << run.Err.toStdString();
  const std::vector<QJsonObject> records = JsonLines(run.Out);
  ASSERT_EQ(records.size(), 6u) << run.Out.toStdString();
  for (std::size_t i = 0; i < records.size(); ++i) {
    const QJsonObject& r = records[i];
    // Records alternate between the units in the order given with -n: even indexes are unit 7, odd
    // ones unit 8.
    const int number = i % 2 == 0 ? 7 : 8;
    EXPECT_EQ(r["number"].toInt(), number) << i;
    // Two records share a rotation, so i / 2 + 1 gives 1, 1, 2, 2, 3, 3 for the six.
    EXPECT_EQ(r["rotation"].toInt(), static_cast<int>(i / 2 + 1)) << i;
    for (const char* phase : {"phase_a", "phase_b", "phase_c"}) ExpectNear(r, phase, number == 7 ? 30 : 90);
    EXPECT_EQ(r["link"].toString(), "ok") << i;
    EXPECT_EQ(r["errors"].toInt(), 0) << i;
    // The request count is kept per device and grows from rotation to rotation: 8, 16, 24. For
    // record 5 it is 8 * (5 / 2 + 1) = 24, not 48, as the other unit's requests are not in it.
    EXPECT_EQ(r["requests"].toInt(), static_cast<int>(8 * (i / 2 + 1))) << i;
  }
  // Unit 12 was not asked.
  EXPECT_TRUE(Heard(QStringLiteral("unit 12")).isEmpty());
}

// With the gateway's config file: its port and units, and their names beside their records;
// the command line still overrides it.
TEST_F(CliEndToEnd, WatchTakesThePortUnitsAndNamesOfAGatewayConfig) {
  // Unit 12 is on the bus but not in the config file, so the second run below can show that -n
  // replaces the file's list of units.
  Sim({"--number", "7,8,12"});
  const QString config = dir.filePath(QStringLiteral("line1.toml"));
  QFile file(config);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // The port is written into the file because the runs below pass no -p: they reach the simulator
  // only if the config is read. Unit 8 is given neither name nor location, to cover a unit without
  // them.
  file.write("port = \"" + sim->PtyPath().toUtf8() +
             "\"\n[mqtt]\nbroker = \"mqtt://broker\"\n"
             "[[unit]]\nnumber = 7\nname = \"Pump 3\"\nlocation = \"MCC-4\"\n[[unit]]\nnumber = 8\n");
  file.close();

  test::CliRun run = test::RunCliProgram(kCli, {"watch", "--config", config, "--count", "1", "--format", "json"});
  ASSERT_EQ(run.Status, 0) << run.Err.toStdString();
  std::vector<QJsonObject> records = JsonLines(run.Out);
  ASSERT_EQ(records.size(), 2u) << run.Out.toStdString();
  EXPECT_EQ(records[0]["number"].toInt(), 7);
  EXPECT_EQ(records[0]["name"].toString(), "Pump 3");
  EXPECT_EQ(records[0]["location"].toString(), "MCC-4");
  // In JSON a missing name leaves the key out; an empty string would fail here.
  EXPECT_FALSE(records[1].contains("name")) << "unit 8 has no name";

  // The name and location columns stay in the header although unit 12 is not in the file. Its two
  // cells are then empty, hence "12,,,1," with rotation 1 after them.
  run = test::RunCliProgram(kCli, {"watch", "--config", config, "-n", "12", "--count", "1", "--format", "csv"});
  ASSERT_EQ(run.Status, 0) << run.Err.toStdString();
  const QStringList lines = run.Out.split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 2) << run.Out.toStdString();
  EXPECT_TRUE(lines[0].startsWith("number,name,location,rotation,")) << lines[0].toStdString();
  EXPECT_TRUE(lines[1].startsWith("12,,,1,")) << lines[1].toStdString();

  run = test::RunCliProgram(kCli, {"watch", "--config", config, "--count", "1"});
  ASSERT_EQ(run.Status, 0) << run.Err.toStdString();
  // Without --format the output is a table, where name and location stand together behind the
  // number and the rotation follows.
  EXPECT_TRUE(run.Out.contains(QRegularExpression("\\n +7 Pump 3, MCC-4 +1 "))) << run.Out.toStdString();
}

// /dev/full can be opened but fails each write with "no space left", so these cases get past
// opening the output and meet the error only when results are written. A run that ignored the
// failed write would end with 0 and lose its results unnoticed.
TEST_F(CliEndToEnd, ResultsThatCannotBeWrittenEndWithOneAndTheReason) {
  Sim({"--number", "7"});
  struct Case {
    QString Command;
    QStringList Args;
    // True sends the program's own stdout to /dev/full; false leaves it alone, as the arguments
    // then name /dev/full with -o. Both ways out are covered for watch and search.
    bool ToStdout;
  };
  const Case cases[] = {
      {"watch", {"-n", "7", "--count", "1", "--format", "csv", "-o", "/dev/full"}, false},
      {"watch", {"-n", "7", "--count", "1", "--format", "json"}, true},
      {"read", {"-n", "7", "--format", "json"}, true},
      {"search", {"--from", "6", "--to", "8", "-o", "/dev/full"}, false},
      {"search", {"--first", "--format", "json"}, true},
  };
  for (const Case& c : cases) {
    // An empty last argument leaves stdout where RunCliProgram normally collects it.
    const test::CliRun run =
        test::RunCliProgram(kCli, QStringList{c.Command, QStringLiteral("-p"), sim->PtyPath()} + c.Args, 60000,
                            c.ToStdout ? QStringLiteral("/dev/full") : QString());
    const std::string shown = (c.Command + " " + c.Args.join(' ')).toStdString();
    // Both the status and the system's reason are required: a script goes by the first, a person
    // by the second.
    EXPECT_EQ(run.Status, 1) << shown << ": " << run.Err.toStdString();
    EXPECT_TRUE(run.Err.contains(QLatin1String("No space left on device"))) << shown << ": " << run.Err.toStdString();
  }
}

// Three units with gaps between their numbers, inside a range that ends well past the last, so the
// search must neither stop at the first find nor list numbers that stay silent.
TEST_F(CliEndToEnd, SearchListsEveryUnitOnTheBusAndNothingElse) {
  Sim({"--number", "7,8,12"});
  const test::CliRun run = Cli("search", {"--to", "40", "--format", "json"});
  ASSERT_EQ(run.Status, 0) << run.Err.toStdString();
  const std::vector<QJsonObject> found = JsonLines(run.Out);
  ASSERT_EQ(found.size(), 3u) << run.Out.toStdString();
  const int numbers[] = {7, 8, 12};
  for (std::size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found[i]["number"].toInt(), numbers[i]);
    EXPECT_EQ(found[i]["reported"].toInt(), numbers[i]);
    EXPECT_EQ(found[i]["rate"].toInt(), 9600);
  }
  // Every number of the range was probed once, in order.
  const QStringList probes = Heard(QStringLiteral("10000C"));
  // The range has no --from here and starts at 1, so --to 40 means 40 probes: a number that
  // answers is not asked a second time, nor is a silent one.
  EXPECT_EQ(probes.size(), 40);

  // The range 13 to 20 holds none of the three units. Finding nothing is status 1, so a script can
  // tell it from a search that found something.
  const test::CliRun none = Cli("search", {"--from", "13", "--to", "20"});
  EXPECT_EQ(none.Status, 1);
  EXPECT_TRUE(none.Err.contains(QLatin1String("no device answered"))) << none.Err.toStdString();
}

// The unit is set to a rate that a search at 9600 baud would miss, and the range is kept to 8
// numbers because it is gone through at several rates.
TEST_F(CliEndToEnd, SearchAtAllRatesFindsAUnitAt19200) {
  Sim({"--number", "5", "--rate", "19200"});
  const test::CliRun run = Cli("search", {"--rates", "all", "--to", "8", "--format", "csv"});
  ASSERT_EQ(run.Status, 0) << run.Err.toStdString();
  // The whole of stdout is compared, so progress text that strayed into it would fail the test and
  // not spoil a CSV file later.
  EXPECT_EQ(run.Out, "number,rate,reported\n5,19200,5\n");
  // Progress went to stderr, one line per step as stderr is no terminal.
  EXPECT_TRUE(run.Err.contains(QLatin1String("2400 baud"))) << run.Err.toStdString();
  EXPECT_TRUE(run.Err.contains(QLatin1String("19200 baud")));
}

TEST_F(CliEndToEnd, FirstIsTheConsolesSearch) {
  Sim({"--number", "6"});
  const test::CliRun run = Cli("search", {"--first", "--format", "json"});
  ASSERT_EQ(run.Status, 0) << run.Err.toStdString();
  const std::vector<QJsonObject> found = JsonLines(run.Out);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["number"].toInt(), 6);

  // Numbers 1 to 6 probed in order and nothing after the find.
  const QStringList probes = Heard(QStringLiteral("10000C"));
  // The range is not limited by the arguments, so exactly 6 probes means that the search ended by
  // itself at unit 6.
  ASSERT_EQ(probes.size(), 6) << probes.join(QLatin1Char('\n')).toStdString();
  // The two hex digits ahead of the fixed part are the number probed. They are read in base 16 and
  // must run from 1 to 6, so that "06" in the last line matches i + 1 = 6.
  const QRegularExpression payload(QStringLiteral(" rx ([0-9A-F]{2})10000C"));
  for (int i = 0; i < probes.size(); ++i) {
    const QRegularExpressionMatch m = payload.match(probes[i]);
    ASSERT_TRUE(m.hasMatch()) << probes[i].toStdString();
    EXPECT_EQ(m.captured(1).toInt(nullptr, 16), i + 1);
  }
  // The console's probe interval at 9600 baud: never sooner than 70 ms (within the timer's
  // 5 % coarseness). How close it stays is measured by bench_scan.
  sim->Stop();  // the timing file is complete once the simulator has ended
  // Six probes give six arrival times and five gaps between them.
  const std::vector<double> arrivals = test::ReadArrivalTimesMs(TimingPath());
  ASSERT_EQ(arrivals.size(), 6u);
  // 66.5 is 70 ms less the 5 % the timer may be early: 70 * 0.95.
  for (std::size_t i = 1; i < arrivals.size(); ++i) EXPECT_GE(arrivals[i] - arrivals[i - 1], 66.5) << i;
}

// Takes the commands that change a device one after the other on one bus. The order matters: unit
// 8 must be shown untouched before set-number talks to it, and unit 7 changes its speed last,
// since after that it answers only at 19200 baud.
TEST_F(CliEndToEnd, EachCommandReachesTheDeviceOnceAndIsConfirmed) {
  Sim({"--number", "7,8"});
  // Begins with the starter off so that the start changes something, and so that the journal's
  // "before off" below is a value really read.
  Tell("starter 7 off");

  test::CliRun run = Cli("start", {"-n", "7"});
  ASSERT_EQ(run.Status, 0) << run.Err.toStdString();
  EXPECT_EQ(run.Out, "device 7: starter on\n");
  // The program's own word is not enough: the simulator is asked for its state after each of the
  // first three commands. With several units its keys carry the number, as in device.7.starter.
  EXPECT_EQ(sim->Status().value("device.7.starter"), "on");

  run = Cli("stop", {"-n", "7", "--format", "json"});
  ASSERT_EQ(run.Status, 0) << run.Err.toStdString();
  EXPECT_EQ(JsonLines(run.Out).at(0)["starter"].toString(), "off");
  EXPECT_EQ(sim->Status().value("device.7.starter"), "off");

  run = Cli("protection", {"-n", "7", "60"});
  ASSERT_EQ(run.Status, 0) << run.Err.toStdString();
  EXPECT_EQ(run.Out, "device 7: protection current 60 A\n");
  EXPECT_EQ(sim->Status().value("device.7.protection"), "60");

  // Each command frame went out exactly once, to its unit only.
  EXPECT_EQ(Heard(QStringLiteral("unit 7: starter start")).size(), 1);
  // A second frame would mean a command sent again, and a starter command must not be repeated on
  // its own.
  EXPECT_EQ(Heard(QStringLiteral("unit 7: starter stop")).size(), 1);
  EXPECT_EQ(Heard(QStringLiteral("unit 7: set protection current")).size(), 1);
  // This check has to stay ahead of set-number, which is addressed to unit 8.
  EXPECT_TRUE(Heard(QStringLiteral("unit 8")).isEmpty());

  run = Cli("set-number", {"-n", "8", "20"});
  ASSERT_EQ(run.Status, 0) << run.Err.toStdString();
  EXPECT_EQ(run.Out, "device 20: answers as number 20 (was 8)\n");
  EXPECT_EQ(Heard(QStringLiteral("set device number")).size(), 1);
  EXPECT_EQ(Cli("read", {"-n", "20", "-q"}).Status, 0);
  // The old number must have gone silent: a unit that answered at both 20 and 8 would not have
  // been renumbered.
  EXPECT_EQ(Cli("read", {"-n", "8", "-q"}).Status, 1);

  run = Cli("set-speed", {"-n", "7", "19200", "--format", "json"});
  ASSERT_EQ(run.Status, 0) << run.Err.toStdString();
  EXPECT_EQ(JsonLines(run.Out).at(0)["rate"].toInt(), 19200);
  EXPECT_EQ(Heard(QStringLiteral("set device line speed")).size(), 1);
  EXPECT_EQ(Cli("read", {"-n", "7", "-b", "19200", "-q"}).Status, 0);
  // At the old rate the unit no longer answers, which shows that the speed was really changed and
  // not just reported.
  EXPECT_EQ(Cli("read", {"-n", "7", "-b", "9600", "-q"}).Status, 1);

  // One journal entry per command: who, where, the value before as read, and the reading after.
  const QString by = QStringLiteral(", by %1 with veltor-cli \\(the command line\\): confirmed by the next reading ")
                         .arg(QString::fromStdString(LoginName()));
  // The port path goes into a regular expression, so it is escaped to be matched letter by letter.
  const QString on = QStringLiteral(" on ") + QRegularExpression::escape(sim->PtyPath());
  // One pattern per command in the order given, anchored at both ends so that nothing may be added
  // to the text. The protection current before is left open as a number of amperes, because this
  // test never set one.
  const QStringList expected{
      "^starter start to device 7" + on + ", before off" + by + "\\(on\\)$",
      "^starter stop to device 7" + on + ", before on" + by + "\\(off\\)$",
      "^protection current 60 A to device 7" + on + ", before [0-9]+ A" + by + "\\(60 A\\)$",
      "^new number 20 to device 8" + on + ", before number 8" + by + "\\(answers as number 20\\)$",
      "^new speed 19200 baud to device 7" + on + ", before 9600 baud" + by + "\\(answers at 19200 baud\\)$",
  };
  // The entries were written by the child processes and are read here, so both sides must arrive
  // at the same default folder, and it must hold nothing from before this test. Five entries are
  // expected though four reads also ran: a read leaves none.
  const std::vector<StoredEntry> entries = ReadJournal(Journal::DefaultDirectory());
  ASSERT_EQ(entries.size(), static_cast<std::size_t>(expected.size()));
  for (qsizetype i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(entries[static_cast<std::size_t>(i)].Kind(), QStringLiteral("command"));
    EXPECT_TRUE(QRegularExpression(expected[i]).match(entries[static_cast<std::size_t>(i)].Text()).hasMatch())
        << entries[static_cast<std::size_t>(i)].Text().toStdString() << "\n  against " << expected[i].toStdString();
  }
  // Five separate processes each added an entry, so the hash chain must carry on correctly from
  // one run of the program to the next.
  EXPECT_TRUE(VerifyJournalChain(Journal::DefaultDirectory()).Intact);
}

// Runs the protection command in this process, in a child with another uid and gid when
// `asNobody`: returns its exit status.
int ProtectionAs(bool asNobody, const QString& port, const QString& journal) {
  // The options are filled in directly instead of being parsed from a command line, because the
  // group rule and the journal folder have to be the test's own.
  cli::CommonOptions common;
  common.Port = port.toStdString();
  common.Quiet = true;
  common.JournalDirectory = journal.toStdString();
  common.Rule.Groups = {"root"};  // gid 0: the test's own, never the unprivileged user's
  cli::DeviceCommandOptions options;
  options.Kind = cli::DeviceCommandKind::Protection;
  options.Number = 7;
  options.Value = "70";
  // The test's own process has gid 0 and so is a member of "root": the allowed case needs no
  // child.
  if (!asNobody) return cli::RunDeviceCommand(common, options);
  // Giving up root cannot be undone, so it is done in a child and the test process keeps its
  // rights.
  const pid_t child = ::fork();
  if (child == 0) {
    // The order is needed: once the uid is given up, the process may no longer change its groups.
    // If a step fails the child ends with 99 and never runs the command as root. _exit is used so
    // that the child does not flush buffers or run exit handlers it inherited from the test
    // program.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
    ::_exit(cli::RunDeviceCommand(common, options));
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child ended by a signal has no exit status; -1 stands for it and matches no status the test
  // expects.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the same command first as an outsider and then as a member, on one bus and one journal, so
// that the refusal can only come from the group rule.
TEST_F(CliEndToEnd, ASettingByAUserOutsideTheGroupIsRefusedAndNothingReachesTheLine) {
  // Changing to another uid needs root, so elsewhere the test is skipped and not failed.
  if (::geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
  Sim({"--number", "7"});
  Tell("protection 40");
  const QString journal = dir.filePath(QStringLiteral("journal"));
  ASSERT_TRUE(QDir().mkpath(journal));
  // A QTemporaryDir is open to its owner alone. The outsider must pass through the folder and
  // write into the journal folder, so both are opened to others; otherwise the refusal could not
  // be journaled.
  for (const QString& path : {dir.path(), journal}) {
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                                QFile::WriteOther | QFile::ExeOther));
  }

  // The refusal has an exit status of its own, so that it can be told from a device that did not
  // answer.
  EXPECT_EQ(ProtectionAs(true, sim->PtyPath(), journal), cli::kExitNotAllowed);
  EXPECT_TRUE(Heard(QString()).isEmpty());  // not a byte, not even a poll
  EXPECT_EQ(sim->Status().value("device.protection"), "40");
  std::vector<StoredEntry> entries = ReadJournal(journal);
  // A refused attempt is journaled too. Its text says "before not read", which fits the empty
  // traffic log: the rule is checked before the device is polled.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Text(), QStringLiteral("protection current 70 A to device 7 on %1, before not read, by nobody "
                                              "with veltor-cli (the command line): refused: only members of the group "
                                              "root may change settings, and nobody is not one; nothing was sent")
                                   .arg(sim->PtyPath()));

  // A member of the group: the same command goes out, once.
  EXPECT_EQ(ProtectionAs(false, sim->PtyPath(), journal), cli::kExitDone);
  // The counterpart to the empty log above: the same filter does list requests once the command
  // may run, so the emptiness was no fault of the filter.
  EXPECT_FALSE(Heard(QString()).isEmpty());
  EXPECT_EQ(Heard(QStringLiteral("set protection current")).size(), 1);
  EXPECT_EQ(sim->Status().value("device.protection"), "70");
  entries = ReadJournal(journal);
  // The second entry is added after the refused one. Two different users have now written to one
  // journal, and the chain must still hold.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(entries[1].Text().endsWith(QStringLiteral(": confirmed by the next reading (70 A)"))) << entries[1].Text().toStdString();
  EXPECT_TRUE(VerifyJournalChain(journal).Intact);
}

// A bus's sheet: exported, one unit changed by hand, the difference found, exactly that value
// set with one frame on the line, a unit in local control skipped with its reason, and the sheet
// then agrees; every change journaled.
TEST_F(CliEndToEnd, ASettingsSheetIsExportedVerifiedAndAppliedWithOneFramePerChange) {
  // Three units with different currents, so that a row written for the wrong unit would show.
  Sim({"--number", "7,8,9"});
  Tell("protection 7 60");
  Tell("protection 8 45");
  Tell("protection 9 120");
  const QString sheet = dir.filePath(QStringLiteral("bus.csv"));
  // A range is allowed as well as a list: 7-9 stands for units 7, 8 and 9.
  test::CliRun run = Settings("export", {"-n", "7-9", "-o", sheet, "-q"});
  ASSERT_EQ(run.Status, 0) << run.Err.toStdString();
  QFile file(sheet);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // Compared to the byte, since this file is later read back by verify and apply.
  EXPECT_EQ(file.readAll(), "number,rate,protection_current\n7,9600,60\n8,9600,45\n9,9600,120\n");
  file.close();
  EXPECT_EQ(Settings("verify", {sheet}).Status, 0);

  // Changed by hand at units 8 and 9; unit 9 is in local control.
  Tell("protection 8 50");
  Tell("protection 9 100");
  Tell("mode 9 local");
  run = Settings("verify", {sheet});
  EXPECT_EQ(run.Status, 1);
  // Unit 7 still agrees and is not mentioned. Verify ends with 1 as soon as something differs, so
  // a script need not read the lines.
  EXPECT_EQ(run.Out, "device 8: protection current 50 A, the sheet says 45 A\n"
                     "device 9: protection current 100 A, the sheet says 120 A\n");
  EXPECT_TRUE(Heard(QStringLiteral("set protection current")).isEmpty());  // verify only reads

  // Applied: unit 8 set once; unit 9 skipped with its reason, so the sheet still differs there.
  run = Settings("apply", {sheet, "--format", "json"});
  // One unit was set, yet the status is 1 because the bus does not agree with the sheet in the
  // end.
  EXPECT_EQ(run.Status, 1) << run.Err.toStdString();
  const std::vector<QJsonObject> results = JsonLines(run.Out);
  ASSERT_EQ(results.size(), 3u) << run.Out.toStdString();
  // The skipped unit is reported ahead of the one that was set, although 9 comes after 8 on the
  // sheet. Unit 7 needs no change and gets no record.
  EXPECT_EQ(results[0]["number"].toInt(), 9);
  EXPECT_EQ(results[0]["action"].toString(), "skipped");
  EXPECT_EQ(results[0]["detail"].toString(), "it is in local control");
  EXPECT_EQ(results[1]["number"].toInt(), 8);
  EXPECT_EQ(results[1]["action"].toString(), "set");
  EXPECT_EQ(results[1]["before"].toInt(), 50);
  EXPECT_EQ(results[1]["after"].toInt(), 45);
  EXPECT_EQ(results[1]["detail"].toString(), "confirmed by the next reading (45 A)");
  // The third record is of another kind: it has no "action" but names the column that still
  // differs after applying.
  EXPECT_EQ(results[2]["number"].toInt(), 9);
  EXPECT_EQ(results[2]["difference"].toString(), "protection_current");
  const QStringList sets = Heard(QStringLiteral("set protection current"));
  // Units that agree or are skipped must get no frame, so three rows on the sheet lead to one
  // frame.
  ASSERT_EQ(sets.size(), 1) << sets.join('\n').toStdString();
  EXPECT_TRUE(sets[0].contains(QStringLiteral("unit 8"))) << sets[0].toStdString();
  EXPECT_EQ(sim->Status().value("device.8.protection"), "45");
  EXPECT_EQ(sim->Status().value("device.9.protection"), "100");

  // Back in remote control, the last difference is applied, and the sheet agrees.
  Tell("mode 9 remote");
  EXPECT_EQ(Settings("apply", {sheet, "-q"}).Status, 0);
  // The count runs from the start of the test: the one frame for unit 8 and now one for unit 9. A
  // third would mean that unit 8 was set again although it already agreed.
  EXPECT_EQ(Heard(QStringLiteral("set protection current")).size(), 2);
  run = Settings("verify", {sheet});
  EXPECT_EQ(run.Status, 0) << run.Out.toStdString();
  EXPECT_EQ(run.Out, "");
  EXPECT_TRUE(run.Err.contains(QStringLiteral("3 units agree with the sheet"))) << run.Err.toStdString();

  const std::vector<StoredEntry> entries = ReadJournal(Journal::DefaultDirectory());
  // Three entries from two runs of apply: unit 9 skipped, unit 8 set, unit 9 set. The export, the
  // verify runs and unit 7, which never needed a change, leave none.
  ASSERT_EQ(entries.size(), 3u);
  const QString on = QStringLiteral(" on ") + sim->PtyPath();
  const QString by = QStringLiteral(", by %1 with veltor-cli (the command line): ").arg(QString::fromStdString(LoginName()));
  EXPECT_EQ(entries[0].Text(), "protection current 120 A to device 9" + on + ", before 100 A" + by + "not sent: it is in local control");
  EXPECT_EQ(entries[1].Text(), "protection current 45 A to device 8" + on + ", before 50 A" + by + "confirmed by the next reading (45 A)");
  EXPECT_EQ(entries[2].Text(), "protection current 120 A to device 9" + on + ", before 100 A" + by + "confirmed by the next reading (120 A)");
}

// Covers a number with no unit behind it and a unit that has stopped answering. In both cases the
// program must give up with a message and never send a command blindly.
TEST_F(CliEndToEnd, ASilentDeviceGivesStatusOneAndNothingIsSent) {
  Sim({"--number", "7"});
  test::CliRun run = Cli("read", {"-n", "9"});
  EXPECT_EQ(run.Status, 1);
  EXPECT_TRUE(run.Err.contains(QLatin1String("device 9 did not answer"))) << run.Err.toStdString();

  // The unit still hears requests but no longer replies, so the log can show what was sent to it.
  Tell("silent on");
  for (const char* command : {"start", "stop"}) {
    run = Cli(command, {"-n", "7", "--timeout", "3"});
    EXPECT_EQ(run.Status, 1) << command;
    EXPECT_TRUE(run.Err.contains(QLatin1String("device 7 does not answer"))) << run.Err.toStdString();
    EXPECT_TRUE(run.Err.contains(QLatin1String("nothing was sent"))) << run.Err.toStdString();
  }
  run = Cli("set-number", {"-n", "7", "9"});
  EXPECT_EQ(run.Status, 1);
  // The commands read the device first, and without an answer they stop there, so the log holds
  // none of the three command frames.
  EXPECT_TRUE(Heard(QStringLiteral("starter start")).isEmpty());
  EXPECT_TRUE(Heard(QStringLiteral("starter stop")).isEmpty());
  EXPECT_TRUE(Heard(QStringLiteral("set device number")).isEmpty());
}

// Goes through two reasons for refusing in turn, local control and an alarm, with the unit
// otherwise answering normally.
TEST_F(CliEndToEnd, NoStarterCommandInLocalControlAndNoStartDuringAnAlarm) {
  Sim({"--number", "7"});
  Tell("starter off");
  Tell("mode local");
  // Stop is refused in local control just like start, although the starter is already off.
  for (const char* command : {"start", "stop"}) {
    const test::CliRun run = Cli(command, {"-n", "7"});
    EXPECT_EQ(run.Status, 1) << command;
    EXPECT_TRUE(run.Err.contains(QLatin1String("local control"))) << run.Err.toStdString();
  }
  EXPECT_EQ(Cli("protection", {"-n", "7", "50"}).Status, 1);

  Tell("mode remote");
  Tell("alarm overcurrent on");
  const test::CliRun start = Cli("start", {"-n", "7"});
  EXPECT_EQ(start.Status, 1);
  EXPECT_TRUE(start.Err.contains(QLatin1String("reports an alarm (current exceeding)"))) << start.Err.toStdString();
  EXPECT_EQ(Cli("protection", {"-n", "7", "150"}).Status, 0);  // setting it higher is what clears the alarm
  EXPECT_EQ(sim->Status().value("device.starter"), "off");
  EXPECT_TRUE(Heard(QStringLiteral("starter start")).isEmpty());
  EXPECT_TRUE(Heard(QStringLiteral("starter stop")).isEmpty());
  // The one frame is the 150 A set during the alarm, so the 50 A asked for in local control never
  // went out.
  EXPECT_EQ(Heard(QStringLiteral("set protection current")).size(), 1);
}

// The new number is tried before the change: if unit 7 became a second number 8, both would answer
// the same request and neither could be addressed alone.
TEST_F(CliEndToEnd, SetNumberRefusesANumberThatAlreadyAnswers) {
  Sim({"--number", "7,8"});
  const test::CliRun run = Cli("set-number", {"-n", "7", "8"});
  EXPECT_EQ(run.Status, 1);
  EXPECT_TRUE(run.Err.contains(QLatin1String("number 8 already answers"))) << run.Err.toStdString();
  EXPECT_TRUE(Heard(QStringLiteral("set device number")).isEmpty());
  EXPECT_EQ(sim->Status().value("device.7.number"), "7");
}

// No range is given, so the search would go through all 255 numbers and is surely still running
// when the signal comes.
TEST_F(CliEndToEnd, CtrlCDuringASearchGives130AndThePartialResult) {
  Sim({"--number", "3"});
  // Cli waits for the program to end; a CliProcess is needed here to send a signal while it runs.
  test::CliProcess cli(kCli);
  cli.Start({"search", "-p", sim->PtyPath()});
  // Waits for output first, so that the signal meets a search under way and not a program still
  // starting.
  ASSERT_TRUE(cli.WaitForOutput(QStringLiteral("9600"), 10000));
  cli.Signal(SIGINT);
  const test::CliRun run = cli.Finish(5000);
  // 130 is the shell's usual status for a program ended by Ctrl+C: 128 plus 2, the number of
  // SIGINT.
  EXPECT_EQ(run.Status, 130);
  // The multiline option lets ^ and $ match at each line, so the row of unit 3 is found anywhere
  // in the table.
  EXPECT_TRUE(run.Out.contains(QRegularExpression(QStringLiteral("^\\s+3\\s+9600\\s+3$"),
                                                  QRegularExpression::MultilineOption)))
      << run.Out.toStdString();
  EXPECT_TRUE(run.Err.contains(QLatin1String("interrupted at number"))) << run.Err.toStdString();
  // The scan stopped where it was: far from all 255 numbers.
  EXPECT_LT(Heard(QStringLiteral("10000C")).size(), 100);
  // The port was released: the next run opens it at once.
  EXPECT_EQ(Cli("read", {"-n", "3", "-q"}).Status, 0);
}

// Without --reconnect a port that disappears ends the watch. Its status 3 sets it apart from the 1
// of a silent device, as here the line itself is gone.
TEST_F(CliEndToEnd, ALostPortEndsAWatchWithThree) {
  Sim({"--number", "7"});
  test::CliProcess cli(kCli);
  cli.Start({"watch", "-p", sim->PtyPath(), "-n", "7", "--format", "json"});
  ASSERT_TRUE(cli.WaitForOutput(QStringLiteral("\"rotation\":1"), 10000));
  // The simulator holds the other end of the pseudo-terminal, so ending it takes the port away
  // under the running watch.
  sim->Stop();
  const test::CliRun run = cli.Finish(10000);
  EXPECT_EQ(run.Status, 3) << run.Err.toStdString();
  EXPECT_TRUE(run.Err.contains(QLatin1String("lost"))) << run.Err.toStdString();
}

TEST_F(CliEndToEnd, WatchWithReconnectWaitsForTheConverterAndGoesOn) {
  // The watch is given this link and not the pseudo-terminal's own path, so it has a name that can
  // come back after the pull, as a converter plugged in again would.
  const QString link = dir.filePath(QStringLiteral("adapter"));
  Sim({"--number", "7", "--link", link});
  test::CliProcess cli(kCli);
  cli.Start({"watch", "-p", link, "-n", "7", "--format", "json", "--reconnect"});
  ASSERT_TRUE(cli.WaitForOutput(QStringLiteral("\"rotation\":1"), 10000));
  // A rotation lasts 1.76 s: the second one can only come from the line back after the pull.
  ASSERT_TRUE(sim->Unplug());
  ASSERT_FALSE(sim->Replug().isEmpty()) << sim->Error().toStdString();
  // The rotation number goes on at 2 after the break and does not start again at 1.
  EXPECT_TRUE(cli.WaitForOutput(QStringLiteral("\"rotation\":2"), 10000));
  cli.Signal(SIGINT);
  const test::CliRun run = cli.Finish(5000);
  EXPECT_EQ(run.Status, 130) << run.Err.toStdString();
  EXPECT_TRUE(run.Err.contains(QLatin1String("waiting for it to return"))) << run.Err.toStdString();
  EXPECT_TRUE(run.Err.contains(QLatin1String("is back; polling resumes"))) << run.Err.toStdString();
}

// One rotation of eight requests is watched on a line without noise, so each request is followed
// directly by its reply.
TEST_F(CliEndToEnd, MonitorPrintsEveryFrameDecodedOnItsOwnLine) {
  Sim({"--number", "7"});
  Tell("protection 45");
  const test::CliRun run = Cli("monitor", {"-n", "7", "--count", "8", "--format", "json"});
  ASSERT_EQ(run.Status, 0) << run.Err.toStdString();
  const std::vector<QJsonObject> frames = JsonLines(run.Out);
  // --count 8 counts exchanges, and each gives two lines: a request at an even index and its reply
  // at the next odd one.
  ASSERT_EQ(frames.size(), 16u) << run.Out.toStdString();
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const QJsonObject& f = frames[i];
    EXPECT_EQ(f["direction"].toString(), i % 2 == 0 ? "request" : "reply") << i;
    EXPECT_TRUE(f["meaning"].toString().startsWith(QLatin1String("Device 7: "))) << i;
    // The carriage return that ends a frame is shown as a backslash and an r, which keeps the
    // frame on one line of output.
    EXPECT_TRUE(f["wire"].toString().endsWith(QLatin1String("\\r"))) << f["wire"].toString().toStdString();
    if (i % 2 == 0) {
      EXPECT_TRUE(f["outcome"].toString().startsWith(QLatin1String("answered after"))) << i;
    } else {
      EXPECT_EQ(f["checksum"].toString(), "ok") << i;
    }
  }
  // The whole rotation, the protection current last.
  EXPECT_EQ(frames[14]["code"].toInt(), 8);
  // Index 15 is the reply to the eighth request. Its 45 A is the value set above, so the decoding
  // is checked against a known number.
  EXPECT_EQ(frames[15]["meaning"].toString().toStdString(), "Device 7: Protection current = 45 A");
}

// Noise that comes in pieces is one line while the pieces come within 20 ms, as the window's
// log joins it: a noise line never follows another within 20 ms.
TEST_F(CliEndToEnd, MonitorJoinsNoiseThatComesInPieces) {
  Sim({"--number", "7"});
  Tell("flood 30000 0 3");  // noise only, in pieces a few milliseconds apart
  const test::CliRun run = Cli("monitor", {"-n", "7", "--count", "6", "--format", "json"});
  ASSERT_EQ(run.Status, 0) << run.Err.toStdString();
  const std::vector<QJsonObject> rows = JsonLines(run.Out);
  // Counts noise lines to hold them between two bounds. There must be at least one, or the test
  // would have shown nothing. At most 14 are allowed: 6 exchanges have 12 frames, which leave 13
  // places before, between and after them, and one is to spare.
  int noise = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i]["direction"].toString() != "noise") continue;
    ++noise;
    EXPECT_TRUE(rows[i]["meaning"].toString().endsWith(QLatin1String("bytes of noise"))) << i;
    // Only two noise lines in a row are compared; where a frame lies between them, the noise was
    // rightly cut. 20'000 microseconds are the 20 ms within which pieces must have been joined.
    if (i > 0 && rows[i - 1]["direction"].toString() == "noise") {
      EXPECT_GT(rows[i]["delta_us"].toInteger(), 20'000) << i << "\n" << run.Out.toStdString();
    }
  }
  EXPECT_GT(noise, 0) << run.Out.toStdString();
  // One run between two frames (a request and its reply cut the noise in two), not a line per
  // piece.
  EXPECT_LE(noise, 2 * 6 + 2) << run.Out.toStdString();
}

// Lists the ports of the machine the test runs on, so it can check the form of the output but not
// which ports are there. No simulator is started.
TEST_F(CliEndToEnd, PortsListsEachPortWithItsIdentity) {
  for (const char* format : {"json", "csv", "table"}) {
    const test::CliRun run = test::RunCliProgram(kCli, {"ports", "--format", format});
    ASSERT_EQ(run.Status, 0) << format << ": " << run.Err.toStdString();
    if (QLatin1String(format) == QLatin1String("json")) {
      // With no port on the machine this loop has nothing to do and the test still passes. Where
      // there is one, each field must be present, even if its value is empty.
      for (const QJsonObject& port : JsonLines(run.Out)) {
        for (const char* field : {"name", "location", "by_id", "usb", "serial", "description", "manufacturer"}) {
          EXPECT_TRUE(port.contains(QLatin1String(field))) << field;
        }
        EXPECT_TRUE(port["location"].toString().startsWith(QLatin1Char('/')));
      }
    } else {
      // For the two text formats the heading is checked, which must be printed even when no port
      // follows.
      EXPECT_TRUE(run.Out.startsWith(QLatin1String(QLatin1String(format) == QLatin1String("csv") ? "name,location,by_id"
                                                                                                : "location")));
    }
  }
}

}  // namespace
}  // namespace veltor
