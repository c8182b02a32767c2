// bench_monitor: the line monitor's two limits.
//
//   bench_monitor --memory [--rows N]   resident memory of a full ring of rows
//   bench_monitor --flood [--bytes B] [--frames F] [--seconds S] [--sim PATH]
//   bench_monitor --repaint             one refresh of the shown window, timed
//   bench_monitor --noise [--noise-rate B] [--seconds S] [--sim PATH]
//                                       memory growth by noise on the line
//   bench_monitor --startup [--seconds S] [--sim PATH]
//                                       the cost of gathering from start-up, window never opened
//
// --repaint times one refresh of the shown window with two new rows and new figures, laid out
// and painted, and counts the paint events per widget class, to see what a refresh repaints.
//
// --memory feeds the window's listener N rows (100 000 unless given) of a realistic survey
// (requests, replies, a damaged reply and some noise now and then), shown in batches, then N
// more, and prints the resident memory before, after the first N and after the second N (the
// ring is full: no more growth). No port is opened.
//
// --flood surveys the simulator with the console's window shown, has the simulator put B bytes
// of noise and F reply frames on the line over S seconds ("flood B F S"), once with the monitor
// closed and once with it open, and prints how long the event loop was kept from a 10 ms timer
// (the longest and the p99 gap between its ticks), the CPU time and how long the flood took to
// be read.
//
// --noise surveys the simulator and has it put B bytes a second of noise (100 000 unless given)
// on the line between the replies for S seconds (30 unless given), once with a new monitor
// hidden and once with one shown, and prints how fast the resident memory grew, with the rows
// the monitor made and the bytes each row added. Shown, the table's cache of laid-out cells
// (bounded) adds to the figure until it is full.
//
// --startup measures what the monitor's gathering from the console's start costs while its
// window is never opened: the console's CPU with and without a TrafficLog, in alternating
// turns of S/4 seconds each (60 s unless given), first idle (a port open, no survey), then
// during a survey of the simulator.

#include <malloc.h>

#include <CLI/CLI.hpp>
#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "monitor/monitor_window.h"
#include "protocol/command_catalogue.h"
#include "protocol/device_codec.h"
#include "protocol/frame_codec.h"
#include "protocol/reply_reading.h"
#include "serial/qt_com_port.h"
#include "support/event_loop.h"
#include "support/live_console.h"
#include "support/process_stats.h"
#include "support/sim_process.h"
#include "traffic/traffic_log.h"

