// The bus poller on the real engine and a fake port: a small bus of units answering at once,
// ticked by hand.

#include <gtest/gtest.h>

#include <QString>
#include <functional>
#include <map>
#include <optional>

#include "bus/bus_poller.h"
#include "protocol/command_catalogue.h"
#include "protocol/device_codec.h"
#include "support/fake_com_port.h"

namespace veltor {
namespace {

// Drives the bus poller by hand, tick by tick, and checks what it sends, records and reports. Each
// Tick fires the engine's timer, decodes the frame written, adds it to sent and plays the
// addressed unit, whose reply travels back through the port and the engine into the poller's
// callbacks. Those callbacks fill records, lost and outcomes, which the tests compare with the
// number of ticks given. Poll has to come before the first Tick, since it creates and starts the
// poller. Units may be changed between ticks, and their next reply shows the change.
struct Unit {
  std::int32_t Phases[3] = {0, 0, 0};
  std::int32_t Starter = 1;
  std::int32_t Mode = 1;
  std::int32_t Protection = 100;
  bool Silent = false;
  std::optional<std::uint16_t> LateCode;  // the reply to this code comes only after the next tick's write
  std::optional<std::uint16_t> MuteCode;  // polls of this code are not answered
};

// One decoded request frame. Its index in sent is its place on the line since the test began,
// which tells whose turn it was written in: with two devices, frame 9 gives 9 / 8 = 1, the second
// device's turn.
struct Sent {
  std::int32_t Address;
  std::uint16_t Code;
  std::string Data;
};

// A command's outcome as the poller reported it, with the number of frames written by then.
struct Outcome {
  std::int32_t Number;
  BusCommand Command;
  BusCommandOutcome Result;
  // Tick adds a frame to sent before it delivers the reply, so the poll whose reply settles a
  // command is already counted here. A frame with an index below this number was written before
  // the outcome, one at or above it after.
  std::size_t FramesBefore;
};

class BusPollerTest : public ::testing::Test {
 protected:
  BusPollerTest() { port.IsOpen = true; }

  void Poll(std::vector<std::int32_t> numbers) {
    poller.emplace(exchange, std::move(numbers));
    poller->OnRecord = [this](const RotationRecord& r) { records.push_back(r); };
    poller->OnPortLost = [this](const std::string& message) { lost.push_back(message); };
    poller->OnCommandDone = [this](std::int32_t number, const BusCommand& command, const BusCommandOutcome& outcome) {
      outcomes.push_back({number, command, outcome, sent.size()});
    };
    if (configure) configure(*poller);
    poller->Start();
  }

  // Upper-case hex padded with zeros to at least the given digits: 150 in two digits is "96", 10
  // in four is "000A". A value that needs more digits is not cut.
  static std::string Hex(std::int32_t value, int digits) {
    return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper().toStdString();
  }

  // The data part of a unit's reply, made from its present state, so a setting changed by a
  // command shows up in the next poll of it.
  static std::string Data(const Unit& u, std::uint16_t code) {
    switch (code) {
      case command::kPhaseACurrent:
      case command::kPhaseBCurrent:
      case command::kPhaseCCurrent:
        // The three phase codes follow each other, so the distance from the first one is the
        // phase's index.
        return Hex(u.Phases[code - command::kPhaseACurrent], 4);
      case command::kStarterState:
        return Hex(u.Starter, 2);
      case command::kControlMode:
        return Hex(u.Mode, 2);
      case command::kAsymmetryReport:
      case command::kOvercurrentReport:
        // Two fixed digits, then four for each phase: phases 10, 11 and 12 give "00000A000B000C".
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
      // A tick that writes nothing, as after a failed write, has no request to answer. Without
      // this check the last frame would be read again and entered in sent twice.
      if (port.Writes.size() == before) continue;
      const RequestFields request = ReadRequest(*DecodeRequestFrame(port.Writes.back())).Fields;
      sent.push_back({request.Address, request.CommandCode, request.Data});
      // The late reply arrives when the next request is already out and before that request's own
      // answer, the moment at which it could be mistaken for it. std::exchange empties held first,
      // so the reply is delivered once.
      if (!held.empty()) port.Receive(std::exchange(held, {}));
      // Looked up with find, because units[...] would create a unit that answers. A silent unit
      // leaves here too, before any command could change its state.
      const auto unit = units.find(request.Address);
      if (unit == units.end() || unit->second.Silent) continue;
      Unit& u = unit->second;
      // Commands take effect before a reply is built, so a later read-back poll sees the new
      // value: data "96" makes Protection 150.
      if (request.CommandCode == command::kSetProtectionCurrent) u.Protection = std::stoi(request.Data, nullptr, 16);
      if (request.CommandCode == command::kStarterStart) u.Starter = 1;
      if (request.CommandCode == command::kStarterStop) u.Starter = 0;
      // Codes above the protection poll are commands, which this bus carries out without a reply;
      // their effect shows only in later polls. An empty MuteCode equals no code, so by default
      // nothing is muted.
      if (request.CommandCode > command::kProtectionCurrent || u.MuteCode == request.CommandCode) continue;
      const std::string reply = EncodeReplyFrame(
          BuildReplyPayload(request.Address, request.CommandCode, Data(unit->second, request.CommandCode)));
      if (unit->second.LateCode == request.CommandCode) {
        held = reply;
      } else {
        port.Receive(reply);
      }
    }
  }

