// veltor-gateway's Modbus TCP server end to end: the simulator serving units 7 and 8 on a
// pseudo-terminal, veltor-gateway --modbus-tcp on it (no broker), and Debian's mbpoll and a
// pymodbus client reading and writing through it on loopback.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "exchange/command_origin.h"
#include "history/journal.h"
#include "history/journal_chain.h"
#include "support/gateway_process.h"
#include "support/heard_commands.h"
#include "support/journal_expect.h"
#include "support/modbus_tcp_client.h"
#include "support/sim_process.h"

namespace veltor {
namespace {

using test::GatewayProcess;
using test::ModbusReading;
using test::ModbusTcpClient;
using test::SimProcess;

const QString kMbpollProgram = "/usr/bin/mbpoll";
// Debian's own interpreter, where python3-pymodbus is installed.
const QString kPythonProgram = "/usr/bin/python3";
// 3520 ms. The waits below are multiples of it: three for the first full reading, 10560 ms, and
// four for later changes, 14080 ms.
constexpr int kBusRotationsMs = 2 * 8 * 220;  // one rotation of each of the two units
constexpr int kValidEverything = 0xFF;

// Runs the event loop (for the child processes) until `done` or `ms` have passed.
bool WaitFor(const std::function<bool()>& done, int ms) {
  // The condition is tested before the deadline, so one that already holds returns at once. It may
  // itself take time, as a read over TCP does; the deadline is looked at between calls. A
  // condition that stays false makes this a fixed pause, which the write test uses.
  const QDeadlineTimer deadline(ms);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(50);
  }
  return true;
}

std::uint16_t UnusedLoopbackPort() {
  QTcpServer probe;
  // Port 0 lets the system choose a free port. The probe closes on return, which frees the number
  // for the gateway to bind.
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

struct ToolRun {
  int ExitCode = -1;
  QString Output;
};

ToolRun RunTool(const QString& program, const QStringList& args) {
  QProcess process;
  // mbpoll's error texts are looked for in Output, so both of the tool's streams must end up
  // there.
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, args);
  ToolRun run;
  if (!process.waitForFinished(30000)) {
    process.kill();
    process.waitForFinished(3000);
  }
  run.ExitCode = process.exitCode();
  run.Output = QString::fromLocal8Bit(process.readAll());
  return run;
}

// mbpoll's values ("[0]: 12" lines) in order.
std::vector<int> MbpollNumbers(const ToolRun& run) {
  std::vector<int> values;
  // The multiline option makes ^ match at the start of each line, so lines of another form are
  // passed over and the values keep their order.
  static const QRegularExpression line(R"(^\[\d+\]:\s+(-?\d+))", QRegularExpression::MultilineOption);
  for (auto match = line.globalMatch(run.Output); match.hasNext();) values.push_back(match.next().captured(1).toInt());
  return values;
}

// A pymodbus run's answers: the values of each request, or {-N} for exception N.
std::vector<std::vector<int>> PymodbusAnswers(const ToolRun& run) {
  // Each output line holds one JSON object. Negating the exception keeps it apart from a value:
  // {-11} is exception 11, {11} a register that holds 11. A sleep request gives no answer line, so
  // five requests with two sleeps among them give three answers.
  std::vector<std::vector<int>> answers;
  for (const QString& line : run.Output.split('\n', Qt::SkipEmptyParts)) {
    const QJsonObject answer = QJsonDocument::fromJson(line.toUtf8()).object();
    std::vector<int> values;
    if (answer.contains("exception")) {
      values.push_back(-answer["exception"].toInt());
    } else {
      for (const QJsonValue& v : answer["values"].toArray()) values.push_back(v.toInt());
    }
    answers.push_back(values);
  }
  return answers;
}

// Two either way: a load of 50 passes as 48 to 52.
bool NearLoad(int value, int expected) { return std::abs(value - expected) <= 2; }  // the simulator's noise

class ModbusGatewayE2e : public ::testing::Test {
 protected:
  // The tools are looked for first, so a machine without them skips the test before a simulator is
  // started. A skip in SetUp also keeps the test body from running.
  void SetUp() override {
    if (!QFile::exists(kMbpollProgram)) GTEST_SKIP() << "mbpoll is not installed";
    if (RunTool(kPythonProgram, {"-c", "import pymodbus.client"}).ExitCode != 0) {
      GTEST_SKIP() << "python3-pymodbus is not installed";
    }
    ASSERT_TRUE(dir_.isValid());
    log_ = dir_.filePath("traffic.log");
    // The log records the line's traffic; the write test looks for commands in it, across
    // successive gateways on this one simulator.
    sim_ = std::make_unique<SimProcess>(QStringLiteral(VELTOR_SIM_PROGRAM),
                                        QStringList{"--number", "7,8", "--quiet", "--log", log_});
    ASSERT_TRUE(sim_->Start()) << sim_->Error().toStdString();
  }

