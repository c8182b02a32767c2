// veltor-cli watch at the line's pace against an eight-unit simulated bus that keeps the line's
// real timing (characters at the rate, the units' turnaround, collisions counted): no request
// may overlap a reply, every value must be the unit's own, and a silent unit may cost the
// others no more than its time-out.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "support/cli_process.h"
#include "support/sim_process.h"

namespace veltor::pace_e2e {
namespace {

constexpr int kUnits = 8;

// Unit k carries 40 + 5k A on phase A (one more on B, two more on C), so a reading of another
// unit is told apart beyond the simulator's 2 % noise; its protection current is 100 + k A, and
// the even units are in local control.
int LoadOf(int unit, int phase) { return 40 + 5 * unit + phase; }
int ProtectionOf(int unit) { return 100 + unit; }
const char* ModeOf(int unit) { return unit % 2 == 0 ? "local" : "remote"; }

struct BusWatch {
  test::CliRun Run;
  std::map<int, std::vector<QJsonObject>> Records;  // by unit, in order
  QHash<QString, QString> SimStatus;
};

class LinePaceEndToEnd : public ::testing::Test {
 protected:
  // Starts the bus at `baud`, sets every unit's values, runs watch with `watchArgs` for
  // `seconds`, then reads the simulator's counters.
  BusWatch Watch(int baud, double seconds, const QStringList& simSetup = {}) {
    BusWatch result;
    sim = std::make_unique<test::SimProcess>(
        QStringLiteral(VELTOR_SIM_PROGRAM),
        QStringList{"--number", "1-8", "--rate", QString::number(baud), "--quiet"});
    if (!sim->Start()) {
      ADD_FAILURE() << sim->Error().toStdString();
      return result;
    }
    for (int unit = 1; unit <= kUnits; ++unit) {
      Tell(QStringLiteral("load %1 %2 %3 %4").arg(unit).arg(LoadOf(unit, 0)).arg(LoadOf(unit, 1)).arg(LoadOf(unit, 2)));
      Tell(QStringLiteral("protection %1 %2").arg(unit).arg(ProtectionOf(unit)));
      Tell(QStringLiteral("mode %1 %2").arg(unit).arg(QLatin1String(ModeOf(unit))));
    }
    for (const QString& command : simSetup) Tell(command);
    result.Run = test::RunCliProgram(
        QStringLiteral(VELTOR_CLI_PROGRAM),
        {"watch", "-p", sim->PtyPath(), "-b", QString::number(baud), "-n", "1-8", "--interval", "line", "--duration",
         QString::number(seconds), "--format", "json"},
        static_cast<int>(seconds * 1000) + 30000);
    for (const QString& line : result.Run.Out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
      const QJsonObject record = QJsonDocument::fromJson(line.toUtf8()).object();
      result.Records[record[QLatin1String("number")].toInt()].push_back(record);
    }
    result.SimStatus = sim->Status();
    return result;
  }

  void Tell(const QString& command) {
    ASSERT_TRUE(sim->Command(command).startsWith(QLatin1String("ok"))) << command.toStdString();
  }

  static qint64 TimeMs(const QJsonObject& record) {
    return QDateTime::fromString(record[QLatin1String("time")].toString(), Qt::ISODateWithMs).toMSecsSinceEpoch();
  }

  // Every value of every record is its unit's own, the plan's values only where the plan asks.
  static void ExpectTheUnitsOwnValues(const BusWatch& watch, std::size_t leastRecords) {
    for (int unit = 1; unit <= kUnits; ++unit) {
      SCOPED_TRACE("unit " + std::to_string(unit));
      const auto found = watch.Records.find(unit);
      ASSERT_NE(found, watch.Records.end());
      EXPECT_GE(found->second.size(), leastRecords);
      for (const QJsonObject& r : found->second) {
        const int rotation = r[QLatin1String("rotation")].toInt();
        SCOPED_TRACE("rotation " + std::to_string(rotation));
        EXPECT_EQ(r[QLatin1String("link")].toString(), QLatin1String("ok"));
        EXPECT_EQ(r[QLatin1String("errors")].toInt(), 0) << "a reply was missed";
        EXPECT_EQ(r[QLatin1String("requests")].toInt(), r[QLatin1String("replies")].toInt());
        const char* phases[] = {"phase_a", "phase_b", "phase_c"};
        const char* asymmetry[] = {"asymmetry_a", "asymmetry_b", "asymmetry_c"};
        for (int p = 0; p < 3; ++p) {
          EXPECT_NEAR(r[QLatin1String(phases[p])].toDouble(-1), LoadOf(unit, p), 2) << phases[p];
          EXPECT_NEAR(r[QLatin1String(asymmetry[p])].toDouble(-1), LoadOf(unit, p), 2) << asymmetry[p];
        }
        EXPECT_EQ(r[QLatin1String("starter")].toString(), QLatin1String("on"));
        EXPECT_EQ(r[QLatin1String("asymmetry_alarm")].toBool(true), false);
        EXPECT_EQ(r[QLatin1String("overcurrent_alarm")].toBool(true), false);
        // The default plan: control mode and protection current every 4th rotation, from the first.
        const bool slowAsked = (rotation - 1) % 4 == 0;
        if (slowAsked) {
          EXPECT_EQ(r[QLatin1String("mode")].toString(), QLatin1String(ModeOf(unit)));
          EXPECT_EQ(r[QLatin1String("protection")].toInt(), ProtectionOf(unit));
        } else {
          EXPECT_TRUE(r[QLatin1String("mode")].isNull()) << "a value not asked is not carried over";
          EXPECT_TRUE(r[QLatin1String("protection")].isNull());
        }
      }
    }
  }