  // Copies the records in the order they arrived, so the result stays valid while later ticks add
  // to the vector.
  std::vector<RotationRecord> RecordsOf(std::int32_t number) const {
    std::vector<RotationRecord> out;
    for (const RotationRecord& r : records) {
      if (r.Number == number) out.push_back(r);
    }
    return out;
  }

  test::FakeComPort port;
  Exchange exchange{port};
  std::map<std::int32_t, Unit> units;
  std::optional<BusPoller> poller;
  std::vector<RotationRecord> records;
  std::vector<std::string> lost;
  std::vector<Sent> sent;
  std::vector<Outcome> outcomes;
  std::string held;
  std::function<void(BusPoller&)> configure;  // before Start: the pace, the plan
};

BusCommand Protection(std::int32_t amps) { return {BusCommand::Kind::ProtectionCurrent, amps, {}}; }
const BusCommand kStart{BusCommand::Kind::StarterStart, 0, {}};
const BusCommand kStop{BusCommand::Kind::StarterStop, 0, {}};

TEST_F(BusPollerTest, PollsEachDeviceForAWholeRotationInTurn) {
  units[7].Phases[0] = 10, units[7].Phases[1] = 11, units[7].Phases[2] = 12, units[7].Protection = 60;
  units[8].Phases[0] = 20, units[8].Phases[1] = 21, units[8].Phases[2] = 22, units[8].Starter = 0;
  Poll({7, 8});
  // 4 × 8 polls fill two rotations for each of the two devices; the 33rd request belongs to 7
  // again and closes the fourth record.
  Tick(4 * 8 + 1);  // a rotation ends at the tick that starts the next

  ASSERT_EQ(sent.size(), 33u);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    // Turns are eight frames long: requests 0 to 7 go to 7, 8 to 15 to 8, and 16 to 23 to 7 again.
    EXPECT_EQ(sent[i].Address, (i / 8) % 2 == 0 ? 7 : 8) << "request " << i;
    EXPECT_EQ(sent[i].Code, kPollRotation[i % 8]) << "request " << i;
  }

  ASSERT_EQ(records.size(), 4u);
  const std::int32_t order[] = {7, 8, 7, 8};
  for (std::size_t i = 0; i < records.size(); ++i) {
    const RotationRecord& r = records[i];
    const Unit& u = units[order[i]];
    EXPECT_EQ(r.Number, order[i]);
    // Each device counts its own rotations: records 0 and 1 are both rotation 1, records 2 and 3
    // both rotation 2.
    EXPECT_EQ(r.Rotation, static_cast<std::int64_t>(i / 2 + 1));
    EXPECT_EQ(r.Phase[0], u.Phases[0]);
    EXPECT_EQ(r.Phase[1], u.Phases[1]);
    EXPECT_EQ(r.Phase[2], u.Phases[2]);
    EXPECT_EQ(r.Starter, u.Starter);
    EXPECT_EQ(r.Mode, u.Mode);
    // Has to stop the test on failure, since the report is dereferenced next.
    ASSERT_TRUE(r.Asymmetry && r.Overcurrent);
    EXPECT_EQ(r.Asymmetry->PhaseC, u.Phases[2]);
    EXPECT_EQ(r.Protection, u.Protection);
    EXPECT_EQ(r.EndLink, LinkState::Ok);
    // The counters run on from one rotation to the next and are not reset: 8 requests in a
    // device's first record, 16 in its second.
    EXPECT_EQ(r.Counters.Requests, static_cast<std::int32_t>(8 * (i / 2 + 1)));
    EXPECT_EQ(r.Counters.Replies, r.Counters.Requests);
    EXPECT_EQ(r.Counters.Errors, 0);
    // Both clocks stamped at the rotation's end, in order.
    EXPECT_TRUE(r.Wall.isValid());
    if (i > 0) {
      EXPECT_GE(r.TimeUs, records[i - 1].TimeUs);
      EXPECT_GE(r.WallMs(), records[i - 1].WallMs());
    } else {
      EXPECT_GT(r.TimeUs, 0);
    }
  }
}

TEST_F(BusPollerTest, ASilentDeviceLosesItsConnectionAloneAndKeepsItsMisses) {
  units[7].Phases[0] = 5;
  units[8].Phases[0] = 6;
  units[9].Silent = true;
  Poll({7, 9, 8});
  // 49 ticks: two rotations for each of three devices, and one more tick to close the last of
  // them.
  Tick(2 * 3 * 8 + 1);

  const std::vector<RotationRecord> silent = RecordsOf(9);
  ASSERT_EQ(silent.size(), 2u);
  for (const RotationRecord& r : silent) {
    EXPECT_FALSE(r.AnyValue());
    EXPECT_EQ(r.EndLink, LinkState::NoConnection);
  }
  // Every poll of its rotations is one miss of its own, the last one included.
  EXPECT_EQ(silent[0].Counters.Errors, 8);
  // Eight misses from each of the two rotations, as the counters add up over a device's life.
  EXPECT_EQ(silent[1].Counters.Errors, 16);
  EXPECT_EQ(poller->DeviceLink(9), LinkState::NoConnection);

  for (std::int32_t n : {7, 8}) {
    const std::vector<RotationRecord> good = RecordsOf(n);
    ASSERT_EQ(good.size(), 2u) << n;
    for (const RotationRecord& r : good) {
      EXPECT_EQ(r.Phase[0], units[n].Phases[0]) << n;
      EXPECT_EQ(r.EndLink, LinkState::Ok) << n;
      EXPECT_EQ(r.Counters.Errors, 0) << n;
    }
  }

  // The unit comes back: its next record is whole again and its link is restored.
  units[9].Silent = false;
  units[9].Protection = 42;
  // Tick 49 has already begun 7's third turn, so 9 is polled at ticks 57 to 64 and its record
  // closes at tick 65, within these 24.
  Tick(3 * 8);
  const std::vector<RotationRecord> back = RecordsOf(9);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[2].Protection, 42);
  EXPECT_EQ(back[2].EndLink, LinkState::Ok);
  // Still the 16 old misses: the restored link does not wipe them, and the whole rotation adds
  // none.
  EXPECT_EQ(back[2].Counters.Errors, 16);
}

