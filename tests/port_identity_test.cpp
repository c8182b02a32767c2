// Port identities and the replug watch: an adapter is known by who it is, not by the name it
// happens to have, and is found again when it comes back. Pseudo-terminals stand for adapters
// through an identity source the test hands to the port.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QList>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "serial/hot_plug_monitor.h"
#include "serial/port_watcher.h"
#include "serial/qt_com_port.h"
#include "support/pty_pair.h"

namespace veltor::test {
namespace {

// ByIdLink stays empty, so the key is made of vendor, product and serial: 0403:6001:A50285BI for
// the default. The path has no part in it, which lets a second pseudo-terminal pass for the same
// adapter come back under another name. A different serial makes a different adapter.
PortIdentity Ftdi(const QString& path, const QString& serial = QStringLiteral("A50285BI")) {
  PortIdentity identity;
  identity.Name = path.section(QLatin1Char('/'), 2);  // "/dev/pts/3" -> "pts/3"
  identity.SystemLocation = path;
  identity.Description = QStringLiteral("FT232R USB UART");
  identity.Manufacturer = QStringLiteral("FTDI");
  identity.SerialNumber = serial;
  identity.VendorId = 0x0403;
  identity.ProductId = 0x6001;
  return identity;
}

TEST(PortIdentity, KeyIsTheMostStableThingKnownAndLabelSaysWhatItIs) {
  const QString byId = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
  // Each identity down to onlyMaker lacks one more field than the one before, so the fallbacks
  // show in turn. The key goes from the link's file name to vendor:product:serial and then to the
  // path; the label goes from the description to the maker.
  PortIdentity full = Ftdi(QStringLiteral("/dev/ttyUSB0"));
  full.Name = QStringLiteral("ttyUSB0");
  full.ByIdLink = byId;
  PortIdentity noLink = full;
  noLink.ByIdLink.clear();
  PortIdentity noSerial = noLink;
  noSerial.SerialNumber.clear();
  PortIdentity onlyMaker = noSerial;
  onlyMaker.Description.clear();
  // A serial number without vendor and product ids is not enough for a key, so the path is used,
  // though the label still shows the serial.
  PortIdentity serialOnly;
  serialOnly.Name = QStringLiteral("ttyACM0");
  serialOnly.SystemLocation = QStringLiteral("/dev/ttyACM0");
  serialOnly.SerialNumber = QStringLiteral("77");
  PortIdentity bare;
  bare.Name = QStringLiteral("ttyS0");
  bare.SystemLocation = QStringLiteral("/dev/ttyS0");

  struct Case {
    PortIdentity identity;
    QString key;
    QString label;
  };
  const std::vector<Case> cases{
      {full, QStringLiteral("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"),
       QStringLiteral("ttyUSB0 \u2014 FT232R USB UART (A50285BI)")},
      {noLink, QStringLiteral("0403:6001:A50285BI"), QStringLiteral("ttyUSB0 \u2014 FT232R USB UART (A50285BI)")},
      // Two adapters of one make without serial numbers cannot be told apart: the path it is.
      {noSerial, QStringLiteral("/dev/ttyUSB0"), QStringLiteral("ttyUSB0 \u2014 FT232R USB UART")},
      {onlyMaker, QStringLiteral("/dev/ttyUSB0"), QStringLiteral("ttyUSB0 \u2014 FTDI")},
      {serialOnly, QStringLiteral("/dev/ttyACM0"), QStringLiteral("ttyACM0 (77)")},
      {bare, QStringLiteral("/dev/ttyS0"), QStringLiteral("ttyS0")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.identity.Key(), c.key) << c.label.toStdString();
    EXPECT_EQ(c.identity.Label(), c.label);
    // Key and label vary with what is known, but the listed name is the full device path in each
    // case; it is the name a port is opened by.
    EXPECT_EQ(c.identity.ListedName(), c.identity.SystemLocation);
  }
}

TEST(DeviceLinks, MapsEachDeviceToItsFirstLinkAndSkipsWhatLeadsNowhere) {
  PtyPair device;
  QTemporaryDir byId;
  ASSERT_TRUE(byId.isValid());
  // A relative target has meaning only from the folder that holds the link, so DeviceLinks must
  // resolve it there to arrive at the absolute slave path.
  const QString relative = QDir(byId.path()).relativeFilePath(device.SlavePath());  // as udev writes them
  auto link = [&](const QString& target, const char* name) {
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(byId.filePath(name)).constData()), 0);
  };
  // B is made before A, so taking links in order of creation would give the wrong answer; the
  // first by name has to win.
  link(relative, "usb-B_second-if00-port0");
  link(relative, "usb-A_first-if00-port0");
  link(QStringLiteral("/dev/veltor-no-such-port"), "usb-gone-if00-port0");
  QFile notALink(byId.filePath(QStringLiteral("notes")));
  ASSERT_TRUE(notALink.open(QIODevice::WriteOnly));

