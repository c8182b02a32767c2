/*
 * Writes and splits single CSV lines and formats time stamps with their UTC offset.
 */
#include "history/csv.h"

namespace veltor {

QString CsvLine(const QStringList& fields) {
  QString line;
  for (qsizetype i = 0; i < fields.size(); ++i) {
    if (i > 0) line += QLatin1Char(',');
    line += CsvField(fields[i]);
  }
  line += QLatin1Char('\n');
  return line;
}

// Inside quotes, a doubled quote stands for one and commas and line breaks are kept; outside, line
// breaks are dropped. An empty line gives one empty field, not none.
QStringList ParseCsvLine(const QString& line) {
  QStringList fields;
  QString field;
  bool quoted = false;
  for (qsizetype i = 0; i < line.size(); ++i) {
    const QChar c = line[i];
    if (quoted) {
      if (c == QLatin1Char('"')) {
        if (i + 1 < line.size() && line[i + 1] == QLatin1Char('"')) {
          field += c;
          ++i;
        } else {
          quoted = false;
        }
      } else {
        field += c;
      }
    } else if (c == QLatin1Char('"')) {
      quoted = true;
    } else if (c == QLatin1Char(',')) {
      fields << field;
      field.clear();
    } else if (c != QLatin1Char('\n') && c != QLatin1Char('\r')) {
      field += c;
    }
  }
  fields << field;
  return fields;
}

// The sign is split off first so that hours and minutes are both positive: -12600 seconds gives
// 210 minutes, written "-03:30".
QString IsoLocalTime(const QDateTime& time) {
  const int offset = time.offsetFromUtc();
  const int minutes = (offset < 0 ? -offset : offset) / 60;
  return time.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz")) + (offset < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
         QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace veltor