TEST_F(BusPollerTest, ALateReplyOfTheDevicePolledBeforeIsNotTakenForTheNext) {
  units[7].Protection = 70;
  units[7].LateCode = command::kProtectionCurrent;  // the last poll of 7's rotation
  units[8].Protection = 80;
  Poll({7, 8});
  // The held reply of 7 is delivered in tick 9, just after the first request to 8. Tick 17 closes
  // 8's record.
  Tick(2 * 8 + 1);

  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].Number, 7);
  // The value did arrive, but after its request had been given up, so it is left unread and
  // counted as one error.
  EXPECT_FALSE(records[0].Protection);
  EXPECT_EQ(records[0].Counters.Errors, 1);
  EXPECT_EQ(records[1].Number, 8);
  EXPECT_EQ(records[1].Protection, 80);
  EXPECT_EQ(records[1].Counters.Errors, 0);
  // All eight of 8's own replies still count: the stray frame neither used up the open request nor
  // added a ninth reply.
  EXPECT_EQ(records[1].Counters.Replies, 8);
}

TEST_F(BusPollerTest, ACommandGoesOnceToItsDeviceInItsTurn) {
  // Naming the entry is enough to put a unit with default values on the bus; without it Tick would
  // find nobody at this address.
  units[7];
  units[8].Phases[0] = 33;
  Poll({7, 8});
  Tick(2);
  EXPECT_EQ(poller->QueueCommand(99, kStart), CommandQueueAnswer::NotPolled);
  ASSERT_EQ(poller->QueueCommand(8, kStart), CommandQueueAnswer::Queued);
  // Brings the total to 33 ticks, two rotations for each device, with the command queued after the
  // second.
  Tick(4 * 8 + 1 - 2);

  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    if (sent[i].Code == command::kStarterStart) starts.push_back(i);
  }
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0], 8u);  // in place of the first poll of 8's rotation
  EXPECT_EQ(sent[starts[0]].Address, 8);

  const std::vector<RotationRecord> eight = RecordsOf(8);
  ASSERT_EQ(eight.size(), 2u);
  EXPECT_FALSE(eight[0].Phase[0]);  // that poll was not sent
  // The command frame gets no answer on this bus, and that must not count against the link.
  EXPECT_EQ(eight[0].EndLink, LinkState::Ok);
  EXPECT_EQ(eight[1].Phase[0], 33);
}

// Commands to unit 8, in order: "9 96" (set protection, 150 A), "B" (stop).
std::vector<std::string> CommandsTo(const std::vector<Sent>& sent, std::int32_t number) {
  std::vector<std::string> commands;
  for (const Sent& s : sent) {
    if (s.Address == number && s.Code > command::kProtectionCurrent) {
      commands.push_back(QStringLiteral("%1").arg(s.Code, 0, 16).toUpper().toStdString() +
                         (s.Data.empty() ? "" : " " + s.Data));
    }
  }
  return commands;
}

