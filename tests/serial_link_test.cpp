// The serial link against real pseudo-terminal pairs: QtComPort on its own, and the window's
// port handling and receive path on top of it.

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <memory>
#include <string>
#include <vector>

#include "console/form.h"
#include "protocol/frame_codec.h"
#include "serial/qt_com_port.h"
#include "support/feedback_recorder.h"
#include "support/form_fixture.h"
#include "support/pty_pair.h"
#include "support/reply_log.h"

namespace veltor::test {
namespace {

// User plus system time of the whole process, so it is meant for the difference of two readings.
// For example, 2 s and 500000 µs count as 2.5.
double ProcessCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs the action and hands back the code of the EComPort it raises. If nothing is raised, the
// test is marked failed and the code returned is a mere filler, so even a caller that expects Open
// does not pass by accident. Exceptions of other types go through.
EComPort::Code CodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EComPort& error) {
    return error.ErrorCode();
  }
  ADD_FAILURE() << "no EComPort raised";
  return EComPort::Code::Open;
}

TEST(SortPortNames, ComparesWholeNamesIgnoringCase) {
  // The names are compared character by character, not by their number: "com10" comes before
  // "COM2" because '1' is less than '2'.
  EXPECT_EQ(SortPortNames({"COM2", "com10", "COM1"}), (QStringList{"COM1", "com10", "COM2"}));
}

TEST(QtComPortList, AddsExtraPathsOnceAndSortsEverything) {
  // One path is given twice and one is empty: the first must be listed once, the second not at
  // all.
  QtComPort port({"/dev/zz-veltor", "/dev/AA-veltor", "/dev/zz-veltor", ""});
  const QStringList names = port.ListPorts();
  EXPECT_EQ(names.count("/dev/zz-veltor"), 1);
  EXPECT_EQ(names.count("/dev/AA-veltor"), 1);
  EXPECT_FALSE(names.contains(QString()));
  // The machine's own ports may be in the list too, so its order is checked against a sorted copy
  // rather than a fixed list.
  EXPECT_EQ(names, SortPortNames(names));
}

class QtComPortTest : public ::testing::Test {
 protected:
  // The name has to be set before the open, since an open port refuses SetPort. Tests call this
  // themselves, which lets them set their event handlers first.
  QtComPort* OpenPort() {
    port.SetPort(pty.SlavePath());
    port.Open();
    return &port;
  }

  PtyPair pty;
  // Has to stay below `pty`, whose path its initializer reads; it is also destroyed first, while
  // the pair still exists.
  QtComPort port{{pty.SlavePath()}};
};

TEST_F(QtComPortTest, OpensAt9600EightNoneOneWithoutFlowControl) {
  OpenPort();
  ASSERT_TRUE(port.Connected());
  const termios line = pty.Settings();
  EXPECT_EQ(::cfgetospeed(&line), static_cast<speed_t>(B9600));
  // CSIZE masks a field of several bits, so it is compared with CS8. The flags on the next line
  // must all be clear: no parity, one stop bit, no hardware flow control.
  EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(line.c_iflag & (IXON | IXOFF), 0u);
  port.Close();
  EXPECT_FALSE(port.Connected());
}

TEST_F(QtComPortTest, ASecondOpenerIsToldThePortIsBusyUntilTheFirstCloses) {
  OpenPort();
  QtComPort other;
  other.SetPort(pty.SlavePath());
  try {
    other.Open();
    FAIL() << "second open succeeded";
  } catch (const EComPort& error) {
    EXPECT_EQ(error.ErrorCode(), EComPort::Code::PortBusy);
    EXPECT_EQ(std::string(error.what()), "Serial port " + pty.SlavePath().toStdString() + " is busy (held by another program)");
  }
  EXPECT_FALSE(other.Connected());
  // The refused open must not have disturbed the first holder's line.
  port.WriteStr("still mine");
  EXPECT_EQ(pty.Read(10), "still mine");

  port.Close();
  // The same object that was refused opens now without its name being set again.
  other.Open();
  EXPECT_TRUE(other.Connected());
}

TEST_F(QtComPortTest, AMissingDeviceIsPortNotFound) {
  port.SetPort("/dev/veltor-no-such-port");
  try {
    port.Open();
    FAIL() << "open succeeded";
  } catch (const EComPort& error) {
    EXPECT_EQ(error.ErrorCode(), EComPort::Code::PortNotFound);
    EXPECT_STREQ(error.what(), "Serial port /dev/veltor-no-such-port does not exist");
  }
  EXPECT_FALSE(port.Connected());
  // Closing a port that did not open must be harmless.
  EXPECT_NO_THROW(port.Close());
}