  // The gateway on the simulator's line with its Modbus server only; waits until both units
  // have been read once.
  // `line`: the simulator's pseudo-terminal unless given.
  std::unique_ptr<GatewayProcess> StartGateway(QStringList extra = {}, QString line = {}) {
    port_ = UnusedLoopbackPort();
    const QStringList args{"-p", line.isEmpty() ? sim_->PtyPath() : line, "-n", "7,8", "--modbus-tcp",
                           "127.0.0.1:" + QString::number(port_)};
    auto gateway = std::make_unique<GatewayProcess>(QStringLiteral(VELTOR_GATEWAY_PROGRAM), args + extra);
    EXPECT_TRUE(gateway->Start());
    EXPECT_TRUE(WaitFor([&] { return gateway->Errors().contains("modbus: serving units 7,8 on 127.0.0.1:"); }, 5000))
        << gateway->Errors().toStdString();
    for (const int unit : {7, 8}) {
      // A unit is ready when all eight validity bits are set. Returning sooner would let a test
      // compare not-read marks with the simulator's values.
      EXPECT_TRUE(WaitFor([&] { return Validity(unit) == kValidEverything; }, 3 * kBusRotationsMs))
          << "unit " << unit << ": " << gateway->Errors().toStdString();
    }
    return gateway;
  }

  // One read through a connection of its own.
  ModbusReading ReadOnce(int unit, int function, int address, int count) {
    ModbusTcpClient client;
    if (!client.Connect(port_)) return {};
    return client.Read(unit, function, address, count);
  }
  int Validity(int unit) {
    const ModbusReading reading = ReadOnce(unit, 4, 12, 1);
    // Anything but one plain register value becomes -1, which cannot equal 0xFF, so a waiting
    // caller tries again.
    return reading.Answered && reading.Exception == 0 && reading.Values.size() == 1 ? reading.Values[0] : -1;
  }

  QStringList MbpollRead(int unit, const QString& type, int count) const {
    // Type 3 is input registers and 1 discrete inputs. -0 makes addresses start at 0 as on the
    // wire, and -1 polls once; without it mbpoll would repeat until RunTool kills it. -o is the
    // answer timeout in seconds.
    return {"-m", "tcp", "-p", QString::number(port_), "-a", QString::number(unit), "-t", type, "-0",
            "-r", "0", "-c", QString::number(count), "-1", "-o", "3", "127.0.0.1"};
  }
  QStringList MbpollWrite(int unit, const QString& type, const QString& value) const {
    // A value after the host turns the call into a write. Type 0 is a coil and 4 a holding
    // register.
    return {"-m", "tcp", "-p", QString::number(port_), "-a", QString::number(unit), "-t", type, "-0",
            "-r", "0", "-o", "3", "127.0.0.1", value};
  }
  QStringList PymodbusArgs(const QStringList& requests) const {
    return QStringList{VELTOR_MODBUS_CLIENT_SCRIPT, QString::number(port_)} + requests;
  }
  std::vector<std::vector<int>> Pymodbus(const QStringList& requests) {
    const ToolRun run = RunTool(kPythonProgram, PymodbusArgs(requests));
    EXPECT_EQ(run.ExitCode, 0) << run.Output.toStdString();
    return PymodbusAnswers(run);
  }

