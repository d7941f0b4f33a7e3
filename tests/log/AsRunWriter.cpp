// A second process for the as-run tests: appends COUNT long lines tagged TAG to the as-run file
// of 2024-03-05 in HOME, as another running copy of the program would, and ends (writing what
// it queued).
//   asrun_writer HOME TAG COUNT

#include <QCoreApplication>
#include <QDateTime>

#include "common/FileNames.h"
#include "log/AsRunLog.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 4) return 2;
  const QString home = DecodeFileName(QByteArray(argv[1]));
  const QString tag = QString::fromUtf8(argv[2]);
  const int count = QByteArray(argv[3]).toInt();
  TAsRunLog log(home);
  const QDateTime start(QDate(2024, 3, 5), QTime(10, 0));
  for (int i = 0; i < count; ++i) {
    TAsRunEntry entry;
    entry.StartTime = entry.EndTime = start.addSecs(i);
    // Long titles: a line of several kilobytes still lands in one piece.
    entry.Title = tag + QStringLiteral("-") + QString::number(i) + QStringLiteral("-") + QString(3000, tag.at(0));
    entry.Guid = tag;
    log.Append(entry);
  }
  return log.Flush() ? 0 : 1;
}
