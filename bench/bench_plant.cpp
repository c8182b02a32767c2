// bench_plant: what each plant-side output costs veltor-gateway, side by side in one run. Each
// variant is the gateway with a row of extra arguments on a simulated bus of its own (8 units
// at 9600 baud), those with MQTT publishing to one Mosquitto broker on loopback; a variant with a Modbus TCP
// server gets clients reading it (10 clients, 100 requests a second each, unless told). In each
// round every variant is started at the same time, settles, and is measured for the same
// seconds, so load elsewhere on the machine falls on all of them alike.
//
//   bench_plant [--rounds N] [--seconds N] [--warmup N] [--units K] [--clients N] [--rate R]
//               [--gateway PATH] [--sim PATH]
//
// Prints, per variant: the gateway's CPU (from /proc/PID/stat) and resident memory at the end
// and at its peak (/proc/PID/status); the poll period as the simulator saw the requests arrive
// (veltor-sim --timing); and for the Modbus clients the request latency, send to whole answer.

#include <CLI/CLI.hpp>
#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_figures.h"
#include "support/gateway_process.h"
#include "support/modbus_tcp_client.h"
#include "support/mosquitto_broker.h"
#include "support/sim_process.h"

namespace {

using namespace veltor::test;
using Steady = std::chrono::steady_clock;

// The variants: the gateway's arguments beyond its port and numbers; "{broker}" becomes the
// broker's address, "{port}" a free loopback port of the variant's own. Add a row to compare
// another output or a combination (Modbus TCP alone, all of them, ...).
struct Variant {
  const char* Name;
  QStringList Extra;
};
// The first row is the baseline: the closing table divides every variant's CPU by that of row 0 in
// the same round. Moving another row to the top changes what the ratios mean.
const std::vector<Variant> kVariants = {
    {"MQTT", {"--mqtt", "{broker}"}},
    {"MQTT + Modbus TCP", {"--mqtt", "{broker}", "--modbus-tcp", "127.0.0.1:{port}"}},
    {"MQTT + HA discovery", {"--mqtt", "{broker}", "--ha-discovery"}},
    {"MQTT + metrics", {"--mqtt", "{broker}", "--metrics", "127.0.0.1:{port}"}},
};

// Takes its own copy to sort, so the caller's order is kept; an empty input gives 0.
double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Picks an actual sample and does not interpolate. With 150 values p = 0.99 gives index 148;
  // with 4 values p = 0.5 gives index 2, the upper of the middle two. For p = 1.0 the product
  // equals the size, and the clamp brings it back to the last element.
  const std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())));
  return values[at];
}

