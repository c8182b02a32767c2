#include "bus/bus_poller.h"

#include <QDateTime>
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

}  // namespace

BusPoller::BusPoller(Exchange& exchange, std::vector<std::int32_t> numbers, QObject* parent)
    : QObject(parent), exchange_(exchange) {
  for (std::int32_t n : numbers) {
    if (std::find(numbers_.begin(), numbers_.end(), n) == numbers_.end()) numbers_.push_back(n);
  }
  // Observing for the poller's whole life: removing an observer from inside one of the engine's
  // events (a record handler that stops the poller) would disturb the engine's own loop.
  exchange_.AddObserver(this);
}

BusPoller::~BusPoller() {
  Stop();
  exchange_.RemoveObserver(this);
}

void BusPoller::Start() {
  if (running_ || numbers_.empty()) return;
  slots_.clear();
  for (std::int32_t n : numbers_) slots_[n].Pending.Number = n;
  current_ = 0;
  running_ = true;
  exchange_.StartSurvey(NumberText(numbers_.front()));
  lastCounters_ = exchange_.Counters();
}

void BusPoller::Stop() {
  if (!running_) return;
  running_ = false;
  exchange_.StopSurvey();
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

bool BusPoller::QueueCommand(std::int32_t number, const BusCommand& command) {
  if (!running_) return false;
  const auto it = slots_.find(number);
  if (it == slots_.end()) return false;
  // The engine holds one command at a time; a second one waits instead of replacing the first.
  if (number == CurrentNumber() && exchange_.CommandFrame.empty()) {
    QueueOnEngine(command);
  } else {
    it->second.Commands.push_back(command);
  }
  return true;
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

void BusPoller::PhaseCurrent(int phase, std::int32_t amps) {
  if (!running_) return;
  DeviceRecord& r = Current().Pending;
  (phase == 0 ? r.PhaseA : phase == 1 ? r.PhaseB : r.PhaseC) = amps;
}

void BusPoller::StarterState(std::int32_t value) {
  if (running_) Current().Pending.Starter = value;
}

void BusPoller::ControlMode(std::int32_t value) {
  if (running_) Current().Pending.Mode = value;
}

void BusPoller::AlarmReported(AlarmKind kind, const AlarmReport& report) {
  if (!running_) return;
  (kind == AlarmKind::Asymmetry ? Current().Pending.Asymmetry : Current().Pending.Overcurrent) = report;
}

void BusPoller::ProtectionCurrent(std::int32_t amps) {
  if (running_) Current().Pending.Protection = amps;
}

void BusPoller::ReplyAccepted(std::uint16_t /*code*/) {
  if (running_) Current().Link = LinkState::Ok;
}

void BusPoller::CountersChanged(const ExchangeCounters& counters) {
  if (!running_) return;
  // The engine counts for the whole line; what changed while a device is polled is that device's.
  DeviceCounters& c = Current().Counters;
  c.Requests += std::max(0, counters.Requests - lastCounters_.Requests);
  c.Replies += std::max(0, counters.Replies - lastCounters_.Replies);
  c.Errors += std::max(0, counters.Errors - lastCounters_.Errors);
  lastCounters_ = counters;
}

void BusPoller::NoConnection() {
  if (running_) Current().Link = LinkState::NoConnection;
}

void BusPoller::LinkStateChanged(LinkState state) {
  if (running_ && state == LinkState::PortLost) PortLost("the port was lost");
}

void BusPoller::WriteFailed(FrameKind /*kind*/, const std::string& message) {
  if (running_) PortLost(message);
}

void BusPoller::PortLost(const std::string& message) {
  running_ = false;
  for (auto& [number, slot] : slots_) slot.Link = LinkState::PortLost;
  exchange_.StopSurvey();
  if (OnPortLost) OnPortLost(message);
}

void BusPoller::CloseRotation() {
  DeviceSlot& slot = Current();
  if (numbers_.size() > 1) {
    // The next poll goes to another device, so the engine would charge this device's missing
    // last reply to that one: count it here, and keep this device's misses for its next turn.
    slot.MissedReplies = exchange_.MissedReplies;
    if (exchange_.AwaitingReply) {
      ++slot.MissedReplies;
      ++slot.Counters.Errors;
      if (slot.MissedReplies > Exchange::kMissesBeforeNoConnection) slot.Link = LinkState::NoConnection;
    }
  }
  slot.Pending.Number = numbers_[current_];
  slot.Pending.Rotation = ++slot.Rotations;
  slot.Pending.WallMs = QDateTime::currentMSecsSinceEpoch();
  slot.Pending.TimeUs = Exchange::NowMicros();
  slot.Pending.Link = slot.Link;
  slot.Pending.Counters = slot.Counters;
}

void BusPoller::EnterDevice(std::size_t index) {
  current_ = index;
  DeviceSlot& slot = Current();
  if (numbers_.size() > 1) {
    // The engine built this tick's poll before it reported the rotation's end: it goes to the
    // device whose turn it is now.
    exchange_.SwitchDevice(NumberText(numbers_[current_]), slot.MissedReplies);
  }
  if (!slot.Commands.empty() && exchange_.CommandFrame.empty()) {
    QueueOnEngine(slot.Commands.front());
    slot.Commands.erase(slot.Commands.begin());
  }
}

void BusPoller::RotationStarted() {
  // Values of a rotation begun before the survey's first full one belong to no record.
  if (running_) Current().Pending = DeviceRecord{};
}

void BusPoller::RotationCompleted() {
  if (!running_) return;
  CloseRotation();
  const DeviceRecord record = Current().Pending;
  Current().Pending = DeviceRecord{};
  // Move on before handing the record out, so a handler that stops the poller leaves the
  // engine in a consistent state.
  EnterDevice((current_ + 1) % numbers_.size());
  if (OnRecord) OnRecord(record);
}

}  // namespace veltor
