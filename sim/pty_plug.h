#pragma once
// A pseudo-terminal line that can be pulled out and put back as a USB serial converter can:
// unplugged, the pseudo-terminal is closed (the console's side sees a hang-up) and its link
// goes; plugged back, a new pseudo-terminal appears behind the same link or a new one, as a
// converter that comes back under another name.

#include <memory>
#include <string>

#include "sim/serial_line.h"

namespace veltor::sim {

class PtyPlug {
 public:
  // Opens the first pseudo-terminal at `baud` and, unless `link` is empty, a symbolic link
  // to it there. Throws std::runtime_error on failure.
  PtyPlug(int baud, std::string link);
  // Removes the link while it still points at this line's pseudo-terminal.
  ~PtyPlug();
  PtyPlug(const PtyPlug&) = delete;
  PtyPlug& operator=(const PtyPlug&) = delete;

  // The line; nullptr while unplugged.
  SerialLine* Line() const { return line_.get(); }
  // The link path, empty when there is none.
  const std::string& Link() const { return link_; }

  // Closes the pseudo-terminal and removes the link. Throws std::runtime_error when unplugged.
  void Unplug();
  // Opens a new pseudo-terminal and points the link at it: the same link, or `newLink` when
  // given (the old one stays gone). Returns the new path. Throws std::runtime_error when
  // still plugged in, or when it cannot open or link.
  std::string Replug(const std::string& newLink = {});

 private:
  void Open();

  int baud_;
  std::string link_;
  std::unique_ptr<SerialLine> line_;
};

// Points `link` at `target`. An old symbolic link there (left by a run that was killed) is
// replaced; anything else is left alone. Throws std::runtime_error on failure.
void MakeLink(const std::string& link, const std::string& target);

// Removes `link` only while it still points at `target`: a newer run may have taken it over.
void RemoveLink(const std::string& link, const std::string& target);

// A new private folder veltor-sim.XXXXXX in the temporary directory ($TMPDIR, else /tmp),
// removed again by the destructor if it is empty by then (what the simulator put there is gone
// first; anything else is left). Throws std::runtime_error when it cannot be made.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace veltor::sim
