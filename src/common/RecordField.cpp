#include "common/RecordField.h"

namespace {

void appendByteEscape(QString& out, unsigned byte) {
  static const char digits[] = "0123456789ABCDEF";
  out += QLatin1String("\\x");
  out += QLatin1Char(digits[(byte >> 4) & 0xF]);
  out += QLatin1Char(digits[byte & 0xF]);
}

}  // namespace

QString EscapeRecordField(const QString& field) {
  QString out;
  out.reserve(field.size());
  for (qsizetype i = 0; i < field.size(); ++i) {
    const QChar c = field.at(i);
    const char16_t unit = c.unicode();
    if (c == QLatin1Char('\\')) {
      out += QStringLiteral("\\\\");
    } else if (c == QLatin1Char('\t')) {
      out += QStringLiteral("\\t");
    } else if (c == QLatin1Char('\n')) {
      out += QStringLiteral("\\n");
    } else if (unit < 0x20 || unit == 0x7F) {
      appendByteEscape(out, unit);
    } else if (unit >= 0x80 && unit <= 0x9F) {
      appendByteEscape(out, 0xC2);
      appendByteEscape(out, unit);
    } else if (unit >= 0xDC80 && unit <= 0xDCFF && !(i > 0 && field.at(i - 1).isHighSurrogate())) {
      appendByteEscape(out, unit - 0xDC00u);
    } else if (c.isSurrogate() && !(c.isHighSurrogate() && i + 1 < field.size() && field.at(i + 1).isLowSurrogate()) &&
               !(c.isLowSurrogate() && i > 0 && field.at(i - 1).isHighSurrogate())) {
      // Any other lone surrogate has no UTF-8 form; it would reach the file as a "?".
      out += QChar(0xFFFD);
    } else {
      out += c;
    }
  }
  return out;
}

