// The test helper that runs the simulator as a child: the commands other tests drive it with.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include "support/sim_process.h"

namespace veltor::test {
namespace {

// Bytes that arrive on `fd` until it has been quiet for `quietMs`.
QByteArray ReadUntilQuiet(int fd, int quietMs) {
  QByteArray bytes;
  pollfd pfd{fd, POLLIN, 0};
  // Poll returns 0 once nothing has come for `quietMs`, which ends the loop. A descriptor that has
  // hung up still counts as ready, so the failed read below has to end the loop as well.
  while (::poll(&pfd, 1, quietMs) == 1) {
    char buffer[65536];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<qsizetype>(n));
  }
  return bytes;
}

TEST(SimProcess, UnplugsReplugsAndFloods) {
  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  const QString link = scratch.filePath(QStringLiteral("device"));
  SimProcess sim(QStringLiteral(VELTOR_SIM_PROGRAM),
                 {QStringLiteral("--link"), link, QStringLiteral("--number"), QStringLiteral("7,8"),
                  QStringLiteral("--quiet")});
  ASSERT_TRUE(sim.Start()) << sim.Error().toStdString();
  EXPECT_EQ(QFileInfo(link).symLinkTarget(), sim.PtyPath());
  EXPECT_EQ(sim.Status().value(QStringLiteral("device.8.number")), QStringLiteral("8"));

  ASSERT_TRUE(sim.Unplug());
  EXPECT_FALSE(QFileInfo::exists(link));
  EXPECT_EQ(sim.Status().value(QStringLiteral("line.plugged")), QStringLiteral("no"));
  // The second unplug must be refused and must not stop the simulator, which the replug below
  // still needs.
  EXPECT_FALSE(sim.Unplug()) << "not twice";

  const QString renamed = scratch.filePath(QStringLiteral("renamed"));
  const QString path = sim.Replug(renamed);
  ASSERT_FALSE(path.isEmpty()) << sim.Error().toStdString();
  EXPECT_EQ(sim.PtyPath(), path);
  EXPECT_EQ(QFileInfo(renamed).symLinkTarget(), path);
  EXPECT_TRUE(sim.Replug().isEmpty()) << "already plugged in";

  // O_NOCTTY keeps the terminal from becoming the test's controlling terminal. Non-blocking mode
  // keeps a read from hanging when no bytes are left.
  const int console = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(console, 0);
  ASSERT_TRUE(sim.StartFlood(20000, 50, 0.2, 8));
  // The flood lasts 0.2 s, so 300 ms of silence marks its end.
  const QByteArray flood = ReadUntilQuiet(console, 300);
  EXPECT_TRUE(sim.WaitForFloodEnd(3000));
  ::close(console);
  // The noise holds no start mark, so counting the marks counts the frames. The simulator's byte
  // counter covers noise and frames together and has to equal all that arrived.
  EXPECT_EQ(flood.count('#'), 50);
  const auto status = sim.Status();
  EXPECT_EQ(status.value(QStringLiteral("counters.flood-frames")), QStringLiteral("50"));
  EXPECT_EQ(status.value(QStringLiteral("counters.flood-bytes")).toLongLong(), flood.size());
}

}  // namespace
}  // namespace veltor::test
