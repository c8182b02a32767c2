#pragma once
// Collects the engine's events of one poll rotation into a RotationRecord and hands the whole
// record on when the rotation completes. Whatever comes before a rotation's first poll (late
// replies of a survey stopped mid-rotation) belongs to no rotation.
//
// Usage: derive and override OnRotation, add as an observer of the engine. A front end that
// must settle its own facts first (the bus poller's device numbers, links and counters)
// overrides RotationCompleted instead and takes the record with TakeRotation.

#include "exchange/events.h"
#include "rotation/rotation_record.h"

namespace veltor {

class RotationCollector : public ExchangeObserver {
 public:
  explicit RotationCollector(WallClock clock = SystemClock());

  void PhaseCurrent(int phase, std::int32_t amps) override;
  void StarterState(std::int32_t value) override;
  void ControlMode(std::int32_t value) override;
  void AlarmReported(AlarmKind kind, const AlarmReport& report) override;
  void ProtectionCurrent(std::int32_t amps) override;
  void CountersChanged(const ExchangeCounters& counters) override;
  void LinkStateChanged(LinkState state) override;
  void FrameSent(const FrameWritten& frame) override;
  void RotationStarted() override;
  void RotationCompleted(const RotationEnd& end) override;

 protected:
  // One completed rotation.
  virtual void OnRotation(const RotationRecord& /*rotation*/) {}
  const WallClock& Clock() const { return clock_; }

  // Closes the rotation under way: its values, both clocks, the engine's link and counters,
  // and the count of rotations taken. The next rotation starts empty.
  RotationRecord TakeRotation();
  // Forgets the values of the rotation under way.
  void DropRotation();

 private:
  WallClock clock_;
  RotationRecord current_;
  LinkState link_ = LinkState::Ok;
  ExchangeCounters counters_;
  std::int64_t rotations_ = 0;
};

}  // namespace veltor
