// The one rotation record as the collector fills it from the engine's events.

#include <gtest/gtest.h>

#include <QTimeZone>
#include <vector>

#include "rotation/rotation_collector.h"
#include "toolkit/clock.h"
#include "support/rotation_feed.h"

namespace veltor {
namespace {

using test::FeedRotation;
using test::FullRotation;
using test::RotationValues;

class Collected : public RotationCollector {
 public:
  explicit Collected(WallClock clock) : RotationCollector(std::move(clock)) {}
  std::vector<RotationRecord> Records;

 protected:
  void OnRotation(const RotationRecord& rotation) override { Records.push_back(rotation); }
};

class RotationCollectorTest : public ::testing::Test {
 protected:
  QDateTime now{QDate(2026, 12, 22), QTime(23, 59, 58, 500), QTimeZone(3600)};
  Collected collector{[this] { return now; }};
};

TEST_F(RotationCollectorTest, ARecordHoldsItsRotationsValuesClocksAndCounters) {
  RotationValues full = FullRotation(41, 42, 40, 100);
  full.Device = 12;
  full.Overcurrent = AlarmReport{1, 80, 81, 82};
  full.Counters = {8, 7, 1};
  const std::int64_t before = Clock::System().MonotonicUs();
  FeedRotation(collector, full);
  const std::int64_t after = Clock::System().MonotonicUs();

  ASSERT_EQ(collector.Records.size(), 1u);
  const RotationRecord& r = collector.Records[0];
  EXPECT_EQ(r.Number, 12);
  EXPECT_EQ(r.Rotation, 1);
  EXPECT_EQ(r.Wall, now);
  EXPECT_EQ(r.Wall.offsetFromUtc(), 3600) << "the injected clock's zone is kept";
  EXPECT_EQ(r.WallMs(), now.toMSecsSinceEpoch());
  EXPECT_GE(r.TimeUs, before);
  EXPECT_LE(r.TimeUs, after);
  EXPECT_EQ(r.Phase[0], 41);
  EXPECT_EQ(r.Phase[1], 42);
  EXPECT_EQ(r.Phase[2], 40);
  EXPECT_EQ(r.Starter, 1);
  EXPECT_EQ(r.Mode, 1);
  ASSERT_TRUE(r.Overcurrent);
  EXPECT_EQ(r.Overcurrent->PhaseC, 82);
  EXPECT_EQ(r.Protection, 100);
  EXPECT_TRUE(r.AnyValue());
  EXPECT_TRUE(r.AlarmActive());
  EXPECT_EQ(r.Counters.Requests, 8);
  EXPECT_EQ(r.Counters.Replies, 7);
  EXPECT_EQ(r.Counters.Errors, 1);
}

// The worst link of a rotation and the link at its end are two facts: a rotation that saw the
// connection come back was not ok throughout, yet ended ok.
TEST_F(RotationCollectorTest, WorstLinkAndEndLinkAreKeptApart) {
  const struct {
    const char* name;
    std::vector<LinkState> changes;  // reported during the rotation, in order
    LinkState worst;
    LinkState end;
  } cases[] = {
      {"steady", {}, LinkState::Ok, LinkState::Ok},
      {"lost", {LinkState::NoConnection}, LinkState::NoConnection, LinkState::NoConnection},
      {"lost and back", {LinkState::NoConnection, LinkState::Ok}, LinkState::NoConnection, LinkState::Ok},
      {"port lost then back", {LinkState::PortLost, LinkState::NoConnection, LinkState::Ok}, LinkState::PortLost,
       LinkState::Ok},
  };
  for (const auto& c : cases) {
    Collected fresh{[this] { return now; }};
    fresh.RotationStarted();
    fresh.FrameSent(test::Poll(7, kPollRotation[0]));
    for (const LinkState state : c.changes) fresh.LinkStateChanged(state);
    fresh.RotationCompleted(RotationEnd{});
    ASSERT_EQ(fresh.Records.size(), 1u) << c.name;
    EXPECT_EQ(fresh.Records[0].WorstLink, c.worst) << c.name;
    EXPECT_EQ(fresh.Records[0].EndLink, c.end) << c.name;
  }
}

TEST_F(RotationCollectorTest, NothingCarriesOverAndLateRepliesBelongToNoRotation) {
  // A rotation that ends without connection starts the next one not ok.
  RotationValues lost = FullRotation(41, 42, 40, 100);
  lost.LinkChange = LinkState::NoConnection;
  FeedRotation(collector, lost);

  // A late reply before the next rotation's first poll is dropped with the rotation's start.
  collector.PhaseCurrent(0, 99);
  collector.ProtectionCurrent(7);
  RotationValues silent;  // nothing answered
  FeedRotation(collector, silent);

  ASSERT_EQ(collector.Records.size(), 2u);
  const RotationRecord& r = collector.Records[1];
  EXPECT_EQ(r.Rotation, 2);
  EXPECT_FALSE(r.AnyValue());
  EXPECT_FALSE(r.Phase[0]);
  EXPECT_FALSE(r.Protection);
  EXPECT_EQ(r.WorstLink, LinkState::NoConnection) << "the link was not ok when the rotation began";
  EXPECT_EQ(r.EndLink, LinkState::NoConnection);
}

}  // namespace
}  // namespace veltor
