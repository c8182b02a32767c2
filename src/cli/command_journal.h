#pragma once
// The journal entries of veltor-cli's and the gateway's commands: each command's one entry,
// in the user's journal (the console's own), with who gave it and through what.

#include <memory>

#include "bus/bus_poller.h"
#include "cli/common_options.h"
#include "history/journal.h"

namespace veltor::cli {

// The entry of a command that went through the bus poller, with its outcome.
CommandRecord BusCommandRecord(std::int32_t number, const BusCommand& command, const BusCommandOutcome& outcome);

class CommandJournal {
 public:
  // Journals to options.JournalDirectory, or the journal's usual place; the origin names this
  // process's user, options.Program and `via`.
  explicit CommandJournal(const CommonOptions& options, std::string via = "the command line");

  // Appends the entry; an empty origin or port is filled in with this program's.
  void Record(CommandRecord record);
  const CommandOrigin& Origin() const { return origin_; }

 private:
  std::string program_;
  QString port_;
  CommandOrigin origin_;
  std::unique_ptr<Journal> journal_;
};

}  // namespace veltor::cli
