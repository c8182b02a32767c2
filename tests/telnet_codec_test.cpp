// The telnet layer and the names of network ports, without a network: the codec against byte
// sequences recorded from Debian's ser2net 4.3 (accepter telnet(rfc2217)) and written from
// RFC 854/855/1143/2217, and the port names as a user types them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial/network_port_address.h"
#include "serial/telnet_codec.h"
#include "support/telnet_bytes.h"

namespace veltor {
namespace {

using test::Bytes;
using test::kSer2netGreeting;

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (!out.empty()) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// ser2net's answers to SET-BAUDRATE 4800, SET-DATASIZE 8, SET-PARITY none, SET-STOPSIZE 1, SET-CONTROL
// no flow control, DTR on, RTS on and PURGE-DATA both (the purge is answered first, DTR and RTS
// not at all on a pseudo-terminal), with a NOTIFY-MODEMSTATE before them.
const std::string kSer2netSettingsAnswer =
    Bytes({0xff, 0xfa, 0x2c, 0x6b, 0x00, 0xff, 0xf0, 0xff, 0xfa, 0x2c, 0x70, 0x03, 0xff, 0xf0, 0xff, 0xfa,
           0x2c, 0x65, 0x00, 0x00, 0x12, 0xc0, 0xff, 0xf0, 0xff, 0xfa, 0x2c, 0x66, 0x08, 0xff, 0xf0, 0xff,
           0xfa, 0x2c, 0x67, 0x01, 0xff, 0xf0, 0xff, 0xfa, 0x2c, 0x68, 0x01, 0xff, 0xf0, 0xff, 0xfa, 0x2c,
           0x69, 0x01, 0xff, 0xf0});

TEST(TelnetCodec, StartsWithBinarySuppressGoAheadAndTheComPortOption) {
  TelnetCodec codec;
  EXPECT_EQ(Hex(codec.Start()), "ff fb 00 ff fd 00 ff fb 03 ff fd 03 ff fb 2c");
  EXPECT_EQ(codec.Start(), "") << "asked once";
  EXPECT_FALSE(codec.ComPortAccepted());
}

// Option negotiation against ser2net's greeting, with our requests sent first (as the port
// does) or not yet: every request is answered once, nothing answered twice, ECHO refused.
TEST(TelnetCodec, NegotiatesWithSer2netsGreetingWithoutAnsweringAnswers) {
  struct Case {
    const char* what;
    bool startedFirst;
    const char* answers;
  };
  for (const Case& c : {
           Case{"our requests first", true, "ff fe 01"},
           Case{"the server first", false, "ff fd 03 ff fb 03 ff fe 01 ff fb 00 ff fd 00 ff fb 2c"},
       }) {
    TelnetCodec codec;
    if (c.startedFirst) codec.Start();
    TelnetCodec::Received out;
    codec.Receive(kSer2netGreeting, out);
    EXPECT_EQ(Hex(out.Answers), c.answers) << c.what;
    EXPECT_TRUE(out.Data.empty()) << c.what;
    EXPECT_TRUE(codec.ComPortAccepted()) << c.what;
    EXPECT_EQ(codec.Ours(telnet::kBinary), TelnetCodec::State::Yes) << c.what;
    EXPECT_EQ(codec.Theirs(telnet::kBinary), TelnetCodec::State::Yes) << c.what;
    EXPECT_EQ(codec.Theirs(telnet::kSuppressGoAhead), TelnetCodec::State::Yes) << c.what;
    EXPECT_EQ(codec.Theirs(telnet::kEcho), TelnetCodec::State::No) << c.what;
    if (!c.startedFirst) {
      EXPECT_EQ(codec.Start(), "") << c.what << ": nothing left to ask";
    }

    // ser2net asks DO SGA once more after our WILL SGA: already on, so no answer (no loop).
    TelnetCodec::Received again;
    codec.Receive(Bytes({0xff, 0xfd, 0x03, 0xff, 0xfb, 0x00}), again);
    EXPECT_EQ(again.Answers, "") << c.what;
  }
}

TEST(TelnetCodec, ReadsSer2netsAnswersToTheLineSettingsInAnyPieces) {
  const std::vector<ComPortNotice> expected{
      {ComPortCommand::NotifyModemState, 0}, {ComPortCommand::PurgeData, 3},  {ComPortCommand::SetBaudRate, 4800},
      {ComPortCommand::SetDataSize, 8},      {ComPortCommand::SetParity, 1},  {ComPortCommand::SetStopSize, 1},
      {ComPortCommand::SetControl, 1}};
  const std::string stream = kSer2netGreeting + kSer2netSettingsAnswer + "#GHIJ\r";
  for (std::size_t piece : {stream.size(), std::size_t{1}, std::size_t{2}, std::size_t{5}}) {
    TelnetCodec codec;
    codec.Start();
    TelnetCodec::Received out;
    for (std::size_t i = 0; i < stream.size(); i += piece) codec.Receive(stream.substr(i, piece), out);
    EXPECT_EQ(out.Notices, expected) << "pieces of " << piece;
    EXPECT_EQ(out.Data, "#GHIJ\r") << "pieces of " << piece;
    EXPECT_EQ(codec.Malformed(), 0);
  }
}

// Each subnegotiation is read only when its length is right for its command; a wrong one is
// skipped and what follows it is read as before.
TEST(TelnetCodec, SubnegotiationsOfTheWrongLengthOrCommandAreSkipped) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<ComPortNotice> notices;
    int malformed;
  };
  const std::string tooLong = Bytes({0xff, 0xfa, 0x2c, 0x64}) + std::string(70, 'x') + Bytes({0xff, 0xf0});
  const std::vector<Case> cases{
      {"a rate of three bytes", Bytes({0xff, 0xfa, 0x2c, 0x65, 0x00, 0x25, 0x80, 0xff, 0xf0}), {}, 1},
      {"a rate of five bytes", Bytes({0xff, 0xfa, 0x2c, 0x65, 0, 0, 0x25, 0x80, 0, 0xff, 0xf0}), {}, 1},
      {"a data size without a value", Bytes({0xff, 0xfa, 0x2c, 0x66, 0xff, 0xf0}), {}, 1},
      {"a flow suspend with a value", Bytes({0xff, 0xfa, 0x2c, 0x6c, 0x01, 0xff, 0xf0}), {}, 1},
      {"a flow suspend", Bytes({0xff, 0xfa, 0x2c, 0x6c, 0xff, 0xf0}), {{ComPortCommand::FlowControlSuspend, 0}}, 0},
      {"an empty subnegotiation", Bytes({0xff, 0xfa, 0x2c, 0xff, 0xf0}), {}, 1},
      {"a client's code from the server", Bytes({0xff, 0xfa, 0x2c, 0x01, 0, 0, 0x25, 0x80, 0xff, 0xf0}), {}, 1},
      {"a code past the last", Bytes({0xff, 0xfa, 0x2c, 0x71, 0x00, 0xff, 0xf0}), {}, 1},
      {"longer than the bound", tooLong, {}, 1},
      {"a signature of any length", Bytes({0xff, 0xfa, 0x2c, 0x64, 'n', 'p', 'o', 'r', 't', 0xff, 0xf0}),
       {{ComPortCommand::Signature, 0}}, 0},
      {"IAC doubled inside a rate", Bytes({0xff, 0xfa, 0x2c, 0x65, 0x00, 0x00, 0xff, 0xff, 0x00, 0xff, 0xf0}),
       {{ComPortCommand::SetBaudRate, 0xff00}}, 0},
      {"another option's subnegotiation", Bytes({0xff, 0xfa, 0x18, 0x01, 0xff, 0xf0}), {}, 0},
      // A command inside a subnegotiation ends it unfinished, and is a command of its own.
      {"a command inside", Bytes({0xff, 0xfa, 0x2c, 0x66, 0xff, 0xfb, 0x01}), {}, 1},
  };
  for (const Case& c : cases) {
    TelnetCodec codec;
    codec.Start();
    TelnetCodec::Received out;
    codec.Receive(c.bytes + "#GH\r" + Bytes({0xff, 0xfa, 0x2c, 0x66, 0x08, 0xff, 0xf0}), out);
    std::vector<ComPortNotice> expected = c.notices;
    expected.push_back({ComPortCommand::SetDataSize, 8});
    EXPECT_EQ(out.Notices, expected) << c.what;
    EXPECT_EQ(out.Data, "#GH\r") << c.what;
    EXPECT_EQ(codec.Malformed(), c.malformed) << c.what;
  }
  TelnetCodec codec;
  TelnetCodec::Received out;
  codec.Receive(Bytes({0xff, 0xfa, 0x2c, 0x66, 0xff, 0xfb, 0x01}), out);
  EXPECT_EQ(Hex(out.Answers), "ff fe 01") << "the WILL ECHO inside is answered";
}

