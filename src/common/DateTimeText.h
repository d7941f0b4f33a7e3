#pragma once
// Date and time texts in the program's own pattern language. Any thread.
//
// Patterns: yyyy/yy year, mm/m month (minutes right after an hour field), dd/d day, hh/h hour,
// nn/n minutes, ss/s seconds, zzz/z milliseconds, "..." or '...' literal text; any other
// character stands for itself. The program's fixed formats are "yyyy-mm-dd", "hh:nn:ss",
// "yyyy-mm-dd hh:nn:ss.zzz" and "yyyymmdd".

#include <QDateTime>
#include <QString>

QString FormatDateTime(const QString& pattern, const QDateTime& moment);
