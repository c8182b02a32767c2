// read and watch: the bus poller's records as they come.

#include <QString>
#include <map>
#include <optional>

#include "bus/bus_poller.h"
#include "bus/record_format.h"
#include "rotation/link_state.h"
#include "cli/commands.h"
#include "cli/session.h"
#include "exchange/link_keeper.h"

namespace veltor::cli {
namespace {

std::string Value(const std::optional<std::int32_t>& v) { return v ? std::to_string(*v) : "-"; }

std::string Alarm(const std::optional<AlarmReport>& a) {
  if (!a) return "-";
  return std::string(a->Flag != 0 ? "ALARM " : "no ") + std::to_string(a->PhaseA) + "/" +
         std::to_string(a->PhaseB) + "/" + std::to_string(a->PhaseC);
}

std::string TableHeader() {
  return QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9 %10 %11 %12 %13")
      .arg(QStringLiteral("number"), 6)
      .arg(QStringLiteral("rot"), 4)
      .arg(QStringLiteral("time"), -24)
      .arg(QStringLiteral("phase_a"), 7)
      .arg(QStringLiteral("phase_b"), 7)
      .arg(QStringLiteral("phase_c"), 7)
      .arg(QStringLiteral("starter"), -7)
      .arg(QStringLiteral("mode"), -6)
      .arg(QStringLiteral("asymmetry"), -18)
      .arg(QStringLiteral("overcurrent"), -18)
      .arg(QStringLiteral("prot"), 4)
      .arg(QStringLiteral("link"), -13)
      .arg(QStringLiteral("req/rep/err"))
      .toStdString();
}

std::string TableRow(const RotationRecord& r) {
  auto q = [](const std::string& s) { return QString::fromStdString(s); };
  const std::string counters = std::to_string(r.Counters.Requests) + "/" + std::to_string(r.Counters.Replies) +
                               "/" + std::to_string(r.Counters.Errors);
  return QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9 %10 %11 %12 %13")
      .arg(r.Number.value_or(0), 6)
      .arg(r.Rotation, 4)
      .arg(q(UtcTimeText(r.WallMs())), -24)
      .arg(q(Value(r.Phase[0])), 7)
      .arg(q(Value(r.Phase[1])), 7)
      .arg(q(Value(r.Phase[2])), 7)
      .arg(QLatin1String(!r.Starter ? "-" : *r.Starter != 0 ? "on" : "off"), -7)
      .arg(QLatin1String(!r.Mode ? "-" : *r.Mode != 0 ? "remote" : "local"), -6)
      .arg(q(Alarm(r.Asymmetry)), -18)
      .arg(q(Alarm(r.Overcurrent)), -18)
      .arg(q(Value(r.Protection)), 4)
      .arg(QLatin1String(LinkStateKey(r.EndLink)), -13)
      .arg(q(counters))
      .toStdString();
}

}  // namespace

int RunWatch(const CommonOptions& common, const std::vector<std::int32_t>& numbers, int rotations,
             double durationSeconds, bool reconnect, const PaceOptions& pace, bool once) {
  Session session(common);
  if (const int status = session.Begin(common.Baud); status != kExitDone) return status;

  BusPoller poller(session.Engine(), numbers);
  PaceOptions paced = pace;
  if (once) {
    // One rotation: nothing to wait for before the first request or after the last reply.
    poller.SetFirstPollAtOnce(true);
    paced.Pace.EndRotationAtLastReply = true;
  }
  ApplyPace(poller, paced);
  // The window's policy: the same adapter found again under whatever name it comes back.
  std::optional<LinkKeeper> keeper;
  if (reconnect) {
    keeper.emplace(session.Engine());
    keeper->PortOpened();
    poller.SetResumeOnPortBack(true);
    poller.OnPortBack = [&](const std::string& port) { session.Note("port " + port + " is back; polling resumes"); };
  }
  std::map<std::int32_t, int> records;
  std::map<std::int32_t, bool> answered;
  std::size_t complete = 0;  // devices with all their rotations

  if (common.Format == OutputFormat::Table) session.Out().Line(TableHeader());
  if (common.Format == OutputFormat::Csv) session.Out().Line(RecordCsvHeader());

  auto statusAtEnd = [&] {
    int status = kExitDone;
    for (std::int32_t n : numbers) {
      if (!answered[n]) {
        session.Error("device " + std::to_string(n) + " did not answer on " + common.Port + " at " +
                      std::to_string(common.Baud) + " baud");
        status = kExitNoAnswer;
      }
    }
    return status;
  };

  poller.OnRecord = [&](const RotationRecord& record) {
    switch (common.Format) {
      case OutputFormat::Table:
        session.Out().Line(TableRow(record));
        break;
      case OutputFormat::Json:
        session.Out().Line(RecordToJson(record));
        break;
      case OutputFormat::Csv:
        session.Out().Line(RecordToCsv(record));
        break;
    }
    if (record.AnyValue()) answered[record.Number.value_or(0)] = true;
    if (rotations > 0 && ++records[record.Number.value_or(0)] == rotations && ++complete == numbers.size()) {
      if (keeper) keeper->Forget();
      poller.Stop();
      session.Finish(statusAtEnd());
    }
  };
  poller.OnPortLost = [&](const std::string& message) {
    if (reconnect) {
      session.Error("the port was lost: " + message + "; waiting for it to return");
      return;
    }
    session.Error("the port was lost: " + message);
    session.Finish(kExitPort);
  };
  session.OnInterrupt = [&] {
    if (keeper) keeper->Forget();
    poller.Stop();
    session.Note("interrupted");
  };
  if (durationSeconds > 0) {
    session.After(static_cast<int>(durationSeconds * 1000), [&] {
      if (keeper) keeper->Forget();
      poller.Stop();
      session.Finish(statusAtEnd());
    });
  }

  poller.Start();
  return session.Exec();
}

}  // namespace veltor::cli
