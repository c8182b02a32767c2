/*
 * Keeps a pseudo-terminal and its symbolic link in step: both appear in Open and both go in Unplug
 * or the destructor. An empty line_ is the unplugged state, and Unplug and Replug check it before
 * they change anything. The link path outlives an unplug, so a replug without a new path uses the
 * same name again.
 */
#include "sim/pty_plug.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace veltor::sim {

void MakeLink(const std::string& link, const std::string& target) {
  struct stat info {};
  // lstat looks at the link itself, so a link whose target no longer exists is found too;
  // symlink() would fail on it if it stayed.
  if (lstat(link.c_str(), &info) == 0) {
    if (!S_ISLNK(info.st_mode)) throw std::runtime_error(link + " exists and is not a symbolic link; not replaced");
    unlink(link.c_str());
  }
  if (symlink(target.c_str(), link.c_str()) != 0) {
    throw std::runtime_error("cannot make the link " + link + ": " + std::strerror(errno));
  }
}

void RemoveLink(const std::string& link, const std::string& target) {
  char buffer[4096];
  const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
  if (n < 0) return;
  // readlink does not terminate the text, which is why one byte of the buffer was held back.
  buffer[n] = '\0';
  if (target == buffer) unlink(link.c_str());
}

TempFolder::TempFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = (base != nullptr && *base != '\0' ? std::string(base) : std::string("/tmp")) + "/veltor-sim.XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs a writable, terminated copy.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkdtemp makes it with mode 0700: no other user can put anything behind the link's name.
  if (mkdtemp(name.data()) == nullptr) {
    throw std::runtime_error("cannot make a folder like " + pattern + ": " + std::strerror(errno));
  }
  path_ = name.data();
}

TempFolder::~TempFolder() { rmdir(path_.c_str()); }

PtyPlug::PtyPlug(int baud, std::string link) : baud_(baud), link_(std::move(link)) { Open(); }

PtyPlug::~PtyPlug() {
  if (line_ && !link_.empty()) RemoveLink(link_, line_->PeerPath());
}

void PtyPlug::Open() {
  auto line = OpenPtyLine(baud_);
  // Linked before line_ is set: if this throws, the local line closes itself and the plug stays
  // unplugged, ready for another Replug.
  if (!link_.empty()) MakeLink(link_, line->PeerPath());
  line_ = std::move(line);
}

void PtyPlug::Unplug() {
  if (!line_) throw std::runtime_error("already unplugged");
  // Must come before the reset, while the line can still tell its path.
  if (!link_.empty()) RemoveLink(link_, line_->PeerPath());
  line_.reset();
}

std::string PtyPlug::Replug(const std::string& newLink) {
  if (line_) throw std::runtime_error("still plugged in; unplug first");
  if (!newLink.empty()) link_ = newLink;
  Open();
  return line_->PeerPath();
}

}  // namespace veltor::sim
