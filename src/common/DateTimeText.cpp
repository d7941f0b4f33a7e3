#include "common/DateTimeText.h"

namespace {

QString padded(int value, int width) { return QString::number(value).rightJustified(width, QLatin1Char('0')); }

int runLength(const QString& pattern, int at) {
  const QChar c = pattern.at(at).toLower();
  int n = 1;
  while (at + n < pattern.size() && pattern.at(at + n).toLower() == c) ++n;
  return n;
}

}  // namespace

QString FormatDateTime(const QString& pattern, const QDateTime& moment) {
  const QDate date = moment.date();
  const QTime time = moment.time();
  QString out;
  bool lastWasHour = false;
  int i = 0;
  while (i < pattern.size()) {
    const QChar c = pattern.at(i);
    if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
      const int close = pattern.indexOf(c, i + 1);
      const int end = close < 0 ? pattern.size() : close;
      out += pattern.mid(i + 1, end - i - 1);
      i = end + 1;
      continue;
    }
    const QChar lower = c.toLower();
    const int n = runLength(pattern, i);
    if (lower == QLatin1Char('y')) {
      out += n >= 3 ? padded(date.year(), 4) : padded(date.year() % 100, 2);
      lastWasHour = false;
    } else if (lower == QLatin1Char('m')) {
      const int value = lastWasHour ? time.minute() : date.month();
      out += n >= 2 ? padded(value, 2) : QString::number(value);
      lastWasHour = false;
    } else if (lower == QLatin1Char('d')) {
      out += n >= 2 ? padded(date.day(), 2) : QString::number(date.day());
      lastWasHour = false;
    } else if (lower == QLatin1Char('h')) {
      out += n >= 2 ? padded(time.hour(), 2) : QString::number(time.hour());
      lastWasHour = true;
    } else if (lower == QLatin1Char('n')) {
      out += n >= 2 ? padded(time.minute(), 2) : QString::number(time.minute());
      lastWasHour = false;
    } else if (lower == QLatin1Char('s')) {
      out += n >= 2 ? padded(time.second(), 2) : QString::number(time.second());
    } else if (lower == QLatin1Char('z')) {
      out += n >= 3 ? padded(time.msec(), 3) : QString::number(time.msec());
    } else {
      out += QString(n, c);
    }
    i += n;
  }
  return out;
}