namespace {

using namespace veltor;
using namespace veltor::test;

double MiB(long kib) { return static_cast<double>(kib) / 1024.0; }

long SettledResidentKiB() {
  RunEvents(200);
  malloc_trim(0);
  return ResidentKiB();
}

// One survey step for row making: a poll and its reply, sometimes damaged, sometimes noise.
void FeedSurveyStep(ExchangeObserver& observer, std::int64_t step, std::int64_t& rows) {
  static RequestTracker tracker;  // matches as the engine does before it hands frames out
  const std::int64_t t = step * 220'000;
  const std::uint16_t code = kPollRotation[static_cast<std::size_t>(step % 8)];
  const Request request = BuildRequest("01", code);
  FrameWritten sent;
  sent.TimeUs = t;
  sent.WallMs = 1'766'000'000'000 + t / 1000;
  sent.Wire = request.WireFrame;
  sent.Payload = request.Payload;
  sent.Code = code;
  sent.Address = 1;
  sent.Match = tracker.Sent(sent);
  observer.FrameSent(sent);
  ++rows;

  const bool alarm = code == command::kAsymmetryReport || code == command::kOvercurrentReport;
  const std::string data = alarm ? "00002800290029" : "0029";
  const std::string body = "011" + std::to_string(data.size() / 2) + "000" + ByteHex(code).substr(1) + data;
  std::string payload = body + ComputeCrc(body);
  FrameReceived reply;
  reply.TimeUs = t + 30'000;
  reply.WallMs = sent.WallMs + 30;
  if (step % 50 == 7) {
    reply.ReceivedChecksum = "0000";
    reply.ExpectedChecksum = payload.substr(payload.size() - 4);
    payload.replace(payload.size() - 4, 4, "0000");
    reply.Verdict = FrameVerdict::ChecksumMismatch;
  }
  // As the engine reads it: the fields (unverified under a mismatch) and the value.
  const ReplyReading reading = ReadReply(payload);
  reply.Fields = reading.Fields;
  reply.FieldsRead = reading.FieldsRead;
  reply.Value = ReadReplyValue(reading.Fields.CommandCode, reading.Fields.Data);
  reply.Payload = payload;
  reply.Raw = EncodeReplyFrame(payload);
  reply.Match = tracker.Received(reply);
  observer.FrameReceivedEvent(reply);
  ++rows;
  if (step % 40 == 3) {
    observer.NoiseReceivedEvent(NoiseReceived{t + 60'000, reply.WallMs + 30, "\x7f\x12noise\xff"});
    ++rows;
  }
}

int Memory(long rowsWanted) {
  QtComPort port(QStringList{});
  Exchange engine(port);
  auto window = std::make_unique<MonitorWindow>(engine);
  window->show();
  window->Refresh();
  const long before = SettledResidentKiB();
  std::int64_t step = 0;
  std::int64_t rows = 0;
  const double cpuStart = CpuSeconds();
  auto fill = [&](std::int64_t until) {
    while (rows < until) {
      FeedSurveyStep(window->Observer(), step++, rows);
      if (step % 1000 == 0) window->Refresh();
    }
    window->Refresh();
  };
  fill(rowsWanted);
  const double cpuFill = CpuSeconds() - cpuStart;
  const long full = SettledResidentKiB();
  fill(2 * rowsWanted);
  const long again = SettledResidentKiB();

  std::printf("bench_monitor --memory: %lld rows made, %zu kept\n\n", static_cast<long long>(rows), window->Model().Size());
  std::printf("%-44s %12s %12s\n", "figure", "measured", "target");
  std::printf("%-44s %12.1f %12s\n", "resident before (MiB)", MiB(before), "");
  std::printf("%-44s %12.1f %12s\n", "resident with a full ring (MiB)", MiB(full), "");
  std::printf("%-44s %12.1f %12s\n", "growth for the full ring (MiB)", MiB(full - before), "<= 40");
  std::printf("%-44s %12.1f %12s\n", "growth after as many rows again (MiB)", MiB(again - full), "~0");
  std::printf("%-44s %12.0f %12s\n", "bytes per row", 1024.0 * static_cast<double>(full - before) / static_cast<double>(rowsWanted), "");
  std::printf("%-44s %12.2f %12s\n", "CPU per 1000 rows made and shown (ms)", 1e6 * cpuFill / static_cast<double>(rowsWanted), "");
  return 0;
}

// The cost of one refresh of the shown window during a survey: two new rows (a poll and its
// reply) and the figures, laid out and painted.
struct PaintCounter : QObject {
  std::map<std::string, int> Paints;
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++Paints[object->metaObject()->className()];
    return false;
  }
};

int Repaint(int batches) {
  PaintCounter counter;  // which widgets a refresh repaints
  qApp->installEventFilter(&counter);
  QtComPort port(QStringList{});
  Exchange engine(port);
  MonitorWindow window(engine);
  window.resize(1180, 640);
  window.show();
  std::int64_t step = 0;
  std::int64_t rows = 0;
  for (int i = 0; i < 200; ++i) FeedSurveyStep(window.Observer(), step++, rows);
  window.Refresh();
  RunEvents(300);
  std::vector<double> times;
  const double cpuStart = CpuSeconds();
  for (int i = 0; i < batches; ++i) {
    FeedSurveyStep(window.Observer(), step++, rows);
    QElapsedTimer clock;
    clock.start();
    window.Refresh();
    // Layout requests, then the repaint of whatever the refresh marked for it.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    times.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e3);
  }
  const double cpu = CpuSeconds() - cpuStart;
  for (const auto& [name, count] : counter.Paints) std::printf("  %s painted %d times\n", name.c_str(), count);
  std::sort(times.begin(), times.end());
  std::printf("bench_monitor --repaint: %d refreshes of a shown window, 2 or 3 new rows each\n\n", batches);
  std::printf("%-44s %12s\n", "figure", "measured");
  std::printf("%-44s %12.1f\n", "refresh and repaint, median (us)", times[times.size() / 2]);
  std::printf("%-44s %12.1f\n", "refresh and repaint, p95 (us)", times[times.size() * 95 / 100]);
  std::printf("%-44s %12.1f\n", "CPU per refresh (us)", 1e6 * cpu / batches);
  return 0;
}

struct FloodRun {
  double ReadSeconds = 0;  // from the command until every byte and frame was read
  double MaxGapMs = 0;
  double P99GapMs = 0;
  double CpuSeconds = 0;
  std::size_t Rows = 0;
  bool Complete = false;
};

FloodRun Flood(SimProcess& sim, LiveConsole& console, bool withMonitor, long bytes, long frames, double seconds) {
  std::unique_ptr<MonitorWindow> monitor;
  if (withMonitor) {
    monitor = std::make_unique<MonitorWindow>(console.Form().Engine);
    monitor->show();
  }
  RunEvents(500);
  std::vector<double> gaps;
  QElapsedTimer sinceTick;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    gaps.push_back(static_cast<double>(sinceTick.nsecsElapsed()) / 1e6);
    sinceTick.restart();
  });
  const int repliesBefore = console.Form().Engine.ReplyCount;
  FloodRun run;
  QElapsedTimer clock;
  clock.start();
  const double cpuStart = CpuSeconds();
  sinceTick.start();
  ticker.start(10);
  sim.Command(QStringLiteral("flood %1 %2 %3").arg(bytes).arg(frames).arg(seconds));
  // Every frame of the flood is a reply the engine accepts; the noise is seen by the monitor.
  QDeadlineTimer deadline(static_cast<qint64>(seconds * 1000) + 30'000);
  auto done = [&] {
    const bool framesRead = console.Form().Engine.ReplyCount - repliesBefore >= frames;
    return framesRead && (!monitor || monitor->Statistics().NoiseBytes >= bytes);
  };
  while (!done() && !deadline.hasExpired()) RunEvents(5);
  run.Complete = done();
  run.ReadSeconds = static_cast<double>(clock.elapsed()) / 1000.0;
  run.CpuSeconds = CpuSeconds() - cpuStart;
  ticker.stop();
  if (!gaps.empty()) {
    std::sort(gaps.begin(), gaps.end());
    run.MaxGapMs = gaps.back();
    run.P99GapMs = gaps[std::min(gaps.size() - 1, static_cast<std::size_t>(0.99 * static_cast<double>(gaps.size())))];
  }
  if (monitor) {
    monitor->Refresh();
    run.Rows = monitor->Model().Size();
  }
  return run;
}

int FloodBench(const QString& simPath, long bytes, long frames, double seconds) {
  SimProcess sim(simPath, {QStringLiteral("--quiet")});
  if (!sim.Start()) {
    std::fprintf(stderr, "bench_monitor: %s\n", sim.Error().toStdString().c_str());
    return 1;
  }
  LiveConsole console(sim.PtyPath());
  console.Form().show();
  if (!console.OpenPort(sim.PtyPath(), 9600) || !console.StartSurvey(QStringLiteral("001"))) {
    std::fprintf(stderr, "bench_monitor: the console did not start surveying\n");
    return 1;
  }
  const FloodRun closed = Flood(sim, console, false, bytes, frames, seconds);
  const FloodRun open = Flood(sim, console, true, bytes, frames, seconds);
  console.StopSurvey();

  std::printf("bench_monitor --flood: %ld bytes of noise and %ld frames over %.1f s, during a survey\n\n", bytes, frames,
              seconds);
  std::printf("%-40s %14s %14s\n", "figure", "monitor closed", "monitor open");
  std::printf("%-40s %14s %14s\n", "all read", closed.Complete ? "yes" : "NO", open.Complete ? "yes" : "NO");
  std::printf("%-40s %14.2f %14.2f\n", "time to read the flood (s)", closed.ReadSeconds, open.ReadSeconds);
  std::printf("%-40s %14.1f %14.1f\n", "longest wait of a 10 ms timer (ms)", closed.MaxGapMs, open.MaxGapMs);
  std::printf("%-40s %14.1f %14.1f\n", "p99 wait of a 10 ms timer (ms)", closed.P99GapMs, open.P99GapMs);
  std::printf("%-40s %14.2f %14.2f\n", "console CPU during it (s)", closed.CpuSeconds, open.CpuSeconds);
  std::printf("%-40s %14s %14zu\n", "rows in the monitor", "-", open.Rows);
  return closed.Complete && open.Complete ? 0 : 1;
}

struct NoiseRun {
  bool Complete = false;
  double Seconds = 0;
  std::int64_t NoiseBytes = 0;
  std::size_t Rows = 0;
  long GrowthKiB = 0;
};

// One turn of noise with a new monitor, shown or not: what the resident memory grew by.
NoiseRun NoiseTurn(SimProcess& sim, LiveConsole& console, bool shown, long rate, double seconds) {
  auto monitor = std::make_unique<MonitorWindow>(console.Form().Engine);
  if (shown) monitor->show();
  RunEvents(1000);
  monitor->Refresh();
  NoiseRun run;
  const long before = SettledResidentKiB();
  const std::size_t rowsBefore = monitor->Model().Size();
  const std::int64_t noiseBefore = monitor->Statistics().NoiseBytes;
  QElapsedTimer clock;
  clock.start();
  // Waited out first: asking the simulator's state all along would grow this process's copy of
  // its output, not the monitor.
  run.Complete = sim.StartFlood(static_cast<long>(static_cast<double>(rate) * seconds), 0, seconds);
  RunEvents(static_cast<int>(seconds * 1000));
  run.Complete = run.Complete && sim.WaitForFloodEnd(30'000);
  run.Seconds = static_cast<double>(clock.elapsed()) / 1000.0;
  monitor->Refresh();
  run.GrowthKiB = SettledResidentKiB() - before;
  run.Rows = monitor->Model().Size() - rowsBefore;
  run.NoiseBytes = monitor->Statistics().NoiseBytes - noiseBefore;
  return run;
}

int NoiseBench(const QString& simPath, long rate, double seconds) {
  SimProcess sim(simPath, {QStringLiteral("--quiet")});
  if (!sim.Start()) {
    std::fprintf(stderr, "bench_monitor: %s\n", sim.Error().toStdString().c_str());
    return 1;
  }
  LiveConsole console(sim.PtyPath());
  console.Form().show();
  if (!console.OpenPort(sim.PtyPath(), 9600) || !console.StartSurvey(QStringLiteral("001"))) {
    std::fprintf(stderr, "bench_monitor: the console did not start surveying\n");
    return 1;
  }
  RunEvents(2000);
  const NoiseRun hidden = NoiseTurn(sim, console, false, rate, seconds);
  const NoiseRun shown = NoiseTurn(sim, console, true, rate, seconds);
  console.StopSurvey();

  auto perSecond = [](const NoiseRun& r) { return static_cast<double>(r.GrowthKiB) / r.Seconds; };
  auto perRow = [](const NoiseRun& r) {
    return r.Rows == 0 ? 0.0 : 1024.0 * static_cast<double>(r.GrowthKiB) / static_cast<double>(r.Rows);
  };
  std::printf("bench_monitor --noise: %ld bytes of noise a second for %.0f s during a survey\n\n", rate, seconds);
  std::printf("%-40s %14s %14s\n", "figure", "window hidden", "window shown");
  std::printf("%-40s %14s %14s\n", "flood complete", hidden.Complete ? "yes" : "NO", shown.Complete ? "yes" : "NO");
  std::printf("%-40s %14.1f %14.1f\n", "time it took (s)", hidden.Seconds, shown.Seconds);
  std::printf("%-40s %14lld %14lld\n", "noise bytes seen", static_cast<long long>(hidden.NoiseBytes),
              static_cast<long long>(shown.NoiseBytes));
  std::printf("%-40s %14zu %14zu\n", "rows made", hidden.Rows, shown.Rows);
  std::printf("%-40s %14.1f %14.1f\n", "resident growth (KiB/s)", perSecond(hidden), perSecond(shown));
  std::printf("%-40s %14.0f %14.0f\n", "bytes per row made", perRow(hidden), perRow(shown));
  return hidden.Complete && shown.Complete ? 0 : 1;
}

// The console's CPU share (% of a core) over turns without and with a capture, alternating.
std::pair<double, double> CaptureTurns(LiveConsole& console, double seconds) {
  const int turnMs = static_cast<int>(seconds * 1000 / 4);
  double cpu[2] = {0, 0};
  double wall[2] = {0, 0};
  for (int turn = 0; turn < 4; ++turn) {
    const bool with = turn % 2 == 1;
    std::unique_ptr<TrafficLog> capture;
    if (with) capture = std::make_unique<TrafficLog>(console.Form().Engine);
    QElapsedTimer clock;
    clock.start();
    const double before = CpuSeconds();
    RunEvents(turnMs);
    cpu[with] += CpuSeconds() - before;
    wall[with] += static_cast<double>(clock.elapsed()) / 1000.0;
  }
  return {100.0 * cpu[0] / wall[0], 100.0 * cpu[1] / wall[1]};
}

int StartupBench(const QString& simPath, double seconds) {
  SimProcess sim(simPath, {QStringLiteral("--quiet")});
  if (!sim.Start()) {
    std::fprintf(stderr, "bench_monitor: %s\n", sim.Error().toStdString().c_str());
    return 1;
  }
  LiveConsole console(sim.PtyPath());
  console.Form().show();
  if (!console.OpenPort(sim.PtyPath(), 9600)) {
    std::fprintf(stderr, "bench_monitor: the console did not open the port\n");
    return 1;
  }
  RunEvents(1000);
  const auto idle = CaptureTurns(console, seconds);
  if (!console.StartSurvey(QStringLiteral("001"))) {
    std::fprintf(stderr, "bench_monitor: the console did not start surveying\n");
    return 1;
  }
  RunEvents(2000);
  const auto survey = CaptureTurns(console, seconds);
  console.StopSurvey();

  std::printf("bench_monitor --startup: the monitor's gathering with its window never opened, turns of %.1f s\n\n",
              seconds / 4);
  std::printf("%-36s %12s %12s %12s %10s\n", "console CPU (% of a core)", "without", "with", "its share", "target");
  std::printf("%-36s %12.3f %12.3f %12.3f %10s\n", "idle (port open, no survey)", idle.first, idle.second,
              idle.second - idle.first, "< 0.05");
  std::printf("%-36s %12.3f %12.3f %12.3f %10s\n", "surveying, 9600 baud", survey.first, survey.second,
              survey.second - survey.first, "");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  CLI::App cli("The line monitor's memory with a full ring, and a flood through the simulator");
  bool memory = false;
  bool flood = false;
  bool repaint = false;
  bool noise = false;
  bool startup = false;
  long noiseRate = 100'000;
  long rows = 100'000;
  long bytes = 1'000'000;
  long frames = 10'000;
  double seconds = 0;
  std::string sim;
  cli.add_flag("--memory", memory, "resident memory of a full ring");
  cli.add_flag("--flood", flood, "a flood through the simulator, monitor closed and open");
  cli.add_flag("--repaint", repaint, "the cost of one refresh of the shown window");
  cli.add_flag("--noise", noise, "memory growth by noise on the line during a survey");
  cli.add_flag("--startup", startup, "the cost of gathering from start-up with the window never opened");
  cli.add_option("--noise-rate", noiseRate, "noise bytes a second (--noise)")->check(CLI::Range(1000L, 1'000'000L));
  cli.add_option("--rows", rows, "rows of the ring (--memory)")->check(CLI::Range(1000L, 1'000'000L));
  cli.add_option("--bytes", bytes, "noise bytes of the flood")->check(CLI::Range(0L, 10'000'000L));
  cli.add_option("--frames", frames, "frames of the flood")->check(CLI::Range(0L, 100'000L));
  cli.add_option("--seconds", seconds, "length of the flood (default 1 s; --noise: 30 s; --startup: 60 s)")->check(CLI::Range(0.1, 600.0));
  cli.add_option("--sim", sim, "path of veltor-sim (default: beside this program)");
  CLI11_PARSE(cli, argc, argv);
  if (memory + flood + repaint + noise + startup != 1) {
    std::fprintf(stderr, "bench_monitor: give one of --memory, --flood, --repaint, --noise and --startup\n");
    return 2;
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Veltor-bench"));
  if (memory) return Memory(rows);
  if (repaint) return Repaint(400);
  const QString simPath = sim.empty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/veltor-sim")
                                      : QString::fromStdString(sim);
  if (noise) return NoiseBench(simPath, noiseRate, seconds > 0 ? seconds : 30.0);
  if (startup) return StartupBench(simPath, seconds > 0 ? seconds : 60.0);
  return FloodBench(simPath, bytes, frames, seconds > 0 ? seconds : 1.0);
}
