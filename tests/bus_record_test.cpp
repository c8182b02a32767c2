// Device number lists and the JSON / CSV form of a device record.

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <stdexcept>
#include <tuple>

#include "bus/bus_poller.h"
#include "bus/record_format.h"
#include "rotation/link_state.h"
#include "rotation/rotation_record.h"

namespace veltor {
namespace {

// Checks the text forms at the edges of the bus code: device number lists coming in, and rotation
// records and link states going out. Lists are parsed to numbers or must throw with the bad item
// quoted. Records are built by hand and turned into JSON, which is parsed again and compared field
// by field, and into CSV, which is compared as whole lines. No poller or port runs here.
TEST(NumberList, ReadsItemsAndRangesInOrderWithoutRepeats) {
  struct Case {
    const char* text;
    std::vector<std::int32_t> numbers;
  } cases[] = {
      {"7", {7}},
      {"007", {7}},  // leading zeros are decimal, not octal
      {"7,8,12-15", {7, 8, 12, 13, 14, 15}},
      {" 12 , 3 - 4 ", {12, 3, 4}},
      {"8,7,8,7-9", {8, 7, 9}},
      {"1,255", {1, 255}},
      {"5-5", {5}},
  };
  // Order is that of first appearance: in "8,7,8,7-9" the second 8 is dropped and the range adds
  // only 9, giving 8, 7, 9.
  for (const Case& c : cases) EXPECT_EQ(ParseNumberList(c.text), c.numbers) << c.text;
  EXPECT_EQ(ParseNumberList("1-255").size(), 255u);
}

TEST(NumberList, RejectsWhatIsNotADeviceNumberNamingTheItem) {
  struct Case {
    const char* text;
    const char* named;  // the part of the message that points at the bad item
  } cases[] = {
      {"", "''"},          {"0", "'0'"},         {"256", "'256'"},   {"7,,8", "''"},
      {"7,", "''"},        {"x", "'x'"},         {"-3", "'-3'"},     {"15-12", "'15-12'"},
      {"1-300", "'1-300'"}, {"0x10", "'0x10'"}, {"7.5", "'7.5'"},   {"1-2-3", "'1-2-3'"},
  };
  // The quotes are part of what is looked for, so an empty item has to show as ''. A bad range is
  // named whole: "1-300" is reported as '1-300' and not as 300.
  for (const Case& c : cases) {
    try {
      ParseNumberList(c.text);
      // Reached only when the text was accepted. An exception of another type is not caught here
      // and fails the test as well.
      ADD_FAILURE() << "accepted '" << c.text << "'";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << c.text << ": " << e.what();
    }
  }
}

// A record with every value read. Neighbouring fields differ, so two swapped columns would show in
// the output.
RotationRecord FullRecord() {
  RotationRecord r;
  r.Number = 12;
  r.Rotation = 3;
  r.Wall = QDateTime::fromMSecsSinceEpoch(1797917400123, QTimeZone::utc());  // 2026-12-22T05:30:00.123Z
  // 0 and -1 are values that were read, and have to stay apart from a phase that was not.
  r.Phase = {41, 0, -1};
  r.Starter = 2;
  r.Mode = 0;
  // The first number is the alarm flag, the other three the phases: 1 is written as true here, and
  // 0 as false in the next report.
  r.Asymmetry = AlarmReport{1, 100, 50, 200};
  r.Overcurrent = AlarmReport{0, 1, 2, 3};
  r.Protection = 60;
  r.EndLink = LinkState::NoConnection;
  r.Counters = {24, 20, 4};
  return r;
}

TEST(RecordFormat, JsonHasEveryFieldWithItsValue) {
  const std::string line = RecordToJson(FullRecord());
  // A record has to stay on one line, so that a stream of them can be split at line ends.
  EXPECT_EQ(line.find('\n'), std::string::npos);
  const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
  // Catches fields that are added or lost. The checks below cannot do that alone: toInt gives 0
  // and toBool gives false for a missing key, which would pass for phase_b and overcurrent_alarm.
  ASSERT_EQ(static_cast<std::size_t>(o.size()), RecordFieldNames().size()) << line;
  EXPECT_EQ(o["number"].toInt(), 12);
  EXPECT_EQ(o["rotation"].toInt(), 3);
  EXPECT_EQ(o["time"].toString(), "2026-12-22T05:30:00.123Z");
  EXPECT_EQ(o["phase_a"].toInt(), 41);
  EXPECT_EQ(o["phase_b"].toInt(), 0);
  EXPECT_EQ(o["phase_c"].toInt(), -1);
  EXPECT_EQ(o["starter"].toString(), "on");
  EXPECT_EQ(o["mode"].toString(), "local");
  EXPECT_EQ(o["asymmetry_alarm"].toBool(), true);
  EXPECT_EQ(o["asymmetry_a"].toInt(), 100);
  EXPECT_EQ(o["asymmetry_b"].toInt(), 50);
  EXPECT_EQ(o["asymmetry_c"].toInt(), 200);
  EXPECT_EQ(o["overcurrent_alarm"].toBool(), false);
  EXPECT_EQ(o["overcurrent_c"].toInt(), 3);
  EXPECT_EQ(o["protection"].toInt(), 60);
  EXPECT_EQ(o["link"].toString(), "no_connection");
  EXPECT_EQ(o["requests"].toInt(), 24);
  EXPECT_EQ(o["replies"].toInt(), 20);
  EXPECT_EQ(o["errors"].toInt(), 4);
}

TEST(RecordFormat, ValuesNotReadAreNullInJsonAndEmptyInCsv) {
  RotationRecord r;
  r.Number = 9;
  r.Rotation = 1;
  r.Wall = QDateTime::fromMSecsSinceEpoch(0, QTimeZone::utc());
  r.EndLink = LinkState::PortLost;
  const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(RecordToJson(r))).object();
  for (const char* field : {"phase_a", "phase_b", "phase_c", "starter", "mode", "asymmetry_alarm", "asymmetry_a",
                            "overcurrent_alarm", "overcurrent_c", "protection"}) {
    // A missing key reads as undefined, for which isNull is false, so this also proves that the
    // field is there.
    EXPECT_TRUE(o[field].isNull()) << field;
  }
  EXPECT_EQ(o["link"].toString(), "port_lost");
  // The 14 fields from phase_a to protection are empty but keep their commas, so link stays in its
  // column. The counters were never unread and show 0.
  EXPECT_EQ(RecordToCsv(r), "9,1,1970-01-01T00:00:00.000Z,,,,,,,,,,,,,,,port_lost,0,0,0");
}

TEST(RecordFormat, CsvRowLinesUpWithTheHeader) {
  EXPECT_EQ(RecordCsvHeader(),
            "number,rotation,time,phase_a,phase_b,phase_c,starter,mode,asymmetry_alarm,asymmetry_a,asymmetry_b,"
            "asymmetry_c,overcurrent_alarm,overcurrent_a,overcurrent_b,overcurrent_c,protection,link,requests,"
            "replies,errors");
  // Both lines have 21 fields in the same order. Compared as whole texts, a column moved in only
  // one of the two functions fails here.
  EXPECT_EQ(RecordToCsv(FullRecord()),
            "12,3,2026-12-22T05:30:00.123Z,41,0,-1,on,local,true,100,50,200,false,1,2,3,60,no_connection,24,20,4");
}

// One program holds the recording's rotation and the bus's record (this test links both):
// one display text and one format key per link state.
TEST(LinkStateWords, OneTextForDisplayAndOneKeyForTheFormats) {
  const std::tuple<LinkState, const char*, const char*> cases[] = {
      {LinkState::Ok, "ok", "ok"},
      {LinkState::NoConnection, "no connection", "no_connection"},
      {LinkState::PortLost, "port lost", "port_lost"},
  };
  for (const auto& [state, text, key] : cases) {
    EXPECT_STREQ(LinkStateText(state), text);
    EXPECT_STREQ(LinkStateKey(state), key);
  }
  RotationRecord rotation;
  // WorstLink has the same type as the EndLink written to the formats, so both take their words
  // from one table.
  rotation.WorstLink = LinkState::PortLost;
  EXPECT_STREQ(LinkStateText(rotation.WorstLink), "port lost");
}

}  // namespace
}  // namespace veltor
