// The gateway's config file as veltor-gateway --check-config reads it: every problem with its
// line and key, exit status 2; a good file passes. And the command line over the file.

#include <gtest/gtest.h>

#include <QFile>
#include <algorithm>
#include <QProcess>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "config/gateway_config.h"

namespace veltor {
namespace {

// Runs the gateway program as a child process on config files written to a temporary directory and
// holds its exit status, stdout and stderr against what the tests expect. WriteConfig puts a text
// on disk, RunGateway runs the program to its end and fills a Checked, and the test asserts on
// that. Expected problems carry the line of the config text they belong to, so adding or moving a
// line in a test's text changes its expectations too. The statuses told apart are 0 for a good
// file, 2 for a config problem and 3 for a port that does not open.
struct Checked {
  // Stays -1 when the program did not start or did not finish in time; no test expects that value,
  // so such a run fails its status check.
  int Status = -1;
  QString Out;
  QString Errors;
};

// Blocks for at most 10 s. On a timeout both texts stay empty, and the QProcess destructor kills a
// child that is still running.
Checked RunGateway(const QStringList& args) {
  QProcess process;
  process.start(QStringLiteral(VELTOR_GATEWAY_PROGRAM), args);
  Checked checked;
  if (!process.waitForFinished(10000)) return checked;
  checked.Status = process.exitCode();
  checked.Out = QString::fromUtf8(process.readAllStandardOutput());
  checked.Errors = QString::fromUtf8(process.readAllStandardError());
  return checked;
}

// The file name is fixed and the file is truncated, so a second call with the same directory
// replaces the first text. The QFile is closed by its destructor before the caller has the path,
// so the gateway reads the complete text.
QString WriteConfig(const QTemporaryDir& dir, const QString& text) {
  const QString path = dir.filePath("line1.toml");
  QFile file(path);
  file.open(QIODevice::WriteOnly | QIODevice::Truncate);
  file.write(text.toUtf8());
  return path;
}

const char* kGood =
    "port = \"/dev/ttyUSB0\"\n"
    "baud = 19200\n"
    "allow_commands = true\n"
    "[mqtt]\n"
    "broker = \"mqtt://broker.plant:1883\"\n"
    "topic_prefix = \"plant/hall2\"\n"
    "bus = \"line1\"\n"
    "keepalive = 60\n"
    "[[unit]]\n"
    "number = 7\n"
    "name = \"Pump 3\"\n"
    "location = \"MCC-4\"\n"
    "[[unit]]\n"
    "number = 8\n";

// The test provides neither the port nor the broker named in the text, so status 0 cannot depend
// on reaching them. Only the end of stdout is compared, because the temporary path comes before
// it.
TEST(GatewayConfig, AGoodFilePasses) {
  QTemporaryDir dir;
  const Checked checked = RunGateway({"--check-config", WriteConfig(dir, kGood)});
  EXPECT_EQ(checked.Status, 0) << checked.Errors.toStdString();
  EXPECT_TRUE(checked.Out.endsWith("line1.toml: ok\n")) << checked.Out.toStdString();
  EXPECT_TRUE(checked.Errors.isEmpty()) << checked.Errors.toStdString();
}

// Each bad line in a good file: the one problem reported, as FILE:LINE: key: message.
TEST(GatewayConfig, EachProblemNamesItsLineAndKey) {
  struct Case {
    const char* Line;      // line 2 (top level) or line 5 (in [mqtt]) of the file below
    // False puts Line second, in place of the baud rate; true puts it fifth, in place of the bus
    // name.
    bool InMqtt;
    // Compared as a prefix: an entry that ends after the key, such as "2: port: ", fixes the place
    // but leaves the wording of the message open.
    const char* Expected;  // after "FILE:"
  };
  const std::vector<Case> cases = {
      {"allow_comands = true", false, "2: allow_comands: unknown key"},
      {"baud = 1234", false, "2: baud: 1234 not in {2400,4800,9600,19200}"},
      {"baud = \"fast\"", false, "2: baud: "},
      {"baud = 9600.5", false, "2: baud: takes a text, an integer or true/false, not a fraction"},
      {"allow_commands = \"yes\"", false, "2: allow_commands: takes true or false"},
      {"port = \"tcp://host\"", false, "2: port: "},
      {"ha_discovery = \"home/+\"", false, "2: ha_discovery: level 2 holds the wildcard \"+\""},
      {"metrics = \"metrics.plant:9100\"", false, "2: metrics: "},
      {"number = 7", false, "6: number: the units are given twice, as number and as [[unit]]"},
      {"port = ", false, "2: "},
      {"broker = \"http://broker\"", true, "5: mqtt.broker: the broker address starts with mqtt:// or mqtts://"},
      {"broker = \"mqtt://user:pw@broker\"", true, "5: mqtt.broker: "},
      {"topic_prefix = \"plant/#\"", true, "5: mqtt.topic_prefix: "},
      {"bus = \"line/1\"", true, "5: mqtt.bus: "},
      {"keepalive = 1", true, "5: mqtt.keepalive: "},
      {"cafile = \"/nonexistent/ca.pem\"", true, "5: mqtt.cafile: "},
      {"colour = \"red\"", true, "5: mqtt.colour: unknown key"},
      {"password = \"s3cret\"", true, "5: mqtt.password: a password is not kept in the config file"},
      {"cert = \"/etc/hostname\"", true, "5: mqtt.cert: a client certificate needs both cert and key"},
      {"password_file = \"/etc/hostname\"", true, "5: mqtt.password_file: a password needs a username"},
  };
  QTemporaryDir dir;
  for (const Case& c : cases) {
    const QString line = QString::fromLatin1(c.Line);
    const QString text = QStringList{
        line.startsWith("port") ? "# the port below" : "port = \"/dev/ttyUSB0\"",
        c.InMqtt ? "baud = 9600" : line,
        "[mqtt]",
        line.startsWith("broker") ? "# the broker below" : "broker = \"mqtt://b\"",
        c.InMqtt ? line : "bus = \"line1\"",
        "[[unit]]",
        "number = 7",
    }.join('\n') + '\n';
    const QString path = WriteConfig(dir, text);
    const Checked checked = RunGateway({"--check-config", path});
    EXPECT_EQ(checked.Status, 2) << c.Line;
    const QStringList lines = checked.Errors.split('\n', Qt::SkipEmptyParts);
    // Has to be fatal, since front() below needs at least one element. The check for exactly one
    // line may go on and still show what was reported.
    ASSERT_GE(lines.size(), 1) << c.Line;
    EXPECT_EQ(lines.size(), 1) << c.Line << ": " << checked.Errors.toStdString();
    EXPECT_TRUE(lines.front().startsWith(path + ":" + c.Expected))
        << c.Line << "\n  got: " << lines.front().toStdString() << "\n  expected: " << c.Expected;
    EXPECT_TRUE(checked.Out.isEmpty()) << c.Line;
  }
}

TEST(GatewayConfig, EveryProblemOfAFileIsReportedInLineOrder) {
  QTemporaryDir dir;
  const QString path = WriteConfig(dir,
                                   "baud = 1234\n"          // 1
                                   "[mqtt]\n"               // 2
                                   "broker = \"ftp://x\"\n"  // 3
                                   "[[unit]]\n"             // 4
                                   "number = 7\n"           // 5
                                   "[[unit]]\n"             // 6
                                   "number = 7\n"           // 7
                                   "name = \"\"\n"          // 8
                                   "[[unit]]\n"             // 9
                                   "number = 300\n"         // 10
                                   "[[unit]]\n"             // 11
                                   "name = \"Fan\"\n"       // 12
                                   "place = \"roof\"\n");   // 13
  const Checked checked = RunGateway({"--check-config", path});
  EXPECT_EQ(checked.Status, 2);
  const QStringList expected = {
      path + ": port: missing (--port is required; give it here or on the command line)",
      path + ":1: baud: 1234 not in {2400,4800,9600,19200}",
      path + ":3: mqtt.broker: the broker address starts with mqtt:// or mqtts://",
      path + ":7: unit.number: unit 7 is given twice",
      path + ":8: unit.name: empty (leave the key out instead)",
      path + ":10: unit.number: 300 is not a device number (1 to 255)",
      path + ":11: unit.number: missing: every unit needs its number",
      path + ":13: unit.place: unknown key (a unit has number, name and location)",
  };
  // The whole of stderr is compared, so an extra, missing or misplaced problem fails the test.
  EXPECT_EQ(checked.Errors.toStdString(), expected.join('\n').toStdString() + "\n");
}

TEST(GatewayConfig, AMissingFileOrABrokenOneFailsTheStartWithItsProblems) {
  QTemporaryDir dir;
  Checked checked = RunGateway({"--check-config", dir.filePath("none.toml")});
  EXPECT_EQ(checked.Status, 2);
  EXPECT_TRUE(checked.Errors.startsWith(dir.filePath("none.toml") + ": cannot read it: No such file"))
      << checked.Errors.toStdString();

  const QString path = WriteConfig(dir, QString(kGood) + "colour = 1\n");
  checked = RunGateway({"--config", path});
  EXPECT_EQ(checked.Status, 2);
  EXPECT_TRUE(checked.Errors.contains(path + ":15: unit.colour: unknown key")) << checked.Errors.toStdString();
}

// The command line wins over the file: a bad value in the file that the command line replaces
// is not looked at, and the file still gives what the command line leaves out.
TEST(GatewayConfig, TheCommandLineOverridesTheFile) {
  QTemporaryDir dir;
  // On its own this baud rate ends the start with status 2, as the cases above show.
  const QString path = WriteConfig(dir, QString(kGood).replace("baud = 19200", "baud = 1234"));
  // The port does not open, which shows that the file's options got that far.
  const Checked checked = RunGateway({"--config", path, "--baud", "9600", "-p", dir.filePath("no-such-port")});
  // Status 3 instead of 2 shows that the bad baud rate was not judged. The path in the message is
  // the one given with -p, not the port of the file.
  EXPECT_EQ(checked.Status, 3) << checked.Errors.toStdString();
  EXPECT_TRUE(checked.Errors.contains("cannot open " + dir.filePath("no-such-port"))) << checked.Errors.toStdString();
}

// Each key of the table is an option of the gateway, with a dash for each underscore; the
// broker's options sit in [mqtt].
TEST(GatewayConfig, EveryKeyIsAnOptionOfTheGateway) {
  const Checked help = RunGateway({"--help"});
  for (std::size_t i = 0; i < kGatewayConfigKeyCount; ++i) {
    const std::string option = kGatewayConfigKeys[i].Option;
    EXPECT_TRUE(help.Out.contains(QString::fromStdString(option))) << option;
    std::string key = kGatewayConfigKeys[i].Key;
    // Turns a key into the option it should have: "mqtt.topic_prefix" loses its first five
    // characters and becomes "topic-prefix", to be compared as "--topic-prefix".
    if (key.rfind("mqtt.", 0) == 0) key.erase(0, 5);
    std::replace(key.begin(), key.end(), '_', '-');
    // These two are exempt from the naming rule and are only looked up in the help text.
    if (option != "--mqtt" && option != "--number") {
      EXPECT_EQ("--" + key, option);
    }
  }
}

}  // namespace
}  // namespace veltor