// Data both ways: IAC doubled in what we send and undone in what we read; carriage return as
// CR NUL (and NUL after CR dropped) only while 8-bit data is not agreed for that way.
TEST(TelnetCodec, EscapesIacAndCarriageReturnsByTheAgreedModes) {
  TelnetCodec binary;
  binary.Start();
  TelnetCodec::Received ignored;
  binary.Receive(kSer2netGreeting, ignored);
  EXPECT_EQ(Hex(binary.EncodeData(Bytes({'#', 0xff, '\r'}))), "23 ff ff 0d");
  TelnetCodec::Received in;
  binary.Receive(Bytes({'#', 0xff, 0xff, 'G', '\r', 0x00, 0xff, 0xf1, 0xff, 0xf9, '\r'}), in);
  EXPECT_EQ(Hex(in.Data), "23 ff 47 0d 00 0d") << "NUL kept in binary, NOP and GA dropped";

  // The server takes binary back: WONT for our side, DONT for theirs; CR NUL from then on.
  TelnetCodec::Received off;
  binary.Receive(Bytes({0xff, 0xfe, 0x00, 0xff, 0xfc, 0x00}), off);
  EXPECT_EQ(Hex(off.Answers), "ff fc 00 ff fe 00");
  EXPECT_EQ(Hex(binary.EncodeData("#1\r")), "23 31 0d 00");
  TelnetCodec::Received text;
  binary.Receive(Bytes({'#', 'G', '\r', 0x00, '\r', '\n'}), text);
  EXPECT_EQ(Hex(text.Data), "23 47 0d 0d 0a");

  // Refused from the start: the COM port option refused is told, binary stays off.
  TelnetCodec refused;
  refused.Start();
  TelnetCodec::Received answer;
  refused.Receive(Bytes({0xff, 0xfe, 0x2c, 0xff, 0xfe, 0x00, 0xff, 0xfc, 0x00}), answer);
  EXPECT_EQ(answer.Answers, "");
  EXPECT_TRUE(refused.ComPortRefused());
  EXPECT_FALSE(refused.ComPortAccepted());
  EXPECT_EQ(Hex(refused.EncodeData("\r")), "0d 00");
}