TEST_F(BusPollerTest, CommandsGoOutInArrivalOrderEachSettledByAReadBackAfterItsWrite) {
  units[7];
  units[8].Starter = 0;
  Poll({7, 8});
  Tick(2);  // 7's turn: what comes for 8 waits for 8's
  for (const BusCommand& c : {Protection(150), Protection(151), Protection(152), kStart, kStop}) {
    ASSERT_EQ(poller->QueueCommand(8, c), CommandQueueAnswer::Queued);
  }
  ASSERT_EQ(outcomes.size(), 1u) << "the start, replaced while it waited, is answered at once";
  EXPECT_EQ(outcomes[0].Command.What, BusCommand::Kind::StarterStart);
  EXPECT_EQ(outcomes[0].Result.What, BusCommandOutcome::Kind::Replaced);
  // Only the two ticks so far have written frames, so the answer came from within QueueCommand and
  // not from a later tick.
  EXPECT_EQ(outcomes[0].FramesBefore, 2u);

  // 8's turns begin at frames 8, 24, 40, 56 and 72, which leaves room for four writes that each
  // wait for the read-back of the one before.
  Tick(10 * 8);
  EXPECT_EQ(CommandsTo(sent, 8), (std::vector<std::string>{"9 96", "9 97", "9 98", "B"}));
  EXPECT_TRUE(CommandsTo(sent, 7).empty());
  EXPECT_EQ(units[8].Protection, 152);
  EXPECT_EQ(units[8].Starter, 0);

  ASSERT_EQ(outcomes.size(), 5u);
  // The values the four written commands must read back, the last being the starter state 0 after
  // the stop. Outcome 0 is the replaced start, hence the shift by one below.
  const std::int32_t values[] = {150, 151, 152, 0};
  std::size_t nextWrite = 0;
  for (std::size_t i = 1; i < outcomes.size(); ++i) {
    const Outcome& o = outcomes[i];
    EXPECT_EQ(o.Number, 8);
    ASSERT_EQ(o.Result.What, BusCommandOutcome::Kind::ReadBack) << i;
    EXPECT_EQ(o.Result.Value, values[i - 1]) << i;
    // Its own write, in 8's turn and after the outcome of the one before; then a read-back
    // poll; then its outcome.
    std::size_t write = nextWrite;
    while (write < sent.size() && sent[write].Code <= command::kProtectionCurrent) ++write;
    ASSERT_LT(write, o.FramesBefore) << i << ": answered before it was written";
    EXPECT_EQ(sent[write].Address, 8);
    // Frames 8 to 15 and 24 to 31 are 8's: 8 / 8 = 1 and 24 / 8 = 3, both odd.
    EXPECT_EQ((write / 8) % 2, 1u) << "written outside 8's turn";
    if (i > 1) {
      // An index equal to the earlier count is the very next frame after that outcome, which is
      // the soonest allowed.
      EXPECT_GE(write, outcomes[i - 1].FramesBefore) << i << ": written before the one before was read back";
    }
    // A starter command is confirmed by the starter state poll, a protection current by the
    // protection poll; a reply to any other poll proves nothing about the command.
    const std::uint16_t readBack = o.Command.Starter() ? command::kStarterState : command::kProtectionCurrent;
    bool asked = false;
    for (std::size_t k = write + 1; k < o.FramesBefore; ++k) asked |= sent[k].Address == 8 && sent[k].Code == readBack;
    EXPECT_TRUE(asked) << i << ": settled without a read-back poll after its write";
    nextWrite = write + 1;
  }
}

TEST_F(BusPollerTest, TheQueueIsBoundedAndANewerStarterCommandTakesTheWaitingOnesPlace) {
  units[7];
  units[8];
  Poll({7, 8});
  Tick(1);
  // Fills all places but one while it is 7's turn, so nothing leaves 8's queue; the start then
  // takes the last place.
  for (std::size_t i = 0; i + 1 < BusPoller::kMaxWaitingCommands; ++i) {
    ASSERT_EQ(poller->QueueCommand(8, Protection(static_cast<std::int32_t>(10 + i))), CommandQueueAnswer::Queued);
  }
  ASSERT_EQ(poller->QueueCommand(8, kStart), CommandQueueAnswer::Queued);
  EXPECT_EQ(poller->QueueCommand(8, Protection(99)), CommandQueueAnswer::Full);
  // Full, but a stop takes the waiting start's place.
  EXPECT_EQ(poller->QueueCommand(8, kStop), CommandQueueAnswer::Queued);
  EXPECT_EQ(poller->QueueCommand(7, kStop), CommandQueueAnswer::Queued) << "each unit has its own queue";
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].Command.What, BusCommand::Kind::StarterStart);
  EXPECT_EQ(outcomes[0].Result.What, BusCommandOutcome::Kind::Replaced);

  // Stopping answers everything: the stop for 7 went out at the next tick and is not read back.
  Tick(1);
  poller->Stop();
  EXPECT_EQ(poller->QueueCommand(8, kStop), CommandQueueAnswer::NotRunning);
  // The replaced start, the stop written to 7, and a full queue for 8: the stop sits in the
  // start's place, so the number waiting did not change.
  ASSERT_EQ(outcomes.size(), 2u + BusPoller::kMaxWaitingCommands);
  for (std::size_t i = 1; i < outcomes.size(); ++i) {
    const bool written = outcomes[i].Number == 7;
    EXPECT_EQ(outcomes[i].Result.What,
              written ? BusCommandOutcome::Kind::Unconfirmed : BusCommandOutcome::Kind::Dropped) << i;
    EXPECT_EQ(outcomes[i].Result.Reason, "polling stopped");
  }
  EXPECT_EQ(CommandsTo(sent, 7), std::vector<std::string>{"B"});
  EXPECT_TRUE(CommandsTo(sent, 8).empty());
}

