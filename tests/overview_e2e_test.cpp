// The overview on real programs: the simulator's bus on a pseudo-terminal polled by the
// console, and the simulator behind a real veltor-gateway and a real Mosquitto on loopback.

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <functional>

#include "console/form.h"
#include "bus/record_format.h"
#include "history/journal.h"
#include "overview/bus_source.h"
#include "overview/overview.h"
#include "overview/overview_window.h"
#include "protocol/command_catalogue.h"
#include "serial/qt_com_port.h"
#include "support/event_loop.h"
#include "support/feedback_recorder.h"
#include "support/notification_bus.h"
#include "support/sim_process.h"
#ifdef VELTOR_OVERVIEW_BROKER
#include "gateway/mqtt_client.h"
#include "overview/broker_source.h"
#include "support/gateway_process.h"
#include "support/mosquitto_broker.h"
#endif

namespace veltor {
namespace {

using test::RunEvents;

// Runs the event loop until `done` or `ms` passed.
bool WaitFor(const std::function<bool()>& done, int ms) {
  const QDeadlineTimer deadline(ms);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    RunEvents(50);
  }
  return true;
}

struct Expected {
  std::int32_t Number;
  std::array<std::int32_t, 3> Phases;
  std::int32_t Protection;
};

// Loads and protection currents that tell the three units apart.
const Expected kUnits[] = {{7, {41, 42, 40}, 100}, {8, {10, 11, 12}, 80}, {12, {60, 60, 61}, 150}};

void SetUpUnits(test::SimProcess& sim) {
  for (const Expected& u : kUnits) {
    ASSERT_TRUE(sim.Command(QStringLiteral("load %1 %2 %3 %4").arg(u.Number).arg(u.Phases[0]).arg(u.Phases[1]).arg(u.Phases[2]))
                    .startsWith("ok"));
    ASSERT_TRUE(sim.Command(QStringLiteral("protection %1 %2").arg(u.Number).arg(u.Protection)).startsWith("ok"));
  }
}

// The row of every unit carries the simulator's values for it: its protection current, and
// its phase currents within the simulator's noise (a fiftieth of the load, at least 1 A).
bool RowsEqualTheSimulator(const Overview& overview, const QString& bus) {
  for (const Expected& u : kUnits) {
    const UnitRow* row = overview.Units.Find({bus, u.Number});
    if (!row || !row->Last || row->Offline()) return false;
    const RotationRecord& r = *row->Last;
    for (int p = 0; p < 3; ++p) {
      const auto read = r.Phase[static_cast<std::size_t>(p)];
      const std::int32_t load = u.Phases[static_cast<std::size_t>(p)];
      if (!read || std::abs(*read - load) > std::max(1, load / 50)) return false;
    }
    if (r.Protection != u.Protection || r.Starter != 1 || r.Mode != 1) return false;
  }
  return true;
}

// The rows as a text, for a failure's message.
std::string Dump(const Overview& overview) {
  std::string text;
  for (const UnitRow& row : overview.Units.Rows()) {
    text += "\n" + row.Key.Text().toStdString() + (row.Offline() ? " offline" : " online") +
            (row.Last ? " " + RecordToJson(*row.Last) : std::string(" -"));
  }
  return text;
}

std::vector<std::int32_t> OfflineUnits(const Overview& overview) {
  std::vector<std::int32_t> offline;
  for (const UnitRow& row : overview.Units.Rows()) {
    if (row.Offline()) offline.push_back(row.Key.Number);
  }
  return offline;
}

class OverviewBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.Start()) << sim.Error().toStdString();
    SetUpUnits(sim);
  }
  test::SimProcess sim{QStringLiteral(VELTOR_SIM_PROGRAM), {QStringLiteral("--quiet"), QStringLiteral("--number"),
                                                           QStringLiteral("7,8,12")}};
};

// Three units at 1.76 s a rotation each: a unit comes round every 5.3 s.
constexpr int kBusRoundMs = 3 * 1760;

