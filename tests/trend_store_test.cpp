/*
 * Tests the store's three duties: marking where a plotted line must break, dropping samples older
 * than the retention span, and turning engine events into samples. The first two tests build
 * records through At() and add them directly, with timestamps 1760 ms apart as the normal rotation
 * step. The last one goes through the feed helper instead, so it also covers how readings and
 * alarms are gathered into one sample.
 */
#include <gtest/gtest.h>

#include <QTimeZone>

#include "history/trend_store.h"
#include "support/rotation_feed.h"

namespace veltor {
namespace {

// Without a value, Protection is empty too, so the record carries no reading at all.
RotationRecord At(std::int64_t ms, std::optional<std::int32_t> a, LinkState link = LinkState::Ok, bool alarm = false) {
  RotationRecord rotation;
  rotation.Wall = QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
  rotation.Phase = {a, a, a};
  rotation.Protection = a ? std::optional<std::int32_t>(100) : std::nullopt;
  rotation.WorstLink = link;
  if (alarm) rotation.Overcurrent = AlarmReport{1, 1, 1, 1};
  return rotation;
}

TEST(TrendStore, NoConnectionAndStoppedSurveyBreakTheLine) {
  TrendStore store;
  const std::int64_t t0 = 1'800'000'000'000;
  const struct {
    RotationRecord rotation;
    bool breakBefore;
    bool gap;
  } steps[] = {
      {At(t0, 40), true, false},
      {At(t0 + 1760, 41), false, false},
      {At(t0 + 3520, std::nullopt, LinkState::NoConnection), true, true},
      {At(t0 + 5280, std::nullopt, LinkState::NoConnection), true, true},
      {At(t0 + 7040, 42), true, false},                        // first after the gap: no line into it
      {At(t0 + 8800, 43, LinkState::Ok, true), false, false},  // an alarm does not break the line
      {At(t0 + 8800 + 60000, 44), true, false},                // survey stopped for a minute
      {At(t0 + 8800 + 61760, 45), false, false},
  };
  for (const auto& step : steps) store.Add(step.rotation);
  // Must stop the test on a mismatch, because the loop below indexes steps by the store's size.
  ASSERT_EQ(store.Size(), std::size(steps));
  for (std::size_t i = 0; i < store.Size(); ++i) {
    EXPECT_EQ(store.BreakBefore(i), steps[i].breakBefore) << "sample " << i;
    EXPECT_EQ(store.At(i).Gap(), steps[i].gap) << "sample " << i;
  }
  EXPECT_TRUE(store.At(5).Alarm());
  EXPECT_FALSE(store.At(4).Alarm());
  EXPECT_EQ(store.At(4).Value[0], 42);
  EXPECT_EQ(store.Latest()->Value[3], 100);

  // Both end times are inclusive, while the returned indexes are half-open: samples 1 to 4 match,
  // so second is 5.
  const auto range = store.Range(t0 + 1760, t0 + 7040);
  EXPECT_EQ(range.first, 1u);
  EXPECT_EQ(range.second, 5u);
  // Falls between the samples at t0 + 8800 and t0 + 68800, so the range is empty.
  const auto none = store.Range(t0 + 10000, t0 + 20000);
  EXPECT_EQ(none.first, none.second);
}

TEST(TrendStore, KeepsTheLastDayOnly) {
  TrendStore store;
  const std::int64_t t0 = 1'800'000'000'000;
  const std::int64_t span = TrendStore::kKeepMs + 3600 * 1000;  // 25 hours of rotations
  std::int64_t t = t0;
  for (; t <= t0 + span; t += 1760) store.Add(At(t, 40));
  // The loop leaves t one step past the last sample added.
  const std::int64_t last = t - 1760;
  EXPECT_EQ(store.Latest()->TimeMs, last);
  EXPECT_GE(store.At(0).TimeMs, last - TrendStore::kKeepMs);
  // Together with the check above, this pins the oldest sample to within one rotation of the
  // cutoff, so trimming too much fails as well.
  EXPECT_LT(store.At(0).TimeMs, last - TrendStore::kKeepMs + 1760);
}

TEST(TrendStore, CollectsRotationsFromEngineEvents) {
  TrendStore store;
  test::RotationValues values = test::FullRotation(41, 42, 40, 90);
  values.Phase[1].reset();
  values.Asymmetry = AlarmReport{1, 41, 20, 40};
  test::FeedRotation(store, values);
  // A rotation without readings still adds a sample, which counts as a gap.
  test::FeedRotation(store, test::RotationValues{});  // nothing read
  ASSERT_EQ(store.Size(), 2u);
  const TrendSample& first = store.At(0);
  EXPECT_TRUE(first.Has(0));
  EXPECT_FALSE(first.Has(1));
  EXPECT_TRUE(first.Has(2));
  EXPECT_EQ(first.Value[3], 90);
  EXPECT_TRUE(first.Alarm());
  EXPECT_FALSE(first.Gap());
  EXPECT_TRUE(store.At(1).Gap());
}

}  // namespace
}  // namespace veltor
