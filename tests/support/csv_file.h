#pragma once
// Reads back a CSV file the recorder or the journal wrote: one list of fields a line.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <vector>

#include "history/csv.h"

namespace veltor::test {

inline std::vector<QStringList> ReadCsv(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  std::vector<QStringList> rows;
  for (const QByteArray& line : file.readAll().split('\n')) {
    if (!line.isEmpty()) rows.push_back(ParseCsvLine(QString::fromUtf8(line)));
  }
  return rows;
}

}  // namespace veltor::test
