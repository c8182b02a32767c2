// The Modbus TCP request parser and response encoder, the register map's answers and the
// listening address option.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "modbus/listen_address.h"
#include "modbus/modbus_frame.h"
#include "modbus/register_map.h"
#include "support/modbus_fakes.h"

namespace veltor::modbus {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A frame with transaction id 0x1234 and `unit` around `pdu`, its length field computed.
Bytes Adu(std::uint8_t unit, const Bytes& pdu) {
  // The length field counts the unit id and the PDU but not the six bytes before them: a PDU of
  // five bytes gives 6, and a frame of twelve.
  const std::size_t length = pdu.size() + 1;
  Bytes out = {0x12, 0x34, 0, 0, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), unit};
  out.insert(out.end(), pdu.begin(), pdu.end());
  return out;
}

ParsedRequest Parse(const Bytes& frame) { return ParseRequest(frame.data(), frame.size()); }

TEST(ModbusFrame, ScanFindsTheFrameBoundaryOrTellsTheStreamIsNotModbus) {
  const Bytes whole = Adu(1, {0x04, 0, 0, 0, 2});
  // Five bytes end inside the length field, so the frame's size cannot be known yet. The next
  // check has the size but lacks the last byte.
  EXPECT_EQ(ScanFrame(whole.data(), 5).What, FrameScan::Kind::NeedMore);
  EXPECT_EQ(ScanFrame(whole.data(), whole.size() - 1).What, FrameScan::Kind::NeedMore);
  Bytes joined = whole;
  // Three bytes of a following frame are in the buffer. Size must still be 12 and not 15, or the
  // caller would cut the next frame in the wrong place.
  joined.insert(joined.end(), whole.begin(), whole.begin() + 3);
  const FrameScan scan = ScanFrame(joined.data(), joined.size());
  EXPECT_EQ(scan.What, FrameScan::Kind::Whole);
  EXPECT_EQ(scan.Size, whole.size());

  // Just the six header bytes are given, so the scan has to give up on the header alone instead of
  // waiting for a body. A length of 255 would make a frame of 6 + 255 = 261 bytes, one over the
  // limit.
  const struct {
    const char* Name;
    Bytes Header;
  } broken[] = {
      {"protocol id 1", {0, 1, 0, 1, 0, 6}},
      {"length 0", {0, 1, 0, 0, 0, 0}},
      {"length 1: no function code", {0, 1, 0, 0, 0, 1}},
      {"length 255: beyond 260 bytes", {0, 1, 0, 0, 0, 255}},
      {"length 0xFFFF", {0, 1, 0, 0, 0xFF, 0xFF}},
  };
  for (const auto& c : broken) {
    EXPECT_EQ(ScanFrame(c.Header.data(), c.Header.size()).What, FrameScan::Kind::Broken) << c.Name;
  }
  // The largest length allowed: 6 + 254 = 260 bytes. The header is good, so the scan asks for the
  // rest.
  const Bytes longest = {0, 1, 0, 0, 0, 254};
  EXPECT_EQ(ScanFrame(longest.data(), longest.size()).What, FrameScan::Kind::NeedMore);
}

TEST(ModbusFrame, EveryFunctionCodeReadsWithItsFields) {
  ParsedRequest p = Parse(Adu(7, {0x01, 0x00, 0x13, 0x00, 0x13}));
  EXPECT_EQ(p.Exception, 0);
  EXPECT_EQ(p.Value.TransactionId, 0x1234);
  EXPECT_EQ(p.Value.UnitId, 7);
  EXPECT_EQ(p.Value.Address, 0x13);
  EXPECT_EQ(p.Value.Count, 0x13);

  for (std::uint8_t fc : {0x02, 0x03, 0x04}) {
    p = Parse(Adu(1, {fc, 0x00, 0x6B, 0x00, 0x03}));
    EXPECT_EQ(p.Exception, 0) << int(fc);
    EXPECT_EQ(p.Value.Function, fc);
    EXPECT_EQ(p.Value.Count, 3);
  }
  // A single coil is switched on by the value 0xFF00, and the parser hands it on as one bit, in
  // the same field that a write of several coils fills.
  p = Parse(Adu(1, {0x05, 0x00, 0xAC, 0xFF, 0x00}));
  ASSERT_EQ(p.Exception, 0);
  EXPECT_EQ(p.Value.Bits, std::vector<bool>{true});
  p = Parse(Adu(1, {0x06, 0x00, 0x01, 0x00, 0x03}));
  ASSERT_EQ(p.Exception, 0);
  EXPECT_EQ(p.Value.Registers, std::vector<std::uint16_t>{3});
  // The standard's example: ten coils from 20, 1100 1101 0000 0001.
  p = Parse(Adu(1, {0x0F, 0x00, 0x13, 0x00, 0x0A, 0x02, 0xCD, 0x01}));
  ASSERT_EQ(p.Exception, 0);
  // Bits come lowest first within each byte: 0xCD gives 1 0 1 1 0 0 1 1, and 0x01 gives the last
  // two, 1 0. The six padding bits are dropped because the count is ten.
  EXPECT_EQ(p.Value.Bits, (std::vector<bool>{1, 0, 1, 1, 0, 0, 1, 1, 1, 0}));
  p = Parse(Adu(1, {0x10, 0x00, 0x01, 0x00, 0x02, 0x04, 0x00, 0x0A, 0x01, 0x02}));
  ASSERT_EQ(p.Exception, 0);
  EXPECT_EQ(p.Value.Registers, (std::vector<std::uint16_t>{0x000A, 0x0102}));
}

