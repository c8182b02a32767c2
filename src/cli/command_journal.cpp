#include "cli/command_journal.h"

#include <cstdio>

namespace veltor::cli {

CommandJournal::CommandJournal(const CommonOptions& options, std::string via)
    : program_(options.Program),
      port_(QString::fromStdString(options.Port)),
      origin_(CommandOrigin::Here(options.Program, std::move(via))) {
  const QString directory =
      options.JournalDirectory.empty() ? Journal::DefaultDirectory() : QString::fromStdString(options.JournalDirectory);
  journal_ = std::make_unique<Journal>(directory);
  // The command goes on without its entry: a full disk must not keep a starter from stopping.
  journal_->OnError = [this](const QString& message) {
    std::fprintf(stderr, "%s: warning: %s\n", program_.c_str(), qPrintable(message));
  };
}

void CommandJournal::Record(CommandRecord record) {
  if (record.Origin.Program.empty()) record.Origin = origin_;
  if (record.Port.isEmpty()) record.Port = port_;
  journal_->RecordCommand(record);
}

}  // namespace veltor::cli
