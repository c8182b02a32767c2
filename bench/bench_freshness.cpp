// bench_freshness: how old each value is when it is published, for `--interval 220` and
// `--interval line`, on an 8- and a 32-unit simulated bus at 9600 and 19200 baud, all side by
// side: every variant has its own simulator (with the line's real timing) and its own
// `veltor-cli watch`, all started together and measured over the same window.
//
//   bench_freshness [--seconds N] [--units LIST] [--rates LIST] [--cli PATH] [--sim PATH]
//
// A publication is a record of veltor-cli watch, the same record the gateway publishes as a
// unit's state. A value's age at publication runs from the first character of the reply that
// carried it (the simulator's traffic log) to the record's time; "refreshed every" is the time
// between two publications of a value, and "oldest seen" the age a value reaches just before
// its next publication replaces it: for the phase currents, starter and alarms, and apart for
// the control mode and protection current, which the line's default plan asks every 4th
// rotation. Collisions are the simulator's count: requests that went on the line
// while a unit was answering.

#include <CLI/CLI.hpp>
#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "child_figures.h"
#include "support/sim_process.h"

namespace {

using namespace veltor::test;

// The record's fields that carry each polled value, by command code 1 to 8.
const char* const kValueFields[] = {"phase_a", "phase_b",         "phase_c",           "starter",
                                    "mode",    "asymmetry_alarm", "overcurrent_alarm", "protection"};

// The simulator's reply lines: (unit, code) -> times (ms since local midnight), in order.
std::map<std::pair<int, int>, std::vector<std::int64_t>> ReplyTimes(const QString& log) {
  std::map<std::pair<int, int>, std::vector<std::int64_t>> replies;
  std::ifstream in(log.toStdString());
  for (std::string line; std::getline(in, line);) {
    std::int64_t dayMs = 0;
    std::string text;
    if (!ReadReplyLine(line, dayMs, text) || text.size() < 8) continue;
    const int unit = static_cast<int>(std::strtol(text.substr(0, 2).c_str(), nullptr, 16));
    const int code = static_cast<int>(std::strtol(text.substr(4, 4).c_str(), nullptr, 16));
    replies[{unit, code}].push_back(dayMs);
  }
  return replies;
}

struct Variant {
  int Units = 8;
  int Rate = 9600;
  std::string Interval;  // "220" or "line"
  QString Log;
  QString RecordFile;  // the watch's output
  std::unique_ptr<SimProcess> Sim;
  std::unique_ptr<QProcess> Cli;
  // Results.
  Stats Age, Refresh, Oldest, SlowRefresh, SlowOldest;
  std::size_t Records = 0;
  std::string Collisions = "?";
};

void Measure(Variant& v, const QString& out, double warmupMs) {
  const auto replies = ReplyTimes(v.Log);
  std::vector<double> ages, refresh, oldest, slowRefresh, slowOldest;
  // Each value's last publication: its record's time and its age then.
  std::map<std::pair<int, int>, std::pair<std::int64_t, double>> lastValue;
  std::int64_t firstMs = -1;
  for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    const QJsonObject record = QJsonDocument::fromJson(line.toUtf8()).object();
    const int unit = record.value("number").toInt();
    const std::int64_t recordMs =
        QDateTime::fromString(record.value("time").toString(), Qt::ISODateWithMs).toMSecsSinceEpoch();
    if (firstMs < 0) firstMs = recordMs;
    // Start-up is not steady state: every unit's first round is left out.
    const bool measured = recordMs - firstMs >= static_cast<std::int64_t>(warmupMs);
    if (measured) ++v.Records;
    const std::int64_t recordDay = LocalDayMs(recordMs);
    for (int code = 1; code <= 8; ++code) {
      if (record.value(kValueFields[code - 1]).isNull()) continue;
      const auto found = replies.find({unit, code});
      if (found == replies.end()) continue;
      const auto after = std::upper_bound(found->second.begin(), found->second.end(), recordDay);
      if (after == found->second.begin()) continue;
      const double age = static_cast<double>((recordDay - *(after - 1) + kDayMs) % kDayMs);
      const auto previous = lastValue.find({unit, code});
      if (measured && previous != lastValue.end()) {
        // Until now a subscriber had the value of the publication before, ageing all the while.
        const double gap = static_cast<double>(recordMs - previous->second.first);
        const bool slow = code == 5 || code == 8;  // control mode, protection current
        (slow ? slowRefresh : refresh).push_back(gap);
        (slow ? slowOldest : oldest).push_back(previous->second.second + gap);
      }
      if (measured) ages.push_back(age);
      lastValue[{unit, code}] = {recordMs, age};
    }
  }
  v.Age = Summary(ages);
  v.Refresh = Summary(refresh);
  v.Oldest = Summary(oldest);
  v.SlowRefresh = Summary(slowRefresh);
  v.SlowOldest = Summary(slowOldest);
}