TEST(ModbusFrame, EveryLengthAndCountIsCheckedBeforeUse) {
  // Counts are tried one past their limits: 126 registers or 0x07D1 = 2001 coils for a read, 124
  // registers or 0x07B1 = 1969 coils for a write. Nine coils need two bytes, so a byte count of 1
  // is wrong. Two registers from 0xFFFF are a valid count but run past the last address, hence the
  // other exception.
  const struct {
    const char* Name;
    Bytes Pdu;
    std::uint8_t Exception;
  } cases[] = {
      {"unknown function", {0x07}, kIllegalFunction},
      {"function with the exception bit", {0x83, 0, 0, 0, 1}, kIllegalFunction},
      {"read without its fields", {0x03}, kIllegalDataValue},
      {"read one byte short", {0x04, 0, 0, 0}, kIllegalDataValue},
      {"read with a byte too many", {0x04, 0, 0, 0, 1, 0}, kIllegalDataValue},
      {"read of no registers", {0x03, 0, 0, 0, 0}, kIllegalDataValue},
      {"read of 126 registers", {0x04, 0, 0, 0, 126}, kIllegalDataValue},
      {"read of 2001 coils", {0x01, 0, 0, 0x07, 0xD1}, kIllegalDataValue},
      {"read of no discrete inputs", {0x02, 0, 0, 0, 0}, kIllegalDataValue},
      {"read past the last address", {0x04, 0xFF, 0xFF, 0, 2}, kIllegalDataAddress},
      {"coil value neither 0 nor 0xFF00", {0x05, 0, 0, 0x00, 0x01}, kIllegalDataValue},
      {"single register short", {0x06, 0, 0}, kIllegalDataValue},
      {"multiple write without byte count", {0x10, 0, 0, 0, 1}, kIllegalDataValue},
      {"byte count not twice the registers", {0x10, 0, 0, 0, 1, 1, 0}, kIllegalDataValue},
      {"byte count beyond the frame", {0x10, 0, 0, 0, 1, 2, 0}, kIllegalDataValue},
      {"bytes beyond the byte count", {0x10, 0, 0, 0, 1, 2, 0, 1, 0}, kIllegalDataValue},
      {"124 registers", {0x10, 0, 0, 0, 124, 248}, kIllegalDataValue},
      {"1969 coils", {0x0F, 0, 0, 0x07, 0xB1, 247}, kIllegalDataValue},
      {"coil byte count not rounded up", {0x0F, 0, 0, 0, 9, 1, 0}, kIllegalDataValue},
      {"no coils", {0x0F, 0, 0, 0, 0, 0}, kIllegalDataValue},
  };
  for (const auto& c : cases) {
    const ParsedRequest p = Parse(Adu(1, c.Pdu));
    EXPECT_EQ(p.Exception, c.Exception) << c.Name;
    // The function code must be filled in even for a refused request, since the exception response
    // is built from it.
    EXPECT_EQ(p.Value.Function, c.Pdu[0]) << c.Name;
  }
  // The largest writes the standard allows do read.
  Bytes registers = {0x10, 0, 0, 0, 123, 246};
  // 123 registers take 246 bytes, which makes a PDU of 252 bytes and a frame of 259, still within
  // the limit of 260.
  registers.resize(registers.size() + 246, 0x11);
  EXPECT_EQ(Parse(Adu(1, registers)).Value.Registers.size(), 123u);
  Bytes coils = {0x0F, 0, 0, 0x07, 0xB0, 246};
  // 0x07B0 is 1968 coils, and 1968 / 8 = 246 bytes with no padding.
  coils.resize(coils.size() + 246, 0xFF);
  EXPECT_EQ(Parse(Adu(1, coils)).Value.Bits.size(), 1968u);

  // A frame whose length field disagrees with its size never reads.
  Bytes lying = Adu(1, {0x04, 0, 0, 0, 1});
  // The field now claims 3 bytes where 6 follow it. Which exception comes back is left open; the
  // request just must not pass as good.
  lying[5] = 3;
  EXPECT_NE(Parse(lying).Exception, 0);
}

