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
#include "toolkit/text_formats.h"

namespace veltor::cli {
namespace {

// The dash keeps a value that was not read apart from a real 0.
std::string Value(const std::optional<std::int32_t>& v) { return v ? std::to_string(*v) : "-"; }

// A flag of 1 with phases 12, 13 and 40 gives "ALARM 12/13/40", a flag of 0 "no 12/13/40", and no
// report a dash.
std::string Alarm(const std::optional<AlarmReport>& a) {
  if (!a) return "-";
  return std::string(a->Flag != 0 ? "ALARM " : "no ") + std::to_string(a->PhaseA) + "/" +
         std::to_string(a->PhaseB) + "/" + std::to_string(a->PhaseC);
}

// `labelled`: a column for the units' names after the number.
std::string TableHeader(bool labelled) {
  // The widths must stay the same as in TableRow or the columns drift apart; a negative width
  // aligns to the left. "%2%3" has no blank between because the name cell brings its own, and so
  // vanishes without a trace when there are no names.
  return QStringLiteral("%1 %2%3 %4 %5 %6 %7 %8 %9 %10 %11 %12 %13 %14")
      .arg(QStringLiteral("number"), 6)
      .arg(labelled ? QStringLiteral("%1 ").arg(QStringLiteral("name"), -24) : QString())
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

// `name`: the name column's text, when the table has one.
std::string TableRow(const RotationRecord& r, const std::optional<std::string>& name) {
  auto q = [](const std::string& s) { return QString::fromStdString(s); };
  const std::string counters = std::to_string(r.Counters.Requests) + "/" + std::to_string(r.Counters.Replies) +
                               "/" + std::to_string(r.Counters.Errors);
  return QStringLiteral("%1 %2%3 %4 %5 %6 %7 %8 %9 %10 %11 %12 %13 %14")
      .arg(r.Number.value_or(0), 6)
      .arg(name ? QStringLiteral("%1 ").arg(q(*name), -24) : QString())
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

// With names from a config file: "name" and "location" after the number, in every format.
std::string LabelCells(const UnitLabel& label) { return CsvField(label.Name) + "," + CsvField(label.Location); }

// "7,1,60" with the cells "Pump,Hall" becomes "7,Pump,Hall,1,60": the second substr starts at the
// comma and brings it along. A row with one field gets the cells at its end. The first field must
// hold no comma itself, which a unit number does not.
std::string WithAfterFirstField(const std::string& row, const std::string& cells) {
  const std::size_t comma = row.find(',');
  return comma == std::string::npos ? row + "," + cells : row.substr(0, comma + 1) + cells + row.substr(comma);
}

}  // namespace

// Sets up the poller and its callbacks, then hands control to the event loop. The callbacks refer
// to this function's local variables, which works because Exec returns only after the session has
// finished. A run ends by rotation count, duration, interrupt, a lost port or a failed write,
// whichever comes first.
int RunWatch(const CommonOptions& common, const std::vector<std::int32_t>& numbers, int rotations,
             double durationSeconds, bool reconnect, const PaceOptions& pace, bool once,
             const std::map<std::int32_t, UnitLabel>& labels) {
  Session session(common);
  if (const int status = session.Begin(common.Baud); status != kExitDone) return status;

  BusPoller poller(session.Engine(), numbers);
  // A copy, because the caller's pace is const and a single rotation changes it.
  PaceOptions paced = pace;
  if (once) {
    // One rotation: nothing to wait for before the first request or after the last reply.
    poller.SetFirstPollAtOnce(true);
    paced.Pace.EndRotationAtLastReply = true;
  }
  ApplyPace(poller, paced);
  // The window's policy: the same adapter found again under whatever name it comes back.
  std::optional<LinkKeeper> keeper;
  // Without reconnect the keeper stays empty, which is why each use further down tests it first.
  if (reconnect) {
    keeper.emplace(session.Engine());
    keeper->PortOpened();
    poller.SetResumeOnPortBack(true);
    poller.OnPortBack = [&](const std::string& port) { session.Note("port " + port + " is back; polling resumes"); };
  }
  // Records per device, counted whether or not they hold a value, so a silent device also
  // completes its rotations.
  std::map<std::int32_t, int> records;
  std::map<std::int32_t, bool> answered;
  std::size_t complete = 0;  // devices with all their rotations

  // Decided once for the whole run: a device without a label gets empty cells, so rows and header
  // keep the same columns.
  const bool labelled = !labels.empty();
  const auto labelOf = [&labels](const RotationRecord& record) {
    const auto found = labels.find(record.Number.value_or(0));
    return found == labels.end() ? UnitLabel{} : found->second;
  };
  // The comma is put in only when both parts are there, so a unit with just a location shows that
  // alone.
  const auto nameColumn = [](const UnitLabel& label) {
    return label.Name + (!label.Name.empty() && !label.Location.empty() ? ", " : "") + label.Location;
  };
  // Headers go out before polling starts, so they precede the first record. JSON has none.
  if (common.Format == OutputFormat::Table) session.Out().Line(TableHeader(labelled));
  if (common.Format == OutputFormat::Csv) {
    session.Out().Line(labelled ? WithAfterFirstField(RecordCsvHeader(), "name,location") : RecordCsvHeader());
  }

  auto statusAtEnd = [&] {
    int status = kExitDone;
    for (std::int32_t n : numbers) {
      // Goes through the devices asked for, not those heard from, so one that never sent a record
      // is reported as well.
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
        session.Out().Line(TableRow(record, labelled ? std::optional<std::string>(nameColumn(labelOf(record)))
                                                     : std::nullopt));
        break;
      case OutputFormat::Json:
        session.Out().Line(RecordToJson(record, labelOf(record)));
        break;
      case OutputFormat::Csv:
        session.Out().Line(labelled ? WithAfterFirstField(RecordToCsv(record), LabelCells(labelOf(record)))
                                    : RecordToCsv(record));
        break;
    }
    // A record without any value does not count as an answer; a device with only such records
    // makes the run end with kExitNoAnswer.
    if (record.AnyValue()) answered[record.Number.value_or(0)] = true;
    // The equality lets each device add to `complete` only once. With two rotations of devices 7
    // and 8, the second record of 7 makes it 1 and the second of 8 makes it 2, which ends the run;
    // a third record of 7 in between would add nothing. With `rotations` at 0 there is no such
    // limit.
    if (rotations > 0 && ++records[record.Number.value_or(0)] == rotations && ++complete == numbers.size()) {
      if (keeper) keeper->Forget();
      poller.Stop();
      session.Finish(statusAtEnd());
    }
  };
  poller.OnPortLost = [&](const std::string& message) {
    // With reconnect the session goes on and the counts so far are kept; without it the loss ends
    // the run.
    if (reconnect) {
      session.Error("the port was lost: " + message + "; waiting for it to return");
      return;
    }
    session.Error("the port was lost: " + message);
    session.Finish(kExitPort);
  };
  // No Finish here, since the session calls it right after this returns, with the status that fits
  // the signal.
  session.OnInterrupt = [&] {
    if (keeper) keeper->Forget();
    poller.Stop();
    session.Note("interrupted");
  };
  if (durationSeconds > 0) {
    // 2.5 seconds become 2500 ms. If the rotations are complete earlier, After drops this call.
    session.After(static_cast<int>(durationSeconds * 1000), [&] {
      if (keeper) keeper->Forget();
      poller.Stop();
      session.Finish(statusAtEnd());
    });
  }

  // Started last, when all callbacks are in place, so that no record or port loss goes unheard.
  poller.Start();
  return session.Exec();
}

}  // namespace veltor::cli
