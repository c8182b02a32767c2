#include "history/line_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace veltor {

namespace {

// Holds the file's exclusive lock for one scope.
class FileLock {
 public:
  explicit FileLock(int fd) : fd_(fd) {
    int result;
    do {
      result = flock(fd_, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    error_ = result == 0 ? 0 : errno;
  }
  ~FileLock() {
    if (error_ == 0) flock(fd_, LOCK_UN);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // 0 when held; a device or a FIFO may refuse locks, which then order nothing.
  int Error() const { return error_; }

 private:
  int fd_;
  int error_;
};

long long FileSize(int fd) {
  struct stat info {};
  return fstat(fd, &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

}  // namespace

LineFile::~LineFile() { Close(); }

bool LineFile::Open(const QString& path, Mode mode) {
  Close();
  path_ = path;
  error_.clear();
  // Non-blocking, so that a FIFO without a reader cannot hold the console at its open; read
  // and write, so that the header can be compared.
  const QByteArray name = QFile::encodeName(path);
  int fd;
  do {
    fd = ::open(name.constData(), O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(errno);
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return Fail(error);
  }
  fd_ = fd;
  regular_ = S_ISREG(info.st_mode);
  if (regular_) {
    // Writes to a regular file wait for the disk as they always do.
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    if (mode == Mode::Replace) {
      const FileLock lock(fd_);
      if (ftruncate(fd_, 0) != 0) {
        const int error = errno;
        Close();
        return Fail(error);
      }
    }
  }
  return true;
}

void LineFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  regular_ = false;
}

bool LineFile::Fail(int error) {
  error_ = QString::fromLocal8Bit(std::strerror(error));
  return false;
}

LineFile::Header LineFile::EnsureHeader(const QByteArray& header) {
  if (fd_ < 0) {
    Fail(EBADF);
    return Header::Failed;
  }
  const FileLock lock(fd_);
  const long long size = FileSize(fd_);
  if (size < 0) {
    Fail(errno);
    return Header::Failed;
  }
  if (size == 0) return AppendAt(header, 0) ? Header::Written : Header::Failed;
  QByteArray start(static_cast<qsizetype>(std::min<long long>(size, header.size())), '\0');
  qsizetype got = 0;
  while (got < start.size()) {
    const ssize_t n = pread(fd_, start.data() + got, static_cast<std::size_t>(start.size() - got), got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Fail(errno);
      return Header::Failed;
    }
    if (n == 0) break;
    got += n;
  }
  start.truncate(got);
  if (start != header) return Header::Other;
  // Ended by something else than this class (a crash of an older writer, a power cut) in half
  // a line: the next line starts on a line of its own, the broken one stays as it is.
  char last = '\n';
  ssize_t n;
  do {
    n = pread(fd_, &last, 1, size - 1);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    Fail(errno);
    return Header::Failed;
  }
  if (last != '\n' && !AppendAt("\n", size)) return Header::Failed;
  return Header::Same;
}

bool LineFile::Append(const QByteArray& lines) {
  if (fd_ < 0) return Fail(EBADF);
  const FileLock lock(fd_);
  return AppendAt(lines, regular_ ? FileSize(fd_) : -1);
}

bool LineFile::AppendAfterLast(const std::function<QByteArray(const QByteArray& lastLine)>& build) {
  if (fd_ < 0) return Fail(EBADF);
  const FileLock lock(fd_);
  const long long size = regular_ ? FileSize(fd_) : -1;
  QByteArray last;
  if (size > 0) {
    // Lines are short; the tail holds the last one whole.
    constexpr long long kTail = 64 * 1024;
    const long long from = std::max<long long>(0, size - kTail);
    QByteArray tail(static_cast<qsizetype>(size - from), '\0');
    qsizetype got = 0;
    while (got < tail.size()) {
      const ssize_t n = pread(fd_, tail.data() + got, static_cast<std::size_t>(tail.size() - got), from + got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Fail(errno);
      if (n == 0) break;
      got += n;
    }
    tail.truncate(got);
    if (tail.endsWith('\n')) {
      tail.chop(1);
      last = tail.mid(tail.lastIndexOf('\n') + 1);
    }
  }
  return AppendAt(build(last), size);
}

bool LineFile::AppendAt(const QByteArray& lines, long long size) {
  qsizetype done = 0;
  while (done < lines.size()) {
    const ssize_t n = ::write(fd_, lines.constData() + done, static_cast<std::size_t>(lines.size() - done));
    if (n > 0) {
      done += n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A file that takes nothing is full even where the system gives no reason.
    const int error = n < 0 ? errno : ENOSPC;
    Fail(error);
    if (done > 0 && size >= 0) {
      int result;
      do {
        result = ftruncate(fd_, size);
      } while (result != 0 && errno == EINTR);
      if (result != 0) error_ += QStringLiteral("; the part of a line written could not be taken back");
    }
    return false;
  }
  return true;
}

}  // namespace veltor