  const QHash<QString, QString> links = DeviceLinks(byId.path());
  // Four entries give one mapping: the two good links share a device, one link leads nowhere, and
  // notes is an ordinary file.
  EXPECT_EQ(links.size(), 1);
  EXPECT_EQ(links.value(device.SlavePath()), byId.filePath(QStringLiteral("usb-A_first-if00-port0")));
  // A folder that does not exist gives an empty result, not an error, so a caller needs no check
  // of its own.
  EXPECT_TRUE(DeviceLinks(byId.filePath(QStringLiteral("missing"))).isEmpty());
}

TEST(QtComPortIdentities, SourceAndExtraPathsListedOnceSortedAndFoundByKey) {
  PtyPair adapter;
  // The source lambda holds present by reference, so later changes to this list are what the port
  // sees at its next look.
  QList<PortIdentity> present{Ftdi(adapter.SlavePath()), Ftdi(QStringLiteral("/dev/AA-veltor"), QStringLiteral("S2"))};
  QtComPort port({adapter.SlavePath(), QStringLiteral("/dev/zz-veltor")}, [&] { return present; });

  const QList<PortIdentity> listed = port.ListPortIdentities();
  QStringList names;
  for (const PortIdentity& identity : listed) names << identity.ListedName();
  // The source gives two paths and the command line two, with the pseudo-terminal in both, so
  // three names remain.
  EXPECT_EQ(names, SortPortNames({adapter.SlavePath(), QStringLiteral("/dev/AA-veltor"), QStringLiteral("/dev/zz-veltor")}));
  EXPECT_EQ(port.ListPorts(), names);
  // The source's entry wins over the same path given on the command line: it knows the serial.
  const PortIdentity& pty = listed[static_cast<int>(names.indexOf(adapter.SlavePath()))];
  EXPECT_EQ(pty.SerialNumber, QStringLiteral("A50285BI"));
  // A path known only from the command line has neither description nor serial, so its label is
  // the path alone.
  EXPECT_EQ(listed[static_cast<int>(names.indexOf(QStringLiteral("/dev/zz-veltor")))].Label(), QStringLiteral("/dev/zz-veltor"));

  const QString key = pty.Key();
  EXPECT_EQ(port.FindPort(key), adapter.SlavePath());
  // Only the path changes; ids and serial stay, and so does the key. FindPort must therefore look
  // at the present list, not at one remembered from before.
  present[0].SystemLocation = QStringLiteral("/dev/ttyUSB7");  // back under another name
  EXPECT_EQ(port.FindPort(key), QStringLiteral("/dev/ttyUSB7"));
  present.removeFirst();
  // The old path is still among the extra ones, but there it carries no serial and its key is the
  // path itself, so it does not answer to the adapter's key.
  EXPECT_EQ(port.FindPort(key), std::nullopt);
}