// Two programs opening the same missing path at once: the second finds the first's lock file.
// It is still told that the port does not exist, not that it is denied or busy.
TEST_F(QtComPortTest, AMissingDeviceIsPortNotFoundWhileAnotherProgramTriesItToo) {
  // The process number in the name keeps test runs side by side from meeting on the same lock
  // file.
  const QString name = QStringLiteral("veltor-no-such-port-%1").arg(QCoreApplication::applicationPid());
  QFile lock(QStringLiteral("/var/lock/LCK..") + name);
  // NewOnly fails if the file exists, so the file removed at the end is one this test made.
  if (!lock.open(QIODevice::WriteOnly | QIODevice::NewOnly)) GTEST_SKIP() << "no lock folder to write in";
  // The holder is this process, alive: the lock is not stale.
  lock.write(QByteArray::number(QCoreApplication::applicationPid()) + "\nserial_test\n\n");
  lock.close();
  port.SetPort(QStringLiteral("/dev/") + name);
  std::string what;
  // CodeOf sees only the code, so the inner handler keeps the text and throws the exception on.
  EXPECT_EQ(CodeOf([&] {
              try {
                port.Open();
              } catch (const EComPort& error) {
                what = error.what();
                throw;
              }
            }),
            EComPort::Code::PortNotFound);
  EXPECT_EQ(what, "Serial port /dev/" + name.toStdString() + " does not exist");
  QFile::remove(lock.fileName());
}

TEST_F(QtComPortTest, SettingsWhileOpen) {
  OpenPort();
  // Even the name already in use is refused while the port is open.
  EXPECT_EQ(CodeOf([&] { port.SetPort(pty.SlavePath()); }), EComPort::Code::OpenWhileActive);
  EXPECT_EQ(CodeOf([&] { port.SetPort("/dev/ttyUSB9"); }), EComPort::Code::OpenWhileActive);
  EXPECT_EQ(port.Port(), pty.SlavePath());

  // Unlike the name, the rate may change on an open port, and the line takes it at once.
  for (const auto& [baud, speed] : {std::pair{19200, B19200}, {2400, B2400}, {4800, B4800}}) {
    port.SetBaudRate(baud);
    EXPECT_EQ(pty.Speed(), static_cast<speed_t>(speed)) << baud;
  }
  // A refused rate raises an error but leaves the port open.
  EXPECT_EQ(CodeOf([&] { port.SetBaudRate(-5); }), EComPort::Code::LineSettings);
  EXPECT_TRUE(port.Connected());
}

TEST_F(QtComPortTest, BytesBothWaysWithCountOfEverythingQueued) {
  std::vector<int> counts;
  port.OnRxChar = [&](QObject* sender, int count) {
    EXPECT_EQ(sender, &port);
    // The count is everything waiting to be read, not just what is new: 3 for "abc", then 5 once
    // "de" has joined it unread.
    counts.push_back(count);
  };
  OpenPort();
  EXPECT_EQ(port.WriteStr("#3031\r"), 6);
  EXPECT_EQ(pty.Read(6), "#3031\r");
  EXPECT_EQ(port.WriteStr(""), 0);
  EXPECT_EQ(port.ReadStr(10), "");  // nothing queued: returns at once

  pty.Write("abc");
  ASSERT_TRUE(WaitUntil([&] { return !counts.empty(); }));
  pty.Write("de");  // the three unread bytes are counted again
  // The two bytes may come in separate events, so the latest count is awaited, not a number of
  // events.
  ASSERT_TRUE(WaitUntil([&] { return counts.back() == 5; }));
  EXPECT_EQ(port.ReadStr(4), "abcd");
  EXPECT_EQ(port.ReadStr(4), "e");
}

TEST_F(QtComPortTest, TheReceiveEventNeverRunsInsideAWrite) {
  bool writing = false;
  int events = 0;
  port.OnRxChar = [&](QObject*, int) {
    EXPECT_FALSE(writing);
    ++events;
  };
  OpenPort();
  // No event loop runs during the pause, so the reply is already pending when the write begins. An
  // event delivered from inside the write would find `writing` set; the right one comes later,
  // from the loop in WaitUntil.
  pty.Write("#GG\r");
  ::usleep(20000);  // the bytes wait at the port while the write runs
  writing = true;
  port.WriteStr("#3031\r");
  writing = false;
  ASSERT_TRUE(WaitUntil([&] { return events > 0; }));
}

