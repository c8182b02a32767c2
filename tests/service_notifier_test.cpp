// The notify protocol on a socket of the test's own (a path and an abstract name), the
// watchdog's pace, and the journal's priority prefixes.

#include <sys/socket.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <string>
#include <vector>

#include "service/journal_stream.h"
#include "service/service_notifier.h"

namespace veltor {
namespace {

// A datagram socket bound where a service manager would listen.
class ManagerSocket {
 public:
  // `name`: a path, or an abstract name with a leading "@".
  explicit ManagerSocket(const std::string& name) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    name.copy(address.sun_path, sizeof address.sun_path - 1);
    socklen_t length = sizeof address;
    if (name[0] == '@') {
      address.sun_path[0] = '\0';
      length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    }
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0;
  }
  ~ManagerSocket() { ::close(fd_); }
  ManagerSocket(const ManagerSocket&) = delete;
  ManagerSocket& operator=(const ManagerSocket&) = delete;
  bool Bound() const { return bound_; }

  // Every datagram that came, without waiting long for more.
  std::vector<std::string> Received() {
    std::vector<std::string> got;
    pollfd waiting{fd_, POLLIN, 0};
    while (::poll(&waiting, 1, 50) > 0) {
      char buffer[512];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      got.emplace_back(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

TEST(ServiceNotifier, SpeaksToAPathAndToAnAbstractName) {
  QTemporaryDir dir;
  const std::string abstractName = "@veltor-test-" + std::to_string(::getpid());
  for (const std::string& name : {dir.filePath("notify").toStdString(), abstractName}) {
    ManagerSocket manager(name);
    ASSERT_TRUE(manager.Bound()) << name;
    ServiceNotifier notifier(name, 0);
    ASSERT_TRUE(notifier.Enabled());
    notifier.Ready();
    notifier.Status("2 of 2 units online, broker connected");
    notifier.Status("2 of 2 units online, broker connected");  // unchanged: not sent again
    notifier.Reloading();
    notifier.Stopping();
    notifier.WatchdogTick(0);  // no watchdog asked for
    EXPECT_EQ(manager.Received(), (std::vector<std::string>{"READY=1", "STATUS=2 of 2 units online, broker connected",
                                                            "RELOADING=1", "STOPPING=1"}))
        << name;
  }
}

TEST(ServiceNotifier, WithoutASocketNothingIsSentAndNothingFails) {
  for (const char* name : {"", "relative/path"}) {
    ServiceNotifier notifier(name, 1000000);
    EXPECT_FALSE(notifier.Enabled()) << name;
    EXPECT_EQ(notifier.WatchdogUsec(), 0) << name;
    EXPECT_FALSE(notifier.Send("READY=1")) << name;
  }
}

// Pinged from every poll tick, the watchdog hears from us once a quarter period: well inside
// the half period a manager expects, and not 4.5 times a second.
TEST(ServiceNotifier, TheWatchdogIsPingedAtMostOnceAQuarterPeriod) {
  QTemporaryDir dir;
  const std::string name = dir.filePath("notify").toStdString();
  ManagerSocket manager(name);
  ASSERT_TRUE(manager.Bound());
  ServiceNotifier notifier(name, 1000000);
  int sent = 0;
  std::vector<std::int64_t> at;
  for (std::int64_t nowUs = 0; nowUs <= 2000000; nowUs += 220000) {
    notifier.WatchdogTick(nowUs);
    const std::size_t got = manager.Received().size();
    if (got > 0) at.push_back(nowUs);
    sent += static_cast<int>(got);
  }
  // Ticks at 0, 0.22, 0.44 ... 1.98 s: pings at 0, 0.44, 0.88, 1.32, 1.76.
  EXPECT_EQ(at, (std::vector<std::int64_t>{0, 440000, 880000, 1320000, 1760000}));
  EXPECT_EQ(sent, 5);
}

TEST(ServiceNotifier, AWatchdogMeantForAnotherProcessIsNotOurs) {
  QTemporaryDir dir;
  const std::string name = dir.filePath("notify").toStdString();
  ::setenv("NOTIFY_SOCKET", name.c_str(), 1);
  ::setenv("WATCHDOG_USEC", "3000000", 1);
  ::setenv("WATCHDOG_PID", std::to_string(::getpid() + 1).c_str(), 1);
  EXPECT_EQ(ServiceNotifier::FromEnvironment().WatchdogUsec(), 0);
  ::setenv("WATCHDOG_PID", std::to_string(::getpid()).c_str(), 1);
  EXPECT_EQ(ServiceNotifier::FromEnvironment().WatchdogUsec(), 3000000);
  ::unsetenv("WATCHDOG_PID");
  ::setenv("WATCHDOG_USEC", "soon", 1);
  EXPECT_EQ(ServiceNotifier::FromEnvironment().WatchdogUsec(), 0);
  ::unsetenv("NOTIFY_SOCKET");
  ::unsetenv("WATCHDOG_USEC");
}

TEST(JournalStream, EachLineGetsThePriorityUnderTheJournalOnly) {
  EXPECT_EQ(JournalLines("port lost\n", LogPriority::Error, true), "<3>port lost\n");
  EXPECT_EQ(JournalLines("a\nb", LogPriority::Warning, true), "<4>a\n<4>b\n");
  EXPECT_EQ(JournalLines("a\n\nb\n", LogPriority::Info, true), "<6>a\n<6>\n<6>b\n");
  EXPECT_EQ(JournalLines("a\nb", LogPriority::Info, false), "a\nb\n");
  ::setenv("JOURNAL_STREAM", "1:2", 1);  // not our stderr
  EXPECT_FALSE(StderrIsJournal());
  ::unsetenv("JOURNAL_STREAM");
  EXPECT_FALSE(StderrIsJournal());
}

}  // namespace
}  // namespace veltor
