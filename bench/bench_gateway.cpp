// bench_gateway: veltor-gateway polls a simulated bus of units and publishes them to a
// real Mosquitto broker on loopback; prints the gateway's CPU time and memory, and how long a
// value takes from the device's reply to a subscriber. Several bus sizes (--units 1,8,32) run
// side by side: a simulator and a gateway each, one broker, measured over the same window.
//
//   bench_gateway [--seconds N] [--units LIST] [--rate R] [--packet MS] [--interval MS|line]
//                 [--gateway PATH] [--sim PATH]
//   bench_gateway --oversized MB [--units K] [--gateway PATH]
//
// --oversized publishes one command of MB mebibytes to the gateway (run with --allow-commands)
// and prints the gateway's peak memory before and after it, instead of the timed run.
//
// The gateways, the simulators and the broker are child processes; the figures are each
// gateway's own, from /proc. The reply times come from the simulator's traffic log: the last
// reply a unit sent before the gateway closed that unit's rotation.

#include <CLI/CLI.hpp>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "child_figures.h"
#include "support/gateway_process.h"
#include "support/mosquitto_broker.h"
#include "support/sim_process.h"

namespace {

using namespace veltor::test;

// The simulator's reply lines: unit number -> times (ms since local midnight), in order.
std::map<int, std::vector<std::int64_t>> ReplyTimes(const QString& log) {
  std::map<int, std::vector<std::int64_t>> replies;
  std::ifstream in(log.toStdString());
  for (std::string line; std::getline(in, line);) {
    std::int64_t dayMs = 0;
    std::string payload;
    if (!ReadReplyLine(line, dayMs, payload)) continue;
    const int unit = static_cast<int>(std::strtol(payload.substr(0, 2).c_str(), nullptr, 16));
    replies[unit].push_back(dayMs);
  }
  return replies;
}

// One bus of the run: its simulator, its gateway and what was measured.
struct Bus {
  int Units = 0;
  QString Log;
  std::unique_ptr<SimProcess> Simulator;
  std::unique_ptr<GatewayProcess> Gateway;
  ProcessFigures Start, End;
};

std::vector<int> UnitList(const std::string& text) {
  std::vector<int> out;
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t end = std::min(text.find(',', begin), text.size());
    const int units = std::stoi(text.substr(begin, end - begin));
    if (units < 1 || units > 255) throw std::invalid_argument("units are 1 to 255");
    out.push_back(units);
    begin = end + 1;
  }
  if (out.empty()) throw std::invalid_argument("no bus size");
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  double seconds = 600;
  std::string unitText = "8";
  int rate = 9600;
  int packetMs = 0;
  int oversizedMiB = 0;
  std::string interval = "220";
  std::string program = SiblingProgram("veltor-gateway");
  std::string sim = SiblingProgram("veltor-sim");
  CLI::App options("bench_gateway: the MQTT gateway's CPU, memory and delivery delay on a simulated bus");
  options.add_option("--seconds", seconds, "length of the measured run")
      ->check(CLI::Range(10.0, 86400.0))
      ->capture_default_str();
  options.add_option("--units", unitText, "units on each bus, numbered from 1; a list (1,8,32) runs the sizes side by side")
      ->capture_default_str();
  options.add_option("--rate", rate, "line rate")
      ->check(CLI::IsMember({2400, 4800, 9600, 19200}))
      ->capture_default_str();
  options.add_option("--packet", packetMs, "simulator hands reply bytes on in packets every MS ms, as a USB converter")
      ->check(CLI::Range(0, 100));
  options.add_option("--interval", interval, "the gateways' --interval: MS or line")->capture_default_str();
  options.add_option("--oversized", oversizedMiB, "publish one command of MB MiB and print the peak memory around it")
      ->check(CLI::Range(1, 250));
  options.add_option("--gateway", program, "veltor-gateway to run");
  options.add_option("--sim", sim, "veltor-sim to run");
  CLI11_PARSE(options, argc, argv);
  std::vector<int> sizes;
  try {
    sizes = UnitList(unitText);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_gateway: --units %s: %s\n", unitText.c_str(), e.what());
    return 2;
  }
  if (oversizedMiB > 0) sizes.resize(1);

