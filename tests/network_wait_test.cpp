// The wait for a serial device server that went away: tries that never block, further apart
// each time up to a bound, going on where they were when the port then fails to open; and the
// real try, a connection that succeeds once something listens on the port again.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <vector>

#include "serial/port_watcher.h"
#include "support/pty_pair.h"
#include "support/scripted_server.h"

namespace veltor::test {
namespace {

TEST(NetworkWait, TriesFurtherApartEachTimeUpToTheBoundAndGoOnAfterAFailedOpen) {
  PortWatcher watcher([] { return QList<PortIdentity>{}; });
  watcher.SetNetworkRetry(40, 200);
  QElapsedTimer clock;
  std::vector<qint64> tries;
  bool reachable = false;
  watcher.SetNetworkProbe([&](const QString& name, std::function<void(bool)> done) {
    EXPECT_EQ(name, QStringLiteral("rfc2217://10.0.0.9:2217"));
    tries.push_back(clock.elapsed());
    done(reachable);
  });
  std::vector<QString> returned;
  bool failOpen = true;
  watcher.OnReturned = [&](const QString& name) {
    returned.push_back(name);
    // The port did not open after all: wait again, as the link keeper does.
    if (failOpen) watcher.Watch(name, name);
  };

  clock.start();
  watcher.Watch(QStringLiteral("rfc2217://10.0.0.9:2217"), QStringLiteral("rfc2217://10.0.0.9:2217"));
  ASSERT_TRUE(WaitUntil([&] { return tries.size() >= 5; }, 3000));
  // Waits of 40, 80, 160, 200, 200 ms (a coarse timer may end one a twentieth early).
  const std::vector<qint64> waits{40, 80, 160, 200, 200};
  for (std::size_t i = 0; i < waits.size(); ++i) {
    const qint64 wait = tries[i] - (i == 0 ? 0 : tries[i - 1]);
    EXPECT_GE(wait, waits[i] * 9 / 10) << "try " << i;
    EXPECT_LE(wait, waits[i] + 60) << "try " << i;
  }
  EXPECT_TRUE(returned.empty());

  reachable = true;
  ASSERT_TRUE(WaitUntil([&] { return !returned.empty(); }, 1000));
  EXPECT_EQ(returned.front(), QStringLiteral("rfc2217://10.0.0.9:2217"));
  EXPECT_TRUE(watcher.Watching()) << "watching again after the failed open";
  EXPECT_EQ(watcher.NetworkRetryMs(), 200) << "the back-off goes on where it was";

  failOpen = false;
  ASSERT_TRUE(WaitUntil([&] { return returned.size() >= 2; }, 1000));
  EXPECT_FALSE(watcher.Watching());
  const std::size_t count = tries.size();
  Idle(300);
  EXPECT_EQ(tries.size(), count) << "no try once it is back";

  // A new wait starts from the shortest again; Stop ends it.
  reachable = false;
  watcher.Watch(QStringLiteral("rfc2217://10.0.0.9:2217"));
  EXPECT_EQ(watcher.NetworkRetryMs(), 40);
  watcher.Stop();
  Idle(100);
  EXPECT_EQ(tries.size(), count);
}

// The real try: nothing listens, then a server comes up on the same port.
TEST(NetworkWait, AServerIsBackWhenAConnectionToItSucceeds) {
  int portNumber = 0;
  ::close(ListenOnLoopback(1, &portNumber));
  const QString name = QStringLiteral("tcp://127.0.0.1:%1").arg(portNumber);
  PortWatcher watcher([] { return QList<PortIdentity>{}; });
  watcher.SetNetworkRetry(20, 100);
  std::vector<QString> returned;
  watcher.OnReturned = [&](const QString& back) { returned.push_back(back); };
  watcher.Watch(name, name);
  Idle(400);
  EXPECT_TRUE(returned.empty());
  EXPECT_EQ(watcher.NetworkRetryMs(), 100);

  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(portNumber));
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  ASSERT_TRUE(WaitUntil([&] { return !returned.empty(); }, 2000));
  EXPECT_EQ(returned, std::vector<QString>{name});
  EXPECT_FALSE(watcher.Watching());
  ::close(fd);
}

}  // namespace
}  // namespace veltor::test
