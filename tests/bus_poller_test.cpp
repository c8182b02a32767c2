// The bus poller on the real engine and a fake port: a small bus of units answering at once,
// ticked by hand.

#include <gtest/gtest.h>

#include <QString>
#include <map>
#include <optional>

#include "bus/bus_poller.h"
#include "protocol/command_catalogue.h"
#include "protocol/device_codec.h"
#include "support/fake_com_port.h"

namespace veltor {
namespace {

struct Unit {
  std::int32_t Phases[3] = {0, 0, 0};
  std::int32_t Starter = 1;
  std::int32_t Mode = 1;
  std::int32_t Protection = 100;
  bool Silent = false;
  std::optional<std::uint16_t> LateCode;  // the reply to this code comes only after the next tick's write
};

struct Sent {
  std::int32_t Address;
  std::uint16_t Code;
};

class BusPollerTest : public ::testing::Test {
 protected:
  BusPollerTest() { port.IsOpen = true; }

  void Poll(std::vector<std::int32_t> numbers) {
    poller.emplace(exchange, std::move(numbers));
    poller->OnRecord = [this](const DeviceRecord& r) { records.push_back(r); };
    poller->OnPortLost = [this](const std::string& message) { lost.push_back(message); };
    poller->Start();
  }

  static std::string Hex(std::int32_t value, int digits) {
    return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper().toStdString();
  }

  static std::string Data(const Unit& u, std::uint16_t code) {
    switch (code) {
      case command::kPhaseACurrent:
      case command::kPhaseBCurrent:
      case command::kPhaseCCurrent:
        return Hex(u.Phases[code - command::kPhaseACurrent], 4);
      case command::kStarterState:
        return Hex(u.Starter, 2);
      case command::kControlMode:
        return Hex(u.Mode, 2);
      case command::kAsymmetryReport:
      case command::kOvercurrentReport:
        return "00" + Hex(u.Phases[0], 4) + Hex(u.Phases[1], 4) + Hex(u.Phases[2], 4);
      case command::kProtectionCurrent:
        return Hex(u.Protection, 2);
      default:
        return {};
    }
  }

  // One tick of the engine's poll timer; the addressed unit answers at once.
  void Tick(int count = 1) {
    for (int i = 0; i < count; ++i) {
      const std::size_t before = port.Writes.size();
      exchange.Timer2Timer(nullptr);
      if (port.Writes.size() == before) continue;
      const RequestFields request = ReadRequest(*DecodeRequestFrame(port.Writes.back())).Fields;
      sent.push_back({request.Address, request.CommandCode});
      if (!held.empty()) port.Receive(std::exchange(held, {}));
      const auto unit = units.find(request.Address);
      if (unit == units.end() || unit->second.Silent || request.CommandCode > command::kProtectionCurrent) continue;
      const std::string reply = EncodeReplyFrame(
          BuildReplyPayload(request.Address, request.CommandCode, Data(unit->second, request.CommandCode)));
      if (unit->second.LateCode == request.CommandCode) {
        held = reply;
      } else {
        port.Receive(reply);
      }
    }
  }

  std::vector<DeviceRecord> RecordsOf(std::int32_t number) const {
    std::vector<DeviceRecord> out;
    for (const DeviceRecord& r : records) {
      if (r.Number == number) out.push_back(r);
    }
    return out;
  }

  test::FakeComPort port;
  Exchange exchange{port};
  std::map<std::int32_t, Unit> units;
  std::optional<BusPoller> poller;
  std::vector<DeviceRecord> records;
  std::vector<std::string> lost;
  std::vector<Sent> sent;
  std::string held;
};

TEST_F(BusPollerTest, PollsEachDeviceForAWholeRotationInTurn) {
  units[7].Phases[0] = 10, units[7].Phases[1] = 11, units[7].Phases[2] = 12, units[7].Protection = 60;
  units[8].Phases[0] = 20, units[8].Phases[1] = 21, units[8].Phases[2] = 22, units[8].Starter = 0;
  Poll({7, 8});
  Tick(4 * 8 + 1);  // a rotation ends at the tick that starts the next

  ASSERT_EQ(sent.size(), 33u);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].Address, (i / 8) % 2 == 0 ? 7 : 8) << "request " << i;
    EXPECT_EQ(sent[i].Code, kPollRotation[i % 8]) << "request " << i;
  }

  ASSERT_EQ(records.size(), 4u);
  const std::int32_t order[] = {7, 8, 7, 8};
  for (std::size_t i = 0; i < records.size(); ++i) {
    const DeviceRecord& r = records[i];
    const Unit& u = units[order[i]];
    EXPECT_EQ(r.Number, order[i]);
    EXPECT_EQ(r.Rotation, static_cast<std::int64_t>(i / 2 + 1));
    EXPECT_EQ(r.PhaseA, u.Phases[0]);
    EXPECT_EQ(r.PhaseB, u.Phases[1]);
    EXPECT_EQ(r.PhaseC, u.Phases[2]);
    EXPECT_EQ(r.Starter, u.Starter);
    EXPECT_EQ(r.Mode, u.Mode);
    ASSERT_TRUE(r.Asymmetry && r.Overcurrent);
    EXPECT_EQ(r.Asymmetry->PhaseC, u.Phases[2]);
    EXPECT_EQ(r.Protection, u.Protection);
    EXPECT_EQ(r.Link, LinkState::Ok);
    EXPECT_EQ(r.Counters.Requests, static_cast<std::int32_t>(8 * (i / 2 + 1)));
    EXPECT_EQ(r.Counters.Replies, r.Counters.Requests);
    EXPECT_EQ(r.Counters.Errors, 0);
  }
}

