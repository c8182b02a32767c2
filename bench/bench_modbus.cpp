// bench_modbus: the Modbus TCP server under load. The server runs in this process's event loop
// beside a 220 ms timer in place of the bus poll, serving 8 units of fixed values; N clients,
// each a thread with a blocking socket on loopback, read all 20 input registers of a unit R
// times a second on a fixed schedule. Prints the request latency, the timer's periods (what
// the poll would see) and the CPU time of the event loop's thread.
//
//   bench_modbus [--seconds N] [--clients N] [--rate R]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "modbus/modbus_server.h"
#include "support/modbus_fakes.h"
#include "support/process_stats.h"

namespace {

using Clock = std::chrono::steady_clock;

// CPU time of the calling thread alone. main calls it on the event loop's thread, so the work of
// the client threads in the same process stays out of the figure.
double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Takes a copy, so sorting leaves the caller's order alone. The index is p times the count, cut to
// the last element: of 200 values, p 0.99 reads index 198, and p 1.0 gives 200, cut to 199, the
// maximum. p 0.0 is the minimum, and an empty set gives 0, as with no clients.
double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())));
  return values[at];
}

// TCP may hand one answer over in pieces, so this reads on until size bytes are in. A closed
// connection (0) and an error or timeout (-1) both end it with false.
bool ReadAll(int fd, unsigned char* buffer, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::recv(fd, buffer + got, size - got, 0);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// One client: its latencies in microseconds, and its failures.
void RunClient(std::uint16_t port, int index, int rate, const std::atomic<bool>& stop, std::vector<double>& latencies,
               long& failures) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Turns off Nagle's algorithm, so that a small request is sent at once and no send delay enters
  // the latency.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Bounds each recv to 2 s. Once the event loop has ended nothing answers any more, and without
  // this a client waiting in recv would hold up the join in main.
  timeval timeout{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ++failures;
    ::close(fd);
    return;
  }
  const auto period = std::chrono::microseconds(1000000 / rate);
  // Staggers the clients by 997 us each, so that they don't all send at the same instant.
  auto next = Clock::now() + std::chrono::microseconds(index * 997);
  std::uint16_t id = 0;
  while (!stop.load()) {
    std::this_thread::sleep_until(next);
    // Steps from the planned time, not from now, so a slow answer doesn't lower the rate: a client
    // that is behind finds sleep_until returning at once until it has caught up.
    next += period;
    ++id;
    // Goes round units 1 to 8: id 1 asks unit 2, id 7 unit 8, id 8 unit 1. The 16-bit id wraps
    // from 65535 (unit 8) to 0 (unit 1), so the turn is kept.
    const unsigned char unit = static_cast<unsigned char>(1 + id % 8);
    const unsigned char request[] = {static_cast<unsigned char>(id >> 8), static_cast<unsigned char>(id), 0, 0, 0, 6,
                                     unit, 0x04, 0, 0, 0, 20};
    const auto sent = Clock::now();
    // 7 bytes of header, the function code, the byte count and 20 registers of 2 bytes make 49. A
    // shorter exception answer leaves ReadAll waiting until its timeout and so counts as a
    // failure.
    unsigned char answer[49];
    if (::send(fd, request, sizeof request, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request) ||
        !ReadAll(fd, answer, sizeof answer) || answer[7] != 0x04) {
      // The request under way when the server stops is no failure.
      if (!stop.load()) ++failures;
      // A client gives up at its first failure, so it adds at most one to the total.
      break;
    }
    latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  long seconds = 30;
  int clients = 10;
  int rate = 100;
  CLI::App cli{"The Modbus TCP server under load, beside a 220 ms timer"};
  cli.add_option("--seconds", seconds, "Length of the run")->check(CLI::Range(2L, 86400L));
  cli.add_option("--clients", clients, "Clients at once (0: the timer alone)")->check(CLI::Range(0, 32));
  cli.add_option("--rate", rate, "Requests a second, each client")->check(CLI::Range(1, 1000));
  CLI11_PARSE(cli, argc, argv);

  QCoreApplication app(argc, argv);
  veltor::test::FakeUnits units;
  for (int unit = 1; unit <= 8; ++unit) units.Units[unit] = veltor::test::FullUnit();
  veltor::test::RecordingSink sink;
  veltor::modbus::ServerOptions options;
  veltor::modbus::ModbusServer server(units, sink, options);
  std::string error;
  // Port 0 lets the system pick a free one; server.Port() reads it back for the clients.
  if (!server.Listen({"127.0.0.1", 0}, &error)) {
    std::fprintf(stderr, "bench_modbus: %s\n", error.c_str());
    return 1;
  }

  std::vector<double> periods;
  auto last = Clock::now();
  QTimer poll;
  poll.setTimerType(Qt::PreciseTimer);
  poll.setInterval(220);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    const auto now = Clock::now();
    periods.push_back(std::chrono::duration<double, std::milli>(now - last).count());
    last = now;
  });

  std::atomic<bool> stop{false};
  // Sized before the threads start and never resized, since each thread holds references to its
  // own two elements. main reads them only after the join, so they need no lock.
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(clients));
  std::vector<long> failures(static_cast<std::size_t>(clients), 0);
  std::vector<std::thread> threads;
  const std::uint16_t port = server.Port();
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back(RunClient, port, i, rate, std::cref(stop), std::ref(latencies[static_cast<std::size_t>(i)]),
                         std::ref(failures[static_cast<std::size_t>(i)]));
  }
  const double cpuStart = ThreadCpuSeconds();
  const auto start = Clock::now();
  // Makes the first period run from the timer's start and not from the set-up before it.
  last = start;
  poll.start();
  QTimer::singleShot(static_cast<int>(seconds * 1000), &app, [&] {
    // Set before quit, so that a client whose request is left unanswered by the ending loop
    // doesn't count it as failed.
    stop = true;
    app.quit();
  });
  app.exec();
  // Wall and CPU time are taken before the join, which can wait for clients still in recv.
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = ThreadCpuSeconds() - cpuStart;
  for (std::thread& t : threads) t.join();

  std::vector<double> all;
  long failed = 0;
  for (std::size_t i = 0; i < latencies.size(); ++i) {
    all.insert(all.end(), latencies[i].begin(), latencies[i].end());
    failed += failures[i];
  }
  std::printf("bench_modbus: %d clients x %d requests/s, %.0f s\n", clients, rate, wall);
  std::printf("requests answered      %zu (%.0f a second), failed %ld\n", all.size(),
              static_cast<double>(all.size()) / wall, failed);
  std::printf("request latency        median %.0f us, p99 %.0f us, max %.0f us\n", Percentile(all, 0.5),
              Percentile(all, 0.99), Percentile(all, 1.0));
  std::printf("220 ms timer period    median %.2f ms, min %.2f ms, max %.2f ms (%zu periods)\n",
              Percentile(periods, 0.5), Percentile(periods, 0.0), Percentile(periods, 1.0), periods.size());
  std::printf("event loop thread CPU  %.2f s in %.0f s = %.2f %% of one core\n", cpu, wall, 100.0 * cpu / wall);
  std::printf("peak memory (process)  %.1f MiB\n", static_cast<double>(veltor::test::PeakResidentKiB()) / 1024.0);
  return 0;
}
