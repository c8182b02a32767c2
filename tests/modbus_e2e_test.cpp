// The Modbus TCP server against real clients: Debian's mbpoll and a pymodbus client, started by
// the test on loopback, reading a unit source of the test's own.

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <memory>

#include "modbus/modbus_server.h"
#include "support/modbus_fakes.h"
#include "support/modbus_wait.h"

namespace veltor::modbus {
namespace {

const QString kMbpoll = "/usr/bin/mbpoll";
// Debian's own interpreter, where python3-pymodbus is installed.
const QString kPython = "/usr/bin/python3";

// Finished is false when the client outlived the wait in Finish(). ExitCode then tells nothing of
// the client's result, so Answers() checks both.
struct ClientRun {
  bool Finished = false;
  int ExitCode = -1;
  QString Output;
};

// Starts `program`; the server keeps serving while it runs.
std::unique_ptr<QProcess> StartClient(const QString& program, const QStringList& args) {
  auto process = std::make_unique<QProcess>();
  // Standard error lands in Output too, so an error text is found whichever stream the client
  // prints it on.
  process->setProcessChannelMode(QProcess::MergedChannels);
  process->start(program, args);
  return process;
}

ClientRun Finish(QProcess& process) {
  ClientRun run;
  // The wait watches the state through RunEventsUntil because waitForFinished() would block this
  // thread without running its event loop. A program that failed to start is NotRunning as well
  // and ends the wait at once.
  run.Finished = test::RunEventsUntil([&] { return process.state() == QProcess::NotRunning; }, 30000);
  run.ExitCode = process.exitCode();
  run.Output = QString::fromLocal8Bit(process.readAll());
  return run;
}

class ModbusClientsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!QFile::exists(kMbpoll)) GTEST_SKIP() << "mbpoll is not installed";
    // Importing the module shows that this interpreter can load it, which a look for a file would
    // not. Blocking is fine here, as no server exists yet. A skip returns from SetUp, and the test
    // body does not run.
    QProcess probe;
    probe.start(kPython, {"-c", "import pymodbus.client"});
    if (!probe.waitForFinished(30000) || probe.exitCode() != 0) GTEST_SKIP() << "python3-pymodbus is not installed";
    units_.Units[5] = test::FullUnit();
    units_.Units[6] = test::FullUnit();
    // Unit 6 holds the same values as unit 5 and differs in its link alone, so an exception from
    // it is due to the link and not to missing data.
    units_.Units[6].Link = UnitLink::NoConnection;
  }

  void Start(bool allowCommands) {
    ServerOptions options;
    options.AllowCommands = allowCommands;
    // A second call in one test replaces the running server. Port 0 lets the system choose a free
    // port, so argument lists must be built after Start(), when Port() tells the right one.
    server_ = std::make_unique<ModbusServer>(units_, sink_, options);
    std::string error;
    ASSERT_TRUE(server_->Listen({"127.0.0.1", 0}, &error)) << error;
  }

  QStringList MbpollArgs(int unit, const QString& type, int count) const {
    // "-1" makes mbpoll poll once and exit; without it Finish() would run into its time limit.
    // "-0" makes the reference 0 mean the protocol's address 0.
    return {"-m", "tcp", "-p", QString::number(server_->Port()), "-a", QString::number(unit), "-t", type, "-0",
            "-r", "0", "-c", QString::number(count), "-1", "-o", "3", "127.0.0.1"};
  }

  QStringList MbpollWriteArgs(int unit, const QString& type, const QString& value) const {
    // The value after the host is what turns the call into a write, so it must stay last.
    return {"-m", "tcp", "-p", QString::number(server_->Port()), "-a", QString::number(unit), "-t", type, "-0",
            "-r", "0", "-o", "3", "127.0.0.1", value};
  }

  ClientRun Mbpoll(const QStringList& args) {
    auto process = StartClient(kMbpoll, args);
    return Finish(*process);
  }

  QStringList PymodbusArgs(const QStringList& requests) const {
    return QStringList{VELTOR_MODBUS_CLIENT_SCRIPT, QString::number(server_->Port())} + requests;
  }

  // The answers of a pymodbus run: values as a list, or "exception N".
  std::vector<QString> Pymodbus(const QStringList& requests) {
    auto process = StartClient(kPython, PymodbusArgs(requests));
    return Answers(Finish(*process));
  }

  // Each line of output is one JSON object: {"values":[12,13]} becomes "12 13". A line that is not
  // JSON reads as an empty object and gives an empty answer, which then fails the caller's
  // comparison.
  static std::vector<QString> Answers(const ClientRun& run) {
    EXPECT_TRUE(run.Finished);
    EXPECT_EQ(run.ExitCode, 0) << run.Output.toStdString();
    std::vector<QString> answers;
    for (const QString& line : run.Output.split('\n', Qt::SkipEmptyParts)) {
      const QJsonObject answer = QJsonDocument::fromJson(line.toUtf8()).object();
      if (answer.contains("exception")) {
        answers.push_back("exception " + QString::number(answer["exception"].toInt()));
      } else {
        QStringList values;
        for (const QJsonValue& v : answer["values"].toArray()) values << QString::number(v.toInt());
        answers.push_back(values.join(' '));
      }
    }
    return answers;
  }

  // mbpoll's values ("[0]: 12" lines) in order.
  static QString MbpollValues(const ClientRun& run) {
    QStringList values;
    static const QRegularExpression line(R"(^\[\d+\]:\s+(-?\d+))", QRegularExpression::MultilineOption);
    for (auto match = line.globalMatch(run.Output); match.hasNext();) values << match.next().captured(1);
    return values.join(' ');
  }

  // The server is built on units_ and sink_, so they are declared before it and destroyed after
  // it.
  test::FakeUnits units_;
  test::RecordingSink sink_;
  std::unique_ptr<ModbusServer> server_;
};

