#include "bus/bus_poller.h"

#include <QDateTime>
#include <QTimeZone>
#include <algorithm>
#include <cstdio>

#include "protocol/command_catalogue.h"

namespace veltor {
namespace {

// The device number as the console's number field holds it ("007"), for the engine's address
// check.
std::string NumberText(std::int32_t number) {
  char text[8];
  std::snprintf(text, sizeof text, "%03d", static_cast<int>(number));
  return text;
}

// The poll whose reply tells whether a command took.
std::uint16_t ReadBackCode(const BusCommand& command) {
  return command.Starter() ? command::kStarterState : command::kProtectionCurrent;
}

std::vector<std::int32_t> WithoutRepeats(const std::vector<std::int32_t>& numbers) {
  std::vector<std::int32_t> out;
  for (std::int32_t n : numbers) {
    if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
  }
  return out;
}

}  // namespace

BusPoller::BusPoller(Exchange& exchange, std::vector<std::int32_t> numbers, QObject* parent)
    : QObject(parent), RotationCollector(SystemUtcClock()), exchange_(exchange) {
  numbers_ = WithoutRepeats(numbers);
  // Observing for the poller's whole life: removing an observer from inside one of the engine's
  // events (a record handler that stops the poller) would disturb the engine's own loop.
  exchange_.AddObserver(this);
}

BusPoller::~BusPoller() {
  // Whoever set the handlers may be gone by now: the last outcomes go nowhere.
  OnRecord = nullptr;
  OnPortLost = nullptr;
  OnPortBack = nullptr;
  OnCommandDone = nullptr;
  CommandCheck = nullptr;
  Stop();
  exchange_.RemoveObserver(this);
}

void BusPoller::Start() {
  if (running_ || numbers_.empty()) return;
  for (std::int32_t n : numbers_) {
    DeviceSlot& slot = slots_[n];
    slot.MissedReplies = 0;
    slot.Link = LinkState::Ok;
    slot.FullNext = true;
    slot.Backoff = 0;
    slot.TurnsToPass = 0;
  }
  DropRotation();
  current_ = 0;
  running_ = true;
  enginePace_ = exchange_.Pace();
  exchange_.SetPace(pace_);
  exchange_.SetRotationPlan(RotationPositions(Current()));
  exchange_.StartSurvey(NumberText(numbers_.front()));
  lastCounters_ = exchange_.Counters();
  if (firstPollAtOnce_) exchange_.PollNow();
}

std::uint8_t BusPoller::RotationPositions(DeviceSlot& slot) {
  const std::uint8_t every = plan_.Positions(1);
  if (BacksOff() && slot.Link == LinkState::NoConnection) {
    // One poll tells whether a silent unit is back: the first of its plan.
    return static_cast<std::uint8_t>(every & -every);
  }
  std::uint8_t positions = plan_.Positions(slot.Rotations + 1);
  if (slot.FullNext) {
    positions = every;
    slot.FullNext = false;
  }
  if (slot.Sent || !slot.Commands.empty()) {
    // A command under way is read back, and checked against the control mode, in every rotation.
    const std::uint16_t readBack = slot.Sent ? ReadBackCode(slot.Sent->Command) : ReadBackCode(slot.Commands.front());
    positions = static_cast<std::uint8_t>(positions | (1u << (readBack - 1)) | (1u << (command::kControlMode - 1)));
  }
  return positions;
}

std::size_t BusPoller::NextTurn(const std::vector<std::int32_t>& list, std::size_t first) {
  // A unit backing off gives its turn to the next; the device just polled, last in this order,
  // is never passed over.
  const std::size_t n = list.size();
  for (std::size_t step = 0; step < n; ++step) {
    const std::size_t index = (first + step) % n;
    const auto found = slots_.find(list[index]);
    if (found != slots_.end() && found->second.TurnsToPass > 0 && step + 1 < n) {
      --found->second.TurnsToPass;
      continue;
    }
    return index;
  }
  return first;
}

void BusPoller::SetNumbers(std::vector<std::int32_t> numbers) {
  numbers = WithoutRepeats(numbers);
  if (numbers.empty()) return;
  newNumbers_ = std::move(numbers);
  if (!running_) TakeNewNumbers();
}

std::size_t BusPoller::NextIndex(const std::vector<std::int32_t>& list, std::int32_t polled, std::int32_t following) {
  // Go on after the device just polled, as it stands in the list (or where it stood).
  if (const auto found = std::find(list.begin(), list.end(), polled); found != list.end()) {
    return static_cast<std::size_t>(found - list.begin() + 1) % list.size();
  }
  if (const auto found = std::find(list.begin(), list.end(), following); found != list.end()) {
    return static_cast<std::size_t>(found - list.begin());
  }
  return 0;
}

void BusPoller::TakeNewNumbers() {
  if (!newNumbers_) return;
  std::vector<std::int32_t> numbers = std::move(*newNumbers_);
  newNumbers_.reset();
  for (auto it = slots_.begin(); it != slots_.end();) {
    if (std::find(numbers.begin(), numbers.end(), it->first) != numbers.end()) {
      ++it;
      continue;
    }
    const std::int32_t number = it->first;
    DeviceSlot removed = std::move(it->second);
    it = slots_.erase(it);
    // Nothing of a removed unit goes out any more; one already with the engine is written at
    // this tick but no longer followed.
    if (removed.Sent) removed.Commands.push_front(removed.Sent->Command);
    for (const BusCommand& command : removed.Commands) {
      Done(number, command, {BusCommandOutcome::Kind::Dropped, std::nullopt, "the unit was removed from the configuration"});
    }
  }
  numbers_ = std::move(numbers);
  for (std::int32_t n : numbers_) slots_[n];
  current_ = 0;
}

void BusPoller::Stop() {
  lostWhileRunning_ = false;
  if (!running_) return;
  running_ = false;
  exchange_.StopSurvey();
  GiveBackEngine();
  SettleAll("polling stopped");
}

void BusPoller::GiveBackEngine() {
  // An engine shared with another front end (the window's) surveys at its own pace afterwards.
  exchange_.SetPace(enginePace_);
  exchange_.SetRotationPlan(Exchange::kEveryPosition);
}

std::int32_t BusPoller::CurrentNumber() const { return running_ ? numbers_[current_] : 0; }

LinkState BusPoller::DeviceLink(std::int32_t number) const {
  const auto it = slots_.find(number);
  return it == slots_.end() ? LinkState::Ok : it->second.Link;
}

DeviceCounters BusPoller::Counters(std::int32_t number) const {
  const auto it = slots_.find(number);
  return it == slots_.end() ? DeviceCounters{} : it->second.Counters;
}

std::size_t BusPoller::PendingCommands(std::int32_t number) const {
  const auto it = slots_.find(number);
  if (it == slots_.end()) return 0;
  return it->second.Commands.size() + (it->second.Sent ? 1 : 0);
}

CommandQueueAnswer BusPoller::QueueCommand(std::int32_t number, const BusCommand& command) {
  if (!running_) return CommandQueueAnswer::NotRunning;
  const auto it = slots_.find(number);
  if (it == slots_.end()) return CommandQueueAnswer::NotPolled;
  DeviceSlot& slot = it->second;
  // A unit that does not answer gets nothing that would go out when it answers again.
  if (slot.Link == LinkState::NoConnection) {
    Done(number, command, {BusCommandOutcome::Kind::Dropped, std::nullopt, "no connection to the device"});
    return CommandQueueAnswer::Queued;
  }
  if (command.Starter()) {
    // Only the newest wish for the starter counts; it still waits behind what came before it.
    const auto older = std::find_if(slot.Commands.begin(), slot.Commands.end(),
                                    [](const BusCommand& waiting) { return waiting.Starter(); });
    if (older != slot.Commands.end()) {
      const BusCommand replaced = *older;
      slot.Commands.erase(older);
      Done(number, replaced, {BusCommandOutcome::Kind::Replaced, std::nullopt, {}});
    }
  }
  if (slot.Commands.size() >= kMaxWaitingCommands) return CommandQueueAnswer::Full;
  slot.Commands.push_back(command);
  HandOver();
  return CommandQueueAnswer::Queued;
}

BusPoller::DeviceSlot& BusPoller::Current() { return slots_[numbers_[current_]]; }

void BusPoller::QueueOnEngine(const BusCommand& command) {
  switch (command.What) {
    case BusCommand::Kind::StarterStart:
      exchange_.QueueStarterStart();
      break;
    case BusCommand::Kind::StarterStop:
      exchange_.QueueStarterStop();
      break;
    case BusCommand::Kind::ProtectionCurrent:
      exchange_.QueueProtectionCurrent(command.Amps);
      break;
  }
}

void BusPoller::ReplyAccepted(std::uint16_t /*code*/) {
  if (running_) Current().Link = LinkState::Ok;
}

void BusPoller::CountersChanged(const ExchangeCounters& counters) {
  RotationCollector::CountersChanged(counters);
  if (!running_) return;
  // The engine counts for the whole line; what changed while a device is polled is that device's.
  DeviceCounters& c = Current().Counters;
  c.Requests += std::max(0, counters.Requests - lastCounters_.Requests);
  c.Replies += std::max(0, counters.Replies - lastCounters_.Replies);
  c.Errors += std::max(0, counters.Errors - lastCounters_.Errors);
  lastCounters_ = counters;
}

void BusPoller::NoConnection() {
  if (running_) LoseConnection(numbers_[current_], Current());
}

void BusPoller::LoseConnection(std::int32_t number, DeviceSlot& slot) {
  if (slot.Link == LinkState::NoConnection) return;
  slot.Link = LinkState::NoConnection;
  // What waits was meant for a unit that answered; it does not go out when it answers again.
  while (!slot.Commands.empty()) {
    const BusCommand dropped = slot.Commands.front();
    slot.Commands.pop_front();
    Done(number, dropped, {BusCommandOutcome::Kind::Dropped, std::nullopt, "no connection to the device"});
  }
  // One already with the engine goes out at this tick and is read back, or not, as any other.
  if (slot.Sent && slot.Sent->Written) {
    Settle(number, slot, {BusCommandOutcome::Kind::Unconfirmed, std::nullopt, "no connection to the device"});
  }
}

void BusPoller::LinkStateChanged(LinkState state) {
  RotationCollector::LinkStateChanged(state);
  if (running_ && state == LinkState::PortLost) LosePort("the port was lost");
}

void BusPoller::WriteFailed(FrameKind /*kind*/, const std::string& message) {
  if (running_) LosePort(message);
}

void BusPoller::LosePort(const std::string& message) {
  running_ = false;
  lostWhileRunning_ = resumeOnPortBack_;
  for (auto& [number, slot] : slots_) slot.Link = LinkState::PortLost;
  exchange_.StopSurvey();
  GiveBackEngine();
  if (OnPortLost) OnPortLost(message);
  SettleAll("the serial port was lost");
}

void BusPoller::PortBack(const std::string& port, bool /*surveyResumed*/) {
  // The engine resumes only a survey still on; the poller ended its own at the loss, so it
  // starts it again: the same devices, their rotations and counters going on.
  if (!lostWhileRunning_ || running_) return;
  lostWhileRunning_ = false;
  Start();
  if (running_ && OnPortBack) OnPortBack(port);
}

void BusPoller::FrameSent(const FrameWritten& frame) {
  RotationCollector::FrameSent(frame);
  if (!running_) return;
  if (frame.Kind == FrameKind::Command) {
    for (auto& [number, slot] : slots_) {
      if (slot.Sent && !slot.Sent->Written && (number & 0xFF) == frame.Address) {
        slot.Sent->Written = true;
        return;
      }
    }
    return;
  }
  if (frame.Kind != FrameKind::Poll) return;
  const std::int32_t number = numbers_[current_];
  DeviceSlot& slot = Current();
  if (!slot.Sent || !slot.Sent->Written || frame.Address != (number & 0xFF) ||
      frame.Code != ReadBackCode(slot.Sent->Command)) {
    return;
  }
  // Only the reply to a read-back poll written after the command tells what the command did.
  // The next command waits for the device's turn: nothing may be queued on the engine while
  // it is writing.
  if (slot.Sent->ReadBackPolls == kReadBackPolls) {
    Settle(number, slot, {BusCommandOutcome::Kind::NotReadBack, std::nullopt, {}});
    return;
  }
  ++slot.Sent->ReadBackPolls;
  slot.Sent->ReadBackId = frame.Match.Id.value_or(0);
}

void BusPoller::FrameReceivedEvent(const FrameReceived& frame) {
  if (!running_) return;
  DeviceSlot& slot = Current();
  if (!slot.Sent || !slot.Sent->Written || slot.Sent->ReadBackPolls == 0) return;
  // Only the device's own answer to the read-back poll, as the engine matched it, tells what the
  // command did.
  const RequestMatch& match = frame.Match;
  const ValueKind expected =
      slot.Sent->Command.Starter() ? ValueKind::StarterState : ValueKind::ProtectionCurrent;
  const bool answer = match.Role == ReplyRole::Answer || match.Role == ReplyRole::LateAnswer;
  if (frame.Verdict != FrameVerdict::Accepted || !answer || !match.SameCommand || match.Id != slot.Sent->ReadBackId ||
      frame.Value.Kind != expected) {
    return;
  }
  Settle(numbers_[current_], slot, {BusCommandOutcome::Kind::ReadBack, frame.Value.Number, {}});
  HandOver();
}

void BusPoller::HandOver() {
  if (!running_) return;
  const std::int32_t number = numbers_[current_];
  DeviceSlot& slot = Current();
  if (slot.Sent || exchange_.CommandQueued()) return;
  // The tick that starts a rotation belongs to the next device of a bus.
  if (numbers_.size() > 1 && exchange_.RotationDue()) return;
  while (!slot.Commands.empty()) {
    const BusCommand command = slot.Commands.front();
    slot.Commands.pop_front();
    const std::string refusal = CommandCheck ? CommandCheck(number, command) : std::string();
    if (refusal.empty()) {
      slot.Sent = SentCommand{command, false, 0};
      QueueOnEngine(command);
      return;
    }
    Done(number, command, {BusCommandOutcome::Kind::Refused, std::nullopt, refusal});
    if (!running_) return;
  }
}

void BusPoller::Settle(std::int32_t number, DeviceSlot& slot, BusCommandOutcome outcome) {
  const BusCommand command = slot.Sent->Command;
  slot.Sent.reset();
  Done(number, command, std::move(outcome));
}

void BusPoller::SettleAll(const std::string& reason) {
  for (auto& [number, slot] : slots_) {
    if (slot.Sent) {
      const auto kind = slot.Sent->Written ? BusCommandOutcome::Kind::Unconfirmed : BusCommandOutcome::Kind::Dropped;
      Settle(number, slot, {kind, std::nullopt, reason});
    }
    while (!slot.Commands.empty()) {
      const BusCommand dropped = slot.Commands.front();
      slot.Commands.pop_front();
      Done(number, dropped, {BusCommandOutcome::Kind::Dropped, std::nullopt, reason});
    }
  }
}

void BusPoller::Done(std::int32_t number, const BusCommand& command, BusCommandOutcome outcome) {
  if (OnCommandDone) OnCommandDone(number, command, outcome);
}

void BusPoller::CloseRotation(const RotationEnd& end, bool leaving) {
  DeviceSlot& slot = Current();
  if (leaving) {
    // The next poll goes to another device: the engine's account of this device's last reply
    // wait is kept for its next turn.
    slot.MissedReplies = end.Wait.MissedReplies;
    if (end.Wait.Awaiting) {
      ++slot.Counters.Errors;
      if (end.Wait.ConnectionLost) LoseConnection(numbers_[current_], slot);
    }
  }
}

void BusPoller::EnterDevice(std::size_t index, std::int32_t polled) {
  current_ = index;
  DeviceSlot& slot = Current();
  exchange_.SetRotationPlan(RotationPositions(slot));
  if (numbers_.size() > 1 || numbers_[current_] != polled) {
    // The engine built this tick's poll before it reported the rotation's end: it goes to the
    // device whose turn it is now.
    exchange_.SwitchDevice(NumberText(numbers_[current_]), slot.MissedReplies);
  }
}

void BusPoller::RotationCompleted(const RotationEnd& end) {
  if (!running_) {
    DropRotation();
    return;
  }
  // The device polled next, in the list as it stands after this rotation.
  const std::int32_t polled = numbers_[current_];
  const std::vector<std::int32_t>& upcoming = newNumbers_ ? *newNumbers_ : numbers_;
  const std::size_t next =
      NextTurn(upcoming, NextIndex(upcoming, polled, numbers_[(current_ + 1) % numbers_.size()]));
  CloseRotation(end, upcoming[next] != polled);
  // The values are the engine's; the number, the rotation count, the link and the counters are
  // this device's, and the time is the engine's clock.
  RotationRecord record = TakeRotation();
  DeviceSlot& slot = Current();
  record.Number = numbers_[current_];
  record.Rotation = ++slot.Rotations;
  record.Wall = QDateTime::fromMSecsSinceEpoch(exchange_.NowWallMs(), QTimeZone::utc());
  record.TimeUs = exchange_.NowMicros();
  record.EndLink = slot.Link;
  record.Counters = slot.Counters;
  if (slot.Link != LinkState::Ok) slot.FullNext = true;
  if (BacksOff() && slot.Link == LinkState::NoConnection) {
    slot.Backoff = slot.Backoff == 0 ? 1 : std::min(2 * slot.Backoff, kMostTurnsPassed);
    slot.TurnsToPass = slot.Backoff;
  } else {
    slot.Backoff = 0;
    slot.TurnsToPass = 0;
  }
  // Move on before handing the record out, so a handler that stops the poller leaves the
  // engine in a consistent state.
  TakeNewNumbers();
  EnterDevice(next, polled);
  if (OnRecord) OnRecord(record);
  // After the record, so that the check before a command knows what was just read.
  HandOver();
}

}  // namespace veltor
