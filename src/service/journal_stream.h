#pragma once
// Lines on stderr as the journal reads them. Under systemd, stderr is a stream to the journal
// ($JOURNAL_STREAM names its device and inode); a line that starts with "<N>" is then stored
// with syslog priority N, so `journalctl -p warning` finds the gateway's warnings. Anywhere
// else the lines stay plain.

#include <string>

namespace veltor {

enum class LogPriority { Error = 3, Warning = 4, Notice = 5, Info = 6 };

// True when stderr is the stream $JOURNAL_STREAM names (not merely when the variable is set:
// a child whose stderr was redirected inherits it too).
bool StderrIsJournal();

// `text` as it goes to stderr: each of its lines with the priority prefix when `journal`,
// unchanged otherwise; ends with a newline.
std::string JournalLines(const std::string& text, LogPriority priority, bool journal);

}  // namespace veltor