  std::unique_ptr<test::SimProcess> sim;
};

TEST_F(LinePaceEndToEnd, EightUnitsAt9600And2400WithoutACollisionAndEveryValueTheirOwn) {
  struct Case {
    int Baud;
    double Seconds;
    std::size_t LeastRecords;
  };
  // At 220 ms a request, an eight-unit bus gives each unit one record every 14 s. The long run
  // sets VELTOR_LINE_PACE_SECONDS (300: five minutes at each rate).
  const double longRun = qEnvironmentVariableIntValue("VELTOR_LINE_PACE_SECONDS");
  std::vector<Case> cases{{9600, 10, 3}, {2400, 16, 1}};
  if (longRun > 0) cases = {{9600, longRun, static_cast<std::size_t>(longRun / 3.5)}, {2400, longRun, static_cast<std::size_t>(longRun / 12)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Baud) + " baud");
    const BusWatch watch = Watch(c.Baud, c.Seconds);
    EXPECT_EQ(watch.Run.Status, 0) << watch.Run.Err.toStdString();
    ASSERT_FALSE(watch.SimStatus.isEmpty());
    EXPECT_EQ(watch.SimStatus.value(QStringLiteral("counters.collisions")), QStringLiteral("0"));
    EXPECT_EQ(watch.SimStatus.value(QStringLiteral("counters.collided")), QStringLiteral("0"));
    EXPECT_EQ(watch.SimStatus.value(QStringLiteral("counters.intact")),
              watch.SimStatus.value(QStringLiteral("counters.replies")));
    ExpectTheUnitsOwnValues(watch, c.LeastRecords);
  }
}

TEST_F(LinePaceEndToEnd, ASilentUnitCostsTheOthersAtMostItsTimeOut) {
  const BusWatch watch = Watch(9600, 14, {"silent 4 on"});
  EXPECT_EQ(watch.Run.Status, 1) << "unit 4 never answered";
  EXPECT_EQ(watch.SimStatus.value(QStringLiteral("counters.collisions")), QStringLiteral("0"));
  const auto& silent = watch.Records.at(4);
  const auto& before = watch.Records.at(3);
  const auto& after = watch.Records.at(5);
  const auto& next = watch.Records.at(6);
  for (const QJsonObject& r : silent) EXPECT_EQ(r[QLatin1String("link")].toString(), QLatin1String("no_connection"));
  EXPECT_LT(silent.size() * 2, after.size()) << "its turns are passed over";

  // Round by round, the time from unit 3's record to unit 5's (unit 5's rotation and whatever
  // unit 4 took) against the time from unit 5's to unit 6's (unit 6's rotation, the same plan).
  // The longest a poll of this bus waits for its reply: 26 + 28 characters and the margin.
  const qint64 timeoutMs = 82;
  const std::size_t rounds = std::min({before.size(), after.size(), next.size()});
  ASSERT_GE(rounds, 5u);
  for (std::size_t k = 2; k < rounds; ++k) {  // the first rounds ask it whole, before it counts as silent
    SCOPED_TRACE("round " + std::to_string(k + 1));
    const qint64 across = TimeMs(after[k]) - TimeMs(before[k]);
    const qint64 alone = TimeMs(next[k]) - TimeMs(after[k]);
    EXPECT_LE(across, alone + timeoutMs + 25);
  }
}

}  // namespace
}  // namespace veltor::pace_e2e
