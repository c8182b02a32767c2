// Fuzzes the readers of what the plant's other programs and files hand the console and the
// command-line tool: a gateway's state, event and result JSON from the broker (the overview),
// a bus's settings sheet, the gateway's config file, and journal day files (journal verify and
// show, and the next entry's chain).
//
// The first byte picks the reader, the rest is its input; where a reader promises a round trip
// or a bound, it is checked.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/settings_sheet.h"
#include "config/gateway_config.h"
#include "history/journal_chain.h"
#include "overview/unit_report.h"

namespace {

using namespace veltor;

void Check(bool condition) {
  if (!condition) std::abort();
}

void StateJson(const std::string& text) {
  UnitLabels labels;
  const auto record = RecordFromStateJson(text, 7, &labels);
  if (record && record->Number) Check(*record->Number == 7);
  const auto event = EventFromJson(text, 7);
  (void)event;
  (void)CommandResultText(text);
}

void SettingsSheet(const std::string& text) {
  std::vector<cli::SheetRow> rows;
  try {
    rows = cli::ParseSettingsSheet(text);
  } catch (const std::invalid_argument&) {
    return;
  }
  // What was read writes back as a sheet that reads the same.
  const std::vector<cli::SheetRow> again = cli::ParseSettingsSheet(cli::SettingsSheetText(rows));
  Check(again.size() == rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    Check(again[i].Number == rows[i].Number && again[i].Rate == rows[i].Rate &&
          again[i].ProtectionAmps == rows[i].ProtectionAmps);
  }
}

void ConfigFile(const std::string& text) {
  const GatewayConfig config = ParseGatewayConfig(text, "line1.toml");
  for (const ConfigProblem& problem : config.Problems) Check(problem.Line >= 0);
  for (const ConfigUnit& unit : config.Units) Check(unit.Line >= 0);
}

void JournalDay(const QByteArray& bytes) {
  static QTemporaryDir dir;
  Check(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("journal-2027-01-04.csv"));
  QFile file(path);
  Check(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  Check(file.write(bytes) == bytes.size());
  file.close();
  const ChainVerdict verdict = VerifyJournalChain(dir.path());
  Check(verdict.Intact || !verdict.Problem.isEmpty());
  QStringList problems;
  const std::vector<StoredEntry> entries = ReadJournal(dir.path(), &problems);
  for (const StoredEntry& entry : entries) Check(entry.Line >= 1);
  (void)LastLineOf(path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: StateJson(text); break;
    case 1: SettingsSheet(text); break;
    case 2: ConfigFile(text); break;
    case 3: JournalDay(QByteArray(text.data(), static_cast<qsizetype>(text.size()))); break;
  }
  return 0;
}
