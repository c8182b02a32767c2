// settings export, verify and apply: a bus's protection currents against a sheet (settings_sheet.h).
// Each unit is read through the bus poller; apply sets only what differs, one command per unit,
// each written once and read back by the poller, skips a unit in local control, journals every
// change, and reads the whole bus again afterwards.

#include <QFile>
#include <map>
#include <optional>
#include <stdexcept>

#include "bus/bus_poller.h"
#include "cli/command_journal.h"
#include "cli/commands.h"
#include "cli/session.h"
#include "cli/settings_sheet.h"
#include "protocol/device_rules.h"
#include "toolkit/text_formats.h"

namespace veltor::cli {

namespace {

// A rotation takes 8 polls of 220 ms; a unit gets two before it counts as silent.
constexpr int kRotationMs = 8 * 220;
constexpr int kRotationsPerUnit = 2;

// What one read has gathered for a unit; an empty value has not been seen yet. Protection in the
// first record and Mode in the second make it done at the second, and a unit whose records stay
// empty is done after two.
struct UnitReading {
  std::optional<std::int32_t> Protection;
  std::optional<std::int32_t> Mode;
  int Records = 0;
  bool Done() const { return (Protection && Mode) || Records >= kRotationsPerUnit; }
};

// Runs one action as a chain of callbacks: Read collects records until every unit is done or time
// is up, then calls the step it was given, which reports and calls End or, for Apply, queues
// commands and reads again. The callbacks hold `this`, so the object must stay alive while the
// event loop runs.
class SettingsRun {
 public:
  SettingsRun(Session& session, const std::vector<SheetRow>& sheet, CommandJournal& journal)
      : session_(session), sheet_(sheet), journal_(journal), poller_(session.Engine(), Numbers(sheet)) {
    poller_.OnRecord = [this](const RotationRecord& record) { Recorded(record); };
    poller_.OnPortLost = [this](const std::string& message) {
      session_.Error("the port was lost: " + message);
      session_.Finish(kExitPort);
    };
    poller_.OnCommandDone = [this](std::int32_t number, const BusCommand& command, const BusCommandOutcome& outcome) {
      Applied(number, command, outcome);
    };
  }

  void Export() {
    Read([this] {
      int status = kExitDone;
      std::vector<SheetRow> rows;
      for (const SheetRow& row : sheet_) {
        // A unit that sent no record gets an empty reading here and so counts as silent.
        const UnitReading& unit = units_[row.Number];
        if (!unit.Protection) {
          session_.Error("device " + std::to_string(row.Number) + " " + Silence() + "; it is not on the sheet");
          status = kExitNoAnswer;
          // One silent unit does not spoil the export: the others are still written, and only the
          // exit status tells that the sheet is incomplete.
          continue;
        }
        rows.push_back({row.Number, row.Rate, *unit.Protection});
      }
      if (!rows.empty()) {
        std::string text = SettingsSheetText(rows);
        // The text ends with a line feed and Line adds its own; without this the sheet would end
        // in a blank line.
        text.pop_back();
        session_.Out().Line(text);
      }
      End(status);
    });
  }

  void Verify() {
    Read([this] { End(ReportDifferences() == 0 ? kExitDone : kExitNoAnswer); });
  }

  void Apply() {
    Read([this] {
      for (const SheetRow& row : sheet_) {
        const UnitReading& unit = units_[row.Number];
        // An empty reading never equals a number, so a silent unit does not pass as matching. A
        // reading of 60 against a sheet value of 60 ends here and nothing is sent.
        if (unit.Protection == row.ProtectionAmps) continue;
        // Filled in before the reason is known, and journaled only when the unit is skipped below;
        // a queued command gets its record in Applied.
        CommandRecord skipped;
        skipped.Origin = journal_.Origin();
        skipped.Device = row.Number;
        skipped.What = QStringLiteral("protection current %1 A").arg(row.ProtectionAmps);
        if (unit.Protection) skipped.Before = QStringLiteral("%1 A").arg(*unit.Protection);
        std::string why;
        // The first reason that fits is the one reported. Mode is looked at only when it was read,
        // and an unknown mode blocks the command just as local control does.
        if (!unit.Protection) {
          why = Silence();
        } else if (!unit.Mode) {
          why = "its control mode could not be read";
        } else if (!RemoteControl(*unit.Mode)) {
          why = "it is in local control";
        }
        if (!why.empty()) {
          Result(row.Number, "skipped", why, unit.Protection, row.ProtectionAmps);
          skipped.Outcome = QStringLiteral("not sent: %1").arg(QString::fromStdString(why));
          journal_.Record(skipped);
          continue;
        }
        BusCommand command;
        command.What = BusCommand::Kind::ProtectionCurrent;
        command.Amps = row.ProtectionAmps;
        command.Origin = journal_.Origin();
        // Carried along with the command so that Applied can still show the old value, whatever
        // units_ holds by then.
        command.Before = unit.Protection;
        // Only accepted commands are counted, because Applied takes one off for each outcome it is
        // given.
        if (poller_.QueueCommand(row.Number, command) == CommandQueueAnswer::Queued) {
          ++pending_;
        } else {
          Result(row.Number, "skipped", "the unit could not take the command now", unit.Protection, row.ProtectionAmps);
        }
      }
      // With nothing queued no outcome will come, so the check starts here. Otherwise the last
      // outcome starts it: two queued commands take pending_ from 2 to 1 to 0.
      if (pending_ == 0) return Check();
    });
  }