TEST_F(BusPollerTest, WhatWaitsWhenTheLinkGoesIsNeverSentAfterIt) {
  // A unit that falls silent: the command already written is unconfirmed, the one waiting is
  // dropped, and nothing goes out when the unit answers again.
  units[7];
  Poll({7});
  Tick(2);
  units[7].Silent = true;
  ASSERT_EQ(poller->QueueCommand(7, Protection(60)), CommandQueueAnswer::Queued);
  ASSERT_EQ(poller->QueueCommand(7, kStop), CommandQueueAnswer::Queued);
  // The unit stopped answering before the commands were queued, so the first is written into
  // silence and the link is lost while the second still waits for its turn.
  Tick(10);
  ASSERT_EQ(outcomes.size(), 2u);
  // The waiting command is reported before the written one, although it was queued later.
  EXPECT_EQ(outcomes[0].Result.What, BusCommandOutcome::Kind::Dropped);
  EXPECT_EQ(outcomes[0].Command.What, BusCommand::Kind::StarterStop);
  EXPECT_EQ(outcomes[0].Result.Reason, "no connection to the device");
  EXPECT_EQ(outcomes[1].Result.What, BusCommandOutcome::Kind::Unconfirmed);
  // The call still answers Queued; that the command will not be sent is told by the outcome, which
  // is there before the next tick.
  ASSERT_EQ(poller->QueueCommand(7, kStart), CommandQueueAnswer::Queued);
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[2].Result.What, BusCommandOutcome::Kind::Dropped) << "queued for a unit that does not answer";
  units[7].Silent = false;
  Tick(3 * 8);
  // 60 A is 3C in hex. This is the one write from before the link was lost, and the 24 ticks with
  // the unit answering again added no other.
  EXPECT_EQ(CommandsTo(sent, 7), std::vector<std::string>{"9 3C"});
  EXPECT_EQ(units[7].Starter, 1);

  // The port fails: what waits is dropped; after the restart nothing of it goes out, and the
  // unit's rotations and counters go on.
  outcomes.clear();
  const std::size_t before = records.size();
  ASSERT_GT(before, 0u);
  // A copy, because records grows after the restart and a reference into it could dangle.
  const RotationRecord last = records.back();
  ASSERT_EQ(poller->QueueCommand(7, kStop), CommandQueueAnswer::Queued);  // with the engine
  ASSERT_EQ(poller->QueueCommand(7, kStart), CommandQueueAnswer::Queued);  // replaces nothing: the stop is under way
  port.FailWrites = true;
  Tick(1);
  port.FailWrites = false;
  ASSERT_EQ(lost.size(), 1u);
  // Both are dropped, even the stop the engine already had: its write failed, so it cannot have
  // reached the unit and is not left unconfirmed.
  ASSERT_EQ(outcomes.size(), 2u);
  for (const Outcome& o : outcomes) {
    EXPECT_EQ(o.Result.What, BusCommandOutcome::Kind::Dropped);
    EXPECT_EQ(o.Result.Reason, "the serial port was lost");
  }
  poller->Start();
  Tick(2 * 8 + 1);
  EXPECT_EQ(CommandsTo(sent, 7), std::vector<std::string>{"9 3C"});
  ASSERT_GT(records.size(), before);
  const RotationRecord& resumed = records[before];
  // The rotation cut short by the lost port makes no record and uses up no number.
  EXPECT_EQ(resumed.Rotation, last.Rotation + 1);
  EXPECT_GT(resumed.Counters.Requests, last.Counters.Requests);
  EXPECT_EQ(resumed.EndLink, LinkState::Ok);
}