TEST(QtComPortIdentities, NoPortsAtAllIsThePortListErrorAndFindsNothing) {
  QtComPort port({}, [] { return QList<PortIdentity>{}; });
  // Caught by hand, not with EXPECT_THROW, because the error code has to be checked as well as the
  // type.
  try {
    port.ListPortIdentities();
    FAIL() << "an empty list was returned";
  } catch (const EComPort& error) {
    EXPECT_EQ(error.ErrorCode(), EComPort::Code::PortList);
  }
  EXPECT_THROW(port.ListPorts(), EComPort);
  // Searching an empty system is an ordinary "not found": the list error that the two listing
  // calls throw must not escape from FindPort.
  EXPECT_EQ(port.FindPort(QStringLiteral("/dev/ttyUSB0")), std::nullopt);
}

// --- PortWatcher with an Interval: a list that changes in memory, with nothing on the disk --

class PortWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // At 20 ms a look, the idle times of 80 ms below leave room for several looks, so silence over
    // one of them means something.
    watcher.SetInterval(20);
    watcher.OnReturned = [this](const QString& name) { returned.push_back(name); };
  }

  QList<PortIdentity> present;
  bool listFails = false;
  // Declared after present and listFails, which its source reads, so they are there before the
  // watcher and outlive it. A test plugs, unplugs or breaks the list just by changing them.
  PortWatcher watcher{[this] {
    if (listFails) throw EComPort(EComPort::Code::PortList, "Serial port list cannot be read");
    return present;
  }};
  std::vector<QString> returned;
};

TEST_F(PortWatcherTest, TellsOnceWhenTheAdapterIsListedAndOpensUnderWhateverNameItHasNow) {
  auto gone = std::make_unique<PtyPair>();
  // The key holds no path, so it still fits when the adapter is listed later under a different
  // pseudo-terminal.
  const QString key = Ftdi(gone->SlavePath()).Key();
  watcher.Watch(key);

  // Not listed, no list at all, listed but its device does not open (a stale node): nothing.
  Idle(80);
  listFails = true;
  Idle(80);
  listFails = false;
  present = {Ftdi(gone->SlavePath())};
  gone->CloseMaster();
  Idle(80);
  EXPECT_TRUE(returned.empty());
  EXPECT_TRUE(watcher.Watching());

  // Back as another pseudo-terminal with the same serial number, beside an unrelated port.
  PtyPair back;
  // The unrelated port stands first with another serial, so a watcher that took the first entry,
  // or went by vendor and product alone, would return the wrong name.
  present = {Ftdi(QStringLiteral("/dev/AA-veltor"), QStringLiteral("other")), Ftdi(back.SlavePath())};
  ASSERT_TRUE(WaitUntil([&] { return !returned.empty(); }));
  // The watch ends by itself once the adapter is found; the idle time that follows shows that no
  // second call comes although the adapter stays listed.
  EXPECT_FALSE(watcher.Watching());
  Idle(80);
  EXPECT_EQ(returned, std::vector<QString>{back.SlavePath()});

  // Watching again after an open that failed: told again.
  watcher.Watch(key);
  ASSERT_TRUE(WaitUntil([&] { return returned.size() == 2; }));
  EXPECT_EQ(returned.back(), back.SlavePath());
}

TEST_F(PortWatcherTest, StopEndsTheWaitAndWatchTakesTheNewKey) {
  PtyPair first;
  PtyPair second;
  // Both adapters are listed and can be opened from the start, so only Stop keeps the first watch
  // silent. The second watch must pass over S1, listed first, and return S2.
  present = {Ftdi(first.SlavePath(), QStringLiteral("S1")), Ftdi(second.SlavePath(), QStringLiteral("S2"))};
  watcher.Watch(present[0].Key());
  watcher.Stop();
  Idle(80);
  EXPECT_TRUE(returned.empty());
  watcher.Watch(present[1].Key());
  ASSERT_TRUE(WaitUntil([&] { return !returned.empty(); }));
  EXPECT_EQ(returned, std::vector<QString>{second.SlavePath()});
}

