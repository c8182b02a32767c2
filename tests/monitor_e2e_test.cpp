// The line monitor on the whole console against the device simulator over a pseudo-terminal,
// real timers: the rows are the frames on the line, and each of the simulator's faults shows as
// what it is.

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QTableView>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "console/form.h"
#include "monitor/monitor_window.h"
#include "protocol/device_codec.h"
#include "protocol/frame_codec.h"
#include "serial/qt_com_port.h"
#include "support/event_loop.h"
#include "support/feedback_recorder.h"
#include "support/sim_process.h"
#include "traffic/frame_meaning.h"

namespace veltor::test {
namespace {

class MonitorEndToEndTest : public ::testing::Test {

 public:  // the fault table's checks read the run through the fixture
  void TearDown() override {
    monitor.reset();
    if (form) form->close();
    if (sim) sim->Stop();
  }

  // The simulator with `faults` set (control commands), the console on its line, the monitor
  // open, and a survey of device 1 that runs for `requests` requests and is stopped.
  void Run(const QStringList& faults, int requests) {
    sim = std::make_unique<SimProcess>(QStringLiteral(VELTOR_SIM_PROGRAM), QStringList{});
    ASSERT_TRUE(sim->Start()) << sim->Error().toStdString();
    for (const QString& fault : faults) ASSERT_TRUE(sim->Command(fault).startsWith("ok")) << fault.toStdString();
    // A window and its monitor go before the port they stand on.
    monitor.reset();
    form.reset();
    port = std::make_unique<QtComPort>(QStringList{sim->PtyPath()});
    form = std::make_unique<TForm1>(*port, feedback);
    monitor = std::make_unique<MonitorWindow>(form->Engine);
    monitor->show();
    form->ComboBox1->SetItemIndex(form->ComboBox1->findText(sim->PtyPath()));
    form->Guarded([&] { form->ComboBox1Click(nullptr); });
    ASSERT_TRUE(port->Connected());
    form->MaskEdit1->SetEditText(QStringLiteral("001"));
    form->Guarded([&] { form->Button1Click(nullptr); });
    ASSERT_TRUE(form->Engine.SurveyActive);
    QDeadlineTimer deadline(requests * 400 + 3000);
    while (form->Engine.RequestCount < requests && !deadline.hasExpired()) RunEvents(5);
    ASSERT_GE(form->Engine.RequestCount, requests);
    // Stopped between the last request's reply (a few tens of ms) and the next poll (220 ms):
    // after the stop nothing received is read.
    RunEvents(120);
    form->Guarded([&] { form->Button1Click(nullptr); });
    RunEvents(600);  // late replies land, the simulator logs all it did
    monitor->Refresh();
    simCounters = sim->Status();
    ReadSimLog();
    for (std::size_t i = 0; i < monitor->Model().Size(); ++i) {
      const TrafficRow& row = monitor->Model().Row(i);
      (row.Dir == Direction::Request ? requests_ : row.Dir == Direction::Reply ? replies_ : noise_).push_back(row);
    }
  }

  // "12:00:00.000 rx 0110000187EC  ..." and "... tx 01110001..."
  void ReadSimLog() {
    const QRegularExpression line(QStringLiteral("^\\S+ (rx|tx) ([0-9A-Fa-f]+)\\s"));
    for (const QString& text : sim->Output().split('\n')) {
      const auto match = line.match(text);
      if (!match.hasMatch()) continue;
      (match.captured(1) == "rx" ? simRx : simTx).push_back(match.captured(2).toStdString());
    }
  }

  int SimCounter(const char* name) { return simCounters.value(QStringLiteral("counters.") + name).toInt(); }

  // Every request but the last (which the stop left waiting) passes `check`.
  void EachClosedRequest(const std::function<void(const TrafficRow&)>& check) {
    ASSERT_GE(requests_.size(), 2u);
    for (std::size_t i = 0; i + 1 < requests_.size(); ++i) check(requests_[i]);
  }