TEST_F(BusPollerTest, ACommandIsCheckedJustBeforeItGoesAndGivesUpWithoutAReadBack) {
  // Only the protection poll goes unanswered. The other seven keep the link up, so the command
  // ends for want of a read-back and not for a lost connection.
  units[7].MuteCode = command::kProtectionCurrent;
  Poll({7});
  std::vector<std::string> checked;
  // An empty answer lets the command go; any other text refuses it and becomes the outcome's
  // reason. Here the first command passes and the second is refused.
  poller->CommandCheck = [&](std::int32_t number, const BusCommand& command) {
    checked.push_back(std::to_string(number) + (command.Starter() ? " starter" : " protection"));
    return checked.size() == 1 ? std::string() : std::string("the unit is in local control");
  };
  Tick(1);
  ASSERT_EQ(poller->QueueCommand(7, Protection(60)), CommandQueueAnswer::Queued);
  ASSERT_EQ(poller->QueueCommand(7, kStop), CommandQueueAnswer::Queued);
  // The protection poll comes once in a rotation of eight, so kReadBackPolls chances take that
  // many rotations; one more gives the stop its turn.
  Tick((BusPoller::kReadBackPolls + 1) * 8);
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[0].Result.What, BusCommandOutcome::Kind::NotReadBack);
  EXPECT_EQ(outcomes[1].Result.What, BusCommandOutcome::Kind::Refused);
  EXPECT_EQ(outcomes[1].Result.Reason, "the unit is in local control");
  // One check for each command, in the order of their turns, and the refused stop was never
  // written.
  EXPECT_EQ(checked, (std::vector<std::string>{"7 protection", "7 starter"}));
  EXPECT_EQ(CommandsTo(sent, 7), std::vector<std::string>{"9 3C"});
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
  // The failed writes and the 20 ticks after the port recovered add no frame: the poller does not
  // start again by itself.
  EXPECT_EQ(sent.size(), 10u);
  EXPECT_EQ(poller->DeviceLink(7), LinkState::PortLost);
  EXPECT_EQ(poller->DeviceLink(8), LinkState::PortLost);
  // 7's record closed at tick 9; the part of 8's turn that had begun is not reported.
  EXPECT_EQ(records.size(), 1u);  // only 7's rotation completed
}

// With a link keeper the port comes back (the engine tells PortBack): a poller that asked for
// it starts again where its devices were; one that was stopped, or did not ask, stays off.
TEST_F(BusPollerTest, APollerLostWithThePortStartsAgainWhenItIsBackOnlyIfItAsked) {
  struct Case {
    const char* Name;
    bool Resume;
    bool StopMeanwhile;
    bool RunningAfter;
  };
  const Case cases[] = {
      {"asked", true, false, true},
      {"asked, then stopped", true, true, false},
      {"did not ask", false, false, false},
  };
  // The cases share one port and one exchange, so the lists checked below are emptied and each
  // case gets its own poller.
  for (const Case& c : cases) {
    records.clear();
    lost.clear();
    units[7];
    Poll({7});
    poller->SetResumeOnPortBack(c.Resume);
    std::vector<std::string> back;
    poller->OnPortBack = [&back](const std::string& name) { back.push_back(name); };
    Tick(17);  // the engine goes on from the poll position it had: a whole rotation within 17 ticks
    ASSERT_FALSE(records.empty()) << c.Name;
    const std::size_t had = records.size();
    const std::int64_t lastRotation = records.back().Rotation;
    port.FailWrites = true;
    Tick(1);
    port.FailWrites = false;
    ASSERT_EQ(lost.size(), 1u) << c.Name;
    // Stopping after the loss must cancel the wish to resume, although it was set before.
    if (c.StopMeanwhile) poller->Stop();
    exchange.PortReturned("/dev/ttyUSB1", true);
    EXPECT_EQ(poller->Running(), c.RunningAfter) << c.Name;
    EXPECT_EQ(back, c.RunningAfter ? std::vector<std::string>{"/dev/ttyUSB1"} : std::vector<std::string>{})
        << c.Name;
    // Given in the stopped cases too, to show that a poller that stays off makes no further
    // records.
    Tick(17);
    if (c.RunningAfter) {
      ASSERT_GT(records.size(), had) << c.Name;
      EXPECT_EQ(records[had].Rotation, lastRotation + 1) << c.Name << ": the device's rotations go on";
      EXPECT_EQ(records[had].EndLink, LinkState::Ok) << c.Name;
    } else {
      EXPECT_EQ(records.size(), had) << c.Name;
    }
    // Ends the poller while back, which its OnPortBack writes to, still exists.
    poller.reset();
  }
}