// Keeps the event loop going (the children's pipes) for `ms`.
void Pause(int ms) {
  // The end is checked only between turns, so the pause can overrun by some tens of milliseconds.
  // Callers that need the exact length measure it themselves.
  const auto end = Steady::now() + std::chrono::milliseconds(ms);
  while (Steady::now() < end) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// One Modbus client: all input registers of one unit after another, `rate` times a second on a
// fixed schedule; latencies in microseconds.
void ReadRegisters(std::uint16_t port, int index, int rate, int units, const std::atomic<bool>& stop,
                   std::vector<double>& latencies, long& failures) {
  ModbusTcpClient client;
  // A client that cannot connect counts as one failure and ends, leaving its latencies empty.
  if (!client.Connect(port)) {
    ++failures;
    return;
  }
  // At 100 requests a second this is 10000 us. The option's lower limit of 1 keeps the division
  // valid.
  const auto period = std::chrono::microseconds(1000000 / rate);
  // Staggers the clients by 997 us each, so they do not all send at once: client 3 starts 2991 us
  // after its thread began.
  auto next = Steady::now() + std::chrono::microseconds(index * 997);
  // Clients also start on different units. With 8 units, client 9 begins at index 1, which is unit
  // 2 on the bus.
  int unit = index % units;
  while (!stop.load()) {
    std::this_thread::sleep_until(next);
    // Advances from the planned time, not from now. After a slow answer the next sleep returns at
    // once and the client catches up, so the average rate holds as long as the server can follow.
    next += period;
    const auto sent = Steady::now();
    // Function 4 reads input registers, here 20 of them from address 0. Unit numbers start at 1,
    // hence the offset.
    const ModbusReading reading = client.Read(1 + unit, 4, 0, 20);
    if (!reading.Answered || reading.Exception != 0 || reading.Values.size() != 20) {
      // The first bad answer ends this client, so it adds at most one failure a round. One that
      // arrives after stop was set is put down to the shutdown and not counted.
      if (!stop.load()) ++failures;
      break;
    }
    latencies.push_back(std::chrono::duration<double, std::micro>(Steady::now() - sent).count());
    unit = (unit + 1) % units;
  }
}

// One variant's gateway in one round: CPU over the measured window, memory at its end.
struct RoundFigures {
  double CpuPercent = 0;
  long ResidentKiB = 0;
  long PeakKiB = 0;
  bool Survived = false;
};

// The processes of one variant in one round. Gateway is declared after Sim and so is destroyed
// first, before the simulator it is connected to.
struct VariantRun {
  std::unique_ptr<SimProcess> Sim;
  std::unique_ptr<GatewayProcess> Gateway;
  QString Timing;
  // 0 means the variant has no Modbus TCP server, and then no clients are started against it.
  std::uint16_t ModbusPort = 0;
};

// What is kept of a variant across rounds. Rounds has one entry per round in the same order for
// every variant, which lets the closing table compare round with round; periods and latencies are
// pooled.
struct VariantTotals {
  std::vector<RoundFigures> Rounds;
  std::vector<double> PeriodsMs;
  std::vector<double> LatenciesUs;
  long Failures = 0;
};

// Periods between requests that arrived within [fromUs, toUs] of the steady clock.
std::vector<double> PollPeriods(const QString& timing, std::int64_t fromUs, std::int64_t toUs) {
  std::vector<double> periods;
  std::ifstream in(timing.toStdString());
  std::int64_t previous = -1;
  for (long long us = 0; in >> us;) {
    // Skipped before previous is set, so a period that began during the warmup or ended after the
    // window is not counted. Arrivals at 1000000, 1220000 and 1441000 us, all inside, give 220.0
    // and 221.0 ms.
    if (us < fromUs || us > toUs) continue;
    if (previous >= 0) periods.push_back(static_cast<double>(us - previous) / 1000.0);
    previous = us;
  }
  return periods;
}

// The same clock and unit as the window limits that PollPeriods compares with the simulator's
// arrival times.
std::int64_t SteadyUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Steady::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int rounds = 3;
  double seconds = 60;
  double warmup = 5;
  int units = 8;
  int clients = 10;
  int rate = 100;
  std::string program = SiblingProgram("veltor-gateway");
  std::string sim = SiblingProgram("veltor-sim");
  CLI::App options("bench_plant: the gateway's CPU, memory and poll period with each plant-side output, side by side");
  options.add_option("--rounds", rounds, "rounds; each starts every variant together")
      ->check(CLI::Range(1, 100))
      ->capture_default_str();
  // The lower limit keeps the elapsed time above zero for the CPU percentage, and the upper one,
  // 86400 s, is 86400000 ms and still fits the int that Pause takes.
  options.add_option("--seconds", seconds, "measured seconds of each round")
      ->check(CLI::Range(5.0, 86400.0))
      ->capture_default_str();
  options.add_option("--warmup", warmup, "seconds each round settles before it is measured")
      ->check(CLI::Range(0.0, 600.0))
      ->capture_default_str();
  options.add_option("--units", units, "units on each bus, numbered from 1")->check(CLI::Range(1, 247))->capture_default_str();
  // With 0 clients the Modbus server still runs but nobody reads it, and the latency lines at the
  // end are left out.
  options.add_option("--clients", clients, "Modbus clients at once, against each Modbus variant")
      ->check(CLI::Range(0, 32))
      ->capture_default_str();
  options.add_option("--rate", rate, "requests a second, each client")->check(CLI::Range(1, 1000))->capture_default_str();
  options.add_option("--gateway", program, "veltor-gateway to run");
  options.add_option("--sim", sim, "veltor-sim to run");
  CLI11_PARSE(options, argc, argv);

  if (!MosquittoInstalled()) {
    std::fprintf(stderr, "bench_plant: %s is not installed\n", kMosquittoProgram);
    return 1;
  }
  // One broker serves all rounds; simulators and gateways are started anew in each.
  MosquittoBroker broker;
  if (!broker.Start()) {
    std::fprintf(stderr, "bench_plant: %s\n", broker.Error().toLocal8Bit().constData());
    return 1;
  }
  const QString numbers = QStringLiteral("1-%1").arg(units);
  std::vector<VariantTotals> totals(kVariants.size());
  for (int round = 1; round <= rounds; ++round) {
    // Declared before runs, so the directory with the timing files is removed only after the
    // processes of the round are gone.
    QTemporaryDir dir;
    std::vector<VariantRun> runs(kVariants.size());
    // All simulators come up first, because each gateway needs the pty path of its own.
    for (std::size_t v = 0; v < kVariants.size(); ++v) {
      VariantRun& run = runs[v];
      run.Timing = dir.filePath(QStringLiteral("timing-%1").arg(v));
      run.Sim = std::make_unique<SimProcess>(QString::fromStdString(sim),
                                             QStringList{"--number", numbers, "--timing", run.Timing, "--quiet"});
      if (!run.Sim->Start()) {
        std::fprintf(stderr, "bench_plant: %s\n", run.Sim->Error().toLocal8Bit().constData());
        return 1;
      }
    }
    for (std::size_t v = 0; v < kVariants.size(); ++v) {
      VariantRun& run = runs[v];
      // Each variant gets its own bus name, bench0, bench1 and so on, as they share one broker.
      QStringList args{"-p", run.Sim->PtyPath(), "-n", numbers, "--bus", QStringLiteral("bench%1").arg(v), "--quiet"};
      // Taken by value, since the placeholders are replaced in the copy and kVariants serves every
      // round.
      for (QString extra : kVariants[v].Extra) {
        extra.replace("{broker}", broker.Url());
        if (extra.contains("{port}")) {
          const auto port = static_cast<std::uint16_t>(FreeLoopbackPort());
          extra.replace("{port}", QString::number(port));
          // The argument is not appended yet, so args.last() is the option before it. Only a port
          // that follows --modbus-tcp is recorded; the metrics port gets no Modbus clients.
          if (args.last() == "--modbus-tcp") run.ModbusPort = port;
        }
        args << extra;
      }
      run.Gateway = std::make_unique<GatewayProcess>(QString::fromStdString(program), args);
      if (!run.Gateway->Start()) {
        std::fprintf(stderr, "bench_plant: cannot start %s\n", program.c_str());
        return 1;
      }
    }
    Pause(static_cast<int>(warmup * 1000));

    std::atomic<bool> stop{false};
    // Sized completely before the threads of a variant start and not resized afterwards, because
    // each thread holds references into these vectors. Each client writes only to its own slots,
    // so no lock is needed.
    std::vector<std::vector<std::vector<double>>> latencies(kVariants.size());
    std::vector<std::vector<long>> failures(kVariants.size());
    std::vector<std::thread> threads;
    for (std::size_t v = 0; v < kVariants.size(); ++v) {
      if (runs[v].ModbusPort == 0) continue;
      latencies[v].resize(static_cast<std::size_t>(clients));
      failures[v].assign(static_cast<std::size_t>(clients), 0);
      for (int i = 0; i < clients; ++i) {
        threads.emplace_back(ReadRegisters, runs[v].ModbusPort, i, rate, units, std::cref(stop),
                             std::ref(latencies[v][static_cast<std::size_t>(i)]),
                             std::ref(failures[v][static_cast<std::size_t>(i)]));
      }
    }
    std::vector<ProcessFigures> start(kVariants.size());
    // Taken after the clients have started, so the window covers the gateway under load.
    for (std::size_t v = 0; v < kVariants.size(); ++v) start[v] = Figures(runs[v].Gateway->Pid());
    const std::int64_t fromUs = SteadyUs();
    Pause(static_cast<int>(seconds * 1000));
    const std::int64_t toUs = SteadyUs();
    // The measured length, since Pause can overrun the requested seconds.
    const double elapsed = static_cast<double>(toUs - fromUs) / 1e6;
    for (std::size_t v = 0; v < kVariants.size(); ++v) {
      const ProcessFigures end = Figures(runs[v].Gateway->Pid());
      RoundFigures figures;
      // A share of one core: 0.3 s of CPU in 60 s is 0.5 %.
      figures.CpuPercent = 100.0 * (end.CpuSeconds - start[v].CpuSeconds) / elapsed;
      figures.ResidentKiB = end.ResidentKiB;
      figures.PeakKiB = end.PeakKiB;
      // Recorded before the gateway is terminated below, so false means that it ended by itself
      // during the round.
      figures.Survived = runs[v].Gateway->Running();
      totals[v].Rounds.push_back(figures);
    }
    // Comes after the end figures, so that the load lasts to the end of the window. The joins must
    // precede any reading of latencies and failures, which the threads write without a lock.
    stop = true;
    for (std::thread& t : threads) t.join();
    for (std::size_t v = 0; v < kVariants.size(); ++v) {
      // The gateway goes first, while its bus is still there, and the timing file is read only
      // once the simulator has stopped.
      runs[v].Gateway->Terminate();
      runs[v].Sim->Stop();
      const std::vector<double> periods = PollPeriods(runs[v].Timing, fromUs, toUs);
      totals[v].PeriodsMs.insert(totals[v].PeriodsMs.end(), periods.begin(), periods.end());
      for (std::size_t i = 0; i < latencies[v].size(); ++i) {
        totals[v].LatenciesUs.insert(totals[v].LatenciesUs.end(), latencies[v][i].begin(), latencies[v][i].end());
        totals[v].Failures += failures[v][i];
      }
      const RoundFigures& f = totals[v].Rounds.back();
      std::printf("round %d  %-22s CPU %.3f %%  RSS %.1f MiB (peak %.1f MiB)%s\n", round, kVariants[v].Name,
                  f.CpuPercent, static_cast<double>(f.ResidentKiB) / 1024.0, static_cast<double>(f.PeakKiB) / 1024.0,
                  f.Survived ? "" : "  (the gateway had ended)");
    }
    // Shows each round as it finishes even when the output goes to a file or pipe.
    std::fflush(stdout);
  }

  std::printf("\nbench_plant: %d units at 9600 baud a bus, %d rounds of %.0f s (after %.0f s to settle); "
              "%d Modbus clients x %d requests/s against each Modbus variant\n",
              units, rounds, seconds, warmup, clients, rate);
  std::printf("%-22s %-28s %-16s %-12s %-12s %s\n", "variant", "CPU, % of a core: median", "vs first row",
              "RSS end MiB", "peak MiB", "poll period ms: mean, sd, min-max, share (count)");
  for (std::size_t v = 0; v < kVariants.size(); ++v) {
    std::vector<double> cpu, ratio, rss, peak;
    for (std::size_t r = 0; r < totals[v].Rounds.size(); ++r) {
      cpu.push_back(totals[v].Rounds[r].CpuPercent);
      // Compared within the round, so load on the machine that hits all variants alike largely
      // cancels out. A baseline of 0 is skipped to avoid dividing by it; if that happens in every
      // round, the ratio prints as 0.
      const double base = totals[0].Rounds[r].CpuPercent;
      if (base > 0) ratio.push_back(totals[v].Rounds[r].CpuPercent / base);
      rss.push_back(static_cast<double>(totals[v].Rounds[r].ResidentKiB) / 1024.0);
      peak.push_back(static_cast<double>(totals[v].Rounds[r].PeakKiB) / 1024.0);
    }
    const std::vector<double>& periods = totals[v].PeriodsMs;
    double mean = 0;
    for (const double p : periods) mean += p;
    mean = periods.empty() ? 0 : mean / static_cast<double>(periods.size());
    double variance = 0;
    for (const double p : periods) variance += (p - mean) * (p - mean);
    // The sample deviation, dividing by n - 1, so it needs at least two periods; otherwise 0 is
    // shown.
    const double sd = periods.size() > 1 ? std::sqrt(variance / static_cast<double>(periods.size() - 1)) : 0;
    char cpuText[64], ratioText[64], periodText[96];
    std::snprintf(cpuText, sizeof cpuText, "%.3f (%.3f-%.3f)", Percentile(cpu, 0.5), Percentile(cpu, 0.0),
                  Percentile(cpu, 1.0));
    std::snprintf(ratioText, sizeof ratioText, "x%.2f (%.2f-%.2f)", Percentile(ratio, 0.5), Percentile(ratio, 0.0),
                  Percentile(ratio, 1.0));
    std::size_t within = 0;
    // Both limits count: 219.0 and 221.0 ms are within, 221.5 ms is not.
    for (const double p : periods) within += std::abs(p - 220.0) <= 1.0 ? 1 : 0;
    std::snprintf(periodText, sizeof periodText, "%.2f, %.2f, %.1f-%.1f, %.1f %% within 220 +- 1 (%zu)", mean, sd,
                  Percentile(periods, 0.0), Percentile(periods, 1.0),
                  periods.empty() ? 0.0 : 100.0 * static_cast<double>(within) / static_cast<double>(periods.size()),
                  periods.size());
    // Memory at the end is the median over the rounds, while the peak is the highest of any round.
    std::printf("%-22s %-28s %-16s %-12.1f %-12.1f %s\n", kVariants[v].Name, cpuText, ratioText, Percentile(rss, 0.5),
                Percentile(peak, 1.0), periodText);
  }
  for (std::size_t v = 0; v < kVariants.size(); ++v) {
    // Leaves out variants without Modbus clients, but keeps one whose clients all failed, so its
    // failures are still reported.
    if (totals[v].LatenciesUs.empty() && totals[v].Failures == 0) continue;
    const std::vector<double>& l = totals[v].LatenciesUs;
    std::printf("%s: Modbus requests answered %zu, failed %ld; latency median %.0f us, p99 %.0f us, max %.0f us\n",
                kVariants[v].Name, l.size(), totals[v].Failures, Percentile(l, 0.5), Percentile(l, 0.99),
                Percentile(l, 1.0));
  }
  return 0;
}
