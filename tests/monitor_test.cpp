// The line monitor: the row ring's bound, and the window fed by a real engine on a fake port
// (batched rows, outcomes, errors marked, filter, pause, copy, save, settings).

#include <gtest/gtest.h>

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QThreadPool>
#include <vector>

#include "monitor/monitor_window.h"
#include "monitor/traffic_model.h"
#include "monitor/traffic_view.h"
#include "protocol/command_catalogue.h"
#include "protocol/device_codec.h"
#include "protocol/frame_codec.h"
#include "support/fake_com_port.h"
#include "support/mock_clock.h"
#include "traffic/traffic_log.h"

namespace veltor {
namespace {

std::deque<TrafficRow> Rows(std::uint64_t firstSeq, std::size_t count) {
  std::deque<TrafficRow> rows;
  for (std::size_t i = 0; i < count; ++i) {
    TrafficRow row;
    row.Seq = firstSeq + i;
    row.Meaning = "row " + std::to_string(row.Seq);
    rows.push_back(row);
  }
  return rows;
}

TEST(TrafficModelTest, RingKeepsTheNewestRowsAndForgetsUpdatesToGoneOnes) {
  TrafficModel model(5);
  QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  auto batch = Rows(1, 3);
  model.Append(batch);
  EXPECT_TRUE(batch.empty());
  batch = Rows(4, 4);
  model.Append(batch);  // 7 rows into 5: the two oldest leave in one removal
  ASSERT_EQ(model.rowCount(), 5);
  EXPECT_EQ(model.Row(0).Seq, 3u);
  EXPECT_EQ(model.Row(4).Seq, 7u);
  EXPECT_EQ(removed.count(), 1);
  EXPECT_EQ(inserted.count(), 2);
  EXPECT_EQ(model.IndexOf(7), 4u);
  EXPECT_FALSE(model.IndexOf(2).has_value());

  RequestOutcome answered{RequestResult::Answered, false, 12'000};
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  model.UpdateOutcome(2, answered);  // gone: nothing happens
  model.UpdateOutcome(5, answered);
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(model.Row(2).Outcome.Result, RequestResult::Answered);

  batch = Rows(8, 12);  // more than the ring at once: the newest five stay
  model.Append(batch);
  EXPECT_EQ(model.rowCount(), 5);
  EXPECT_EQ(model.Row(0).Seq, 15u);
  EXPECT_EQ(model.Row(4).Seq, 19u);
  EXPECT_EQ(model.data(model.index(4, static_cast<int>(TrafficColumn::Meaning))).toString(), "row 19");
}

std::string ReplyWire(std::int32_t address, std::int32_t code, const std::string& data, bool damage = false) {
  const std::string body = ByteHex(address) + "1" + std::to_string(data.size() / 2) + "00" + ByteHex(code) + data;
  const std::string checksum = damage ? "0000" : ComputeCrc(body);
  return EncodeReplyFrame(body + checksum);
}

class MonitorWindowTest : public ::testing::Test {
 protected:
  MonitorWindowTest() {
    QSettings().remove(QStringLiteral("monitor"));
    port.IsOpen = true;
    window = std::make_unique<MonitorWindow>(engine, nullptr, 1000);
    engine.StartSurvey("001");
  }

  // One tick of the survey: a poll goes out; `reply` (if any) comes back.
  void Tick(const std::string& reply = {}) {
    engine.Timer2Timer(nullptr);
    if (!reply.empty()) port.Receive(reply);
  }
  QString Cell(int row, TrafficColumn column) {
    const QAbstractItemModel* model = window->View().model();
    return model->data(model->index(row, static_cast<int>(column))).toString();
  }
  int Shown() { return window->View().model()->rowCount(); }

  test::FakeComPort port;
  Exchange engine{port};
  std::unique_ptr<MonitorWindow> window;
};

TEST_F(MonitorWindowTest, RowsComeInBatchesDecodedTimedAndErrorsMarked) {
  Tick(ReplyWire(1, 1, "007B"));               // answered
  Tick();                                      // no reply
  Tick(ReplyWire(1, 3, "0010", true) + "xx");  // damaged, then noise
  EXPECT_EQ(window->Model().rowCount(), 0);    // nothing shown before the refresh
  Tick();
  window->Refresh();

  ASSERT_EQ(Shown(), 7);
  EXPECT_EQ(Cell(0, TrafficColumn::Meaning), "Device 1: Phase A current?");
  EXPECT_EQ(Cell(0, TrafficColumn::Direction), "→ request #1");
  EXPECT_EQ(Cell(0, TrafficColumn::Wire).right(2), "\\r");
  EXPECT_TRUE(Cell(0, TrafficColumn::Outcome).startsWith("answered after "));
  EXPECT_EQ(Cell(1, TrafficColumn::Meaning), "Device 1: Phase A current = 123 A");
  EXPECT_EQ(Cell(1, TrafficColumn::Checksum), "ok");
  EXPECT_EQ(Cell(2, TrafficColumn::Outcome), "no reply");
  EXPECT_EQ(Cell(3, TrafficColumn::Outcome), "bad reply");
  EXPECT_TRUE(Cell(4, TrafficColumn::Checksum).startsWith("bad checksum: received 0000, expected "));
  EXPECT_EQ(Cell(4, TrafficColumn::Meaning), "unverified: Device 1: Phase C current = 16 A");
  EXPECT_EQ(Cell(5, TrafficColumn::Meaning), "2 bytes of noise");

  // Errors carry an icon as well as a colour; good rows neither.
  const QAbstractItemModel& model = window->Model();
  const int dir = static_cast<int>(TrafficColumn::Direction);
  EXPECT_TRUE(model.data(model.index(2, dir), Qt::DecorationRole).isValid());
  EXPECT_TRUE(model.data(model.index(2, dir), Qt::ForegroundRole).isValid());
  EXPECT_FALSE(model.data(model.index(0, dir), Qt::DecorationRole).isValid());

  const LinkStatistics& stats = window->Statistics();
  EXPECT_EQ(stats.Requests, engine.RequestCount);
  EXPECT_EQ(stats.Replies, engine.ReplyCount);
  EXPECT_EQ(stats.ChecksumErrors, 1);
  EXPECT_EQ(stats.NoiseBytes, 2);
  EXPECT_TRUE(window->StatisticsText().contains("Checksum errors: 1"));
}

TEST_F(MonitorWindowTest, FilterSearchAndPause) {
  Tick(ReplyWire(1, 1, "007B"));
  Tick();
  Tick(ReplyWire(1, 3, "0010"));
  Tick(ReplyWire(9, 4, "01"));  // another number
  Tick();
  window->Refresh();
  ASSERT_EQ(Shown(), 8);

  struct Case {
    TrafficFilterRule rule;
    int rows;
  };
  using Mode = TrafficFilterRule::Mode;
  const std::vector<Case> cases{
      {{Mode::Errors, 0, Direction::Request, {}}, 3},   // no reply, other number, its reply
      {{Mode::Command, 3, Direction::Request, {}}, 2},  // phase C request and reply
      {{Mode::Direction, 0, Direction::Reply, {}}, 3},
      {{Mode::All, 0, Direction::Request, QStringLiteral("phase b")}, 1},
      {{Mode::Errors, 0, Direction::Request, QStringLiteral("starter")}, 2},
      {{Mode::All, 0, Direction::Request, {}}, 8},
  };
  for (const Case& c : cases) {
    window->SetRule(c.rule);
    EXPECT_EQ(Shown(), c.rows) << static_cast<int>(c.rule.Show) << " " << c.rule.Text.toStdString();
  }

  // Paused, the view holds still while the figures go on; resumed, the rows catch up.
  window->SetPaused(true);
  Tick(ReplyWire(1, 6, "00000000000000"));
  window->Refresh();
  EXPECT_EQ(Shown(), 8);
  EXPECT_EQ(window->Statistics().Requests, 6);
  window->SetPaused(false);
  window->Refresh();
  EXPECT_EQ(Shown(), 10);

  window->View().selectRow(1);
  EXPECT_TRUE(window->CopySelection().contains("Phase A current = 123 A"));
  window->Clear();
  window->Refresh();
  EXPECT_EQ(Shown(), 0);
}

TEST_F(MonitorWindowTest, FollowsTheNewestRowUnlessScrolledUp) {
  window->resize(800, 300);
  window->show();
  auto fill = [&] {
    for (int i = 0; i < 60; ++i) Tick(ReplyWire(1, 1, "0001"));
    window->Refresh();
  };
  fill();
  QScrollBar* bar = window->View().verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());
  fill();
  EXPECT_EQ(bar->value(), bar->maximum());
  bar->setValue(10);
  fill();
  EXPECT_EQ(bar->value(), 10);
}

TEST_F(MonitorWindowTest, WhatIsOnScreenIsWhatTheRowsSay) {
  // Rows are painted as they come, not the whole table each time: the screen's picture must
  // still equal a fresh rendering, while the table fills up and after it scrolls.
  window->resize(900, 320);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  auto onScreen = [&] {
    QCoreApplication::processEvents();
    return QGuiApplication::primaryScreen()->grabWindow(window->winId()).toImage();
  };
  auto rendered = [&] { return window->grab().toImage(); };
  for (int batch = 0; batch < 12; ++batch) {
    if (batch == 8) window->View().verticalScrollBar()->setValue(5);  // scrolled up: rows come below
    for (int i = 0; i < 3; ++i) Tick(i == 1 ? std::string() : ReplyWire(1, 1 + (batch + i) % 8, "0001"));
    window->Refresh();
    const QImage screen = onScreen();
    EXPECT_EQ(screen.convertToFormat(QImage::Format_RGB32), rendered().convertToFormat(QImage::Format_RGB32))
        << "batch " << batch;
  }
}

// Counts the paint events a widget gets.
struct PaintCount : QObject {
  int Paints = 0;
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++Paints;
    return false;
  }
};

TEST(SteadyScrollBarTest, RepaintsOnlyWhenItsPictureChanges) {
  SteadyScrollBar bar(Qt::Vertical);
  bar.resize(16, 300);
  bar.setRange(0, 100000);
  bar.setPageStep(20);
  bar.setValue(100000);
  bar.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
  QTest::qWait(50);
  PaintCount count;
  bar.installEventFilter(&count);
  auto change = [&](int maximum, int value) {
    count.Paints = 0;
    bar.setMaximum(maximum);
    bar.setValue(value);
    QTest::qWait(30);
    const int paints = count.Paints;  // before grab(), which paints the bar afresh
    EXPECT_EQ(QGuiApplication::primaryScreen()->grabWindow(bar.winId()).toImage().convertToFormat(QImage::Format_RGB32),
              bar.grab().toImage().convertToFormat(QImage::Format_RGB32))
        << maximum << " " << value;
    return paints;
  };
  // The handle at its smallest and at the end: new rows change nothing on show.
  EXPECT_EQ(change(100003, 100003), 0);
  EXPECT_EQ(change(100010, 100010), 0);
  change(100010, 100009);  // one row up: the same handle, and the picture still right
  // The handle moves, or leaves the end: repainted.
  EXPECT_GT(change(100010, 0), 0);
  EXPECT_GT(change(100010, 50000), 0);
  EXPECT_GT(change(20, 20), 0);  // a short range: a longer handle
}

TEST(PaintWithOneHelperThreadTest, TheWindowRepaintsWithOneThreadInThePool) {
  QThreadPool* pool = QThreadPool::globalInstance();
  const int threads = pool->maxThreadCount();
  struct Canvas : QWidget {
    std::vector<int> Seen;
    void paintEvent(QPaintEvent* /*event*/) override { Seen.push_back(QThreadPool::globalInstance()->maxThreadCount()); }
  } canvas;
  PaintWithOneHelperThread(&canvas);
  canvas.resize(200, 200);
  canvas.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
  QTest::qWait(30);
  canvas.Seen.clear();  // the first paint came with the window's exposure
  canvas.update();
  QTest::qWait(30);
  ASSERT_FALSE(canvas.Seen.empty());
  for (int seen : canvas.Seen) EXPECT_EQ(seen, 1);
  EXPECT_EQ(pool->maxThreadCount(), threads);
}

TEST_F(MonitorWindowTest, SavesEveryRowAsCsvAndTextAndKeepsItsPlace) {
  Tick(ReplyWire(1, 1, "007B"));
  Tick();
  window->Refresh();
  window->SetPaused(true);
  Tick(ReplyWire(1, 3, "0010"));  // held back by the pause, saved all the same

  QTemporaryDir dir;
  const QString csvPath = dir.filePath("frames.csv");
  ASSERT_TRUE(window->SaveCsv(csvPath));
  QFile csv(csvPath);
  ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(csv.readAll()).split("\r\n", Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 1 + 5);
  EXPECT_EQ(lines[0], "Time,Δ,Direction,Wire,Meaning,Checksum,Outcome");
  const QStringList first = lines[1].split(',');
  ASSERT_EQ(first.size(), 7);
  EXPECT_TRUE(QDateTime::fromString(first[0], Qt::ISODateWithMs).isValid()) << first[0].toStdString();
  EXPECT_EQ(first[4], "Device 1: Phase A current?");
  EXPECT_TRUE(lines[5].contains("Phase C current = 16 A"));
  EXPECT_FALSE(window->SaveCsv(dir.filePath("missing/frames.csv")));

  const QString textPath = dir.filePath("frames.txt");
  ASSERT_TRUE(window->SaveText(textPath));
  QFile text(textPath);
  ASSERT_TRUE(text.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(text.readAll()).count('\n'), 5);

  // Tabs and the status line for other front ends; size and place for the next window.
  auto* journal = new QWidget();
  EXPECT_EQ(window->AddTab(journal, "Journal"), 1);
  EXPECT_EQ(window->Tabs().tabText(1), "Journal");
  window->SetStatusText("Recording to journal.csv");
  EXPECT_EQ(window->StatusText(), "Recording to journal.csv");
  window->resize(900, 500);
  window->close();
  window.reset();
  MonitorWindow again(engine);
  EXPECT_EQ(again.size(), QSize(900, 500));
  EXPECT_EQ(again.windowTitle(), QString::fromUtf8("Veltor — Line monitor"));
}

// The monitor opened after a fault shows what led to it: the rows and figures gathered from the
// console's start, the figures those of the status bar, the newest rows when there were more.
// Noise that comes in pieces joins one row while the pieces come within 20 ms of each other, on
// the engine's clock; rows carry that clock's times.
TEST(TrafficLogTest, NoisePiecesWithin20MsAreOneRow) {
  test::FakeComPort port;
  port.IsOpen = true;
  test::MockClock clock;
  Exchange engine{port, nullptr, clock};
  TrafficLog log(engine);
  engine.StartSurvey("001");
  engine.Timer2Timer(nullptr);
  const std::int64_t sentUs = clock.MonotonicUs();
  for (const std::int64_t gapUs : {5'000, 19'000, 20'000, 21'000, 1'000}) {
    clock.Advance(gapUs);
    port.Receive("\x01");
  }
  ASSERT_EQ(log.Pending.size(), 3u);
  EXPECT_EQ(log.Pending[0].Dir, Direction::Request);
  EXPECT_EQ(log.Pending[0].TimeUs, sentUs);
  EXPECT_EQ(log.Pending[1].Meaning, "3 bytes of noise") << "5, 19 and 20 ms apart";
  EXPECT_EQ(log.Pending[1].TimeUs, sentUs + 5'000);
  EXPECT_EQ(log.Pending[2].Meaning, "2 bytes of noise") << "21 ms after, then 1 ms";
  EXPECT_EQ(log.Pending[2].DeltaUs, 21'000) << "from the last piece of the row before";
}

TEST(TrafficLogTest, AWindowOpenedLaterShowsWhatCameBeforeIt) {
  test::FakeComPort port;
  port.IsOpen = true;
  Exchange engine{port};
  TrafficLog capture(engine);
  engine.StartSurvey("001");
  const int ticks = static_cast<int>(TrafficLog::kRowsWithoutWindow);  // more rows than are kept
  for (int i = 0; i < ticks; ++i) {
    engine.Timer2Timer(nullptr);
    if (i % 3 != 0) port.Receive(ReplyWire(1, kPollRotation[static_cast<std::size_t>(i % 8)], "0029"));
  }
  ASSERT_EQ(capture.Pending.size(), TrafficLog::kRowsWithoutWindow);
  const std::uint64_t newest = capture.Pending.back().Seq;
  ASSERT_GT(newest, TrafficLog::kRowsWithoutWindow);

  MonitorWindow window(capture);
  EXPECT_EQ(window.Model().Size(), TrafficLog::kRowsWithoutWindow) << "shown at once";
  EXPECT_EQ(window.Statistics().Requests, engine.RequestCount);
  EXPECT_EQ(window.Statistics().Replies, engine.ReplyCount);
  const QAbstractItemModel& model = window.Model();
  const int last = model.rowCount() - 1;
  EXPECT_EQ(model.data(model.index(last, static_cast<int>(TrafficColumn::Direction))).toString().toStdString(),
            "→ request #" + std::to_string(engine.RequestCount));
  EXPECT_EQ(window.Model().Row(0).Seq, newest - TrafficLog::kRowsWithoutWindow + 1) << "the oldest rows left";

  // Open, the window holds the rows; the next ones come in its batches as before.
  engine.Timer2Timer(nullptr);
  port.Receive(ReplyWire(1, 1, "0029"));
  window.Refresh();
  EXPECT_EQ(window.Model().Size(), TrafficLog::kRowsWithoutWindow + 2);
  EXPECT_TRUE(capture.Pending.empty());
  EXPECT_EQ(window.Statistics().Requests, engine.RequestCount);
}

}  // namespace
}  // namespace veltor