  std::unique_ptr<SimProcess> sim;
  std::unique_ptr<QtComPort> port;
  FeedbackRecorder feedback;
  std::unique_ptr<TForm1> form;
  std::unique_ptr<MonitorWindow> monitor;
  QHash<QString, QString> simCounters;
  std::vector<std::string> simRx, simTx;
  std::vector<TrafficRow> requests_, replies_, noise_;
};

TEST_F(MonitorEndToEndTest, ASurveyShowsTheSimulatorsFramesDecodedAndTheFiguresAgree) {
  ASSERT_NO_FATAL_FAILURE(Run({}, 16));
  // The exact frames the simulator read and wrote, in order; each poll by its command code.
  const std::map<std::string, std::string> pollMeanings{
      {"0001", "Device 1: Phase A current?"},    {"0002", "Device 1: Phase B current?"},
      {"0003", "Device 1: Phase C current?"},    {"0004", "Device 1: Starter state?"},
      {"0005", "Device 1: Control mode?"},       {"0006", "Device 1: Current asymmetry?"},
      {"0007", "Device 1: Current exceeding?"},  {"0008", "Device 1: Protection current?"},
  };
  ASSERT_EQ(requests_.size(), simRx.size());
  for (std::size_t i = 0; i < simRx.size(); ++i) {
    EXPECT_EQ(requests_[i].Wire, VisibleWire(EncodeFrame(simRx[i]))) << i;
    ASSERT_GE(simRx[i].size(), 8u);
    const auto meaning = pollMeanings.find(simRx[i].substr(4, 4));
    ASSERT_NE(meaning, pollMeanings.end()) << simRx[i];
    EXPECT_EQ(requests_[i].Meaning, meaning->second) << i;
  }
  ASSERT_EQ(replies_.size(), simTx.size());
  for (std::size_t i = 0; i < simTx.size(); ++i) {
    EXPECT_EQ(replies_[i].Wire, VisibleWire(EncodeReplyFrame(simTx[i]))) << i;
    EXPECT_EQ(replies_[i].Verdict, FrameVerdict::Accepted) << i;
    EXPECT_EQ(replies_[i].Role, ReplyRole::Answer) << i;
  }
  EXPECT_TRUE(noise_.empty());
  // The device as the simulator starts: starter on, remote control, protection 100 A; its
  // loads wander by an ampere or so.
  const auto meaningOf = [&](std::int32_t code) {
    for (const TrafficRow& row : replies_) {
      if (row.Code == code) return row.Meaning;
    }
    return std::string();
  };
  EXPECT_TRUE(QString::fromStdString(meaningOf(1)).contains(QRegularExpression("^Device 1: Phase A current = \\d+ A$")))
      << meaningOf(1);
  EXPECT_EQ(meaningOf(4), "Device 1: Starter state = On");
  EXPECT_EQ(meaningOf(5), "Device 1: Control mode = Remote");
  EXPECT_EQ(meaningOf(8), "Device 1: Protection current = 100 A");
  EachClosedRequest([](const TrafficRow& row) { EXPECT_EQ(row.Outcome.Result, RequestResult::Answered); });

  const LinkStatistics& stats = monitor->Statistics();
  EXPECT_EQ(stats.Requests, SimCounter("frames"));
  EXPECT_EQ(stats.Replies, SimCounter("replies"));
  EXPECT_EQ(stats.Requests, form->Engine.RequestCount);
  EXPECT_EQ(stats.Replies, form->Engine.ReplyCount);
  EXPECT_DOUBLE_EQ(stats.ReplyRatePercent(), 100.0);
  const DurationSummary times = stats.ResponseTimes();
  EXPECT_EQ(times.Count, stats.Replies);
  EXPECT_GT(times.MinUs, 0);
  EXPECT_LT(times.MaxUs, 220'000);
  // The poll timer's 220 ms, as the line saw it.
  EXPECT_NEAR(static_cast<double>(stats.PollPeriodMedianUs()), 220'000, 30'000);
}

TEST_F(MonitorEndToEndTest, EachFaultShowsAsWhatItIs) {
  struct Case {
    const char* fault;
    std::function<void(MonitorEndToEndTest&)> check;
  };
  const std::vector<Case> cases{
      {"fault drop 1",
       [](MonitorEndToEndTest& t) {
         EXPECT_TRUE(t.replies_.empty());
         t.EachClosedRequest([](const TrafficRow& row) { EXPECT_EQ(OutcomeText(row.Outcome), "no reply"); });
         EXPECT_EQ(t.monitor->Statistics().NoReply, t.SimCounter("dropped") - 1);
       }},
      {"fault corrupt 1",
       [](MonitorEndToEndTest& t) {
         ASSERT_FALSE(t.replies_.empty());
         for (const TrafficRow& row : t.replies_) {
           EXPECT_EQ(row.Verdict, FrameVerdict::ChecksumMismatch);
           EXPECT_NE(row.ReceivedText(), row.ExpectedText());
           EXPECT_EQ(ColumnText(row, TrafficColumn::Checksum),
                     "bad checksum: received " + row.ReceivedText() + ", expected " + row.ExpectedText());
           EXPECT_TRUE(IsErrorRow(row));
         }
         EXPECT_EQ(t.monitor->Statistics().ChecksumErrors + t.monitor->Statistics().Unreadable,
                   t.SimCounter("corrupted"));
       }},
      {"fault garbage 1",
       [](MonitorEndToEndTest& t) {
         EXPECT_FALSE(t.noise_.empty());
         EXPECT_GT(t.monitor->Statistics().NoiseBytes, 0);
         for (const TrafficRow& row : t.noise_) EXPECT_TRUE(IsErrorRow(row));
         t.EachClosedRequest([](const TrafficRow& row) { EXPECT_EQ(row.Outcome.Result, RequestResult::Answered); });
       }},
      {"fault late on 300",
       [](MonitorEndToEndTest& t) {
         ASSERT_FALSE(t.replies_.empty());
         // The simulator's replies queue up behind each other, so they fall ever further behind.
         for (const TrafficRow& row : t.replies_) {
           EXPECT_EQ(row.Role, ReplyRole::LateAnswer) << row.Meaning;
           EXPECT_GE(row.ResponseUs, 300'000);
         }
         std::size_t late = 0;
         for (const TrafficRow& row : t.requests_) late += row.Outcome.Result == RequestResult::LateReply;
         EXPECT_EQ(late, t.replies_.size());
         EXPECT_EQ(t.monitor->Statistics().LateReplies, static_cast<std::int64_t>(t.replies_.size()));
       }},
      {"fault echo on",
       [](MonitorEndToEndTest& t) {
         // The converter sends each request back first; the reply after it still answers.
         std::size_t echoes = 0;
         for (const TrafficRow& row : t.replies_) {
           if (row.Verdict != FrameVerdict::Echo) continue;
           ++echoes;
           EXPECT_EQ(row.Role, ReplyRole::Echo);
           EXPECT_EQ(row.Meaning.rfind("Echo of Device 1: ", 0), 0u) << row.Meaning;
         }
         EXPECT_EQ(echoes, t.requests_.size());
         t.EachClosedRequest([](const TrafficRow& row) {
           EXPECT_EQ(row.Outcome.Result, RequestResult::Answered);
           EXPECT_TRUE(row.Outcome.EchoSeen);
           EXPECT_EQ(OutcomeText(row.Outcome).find(", echo seen"), OutcomeText(row.Outcome).size() - 11);
         });
         EXPECT_EQ(t.monitor->Statistics().Echoes, t.SimCounter("echoes"));
         EXPECT_EQ(t.monitor->Statistics().Replies, t.SimCounter("replies"));
       }},
      {"fault split 1",
       [](MonitorEndToEndTest& t) {
         // One row per reply, not two halves.
         EXPECT_EQ(t.replies_.size(), t.simTx.size());
         EXPECT_EQ(static_cast<int>(t.replies_.size()), t.SimCounter("split"));
         EXPECT_TRUE(t.noise_.empty());
         for (const TrafficRow& row : t.replies_) EXPECT_EQ(row.Verdict, FrameVerdict::Accepted);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    ASSERT_NO_FATAL_FAILURE(Run({QString::fromUtf8(c.fault)}, 8));
    c.check(*this);
    TearDown();
    requests_.clear();
    replies_.clear();
    noise_.clear();
    simRx.clear();
    simTx.clear();
  }
}

TEST_F(MonitorEndToEndTest, AFloodOfNoiseAndFramesLeavesTheWindowResponsive) {
  ASSERT_NO_FATAL_FAILURE(Run({}, 2));
  form->Guarded([&] { form->Button1Click(nullptr); });  // survey again, the flood comes on top
  ASSERT_TRUE(form->Engine.SurveyActive);
  // A timer of our own ticks only while the event loop is free to run it.
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(50);
  ASSERT_TRUE(sim->Command(QStringLiteral("flood 1000000 10000 1")).startsWith("ok"));
  const LinkStatistics& stats = monitor->Statistics();
  QDeadlineTimer deadline(30'000);
  int pausedRows = -1;
  while (!(stats.NoiseBytes >= 1'000'000 && stats.Replies >= 10'000) && !deadline.hasExpired()) {
    RunEvents(20);
    // Pause in the middle: the view holds still while the flood goes on underneath.
    if (pausedRows < 0 && stats.Replies > 3000) {
      monitor->SetPaused(true);
      monitor->Refresh();
      pausedRows = monitor->View().model()->rowCount();
    }
  }
  ticker.stop();
  // All the noise, plus the odd frame cut short where a poll's reply came into it.
  EXPECT_GE(stats.NoiseBytes, 1'000'000);
  EXPECT_GE(stats.Replies, 10'000);
  EXPECT_GE(ticks, 5);
  monitor->Refresh();
  EXPECT_EQ(monitor->View().model()->rowCount(), pausedRows);
  monitor->SetPaused(false);
  monitor->Refresh();
  EXPECT_GT(monitor->View().model()->rowCount(), pausedRows);
  EXPECT_LE(monitor->Model().Size(), TrafficModel::kDefaultCapacity);
}

}  // namespace
}  // namespace veltor::test