TEST_F(BusPollerTest, ASilentDeviceLosesItsConnectionAloneAndKeepsItsMisses) {
  units[7].Phases[0] = 5;
  units[8].Phases[0] = 6;
  units[9].Silent = true;
  Poll({7, 9, 8});
  Tick(2 * 3 * 8 + 1);

  const std::vector<DeviceRecord> silent = RecordsOf(9);
  ASSERT_EQ(silent.size(), 2u);
  for (const DeviceRecord& r : silent) {
    EXPECT_FALSE(r.Answered());
    EXPECT_EQ(r.Link, LinkState::NoConnection);
  }
  // Every poll of its rotations is one miss of its own, the last one included.
  EXPECT_EQ(silent[0].Counters.Errors, 8);
  EXPECT_EQ(silent[1].Counters.Errors, 16);
  EXPECT_EQ(poller->DeviceLink(9), LinkState::NoConnection);

  for (std::int32_t n : {7, 8}) {
    const std::vector<DeviceRecord> good = RecordsOf(n);
    ASSERT_EQ(good.size(), 2u) << n;
    for (const DeviceRecord& r : good) {
      EXPECT_EQ(r.PhaseA, units[n].Phases[0]) << n;
      EXPECT_EQ(r.Link, LinkState::Ok) << n;
      EXPECT_EQ(r.Counters.Errors, 0) << n;
    }
  }

  // The unit comes back: its next record is whole again and its link is restored.
  units[9].Silent = false;
  units[9].Protection = 42;
  Tick(3 * 8);
  const std::vector<DeviceRecord> back = RecordsOf(9);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[2].Protection, 42);
  EXPECT_EQ(back[2].Link, LinkState::Ok);
  EXPECT_EQ(back[2].Counters.Errors, 16);
}

TEST_F(BusPollerTest, ALateReplyOfTheDevicePolledBeforeIsNotTakenForTheNext) {
  units[7].Protection = 70;
  units[7].LateCode = command::kProtectionCurrent;  // the last poll of 7's rotation
  units[8].Protection = 80;
  Poll({7, 8});
  Tick(2 * 8 + 1);

  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].Number, 7);
  EXPECT_FALSE(records[0].Protection);
  EXPECT_EQ(records[0].Counters.Errors, 1);
  EXPECT_EQ(records[1].Number, 8);
  EXPECT_EQ(records[1].Protection, 80);
  EXPECT_EQ(records[1].Counters.Errors, 0);
  EXPECT_EQ(records[1].Counters.Replies, 8);
}

TEST_F(BusPollerTest, ACommandGoesOnceToItsDeviceInItsTurn) {
  units[7];
  units[8].Phases[0] = 33;
  Poll({7, 8});
  Tick(2);
  EXPECT_FALSE(poller->QueueCommand(99, {BusCommand::Kind::StarterStart, 0}));
  ASSERT_TRUE(poller->QueueCommand(8, {BusCommand::Kind::StarterStart, 0}));
  Tick(4 * 8 + 1 - 2);

  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    if (sent[i].Code == command::kStarterStart) starts.push_back(i);
  }
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0], 8u);  // in place of the first poll of 8's rotation
  EXPECT_EQ(sent[starts[0]].Address, 8);

  const std::vector<DeviceRecord> eight = RecordsOf(8);
  ASSERT_EQ(eight.size(), 2u);
  EXPECT_FALSE(eight[0].PhaseA);  // that poll was not sent
  EXPECT_EQ(eight[0].Link, LinkState::Ok);
  EXPECT_EQ(eight[1].PhaseA, 33);
}

TEST_F(BusPollerTest, AFailedWriteStopsThePollerOnce) {
  units[7];
  units[8];
  Poll({7, 8});
  Tick(10);
  port.FailWrites = true;
  Tick(5);
  port.FailWrites = false;
  Tick(20);

  ASSERT_EQ(lost.size(), 1u);
  EXPECT_FALSE(lost[0].empty());
  EXPECT_FALSE(poller->Running());
  EXPECT_EQ(sent.size(), 10u);
  EXPECT_EQ(poller->DeviceLink(7), LinkState::PortLost);
  EXPECT_EQ(poller->DeviceLink(8), LinkState::PortLost);
  EXPECT_EQ(records.size(), 1u);  // only 7's rotation completed
}

}  // namespace
}  // namespace veltor
