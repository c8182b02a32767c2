/*
 * Decides whether stderr goes to the journal and shapes log text accordingly; JournalLines takes
 * that decision as a parameter and checks nothing itself.
 */
#include "service/journal_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace veltor {

bool StderrIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr) return false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
  struct stat info {};
  if (::fstat(STDERR_FILENO, &info) != 0) return false;
  // Both numbers must match, as an inode number is unique only within its device.
  return static_cast<unsigned long long>(info.st_dev) == device && static_cast<unsigned long long>(info.st_ino) == inode;
}

std::string JournalLines(const std::string& text, LogPriority priority, bool journal) {
  std::string body = text;
  // The loop ends each line itself, so a kept final newline would add an empty prefixed line.
  if (!body.empty() && body.back() == '\n') body.pop_back();
  if (!journal) return body + '\n';
  const std::string prefix = "<" + std::to_string(static_cast<int>(priority)) + ">";
  std::string out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = body.find('\n', start);
    out += prefix;
    // With Warning, "a\nb" becomes "<4>a\n<4>b\n".
    out.append(body, start, end == std::string::npos ? std::string::npos : end - start);
    out += '\n';
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

}  // namespace veltor
