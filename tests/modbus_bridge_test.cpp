// The gateway's units and command path as the Modbus server sees them: rotation records in,
// register answers out (through the real register map), and writes through the gateway's own
// rules into the poller's queue.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "gateway/gateway.h"
#include "gateway/modbus_bridge.h"
#include "modbus/register_map.h"
#include "support/mock_clock.h"

namespace veltor {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One request as a client sends it: MBAP header, unit, function, data.
Bytes BridgeFrame(int unit, std::uint8_t function, const Bytes& data) {
  // The header's length field counts the bytes that follow it: the unit, the function and the
  // data. ReadFrame's four data bytes give 2 + 4 = 6.
  const std::size_t length = 2 + data.size();
  Bytes frame = {0x12, 0x34, 0, 0, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length & 0xFF),
                 static_cast<std::uint8_t>(unit), function};
  for (const std::uint8_t byte : data) frame.push_back(byte);
  return frame;
}

Bytes ReadFrame(int unit, std::uint8_t function, int count) {
  return BridgeFrame(unit, function, {0, 0, 0, static_cast<std::uint8_t>(count)});
}

// Exception 0 with no Words is also what a write's confirmation and an answer under nine bytes
// give, so a successful read is checked by its Words.
struct BridgeAnswer {
  int Exception = 0;                 // 0: a normal answer
  std::vector<std::uint16_t> Words;  // registers, or one byte each for bits
};

BridgeAnswer Ask(const Bytes& frame, const modbus::UnitSource& units, modbus::CommandSink& sink, bool allow = true) {
  const Bytes answer = modbus::Answer(modbus::ParseRequest(frame.data(), frame.size()), units, sink, allow,
                                      "127.0.0.1:50312");
  BridgeAnswer result;
  if (answer.size() < 9) return result;
  if (answer[7] & 0x80) {
    result.Exception = answer[8];
    return result;
  }
  const std::uint8_t function = answer[7];
  if (function == 0x03 || function == 0x04) {
    // Data starts at byte 9, after the byte count, high byte first: 0x11 0x70 becomes 4464.
    for (std::size_t i = 9; i + 1 < answer.size(); i += 2) {
      result.Words.push_back(static_cast<std::uint16_t>(answer[i] << 8 | answer[i + 1]));
    }
  } else if (function == 0x01 || function == 0x02) {
    for (std::size_t i = 9; i < answer.size(); ++i) result.Words.push_back(answer[i]);
  }
  return result;
}

// A rotation in which everything was read, stamped with the clock's present time so that a later
// Advance shows as age. The first two counters exceed 65535 and so need both registers of their
// pair: 70000 = 1 * 65536 + 4464.
RotationRecord UnitRecord(std::int32_t number, const Clock& clock) {
  RotationRecord record;
  record.Number = number;
  record.Rotation = 1;
  record.TimeUs = clock.MonotonicUs();
  record.Phase = {41, 42, 40};
  record.Starter = 1;
  record.Mode = 1;
  record.Asymmetry = AlarmReport{0, 41, 41, 42};
  record.Overcurrent = AlarmReport{0, 39, 41, 40};
  record.Protection = 100;
  record.Counters = {70000, 69990, 10};
  return record;
}

// The poller's side, as the test sets it.
struct FakeQueue {
  // A unit without an entry reads as 0, since the fixture looks it up with operator[]. The fake
  // does not raise the count when it queues a command; a test sets it.
  std::map<std::int32_t, std::size_t> Pending;
  CommandQueueAnswer Answer = CommandQueueAnswer::Queued;
  std::vector<std::pair<std::int32_t, BusCommand>> Queued;
};

class ModbusBridgeTest : public ::testing::Test {
 protected:
  // The gateway's own publish and queue callbacks are stubs that succeed. A Modbus write takes the
  // other path: commands_ gets the rules from gateway_.CommandCheck and hands the command to the
  // fake queue. The lambdas look at queue_ when called, so a test can change it between requests.
  ModbusBridgeTest()
      : gateway_(GatewayTopics("veltor", "bus1"), {7, 8}, true,
                 [](const std::string&, const std::string&, int, bool) { return true; },
                 [](std::int32_t, const BusCommand&) { return CommandQueueAnswer::Queued; }, [] { return 0; }),
        units_({7, 8}, clock_, [this](std::int32_t n) { return queue_.Pending[n]; }),
        commands_(
            units_, [this](std::int32_t n, const BusCommand& c) { return gateway_.CommandCheck(n, c); },
            [this](std::int32_t n, const BusCommand& c) {
              if (queue_.Answer == CommandQueueAnswer::Queued) queue_.Queued.emplace_back(n, c);
              return queue_.Answer;
            }) {}