TEST_F(QtComPortTest, AStalledWriteGivesUpAfterItsTimeAndDropsTheRest) {
  OpenPort();
  pty.StopSlaveOutput();
  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(CodeOf([&] { port.WriteStr("x"); }), EComPort::Code::Write);
  // One character is allowed 100 + 1000 = 1100 ms; the bound leaves 100 ms of slack.
  EXPECT_GE(clock.elapsed(), 1000);  // 100 ms per character + 1000 ms
  EXPECT_LT(clock.elapsed(), 10000);

  pty.ResumeSlaveOutput();
  port.WriteStr("#next\r");
  // Seven characters are asked for though "#next\r" has six: had the "x" of the failed write been
  // kept, "x#next\r" would fill all seven.
  EXPECT_EQ(pty.Read(7, 300), "#next\r");
  EXPECT_TRUE(port.Connected());
}

TEST_F(QtComPortTest, ALostLineIsToldOnceAndThePortClosesAndOpensAgain) {
  int losses = 0;
  port.OnLinkLost = [&] {
    EXPECT_TRUE(port.LinkLost());
    ++losses;
  };
  OpenPort();
  pty.CloseMaster();
  ASSERT_TRUE(WaitUntil([&] { return losses == 1; }));
  // Time for a second, unwanted report of the same loss to show up.
  Idle(200);
  EXPECT_EQ(losses, 1);
  EXPECT_TRUE(port.Connected());  // until closed: the next write tells the survey
  EXPECT_EQ(CodeOf([&] { port.WriteStr("#3031\r"); }), EComPort::Code::Write);
  // A port whose line is lost still counts as open until Close, so its name cannot be changed yet.
  EXPECT_EQ(CodeOf([&] { port.SetPort("/dev/ttyUSB9"); }), EComPort::Code::OpenWhileActive);

  EXPECT_NO_THROW(port.Close());
  EXPECT_FALSE(port.Connected());
  // The loss stays on record after the close; the next successful open clears it, as checked
  // below.
  EXPECT_TRUE(port.LinkLost());
  EXPECT_EQ(CodeOf([&] { port.WriteStr("#3031\r"); }), EComPort::Code::Write);

  // Another line (or the same adapter back): opens, works, and its own loss is told once more.
  PtyPair next;
  port.SetPort(next.SlavePath());
  port.Open();
  EXPECT_FALSE(port.LinkLost());
  port.WriteStr("again");
  EXPECT_EQ(next.Read(5), "again");
  next.CloseMaster();
  ASSERT_TRUE(WaitUntil([&] { return losses == 2; }));
  port.Close();

  // Gone just as the port closes: the close succeeds and there is no loss left to tell.
  PtyPair last;
  port.SetPort(last.SlavePath());
  port.Open();
  last.CloseMaster();
  // No events have run since the far end went, so the loss has not been reported yet. The close
  // must drop it, and the idle time after it would let a late report through.
  EXPECT_NO_THROW(port.Close());
  Idle(100);
  EXPECT_EQ(losses, 2);
  EXPECT_FALSE(port.Connected());
}

// Opens `path` as QtComPort does, in a child process that runs as the unprivileged user
// 65534; returns the error text it met, or "opened".
std::string OpenAsNobody(const QString& path) {
  // The user is changed in a forked child because the test process could not get root back
  // afterwards. The child sends its text through the pipe, and the parent reads until the end of
  // the stream.
  int out[2];
  if (::pipe(out) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    std::string result = "opened";
    // The order matters: once setuid has given up root, the group calls would be refused. Clearing
    // the supplementary groups keeps one inherited from root, such as dialout, from opening the
    // device after all.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
      result = "cannot drop privileges";
    } else {
      try {
        QtComPort port;
        port.SetPort(path);
        port.Open();
      } catch (const EComPort& error) {
        result = error.what();
      }
    }
    // The child leaves through _exit, which skips the exit handlers and stdio buffers it copied
    // from the test process.
    const ssize_t written = ::write(out[1], result.data(), result.size());
    ::_exit(written == static_cast<ssize_t>(result.size()) ? 0 : 1);
  }
  ::close(out[1]);
  std::string result;
  char buffer[512];
  // The read ends when no write end is open any more, which is why the parent closed its own copy
  // first.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) result.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return result;
}