 private:
  static std::vector<std::int32_t> Numbers(const std::vector<SheetRow>& sheet) {
    std::vector<std::int32_t> numbers;
    for (const SheetRow& row : sheet) numbers.push_back(row.Number);
    return numbers;
  }

  std::string Silence() const {
    return "does not answer on " + session_.Options().Port + " at " + std::to_string(session_.Port().BaudRate()) +
           " baud";
  }

  // Reads every unit afresh, then `done`; at the latest when each has had its rotations.
  void Read(std::function<void()> done) {
    // Old readings must go, or the check after Apply would compare the sheet with values read
    // before the change.
    units_.clear();
    done_ = std::move(done);
    // A timer from After cannot be called back, so it carries the number of its read. The first
    // read is 1, ReadDone makes it 2 and the next read 3; the first timer then finds 3 and does
    // nothing.
    const int generation = ++generation_;
    // For three units this is the timeout plus 3 * 2 * 1760 = 10560 ms. It ends the read even when
    // some unit sends no records at all.
    const int longest = session_.TimeoutMs() + static_cast<int>(sheet_.size()) * kRotationsPerUnit * kRotationMs;
    session_.After(longest, [this, generation] {
      if (generation == generation_) ReadDone();
    });
    // The poller keeps running between the two reads of Apply, since the queued commands go
    // through it; only End stops it.
    if (!poller_.Running()) poller_.Start();
  }

  void Recorded(const RotationRecord& record) {
    // Without a waiting step no read is under way, as while commands are being carried out, and
    // the record is dropped.
    if (!done_ || !record.Number) return;
    UnitReading& unit = units_[*record.Number];
    ++unit.Records;
    // A value missing from this record leaves the earlier one in place, so two partial records can
    // make one full reading.
    if (record.Protection) unit.Protection = record.Protection;
    if (record.Mode) unit.Mode = record.Mode;
    for (const SheetRow& row : sheet_) {
      // A unit not heard from yet is created here with no records, which keeps the read waiting
      // for it.
      if (!units_[row.Number].Done()) return;
    }
    ReadDone();
  }

  void ReadDone() {
    if (!done_) return;
    ++generation_;
    // Moved out and cleared before the call, because the step may start a new Read that stores its
    // own step in done_. Clearing it afterwards would lose that one.
    auto done = std::move(done_);
    done_ = nullptr;
    done();
  }

  void Applied(std::int32_t number, const BusCommand& command, const BusCommandOutcome& outcome) {
    const CommandRecord record = [&] {
      CommandRecord r = BusCommandRecord(number, command, outcome);
      return r;
    }();
    journal_.Record(record);
    // Any outcome other than a read-back is shown as "not set", and does not stop the remaining
    // commands.
    Result(number, outcome.What == BusCommandOutcome::Kind::ReadBack ? "set" : "not set", record.Outcome.toStdString(),
           command.Before, command.Amps);
    if (--pending_ == 0) Check();
  }

  // The whole bus read again: the sheet is applied when nothing differs any more.
  void Check() {
    Read([this] { End(ReportDifferences() == 0 ? kExitDone : kExitNoAnswer); });
  }

  int ReportDifferences() {
    int differences = 0;
    for (const SheetRow& row : sheet_) {
      const UnitReading& unit = units_[row.Number];
      // Silent units differ too: they are counted and reported as no answer, so the result is 0
      // only when every unit was read and matches.
      if (unit.Protection == row.ProtectionAmps) continue;
      ++differences;
      const std::string number = std::to_string(row.Number);
      const std::string sheet = std::to_string(row.ProtectionAmps);
      switch (session_.Options().Format) {
        case OutputFormat::Json:
          session_.Out().Line(JsonObject()
                                  .Number("number", row.Number)
                                  .Text("difference", unit.Protection ? "protection_current" : "no_answer")
                                  .Number("device", unit.Protection)
                                  .Number("sheet", row.ProtectionAmps)
                                  .Str());
          break;
        case OutputFormat::Csv:
          Header("number,difference,device,sheet");
          session_.Out().Line(number + "," + (unit.Protection ? "protection_current" : "no_answer") + "," +
                              (unit.Protection ? std::to_string(*unit.Protection) : "") + "," + sheet);
          break;
        case OutputFormat::Table:
          session_.Out().Line("device " + number + ": " +
                              (unit.Protection ? "protection current " + std::to_string(*unit.Protection) + " A"
                                               : Silence()) +
                              ", the sheet says " + sheet + " A");
          break;
      }
    }
    session_.Note(differences == 0 ? std::to_string(sheet_.size()) + " units agree with the sheet"
                                   : std::to_string(differences) + " of " + std::to_string(sheet_.size()) +
                                         " units differ from the sheet");
    return differences;
  }

