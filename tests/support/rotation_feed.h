#pragma once
// Feeds an observer the engine events of one poll rotation, as the engine reports them.

#include <array>
#include <optional>

#include "exchange/events.h"
#include "protocol/command_catalogue.h"

namespace veltor::test {

struct RotationValues {
  std::int32_t Device = 7;
  std::array<std::optional<std::int32_t>, 3> Phase;
  std::optional<std::int32_t> Starter;
  std::optional<std::int32_t> Mode;
  std::optional<AlarmReport> Asymmetry;
  std::optional<AlarmReport> Overcurrent;
  std::optional<std::int32_t> Protection;
  ExchangeCounters Counters;
  std::optional<LinkState> LinkChange;  // reported after the rotation's first poll
};

inline FrameWritten Poll(std::int32_t device, std::uint16_t code) {
  FrameWritten frame;
  frame.Kind = FrameKind::Poll;
  frame.Address = device;
  frame.Code = code;
  return frame;
}

// Every poll is written; a value that is not set was not answered (or its poll was replaced).
inline void FeedRotation(ExchangeObserver& observer, const RotationValues& values) {
  observer.RotationStarted();
  for (int i = 0; i < 8; ++i) {
    observer.FrameSent(Poll(values.Device, kPollRotation[static_cast<std::size_t>(i)]));
    if (i == 0 && values.LinkChange) observer.LinkStateChanged(*values.LinkChange);
    if (i < 3 && values.Phase[static_cast<std::size_t>(i)]) observer.PhaseCurrent(i, *values.Phase[static_cast<std::size_t>(i)]);
    if (i == 3 && values.Starter) observer.StarterState(*values.Starter);
    if (i == 4 && values.Mode) observer.ControlMode(*values.Mode);
    if (i == 5 && values.Asymmetry) observer.AlarmReported(AlarmKind::Asymmetry, *values.Asymmetry);
    if (i == 6 && values.Overcurrent) observer.AlarmReported(AlarmKind::Overcurrent, *values.Overcurrent);
    if (i == 7 && values.Protection) observer.ProtectionCurrent(*values.Protection);
  }
  observer.CountersChanged(values.Counters);
  observer.RotationCompleted(RotationEnd{});
}

// A rotation with every value read.
inline RotationValues FullRotation(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t protection) {
  RotationValues values;
  values.Phase = {a, b, c};
  values.Starter = 1;
  values.Mode = 1;
  values.Asymmetry = AlarmReport{0, a, b, c};
  values.Overcurrent = AlarmReport{0, a, b, c};
  values.Protection = protection;
  return values;
}

}  // namespace veltor::test
