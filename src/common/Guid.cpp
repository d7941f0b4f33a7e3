#include "common/Guid.h"

#include <QUuid>

QString NewGuidString() {
  QString text = QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
  text.remove(QLatin1Char('{'));
  text.remove(QLatin1Char('}'));
  return text;
}

bool IsGuidString(const QString& text) {
  if (text.size() != 36) return false;
  for (int i = 0; i < 36; ++i) {
    const QChar c = text.at(i);
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != QLatin1Char('-')) return false;
    } else if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                 (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
                 (c >= QLatin1Char('A') && c <= QLatin1Char('F')))) {
      return false;
    }
  }
  return true;
}
