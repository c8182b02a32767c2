// bench_gateway: veltor-gateway polls a simulated bus of units and publishes them to a
// real Mosquitto broker on loopback; prints the gateway's CPU time and memory, and how long a
// value takes from the device's reply to a subscriber.
//
//   bench_gateway [--seconds N] [--units K] [--rate R] [--packet MS] [--gateway PATH] [--sim PATH]
//   bench_gateway --oversized MB [--units K] [--gateway PATH]
//
// --oversized publishes one command of MB mebibytes to the gateway (run with --allow-commands)
// and prints the gateway's peak memory before and after it, instead of the timed run.
//
// The gateway, the simulator and the broker are child processes; the figures are the
// gateway's own, from /proc. The reply times come from the simulator's traffic log: the last
// reply a unit sent before the gateway closed that unit's rotation.

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTime>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/gateway_process.h"
#include "support/mosquitto_broker.h"
#include "support/sim_process.h"

namespace {

using namespace veltor::test;

constexpr std::int64_t kDayMs = 24LL * 3600 * 1000;

struct ProcessFigures {
  double CpuSeconds = 0;
  long ResidentKiB = 0;
  long PeakKiB = 0;
};

ProcessFigures Figures(qint64 pid) {
  ProcessFigures figures;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command name in parentheses: state is field 3, utime 14, stime 15.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::vector<std::string> values;
  for (std::string v; fields >> v;) values.push_back(v);
  if (values.size() > 12) {
    figures.CpuSeconds = static_cast<double>(std::stoll(values[11]) + std::stoll(values[12])) /
                         static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    long kib = 0;
    if (std::sscanf(line.c_str(), "VmRSS: %ld kB", &kib) == 1) figures.ResidentKiB = kib;
    if (std::sscanf(line.c_str(), "VmHWM: %ld kB", &kib) == 1) figures.PeakKiB = kib;
  }
  return figures;
}

// Milliseconds since local midnight, as the simulator's log writes its times.
std::int64_t LocalDayMs(std::int64_t wallMs) {
  const QTime time = QDateTime::fromMSecsSinceEpoch(wallMs).time();
  return time.msecsSinceStartOfDay();
}

// The simulator's reply lines: unit number -> times (ms since local midnight), in order.
std::map<int, std::vector<std::int64_t>> ReplyTimes(const QString& log) {
  std::map<int, std::vector<std::int64_t>> replies;
  std::ifstream in(log.toStdString());
  for (std::string line; std::getline(in, line);) {
    int h = 0, m = 0, s = 0, ms = 0;
    char payload[64] = {};
    if (std::sscanf(line.c_str(), "%d:%d:%d.%d tx %63s", &h, &m, &s, &ms, payload) != 5) continue;
    const int unit = static_cast<int>(std::strtol(std::string(payload, 2).c_str(), nullptr, 16));
    replies[unit].push_back(((h * 60LL + m) * 60 + s) * 1000 + ms);
  }
  return replies;
}

struct Stats {
  double Median = 0, P95 = 0, Max = 0;
  std::size_t Count = 0;
};
Stats Summary(std::vector<double> values) {
  Stats stats;
  stats.Count = values.size();
  if (values.empty()) return stats;
  std::sort(values.begin(), values.end());
  stats.Median = values[values.size() / 2];
  stats.P95 = values[std::min(values.size() - 1, values.size() * 95 / 100)];
  stats.Max = values.back();
  return stats;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  double seconds = 600;
  int units = 8;
  int rate = 9600;
  int packetMs = 0;
  int oversizedMiB = 0;
  std::string program = (QCoreApplication::applicationDirPath() + "/veltor-gateway").toStdString();
  std::string sim = (QCoreApplication::applicationDirPath() + "/veltor-sim").toStdString();
  CLI::App options("bench_gateway: the MQTT gateway's CPU, memory and delivery delay on a simulated bus");
  options.add_option("--seconds", seconds, "length of the measured run")
      ->check(CLI::Range(10.0, 86400.0))
      ->capture_default_str();
  options.add_option("--units", units, "units on the bus, numbered from 1")
      ->check(CLI::Range(1, 255))
      ->capture_default_str();
  options.add_option("--rate", rate, "line rate")
      ->check(CLI::IsMember({2400, 4800, 9600, 19200}))
      ->capture_default_str();
  options.add_option("--packet", packetMs, "simulator hands reply bytes on in packets every MS ms, as a USB converter")
      ->check(CLI::Range(0, 100));
  options.add_option("--oversized", oversizedMiB, "publish one command of MB MiB and print the peak memory around it")
      ->check(CLI::Range(1, 250));
  options.add_option("--gateway", program, "veltor-gateway to run");
  options.add_option("--sim", sim, "veltor-sim to run");
  CLI11_PARSE(options, argc, argv);

  if (!MosquittoInstalled()) {
    std::fprintf(stderr, "bench_gateway: %s is not installed\n", kMosquittoProgram);
    return 1;
  }
  QTemporaryDir dir;
  const QString log = dir.filePath("traffic.log");
  MosquittoBroker broker;
  if (!broker.Start()) {
    std::fprintf(stderr, "bench_gateway: %s\n", broker.Error().toLocal8Bit().constData());
    return 1;
  }
  const QString numbers = QStringLiteral("1-%1").arg(units);
  SimProcess simulator(QString::fromStdString(sim),
                       {"--number", numbers, "--rate", QString::number(rate), "--packet", QString::number(packetMs), "--log",
                        log, "--quiet"});
  if (!simulator.Start()) {
    std::fprintf(stderr, "bench_gateway: %s\n", simulator.Error().toLocal8Bit().constData());
    return 1;
  }
  TestSubscriber subscriber;
  if (!subscriber.Connect(broker.Port(), "veltor/bench/+/state")) {
    std::fprintf(stderr, "bench_gateway: the subscriber cannot connect\n");
    return 1;
  }
  QStringList gatewayArgs{"-p",         simulator.PtyPath(), "-n",   numbers, "-b",     QString::number(rate),
                          "--mqtt",     broker.Url(),        "--bus", "bench", "--quiet"};
  if (oversizedMiB > 0) gatewayArgs << "--allow-commands";
  GatewayProcess gateway(QString::fromStdString(program), gatewayArgs);
  if (!gateway.Start()) {
    std::fprintf(stderr, "bench_gateway: cannot start %s\n", program.c_str());
    return 1;
  }
  // Measure from the moment every unit has been published once: start-up is not steady state.
  const bool warm = TestSubscriber::Wait(
      [&] {
        std::map<std::string, int> seen;
        for (const ReceivedMessage& m : subscriber.Messages()) seen[m.Topic] = 1;
        return static_cast<int>(seen.size()) >= units;
      },
      static_cast<int>(units * 8 * 220 * 3 + 5000));
  if (!warm) {
    std::fprintf(stderr, "bench_gateway: not every unit was published: %s\n",
                 gateway.Errors().toLocal8Bit().constData());
    return 1;
  }
  if (oversizedMiB > 0) {
    const ProcessFigures before = Figures(gateway.Pid());
    const std::string payload(static_cast<std::size_t>(oversizedMiB) << 20, '7');
    if (!subscriber.Publish("veltor/bench/1/set/protection", payload)) {
      std::fprintf(stderr, "bench_gateway: the command cannot be published\n");
      return 1;
    }
    // Long enough for the broker to pass it on and the gateway to read and refuse it.
    TestSubscriber::Wait([] { return false; }, 5000);
    const ProcessFigures after = Figures(gateway.Pid());
    std::printf("bench_gateway: one command of %d MiB\n", oversizedMiB);
    std::printf("  gateway peak memory         %ld KiB before, %ld KiB after (+%ld KiB); %ld KiB resident after\n",
                before.PeakKiB, after.PeakKiB, after.PeakKiB - before.PeakKiB, after.ResidentKiB);
    std::printf("  still running               %s\n", gateway.Running() ? "yes" : "no");
    gateway.Terminate();
    return 0;
  }
  const std::size_t firstMessage = subscriber.Count();
  const ProcessFigures start = Figures(gateway.Pid());
  const qint64 startedMs = QDateTime::currentMSecsSinceEpoch();
  TestSubscriber::Wait([] { return false; }, static_cast<int>(seconds * 1000));
  const ProcessFigures end = Figures(gateway.Pid());
  const double elapsed = static_cast<double>(QDateTime::currentMSecsSinceEpoch() - startedMs) / 1000.0;
  gateway.Terminate();
  simulator.Stop();

  const auto replies = ReplyTimes(log);
  const std::vector<ReceivedMessage> all = subscriber.Messages();
  std::vector<double> recordToDelivery, replyToDelivery, freshness;
  std::map<int, std::int64_t> previousArrival;
  for (std::size_t i = firstMessage; i < all.size(); ++i) {
    const QJsonObject state = QJsonDocument::fromJson(QByteArray::fromStdString(all[i].Payload)).object();
    const int unit = state.value("number").toInt();
    const std::int64_t recordMs =
        QDateTime::fromString(state.value("time").toString(), Qt::ISODateWithMs).toMSecsSinceEpoch();
    recordToDelivery.push_back(static_cast<double>(all[i].ArrivalMs - recordMs));
    const auto found = replies.find(unit);
    if (found != replies.end()) {
      const std::int64_t recordDay = LocalDayMs(recordMs);
      const auto after = std::upper_bound(found->second.begin(), found->second.end(), recordDay);
      if (after != found->second.begin()) {
        const std::int64_t reply = *(after - 1);
        replyToDelivery.push_back(static_cast<double>((LocalDayMs(all[i].ArrivalMs) - reply + kDayMs) % kDayMs));
      }
    }
    if (previousArrival.count(unit)) freshness.push_back(static_cast<double>(all[i].ArrivalMs - previousArrival[unit]));
    previousArrival[unit] = all[i].ArrivalMs;
  }
  const Stats record = Summary(recordToDelivery);
  const Stats reply = Summary(replyToDelivery);
  const Stats period = Summary(freshness);

  std::printf("bench_gateway: %d units at %d baud, %.0f s measured\n", units, rate, elapsed);
  std::printf("  gateway CPU                 %.2f s = %.3f %% of one core\n", end.CpuSeconds - start.CpuSeconds,
              100.0 * (end.CpuSeconds - start.CpuSeconds) / elapsed);
  std::printf("  gateway memory              %ld KiB resident at the end, %ld KiB peak (%ld KiB at the start)\n",
              end.ResidentKiB, end.PeakKiB, start.ResidentKiB);
  std::printf("  state messages delivered    %zu (%.2f per second)\n", record.Count,
              static_cast<double>(record.Count) / elapsed);
  std::printf("  reply -> delivery           median %.0f ms, p95 %.0f ms, max %.0f ms (%zu matched)\n", reply.Median,
              reply.P95, reply.Max, reply.Count);
  std::printf("  rotation end -> delivery    median %.0f ms, p95 %.0f ms, max %.0f ms\n", record.Median, record.P95,
              record.Max);
  std::printf("  one unit's state every      median %.0f ms, max %.0f ms\n", period.Median, period.Max);
  return 0;
}