TEST_F(OverviewBusTest, RowsFollowTheBusASilentUnitAloneGoesOfflineAndAnAlarmIsNotifiedListedAndAcknowledged) {
  test::NotificationBus notifications;
  ASSERT_TRUE(notifications.Start()) << notifications.Error().toStdString();
  QTemporaryDir journalDir;
  Journal journal(journalDir.path());

  QtComPort port(QStringList{sim.PtyPath()});
  test::FeedbackRecorder feedback;
  TForm1 form(port, feedback);
  Overview overview;
  overview.JournalEntry = [&](const QString& text) { journal.Add(JournalKind::Alarm, text); };
  BusSource source(form, sim.PtyPath(), {7, 8, 12}, overview);
  source.SetLabels({{7, {QStringLiteral("Pump 3"), QStringLiteral("MCC-4")}}});
  source.Start();
  ASSERT_TRUE(source.Polling()) << overview.Status().toStdString();
  EXPECT_TRUE(form.LineLent());
  EXPECT_TRUE(form.Edit1->text().isEmpty()) << "the window shows none of the bus's values";

  ASSERT_TRUE(WaitFor([&] { return RowsEqualTheSimulator(overview, sim.PtyPath()); }, 3 * kBusRoundMs))
      << overview.Status().toStdString() << Dump(overview);
  EXPECT_EQ(overview.Units.Find({sim.PtyPath(), 7})->Labels.Name, QStringLiteral("Pump 3"));
  EXPECT_EQ(overview.Units.Find({sim.PtyPath(), 7})->Labels.Location, QStringLiteral("MCC-4"));
  EXPECT_TRUE(overview.Units.Find({sim.PtyPath(), 8})->Labels.Name.isEmpty());
  EXPECT_TRUE(OfflineUnits(overview).empty());

  // Only unit 8's row goes offline, within two of its rotations.
  ASSERT_TRUE(sim.Command(QStringLiteral("silent 8 on")).startsWith("ok"));
  EXPECT_TRUE(WaitFor([&] { return OfflineUnits(overview) == std::vector<std::int32_t>{8}; }, 2 * kBusRoundMs + 1000));
  RunEvents(kBusRoundMs);
  EXPECT_EQ(OfflineUnits(overview), std::vector<std::int32_t>{8});
  const int offlineNotes = notifications.NotifyCalls().size();
  EXPECT_EQ(offlineNotes, 1) << notifications.NotifyCalls().join('\n').toStdString();

  // An alarm of unit 7: one entry, one notification, even as it stays raised for rotations.
  ASSERT_TRUE(sim.Command(QStringLiteral("alarm 7 overcurrent on")).startsWith("ok"));
  ASSERT_TRUE(WaitFor([&] { return overview.Alarms.Entries().size() == 1; }, 2 * kBusRoundMs + 1000));
  RunEvents(2 * kBusRoundMs);
  ASSERT_EQ(overview.Alarms.Entries().size(), 1u);
  EXPECT_EQ(overview.Alarms.Entries()[0].Unit.Number, 7);
  EXPECT_EQ(overview.Alarms.Entries()[0].Kind, AlarmKind::Overcurrent);
  ASSERT_TRUE(WaitFor([&] { return notifications.NotifyCalls().size() == offlineNotes + 1; }, 3000));
  EXPECT_TRUE(notifications.NotifyCalls().back().contains(QStringLiteral("overcurrent alarm on unit 7")))
      << notifications.NotifyCalls().back().toStdString();

  // It clears: the entry stays, unacknowledged, until the operator acknowledges it.
  ASSERT_TRUE(sim.Command(QStringLiteral("alarm 7 overcurrent off")).startsWith("ok"));
  ASSERT_TRUE(WaitFor([&] { return overview.Alarms.Entries()[0].Cleared.has_value(); }, 2 * kBusRoundMs + 1000));
  ASSERT_EQ(overview.Alarms.Entries().size(), 1u);
  overview.Acknowledge(0);
  EXPECT_TRUE(overview.Alarms.Entries().empty());
  ASSERT_FALSE(journal.Entries().empty());
  const JournalEntry& entry = journal.Entries().back();
  EXPECT_EQ(entry.Kind, JournalKind::Alarm);
  EXPECT_TRUE(entry.Text.contains(QStringLiteral("acknowledged by ") + QString::fromStdString(LoginName()))) << entry.Text.toStdString();
  EXPECT_TRUE(entry.Text.contains(QStringLiteral("unit 7"))) << entry.Text.toStdString();
  EXPECT_EQ(notifications.NotifyCalls().size(), offlineNotes + 1);
  source.Stop();
}

