// veltor-cli journal verify and show on a journal written by the journal itself.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimeZone>
#include <stdexcept>

#include "history/journal.h"
#include "history/journal_chain.h"
#include "exchange/settings_rule.h"
#include "cli/command_journal.h"
#include "cli/settings_sheet.h"
#include "support/cli_process.h"

namespace veltor {
namespace {

// Checks the journal commands from outside and the code behind the settings from inside. The
// CliJournal fixture writes a small journal over two days in this process; the tests then run the
// program on its folder through JournalCli, which puts "journal" ahead of the arguments, and
// compare status and output with what was written. The remaining tests start no program: they call
// the functions that read the settings group, read and write the settings sheet, and word a bus
// command's outcome for the journal.
test::CliRun JournalCli(const QStringList& args) {
  return test::RunCliProgram(QStringLiteral(VELTOR_CLI_PROGRAM), QStringList{QStringLiteral("journal")} + args);
}

// Each test gets its own copy of the journal, so the test that edits a file by hand cannot disturb
// the others.
class CliJournal : public ::testing::Test {
 protected:
  void SetUp() override {
    // The journal asks the lambda for the time, and the lambda refers to `now`, so changing `now`
    // further down moves the journal to another day. The zone is fixed at 3600 seconds, or +01:00,
    // so that the times in the output do not depend on the machine.
    QDateTime now(QDate(2026, 12, 22), QTime(10, 0), QTimeZone(3600));
    Journal journal(dir.path(), [&] { return now; });
    journal.Add(JournalKind::Survey, QStringLiteral("survey started (device 7, /dev/ttyUSB0, 9600 baud)"));
    CommandRecord record{CommandOrigin{"alice", "veltor-cli", "the command line"}, 7, QStringLiteral("/dev/ttyUSB0"),
                         QStringLiteral("protection current 30 A"), QStringLiteral("20 A"),
                         QStringLiteral("confirmed by the next reading (30 A)")};
    journal.RecordCommand(record);
    // From here on entries go to the file of 23 December. The journal ends up with two entries on
    // each day: survey and command for device 7, then command for device 17 and the alarm.
    now = now.addDays(1);
    // 17 contains the digit 7, so a filter for device 7 that merely searched the text would list
    // this entry too.
    record.Device = 17;
    journal.RecordCommand(record);
    journal.Add(JournalKind::Alarm, QStringLiteral("over-current alarm raised (device 7, /dev/ttyUSB0): A 1 A"));
  }
  QString Day(int day) const { return QDir(dir.path()).filePath(QStringLiteral("journal-2026-12-%1.csv").arg(day)); }