  // Input registers 0 to 11 against the simulator's status of the unit.
  void ExpectTheSimulatorsValues(int unit, const std::vector<int>& registers, const char* client) {
    // Register 12, the validity bits, is checked as well, hence thirteen. A failed ASSERT here
    // ends this helper, not the test that called it.
    ASSERT_GE(registers.size(), 13u) << client;
    // The status is taken after the client's read, so the simulator must not be changing
    // meanwhile: the read test sets loads and modes before it starts the gateway.
    const auto status = sim_->Status();
    const QString key = QStringLiteral("device.%1.").arg(unit);
    const QStringList load = status.value(key + "load").split(',');
    ASSERT_EQ(load.size(), 3);
    const bool on = status.value(key + "starter") == "on";
    for (int phase = 0; phase < 3; ++phase) {
      // The load flows only while the starter is on.
      EXPECT_TRUE(NearLoad(registers[phase], on ? load[phase].toInt() : 0))
          << client << " unit " << unit << " phase " << phase << ": " << registers[phase];
    }
    EXPECT_EQ(registers[3] != 0, status.value(key + "asymmetry").startsWith("on")) << client << " unit " << unit;
    EXPECT_EQ(registers[7] != 0, status.value(key + "overcurrent").startsWith("on")) << client << " unit " << unit;
    EXPECT_EQ(registers[11], status.value(key + "protection").toInt()) << client << " unit " << unit;
    EXPECT_EQ(registers[12], kValidEverything) << client << " unit " << unit;
  }

  // Destroyed after sim_, being declared before it, so the simulator object is gone when the
  // directory with its log is removed.
  QTemporaryDir dir_;
  QString log_;
  std::unique_ptr<SimProcess> sim_;
  std::uint16_t port_ = 0;
};

TEST_F(ModbusGatewayE2e, ClientsReadTheSimulatorsValuesAndASilentUnitIsException11) {
  // Set before the gateway starts, so that its first rotation already reads them. The two units
  // differ by far more than the noise, and so do unit 7's phases, so a swap would show.
  ASSERT_EQ(sim_->Command("load 7 50 60 70").left(2), "ok");
  ASSERT_EQ(sim_->Command("load 8 120 121 119").left(2), "ok");
  ASSERT_EQ(sim_->Command("protection 8 150").left(2), "ok");
  ASSERT_EQ(sim_->Command("mode 8 local").left(2), "ok");
  auto gateway = StartGateway();

  for (const int unit : {7, 8}) {
    const ToolRun registers = RunTool(kMbpollProgram, MbpollRead(unit, "3", 20));
    ExpectTheSimulatorsValues(unit, MbpollNumbers(registers), "mbpoll");
    const ToolRun inputs = RunTool(kMbpollProgram, MbpollRead(unit, "1", 5));
    const auto status = sim_->Status();
    const QString key = QStringLiteral("device.%1.").arg(unit);
    const auto on = [&](const char* what) { return status.value(key + what).startsWith("on") ? 1 : 0; };
    EXPECT_EQ(MbpollNumbers(inputs), (std::vector<int>{on("starter"), status.value(key + "mode") == "remote" ? 1 : 0,
                                                       on("asymmetry"), on("overcurrent"), 1}))
        << inputs.Output.toStdString();

    const auto answers = Pymodbus({QStringLiteral("input:%1:0:20").arg(unit), QStringLiteral("holding:%1:0:1").arg(unit)});
    ASSERT_EQ(answers.size(), 2u);
    ExpectTheSimulatorsValues(unit, answers[0], "pymodbus");
    EXPECT_EQ(answers[1], (std::vector<int>{sim_->Status().value(QStringLiteral("device.%1.protection").arg(unit)).toInt()}));
  }

  // A unit this gateway does not poll.
  const ToolRun notPolled = RunTool(kMbpollProgram, MbpollRead(9, "3", 1));
  EXPECT_TRUE(notPolled.Output.contains("Gateway path unavailable")) << notPolled.Output.toStdString();
  EXPECT_EQ(Pymodbus({"input:9:0:1"}), (std::vector<std::vector<int>>{{-10}}));

  // Two clients at once: whatever rotation each read comes from (the counters tell it), the
  // same rotation reads the same.
  const QStringList requests = {"input:8:0:20", "sleep:500", "input:8:0:20", "sleep:500", "input:8:0:20"};
  // Both are started before either is waited for, so that they overlap; RunTool would run them one
  // after the other.
  QProcess first, second;
  first.start(kPythonProgram, PymodbusArgs(requests));
  second.start(kPythonProgram, PymodbusArgs(requests));
  ASSERT_TRUE(first.waitForFinished(30000) && second.waitForFinished(30000));
  const auto a = PymodbusAnswers({first.exitCode(), QString::fromLocal8Bit(first.readAll())});
  const auto b = PymodbusAnswers({second.exitCode(), QString::fromLocal8Bit(second.readAll())});
  ASSERT_EQ(a.size(), 3u);
  ASSERT_EQ(b.size(), 3u);
  int sameRotation = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(a[i].size(), 20u);
    ASSERT_EQ(b[i].size(), 20u);
    // Registers 14 to 19 are the counters. If they differ, the two reads fell on either side of a
    // new record and their values may differ too.
    if (!std::equal(a[i].begin() + 14, a[i].end(), b[i].begin() + 14)) continue;
    ++sameRotation;
    // Register 13, the record's age, is left out: it grows between two reads of the same rotation.
    EXPECT_TRUE(std::equal(a[i].begin(), a[i].begin() + 13, b[i].begin())) << "read " << i;
  }
  // Without one matching pair the comparison above would not have run, and the test would have
  // shown nothing.
  EXPECT_GE(sameRotation, 1);