// The plan asks each value every K-th rotation of its unit, the first rotation every value;
// a record holds what its rotation asked and nothing carried over.
TEST_F(BusPollerTest, ThePlanAsksEachValueInItsRotationsAndTheRecordsHoldOnlyThose) {
  units[7].Mode = 1, units[7].Protection = 60, units[7].Phases[0] = 33;
  configure = [](BusPoller& p) { p.SetPlan(ParsePollPlan("mode=2,protection=3")); };
  Poll({7});
  // Rotation by rotation: the codes asked.
  const std::vector<std::vector<std::uint16_t>> rotations = {
      {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 6, 7}, {1, 2, 3, 4, 5, 6, 7}, {1, 2, 3, 4, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7}};
  std::size_t total = 0;
  for (const auto& codes : rotations) total += codes.size();
  Tick(static_cast<int>(total) + 1);

  ASSERT_EQ(sent.size(), total + 1);
  std::size_t at = 0;
  for (std::size_t r = 0; r < rotations.size(); ++r) {
    for (std::uint16_t code : rotations[r]) {
      EXPECT_EQ(sent[at].Code, code) << "rotation " << r + 1 << ", request " << at;
      ++at;
    }
  }
  ASSERT_EQ(records.size(), rotations.size());
  for (std::size_t r = 0; r < records.size(); ++r) {
    SCOPED_TRACE("rotation " + std::to_string(r + 1));
    const auto asked = [&](std::uint16_t code) {
      return std::find(rotations[r].begin(), rotations[r].end(), code) != rotations[r].end();
    };
    EXPECT_EQ(records[r].Rotation, static_cast<std::int64_t>(r + 1));
    EXPECT_EQ(records[r].Phase[0], 33);
    EXPECT_EQ(records[r].Mode.has_value(), asked(command::kControlMode));
    EXPECT_EQ(records[r].Protection.has_value(), asked(command::kProtectionCurrent));
    if (records[r].Protection) {
      EXPECT_EQ(*records[r].Protection, 60);
    }
    EXPECT_EQ(records[r].Counters.Errors, 0) << "a value not asked is no miss";
  }
}

TEST(PollPlanText, ReadsNamesAndCountsAndRefusesTheRest) {
  EXPECT_EQ(ParsePollPlan("all").Text(), "all");
  EXPECT_EQ(ParsePollPlan("default").Text(), "mode=4,protection=4");
  EXPECT_EQ(PollPlan::Default().Text(), "mode=4,protection=4");
  EXPECT_EQ(ParsePollPlan("starter=2,phase_c=1000").Text(), "phase_c=1000,starter=2");
  EXPECT_EQ(ParsePollPlan("protection=1").Text(), "all");
  for (const char* bad : {"", "mode", "mode=", "mode=0", "mode=1001", "mode=-2", "mode=2x", "speed=2", "mode=2,",
                          "mode=2,,protection=3", " mode=2"}) {
    EXPECT_THROW(ParsePollPlan(bad), std::invalid_argument) << bad;
  }
}

// At the line's pace the poll timer waits a request's time-out, and a guard time once the
// reply is in; a unit without connection is passed over 1, 2, 4, 4 ... turns and asked one poll,
// and asked whole again once it answers.
TEST_F(BusPollerTest, AtTheLinesPaceASilentUnitIsAskedLessOftenAndWholeOnceBack) {
  units[7].Phases[0] = 7;
  units[9].Phases[0] = 9;
  units[8].Silent = true;
  configure = [](BusPoller& p) {
    PollPace pace;
    pace.Line = true;
    p.SetPace(pace);
  };
  Poll({7, 8, 9});
  Tick();
  EXPECT_EQ(exchange.Timer2.Interval(), 4) << "unit 7 answered: the guard time at 9600 baud";
  Tick(8);
  EXPECT_EQ(sent.back().Address, 8);
  EXPECT_EQ(exchange.Timer2.Interval(), 75) << "unit 8 is silent: the phase A poll's time-out";

  // Which unit each turn went to, and how many polls it had.
  auto turns = [&] {
    std::vector<std::pair<std::int32_t, int>> out;
    for (const Sent& s : sent) {
      if (out.empty() || out.back().first != s.Address || s.Code == command::kPhaseACurrent) {
        out.push_back({s.Address, 0});
      }
      ++out.back().second;
    }
    return out;
  };
  Tick(400);
  const std::vector<std::pair<std::int32_t, int>> seen = turns();
  std::vector<std::pair<std::int32_t, int>> expected = {{7, 8}, {8, 8}, {9, 8}};
  // Unit 8 passed over once, then asked one poll, passed over twice, four times, four times...
  int passes = 1;
  while (expected.size() < seen.size()) {
    for (int i = 0; i < passes; ++i) {
      expected.push_back({7, 8});
      expected.push_back({9, 8});
    }
    expected.push_back({7, 8});
    expected.push_back({8, 1});
    expected.push_back({9, 8});
    passes = std::min(passes * 2, BusPoller::kMostTurnsPassed);
  }
  // The turn under way when the ticks ran out is not complete.
  ASSERT_GT(seen.size(), 20u);
  expected.resize(seen.size());
  EXPECT_EQ(seen.back().first, expected.back().first);
  EXPECT_EQ(std::vector(seen.begin(), seen.end() - 1), std::vector(expected.begin(), expected.end() - 1));
  for (const RotationRecord& r : RecordsOf(8)) EXPECT_EQ(r.EndLink, LinkState::NoConnection);

  // Back: the probe is answered and the next turn asks every value.
  units[8].Silent = false;
  units[8].Protection = 42;
  sent.clear();
  Tick(200);
  const auto back = turns();
  const auto whole = std::find(back.begin(), back.end(), std::pair<std::int32_t, int>{8, 8});
  ASSERT_NE(whole, back.end()) << "asked whole again";
  EXPECT_EQ(std::prev(whole, 3)->first, 8) << "right after the probe it answered";
  EXPECT_EQ(RecordsOf(8).back().Protection, 42);
  EXPECT_EQ(RecordsOf(8).back().EndLink, LinkState::Ok);

  // Stopped, the poller gives the engine back at the pace and plan it had.
  poller->Stop();
  EXPECT_FALSE(exchange.Pace().Line);
  EXPECT_EQ(exchange.Pace().IntervalMs, 220);
  exchange.StartSurvey("007");
  sent.clear();
  Tick(16);
  ASSERT_EQ(sent.size(), 16u);
  // The survey goes on where the rotation stood, now through every position.
  for (std::size_t i = 1; i < 16; ++i) EXPECT_EQ(sent[i].Code, sent[i - 1].Code % 8 + 1) << "request " << i;
}

}  // namespace
}  // namespace veltor