  if (!MosquittoInstalled()) {
    std::fprintf(stderr, "bench_gateway: %s is not installed\n", kMosquittoProgram);
    return 1;
  }
  QTemporaryDir dir;
  MosquittoBroker broker;
  if (!broker.Start()) {
    std::fprintf(stderr, "bench_gateway: %s\n", broker.Error().toLocal8Bit().constData());
    return 1;
  }
  TestSubscriber subscriber;
  if (!subscriber.Connect(broker.Port(), "veltor/+/+/state")) {
    std::fprintf(stderr, "bench_gateway: the subscriber cannot connect\n");
    return 1;
  }
  std::vector<Bus> buses;
  int allUnits = 0;
  for (int units : sizes) {
    Bus bus;
    bus.Units = units;
    allUnits += units;
    bus.Log = dir.filePath(QStringLiteral("traffic-%1-%2.log").arg(units).arg(buses.size()));
    const QString numbers = QStringLiteral("1-%1").arg(units);
    bus.Simulator = std::make_unique<SimProcess>(
        QString::fromStdString(sim), QStringList{"--number", numbers, "--rate", QString::number(rate), "--packet",
                                                 QString::number(packetMs), "--log", bus.Log, "--quiet"});
    if (!bus.Simulator->Start()) {
      std::fprintf(stderr, "bench_gateway: %s\n", bus.Simulator->Error().toLocal8Bit().constData());
      return 1;
    }
    QStringList gatewayArgs{"-p",     bus.Simulator->PtyPath(), "-n",    numbers,
                            "-b",     QString::number(rate),    "--mqtt", broker.Url(),
                            "--bus",  QStringLiteral("bench%1").arg(buses.size()), "--interval",
                            QString::fromStdString(interval), "--quiet"};
    if (oversizedMiB > 0) gatewayArgs << "--allow-commands";
    bus.Gateway = std::make_unique<GatewayProcess>(QString::fromStdString(program), gatewayArgs);
    if (!bus.Gateway->Start()) {
      std::fprintf(stderr, "bench_gateway: cannot start %s\n", program.c_str());
      return 1;
    }
    buses.push_back(std::move(bus));
  }
  // Measure from the moment every unit has been published once: start-up is not steady state.
  const int largest = *std::max_element(sizes.begin(), sizes.end());
  const bool warm = TestSubscriber::Wait(
      [&] {
        std::map<std::string, int> seen;
        for (const ReceivedMessage& m : subscriber.Messages()) seen[m.Topic] = 1;
        return static_cast<int>(seen.size()) >= allUnits;
      },
      static_cast<int>(largest * 8 * 220 * 3 + 5000));
  if (!warm) {
    std::fprintf(stderr, "bench_gateway: not every unit was published: %s\n",
                 buses.front().Gateway->Errors().toLocal8Bit().constData());
    return 1;
  }
  if (oversizedMiB > 0) {
    GatewayProcess& gateway = *buses.front().Gateway;
    const ProcessFigures before = Figures(gateway.Pid());
    const std::string payload(static_cast<std::size_t>(oversizedMiB) << 20, '7');
    if (!subscriber.Publish("veltor/bench0/1/set/protection", payload)) {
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
  for (Bus& bus : buses) bus.Start = Figures(bus.Gateway->Pid());
  const qint64 startedMs = QDateTime::currentMSecsSinceEpoch();
  TestSubscriber::Wait([] { return false; }, static_cast<int>(seconds * 1000));
  for (Bus& bus : buses) bus.End = Figures(bus.Gateway->Pid());
  const double elapsed = static_cast<double>(QDateTime::currentMSecsSinceEpoch() - startedMs) / 1000.0;
  for (Bus& bus : buses) {
    bus.Gateway->Terminate();
    bus.Simulator->Stop();
  }

  const std::vector<ReceivedMessage> all = subscriber.Messages();
  std::printf("bench_gateway: %zu bus%s at %d baud, --interval %s, %.0f s measured over the same window\n",
              buses.size(), buses.size() == 1 ? "" : "es", rate, interval.c_str(), elapsed);
  std::printf("%5s | %-16s | %-21s | %-10s | %-24s | %-24s | %-16s\n", "units", "gateway CPU", "memory KiB",
              "states", "reply -> delivery, ms", "rotation end -> del., ms", "unit's state, ms");
  std::printf("%5s | %7s %8s | %6s %6s %7s | %5s %4s | %7s %7s %8s | %7s %7s %8s | %7s %8s\n", "", "s", "% core",
              "start", "end", "peak", "count", "/s", "median", "p95", "max", "median", "p95", "max", "median", "max");
  for (std::size_t b = 0; b < buses.size(); ++b) {
    const Bus& bus = buses[b];
    const std::string prefix = "veltor/bench" + std::to_string(b) + "/";
    const auto replies = ReplyTimes(bus.Log);
    std::vector<double> recordToDelivery, replyToDelivery, freshness;
    std::map<int, std::int64_t> previousArrival;
    for (std::size_t i = firstMessage; i < all.size(); ++i) {
      if (all[i].Topic.rfind(prefix, 0) != 0) continue;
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
    const double cpu = bus.End.CpuSeconds - bus.Start.CpuSeconds;
    std::printf("%5d | %7.2f %8.3f | %6ld %6ld %7ld | %5zu %4.2f | %7.0f %7.0f %8.0f | %7.0f %7.0f %8.0f | %7.0f %8.0f\n",
                bus.Units, cpu, 100.0 * cpu / elapsed, bus.Start.ResidentKiB, bus.End.ResidentKiB, bus.End.PeakKiB,
                record.Count, static_cast<double>(record.Count) / elapsed, reply.Median, reply.P95, reply.Max,
                record.Median, record.P95, record.Max, period.Median, period.Max);
  }
  return 0;
}
