// NetworkComPort against device servers the test plays on loopback: what goes over the
// connection at the open, at a rate change, for data and at the close (byte for byte, as
// ser2net answers); each way an open can fail, in bounded time and with the port contract's
// texts; a connection that ends as a line lost, told once; a raw TCP port that has no rate.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <string>

#include "serial/network_com_port.h"
#include "support/pty_pair.h"
#include "support/scripted_server.h"
#include "support/telnet_bytes.h"

namespace veltor::test {
namespace {

// ser2net 4.3's answers to the settings with the rate it set.
std::string RateAnswer(std::uint32_t baud) { return TelnetCodec::SetBaudRate(baud).replace(3, 1, 1, '\x65'); }
std::string SettingsAnswer(std::uint32_t baud) {
  return Bytes({0xff, 0xfa, 0x2c, 0x6b, 0x00, 0xff, 0xf0, 0xff, 0xfa, 0x2c, 0x70, 0x03, 0xff, 0xf0}) +
         RateAnswer(baud) +
         Bytes({0xff, 0xfa, 0x2c, 0x66, 0x08, 0xff, 0xf0, 0xff, 0xfa, 0x2c, 0x67, 0x01, 0xff, 0xf0, 0xff, 0xfa, 0x2c,
                0x68, 0x01, 0xff, 0xf0, 0xff, 0xfa, 0x2c, 0x69, 0x01, 0xff, 0xf0});
}
const std::string kPurge = TelnetCodec::ComPort(ComPortCommand::PurgeData, comport::kPurgeBoth);

// What the port sends as it opens at `baud`, answering ser2net's greeting.
std::string OpeningBytes(std::uint32_t baud) {
  TelnetCodec codec;
  return codec.Start() + Bytes({0xff, 0xfe, 0x01}) + TelnetCodec::SetBaudRate(baud) +
         TelnetCodec::ComPort(ComPortCommand::SetDataSize, std::uint8_t{8}) +
         TelnetCodec::ComPort(ComPortCommand::SetParity, comport::kParityNone) +
         TelnetCodec::ComPort(ComPortCommand::SetStopSize, comport::kStopBitsOne) +
         TelnetCodec::ComPort(ComPortCommand::SetControl, comport::kNoFlowControl) +
         TelnetCodec::ComPort(ComPortCommand::SetControl, comport::kDtrOn) +
         TelnetCodec::ComPort(ComPortCommand::SetControl, comport::kRtsOn) + kPurge;
}

// Plays ser2net's side of an open at `baud`.
void ServeOpen(ServerLink& link, std::uint32_t baud) {
  link.Send(kSer2netGreeting);
  if (!link.ReadUntil(kPurge)) return;
  link.Send(SettingsAnswer(baud));
}

QString Name(const char* scheme, int port) { return QStringLiteral("%1://127.0.0.1:%2").arg(QLatin1String(scheme)).arg(port); }

TEST(NetworkComPort, SpeaksRfc2217AtTheOpenARateChangeDataAndTheClose) {
  std::string opening;
  std::string data;
  std::string closing;
  ScriptedServer server([&](ServerLink& link) {
    ServeOpen(link, 9600);
    opening = link.Received();
    link.Forget();
    // A rate the server takes, then one it does not.
    if (!link.ReadUntil(TelnetCodec::SetBaudRate(19200))) return;
    link.Send(RateAnswer(19200));
    link.Forget();
    if (!link.ReadUntil(TelnetCodec::SetBaudRate(4800))) return;
    link.Send(RateAnswer(9600));
    link.Forget();
    // Data both ways, IAC doubled on the wire.
    if (!link.ReadUntil("\r")) return;
    data = link.Received();
    link.Send(Bytes({'#', 'G', 0xff, 0xff, '\r'}));
    link.Forget();
    link.ReadToEnd();
    closing = link.Received();
  });
  NetworkComPort port;
  port.SetPort(Name("rfc2217", server.Port()));
  port.Open();
  ASSERT_TRUE(port.Connected());
  EXPECT_EQ(port.ServerBaudRate(), 9600);

  port.SetBaudRate(19200);
  EXPECT_EQ(port.BaudRate(), 19200);
  EXPECT_EQ(port.ServerBaudRate(), 19200);
  try {
    port.SetBaudRate(4800);
    ADD_FAILURE() << "a rate the server did not set was taken";
  } catch (const EComPort& e) {
    EXPECT_EQ(e.ErrorCode(), EComPort::Code::LineSettings);
    EXPECT_STREQ(e.what(), ("Serial port " + port.Port().toStdString() +
                            " cannot be set to 4800 baud (the server set 9600 baud)").c_str());
  }

  int events = 0;
  int counted = 0;
  port.OnRxChar = [&](QObject*, int count) {
    ++events;
    counted = count;
  };
  EXPECT_EQ(port.WriteStr(Bytes({'#', 0xff, '\r'})), 3);
  ASSERT_TRUE(WaitUntil([&] { return events > 0; }, 3000));
  EXPECT_EQ(counted, 4);
  EXPECT_EQ(port.ReadStr(10), Bytes({'#', 'G', 0xff, '\r'}));
  port.Close();
  EXPECT_FALSE(port.Connected());
  server.Finish();

  EXPECT_EQ(opening, OpeningBytes(9600));
  EXPECT_EQ(data, Bytes({'#', 0xff, 0xff, '\r'}));
  EXPECT_EQ(closing, TelnetCodec::ComPort(ComPortCommand::SetControl, comport::kDtrOff) +
                         TelnetCodec::ComPort(ComPortCommand::SetControl, comport::kRtsOff));
}

// Opens `port`, which must fail with `code` and "Serial port NAME " + `text`; returns how long
// the open took, in milliseconds.
qint64 ExpectOpenFails(NetworkComPort& port, const char* what, EComPort::Code code, const std::string& text) {
  QElapsedTimer clock;
  clock.start();
  try {
    port.Open();
    ADD_FAILURE() << what << ": opened";
  } catch (const EComPort& e) {
    EXPECT_EQ(e.ErrorCode(), code) << what;
    EXPECT_EQ(std::string(e.what()), "Serial port " + port.Port().toStdString() + " " + text) << what;
  }
  return clock.elapsed();
}

// Every way an open fails: the contract's texts with the host's error, in bounded time, the
// port closed after it.
TEST(NetworkComPort, AnOpenFailsInBoundedTimeWithTheReason) {
  struct Case {
    const char* what;
    std::function<void(ServerLink&)> script;  // empty: no server of its own
    EComPort::Code code;
    std::string text;  // after "Serial port NAME "
  };
  const std::vector<Case> cases{
      {"nothing listens", {}, EComPort::Code::PortNotFound, "does not exist (connection refused)"},
      {"the COM port option refused",
       [](ServerLink& link) {
         link.Send(Bytes({0xff, 0xfe, 0x2c}));
         link.ReadToEnd();
       },
       EComPort::Code::LineSettings,
       "line settings cannot be applied: the server refuses the COM port option (RFC 2217); a raw TCP port is "
       "tcp://HOST:PORT"},
      {"busy",
       [](ServerLink& link) {
         link.Send(kSer2netGreeting + "Port already in use\r\n");
       },
       EComPort::Code::Open, "cannot be opened: the server closed the connection (\"Port already in use\")"},
      {"another rate",
       [](ServerLink& link) {
         ServeOpen(link, 4800);
         link.ReadToEnd();
       },
       EComPort::Code::LineSettings, "line settings cannot be applied: the server set 4800 baud, not 9600"},
      {"other line settings",
       [](ServerLink& link) {
         link.Send(kSer2netGreeting);
         if (!link.ReadUntil(kPurge)) return;
         std::string answer = SettingsAnswer(9600);
         answer.replace(answer.find("\x66\x08"), 2, "\x66\x07");  // seven data bits
         link.Send(answer);
         link.ReadToEnd();
       },
       EComPort::Code::LineSettings,
       "line settings cannot be applied: the server did not set 8 data bits, no parity, 1 stop bit, no flow control"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<ScriptedServer> server;
    int portNumber = 0;
    if (c.script) {
      server = std::make_unique<ScriptedServer>(c.script);
      portNumber = server->Port();
    } else {
      const int fd = ListenOnLoopback(1, &portNumber);
      ::close(fd);  // free again: nothing listens there
    }
    NetworkComPort port;
    port.SetPort(Name("rfc2217", portNumber));
    EXPECT_LT(ExpectOpenFails(port, c.what, c.code, c.text), 1000) << c.what << ": an answer, so no wait for the time-out";
    EXPECT_FALSE(port.Connected()) << c.what;
  }
}

// A host that does not answer at all, and a server that never speaks telnet: the open gives up
// after NetworkComPort::kOpenTimeoutMs, not after TCP's minutes, and says why.
TEST(NetworkComPort, AHostThatDoesNotAnswerFailsTheOpenAfterTheTimeOut) {
  struct Case {
    const char* what;
    bool backlogFull;
    const char* scheme;
    EComPort::Code code;
    std::string text;
  };
  for (const Case& c : {
           Case{"a connection attempt nobody answers", true, "rfc2217", EComPort::Code::PortNotFound,
                "does not exist (connection timed out)"},
           Case{"a listener that never speaks telnet", false, "rfc2217", EComPort::Code::Open,
                "cannot be opened: the server did not take up the COM port option (RFC 2217) within 4 s; a raw TCP port "
                "is tcp://HOST:PORT"},
       }) {
    DeafListener listener(c.backlogFull);
    NetworkComPort port;
    port.SetPort(Name(c.scheme, listener.Port()));
    const qint64 elapsed = ExpectOpenFails(port, c.what, c.code, c.text);
    EXPECT_GE(elapsed, NetworkComPort::kOpenTimeoutMs - 50) << c.what;
    EXPECT_LE(elapsed, NetworkComPort::kOpenTimeoutMs + 500) << c.what;
    EXPECT_FALSE(port.Connected()) << c.what;
  }
  // Raw TCP asks nothing of the server: a listener that never speaks is a port that opens.
  DeafListener quiet(false);
  NetworkComPort raw;
  raw.SetPort(Name("tcp", quiet.Port()));
  raw.Open();
  EXPECT_TRUE(raw.Connected());
}

// A raw TCP port: bytes as they are, and a rate that is stored but never sent (the server's
// own setting rules the line).
TEST(NetworkComPort, ARawPortSendsTheBytesAsTheyAreAndNoRate) {
  std::string received;
  ScriptedServer server([&](ServerLink& link) {
    if (!link.ReadUntil("\r")) return;
    link.Send(Bytes({'#', 0xff, '\r'}));
    link.ReadToEnd();
    received = link.Received();
  });
  NetworkComPort port;
  port.SetPort(Name("tcp", server.Port()));
  port.Open();
  port.SetBaudRate(19200);
  EXPECT_EQ(port.BaudRate(), 19200);
  std::string got;
  port.OnRxChar = [&](QObject*, int count) { got += port.ReadStr(count); };
  port.WriteStr(Bytes({'#', 0xff, '\r'}));
  ASSERT_TRUE(WaitUntil([&] { return got.size() >= 3; }, 3000));
  EXPECT_EQ(got, Bytes({'#', 0xff, '\r'}));
  port.RtsOff();  // no modem lines: not an error
  port.Close();
  server.Finish();
  EXPECT_EQ(received, Bytes({'#', 0xff, '\r'}));
}

// The server goes away: the loss is told once, after the line was released; the port stays
// marked open, so writes fail as on a pulled converter, and Close then ends it quietly.
TEST(NetworkComPort, AConnectionThatEndsIsALineLostToldOnce) {
  for (const char* scheme : {"rfc2217", "tcp"}) {
    const bool telnet = std::string(scheme) == "rfc2217";
    ScriptedServer server([&](ServerLink& link) {
      if (telnet) ServeOpen(link, 9600);
      link.ReadUntil("\r");
    });
    NetworkComPort port;
    port.SetPort(Name(scheme, server.Port()));
    port.Open();
    int losses = 0;
    port.OnLinkLost = [&] {
      ++losses;
      EXPECT_FALSE(port.Connected() && !port.LinkLost()) << scheme;
    };
    port.WriteStr("#0\r");
    server.Finish();
    ASSERT_TRUE(WaitUntil([&] { return losses > 0; }, 3000)) << scheme;
    Idle(100);
    EXPECT_EQ(losses, 1) << scheme;
    EXPECT_TRUE(port.LinkLost()) << scheme;
    EXPECT_TRUE(port.Connected()) << scheme << ": marked open until closed";
    EXPECT_THROW(port.WriteStr("#1\r"), EComPort) << scheme;
    EXPECT_THROW(port.ReadStr(1), EComPort) << scheme;
    EXPECT_THROW(port.SetBaudRate(4800), EComPort) << scheme;
    EXPECT_NO_THROW(port.Close()) << scheme;
    EXPECT_FALSE(port.Connected()) << scheme;

    // The server back: the same port opens again, as a replugged converter does.
    ScriptedServer again([&](ServerLink& link) {
      if (telnet) ServeOpen(link, 9600);
      link.ReadToEnd();
    });
    port.SetPort(Name(scheme, again.Port()));
    port.SetBaudRate(9600);  // the 4800 above was stored, as the serial port stores it
    EXPECT_NO_THROW(port.Open()) << scheme;
    EXPECT_TRUE(port.Connected() && !port.LinkLost()) << scheme;
    port.Close();
  }
}

// What a server sends while nothing reads is held up to a bound, and TCP holds the rest back:
// nothing is lost and nothing grows without end.
TEST(NetworkComPort, UnreadDataIsBoundedAndNothingOfItIsLost) {
  std::string flood;
  for (int i = 0; i < 300 * 1024; ++i) flood.push_back(static_cast<char>('A' + i % 26));
  ScriptedServer server([&](ServerLink& link) {
    link.Send(flood);
    link.ReadUntil("\r", 10000);
  });
  NetworkComPort port;
  port.SetPort(Name("tcp", server.Port()));
  port.Open();
  int largest = 0;
  port.OnRxChar = [&](QObject*, int count) { largest = std::max(largest, count); };
  Idle(500);  // nothing reads meanwhile
  EXPECT_GT(largest, 0);
  EXPECT_LE(largest, 64 * 1024);
  std::string got;
  port.OnRxChar = [&](QObject*, int count) { got += port.ReadStr(count); };
  got += port.ReadStr(1 << 30);
  ASSERT_TRUE(WaitUntil([&] { return got.size() >= flood.size(); }, 5000)) << got.size();
  EXPECT_TRUE(got == flood);
  port.WriteStr("\r");
  port.Close();
}

}  // namespace
}  // namespace veltor::test
