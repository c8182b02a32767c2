#pragma once
// Checks that the journal in `directory` holds exactly the entries `patterns` match, one each,
// in their order.

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <vector>

#include "history/journal_chain.h"

namespace veltor::test {

inline void ExpectJournalMatches(const QString& directory, const QStringList& patterns) {
  const std::vector<StoredEntry> entries = ReadJournal(directory);
  ASSERT_EQ(entries.size(), static_cast<std::size_t>(patterns.size()));
  for (qsizetype i = 0; i < patterns.size(); ++i) {
    const QString text = entries[static_cast<std::size_t>(i)].Text();
    EXPECT_TRUE(QRegularExpression(patterns[i]).match(text).hasMatch())
        << text.toStdString() << "\n  against " << patterns[i].toStdString();
  }
}

}  // namespace veltor::test