TEST(QtComPortPermission, AccessDeniedSaysWhichGroupToJoinAndHow) {
  if (::geteuid() != 0) GTEST_SKIP() << "handing the device to another user needs root";
  const group* dialout = ::getgrnam("dialout");
  ASSERT_NE(dialout, nullptr);
  // One device and the advice its refusal must carry. `expected` is just the ending; the start of
  // the message, with the path, is the same for both.
  struct Case {
    gid_t group;
    mode_t mode;
    std::string expected;
  };
  // With mode 0660 the group may use the device, so joining it helps. With 0600 the group has no
  // rights, so joining would change nothing and the text asks for a udev rule.
  const std::vector<Case> cases{
      {dialout->gr_gid, 0660,
       ". The device belongs to group dialout; add your user to it with \"sudo usermod -aG dialout $USER\", then "
       "log out and in again"},
      {0, 0600,
       ". No group of users may use the device (group root, mode 600); a udev rule that gives group dialout read "
       "and write access to it is needed"},
  };
  for (const Case& c : cases) {
    PtyPair pty;
    const QByteArray path = pty.SlavePath().toLocal8Bit();
    ASSERT_EQ(::chown(path.constData(), 0, c.group), 0);
    ASSERT_EQ(::chmod(path.constData(), c.mode), 0);
    EXPECT_EQ(OpenAsNobody(pty.SlavePath()),
              "Serial port " + path.toStdString() + " cannot be opened: access denied" + c.expected);
  }
}

// The window on a pty-backed QtComPort.
class PtyFormTest : public ::testing::Test {
 protected:
  // The log is added as an observer of the engine, so `replies` shows what got through the
  // window's receive path, not the raw bytes.
  void SetUp() override {
    form = std::make_unique<TForm1>(port, feedback);
    form->Engine.AddObserver(&log);
  }

  // Selects the item and then calls the box's click handler directly, as a user's pick would. The
  // item must be listed, which is why the port is given the pty's path. A failed ASSERT leaves
  // this helper, not the test that called it.
  void Pick(ComboBox* box, const QString& item) {
    const int index = box->findText(item);
    ASSERT_GE(index, 0) << item.toStdString();
    box->SetItemIndex(index);
    box->OnClick(box);
  }

  void OpenThroughWindow() {
    Pick(form->ComboBox1, pty.SlavePath());
    ASSERT_TRUE(port.Connected());
    // Tests that start here see only the messages their own steps cause.
    feedback.Clear();
  }

  PtyPair pty;
  QtComPort port{{pty.SlavePath()}};
  FeedbackRecorder feedback;
  std::unique_ptr<TForm1> form;
  ReplyLog log;
  // A second name for the log's own list, so clearing it clears the log; it has to be declared
  // after `log`.
  std::vector<std::string>& replies = log.replies;
};

// Two replies with different contents, so that a swapped order or a repeat shows.
const std::string kReplyA = ReplyPayload(7, 0x0001, "0102");
const std::string kReplyB = ReplyPayload(7, 0x0002, "0A");

TEST_F(PtyFormTest, PickingThePortOpensItAtThePickedRateAndRatePicksApplyAtOnce) {
  EXPECT_EQ(form->ComboBox1->ItemIndex(), -1);
  Pick(form->ComboBox2, "4800");
  // Picking a rate alone does not open a port; the rate is kept and used when the port is picked.
  EXPECT_FALSE(port.Connected());
  OpenThroughWindow();
  EXPECT_EQ(pty.Speed(), static_cast<speed_t>(B4800));
  Pick(form->ComboBox2, "19200");
  EXPECT_EQ(pty.Speed(), static_cast<speed_t>(B19200));
  EXPECT_TRUE(feedback.Events.empty());
}

TEST_F(PtyFormTest, PickingTheOpenPortAgainIsRefusedAndThePortStaysInUse) {
  OpenThroughWindow();
  Pick(form->ComboBox1, pty.SlavePath());
  // The click handler reports the refusal through the feedback object; no exception reaches the
  // caller.
  EXPECT_EQ(feedback.Events, std::vector<std::string>{"error:Cannot change port settings while the port is open."});
  ASSERT_TRUE(port.Connected());
  port.WriteStr("ok");
  EXPECT_EQ(pty.Read(2), "ok");
}

TEST_F(PtyFormTest, PickingAPortHeldByAnotherProgramShowsBusy) {
  // The holder lives in this same process, yet its lock counts against the window's port as
  // another program's would.
  QtComPort holder;
  holder.SetPort(pty.SlavePath());
  holder.Open();
  Pick(form->ComboBox1, pty.SlavePath());
  EXPECT_EQ(feedback.Events, std::vector<std::string>{"error:Serial port " + pty.SlavePath().toStdString() +
                                                      " is busy (held by another program)"});  // ")" sorts before "."
  EXPECT_FALSE(port.Connected());
  // The box goes on showing the picked port although it could not be opened.
  EXPECT_EQ(form->ComboBox1->Text(), pty.SlavePath());
}