TEST(PathsState, ChangesWhenAnEntryComesGoesOrLeadsElsewhereAndOnlyThen) {
  PtyPair first;
  PtyPair second;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString link = dir.filePath(QStringLiteral("adapter"));
  const QStringList paths{link, dir.path()};
  auto pointTo = [&](const QString& target) {
    // symlink fails when the name is already taken, so the old link goes first; removing a link
    // that is not there does no harm.
    QFile::remove(link);
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
  };

  std::vector<QByteArray> states{PathsState(paths)};
  EXPECT_EQ(PathsState(paths), states.back()) << "nothing changed";
  const std::vector<std::function<void()>> changes{
      [&] { pointTo(first.SlavePath()); },                                  // the link comes
      [&] { pointTo(second.SlavePath()); },                                 // it leads elsewhere
      [&] { pointTo(QStringLiteral("/dev/veltor-no-such-port")); },         // it leads nowhere
      [&] { QFile::remove(link); },                                        // it goes
      [&] { QFile(dir.filePath(QStringLiteral("notes"))).open(QIODevice::WriteOnly); },  // the folder changes
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    QThread::msleep(20);  // file times move on with the kernel's clock tick, not at once
    changes[i]();
    const QByteArray now = PathsState(paths);
    // Compared with every state so far, not just the last. After the fourth change the link is
    // missing as it was at the start, and the states must still differ, since the folder has been
    // changed in between.
    for (const QByteArray& earlier : states) EXPECT_NE(now, earlier) << "change " << i;
    EXPECT_EQ(PathsState(paths), now);
    states.push_back(now);
  }
}

TEST(DeviceOpens, ALiveDeviceOpensAMissingOrHungUpOneDoesNot) {
  PtyPair pty;
  EXPECT_TRUE(DeviceOpens(pty.SlavePath()));
  EXPECT_FALSE(DeviceOpens(QStringLiteral("/dev/veltor-no-such-port")));
  const QString path = pty.SlavePath();
  // With its master end closed the slave can no longer be opened, which is how a pulled adapter is
  // imitated here.
  pty.CloseMaster();
  EXPECT_FALSE(DeviceOpens(path));
}

// --- Unplug and replug, as the console does it ------------------------------------------------

TEST(Replug, TheLostPortIsClosedAndReopenedUnderItsNewName) {
  auto before = std::make_unique<PtyPair>();
  std::unique_ptr<PtyPair> after;
  // One list feeds both the port and the watcher through the shared source, so replacing its entry
  // is the replug for both of them.
  QList<PortIdentity> present{Ftdi(before->SlavePath())};
  // Taken while the adapter is present, since this key is what the watcher has to recognise it by
  // after the path is gone.
  const QString key = present[0].Key();
  auto source = [&] { return present; };
  QtComPort port({}, source);
  PortWatcher watcher(source);
  watcher.SetInterval(20);

  int losses = 0;
  port.OnLinkLost = [&] {
    ++losses;
    // The lost port is closed before the wait begins, so that the handler below finds it closed
    // when it sets the new name and opens it.
    port.Close();
    watcher.Watch(key);
  };
  bool reopened = false;
  watcher.OnReturned = [&](const QString& name) {
    port.SetPort(name);
    port.Open();
    reopened = port.Connected();
  };

  port.SetPort(before->SlavePath());
  port.SetBaudRate(19200);
  port.Open();
  before->CloseMaster();  // unplugged
  ASSERT_TRUE(WaitUntil([&] { return losses == 1; }));
  EXPECT_FALSE(port.Connected());
  EXPECT_EQ(losses, 1);

  after = std::make_unique<PtyPair>();  // plugged in again, as another device node
  present = {Ftdi(after->SlavePath())};
  ASSERT_TRUE(WaitUntil([&] { return reopened; }));
  EXPECT_EQ(port.Port(), after->SlavePath());
  EXPECT_FALSE(port.LinkLost());
  // The rate was set once, before the first open. Finding 19200 on the new device shows that the
  // port keeps its settings through the loss and applies them at the next open.
  EXPECT_EQ(after->Speed(), static_cast<speed_t>(B19200));
  // A write through the reopened port must come out at the new device, so the port is really in
  // use and not just marked as connected.
  port.WriteStr("#3031\r");
  EXPECT_EQ(after->Read(6), "#3031\r");
  EXPECT_EQ(losses, 1);
}

}  // namespace
}  // namespace veltor::test
