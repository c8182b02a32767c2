#pragma once
// One completed poll rotation as the engine reported it, and the observer that collects it.
// Only values read from replies of this rotation are set, so nothing stale looks fresh.

#include <QDateTime>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "exchange/events.h"
#include "rotation/link_state.h"  // LinkStateText

namespace veltor {

struct Rotation {
  QDateTime Time;                        // local time the rotation's last reply window closed
  std::optional<std::int32_t> Device;    // number the rotation's polls went to
  std::array<std::optional<std::int32_t>, 3> Phase;  // phase A, B, C currents, amperes
  std::optional<std::int32_t> Starter;   // 0 = off
  std::optional<std::int32_t> Mode;      // 0 = local
  std::optional<AlarmReport> Asymmetry;
  std::optional<AlarmReport> Overcurrent;
  std::optional<std::int32_t> Protection;  // protection current setting, amperes
  LinkState Link = LinkState::Ok;          // the worst link state seen during the rotation
  ExchangeCounters Counters;               // as they stood when the rotation completed

  bool AnyValue() const;
  // True when an alarm report of this rotation carries a set flag.
  bool AlarmActive() const;
};

// Wall-clock source; tests put in their own to cross midnight.
using WallClock = std::function<QDateTime()>;
WallClock SystemClock();

// Collects the events of one rotation and hands the whole rotation on when it completes.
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
  virtual void OnRotation(const Rotation& rotation) = 0;
  const WallClock& Clock() const { return clock_; }

 private:
  WallClock clock_;
  Rotation current_;
  LinkState link_ = LinkState::Ok;
  ExchangeCounters counters_;
};

}  // namespace veltor