  // Both need the record: units_ answers reads from it, and gateway_ judges writes by it. Feeding
  // one alone would let the two disagree about mode, alarms or link.
  void Feed(const RotationRecord& record) {
    gateway_.Record(record);
    units_.Record(record);
  }

  // Members are built in this order, and later ones are handed earlier ones: units_ takes clock_,
  // and commands_ takes units_.
  test::MockClock clock_;
  FakeQueue queue_;
  Gateway gateway_;
  ModbusUnits units_;
  ModbusCommands commands_;
};

constexpr std::uint16_t kNot = modbus::kNotRead;

TEST_F(ModbusBridgeTest, UnitsAreServedFromTheirNewestRecordAndNothingOldAsCurrent) {
  // Not polled by this gateway; polled but not read yet.
  EXPECT_EQ(Ask(ReadFrame(9, 0x04, 1), units_, commands_).Exception, 0x0A);
  // Before its first record unit 7 still gives a normal answer: registers 0 to 11 hold the
  // not-read mark, the validity bits in 12 are 0, the age in 13 is unknown and the counters in 14
  // to 19 are 0.
  EXPECT_EQ(Ask(ReadFrame(7, 0x04, 20), units_, commands_).Words,
            (std::vector<std::uint16_t>{kNot, kNot, kNot, kNot, kNot, kNot, kNot, kNot, kNot, kNot, kNot, kNot, 0, kNot,
                                        0, 0, 0, 0, 0, 0}));

  Feed(UnitRecord(7, clock_));
  // 2.35 s shows in register 13 as 23 tenths: the age is cut down, not rounded.
  clock_.Advance(2'350'000);
  EXPECT_EQ(Ask(ReadFrame(7, 0x04, 20), units_, commands_).Words,
            (std::vector<std::uint16_t>{41, 42, 40, 0, 41, 41, 42, 0, 39, 41, 40, 100, 0xFF, 23, 1, 4464, 1, 4454, 0, 10}));
  // From bit 0 up: starter on, remote mode, no asymmetry, no overcurrent, and the fifth input set.
  EXPECT_EQ(Ask(ReadFrame(7, 0x02, 5), units_, commands_).Words, (std::vector<std::uint16_t>{0b10011}));
  EXPECT_EQ(Ask(ReadFrame(7, 0x03, 1), units_, commands_).Words, (std::vector<std::uint16_t>{100}));

  // The next rotation missed phase B, the alarm report and the protection current: their old
  // values are gone, and so are their validity bits.
  RotationRecord partial = UnitRecord(7, clock_);
  partial.Phase[1].reset();
  partial.Overcurrent.reset();
  partial.Protection.reset();
  partial.Phase[0] = 43;
  Feed(partial);
  // The overcurrent report takes registers 7 to 10 with it, while asymmetry in 3 to 6 was read and
  // stays. The age is 0 because the record carries the clock's present time.
  EXPECT_EQ(Ask(ReadFrame(7, 0x04, 14), units_, commands_).Words,
            (std::vector<std::uint16_t>{43, kNot, 40, 0, 41, 41, 42, kNot, kNot, kNot, kNot, kNot,
                                        0xFF & ~(modbus::kValidPhaseB | modbus::kValidOvercurrent |
                                                 modbus::kValidProtection),
                                        0}));
  EXPECT_EQ(Ask(ReadFrame(7, 0x03, 1), units_, commands_).Words, (std::vector<std::uint16_t>{kNot}));

  // A unit that stopped answering, then a lost port that takes every unit until its next record.
  RotationRecord silent = UnitRecord(8, clock_);
  // The link state decides, not the values: this record still carries a full set of readings, yet
  // a read of unit 8 gets 0x0B.
  silent.EndLink = LinkState::NoConnection;
  Feed(silent);
  EXPECT_EQ(Ask(ReadFrame(8, 0x04, 1), units_, commands_).Exception, 0x0B);
  EXPECT_EQ(Ask(ReadFrame(7, 0x04, 1), units_, commands_).Exception, 0);
  units_.PortLost();
  gateway_.PortLost("gone");
  EXPECT_EQ(Ask(ReadFrame(7, 0x04, 1), units_, commands_).Exception, 0x0B);
  EXPECT_EQ(Ask(ReadFrame(7, 0x02, 1), units_, commands_).Exception, 0x0B);
  Feed(UnitRecord(8, clock_));
  EXPECT_EQ(Ask(ReadFrame(8, 0x04, 1), units_, commands_).Words, (std::vector<std::uint16_t>{41}));
  EXPECT_EQ(Ask(ReadFrame(7, 0x04, 1), units_, commands_).Exception, 0x0B);
}

