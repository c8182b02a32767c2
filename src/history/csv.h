#pragma once
// The small pieces every file of ours shares: CSV fields and the time stamp.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include "toolkit/text_formats.h"  // CsvField

namespace veltor {

// Fields joined with commas, each quoted as needed, ended by a line feed.
QString CsvLine(const QStringList& fields);
// Splits one CSV line into its fields (quotes handled); for reading our own files back.
QStringList ParseCsvLine(const QString& line);

// ISO-8601 local time with milliseconds and the UTC offset: 2026-12-22T06:05:01.250+01:00.
QString IsoLocalTime(const QDateTime& time);

}  // namespace veltor
