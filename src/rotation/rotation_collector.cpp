/*
 * Gathers engine events into current_, where a later value of the same kind overwrites the earlier
 * one. RotationStarted clears it, and RotationCompleted stamps it through TakeRotation and passes
 * it to OnRotation. The link state, counters and rotation count live outside current_ and so carry
 * over between rotations.
 */
#include "rotation/rotation_collector.h"

#include <utility>

#include "toolkit/clock.h"

namespace veltor {

namespace {

int Severity(LinkState state) {
  switch (state) {
    case LinkState::Ok: return 0;
    case LinkState::NoConnection: return 1;
    case LinkState::PortLost: return 2;
  }
  return 0;
}

}  // namespace

RotationCollector::RotationCollector(WallClock clock) : clock_(std::move(clock)) {}

void RotationCollector::PhaseCurrent(int phase, std::int32_t amps) {
  if (phase >= 0 && phase < 3) current_.Phase[static_cast<std::size_t>(phase)] = amps;
}
void RotationCollector::StarterState(std::int32_t value) { current_.Starter = value; }
void RotationCollector::ControlMode(std::int32_t value) { current_.Mode = value; }
void RotationCollector::AlarmReported(AlarmKind kind, const AlarmReport& report) {
  (kind == AlarmKind::Asymmetry ? current_.Asymmetry : current_.Overcurrent) = report;
}
void RotationCollector::ProtectionCurrent(std::int32_t amps) { current_.Protection = amps; }
void RotationCollector::CountersChanged(const ExchangeCounters& counters) { counters_ = counters; }

void RotationCollector::LinkStateChanged(LinkState state) {
  link_ = state;
  // The worst state only rises: Ok, NoConnection, Ok still records NoConnection.
  if (Severity(state) > Severity(current_.WorstLink)) current_.WorstLink = state;
}

void RotationCollector::FrameSent(const FrameWritten& frame) {
  if (frame.Kind == FrameKind::Poll) current_.Number = frame.Address;
}

void RotationCollector::RotationStarted() { DropRotation(); }

void RotationCollector::RotationCompleted(const RotationEnd& /*end*/) { OnRotation(TakeRotation()); }

void RotationCollector::DropRotation() {
  current_ = RotationRecord{};
  // A link already down at the start raises no new event, so the standing state is carried in
  // here.
  current_.WorstLink = link_;
}

RotationRecord RotationCollector::TakeRotation() {
  RotationRecord done = std::move(current_);
  // Counted only here, so a dropped rotation uses up no number.
  done.Rotation = ++rotations_;
  done.Wall = clock_();
  done.TimeUs = Clock::System().MonotonicUs();
  done.EndLink = link_;
  done.Counters = counters_;
  // Moving from an optional number leaves it set, so without this reset old values would leak into
  // the next rotation.
  DropRotation();
  return done;
}

}  // namespace veltor