  QTemporaryDir dir;
};

TEST_F(CliJournal, VerifyPrintsTheLastHashAndFindsAnEdit) {
  // The chain is first checked in this process, to have a last hash that the program's output can
  // be held against.
  const ChainVerdict chain = VerifyJournalChain(dir.path());
  ASSERT_TRUE(chain.Intact);
  test::CliRun run = JournalCli({"verify", dir.path()});
  EXPECT_EQ(run.Status, 0) << run.Err.toStdString();
  EXPECT_TRUE(run.Out.contains(QStringLiteral("journal intact: 4 entries in 2 files"))) << run.Out.toStdString();
  EXPECT_TRUE(run.Out.contains(QStringLiteral("last hash: ") + chain.LastHash)) << run.Out.toStdString();
  {
    // A journal of one entry, for the singular forms "1 entry in 1 file".
    QTemporaryDir one;
    Journal(one.path()).Add(JournalKind::Survey, QStringLiteral("survey started"));
    const test::CliRun single = JournalCli({"verify", one.path()});
    EXPECT_TRUE(single.Out.contains(QStringLiteral("journal intact: 1 entry in 1 file\n"))) << single.Out.toStdString();
  }

  // The last hash kept elsewhere: still there; a hash the chain never held is a failure.
  EXPECT_EQ(JournalCli({"verify", dir.path(), "--last", chain.LastHash}).Status, 0);
  // 64 letters a have the form of a hash but are not in the chain: the check itself fails, status
  // 1. "abc" below does not have that form and counts as a wrong argument, status 2.
  run = JournalCli({"verify", dir.path(), "--last", QString(64, QLatin1Char('a'))});
  EXPECT_EQ(run.Status, 1);
  EXPECT_TRUE(run.Out.contains(QStringLiteral("--last"))) << run.Out.toStdString();
  EXPECT_EQ(JournalCli({"verify", dir.path(), "--last", "abc"}).Status, 2);

  // 30 A made 50 A by hand in the first day's file, second entry (line 3).
  QFile file(Day(22));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QByteArray text = file.readAll();
  file.close();
  // One digit is exchanged and the length stays the same, so the line still looks like a proper
  // entry and only its hash gives the change away.
  text.replace("protection current 30 A", "protection current 50 A");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(text);
  file.close();
  run = JournalCli({"verify", dir.path()});
  EXPECT_EQ(run.Status, 1);
  EXPECT_TRUE(run.Out.startsWith(QStringLiteral("journal broken at journal-2026-12-22.csv line 3 ("))) << run.Out.toStdString();
  run = JournalCli({"verify", dir.path(), "--format", "json"});
  EXPECT_EQ(run.Status, 1);
  const QJsonObject json = QJsonDocument::fromJson(run.Out.toUtf8()).object();
  // The default of true makes a missing "intact" field fail the test instead of passing for false.
  EXPECT_FALSE(json[QStringLiteral("intact")].toBool(true));
  EXPECT_EQ(json[QStringLiteral("line")].toInt(), 3);
  EXPECT_EQ(json[QStringLiteral("file")].toString(), QStringLiteral("journal-2026-12-22.csv"));

  // A folder that is not there is status 2, not 1: nothing was found wrong with a journal, there
  // was none to check.
  EXPECT_EQ(JournalCli({"verify", dir.filePath(QStringLiteral("missing"))}).Status, 2);
}

TEST_F(CliJournal, ShowFiltersByDeviceKindAndTime) {
  // A date alone covers its whole day: --until 2026-12-22 still lists the entries of 10:00 that
  // day, and --since 2026-12-23 starts with the next day's. With a time the limit is exact:
  // 10:00:00.001 just includes entries made at 10:00:00.000. Several filters must all match, and a
  // filter that matches nothing gives an empty list with status 0.
  const struct {
    QStringList args;
    QStringList texts;  // the start of each entry listed
  } cases[] = {
      {{}, {"survey started", "protection current 30 A to device 7", "protection current 30 A to device 17",
            "over-current alarm raised (device 7"}},
      {{"--device", "7"}, {"survey started", "protection current 30 A to device 7", "over-current alarm raised"}},
      {{"--device", "17"}, {"protection current 30 A to device 17"}},
      {{"--kind", "command"}, {"protection current 30 A to device 7", "protection current 30 A to device 17"}},
      {{"--device", "7", "--kind", "command"}, {"protection current 30 A to device 7"}},
      {{"--since", "2026-12-23"}, {"protection current 30 A to device 17", "over-current alarm raised"}},
      {{"--until", "2026-12-22"}, {"survey started", "protection current 30 A to device 7"}},
      {{"--since", "2026-12-22T09:30:00+01:00", "--until", "2026-12-22T10:00:00.001+01:00"},
       {"survey started", "protection current 30 A to device 7"}},
      {{"--since", "2026-12-24"}, {}},
  };
  for (const auto& c : cases) {
    const test::CliRun run = JournalCli(QStringList{"show", "--dir", dir.path(), "--format", "json"} + c.args);
    ASSERT_EQ(run.Status, 0) << c.args.join(' ').toStdString() << ": " << run.Err.toStdString();
    const QStringList lines = run.Out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The count is compared before the texts, so an entry too many fails as well as a missing one,
    // and the loop below cannot run past the expected list.
    ASSERT_EQ(lines.size(), c.texts.size()) << c.args.join(' ').toStdString() << ":\n" << run.Out.toStdString();
    for (qsizetype i = 0; i < lines.size(); ++i) {
      const QJsonObject entry = QJsonDocument::fromJson(lines[i].toUtf8()).object();
      EXPECT_TRUE(entry[QStringLiteral("text")].toString().startsWith(c.texts[i])) << lines[i].toStdString();
      EXPECT_EQ(entry[QStringLiteral("hash")].toString().size(), 64);
    }
  }
  // Who gave the command, in every format.
  const test::CliRun csv = JournalCli({"show", "--dir", dir.path(), "--format", "csv", "--device", "17"});
  ASSERT_EQ(csv.Status, 0);
  const QStringList rows = csv.Out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0], QStringLiteral("time,kind,text,program,hash,file,line"));
  // The text holds a comma, so the CSV cell is put in quotes and must come back as one cell.
  EXPECT_TRUE(rows[1].contains(QStringLiteral("\"protection current 30 A to device 17 on /dev/ttyUSB0, before 20 A, by "
                                              "alice with veltor-cli (the command line): confirmed by the next reading "
                                              "(30 A)\"")))
      << rows[1].toStdString();
  // Without --format the entries are listed as a table, with the time in the zone of the journal's
  // clock.
  const test::CliRun table = JournalCli({"show", "--dir", dir.path(), "--kind", "alarm"});
  EXPECT_TRUE(table.Out.startsWith(QStringLiteral("2026-12-23T10:00:00.000+01:00  alarm      over-current")))
      << table.Out.toStdString();
  // An unknown kind, a time that cannot be read and device number 0 are refused with 2, and not
  // taken as filters that match nothing.
  for (const QStringList& bad : {QStringList{"--kind", "nonsense"}, QStringList{"--since", "yesterday"},
                                 QStringList{"--device", "0"}}) {
    EXPECT_EQ(JournalCli(QStringList{"show", "--dir", dir.path()} + bad).Status, 2) << bad.join(' ').toStdString();
  }
}

}  // namespace
}  // namespace veltor