TEST_F(OverviewBusTest, TheWindowsSurveyTakesTheLineAndTheOverviewPollsAgainOnceItStops) {
  QtComPort port(QStringList{sim.PtyPath()});
  test::FeedbackRecorder feedback;
  TForm1 form(port, feedback);
  Overview overview;
  BusSource source(form, sim.PtyPath(), {7, 8, 12}, overview);
  source.Start();
  ASSERT_TRUE(source.Polling());
  ASSERT_TRUE(WaitFor([&] { return RowsEqualTheSimulator(overview, sim.PtyPath()); }, 3 * kBusRoundMs));

  // A double-click on unit 8: the window surveys it, the overview stops and says why.
  source.SurveyInWindow(8);
  EXPECT_FALSE(source.Polling());
  EXPECT_FALSE(form.LineLent());
  EXPECT_EQ(form.Button1->text(), QStringLiteral("Stop"));
  // Unit 8's phase A, 10 A and the simulator's noise.
  ASSERT_TRUE(WaitFor([&] { return std::abs(form.Edit1->text().toInt() - 10) <= 1; }, 4000)) << form.Edit1->text().toStdString();
  RunEvents(BusSource::kRetryMs + 200);
  EXPECT_FALSE(source.Polling()) << "the window's survey is never interrupted";
  EXPECT_TRUE(overview.Status().contains(QStringLiteral("Paused: the main window has the line for the survey of device 008")))
      << overview.Status().toStdString();
  const std::int64_t before = overview.Units.Find({sim.PtyPath(), 7})->Last->Rotation;
  RunEvents(kBusRoundMs);
  EXPECT_EQ(overview.Units.Find({sim.PtyPath(), 7})->Last->Rotation, before) << "no overview poll during the survey";

  // The survey stops: the overview goes on by itself.
  form.Guarded([&] { form.Button1Click(nullptr); });
  EXPECT_TRUE(WaitFor([&] { return source.Polling(); }, BusSource::kRetryMs + 1000));
  EXPECT_TRUE(WaitFor([&] { return overview.Units.Find({sim.PtyPath(), 7})->Last->Rotation > before; }, 2 * kBusRoundMs));
  EXPECT_TRUE(feedback.Events.empty()) << "no box, no beep";
  source.Stop();
}

#ifdef VELTOR_OVERVIEW_BROKER
// The serial devices this process holds open.
QStringList OpenTerminals() {
  QStringList open;
  for (const QFileInfo& fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::NoDotAndDotDot | QDir::System)) {
    const QString target = fd.symLinkTarget();
    if (target.startsWith(QStringLiteral("/dev/pts/")) || target.startsWith(QStringLiteral("/dev/tty"))) open << target;
  }
  return open;
}

// The set-protection requests to `unit` in the simulator's traffic log ("HH:MM:SS.mmm rx PAYLOAD ...").
int ProtectionRequestsHeard(const QString& log, int unit) {
  QFile file(log);
  if (!file.open(QIODevice::ReadOnly)) return -1;
  int heard = 0;
  for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.size() < 3 || words[1] != QLatin1String("rx") || words[2].size() < 12) continue;
    const QString& payload = words[2];
    if (payload.left(2).toInt(nullptr, 16) == unit && payload.mid(4, 4).toInt(nullptr, 16) == command::kSetProtectionCurrent) {
      ++heard;
    }
  }
  return heard;
}

