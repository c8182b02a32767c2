// journal_writer DIR COUNT START: a console's journal in DIR that writes COUNT long entries as
// fast as it can once the file START exists, so that two of them race for one day's file.

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>
#include <cstdio>

#include "history/journal.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: journal_writer DIR COUNT START\n");
    return 2;
  }
  const QString directory = QString::fromLocal8Bit(argv[1]);
  const int count = QString::fromLocal8Bit(argv[2]).toInt();
  const QString start = QString::fromLocal8Bit(argv[3]);
  veltor::Journal journal(directory);
  int errors = 0;
  journal.OnError = [&](const QString& message) {
    std::fprintf(stderr, "journal_writer: %s\n", message.toLocal8Bit().constData());
    ++errors;
  };
  for (int i = 0; i < 500 && !QFileInfo::exists(start); ++i) QThread::msleep(10);
  const QString filler(2000, QLatin1Char('x'));
  for (int i = 0; i < count; ++i) {
    journal.Add(veltor::JournalKind::Recording, QStringLiteral("entry %1, %2").arg(i).arg(filler));
  }
  return errors == 0 ? 0 : 1;
}
