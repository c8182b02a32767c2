/*
 * Feeds hand-made rotations to a trend store and journal entries to a journal, and checks what the
 * two views make of them. The trend view is judged by its record of the last drawing, its count of
 * redraws and the picture it exports; the journal view by the cells of its table model. The clock
 * handed to the trend view and the journal stands still at kNow, so the windows and the ages of
 * the rotations are exact.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimeZone>

#include "history_views/journal_view.h"
#include "history_views/trend_view.h"

namespace veltor {
namespace {

// Milliseconds since the epoch, the unit of the times passed to At() and of the horizontal
// positions in the drawing.
constexpr std::int64_t kNow = 1'800'000'000'000;

// Builds a rotation from one current: 61 gives phases of 61, 62 and 61 A and a protection current
// of 100 A. Without a current, all four are left empty, as in a rotation that got no replies.
RotationRecord At(std::int64_t ms, std::optional<std::int32_t> a, LinkState link = LinkState::Ok, bool alarm = false) {
  RotationRecord rotation;
  rotation.Wall = QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
  rotation.Phase = {a, a ? std::optional<std::int32_t>(*a + 1) : std::nullopt, a};
  rotation.Protection = a ? std::optional<std::int32_t>(100) : std::nullopt;
  rotation.WorstLink = link;
  if (alarm) rotation.Overcurrent = AlarmReport{1, 1, 1, 1};
  return rotation;
}

// The view is built on the store and so is declared after it; it is also destroyed before it.
class TrendViewTest : public ::testing::Test {
 protected:
  TrendStore store;
  TrendView view{store, [] { return QDateTime::fromMSecsSinceEpoch(kNow); }};
};

TEST_F(TrendViewTest, GapsSplitTheLinesAndAlarmsAreShaded) {
  // Twenty minutes ago an old stretch; in the last minute: 10 good rotations, 3 without
  // connection, 10 good of which the middle 4 carry an alarm, and the newest lacks phase C.
  for (int i = 0; i < 5; ++i) store.Add(At(kNow - 20 * 60000 + i * 1760, 30));
  // The 24 rotations from here on span 23 * 1760 = 40480 ms, so the newest is 4520 ms old and all
  // of them fit into the one-minute window.
  std::int64_t t = kNow - 45000;
  for (int i = 0; i < 10; ++i, t += 1760) store.Add(At(t, 40 + i));
  for (int i = 0; i < 3; ++i, t += 1760) store.Add(At(t, std::nullopt, LinkState::NoConnection));
  // `t` is now the start of the second good stretch, whose fourth rotation is the first with an
  // alarm.
  const std::int64_t alarmStart = t + 3 * 1760;
  for (int i = 0; i < 10; ++i, t += 1760) store.Add(At(t, 60, LinkState::Ok, i >= 3 && i < 7));
  RotationRecord last = At(t, 61);
  last.Phase[2].reset();
  store.Add(last);

  view.SetWindowMinutes(1);
  const TrendView::Drawn& drawn = view.LastDrawn();
  // Two pieces, split by the three empty rotations; the stretch of twenty minutes ago is outside
  // the window.
  ASSERT_EQ(drawn.Lines[0].size(), 2u);
  EXPECT_EQ(drawn.Lines[0][0].size(), 10u);
  EXPECT_EQ(drawn.Lines[0][1].size(), 11u);
  EXPECT_EQ(drawn.Lines[2][1].size(), 10u);  // the last rotation had no phase C reading
  // No piece reaches across the silent stretch.
  EXPECT_LT(drawn.Lines[0][0].back().x(), drawn.Lines[0][1].front().x() - 3 * 1760);
  ASSERT_EQ(drawn.AlarmPeriods.size(), 1u);
  EXPECT_EQ(drawn.AlarmPeriods[0].first, static_cast<qreal>(alarmStart));
  // The shading runs on to the first rotation without the alarm, so four alarmed rotations cover 4
  // * 1760 = 7040 ms.
  EXPECT_EQ(drawn.AlarmPeriods[0].second, static_cast<qreal>(alarmStart + 4 * 1760));
  EXPECT_EQ(drawn.Legend[0], QStringLiteral("Phase A 61 A"));
  EXPECT_EQ(drawn.Legend[1], QStringLiteral("Phase B 62 A"));
  EXPECT_EQ(drawn.Legend[2], QStringLiteral("Phase C –"));
  EXPECT_EQ(drawn.Legend[3], QStringLiteral("Protection 100 A"));

  // The 60-minute window takes in the old stretch too, as a piece of its own.
  view.SetWindowMinutes(60);
  ASSERT_EQ(view.LastDrawn().Lines[0].size(), 3u);
  EXPECT_EQ(view.LastDrawn().Lines[0][0].size(), 5u);
}

TEST_F(TrendViewTest, RedrawsOnlyWhileShownAtTheWindowsPaceWithTheLegendAlwaysCurrent) {
  view.resize(640, 360);
  view.SetWindowMinutes(1);
  std::int64_t t = kNow - 5000;
  const int hidden = view.Refreshes();
  store.Add(At(t += 10, 40));
  EXPECT_EQ(view.Refreshes(), hidden);
  view.show();
  for (const int minutes : TrendView::kWindows) {
    view.SetWindowMinutes(minutes);
    // Read after the change of window, so a redraw caused by the change itself isn't counted.
    const int start = view.Refreshes();
    for (int i = 0; i < 12; ++i) {
      store.Add(At(t += 10, 41 + i));
      EXPECT_EQ(view.LastDrawn().Legend[0], QStringLiteral("Phase A %1 A").arg(41 + i));
    }
    // Whole-number division: at a pace of 5 rotations, 12 additions would give 2 redraws. The
    // legend was checked after each addition, so it can't depend on them.
    EXPECT_EQ(view.Refreshes() - start, 12 / view.RotationsPerRedraw()) << minutes << " min";
  }
  view.hide();
}

TEST_F(TrendViewTest, ExportsAPicture) {
  store.Add(At(kNow - 2000, 40));
  store.Add(At(kNow - 240, 41));
  view.resize(640, 360);
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("trend.png"));
  QString error;
  ASSERT_TRUE(view.ExportPng(path, &error)) << error.toStdString();
  const QImage picture(path);
  // Only the width is compared, 8 pixels less than the view's; the height stands on both sides and
  // gets its lower bound below.
  EXPECT_EQ(picture.size(), QSize(view.width() - 8, picture.height()));
  EXPECT_GT(picture.height(), 200);
  EXPECT_FALSE(view.ExportPng(dir.filePath(QStringLiteral("missing/trend.png")), &error));
}

TEST(JournalView, TableFollowsTheJournalWithinItsMemoryBound) {
  Journal journal(QString(), [] { return QDateTime::fromMSecsSinceEpoch(kNow); });
  // The view exists before the first entry, so the rows checked below can only have come by
  // following the journal.
  JournalView view(journal);
  journal.Add(JournalKind::Survey, QStringLiteral("survey started"));
  journal.Add(JournalKind::Alarm, QStringLiteral("over-current alarm raised"));
  JournalModel* model = view.Model();
  ASSERT_EQ(model->rowCount(), 2);
  EXPECT_EQ(model->data(model->index(1, 1)).toString(), QStringLiteral("alarm"));
  EXPECT_EQ(model->data(model->index(1, 2)).toString(), QStringLiteral("over-current alarm raised"));
  EXPECT_EQ(view.Table()->model()->rowCount(), 2);

  // As many entries as the memory holds push out the two earlier ones, so the first row becomes a
  // "port" entry and the count stays at the bound.
  for (std::size_t i = 0; i < Journal::kMemoryEntries; ++i) journal.Add(JournalKind::Port, QStringLiteral("port lost"));
  EXPECT_EQ(model->rowCount(), static_cast<int>(Journal::kMemoryEntries));
  EXPECT_EQ(model->data(model->index(0, 1)).toString(), QStringLiteral("port"));
}

}  // namespace
}  // namespace veltor
