/*
 * Gathers the events of one poll rotation into a record and passes it to OnRotation when the
 * rotation completes. RotationStarted empties the record, the event handlers fill it in between,
 * and RotationCompleted adds the time and the counters. The link state and the counters are also
 * held outside the record, so they carry over from one rotation to the next.
 */
#include "history/rotation.h"

namespace veltor {

namespace {

// Ranks the states by how bad they are, so the comparison does not depend on the enum's own
// values.
int Severity(LinkState state) {
  switch (state) {
    case LinkState::Ok: return 0;
    case LinkState::NoConnection: return 1;
    case LinkState::PortLost: return 2;
  }
  return 0;
}

}  // namespace

bool Rotation::AnyValue() const {
  for (const auto& phase : Phase) {
    if (phase) return true;
  }
  return Starter || Mode || Asymmetry || Overcurrent || Protection;
}

bool Rotation::AlarmActive() const {
  return (Asymmetry && Asymmetry->Flag != 0) || (Overcurrent && Overcurrent->Flag != 0);
}

WallClock SystemClock() {
  return [] { return QDateTime::currentDateTime(); };
}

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
  // The record keeps the worst state while link_ follows the latest: after Ok, PortLost,
  // NoConnection the record holds PortLost and link_ holds NoConnection.
  if (Severity(state) > Severity(current_.Link)) current_.Link = state;
}

void RotationCollector::FrameSent(const FrameWritten& frame) {
  if (frame.Kind == FrameKind::Poll) current_.Device = frame.Address;
}

// Whatever came before the rotation's first poll (late replies of a survey stopped mid-rotation)
// belongs to no rotation.
void RotationCollector::RotationStarted() {
  current_ = Rotation{};
  // A link that went down earlier and has not changed since would otherwise count as Ok in this
  // rotation.
  current_.Link = link_;
}

void RotationCollector::RotationCompleted(const RotationEnd& /*end*/) {
  // The record is taken out and reset before OnRotation runs, so an event raised from inside that
  // call lands in the next record.
  Rotation done = std::move(current_);
  done.Time = clock_();
  done.Counters = counters_;
  current_ = Rotation{};
  current_.Link = link_;
  OnRotation(done);
}

}  // namespace veltor
