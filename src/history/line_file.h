#pragma once
// A file written in whole lines, for the recording and the journal. Each Append goes to the
// system in one call, at the end of the file, under an exclusive lock; when it cannot be written
// whole (a full disk) the part that got in is cut off again. So a file never ends in half a
// line, and consoles that append to one file never mix their lines or write its header twice.
// Opening never waits: a FIFO or a device opens at once, and IsRegular() tells the caller.
//
// The lock is advisory (flock): it orders writers that use this class, not others.

#include <QByteArray>
#include <QString>
#include <functional>

namespace veltor {

class LineFile {
 public:
  enum class Mode {
    Append,   // a file that exists is written at its end
    Replace,  // a regular file that exists is emptied first
  };
  // How the file starts, against the header line its writer expects.
  enum class Header {
    Written,  // the file was empty; the header is its first line now
    Same,     // the file already starts with the header (a last line cut short is ended)
    Other,    // the file starts with something else; nothing was written
    Failed,   // it could not be read or written: ErrorString()
  };

  LineFile() = default;
  ~LineFile();
  LineFile(const LineFile&) = delete;
  LineFile& operator=(const LineFile&) = delete;

  // Opens `path`, creating it when missing. False with ErrorString() on failure.
  bool Open(const QString& path, Mode mode = Mode::Append);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  // False for a FIFO, a device or a socket.
  bool IsRegular() const { return regular_; }
  QString FileName() const { return path_; }
  // The system's reason for the last failure, such as "No space left on device".
  QString ErrorString() const { return error_; }

  // Writes `header` (a line with its line end) into an empty file, or compares the file's
  // start with it.
  Header EnsureHeader(const QByteArray& header);
  // Appends `lines` whole, or leaves the file as it was. False with ErrorString().
  bool Append(const QByteArray& lines);
  // Appends what `build` makes of the file's last whole line (empty when it has none), read
  // and written under one hold of the lock, so that a line can follow from the one before it
  // whoever wrote that. False with ErrorString().
  bool AppendAfterLast(const std::function<QByteArray(const QByteArray& lastLine)>& build);

 private:
  bool Fail(int error);
  // Writes at the end; on failure cuts the file back to `size`. Called with the lock held.
  bool AppendAt(const QByteArray& lines, long long size);

  int fd_ = -1;
  bool regular_ = false;
  QString path_;
  QString error_;
};

}  // namespace veltor