  // Unit 8 falls silent: once the gateway has called it lost, it answers exception 11 to reads
  // of every kind; its neighbour still answers.
  ASSERT_EQ(sim_->Command("silent 8 on").left(2), "ok");
  EXPECT_TRUE(WaitFor([&] { return ReadOnce(8, 4, 0, 1).Exception == 11; }, 4 * kBusRotationsMs));
  const ToolRun silent = RunTool(kMbpollProgram, MbpollRead(8, "3", 1));
  EXPECT_TRUE(silent.Output.contains("Target device failed to respond")) << silent.Output.toStdString();
  EXPECT_EQ(Pymodbus({"input:8:0:1", "discrete:8:0:1", "holding:8:0:1", "input:7:0:1"}),
            (std::vector<std::vector<int>>{{-11}, {-11}, {-11}, {ReadOnce(7, 4, 0, 1).Values.at(0)}}));
  EXPECT_EQ(gateway->Terminate(), 0) << gateway->Errors().toStdString();
}

TEST_F(ModbusGatewayE2e, APulledAdapterIsException11ForEveryUnitUntilItIsBack) {
  // The gateway is given this link instead of the pseudo-terminal's own path, so it can find the
  // line under the same name after the simulator is plugged in again.
  const QString link = dir_.filePath("adapter");
  sim_ = std::make_unique<SimProcess>(QStringLiteral(VELTOR_SIM_PROGRAM), QStringList{"--number", "7,8", "--quiet", "--link", link});
  ASSERT_TRUE(sim_->Start()) << sim_->Error().toStdString();
  auto gateway = StartGateway({}, link);
  const auto requests = [&](int unit) {
    // The request counter is 32 bits in two registers, high word first: 1 and 4464 make 70000. A
    // read that does not bring both gives -1.
    const ModbusReading counters = ReadOnce(unit, 4, 14, 2);
    return counters.Values.size() == 2 ? counters.Values[0] << 16 | counters.Values[1] : -1;
  };
  const int before = requests(8);

  ASSERT_TRUE(sim_->Unplug());
  for (const int unit : {7, 8}) {
    EXPECT_TRUE(WaitFor([&] { return ReadOnce(unit, 4, 0, 1).Exception == 11; }, 5000))
        << "unit " << unit << ": " << gateway->Errors().toStdString();
  }
  ASSERT_FALSE(sim_->Replug().isEmpty()) << sim_->Error().toStdString();
  for (const int unit : {7, 8}) {
    EXPECT_TRUE(WaitFor([&] { return Validity(unit) == kValidEverything; }, 4 * kBusRotationsMs))
        << "unit " << unit << ": " << gateway->Errors().toStdString();
  }
  // The counters go on from where they were.
  EXPECT_GT(requests(8), before);
  ExpectTheSimulatorsValues(7, [&] {
    const ModbusReading r = ReadOnce(7, 4, 0, 13);
    return std::vector<int>(r.Values.begin(), r.Values.end());
  }(), "after the return");
  EXPECT_EQ(gateway->Terminate(), 0) << gateway->Errors().toStdString();
}

