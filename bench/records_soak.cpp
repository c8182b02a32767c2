// records_soak: a survey of the simulator with the recording on, the journal running and the
// trend tab shown, through a cycle of load changes, alarms and a silent stretch; then the
// checks that every completed rotation is one row (none lost, none twice) and that the file
// parses as CSV with the right columns; optionally the trend tab as a PNG picture.
//
//   records_soak [--minutes N | --seconds N] [--png FILE] [--png-window MIN] [--keep DIR] [--sim PATH]
//
// Exit status 0 when every check holds. The console runs in this process (offscreen), the
// simulator as a child on a pseudo-terminal.

#include <CLI/CLI.hpp>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTabWidget>
#include <QTemporaryDir>
#include <cstdio>
#include <string>
#include <vector>

#include "history/csv.h"
#include "monitor/monitor_window.h"
#include "console_history/console_history.h"
#include "support/event_loop.h"
#include "support/live_console.h"
#include "support/process_stats.h"
#include "support/sim_process.h"
#include "history_views/trend_view.h"

namespace {

using namespace veltor;
using namespace veltor::test;

// One cycle of the device's life, repeated for the length of the run: seconds into the cycle
// and the simulator command given then.
struct Step {
  int AtSeconds;
  const char* Command;
};
constexpr Step kCycle[] = {
    {0, "load 40 42 41"},
    {35, "load 65 63 66"},
    {70, "load 92 70 88"},  // phases too far apart: the asymmetry alarm
    {100, "load 60 61 59"},
    {125, "silent on"},
    {145, "silent off"},
    {165, "load 112 108 111"},  // above the protection current: the over-current alarm
    {195, "load 45 44 46"},
};
constexpr int kCycleSeconds = 225;

class RotationCounter : public ExchangeObserver {
 public:
  void RotationCompleted(const RotationEnd& /*end*/) override { ++Completed; }
  long long Completed = 0;
};

struct CsvCheck {
  long long Rows = 0;
  long long BadRows = 0;        // wrong number of fields or an unreadable time
  long long Duplicates = 0;     // a request count not above the row before
  long long EmptyRows = 0;      // rows without any value (no connection)
  bool HeaderRight = false;
};

CsvCheck CheckCsv(const QStringList& paths) {
  CsvCheck check;
  long long lastRequests = -1;
  QDateTime lastTime;
  for (const QString& path : paths) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) continue;
    const QList<QByteArray> lines = file.readAll().split('\n');
    bool header = true;
    for (const QByteArray& line : lines) {
      if (line.isEmpty()) continue;
      const QStringList fields = ParseCsvLine(QString::fromUtf8(line));
      if (header) {
        check.HeaderRight = fields == Recorder::Columns();
        header = false;
        continue;
      }
      ++check.Rows;
      const QDateTime time = QDateTime::fromString(fields.value(0), Qt::ISODateWithMs);
      if (fields.size() != Recorder::Columns().size() || !time.isValid() || (lastTime.isValid() && time <= lastTime)) {
        ++check.BadRows;
        continue;
      }
      lastTime = time;
      const long long requests = fields[17].toLongLong();
      if (requests <= lastRequests) ++check.Duplicates;
      lastRequests = requests;
      bool any = false;
      for (int i = 2; i <= 15; ++i) any = any || !fields[i].isEmpty();
      if (!any) ++check.EmptyRows;
    }
  }
  return check;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Veltor"));

  CLI::App cli{"Soak run of the recording, the journal and the trend against the simulator"};
  long minutes = 0;
  long seconds = 180;
  std::string png;
  int pngWindow = 10;
  std::string keep;
  std::string simPath = (QCoreApplication::applicationDirPath() + QStringLiteral("/veltor-sim")).toStdString();
  auto* minutesOption = cli.add_option("--minutes", minutes, "length of the run in minutes")->check(CLI::Range(1, 24 * 60));
  cli.add_option("--seconds", seconds, "length of the run in seconds (default 180)")
      ->check(CLI::Range(10, 24 * 3600))
      ->excludes(minutesOption);
  cli.add_option("--png", png, "write the trend tab to this PNG file at the end");
  cli.add_option("--png-window", pngWindow, "the trend's window for the picture, minutes")->check(CLI::IsMember({1, 10, 60}));
  cli.add_option("--keep", keep, "write the recording and the journal into this folder and keep them");
  cli.add_option("--sim", simPath, "the simulator program");
  CLI11_PARSE(cli, argc, argv);
  if (minutes > 0) seconds = minutes * 60;

  QTemporaryDir scratch;
  const QString folder = keep.empty() ? scratch.path() : QString::fromStdString(keep);
  QDir().mkpath(folder);

  SimProcess sim(QString::fromStdString(simPath), {QStringLiteral("--quiet")});
  if (!sim.Start()) {
    std::fprintf(stderr, "records_soak: %s\n", qPrintable(sim.Error()));
    return 1;
  }
  LiveConsole console(sim.PtyPath());
  ConsoleHistory history(console.Form(), QDir(folder).filePath(QStringLiteral("journal")));
  MonitorWindow monitor(console.Form().Engine);
  history.AddTabs(monitor);
  TrendView* trend = nullptr;
  for (int i = 0; i < monitor.Tabs().count(); ++i) {
    if (auto* view = dynamic_cast<TrendView*>(monitor.Tabs().widget(i))) trend = view;
  }
  monitor.resize(1000, 620);
  monitor.show();
  if (trend != nullptr) monitor.Tabs().setCurrentWidget(trend);
  RotationCounter counter;
  console.Form().Engine.AddObserver(&counter);

  const QString csv = QDir(folder).filePath(QStringLiteral("soak.csv"));
  if (!console.OpenPort(sim.PtyPath(), 9600) || !history.StartRecording(csv)) {
    std::fprintf(stderr, "records_soak: cannot open the line or the recording: %s\n",
                 qPrintable(history.Recording().LastError()));
    return 1;
  }
  if (!console.StartSurvey(QStringLiteral("001"))) {
    std::fprintf(stderr, "records_soak: the survey did not start\n");
    return 1;
  }

  const CpuTimes cpuStart = CpuUsed();
  QElapsedTimer clock;
  clock.start();
  std::size_t step = 0;
  long long cycleStart = 0;
  while (clock.elapsed() < seconds * 1000) {
    const long long into = clock.elapsed() / 1000 - cycleStart;
    if (step < std::size(kCycle) && into >= kCycle[step].AtSeconds) {
      sim.Command(QString::fromLatin1(kCycle[step].Command));
      ++step;
    }
    if (into >= kCycleSeconds) {
      cycleStart += kCycleSeconds;
      step = 0;
    }
    RunEvents(200);
  }
  const double cpu = CpuUsed().Total() - cpuStart.Total();
  const double elapsed = static_cast<double>(clock.elapsed()) / 1000.0;

  if (!png.empty() && trend != nullptr) {
    trend->SetWindowMinutes(pngWindow);
    QString error;
    if (!trend->ExportPng(QString::fromStdString(png), &error)) std::fprintf(stderr, "records_soak: %s\n", qPrintable(error));
  }
  console.StopSurvey();
  const long long completed = counter.Completed;
  const QString lastFile = history.Recording().FilePath();
  const long long written = history.Recording().Rows();
  history.StopRecording();
  console.Form().Engine.RemoveObserver(&counter);

  // A recording that crossed midnight continues in the day's own file.
  QStringList files{csv};
  if (lastFile != csv) files << lastFile;
  const CsvCheck check = CheckCsv(files);
  const std::size_t journalEntries = history.EventJournal().Entries().size();

  std::printf("run                      %.0f s, %lld completed rotations\n", elapsed, completed);
  std::printf("rows written             %lld (recorder), %lld (in the file)\n", written, check.Rows);
  std::printf("rows without any value   %lld (silent stretches)\n", check.EmptyRows);
  std::printf("bad rows / duplicates    %lld / %lld\n", check.BadRows, check.Duplicates);
  std::printf("journal entries          %zu\n", journalEntries);
  std::printf("trend samples            %zu\n", history.Trend().Size());
  std::printf("CPU, whole console       %.3f %% of one core (survey, recording, journal, trend tab shown)\n",
              100.0 * cpu / elapsed);
  std::printf("peak resident memory     %ld KiB\n", PeakResidentKiB());
  const bool ok = check.HeaderRight && check.BadRows == 0 && check.Duplicates == 0 && check.Rows == completed &&
                  written == completed && completed > 0 && console.Feedback().Events.empty();
  std::printf("%s\n", ok ? "PASS: every completed rotation is one row, and the file parses" : "FAIL");
  if (!console.Feedback().Events.empty()) std::printf("boxes shown: %s\n", console.Feedback().Events.front().c_str());
  return ok ? 0 : 1;
}