TEST(TelnetCodec, ComPortCommandsDoubleIacInTheirValues) {
  EXPECT_EQ(Hex(TelnetCodec::SetBaudRate(9600)), "ff fa 2c 01 00 00 25 80 ff f0");
  EXPECT_EQ(Hex(TelnetCodec::SetBaudRate(0xff00ff)), "ff fa 2c 01 00 ff ff 00 ff ff ff f0");
  EXPECT_EQ(Hex(TelnetCodec::ComPort(ComPortCommand::SetControl, comport::kRtsOff)), "ff fa 2c 05 0c ff f0");
  EXPECT_EQ(Hex(TelnetCodec::ComPort(ComPortCommand::PurgeData, comport::kPurgeBoth)), "ff fa 2c 0c 03 ff f0");
}

TEST(NetworkPortName, ReadsWhatAUserTypesAndRefusesTheRestWithTheReason) {
  struct Good {
    const char* name;
    NetworkProtocol protocol;
    const char* host;
    int port;
    const char* canonical;
  };
  for (const Good& c : {
           Good{"rfc2217://127.0.0.1:2217", NetworkProtocol::Rfc2217, "127.0.0.1", 2217, "rfc2217://127.0.0.1:2217"},
           Good{"RFC2217://NPort-7.plant:4001", NetworkProtocol::Rfc2217, "NPort-7.plant", 4001,
                "rfc2217://NPort-7.plant:4001"},
           Good{"tcp://10.0.0.9:1", NetworkProtocol::RawTcp, "10.0.0.9", 1, "tcp://10.0.0.9:1"},
           Good{"socket://localhost:65535", NetworkProtocol::RawTcp, "localhost", 65535, "tcp://localhost:65535"},
           Good{"tcp://[::1]:2000", NetworkProtocol::RawTcp, "::1", 2000, "tcp://[::1]:2000"},
           Good{"rfc2217://[fe80::1:2]:2217", NetworkProtocol::Rfc2217, "fe80::1:2", 2217,
                "rfc2217://[fe80::1:2]:2217"},
           Good{"tcp://[::ffff:10.0.0.9]:23", NetworkProtocol::RawTcp, "::ffff:10.0.0.9", 23,
                "tcp://[::ffff:10.0.0.9]:23"},
           Good{"tcp://[1:2:3:4:5:6:7:8]:23", NetworkProtocol::RawTcp, "1:2:3:4:5:6:7:8", 23,
                "tcp://[1:2:3:4:5:6:7:8]:23"},
       }) {
    std::string problem;
    const auto address = ParseNetworkPortName(c.name, &problem);
    ASSERT_TRUE(address) << c.name << ": " << problem;
    EXPECT_EQ(address->Protocol, c.protocol) << c.name;
    EXPECT_EQ(address->Host, c.host) << c.name;
    EXPECT_EQ(address->Port, c.port) << c.name;
    EXPECT_EQ(NetworkPortName(*address), c.canonical) << c.name;
    EXPECT_TRUE(IsNetworkPortName(c.name));
    EXPECT_EQ(NetworkPortNameProblem(c.name), "");
  }

  struct Bad {
    const char* name;
    const char* reason;
  };
  for (const Bad& c : {
           Bad{"rfc2217://", "no host"},
           Bad{"rfc2217://10.0.0.9", "no port number: the name is rfc2217://HOST:PORT"},
           Bad{"tcp://10.0.0.9:", "no port number"},
           Bad{"tcp://:2217", "no host"},
           Bad{"tcp://10.0.0.9:0", "1 to 65535"},
           Bad{"tcp://10.0.0.9:65536", "1 to 65535"},
           Bad{"tcp://10.0.0.9:99999999999999999999", "1 to 65535"},
           Bad{"tcp://10.0.0.9:+23", "nothing after it"},
           Bad{"tcp://10.0.0.9:23/", "nothing after it"},
           Bad{"tcp://10.0.0.9:23 ", "nothing after it"},
           Bad{"tcp://user@10.0.0.9:23", "not a host name"},
           Bad{"tcp:// 10.0.0.9:23", "not a host name"},
           Bad{"tcp://10.0.0.256:23", "not a host name"},
           Bad{"tcp://010.0.0.9:23", "not a host name"},
           Bad{"tcp://10.0.9:23", "not a host name"},
           Bad{"tcp://-plant:23", "not a host name"},
           Bad{"tcp://plant..hall:23", "not a host name"},
           Bad{"tcp://fe80::1:23", "in brackets"},
           Bad{"tcp://10.0.0.9/23", "not a host name"},
           Bad{"tcp://[::1]/23", "unexpected text after the host"},
           Bad{"tcp://[fe80::1:23", "closing"},
           Bad{"tcp://[fe80::1::2]:23", "not an IPv6 address"},
           Bad{"tcp://[fe80::1%eth0]:23", "not an IPv6 address"},
           Bad{"tcp://[1:2:3:4:5:6:7:8:9]:23", "not an IPv6 address"},
           Bad{"tcp://[12345::]:23", "not an IPv6 address"},
           Bad{"tcp://[10.0.0.9]:23", "not an IPv6 address"},
           Bad{"tcp://[]:23", "not an IPv6 address"},
       }) {
    std::string problem;
    EXPECT_FALSE(ParseNetworkPortName(c.name, &problem)) << c.name;
    EXPECT_NE(problem.find(c.reason), std::string::npos) << c.name << ": " << problem;
    EXPECT_TRUE(IsNetworkPortName(c.name)) << c.name << ": never a device path";
    EXPECT_EQ(NetworkPortNameProblem(c.name), std::string(c.name) + ": " + problem);
  }
  std::string long_name = "tcp://" + std::string(64, 'a') + ":23";
  EXPECT_FALSE(ParseNetworkPortName(long_name)) << "a label of 64 characters";

  for (const char* path : {"/dev/ttyUSB0", "COM3", "/tmp/tcp://x", "tcp:/x:1", "ttyS0"}) {
    EXPECT_FALSE(IsNetworkPortName(path)) << path;
    EXPECT_EQ(NetworkPortNameProblem(path), "") << path << ": a device path is not checked here";
  }
}

}  // namespace
}  // namespace veltor