TEST(ModbusFrame, ResponsesAreTheStandardsBytes) {
  Request r;
  r.TransactionId = 0xABCD;
  r.UnitId = 9;
  r.Function = kReadCoils;
  // The standard's read-coils example: coils 20 to 38 give CD 6B 05.
  std::vector<bool> bits;
  for (std::uint8_t byte : {0xCD, 0x6B, 0x05}) {
    for (int i = 0; i < 8; ++i) bits.push_back(byte >> i & 1);
  }
  // The three bytes give 24 bits, of which 19 are asked for. The encoder has to fill the last byte
  // up with zeros again to arrive at 0x05.
  bits.resize(19);
  EXPECT_EQ(EncodeBits(r, bits), (Bytes{0xAB, 0xCD, 0, 0, 0, 6, 9, 0x01, 0x03, 0xCD, 0x6B, 0x05}));
  r.Function = kReadHoldingRegisters;
  EXPECT_EQ(EncodeRegisters(r, {0x022B, 0x0000, 0x0064}),
            (Bytes{0xAB, 0xCD, 0, 0, 0, 9, 9, 0x03, 0x06, 0x02, 0x2B, 0x00, 0x00, 0x00, 0x64}));
  r.Function = kReadInputRegisters;
  // An exception carries the function code with its top bit set, 0x04 | 0x80 = 0x84, and one byte
  // of reason. With the unit id that makes a length of 3.
  EXPECT_EQ(EncodeException(r, kIllegalDataAddress), (Bytes{0xAB, 0xCD, 0, 0, 0, 3, 9, 0x84, 0x02}));

  const Bytes single = Adu(3, {0x05, 0x00, 0xAC, 0xFF, 0x00});
  EXPECT_EQ(EncodeWriteConfirmation(Parse(single).Value), single);
  const Bytes reg = Adu(3, {0x06, 0x00, 0x01, 0x00, 0x03});
  EXPECT_EQ(EncodeWriteConfirmation(Parse(reg).Value), reg);
  // The confirmation of a multiple write repeats the address and the count but not the values,
  // unlike the two single writes above, which come back whole.
  EXPECT_EQ(EncodeWriteConfirmation(Parse(Adu(3, {0x10, 0x00, 0x01, 0x00, 0x02, 0x04, 0, 10, 1, 2})).Value),
            Adu(3, {0x10, 0x00, 0x01, 0x00, 0x02}));
}

// The register map, through Answer().
class RegisterMapTest : public ::testing::Test {
 protected:
  // Unit 5 is the one unit present in every test of this fixture; a test that needs others adds
  // them itself.
  RegisterMapTest() { units_.Units[5] = test::FullUnit(); }

  // Sends a request through the parser and Answer() without a socket, and returns the answer's PDU
  // with the seven header bytes cut off. `allow` stands for the server's option to accept
  // commands.
  Bytes Ask(std::uint8_t unit, const Bytes& pdu, bool allow = false) {
    const Bytes frame = Adu(unit, pdu);
    const Bytes answer = Answer(ParseRequest(frame.data(), frame.size()), units_, sink_, allow, "192.0.2.7:4000");
    // The shortest answer is an exception: seven header bytes, the function code and the reason.
    EXPECT_GE(answer.size(), 9u);
    return Bytes(answer.begin() + 7, answer.end());  // the PDU
  }

  test::FakeUnits units_;
  test::RecordingSink sink_;
};