  void Result(std::int32_t number, const std::string& action, const std::string& detail,
              const std::optional<std::int32_t>& before, std::int32_t after) {
    switch (session_.Options().Format) {
      case OutputFormat::Json:
        session_.Out().Line(JsonObject()
                                .Number("number", number)
                                .Text("action", action)
                                .Number("before", before)
                                .Number("after", after)
                                .Text("detail", detail)
                                .Str());
        break;
      case OutputFormat::Csv:
        Header("number,action,before,after,detail");
        // The detail is free text and goes through CsvField so that a comma in it does not add a
        // column.
        session_.Out().Line(std::to_string(number) + "," + action + "," + (before ? std::to_string(*before) : "") + "," +
                            std::to_string(after) + "," + CsvField(std::string_view(detail)));
        break;
      case OutputFormat::Table:
        session_.Out().Line("device " + std::to_string(number) + ": protection current " +
                            (action == "skipped" ? "not set (" + detail + ")"
                                                 : action + " to " + std::to_string(after) + " A: " + detail));
        break;
    }
  }

  // A CSV result starts with its header, once per kind of row.
  void Header(const std::string& header) {
    // Apply writes action rows first and difference rows after them, so the header is written
    // again when the kind of row changes.
    if (header == csvHeader_) return;
    csvHeader_ = header;
    session_.Out().Line(header);
  }

  void End(int status) {
    poller_.Stop();
    session_.Finish(status);
  }

  Session& session_;
  // A reference to the caller's rows, which must outlive this object and stay unchanged, as each
  // step walks them again.
  const std::vector<SheetRow>& sheet_;
  CommandJournal& journal_;
  BusPoller poller_;
  std::map<std::int32_t, UnitReading> units_;
  std::function<void()> done_;
  int generation_ = 0;
  int pending_ = 0;
  std::string csvHeader_;
};

}  // namespace

int RunSettings(const CommonOptions& common, const SettingsOptions& options) {
  std::vector<SheetRow> sheet;
  int baud = common.Baud;
  if (options.Action == SettingsAction::Export) {
    // The common rate goes into each row, and the current of 0 only fills the field; Export
    // replaces it with the value read.
    for (const std::int32_t number : ParseNumberList(options.Numbers)) sheet.push_back({number, common.Baud, 0});
  } else {
    QFile file(QString::fromStdString(options.File));
    if (!file.open(QIODevice::ReadOnly)) {
      std::fprintf(stderr, "veltor-cli: cannot read %s: %s\n", options.File.c_str(), qPrintable(file.errorString()));
      return kExitUsage;
    }
    try {
      // Returns at least one row and the same rate in all of them, so taking the first row's rate
      // below is valid.
      sheet = ParseSettingsSheet(file.readAll().toStdString());
    } catch (const std::invalid_argument& e) {
      std::fprintf(stderr, "veltor-cli: %s: %s\n", options.File.c_str(), e.what());
      return kExitUsage;
    }
    // The bus runs at the sheet's rate.
    baud = sheet.front().Rate;
  }
  CommandJournal journal(common);
  if (options.Action == SettingsAction::Apply) {
    // Refused before the port is opened: nothing reaches the line.
    if (const std::string why = SettingsRefusal(common.Rule); !why.empty()) {
      // Each row gets its own journal record, so a refusal leaves a trace for every unit it would
      // have touched.
      for (const SheetRow& row : sheet) {
        CommandRecord record;
        record.Device = row.Number;
        record.What = QStringLiteral("protection current %1 A").arg(row.ProtectionAmps);
        record.Outcome = QStringLiteral("refused: %1; nothing was sent").arg(QString::fromStdString(why));
        journal.Record(record);
      }
      std::fprintf(stderr, "veltor-cli: %s; the sheet was not applied\n", why.c_str());
      return kExitNotAllowed;
    }
  }
  // Declared before `run`, so it is destroyed after it: the poller inside `run` uses this
  // session's engine.
  Session session(common);
  if (const int status = session.Begin(baud); status != kExitDone) return status;
  SettingsRun run(session, sheet, journal);
  // Only the note is needed; the session calls Finish itself once this returns.
  session.OnInterrupt = [&session] { session.Note("interrupted"); };
  switch (options.Action) {
    case SettingsAction::Export: run.Export(); break;
    case SettingsAction::Verify: run.Verify(); break;
    case SettingsAction::Apply: run.Apply(); break;
  }
  return session.Exec();
}

}  // namespace veltor::cli