// The counters take two registers each, high word first: "1 4464" is 65536 + 4464 = 70000, "1
// 4454" is 69990 and "0 10" is 10. The 12 after 255 is an age of 1.234 s in tenths.
const QString kInputRegisters = "12 13 14 0 3 4 5 1 61 62 63 60 255 12 1 4464 1 4454 0 10";

TEST_F(ModbusClientsTest, BothClientsReadTheUnitsValues) {
  Start(false);
  const ClientRun registers = Mbpoll(MbpollArgs(5, "3", 20));
  EXPECT_EQ(MbpollValues(registers), kInputRegisters) << registers.Output.toStdString();
  const ClientRun inputs = Mbpoll(MbpollArgs(5, "1", 5));
  EXPECT_EQ(MbpollValues(inputs), "1 1 0 1 1") << inputs.Output.toStdString();
  const ClientRun holding = Mbpoll(MbpollArgs(5, "4", 1));
  EXPECT_EQ(MbpollValues(holding), "60") << holding.Output.toStdString();

  EXPECT_EQ(Pymodbus({"input:5:0:20", "discrete:5:0:5", "holding:5:0:1", "coils:5:0:1"}),
            (std::vector<QString>{kInputRegisters, "1 1 0 1 1", "60", "1"}));
}

// Unit 9 is never put into units_, while unit 6 is there with its link down. mbpoll shows the
// exception as text and pymodbus as a number, so both forms are checked.
TEST_F(ModbusClientsTest, AUnitNotPolledIsException10AndAnOfflineOne11) {
  Start(false);
  const ClientRun notPolled = Mbpoll(MbpollArgs(9, "3", 1));
  EXPECT_TRUE(notPolled.Output.contains("Gateway path unavailable")) << notPolled.Output.toStdString();
  const ClientRun offline = Mbpoll(MbpollArgs(6, "3", 1));
  EXPECT_TRUE(offline.Output.contains("Target device failed to respond")) << offline.Output.toStdString();
  EXPECT_EQ(Pymodbus({"input:9:0:1", "input:6:0:1", "discrete:6:0:1"}),
            (std::vector<QString>{"exception 10", "exception 11", "exception 11"}));
}

TEST_F(ModbusClientsTest, WritesAreRefusedWithoutCommandsAndReachTheSinkWithThem) {
  Start(false);
  const ClientRun refused = Mbpoll(MbpollWriteArgs(5, "0", "1"));
  EXPECT_TRUE(refused.Output.contains("Illegal function")) << refused.Output.toStdString();
  EXPECT_EQ(Pymodbus({"coil:5:1", "register:5:80"}), (std::vector<QString>{"exception 1", "exception 1"}));
  EXPECT_TRUE(sink_.Commands.empty());

  Start(true);
  // The 201 is refused before the sink. With mbpoll's 90 below, that leaves three commands: the
  // starter, 80 and 90.
  EXPECT_EQ(Pymodbus({"coil:5:1", "register:5:80", "register:5:201"}),
            (std::vector<QString>{"1", "80", "exception 3"}));
  const ClientRun written = Mbpoll(MbpollWriteArgs(5, "4", "90"));
  EXPECT_EQ(written.ExitCode, 0) << written.Output.toStdString();
  ASSERT_EQ(sink_.Commands.size(), 3u);
  EXPECT_EQ(sink_.Commands[0].Command.What, UnitCommand::Kind::StarterStart);
  EXPECT_EQ(sink_.Commands[1].Command.What, UnitCommand::Kind::ProtectionCurrent);
  EXPECT_EQ(sink_.Commands[1].Command.Amps, 80);
  EXPECT_EQ(sink_.Commands[2].Command.Amps, 90);
  for (const test::SunkCommand& c : sink_.Commands) {
    EXPECT_EQ(c.Unit, 5);
    // Only the prefix is compared, since the client's port differs from run to run.
    EXPECT_TRUE(c.Client.rfind("127.0.0.1:", 0) == 0) << c.Client;
  }
}

TEST_F(ModbusClientsTest, TwoClientsAtOnceSeeTheSameValues) {
  Start(false);
  // The pause is there to make the two connections overlap. It yields no answer of its own, so
  // three requests give two expected lines.
  const QStringList requests = {"input:5:0:20", "sleep:700", "input:5:0:20"};
  auto first = StartClient(kPython, PymodbusArgs(requests));
  auto second = StartClient(kPython, PymodbusArgs(requests));
  int most = 0;
  test::RunEventsUntil(
      [&] {
        // The count is sampled while the clients run, because their connections are gone once both
        // have ended.
        most = std::max(most, server_->Clients());
        return first->state() == QProcess::NotRunning && second->state() == QProcess::NotRunning;
      },
      30000);
  EXPECT_EQ(most, 2);
  const std::vector<QString> expected = {kInputRegisters, kInputRegisters};
  EXPECT_EQ(Answers(Finish(*first)), expected);
  EXPECT_EQ(Answers(Finish(*second)), expected);
}

}  // namespace
}  // namespace veltor::modbus