TEST_F(RegisterMapTest, ReadsServeTheSnapshot) {
  // The 40 is the byte count of twenty registers. 70000 is 0x00011170 and is sent as 0x0001 and
  // then 0x1170.
  EXPECT_EQ(Ask(5, {0x04, 0, 0, 0, 20}),
            (Bytes{0x04, 40, 0, 12, 0, 13, 0, 14,                  // phases
                   0, 0, 0, 3, 0, 4, 0, 5,                          // asymmetry report
                   0, 1, 0, 61, 0, 62, 0, 63,                       // over-current report
                   0, 60,                                           // protection current
                   0, 0xFF,                                         // everything read
                   0, 12,                                           // 1.234 s
                   0, 1, 0x11, 0x70, 0, 1, 0x11, 0x66, 0, 0, 0, 10}));  // 70000, 69990, 10
  // The protection current can be read both as input register 11 and as holding register 0, and
  // the two must agree.
  EXPECT_EQ(Ask(5, {0x04, 0, 11, 0, 1}), (Bytes{0x04, 2, 0, 60}));
  EXPECT_EQ(Ask(5, {0x03, 0, 0, 0, 1}), (Bytes{0x03, 2, 0, 60}));
  // Starter on, remote, no asymmetry alarm, over-current alarm, link ok.
  EXPECT_EQ(Ask(5, {0x02, 0, 0, 0, 5}), (Bytes{0x02, 1, 0b11011}));
  // The answer's bits count from the address asked for: address 2, the asymmetry alarm, becomes
  // bit 0 and address 3, the over-current alarm, bit 1.
  EXPECT_EQ(Ask(5, {0x02, 0, 2, 0, 2}), (Bytes{0x02, 1, 0b10}));
  EXPECT_EQ(Ask(5, {0x01, 0, 0, 0, 1}), (Bytes{0x01, 1, 1}));
}

TEST_F(RegisterMapTest, AValueNotReadThisRotationIsNeverServedAsCurrent) {
  // A reference into units_, so the changes below are what the next Ask() sees.
  modbus::UnitSnapshot& unit = units_.Units[5];
  unit.PhaseB.reset();
  unit.Overcurrent.reset();
  unit.Starter.reset();
  // Cut to 16 bits, 70000 would read as a believable 4464. It has to be served as 0xFFFF with its
  // valid bit cleared, just like a value that was not read.
  unit.Protection = 70000;  // more than a register holds
  unit.AgeMs.reset();
  const Bytes pdu = Ask(5, {0x04, 0, 0, 0, 14});
  // The function code and the byte count come first, so register i starts at byte 2 + 2i: register
  // 11 is in bytes 24 and 25.
  auto reg = [&](int i) { return pdu[2 + 2 * i] << 8 | pdu[3 + 2 * i]; };
  EXPECT_EQ(reg(0), 12);
  EXPECT_EQ(reg(1), 0xFFFF);
  // The whole over-current report goes missing together: registers 7 to 10, its flag and the three
  // phases.
  for (int i = 7; i <= 10; ++i) EXPECT_EQ(reg(i), 0xFFFF) << i;
  EXPECT_EQ(reg(11), 0xFFFF);
  EXPECT_EQ(reg(12), 0xFF & ~(kValidPhaseB | kValidOvercurrent | kValidStarter | kValidProtection));
  EXPECT_EQ(reg(13), 0xFFFF);
  // A discrete input has no spare value for "not read". A master must look at the valid bits in
  // input register 12 to tell such a 0 from a real one. Remote and link, bits 1 and 4, remain set.
  EXPECT_EQ(Ask(5, {0x02, 0, 0, 0, 5}), (Bytes{0x02, 1, 0b10010}));  // starter and alarm read as 0

  // A day is 864000 tenths of a second, more than a register holds. The age stops at 0xFFFE,
  // because 0xFFFF already means that no age is known.
  unit.AgeMs = 24LL * 3600 * 1000;
  EXPECT_EQ(Ask(5, {0x04, 0, 13, 0, 1}), (Bytes{0x04, 2, 0xFF, 0xFE}));
}

