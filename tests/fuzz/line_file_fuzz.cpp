// Fuzzes what the recording and the journal read of a file that is there already: its start,
// compared with the header they write. The input is the file's contents (an in-memory file);
// whatever it holds, the file may only change by the header (when it was empty), by a line end
// (when it starts with the header and ends in half a line), and then by the whole line
// appended, and the verdict must say which case it was.

#include <sys/mman.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdlib>

#include "history/line_file.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

QByteArray Contents(int fd) {
  QByteArray bytes;
  char buffer[4096];
  off_t at = 0;
  for (;;) {
    const ssize_t n = pread(fd, buffer, sizeof buffer, at);
    Check(n >= 0);
    if (n == 0) return bytes;
    bytes.append(buffer, n);
    at += n;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The header's length varies with the input's first byte, so that files shorter than the
  // header, as long as it and longer are all met.
  const QByteArray full = "time,device,phase_a,phase_b,phase_c,starter,control_mode,link\n";
  const qsizetype headerLength = size == 0 ? full.size() : 1 + data[0] % full.size();
  QByteArray header = full.left(headerLength);
  header.back() = '\n';
  const QByteArray before(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

  const int fd = memfd_create("line_file_fuzz", MFD_CLOEXEC);
  Check(fd >= 0);
  Check(write(fd, before.constData(), static_cast<std::size_t>(before.size())) == before.size());
  veltor::LineFile file;
  Check(file.Open(QStringLiteral("/proc/self/fd/%1").arg(fd)));
  Check(file.IsRegular());

  const veltor::LineFile::Header verdict = file.EnsureHeader(header);
  QByteArray expected = before;
  if (before.isEmpty()) {
    Check(verdict == veltor::LineFile::Header::Written);
    expected = header;
  } else if (before.startsWith(header)) {
    Check(verdict == veltor::LineFile::Header::Same);
    if (!before.endsWith('\n')) expected += '\n';
  } else {
    Check(verdict == veltor::LineFile::Header::Other);
  }
  Check(Contents(fd) == expected);
  Check(file.Append("2026-12-22T10:15:30.250+01:00,1,41,42,40,on,remote,ok\n"));
  Check(Contents(fd) == expected + "2026-12-22T10:15:30.250+01:00,1,41,42,40,on,remote,ok\n");
  file.Close();
  close(fd);
  return 0;
}
