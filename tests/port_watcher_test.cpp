// The wait for a pulled adapter on the real system, in real time: the watcher sleeps until the
// file system or the device manager tells that something came or went, and only then reads
// the port list. A pseudo-terminal behind a link in a folder of the test's own stands for the
// adapter, with an identity source that lists it while its link is there, as the console's
// replug tests do; every read of the list is counted. (The watcher with an Interval, over a
// list that changes in memory, is in port_identity_test.)

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "serial/hot_plug_monitor.h"
#include "serial/port_watcher.h"
#include "support/pty_pair.h"
#include "support/simulated_adapter.h"

namespace veltor::test {
namespace {

class HotPlugWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    link = dir.filePath(QStringLiteral("adapter"));
    ASSERT_EQ(watcher.Interval(), 0) << "no reading of the list at an interval unless asked";
    watcher.OnReturned = [this](const QString& name) { returned.push_back(name); };
  }

  // The adapter plugged in: a new pseudo-terminal behind the link.
  void Plug(const QString& at) {
    pty = std::make_unique<PtyPair>();
    QDir().mkpath(QFileInfo(at).absolutePath());
    ASSERT_EQ(::symlink(QFile::encodeName(pty->SlavePath()).constData(), QFile::encodeName(at).constData()), 0);
  }

  QString Key() const {
    PortIdentity identity;
    identity.SerialNumber = QStringLiteral("SIM0001");
    identity.VendorId = 0x0403;
    identity.ProductId = 0x6001;
    return identity.Key();
  }

  QTemporaryDir dir;
  QString link;
  std::unique_ptr<PtyPair> pty;
  int reads = 0;
  PortIdentitySource adapter = SimulatedAdapter(link);
  PortWatcher watcher{[this] {
    ++reads;
    return adapter();
  }};
  std::vector<QString> returned;
};

TEST_F(HotPlugWaitTest, TheListIsReadOnlyWhenSomethingChangedAndTheAdapterIsFoundAsItsLinkComes) {
  watcher.Watch(Key(), link);
  Idle(1200);
  EXPECT_EQ(reads, 1) << "one look as the wait starts, then none while nothing changes";
  EXPECT_TRUE(watcher.Watching());

  // Something else comes into the folder: one look, and the wait goes on.
  QFile other(dir.filePath(QStringLiteral("notes")));
  ASSERT_TRUE(other.open(QIODevice::WriteOnly));
  ASSERT_TRUE(WaitUntil([&] { return reads == 2; }, 1000));
  Idle(200);
  EXPECT_EQ(reads, 2);
  EXPECT_TRUE(returned.empty());

  Plug(link);
  ASSERT_TRUE(WaitUntil([&] { return !returned.empty(); }, 1000));
  EXPECT_EQ(returned, std::vector<QString>{link});
  EXPECT_FALSE(watcher.Watching());
  EXPECT_LE(reads, 4);
  Idle(200);
  EXPECT_EQ(returned.size(), 1u) << "told once";
}

TEST_F(HotPlugWaitTest, AnAdapterIsFoundInAFolderThatCameAfterTheWaitBegan) {
  // As /dev/serial/by-id comes with the first USB converter: the folders and the link appear
  // at once, faster than a watch can be put on each new folder.
  link = dir.filePath(QStringLiteral("serial/by-id/adapter"));
  watcher.Watch(Key(), link);
  Idle(100);
  Plug(link);
  ASSERT_TRUE(WaitUntil([&] { return !returned.empty(); }, 1000));
  EXPECT_EQ(returned, std::vector<QString>{link});

  // Gone again with its folders, and back: the folder above is watched once more.
  returned.clear();
  watcher.Watch(Key(), link);
  ASSERT_TRUE(QDir(dir.filePath(QStringLiteral("serial"))).removeRecursively());
  pty.reset();
  Idle(100);
  const int readsWhileGone = reads;
  Idle(300);
  EXPECT_EQ(reads, readsWhileGone);
  Plug(link);
  ASSERT_TRUE(WaitUntil([&] { return !returned.empty(); }, 1000));
}

TEST_F(HotPlugWaitTest, ANodeThatIsThereButDoesNotOpenIsTriedAgainUntilItOpensOrGoes) {
  Plug(link);
  int tries = 0;
  int refusals = 3;  // as a node whose rights the device manager has not set yet
  watcher.SetOpenProbe([&](const QString&) { return ++tries > refusals; });
  watcher.Watch(Key(), link);
  ASSERT_TRUE(WaitUntil([&] { return !returned.empty(); }, 2000));
  EXPECT_EQ(returned, std::vector<QString>{link});
  EXPECT_EQ(reads, 2) << "the list is read at the first look and once more when the device opens, not per try";

  // A node that never opens is tried less and less often, and no longer once it is gone.
  returned.clear();
  refusals = 1000;
  tries = 0;
  reads = 0;
  watcher.Watch(Key(), link);
  Idle(1000);
  EXPECT_GE(tries, 3);
  EXPECT_LE(tries, 6) << "50 ms, then 100, 200, 400 ms apart";
  EXPECT_EQ(reads, 1);
  ASSERT_TRUE(QFile::remove(link));
  pty.reset();
  Idle(100);  // the news of the link going is one more look
  const int triesWhenGone = tries;
  Idle(1200);
  EXPECT_EQ(tries, triesWhenGone);
  EXPECT_TRUE(returned.empty());
  EXPECT_TRUE(watcher.Watching());
}

TEST_F(HotPlugWaitTest, AWaitAskedAgainFromTheReturnBacksOff) {
  // The keeper watches again when the port will not open after all: that must not become a
  // loop of list reads.
  Plug(link);
  QElapsedTimer clock;
  watcher.OnReturned = [&](const QString& name) {
    returned.push_back(name);
    if (returned.size() < 4) watcher.Watch(Key(), name);
  };
  clock.start();
  watcher.Watch(Key(), link);
  ASSERT_TRUE(WaitUntil([&] { return returned.size() == 4; }, 3000));
  // Qt's coarse timers may fire up to 5 % early; without the back-off the four looks would come
  // within about 200 ms.
  EXPECT_GE(clock.elapsed(), (50 + 100 + 200 + 400) * 9 / 10);
  EXPECT_EQ(reads, 4);
}

TEST(HotPlugMonitor, HearsTheDeviceManagerOnceAndDrainsWhatItHears) {
  // Only the kernel's own announcements can be made here (root may ask the kernel to repeat a
  // device's); the device manager's come through the same socket after its rules ran.
  QFile trigger(QStringLiteral("/sys/class/tty/ptmx/uevent"));
  if (!trigger.open(QIODevice::WriteOnly)) GTEST_SKIP() << "no rights to make a device announcement";
  int told = 0;
  HotPlugMonitor monitor({}, [&] { ++told; }, "kernel");
  if (!monitor.HearsDeviceManager()) GTEST_SKIP() << "no device announcements on this system";
  ASSERT_EQ(trigger.write("change\n"), 7);
  trigger.close();
  ASSERT_TRUE(WaitUntil([&] { return told > 0; }, 1000));
  Idle(200);
  EXPECT_EQ(told, 1) << "one announcement, told once: the socket was read empty";
}

}  // namespace
}  // namespace veltor::test