TEST_F(RegisterMapTest, ExceptionsAsGatewaysGiveThem) {
  // Units 6 to 8 hold full data, so what they answer comes from the link or the queued command
  // alone. Unit 9 is left out on purpose.
  units_.Units[6] = test::FullUnit();
  units_.Units[6].Link = UnitLink::NoConnection;
  units_.Units[7] = test::FullUnit();
  units_.Units[7].Link = UnitLink::PortLost;
  units_.Units[8] = test::FullUnit();
  units_.Units[8].CommandQueued = true;
  // Several cases fix the order of the checks: a malformed request is refused as such even when
  // its unit is not polled, and an allowed write still gets the gateway exceptions when its unit
  // is missing or offline. The currents 4 and 201 lie just outside the accepted range, whose ends
  // 5 and 200 are written in the next test.
  const struct {
    const char* Name;
    std::uint8_t Unit;
    Bytes Pdu;
    bool Allow;
    std::uint8_t Exception;
  } cases[] = {
      {"a unit not polled", 9, {0x04, 0, 0, 0, 1}, false, kGatewayPathUnavailable},
      {"the broadcast unit", 0, {0x04, 0, 0, 0, 1}, false, kGatewayPathUnavailable},
      {"a write to a unit not polled", 9, {0x06, 0, 0, 0, 50}, true, kGatewayPathUnavailable},
      {"a unit that stopped answering", 6, {0x04, 0, 0, 0, 1}, false, kGatewayTargetFailedToRespond},
      {"a lost port", 7, {0x02, 0, 0, 0, 1}, false, kGatewayTargetFailedToRespond},
      {"a write to an offline unit", 6, {0x05, 0, 0, 0xFF, 0}, true, kGatewayTargetFailedToRespond},
      {"input register past the map", 5, {0x04, 0, 20, 0, 1}, false, kIllegalDataAddress},
      {"a read running past the map", 5, {0x04, 0, 19, 0, 2}, false, kIllegalDataAddress},
      {"discrete input past the map", 5, {0x02, 0, 0, 0, 6}, false, kIllegalDataAddress},
      {"coil past the map", 5, {0x01, 0, 1, 0, 1}, false, kIllegalDataAddress},
      {"holding register past the map", 5, {0x03, 0, 0, 0, 2}, false, kIllegalDataAddress},
      {"coil write without commands", 5, {0x05, 0, 0, 0xFF, 0}, false, kIllegalFunction},
      {"register write without commands", 5, {0x06, 0, 0, 0, 50}, false, kIllegalFunction},
      {"multiple write without commands", 5, {0x10, 0, 0, 0, 1, 2, 0, 50}, false, kIllegalFunction},
      {"coils write without commands", 5, {0x0F, 0, 0, 0, 1, 1, 1}, false, kIllegalFunction},
      {"write to another register", 5, {0x06, 0, 1, 0, 50}, true, kIllegalDataAddress},
      {"write to another coil", 5, {0x05, 0, 1, 0xFF, 0}, true, kIllegalDataAddress},
      {"two registers at once", 5, {0x10, 0, 0, 0, 2, 4, 0, 50, 0, 50}, true, kIllegalDataAddress},
      {"4 A", 5, {0x06, 0, 0, 0, 4}, true, kIllegalDataValue},
      {"201 A", 5, {0x10, 0, 0, 0, 1, 2, 0, 201}, true, kIllegalDataValue},
      {"a command still queued", 8, {0x06, 0, 0, 0, 50}, true, kServerDeviceBusy},
      {"a malformed request to a unit not polled", 9, {0x04, 0, 0, 0, 0}, false, kIllegalDataValue},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Ask(c.Unit, c.Pdu, c.Allow), (Bytes{static_cast<std::uint8_t>(c.Pdu[0] | 0x80), c.Exception}))
        << c.Name;
  }
  // No refused write may leave a command behind, including those made with commands allowed.
  EXPECT_TRUE(sink_.Commands.empty());
  // Reads of a unit with a command queued go on.
  EXPECT_EQ(Ask(8, {0x04, 0, 0, 0, 1}), (Bytes{0x04, 2, 0, 12}));
}

