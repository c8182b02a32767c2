// bench_records: what the recording, the journal and the trend cost, measured in this process
// with the engine's events fed as a survey produces them (eight polls, eight accepted replies,
// their values and counters per rotation), and set against one rotation's 1.76 s:
//   - recording + journal: CPU time per rotation, file writes included;
//   - the trend tab shown: per rotation, the store's new sample, the chart's redraw of the
//     chosen window and its paint, with a full day in the store;
//   - a day of trend data: the store's size and the resident memory it added.
//
//   bench_records [--rotations N] [--paints N]

#include <CLI/CLI.hpp>

#include <time.h>

#include <QApplication>
#include <QChartView>
#include <QTemporaryDir>
#include <QTimeZone>
#include <cstdio>

#include "history/journal.h"
#include "history/recorder.h"
#include "history/trend_store.h"
#include "protocol/command_catalogue.h"
#include "support/process_stats.h"
#include "history_views/trend_view.h"

namespace {

using namespace veltor;

constexpr double kRotationSeconds = 8 * 0.220;
constexpr std::int64_t kRotationMs = 1760;

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// One rotation's events as the engine sends them, to every observer given.
template <typename... Observers>
void FeedRotation(int n, Observers&... observers) {
  auto all = [&](auto&& event) { (event(static_cast<ExchangeObserver&>(observers)), ...); };
  all([](ExchangeObserver& o) { o.RotationStarted(); });
  for (int i = 0; i < 8; ++i) {
    FrameWritten sent;
    sent.Kind = FrameKind::Poll;
    sent.Address = 1;
    sent.Code = kPollRotation[static_cast<std::size_t>(i)];
    sent.Wire = "#3031313030303031A2B3\r";
    FrameReceived reply;
    reply.Fields.Address = 1;
    reply.Fields.CommandCode = sent.Code;
    reply.Raw = "#GHGGGGGHGGHIJKLMNO\r";
    const ExchangeCounters counters{8 * n + i + 1, 8 * n + i + 1, 0};
    const std::int32_t amps = 40 + (n + i) % 5;
    const AlarmReport report{0, amps, amps + 1, amps - 1};
    all([&](ExchangeObserver& o) {
      o.FrameSent(sent);
      o.CountersChanged(counters);
      o.FrameReceivedEvent(reply);
      o.ReplyAccepted(sent.Code);
      o.CountersChanged(counters);
      if (i < 3) o.PhaseCurrent(i, amps);
      if (i == 3) o.StarterState(1);
      if (i == 4) o.ControlMode(1);
      if (i == 5) o.AlarmReported(AlarmKind::Asymmetry, report);
      if (i == 6) o.AlarmReported(AlarmKind::Overcurrent, report);
      if (i == 7) o.ProtectionCurrent(100);
    });
  }
  all([](ExchangeObserver& o) { o.RotationCompleted(RotationEnd{}); });
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Veltor"));
  CLI::App cli{"Costs of the recording, the journal and the trend"};
  int rotations = 20000;
  int paints = 200;
  cli.add_option("--rotations", rotations, "rotations fed to the recorder and the journal")->check(CLI::Range(100, 10000000));
  cli.add_option("--paints", paints, "chart redraws per trend window")->check(CLI::Range(10, 100000));
  CLI11_PARSE(cli, argc, argv);

  QTemporaryDir dir;
  std::printf("%-44s %14s %14s\n", "", "per rotation", "of one core");
  auto report = [](const char* what, double seconds, int count) {
    const double each = seconds / count;
    std::printf("%-44s %11.1f us %13.4f%%\n", what, each * 1e6, 100.0 * each / kRotationSeconds);
  };

  {
    // A clock that moves one rotation a call, so rows carry distinct times as in a survey.
    std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    WallClock clock = [&now] { return QDateTime::fromMSecsSinceEpoch(now += kRotationMs); };
    Recorder recorder(clock);
    Journal journal(dir.filePath(QStringLiteral("journal")), clock);
    if (!recorder.Start(dir.filePath(QStringLiteral("bench.csv")))) {
      std::fprintf(stderr, "bench_records: %s\n", qPrintable(recorder.LastError()));
      return 1;
    }
    const double start = ThreadCpuSeconds();
    for (int n = 0; n < rotations; ++n) {
      FeedRotation(n, recorder, journal);
      // An event to journal now and then, as the link or the alarms change.
      if (n % 100 == 0) journal.LinkStateChanged(n % 200 == 0 ? LinkState::NoConnection : LinkState::Ok);
    }
    report("recording + journal", ThreadCpuSeconds() - start, rotations);
    std::printf("  (%lld rows written, %zu journal entries)\n", static_cast<long long>(recorder.Rows()),
                journal.Entries().size());
  }

  {
    Journal journal(QString(), SystemClock());
    const double start = ThreadCpuSeconds();
    for (int n = 0; n < rotations; ++n) FeedRotation(n, journal);
    report("journal alone (nothing to note)", ThreadCpuSeconds() - start, rotations);
  }

  // A day of rotations in the store.
  const long residentBefore = test::ResidentKiB();
  auto store = std::make_unique<TrendStore>();
  const std::int64_t end = QDateTime::currentMSecsSinceEpoch();
  const int perDay = static_cast<int>(TrendStore::kKeepMs / kRotationMs);
  const std::int64_t first = end - static_cast<std::int64_t>(perDay) * kRotationMs;
  {
    const double start = ThreadCpuSeconds();
    for (int n = 0; n < perDay; ++n) {
      veltor::RotationRecord rotation;
      rotation.Wall = QDateTime::fromMSecsSinceEpoch(first + n * kRotationMs, QTimeZone::utc());
      const int amps = 40 + (n / 300) % 60;
      rotation.Phase = {amps, amps + 2, amps - 1};
      rotation.Protection = 100;
      if ((n / 700) % 9 == 0) rotation.Overcurrent = AlarmReport{1, amps, amps, amps};
      if ((n / 500) % 13 == 0) {
        veltor::RotationRecord silent;
        silent.Wall = rotation.Wall;
        silent.WorstLink = LinkState::NoConnection;
        rotation = silent;
      }
      store->Add(rotation);
    }
    report("trend store, one sample", ThreadCpuSeconds() - start, perDay);
  }
  const long residentAfter = test::ResidentKiB();
  std::printf("a day of trend data: %zu rotations, %.2f MiB counted, %.2f MiB more resident\n", store->Size(),
              static_cast<double>(store->MemoryBytes()) / (1024.0 * 1024.0),
              static_cast<double>(residentAfter - residentBefore) / 1024.0);

  // The trend tab shown: each new rotation redraws the chosen window and paints it.
  std::int64_t now = end;
  TrendView view(*store, [&now] { return QDateTime::fromMSecsSinceEpoch(now); });
  view.resize(1000, 560);
  view.show();
  QApplication::processEvents();
  for (const int minutes : TrendView::kWindows) {
    view.SetWindowMinutes(minutes);
    QApplication::processEvents();
    const double start = ThreadCpuSeconds();
    for (int n = 0; n < paints; ++n) {
      now += kRotationMs;
      veltor::RotationRecord rotation;
      rotation.Wall = QDateTime::fromMSecsSinceEpoch(now, QTimeZone::utc());
      rotation.Phase = {50, 52, 49 + n % 3};
      rotation.Protection = 100;
      store->Add(rotation);  // redraws at the window's pace, as the tab is shown
      view.repaint();        // the paint, with the chart's deferred layout, as the screen asks for it
      QApplication::processEvents();
    }
    char what[64];
    std::snprintf(what, sizeof what, "trend tab shown, last %d min", minutes);
    report(what, ThreadCpuSeconds() - start, paints);
  }
  view.hide();
  {
    const double start = ThreadCpuSeconds();
    for (int n = 0; n < paints; ++n) {
      now += kRotationMs;
      veltor::RotationRecord rotation;
      rotation.Wall = QDateTime::fromMSecsSinceEpoch(now, QTimeZone::utc());
      rotation.Phase = {50, 52, 49};
      store->Add(rotation);
      QApplication::processEvents();
    }
    report("trend tab hidden (store only)", ThreadCpuSeconds() - start, paints);
  }
  return 0;
}