TEST_F(ModbusGatewayE2e, WritesNeedAllowCommandsAndEachGoesOnTheLineOnce) {
  // Off at the start, so that a coil reading 1 later shows that the write arrived.
  ASSERT_EQ(sim_->Command("starter 8 off").left(2), "ok");
  {
    auto readOnly = StartGateway();
    const ToolRun refused = RunTool(kMbpollProgram, MbpollWrite(8, "0", "1"));
    EXPECT_TRUE(refused.Output.contains("Illegal function")) << refused.Output.toStdString();
    EXPECT_EQ(Pymodbus({"coil:8:1", "register:8:63"}), (std::vector<std::vector<int>>{{-1}, {-1}}));
    readOnly->Terminate();
  }
  // The gateway polled both units while it ran, so the line was not quiet; the helper picks out
  // commands, and there are none.
  EXPECT_TRUE(test::CommandTextsHeard(log_).empty());
  EXPECT_EQ(sim_->Status().value("device.8.starter"), "off");

  // The two coil writes below go in one client run, because starting Python again could give the
  // gateway time to finish the first command.
  auto gateway = StartGateway({"--allow-commands"});
  // The start is confirmed as queued; a second write while it is under way finds the unit busy.
  EXPECT_EQ(Pymodbus({"coil:8:1", "coil:8:1"}), (std::vector<std::vector<int>>{{1}, {-6}}));
  // Read back in a later rotation.
  EXPECT_TRUE(WaitFor(
      [&] {
        const ModbusReading coil = ReadOnce(8, 1, 0, 1);
        return coil.Values == std::vector<std::uint16_t>{1};
      },
      4 * kBusRotationsMs))
      << gateway->Errors().toStdString();
  EXPECT_EQ(sim_->Status().value("device.8.starter"), "on");

  // The protection current, with mbpoll; one out of range never leaves the gateway.
  const ToolRun written = RunTool(kMbpollProgram, MbpollWrite(8, "4", "63"));
  EXPECT_EQ(written.ExitCode, 0) << written.Output.toStdString();
  EXPECT_TRUE(WaitFor([&] { return ReadOnce(8, 3, 0, 1).Values == std::vector<std::uint16_t>{63}; },
                      4 * kBusRotationsMs));
  // 201 is refused with exception 3 for its value, and the holding register still shows 63.
  EXPECT_EQ(Pymodbus({"register:8:201", "holding:8:0:1"}), (std::vector<std::vector<int>>{{-3}, {63}}));
  EXPECT_EQ(sim_->Status().value("device.8.protection"), "63");

  // A further rotation of each unit: nothing is sent twice.
  WaitFor([] { return false; }, kBusRotationsMs);
  // 63 is 0x3F on the line. The second start, refused as busy, and the 201 are absent from the
  // log; the pause before gives a repeated command time to appear.
  EXPECT_EQ(test::CommandTextsHeard(log_), (std::vector<std::string>{"8 A", "8 9 3F"}));
  EXPECT_EQ(gateway->Terminate(), 0) << gateway->Errors().toStdString();

  // Outside --settings-group a protection current is refused and journaled; nothing goes out.
  auto restricted = StartGateway({"--allow-commands", "--settings-group", "no-such-group-here"});
  EXPECT_NE(RunTool(kMbpollProgram, MbpollWrite(8, "4", "70")).ExitCode, 0);
  WaitFor([] { return false; }, kBusRotationsMs);
  // The log spans the successive gateways of this test, so an unchanged list means that the 70 did
  // not reach the line.
  EXPECT_EQ(test::CommandTextsHeard(log_), (std::vector<std::string>{"8 A", "8 9 3F"}));
  EXPECT_EQ(restricted->Terminate(), 0) << restricted->Errors().toStdString();

  // Each write in the journal once, naming the Modbus client's address.
  const QString by = QStringLiteral(", by %1 with veltor-gateway \\(Modbus client 127\\.0\\.0\\.1:[0-9]+\\): ")
                         .arg(QString::fromStdString(LoginName()));
  // These are patterns: literal dots and brackets in the client's part are escaped, and its port,
  // which differs between connections, is left open. The login name is that of this test, under
  // which the gateway ran too. The 201, the busy start and the writes to the read-only gateway
  // have no entry here.
  const QStringList expected{
      "^starter start to device 8 on [^ ]+, before off" + by + "confirmed by the next reading \\(on\\)$",
      "^protection current 63 A to device 8 on [^ ]+, before [0-9]+ A" + by + "confirmed by the next reading \\(63 A\\)$",
      "^protection current 70 A to device 8 on [^ ]+, before 63 A" + by +
          "refused: only members of the group no-such-group-here may change settings, and there is no such group; "
          "nothing was sent$",
  };
  test::ExpectJournalMatches(Journal::DefaultDirectory(), expected);
}

}  // namespace
}  // namespace veltor