TEST_F(RegisterMapTest, AnAllowedWriteReachesTheSinkAndItsAnswerIsTheReply) {
  const struct {
    Bytes Pdu;
    UnitCommand::Kind What;
    int Amps;
  } writes[] = {
      {{0x05, 0, 0, 0xFF, 0}, UnitCommand::Kind::StarterStart, 0},
      {{0x05, 0, 0, 0, 0}, UnitCommand::Kind::StarterStop, 0},
      {{0x0F, 0, 0, 0, 1, 1, 1}, UnitCommand::Kind::StarterStart, 0},
      {{0x06, 0, 0, 0, 5}, UnitCommand::Kind::ProtectionCurrent, 5},
      {{0x10, 0, 0, 0, 1, 2, 0, 200}, UnitCommand::Kind::ProtectionCurrent, 200},
  };
  for (const auto& w : writes) {
    sink_.Commands.clear();
    // Functions 0x0F and 0x10 are answered with their first five bytes: function, address and
    // count. The single writes are echoed in full.
    const Bytes echo = w.Pdu[0] >= 0x0F ? Bytes(w.Pdu.begin(), w.Pdu.begin() + 5) : w.Pdu;
    EXPECT_EQ(Ask(5, w.Pdu, true), echo);
    // This has to stop the test on failure, as the lines below index into the list.
    ASSERT_EQ(sink_.Commands.size(), 1u);
    EXPECT_EQ(sink_.Commands[0].Unit, 5);
    EXPECT_EQ(sink_.Commands[0].Command.What, w.What);
    EXPECT_EQ(sink_.Commands[0].Command.Amps, w.Amps);
    EXPECT_EQ(sink_.Commands[0].Client, "192.0.2.7:4000");
  }
  const struct {
    CommandAnswer::Kind Answer;
    std::uint8_t Exception;
  } refusals[] = {
      {CommandAnswer::Kind::Busy, kServerDeviceBusy},
      {CommandAnswer::Kind::Unavailable, kGatewayTargetFailedToRespond},
      {CommandAnswer::Kind::Refused, kServerDeviceFailure},
  };
  for (const auto& r : refusals) {
    // The sink's answer decides the response: its kind picks the exception, while its text has no
    // place in the two-byte PDU. Reply stays set until the next round replaces it.
    sink_.Reply = {r.Answer, "why"};
    EXPECT_EQ(Ask(5, {0x05, 0, 0, 0xFF, 0}, true), (Bytes{0x85, r.Exception}));
  }
}

TEST(RegisterMap, TheReadmeShowsTheMapAsTheCodeHasIt) {
  std::ifstream file(VELTOR_README);
  ASSERT_TRUE(file) << VELTOR_README;
  std::stringstream text;
  text << file.rdbuf();
  // The table must stand in the README character for character, so a change to the register map
  // needs the README changed with it. On failure the message prints the table to paste in.
  EXPECT_NE(text.str().find(RegisterMapMarkdown()), std::string::npos)
      << "README.md should hold this table:\n" << RegisterMapMarkdown();
}

TEST(ListenAddressOption, ReadsWhatItShouldAndSaysWhyNot) {
  // A bare port means loopback, and an IPv6 host needs brackets, since its own colons would hide
  // where the port begins. Ports run from 1 to 65535 in plain digits: a sign, a space, hex or a
  // run of leading zeros is refused. Host names other than localhost are refused too.
  const struct {
    const char* Text;
    const char* Host;  // nullptr: refused
    int Port;
  } cases[] = {
      {"502", "127.0.0.1", 502},
      {"127.0.0.1:1502", "127.0.0.1", 1502},
      {"localhost:1502", "127.0.0.1", 1502},
      {"0.0.0.0:502", "0.0.0.0", 502},
      {"192.168.10.4:65535", "192.168.10.4", 65535},
      {"[::1]:502", "::1", 502},
      {"[::]:502", "::", 502},
      {"", nullptr, 0},
      {":502", nullptr, 0},
      {"127.0.0.1:", nullptr, 0},
      {"127.0.0.1:0", nullptr, 0},
      {"127.0.0.1:65536", nullptr, 0},
      {"127.0.0.1:+502", nullptr, 0},
      {"127.0.0.1: 502", nullptr, 0},
      {"127.0.0.1:0x1F6", nullptr, 0},
      {"127.0.0.1:0000502", nullptr, 0},
      {"256.0.0.1:502", nullptr, 0},
      {"plc.example:502", nullptr, 0},
      {"::1:502", nullptr, 0},
      {"[::1:502", nullptr, 0},
      {"[]:502", nullptr, 0},
      {"[127.0.0.1]:502", nullptr, 0},
  };
  for (const auto& c : cases) {
    const ListenAddressReading r = ReadListenAddress(c.Text);
    if (!c.Host) {
      EXPECT_FALSE(r.Error.empty()) << c.Text;
      // The message has to quote the text as it was given, in single quotes, so that even an empty
      // option shows up as ''.
      EXPECT_NE(r.Error.find(std::string("'") + c.Text + "'"), std::string::npos) << r.Error;
      continue;
    }
    EXPECT_EQ(r.Error, "") << c.Text;
    EXPECT_EQ(r.Value.Host, c.Host) << c.Text;
    EXPECT_EQ(r.Value.Port, c.Port) << c.Text;
    // What ListenAddressText() writes must read back as the same address. For "::1" that means
    // putting the brackets back.
    const ListenAddressReading again = ReadListenAddress(ListenAddressText(r.Value));
    EXPECT_EQ(again.Value.Host, r.Value.Host);
    EXPECT_EQ(again.Value.Port, r.Value.Port);
  }
}

}  // namespace
}  // namespace veltor::modbus