TEST_F(PtyFormTest, RepliesAreProcessedWhateverTheChunkingOnlyWhileSurveying) {
  OpenThroughWindow();
  const std::string a = ReplyFrame(kReplyA);
  const std::string b = ReplyFrame(kReplyB);

  // Not surveying: the reply stays queued and is read first once a survey runs.
  pty.Write(a);
  Idle(50);
  EXPECT_TRUE(replies.empty());
  form->Engine.SurveyActive = true;
  // The frame is cut after four characters and the rest follows 30 ms later, so the receiver has
  // to keep the first piece until the frame is complete.
  pty.Write(b.substr(0, 4));
  Idle(30);
  pty.Write(b.substr(4));
  ASSERT_TRUE(WaitUntil([&] { return replies.size() == 2; }));
  EXPECT_EQ(replies, (std::vector<std::string>{kReplyA, kReplyB}));

  replies.clear();
  // The opposite case: two frames in one write must come out as two replies, in order.
  pty.Write(a + b);
  ASSERT_TRUE(WaitUntil([&] { return replies.size() == 2; }));
  EXPECT_EQ(replies, (std::vector<std::string>{kReplyA, kReplyB}));

  // A converter that echoes our request back: the echo is dropped, the reply behind it counts.
  replies.clear();
  const std::string request = EncodeFrame("07100001" + ComputeCrc("07100001"));
  // The echo is cut as well, and its second piece arrives joined to the real reply.
  pty.Write(request.substr(0, 7));
  Idle(20);
  pty.Write(request.substr(7) + a);
  ASSERT_TRUE(WaitUntil([&] { return !replies.empty(); }));
  // Gives a wrongly accepted echo time to appear as a second reply.
  Idle(30);
  EXPECT_EQ(replies, std::vector<std::string>{kReplyA});
  EXPECT_TRUE(feedback.Events.empty());
}

TEST_F(PtyFormTest, FarEndGoneDuringSurveyNeitherSpinsNorBlocksTheClose) {
  int losses = 0;
  port.OnLinkLost = [&] { ++losses; };
  OpenThroughWindow();
  form->Engine.SurveyActive = true;
  pty.Write(ReplyFrame(kReplyA));
  ASSERT_TRUE(WaitUntil([&] { return replies.size() == 1; }));

  const double cpuBefore = ProcessCpuSeconds();
  pty.CloseMaster();
  // A receive path that kept waking on the dead line would use close to the full second of
  // processor time, against the 0.25 s allowed. The error signals are bounded both ways: at least
  // one shows that the loss was noticed, more than five that it kept being raised.
  Idle(1000);
  const double cpuSeconds = ProcessCpuSeconds() - cpuBefore;
  RecordProperty("cpu_ms_over_1s_idle", static_cast<int>(cpuSeconds * 1000));
  RecordProperty("line_error_signals", port.LineErrorSignals());
  EXPECT_LT(cpuSeconds, 0.25);
  EXPECT_GE(port.LineErrorSignals(), 1);
  EXPECT_LE(port.LineErrorSignals(), 5);
  EXPECT_TRUE(port.LinkLost());
  EXPECT_TRUE(port.Connected());
  EXPECT_EQ(losses, 1);

  EXPECT_EQ(CodeOf([&] { port.WriteStr("#3031\r"); }), EComPort::Code::Write);
  // The line is gone, so there is nothing to switch off: the port just closes.
  CloseAction action = CloseAction::Free;
  // The close must go through without an error message, although the write just above failed on
  // the same port.
  form->FormClose(form.get(), action);
  EXPECT_FALSE(port.Connected());
  EXPECT_TRUE(feedback.Events.empty());
  EXPECT_EQ(replies.size(), 1u);
}

TEST_F(PtyFormTest, ClosingTheWindowReleasesThePort) {
  OpenThroughWindow();
  CloseAction action = CloseAction::Free;
  form->FormClose(form.get(), action);
  EXPECT_FALSE(port.Connected());
  EXPECT_TRUE(feedback.Events.empty());
  // A fresh port object is the proof: had the window kept the device, this open would raise
  // PortBusy.
  QtComPort next;
  next.SetPort(pty.SlavePath());
  EXPECT_NO_THROW(next.Open());
}

}  // namespace
}  // namespace veltor::test