namespace veltor {
namespace {

// Both commands refuse a folder that is not there and an output they cannot write, before
// they read anything.
TEST_F(CliJournal, VerifyAndShowRefuseAMissingFolderAndAnUnwritableOutput) {
  const QString missing = QDir(dir.path()).filePath(QStringLiteral("no-such-folder"));
  // The file would lie in a folder that does not exist, so it cannot be created whatever rights
  // the test runs with, root's included.
  const QString unwritable = QDir(dir.path()).filePath(QStringLiteral("no-such-folder/out.txt"));
  const QStringList commands[] = {{"verify"}, {"show", "--dir"}};  // verify names its folder, show with --dir
  for (const QStringList& command : commands) {
    const std::string name = command.first().toStdString();
    // The folder is added at the end and fits both: "verify FOLDER" and "show --dir FOLDER".
    test::CliRun run = JournalCli(command + QStringList{missing});
    EXPECT_EQ(run.Status, 2) << name;
    EXPECT_TRUE(run.Err.contains(QStringLiteral("no journal folder"))) << name << ": " << run.Err.toStdString();
    EXPECT_TRUE(run.Out.isEmpty()) << name << ": " << run.Out.toStdString();

    // This time the journal folder is good and the output alone is at fault, so the message must
    // name the other cause.
    run = JournalCli(command + QStringList{dir.path(), "--output", unwritable});
    EXPECT_EQ(run.Status, 2) << name;
    EXPECT_TRUE(run.Err.contains(QStringLiteral("cannot write"))) << name << ": " << run.Err.toStdString();
    EXPECT_FALSE(QFile::exists(unwritable)) << name;
  }
}

TEST(SettingsRuleFile, TheFirstLineThatIsNoCommentNamesTheGroup) {
  QTemporaryDir dir;
  // Each case writes the same file anew. Truncate removes the text of the case before, and the
  // file is closed when the lambda ends, so the reader finds the complete text.
  const auto write = [&](const QByteArray& text) {
    const QString path = dir.filePath(QStringLiteral("settings-group"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    return path.toStdString();
  };
  // The second case has it all at once: the comment and the blank line are passed over, the spaces
  // and the carriage return around the name are cut off, and "others" is ignored because the first
  // name counts. A file with no name in it gives no group.
  const struct {
    QByteArray text;
    std::vector<std::string> groups;
  } cases[] = {
      {"engineers\n", {"engineers"}},
      {"# who may set the protection current\n\n  engineers  \r\nothers\n", {"engineers"}},
      {"# nothing but comments\n\n", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    const SettingsRule rule = ReadSettingsRule(write(c.text));
    EXPECT_EQ(rule.Groups, c.groups) << c.text.toStdString();
    // A file that names no group is not a problem in itself; Problem is for a rule that could not
    // be read.
    EXPECT_TRUE(rule.Problem.empty());
  }
  // No file: no rule, and this process may change settings.
  const SettingsRule none = ReadSettingsRule(dir.filePath(QStringLiteral("missing")).toStdString());
  EXPECT_TRUE(none.Groups.empty() && none.Problem.empty());
  // An empty text means that there is no refusal.
  EXPECT_EQ(SettingsRefusal(none), "");
  // A group that does not exist has no members, so the setting is refused; a misspelt name in the
  // file must not open the settings to everyone.
  EXPECT_EQ(SettingsRefusal(SettingsRule{{"no-such-group-here"}, {}}),
            "only members of the group no-such-group-here may change settings, and there is no such group");
  // A rule that cannot be read also refuses, even though its list of groups is empty. Otherwise it
  // would look the same as no rule at all.
  EXPECT_NE(SettingsRefusal(SettingsRule{{}, "the rule cannot be read"}), "");
}

}  // namespace
}  // namespace veltor

namespace veltor::cli {
namespace {

TEST(SettingsSheet, ReadsWhatItWritesAndNamesTheLineOfAFault) {
  // The rows lie on the limits: 255 is the highest device number, 5 and 200 A the lowest and
  // highest current. The numbers just outside, 256, 4 and 201, are among the faults below.
  const std::vector<SheetRow> rows{{7, 9600, 60}, {8, 9600, 5}, {255, 9600, 200}};
  const std::string text = SettingsSheetText(rows);
  EXPECT_EQ(text, "number,rate,protection_current\n7,9600,60\n8,9600,5\n255,9600,200\n");
  // Comment lines and blank lines before the header and after the last row are passed over, so a
  // sheet may be annotated by hand.
  const std::vector<SheetRow> back = ParseSettingsSheet("# hall 2\n\n" + text + "\n");
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[2].Number, 255);
  EXPECT_EQ(back[1].ProtectionAmps, 5);
  // Spaces around the cells and line ends with a carriage return are accepted, as a spreadsheet or
  // another system may write them.
  EXPECT_EQ(ParseSettingsSheet("number,rate,protection_current\r\n 7 , 2400 , 30 \r\n").at(0).Rate, 2400);

  const struct {
    const char* text;
    const char* error;
  } bad[] = {
      {"", "no header"},
      {"7,9600,60\n", "line 1: the header must be"},
      {"number,rate,protection_current\n", "lists no unit"},
      {"number,rate,protection_current\n7,9600\n", "line 2: a row is"},
      {"number,rate,protection_current\n7,9600,60,1\n", "line 2: a row is"},
      {"number,rate,protection_current\n7,9600,\n", "line 2: '' is no protection current"},
      {"number,rate,protection_current\n0,9600,60\n", "'0' is no device number"},
      {"number,rate,protection_current\n256,9600,60\n", "'256' is no device number"},
      {"number,rate,protection_current\n0x7,9600,60\n", "'0x7' is no device number"},
      {"number,rate,protection_current\n7,1200,60\n", "'1200' is no line rate"},
      {"number,rate,protection_current\n7,9600,4\n", "'4' is no protection current"},
      {"number,rate,protection_current\n7,9600,201\n", "'201' is no protection current"},
      {"number,rate,protection_current\n7,9600,-5\n", "'-5' is no protection current"},
      {"number,rate,protection_current\n7,9600,60.5\n", "'60.5' is no protection current"},
      {"number,rate,protection_current\n7,9600,60\n#\n7,9600,70\n", "line 4: device 7 is on the sheet twice"},
      {"number,rate,protection_current\n7,9600,60\n8,19200,70\n", "line 3: one bus has one line rate"},
  };
  for (const auto& c : bad) {
    try {
      ParseSettingsSheet(c.text);
      // Reached only if the sheet was accepted, which is the failure here; a sheet refused as it
      // should be leaves through the exception.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const std::invalid_argument& e) {
      // Only part of the message is compared, so its wording may grow around the part that names
      // the fault.
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.text << " -> " << e.what();
    }
  }
}

TEST(BusCommandJournal, EachOutcomeHasItsText) {
  using Kind = BusCommandOutcome::Kind;
  // This command knows its value before, 20 A. The start command below is given none, and its
  // texts say "before not read".
  BusCommand set30;
  set30.What = BusCommand::Kind::ProtectionCurrent;
  set30.Amps = 30;
  set30.Before = 20;
  BusCommand start;
  start.What = BusCommand::Kind::StarterStart;
  // The same kind ReadBack gives two texts, depending on the reading: for a setting of 30 A, 30 is
  // "confirmed" and 20 is "not confirmed". For a starter command the reading 1 is shown as "on".
  // Unconfirmed says that the command was sent, while Replaced, Refused and Dropped say that it
  // was not, and a reader of the journal depends on that difference.
  const struct {
    BusCommand Command;
    BusCommandOutcome Outcome;
    const char* Text;
  } cases[] = {
      {set30, {Kind::ReadBack, 30, {}}, "protection current 30 A to device 7, before 20 A, by an unknown user: confirmed by the next reading (30 A)"},
      {set30, {Kind::ReadBack, 20, {}}, "protection current 30 A to device 7, before 20 A, by an unknown user: not confirmed: the next reading is 20 A"},
      {start, {Kind::ReadBack, 1, {}}, "starter start to device 7, before not read, by an unknown user: confirmed by the next reading (on)"},
      {start, {Kind::NotReadBack, {}, {}}, "starter start to device 7, before not read, by an unknown user: no reading after it"},
      {set30, {Kind::Unconfirmed, {}, "no connection"}, "protection current 30 A to device 7, before 20 A, by an unknown user: sent; no reading after it: no connection"},
      {start, {Kind::Replaced, {}, {}}, "starter start to device 7, before not read, by an unknown user: not sent: a newer starter command replaced it"},
      {set30, {Kind::Refused, {}, "the unit is in local control"}, "protection current 30 A to device 7, before 20 A, by an unknown user: refused: the unit is in local control; nothing was sent"},
      {set30, {Kind::Dropped, {}, "polling stopped"}, "protection current 30 A to device 7, before 20 A, by an unknown user: not sent: polling stopped"},
  };
  for (const auto& c : cases) {
    // The record is built without a user or a port, so the text says "by an unknown user" and
    // leaves out the "on" part that the program's own entries have.
    EXPECT_EQ(CommandRecordText(BusCommandRecord(7, c.Command, c.Outcome)).toStdString(), c.Text);
  }
}

}  // namespace
}  // namespace veltor::cli
