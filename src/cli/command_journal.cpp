/*
 * Builds the journal entry of a command and appends it to the journal. BusCommandRecord works from
 * its arguments alone and never sets Port, so its result can go to Record, which fills in what is
 * missing from the program's own options before the append. Journal errors come back through a
 * callback that prints them to stderr.
 */
#include "cli/command_journal.h"

#include <cstdio>

namespace veltor::cli {

CommandRecord BusCommandRecord(std::int32_t number, const BusCommand& command, const BusCommandOutcome& outcome) {
  CommandRecord record;
  record.Origin = command.Origin;
  record.Device = number;
  const bool protection = !command.Starter();
  // A protection value reads as amperes, 30 as "30 A"; a starter value reads as "on" for anything
  // but 0.
  const auto reading = [&](std::int32_t value) {
    return protection ? QStringLiteral("%1 A").arg(value) : QLatin1String(value != 0 ? "on" : "off");
  };
  record.What = protection ? QStringLiteral("protection current %1 A").arg(command.Amps)
                : command.What == BusCommand::Kind::StarterStart ? QStringLiteral("starter start")
                                                                 : QStringLiteral("starter stop");
  if (command.Before) record.Before = reading(*command.Before);
  const QString reason = QString::fromStdString(outcome.Reason);
  using Kind = BusCommandOutcome::Kind;
  switch (outcome.What) {
    case Kind::ReadBack: {
      const std::int32_t value = outcome.Value.value_or(0);
      // Amperes must match exactly: 30 set and 29 read gives "not confirmed: the next reading is
      // 29 A". A starter is compared only as on or off, so any nonzero value confirms a start.
      const bool confirmed = protection ? value == command.Amps
                                        : (value != 0) == (command.What == BusCommand::Kind::StarterStart);
      record.Outcome = confirmed ? QStringLiteral("confirmed by the next reading (%1)").arg(reading(value))
                                 : QStringLiteral("not confirmed: the next reading is %1").arg(reading(value));
      break;
    }
    case Kind::NotReadBack: record.Outcome = QStringLiteral("no reading after it"); break;
    case Kind::Unconfirmed: record.Outcome = QStringLiteral("sent; no reading after it: %1").arg(reason); break;
    case Kind::Replaced: record.Outcome = QStringLiteral("not sent: a newer starter command replaced it"); break;
    case Kind::Refused: record.Outcome = QStringLiteral("refused: %1; nothing was sent").arg(reason); break;
    case Kind::Dropped: record.Outcome = QStringLiteral("not sent: %1").arg(reason); break;
  }
  return record;
}

CommandJournal::CommandJournal(const CommonOptions& options, std::string via)
    : program_(options.Program),
      port_(QString::fromStdString(options.Port)),
      origin_(CommandOrigin::Here(options.Program, std::move(via))) {
  const QString directory =
      options.JournalDirectory.empty() ? Journal::DefaultDirectory() : QString::fromStdString(options.JournalDirectory);
  journal_ = std::make_unique<Journal>(directory);
  // The command goes on without its entry: a full disk must not keep a starter from stopping.
  journal_->OnError = [this](const QString& message) {
    // program_ is read through the captured this, so the object must stay where it is while the
    // journal can report errors.
    std::fprintf(stderr, "%s: warning: %s\n", program_.c_str(), qPrintable(message));
  };
}

void CommandJournal::Record(CommandRecord record) {
  // An empty Program marks the origin as missing, and then the whole origin is replaced, not just
  // that field.
  if (record.Origin.Program.empty()) record.Origin = origin_;
  if (record.Port.isEmpty()) record.Port = port_;
  journal_->RecordCommand(record);
}

}  // namespace veltor::cli