TEST_F(ModbusBridgeTest, WritesFollowTheGatewaysRulesAndReachTheQueueOnceWithTheirOrigin) {
  const Bytes start = BridgeFrame(7, 0x05, {0, 0, 0xFF, 0});
  const Bytes stop = BridgeFrame(7, 0x05, {0, 0, 0, 0});
  const Bytes set63 = BridgeFrame(7, 0x06, {0, 0, 0, 63});
  // The defaults describe a unit that accepts commands, so a case with nothing but a name and a
  // request must succeed.
  struct Case {
    const char* Name;
    Bytes Request;
    std::int32_t Mode = 1;          // 0: local control
    std::int32_t OvercurrentFlag = 0;
    LinkState Link = LinkState::Ok;
    std::size_t Pending = 0;
    CommandQueueAnswer Queue = CommandQueueAnswer::Queued;
    int Exception = 0;              // 0: confirmed and queued
  };
  // An overcurrent flag bars a start but not a stop. Exception 0x06 comes about in two ways: from
  // a pending count of 1, and from a queue that answers Full with nothing pending.
  const std::vector<Case> cases = {
      {"start", start},
      {"stop", stop},
      {"protection", set63},
      {"local control", set63, 0, 0, LinkState::Ok, 0, CommandQueueAnswer::Queued, 0x04},
      {"a start in alarm", start, 1, 1, LinkState::Ok, 0, CommandQueueAnswer::Queued, 0x04},
      {"a stop in alarm", stop, 1, 1},
      {"offline", stop, 1, 0, LinkState::NoConnection, 0, CommandQueueAnswer::Queued, 0x0B},
      {"a command under way", set63, 1, 0, LinkState::Ok, 1, CommandQueueAnswer::Queued, 0x06},
      {"queue full", set63, 1, 0, LinkState::Ok, 0, CommandQueueAnswer::Full, 0x06},
      {"polling stopped", set63, 1, 0, LinkState::Ok, 0, CommandQueueAnswer::NotRunning, 0x0B},
  };
  for (const Case& c : cases) {
    RotationRecord record = UnitRecord(7, clock_);
    record.Mode = c.Mode;
    record.Overcurrent->Flag = c.OvercurrentFlag;
    record.EndLink = c.Link;
    // Back online first: the gateway learns the mode only from a rotation with the link up.
    Feed(UnitRecord(7, clock_));
    Feed(record);
    queue_.Pending[7] = c.Pending;
    queue_.Answer = c.Queue;
    queue_.Queued.clear();

    EXPECT_EQ(Ask(c.Request, units_, commands_).Exception, c.Exception) << c.Name;
    EXPECT_EQ(queue_.Queued.size(), c.Exception == 0 && c.Queue == CommandQueueAnswer::Queued ? 1u : 0u) << c.Name;
    if (queue_.Queued.size() == 1) {
      EXPECT_EQ(queue_.Queued[0].first, 7) << c.Name;
      EXPECT_EQ(queue_.Queued[0].second.Origin.Via, "Modbus client 127.0.0.1:50312") << c.Name;
    }
  }
  // What each confirmed write queued.
  const std::vector<std::pair<Bytes, BusCommand>> kinds = {
      {start, {BusCommand::Kind::StarterStart, 0, {}}},
      {stop, {BusCommand::Kind::StarterStop, 0, {}}},
      {set63, {BusCommand::Kind::ProtectionCurrent, 63, {}}},
  };
  Feed(UnitRecord(7, clock_));
  // The last case left the queue answering NotRunning; a fresh one accepts again. Its pending
  // count stays 0, so the three writes in a row below do not find the unit busy.
  queue_ = FakeQueue{};
  for (const auto& [request, expected] : kinds) ASSERT_EQ(Ask(request, units_, commands_).Exception, 0);
  ASSERT_EQ(queue_.Queued.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(queue_.Queued[i].second.What, kinds[i].second.What);
    EXPECT_EQ(queue_.Queued[i].second.Amps, kinds[i].second.Amps);
  }
  // Without --allow-commands nothing reaches the queue.
  queue_ = FakeQueue{};
  EXPECT_EQ(Ask(set63, units_, commands_, false).Exception, 0x01);
  EXPECT_TRUE(queue_.Queued.empty());
}

}  // namespace
}  // namespace veltor