namespace veltor {
namespace {

// A reloaded list takes effect at the end of the rotation under way: the next device is the
// one after the current in the new list, and a unit that stays goes on counting.
TEST_F(BusPollerTest, ANewListTakesEffectAtTheRotationsEndAndTheUnitsThatStayGoOn) {
  units[7].Phases[0] = 17;
  units[8].Phases[0] = 18;
  Poll({7});
  Tick(2);
  poller->SetNumbers({7, 8, 7});
  EXPECT_EQ(poller->Numbers(), (std::vector<std::int32_t>{7})) << "not before the rotation's end";
  Tick(8 * 3 + 1 - 2);

  ASSERT_EQ(sent.size(), 25u);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].Address, (i / 8) % 2 == 0 ? 7 : 8) << "request " << i;
    EXPECT_EQ(sent[i].Code, kPollRotation[i % 8]) << "request " << i;
  }
  EXPECT_EQ(poller->Numbers(), (std::vector<std::int32_t>{7, 8}));
  ASSERT_EQ(records.size(), 3u);
  const std::int32_t order[] = {7, 8, 7};
  const std::int64_t rotation[] = {1, 1, 2};
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].Number, order[i]) << i;
    EXPECT_EQ(records[i].Rotation, rotation[i]) << i;
    EXPECT_EQ(records[i].Phase[0], order[i] + 10) << i;
    EXPECT_EQ(records[i].EndLink, LinkState::Ok) << i;
    EXPECT_EQ(records[i].Counters.Errors, 0) << i;
  }
  EXPECT_EQ(records[2].Counters.Requests, 16);
}

TEST_F(BusPollerTest, ARemovedUnitIsPolledNoMoreAndWhatWaitedForItIsDropped) {
  units[7];
  units[8];
  Poll({7, 8});
  Tick(2);
  ASSERT_EQ(poller->QueueCommand(8, Protection(60)), CommandQueueAnswer::Queued);  // waits for 8's turn
  poller->SetNumbers({7});
  Tick(8 * 2 - 2);

  for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i].Address, 7) << "request " << i;
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].Number, 8);
  EXPECT_EQ(outcomes[0].Result.What, BusCommandOutcome::Kind::Dropped);
  EXPECT_EQ(outcomes[0].Result.Reason, "the unit was removed from the configuration");
  EXPECT_EQ(poller->QueueCommand(8, kStart), CommandQueueAnswer::NotPolled);
  ASSERT_EQ(records.size(), 1u);
  Tick(8);
  const std::vector<RotationRecord> seven = RecordsOf(7);
  ASSERT_EQ(seven.size(), 2u);
  EXPECT_EQ(seven[1].Rotation, 2);
  EXPECT_EQ(seven[1].Counters.Errors, 0) << "no reply was missed in the change";
  EXPECT_EQ(seven[1].Counters.Replies, 16);

  // Stopped, the list changes at once; an empty one is no list.
  poller->Stop();
  poller->SetNumbers({9, 9, 12});
  EXPECT_EQ(poller->Numbers(), (std::vector<std::int32_t>{9, 12}));
  poller->SetNumbers({});
  EXPECT_EQ(poller->Numbers(), (std::vector<std::int32_t>{9, 12}));
}

}  // namespace
}  // namespace veltor