TEST(OverviewBrokerTest, RowsEqualTheSimulatorBehindAGatewayNoSerialPortIsOpenedAndACommandGoesOutOnce) {
  if (!test::MosquittoInstalled()) GTEST_SKIP() << "mosquitto is not installed";
  QTemporaryDir dir;
  const QString traffic = dir.filePath(QStringLiteral("traffic.log"));
  test::SimProcess sim(QStringLiteral(VELTOR_SIM_PROGRAM), {QStringLiteral("--log"), traffic, QStringLiteral("--number"),
                                                          QStringLiteral("7,8,12")});
  ASSERT_TRUE(sim.Start()) << sim.Error().toStdString();
  SetUpUnits(sim);
  test::MosquittoBroker broker;
  ASSERT_TRUE(broker.Start()) << broker.Error().toStdString();
  test::GatewayProcess gateway(QStringLiteral(VELTOR_GATEWAY_PROGRAM),
                               {QStringLiteral("-p"), sim.PtyPath(), QStringLiteral("-n"), QStringLiteral("7,8,12"),
                                QStringLiteral("--mqtt"), broker.Url(), QStringLiteral("--topic-prefix"),
                                QStringLiteral("plant/hall2"), QStringLiteral("--bus"), QStringLiteral("line1"),
                                QStringLiteral("--allow-commands")});
  ASSERT_TRUE(gateway.Start());
  const QStringList openBefore = OpenTerminals();

  Overview overview;
  MqttSettings settings;
  std::string problem;
  settings.Broker = *ParseBrokerAddress(broker.Url().toStdString(), &problem);
  BrokerSource source(settings, "plant/hall2", overview);
  QString error;
  ASSERT_TRUE(source.Start(&error)) << error.toStdString();
  ASSERT_TRUE(WaitFor([&] { return RowsEqualTheSimulator(overview, QStringLiteral("line1")); }, 4 * kBusRoundMs))
      << overview.Status().toStdString() << gateway.Errors().toStdString() << Dump(overview);
  EXPECT_EQ(OpenTerminals(), openBefore) << "the overview through a broker opens no serial port";

  // A confirmed command from the unit's panel: on the line once, and the gateway's result shown.
  ASSERT_TRUE(WaitFor([&] { return overview.TakesCommands(QStringLiteral("line1")); }, 3000));
  OverviewWindow window(overview);
  window.SendCommand = [&](const UnitKey& unit, const QString& command, const QString& payload) {
    return source.SendCommand(unit, command, payload);
  };
  UnitPanel* panel = window.ShowPanel({QStringLiteral("line1"), 8});
  QStringList asked;
  panel->Confirm = [&](const QString& question) {
    asked << question;
    return true;
  };
  panel->findChild<QSpinBox*>()->setValue(63);
  QPushButton* set = nullptr;
  for (QPushButton* b : panel->findChildren<QPushButton*>()) {
    if (b->text() == QLatin1String("Set protection")) set = b;
  }
  ASSERT_TRUE(set && set->isEnabled());
  set->click();
  ASSERT_EQ(asked.size(), 1);
  EXPECT_TRUE(asked[0].contains(QStringLiteral("unit 8 on line1")));
  QLabel* result = nullptr;
  auto resultSays = [&](const char* part) {
    for (QLabel* l : panel->findChildren<QLabel*>()) {
      if (l->text().contains(QLatin1String(part))) result = l;
    }
    return result != nullptr;
  };
  ASSERT_TRUE(WaitFor([&] { return resultSays("The gateway says: done: protection current 63 A"); }, 4 * kBusRoundMs))
      << gateway.Errors().toStdString();
  EXPECT_TRUE(WaitFor([&] { return overview.Units.Find({QStringLiteral("line1"), 8})->Last->Protection == 63; },
                      2 * kBusRoundMs));
  EXPECT_EQ(ProtectionRequestsHeard(traffic, 8), 1);

  // A silent unit goes offline through the gateway's availability, and only it.
  ASSERT_TRUE(sim.Command(QStringLiteral("silent 12 on")).startsWith("ok"));
  EXPECT_TRUE(WaitFor([&] { return OfflineUnits(overview) == std::vector<std::int32_t>{12}; }, 2 * kBusRoundMs + 2000));

  // An alarm from the gateway's events: one list entry.
  ASSERT_TRUE(sim.Command(QStringLiteral("alarm 8 asymmetry on")).startsWith("ok"));
  ASSERT_TRUE(WaitFor([&] { return overview.Alarms.Entries().size() == 1; }, 2 * kBusRoundMs + 2000));
  EXPECT_EQ(overview.Alarms.Entries()[0].Unit, (UnitKey{QStringLiteral("line1"), 8}));
  EXPECT_EQ(overview.Alarms.Entries()[0].Kind, AlarmKind::Asymmetry);

  // The gateway stops cleanly: every row is offline.
  EXPECT_EQ(gateway.Terminate(), 0);
  EXPECT_TRUE(WaitFor([&] { return OfflineUnits(overview).size() == 3; }, 3000));
  source.Stop();
}
#endif

}  // namespace
}  // namespace veltor