std::vector<int> IntList(const std::string& text) {
  std::vector<int> out;
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t end = std::min(text.find(',', begin), text.size());
    out.push_back(std::stoi(text.substr(begin, end - begin)));
    begin = end + 1;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  double seconds = 180;
  std::string unitList = "8,32";
  std::string rateList = "9600,19200";
  std::string cli = SiblingProgram("veltor-cli");
  std::string sim = SiblingProgram("veltor-sim");
  CLI::App options("bench_freshness: the age of each value at publication, --interval 220 against line, side by side");
  options.add_option("--seconds", seconds, "length of the run (the first round of each bus is left out)")
      ->check(CLI::Range(30.0, 86400.0))
      ->capture_default_str();
  options.add_option("--units", unitList, "bus sizes, units numbered from 1")->capture_default_str();
  options.add_option("--rates", rateList, "line rates")->capture_default_str();
  options.add_option("--cli", cli, "veltor-cli to run");
  options.add_option("--sim", sim, "veltor-sim to run");
  CLI11_PARSE(options, argc, argv);

  QTemporaryDir dir;
  std::vector<Variant> variants;
  for (int units : IntList(unitList)) {
    for (int rate : IntList(rateList)) {
      for (const char* interval : {"220", "line"}) {
        Variant v;
        v.Units = units;
        v.Rate = rate;
        v.Interval = interval;
        v.Log = dir.filePath(QStringLiteral("traffic-%1-%2-%3.log").arg(units).arg(rate).arg(interval));
        v.RecordFile = dir.filePath(QStringLiteral("records-%1-%2-%3.json").arg(units).arg(rate).arg(interval));
        variants.push_back(std::move(v));
      }
    }
  }
  for (Variant& v : variants) {
    v.Sim = std::make_unique<SimProcess>(
        QString::fromStdString(sim),
        QStringList{"--number", QStringLiteral("1-%1").arg(v.Units), "--rate", QString::number(v.Rate), "--log", v.Log,
                    "--quiet"});
    if (!v.Sim->Start()) {
      std::fprintf(stderr, "bench_freshness: %s\n", v.Sim->Error().toLocal8Bit().constData());
      return 1;
    }
  }
  for (Variant& v : variants) {
    v.Cli = std::make_unique<QProcess>();
    v.Cli->setStandardOutputFile(v.RecordFile);
    v.Cli->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    v.Cli->start(QString::fromStdString(cli),
                 {"watch", "-p", v.Sim->PtyPath(), "-b", QString::number(v.Rate), "-n",
                  QStringLiteral("1-%1").arg(v.Units), "--interval", QString::fromStdString(v.Interval), "--duration",
                  QString::number(seconds), "--format", "json", "--quiet"});
  }
  QDeadlineTimer deadline(static_cast<qint64>(seconds * 1000) + 60000);
  for (Variant& v : variants) {
    while (v.Cli->state() != QProcess::NotRunning && !deadline.hasExpired()) v.Cli->waitForFinished(100);
  }
  for (Variant& v : variants) {
    // A 220 ms bus's first round takes units x 8 x 220 ms; the line's is shorter.
    const double warmupMs = v.Units * 8 * 220.0 + 1000;
    if (v.Cli->state() != QProcess::NotRunning || v.Cli->exitCode() != 0) {
      std::fprintf(stderr, "bench_freshness: watch of %d units at %d baud, --interval %s, did not end well\n", v.Units,
                   v.Rate, v.Interval.c_str());
    }
    v.Collisions = v.Sim->Status().value(QStringLiteral("counters.collisions"), QStringLiteral("?")).toStdString();
    v.Sim->Stop();
    QFile records(v.RecordFile);
    records.open(QIODevice::ReadOnly);
    Measure(v, QString::fromUtf8(records.readAll()), std::min(warmupMs, seconds * 500));
  }

  std::printf("bench_freshness: %.0f s, every variant at once, each on its own simulated bus\n", seconds);
  std::printf("%5s %6s %8s %8s | %-26s | %-18s | %-18s | %-18s | %s\n", "units", "baud", "interval", "records",
              "age at publication, ms", "refreshed every, ms", "oldest seen, ms", "mode, protection", "collisions");
  std::printf("%5s %6s %8s %8s | %8s %8s %8s | %8s %9s | %8s %9s | %8s %9s |\n", "", "", "", "", "median", "p95", "max",
              "median", "max", "median", "max", "refresh", "oldest");
  for (const Variant& v : variants) {
    std::printf("%5d %6d %8s %8zu | %8.0f %8.0f %8.0f | %8.0f %9.0f | %8.0f %9.0f | %8.0f %9.0f | %s\n", v.Units,
                v.Rate, v.Interval.c_str(), v.Records, v.Age.Median, v.Age.P95, v.Age.Max, v.Refresh.Median,
                v.Refresh.Max, v.Oldest.Median, v.Oldest.Max, v.SlowRefresh.Median, v.SlowOldest.Max,
                v.Collisions.c_str());
  }
  std::printf("fresher with line than with 220 ms (ratio of the 220 ms figure to the line's):\n");
  for (std::size_t i = 0; i + 1 < variants.size(); i += 2) {
    const Variant& fixed = variants[i];
    const Variant& line = variants[i + 1];
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf(
        "  %2d units at %5d baud: age at publication %.2fx (median), refreshed %.2fx (median), oldest seen %.2fx (max); "
        "mode and protection: oldest seen %.2fx (max)\n",
        fixed.Units, fixed.Rate, ratio(fixed.Age.Median, line.Age.Median), ratio(fixed.Refresh.Median, line.Refresh.Median),
        ratio(fixed.Oldest.Max, line.Oldest.Max), ratio(fixed.SlowOldest.Max, line.SlowOldest.Max));
  }
  return 0;
}
