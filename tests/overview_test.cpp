// The overview's parts on their own: the source names, the gateway's JSON, the table's marking
// of stale and offline units, the alarm list's rules, the notification limit, the line shared
// with the main window, the broker's topics and the unit panel's commands.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QIcon>
#include <QTableView>
#include <QPushButton>
#include <QTemporaryDir>

#include "bus/record_format.h"
#include "overview/alarm_list.h"
#include "overview/bus_source.h"
#include "overview/desktop_notifier.h"
#include "overview/overview.h"
#include "overview/overview_source.h"
#include "overview/overview_window.h"
#include "overview/unit_table.h"
#include "support/event_loop.h"
#include "support/fake_com_port.h"
#include "support/feedback_recorder.h"
#include "support/mock_clock.h"
#include "console/form.h"
#ifdef VELTOR_OVERVIEW_BROKER
#include "gateway/mqtt_client.h"
#include "overview/broker_source.h"
#endif

namespace veltor {
namespace {

TEST(OverviewSourceTest, ReadsBusAndBrokerSourcesAndRefusesWhatCannotBeOne) {
  struct Case {
    const char* Text;
    bool Ok;
    const char* Port;  // or the broker URL
    const char* Rest;  // the numbers as given back, or the prefix
  };
  const Case cases[] = {
      {"bus:/dev/ttyUSB0:7,8,12-15", true, "/dev/ttyUSB0", "7,8,12,13,14,15"},
      {"bus:tcp://10.0.0.5:4001:7", true, "tcp://10.0.0.5:4001", "7"},
      {"bus:/dev/ttyUSB0:7,0", false, "", ""},
      {"bus:/dev/ttyUSB0:", false, "", ""},
      {"bus::7", false, "", ""},
      {"bus:7", false, "", ""},
      {"mqtt://broker.plant/plant/hall2", true, "mqtt://broker.plant", "plant/hall2"},
      {"mqtts://broker.plant:8884/veltor", true, "mqtts://broker.plant:8884", "veltor"},
      {"mqtt://broker.plant", false, "", ""},
      {"mqtt://broker.plant/", false, "", ""},
      {"mqtt://broker.plant/plant/+", false, "", ""},
      {"mqtt://user:secret@broker.plant/veltor", false, "", ""},
      {"http://broker.plant/veltor", false, "", ""},
  };
  for (const Case& c : cases) {
    std::string problem;
    const auto source = ParseOverviewSource(c.Text, &problem);
    ASSERT_EQ(source.has_value(), c.Ok) << c.Text << ": " << problem;
    if (!c.Ok) {
      EXPECT_FALSE(problem.empty()) << c.Text;
      continue;
    }
    if (source->What == OverviewSource::Kind::Bus) {
      EXPECT_EQ(source->Port.toStdString(), c.Port);
      EXPECT_EQ(source->Text().toStdString(), std::string("bus:") + c.Port + ":" + c.Rest);
    } else {
      EXPECT_EQ(source->BrokerUrl, c.Port);
      EXPECT_EQ(source->Prefix, c.Rest);
    }
  }
}

RotationRecord Healthy(std::int32_t number, std::int64_t rotation) {
  RotationRecord r;
  r.Number = number;
  r.Rotation = rotation;
  r.Wall = QDateTime::fromMSecsSinceEpoch(1'766'000'000'123, Qt::UTC);
  r.Phase = {41, 42, 40};
  r.Starter = 1;
  r.Mode = 1;
  r.Asymmetry = AlarmReport{0, 41, 41, 42};
  r.Overcurrent = AlarmReport{1, 39, 141, 40};
  r.Protection = 100;
  r.Counters = {8, 7, 1};
  return r;
}

TEST(StateJsonTest, TheGatewaysStateReadsBackWithItsNameAndAnythingElseIsNoState) {
  std::string json = RecordToJson(Healthy(7, 3));
  json.insert(json.size() - 1, R"(,"name":"Pump 3","location":"Hall 2, bay 4")");
  UnitLabels labels;
  const auto r = RecordFromStateJson(json, 7, &labels);
  ASSERT_TRUE(r);
  EXPECT_EQ(RecordToJson(*r), RecordToJson(Healthy(7, 3)));
  EXPECT_EQ(labels.Name, QStringLiteral("Pump 3"));
  EXPECT_EQ(labels.Location, QStringLiteral("Hall 2, bay 4"));

  RotationRecord silent;
  silent.Number = 8;
  silent.EndLink = LinkState::NoConnection;
  const auto unread = RecordFromStateJson(RecordToJson(silent), 8, nullptr);
  ASSERT_TRUE(unread);
  EXPECT_FALSE(unread->Phase[0] || unread->Starter || unread->Overcurrent || unread->Protection);
  EXPECT_EQ(unread->EndLink, LinkState::NoConnection);

  for (const std::string& bad : {RecordToJson(Healthy(7, 3)) /* another number */, std::string("{"),
                                 std::string("[1,2]"), std::string(R"({"number":"8"})"), std::string()}) {
    EXPECT_FALSE(RecordFromStateJson(bad, 8, nullptr)) << bad;
  }
}

TEST(CommandResultTest, TheGatewaysResultInWords) {
  EXPECT_EQ(CommandResultText(R"({"number":8,"command":"protection","request":63,"ok":true,"protection":63})"),
            QStringLiteral("done: protection current 63 A"));
  EXPECT_EQ(CommandResultText(R"({"number":8,"command":"starter","ok":true,"starter":"on"})"),
            QStringLiteral("done: starter on"));
  EXPECT_EQ(CommandResultText(R"({"number":8,"command":"starter","ok":false,"error":"the unit is in local control"})"),
            QStringLiteral("not done: the unit is in local control"));
  EXPECT_EQ(CommandResultText("not json"), QStringLiteral("not json"));
}

TEST(UnitTableTest, ValuesOlderThanTwoRotationsAreGreyedWithTheirAgeAndOfflineSaysSoInWordsAndIcon) {
  test::MockClock clock;
  UnitTable table(clock);
  const UnitKey seven{QStringLiteral("line1"), 7};
  const UnitKey eight{QStringLiteral("line1"), 8};
  table.Row(eight);
  table.Record(seven, Healthy(7, 1), {});
  const QModelIndex age = table.index(0, UnitTable::Age);  // unit 8's row came first
  const QModelIndex sevenAge = table.index(1, UnitTable::Age);
  EXPECT_EQ(table.data(age, Qt::DisplayRole).toString(), QStringLiteral("no data yet"));
  EXPECT_TRUE(table.data(age, Qt::ForegroundRole).isValid()) << "nothing yet is never fresh";

  // Two units on the bus: a rotation comes round every 3.52 s.
  ASSERT_EQ(table.RotationPeriodUs(seven.Bus), 2 * UnitTable::kRotationUs);
  clock.Advance(4 * UnitTable::kRotationUs);
  EXPECT_FALSE(table.data(sevenAge, Qt::ForegroundRole).isValid());
  EXPECT_EQ(table.data(sevenAge, Qt::DisplayRole).toString(), QStringLiteral("7 s"));
  clock.Advance(1000);
  EXPECT_TRUE(table.data(sevenAge, Qt::ForegroundRole).isValid());
  EXPECT_EQ(table.data(sevenAge, Qt::DisplayRole).toString(), QStringLiteral("7 s old"));
  EXPECT_EQ(table.data(table.index(1, UnitTable::PhaseB), Qt::DisplayRole).toString(), QStringLiteral("42"));
  EXPECT_EQ(table.data(table.index(1, UnitTable::Alarms), Qt::DisplayRole).toString(), QStringLiteral("overcurrent"));
  // A rotation that read nothing keeps the values before it, greyed with their age.
  RotationRecord nothing;
  nothing.Number = 7;
  nothing.EndLink = LinkState::NoConnection;
  table.Record(seven, nothing, {});
  EXPECT_EQ(table.data(table.index(1, UnitTable::PhaseB), Qt::DisplayRole).toString(), QStringLiteral("42"));
  EXPECT_EQ(table.data(sevenAge, Qt::DisplayRole).toString(), QStringLiteral("7 s old"));
  EXPECT_TRUE(table.Rows()[1].Offline());
  RotationRecord fresh = Healthy(7, 2);
  fresh.Wall = QDateTime::fromMSecsSinceEpoch(clock.WallMs(), Qt::UTC);
  table.Record(seven, fresh, {});
  EXPECT_EQ(table.data(sevenAge, Qt::DisplayRole).toString(), QStringLiteral("0 s"));
  EXPECT_FALSE(table.data(sevenAge, Qt::ForegroundRole).isValid());

  // A retained state is as old as its own time says, whenever it arrives.
  RotationRecord retained = Healthy(7, 3);
  retained.Wall = QDateTime::fromMSecsSinceEpoch(clock.WallMs() - 60'000, Qt::UTC);
  table.Record(seven, retained, {});
  EXPECT_EQ(table.data(sevenAge, Qt::DisplayRole).toString(), QStringLiteral("60 s old"));

  const QModelIndex link = table.index(1, UnitTable::Link);
  EXPECT_EQ(table.data(link, Qt::DisplayRole).toString(), QStringLiteral("online"));
  EXPECT_FALSE(table.data(link, Qt::DecorationRole).isValid());
  table.Availability(seven, false, QStringLiteral("no connection"));
  EXPECT_EQ(table.data(link, Qt::DisplayRole).toString(), QStringLiteral("OFFLINE (no connection)"));
  EXPECT_FALSE(table.data(link, Qt::DecorationRole).value<QIcon>().isNull());
  EXPECT_TRUE(table.data(link, Qt::BackgroundRole).isValid());
  table.Availability(seven, true, {});
  table.Gateway(QStringLiteral("line1"), false);
  EXPECT_EQ(table.data(link, Qt::DisplayRole).toString(), QStringLiteral("OFFLINE (gateway offline)"));
}

TEST(UnitTableTest, TheFiltersShowAlarmsOnlyOrOfflineOnlyAndFollowTheValues) {
  test::MockClock clock;
  UnitTable table(clock);
  UnitFilter filter(table);
  RotationRecord quiet = Healthy(7, 1);
  quiet.Overcurrent->Flag = 0;
  table.Record({QStringLiteral("b"), 7}, quiet, {});
  table.Record({QStringLiteral("b"), 8}, Healthy(8, 1), {});
  table.Availability({QStringLiteral("b"), 12}, false, {});
  filter.SetShow(UnitFilter::Show::AlarmsOnly);
  ASSERT_EQ(filter.rowCount(), 1);
  EXPECT_EQ(filter.data(filter.index(0, UnitTable::Number)).toInt(), 8);
  table.Record({QStringLiteral("b"), 7}, Healthy(7, 2), {});
  EXPECT_EQ(filter.rowCount(), 2);
  filter.SetShow(UnitFilter::Show::OfflineOnly);
  ASSERT_EQ(filter.rowCount(), 1);
  EXPECT_EQ(filter.data(filter.index(0, UnitTable::Number)).toInt(), 12);
  filter.SetShow(UnitFilter::Show::All);
  filter.sort(UnitTable::Number, Qt::DescendingOrder);
  EXPECT_EQ(filter.data(filter.index(0, UnitTable::Number)).toInt(), 12);
}

TEST(AlarmListTest, AnAlarmStaysUntilClearedAndAcknowledgedInEitherOrder) {
  AlarmList list;
  std::vector<QString> acknowledged;
  list.OnAcknowledged = [&](const AlarmEntry& e, const QString& user, const QDateTime&) {
    acknowledged.push_back(user + ": " + AlarmList::Describe(e));
  };
  const UnitKey seven{QStringLiteral("line1"), 7};
  const UnitKey eight{QStringLiteral("line1"), 8};
  const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(1'766'000'000'000);
  EXPECT_TRUE(list.Raise(seven, AlarmKind::Overcurrent, {1, 150, 151, 149}, t0));
  EXPECT_FALSE(list.Raise(seven, AlarmKind::Overcurrent, {1, 155, 151, 149}, t0.addSecs(14))) << "raised once";
  EXPECT_TRUE(list.Raise(seven, AlarmKind::Asymmetry, {1, 10, 40, 41}, t0));
  EXPECT_TRUE(list.Raise(eight, AlarmKind::Overcurrent, {1, 90, 91, 92}, t0));
  ASSERT_EQ(list.rowCount(), 3);

  // An alarm that comes and goes before anyone looks keeps one entry and counts.
  list.Clear(eight, AlarmKind::Overcurrent, {0, 40, 40, 40}, t0.addSecs(14));
  EXPECT_TRUE(list.Raise(eight, AlarmKind::Overcurrent, {1, 95, 91, 92}, t0.addSecs(28)));
  ASSERT_EQ(list.rowCount(), 3);
  EXPECT_FALSE(list.Entries()[2].Cleared);
  EXPECT_EQ(list.data(list.index(2, AlarmList::State), Qt::DisplayRole).toString(),
            QStringLiteral("ACTIVE, not acknowledged (raised 2 times)"));

  // Cleared before anyone saw it: stays, unacknowledged, with both times and values.
  list.Clear(seven, AlarmKind::Overcurrent, {0, 40, 41, 40}, t0.addSecs(30));
  ASSERT_EQ(list.rowCount(), 3);
  EXPECT_EQ(list.data(list.index(0, AlarmList::State), Qt::DisplayRole).toString(),
            QStringLiteral("cleared, not acknowledged"));
  EXPECT_EQ(list.data(list.index(0, AlarmList::ClearedValues), Qt::DisplayRole).toString(), QStringLiteral("40/41/40 A"));
  list.Acknowledge(0, QStringLiteral("alice"), t0.addSecs(40));
  ASSERT_EQ(list.rowCount(), 2);
  ASSERT_EQ(acknowledged.size(), 1u);
  EXPECT_TRUE(acknowledged[0].startsWith(QStringLiteral("alice: overcurrent alarm of unit 7 on line1")));
  EXPECT_TRUE(acknowledged[0].contains(QStringLiteral("150/151/149 A")) && acknowledged[0].contains(QStringLiteral("cleared")));

  // Acknowledged while active: stays until it clears; once raised again it is a new entry.
  list.AcknowledgeAll(QStringLiteral("bob"), t0.addSecs(50));
  EXPECT_EQ(acknowledged.size(), 3u);
  EXPECT_EQ(list.rowCount(), 2);
  EXPECT_EQ(list.Unacknowledged(), 0);
  list.Acknowledge(0, QStringLiteral("bob"), t0.addSecs(51));
  EXPECT_EQ(acknowledged.size(), 3u) << "an acknowledged entry is not acknowledged again";
  list.Clear(seven, AlarmKind::Asymmetry, {0, 40, 40, 41}, t0.addSecs(60));
  ASSERT_EQ(list.rowCount(), 1);
  EXPECT_EQ(list.Entries()[0].Unit, eight);
  EXPECT_TRUE(list.Raise(seven, AlarmKind::Asymmetry, {1, 10, 40, 41}, t0.addSecs(70)));
  EXPECT_EQ(list.Unacknowledged(), 1);
}

TEST(NotificationLimiterTest, OnePerUnitPerMinute) {
  test::MockClock clock;
  NotificationLimiter limiter(clock);
  EXPECT_TRUE(limiter.Allow(QStringLiteral("unit 7 on a")));
  EXPECT_TRUE(limiter.Allow(QStringLiteral("unit 8 on a")));
  clock.Advance(NotificationLimiter::kIntervalUs - 1);
  EXPECT_FALSE(limiter.Allow(QStringLiteral("unit 7 on a")));
  clock.Advance(1);
  EXPECT_TRUE(limiter.Allow(QStringLiteral("unit 7 on a")));
  EXPECT_FALSE(limiter.Allow(QStringLiteral("unit 7 on a")));
  EXPECT_TRUE(limiter.Allow(QStringLiteral("unit 8 on a"))) << "a refusal of another unit moves nothing";
}

TEST(OverviewTest, NotifiedOnlyWhenNotInFrontNorTurnedOffAndAcknowledgementsAreJournalledWithTheUser) {
  test::MockClock clock;
  Overview overview(clock);
  overview.SetUser(QStringLiteral("alice"));
  QStringList journal;
  overview.JournalEntry = [&](const QString& text) { journal << text; };
  const UnitKey seven{QStringLiteral("line1"), 7};
  // In front of the operator: nothing goes to the desktop, and the minute is not used up.
  overview.Watching = [] { return true; };
  overview.AlarmChange(seven, AlarmKind::Asymmetry, true, {1, 10, 40, 40}, clock.WallMs());
  EXPECT_EQ(overview.Notifier.Offered(), 0);
  overview.Watching = [] { return false; };
  overview.AlarmChange(seven, AlarmKind::Asymmetry, false, {0, 40, 40, 40}, clock.WallMs());
  overview.AlarmChange(seven, AlarmKind::Asymmetry, true, {1, 10, 40, 40}, clock.WallMs());
  EXPECT_EQ(overview.Notifier.Offered(), 1);
  overview.Acknowledge(0);
  overview.AlarmChange(seven, AlarmKind::Asymmetry, false, {0, 40, 40, 40}, clock.WallMs());
  journal.clear();
  // Turned off: nothing at all.
  overview.Notifier.SetEnabled(false);
  clock.Advance(NotificationLimiter::kIntervalUs);
  overview.AlarmChange(seven, AlarmKind::Overcurrent, true, {1, 150, 150, 150}, clock.WallMs());
  overview.UnitAvailability(seven, true, {}, clock.WallMs());
  overview.UnitAvailability(seven, false, QStringLiteral("no connection"), clock.WallMs());
  EXPECT_EQ(overview.Notifier.Offered(), 1);
  overview.AcknowledgeAll();
  ASSERT_EQ(journal.size(), 1);
  EXPECT_TRUE(journal[0].startsWith(QStringLiteral("alarm acknowledged by alice at "))) << journal[0].toStdString();
  EXPECT_TRUE(journal[0].contains(QStringLiteral("overcurrent alarm of unit 7 on line1")));
}

// The line: the window's survey or search takes it from the overview at once.
TEST(BusSourceTest, TheWindowTakesTheLineBackAndTheOverviewWaitsUntilItIsFree) {
  test::FakeComPort port;
  test::FeedbackRecorder feedback;
  TForm1 form(port, feedback);
  Overview overview;
  BusSource source(form, QStringLiteral("COM2"), {7, 8}, overview);
  source.Start();
  ASSERT_TRUE(source.Polling()) << overview.Status().toStdString();
  EXPECT_TRUE(port.IsOpen);
  EXPECT_EQ(port.Port(), QStringLiteral("COM2"));
  EXPECT_TRUE(form.LineLent());
  EXPECT_TRUE(form.Engine.SurveyActive);
  EXPECT_EQ(form.Edit4->text(), QStringLiteral("Overview polls the bus; Start takes over"));
  EXPECT_EQ(form.Button1->text(), QStringLiteral("Start"));

  // Start in the window surveys its own device, not the bus's.
  form.MaskEdit1->SetEditText(QStringLiteral("005"));
  form.Guarded([&] { form.Button1Click(nullptr); });
  EXPECT_FALSE(source.Polling());
  EXPECT_FALSE(form.LineLent());
  EXPECT_EQ(form.Button1->text(), QStringLiteral("Stop"));
  EXPECT_EQ(form.Engine.DeviceNumberAsTyped(), "005");
  EXPECT_TRUE(overview.Status().startsWith(QStringLiteral("Paused"))) << overview.Status().toStdString();

  // The window's stop frees the line, and the overview takes it at its next look.
  form.Guarded([&] { form.Button1Click(nullptr); });
  EXPECT_FALSE(source.Polling());
  test::RunEvents(BusSource::kRetryMs + 300);
  EXPECT_TRUE(source.Polling()) << overview.Status().toStdString();

  // A port picked in the window stays the window's: the overview waits until its own is back.
  form.ComboBox1->SetItemIndex(form.ComboBox1->findText(QStringLiteral("COM1")));
  form.Guarded([&] { form.ComboBox1Click(nullptr); });
  EXPECT_FALSE(source.Polling());
  EXPECT_EQ(port.Port(), QStringLiteral("COM1"));
  test::RunEvents(BusSource::kRetryMs + 300);
  EXPECT_FALSE(source.Polling());
  EXPECT_EQ(port.Port(), QStringLiteral("COM1"));
  EXPECT_TRUE(overview.Status().startsWith(QStringLiteral("Paused: the main window uses COM1")))
      << overview.Status().toStdString();
  form.ComboBox1->SetItemIndex(form.ComboBox1->findText(QStringLiteral("COM2")));
  form.Guarded([&] { form.ComboBox1Click(nullptr); });
  test::RunEvents(BusSource::kRetryMs + 300);
  EXPECT_TRUE(source.Polling());

  // So does a number search; and Stop gives the window its engine back.
  form.Guarded([&] { form.Button6Click(nullptr); });
  EXPECT_FALSE(source.Polling());
  EXPECT_TRUE(form.Engine.SearchActive);
  form.Guarded([&] { form.Button1Click(nullptr); });
  source.Stop();
  test::RunEvents(BusSource::kRetryMs + 300);
  EXPECT_FALSE(source.Polling());
  EXPECT_FALSE(form.LineLent());
  EXPECT_TRUE(feedback.Events.empty());
}

TEST(OverviewWindowTest, SizeColumnsSortFilterAndTheNotificationSettingAreThereAgainNextTime) {
  Overview overview;
  overview.UnitKnown({QStringLiteral("b"), 7});
  {
    OverviewWindow window(overview);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Veltor \u2014 Overview"));
    window.resize(900, 420);
    window.UnitView()->horizontalHeader()->setSectionHidden(UnitTable::Location, true);
    window.UnitView()->sortByColumn(UnitTable::Age, Qt::DescendingOrder);
    window.ShowBox()->setCurrentIndex(2);
    window.NotificationsBox()->setChecked(false);
    EXPECT_FALSE(overview.Notifier.Enabled());
  }
  overview.Notifier.SetEnabled(true);
  OverviewWindow again(overview);
  EXPECT_EQ(again.size(), QSize(900, 420));
  EXPECT_TRUE(again.UnitView()->horizontalHeader()->isSectionHidden(UnitTable::Location));
  EXPECT_EQ(again.UnitView()->horizontalHeader()->sortIndicatorSection(), UnitTable::Age);
  EXPECT_EQ(again.Filter().Showing(), UnitFilter::Show::OfflineOnly);
  EXPECT_FALSE(again.NotificationsBox()->isChecked());
  EXPECT_FALSE(overview.Notifier.Enabled());
}

#ifdef VELTOR_OVERVIEW_BROKER
TEST(BrokerSourceTest, TheGatewaysTopicsFillTheTableAndTheListAndNothingElseDoes) {
  Overview overview;
  BrokerSource source(MqttSettings{}, "plant/hall2", overview);
  std::string state = RecordToJson(Healthy(7, 3));
  state.insert(state.size() - 1, R"(,"name":"Pump 3")");
  source.Message("plant/hall2/line1/gateway", "online");
  source.Message("plant/hall2/line1/7/state", state);
  source.Message("plant/hall2/line1/7/availability", "online");
  source.Message("plant/hall2/line1/8/availability", "offline");
  source.Message("plant/hall2/line1/7/event",
                 R"({"number":7,"event":"alarm_raised","alarm":"overcurrent","phase_a":150,"phase_b":151,"phase_c":149,"time":"2027-01-04T02:31:00.000Z"})");
  // None of these is a unit of ours.
  source.Message("plant/hall3/line1/9/state", RecordToJson(Healthy(9, 1)));
  source.Message("plant/hall2/line1/007/state", RecordToJson(Healthy(7, 1)));
  source.Message("plant/hall2/line1/256/availability", "online");
  source.Message("plant/hall2/line1/9/state", RecordToJson(Healthy(7, 1)));
  source.Message("plant/hall2/line1/7/event", R"({"number":7,"event":"alarm_raised","alarm":"flood"})");

  ASSERT_EQ(overview.Units.Rows().size(), 2u);
  const UnitRow* seven = overview.Units.Find({QStringLiteral("line1"), 7});
  ASSERT_TRUE(seven && seven->Last);
  EXPECT_EQ(seven->Labels.Name, QStringLiteral("Pump 3"));
  EXPECT_EQ(seven->Last->Rotation, 3);
  EXPECT_TRUE(overview.Units.Find({QStringLiteral("line1"), 8})->Offline());
  ASSERT_EQ(overview.Alarms.Entries().size(), 1u);
  EXPECT_EQ(overview.Alarms.Entries()[0].RaisedValues.PhaseB, 151);
  EXPECT_EQ(overview.Alarms.Entries()[0].Raised.toMSecsSinceEpoch(),
            QDateTime::fromString(QStringLiteral("2027-01-04T02:31:00.000Z"), Qt::ISODateWithMs).toMSecsSinceEpoch());

  source.Message("plant/hall2/line1/gateway", "offline");
  EXPECT_TRUE(seven->Offline());
}

TEST(UnitPanelTest, CommandsOnlyToAGatewayThatTakesThemAndOnlyOnceConfirmed) {
  Overview overview;
  const UnitKey seven{QStringLiteral("line1"), 7};
  overview.GatewayAvailability(seven.Bus, true);
  overview.UnitRecord(seven, Healthy(7, 1), {});
  overview.UnitAvailability(seven, true, {}, 0);
  UnitPanel panel(overview, seven);
  std::vector<std::string> sent;
  panel.SendCommand = [&](const UnitKey&, const QString& command, const QString& payload) {
    sent.push_back((command + " " + payload).toStdString());
    return true;
  };
  QStringList questions;
  bool answer = false;
  panel.Confirm = [&](const QString& question) {
    questions << question;
    return answer;
  };
  auto button = [&](const char* text) {
    for (QPushButton* b : panel.findChildren<QPushButton*>()) {
      if (b->text() == QLatin1String(text)) return b;
    }
    return static_cast<QPushButton*>(nullptr);
  };
  ASSERT_TRUE(button("Start starter"));
  EXPECT_FALSE(button("Start starter")->isEnabled()) << "the gateway has not said it takes commands";

  overview.GatewayCommands(seven.Bus, true);
  panel.Refresh();
  ASSERT_TRUE(button("Start starter")->isEnabled());
  button("Start starter")->click();
  EXPECT_TRUE(sent.empty()) << "not confirmed";
  ASSERT_EQ(questions.size(), 1);
  EXPECT_TRUE(questions[0].contains(QStringLiteral("unit 7 on line1"))) << questions[0].toStdString();
  answer = true;
  button("Set protection")->click();
  EXPECT_EQ(sent, (std::vector<std::string>{"protection 5"}));

  overview.GatewayAvailability(seven.Bus, false);
  panel.Refresh();
  EXPECT_FALSE(button("Stop starter")->isEnabled());
}
#endif

}  // namespace
}  // namespace veltor
