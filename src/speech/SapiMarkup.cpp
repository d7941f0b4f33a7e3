/*
 * Converts SAPI-style markup to SSML in one pass over the text. Entities are decoded into a run of
 * plain text, and each recognised tag first flushes that run through the optional readText
 * callback and escaping, then emits its SSML translation. Each opened element goes on a stack with
 * its SAPI name and SSML closing, so a closing tag unwinds to its innermost match and whatever is
 * still open is closed at the end. A "<" or "&" that parses as no tag or entity stays in the text
 * and is escaped.
 */
#include "speech/SapiMarkup.h"

#include <QList>

#include <algorithm>
#include <cmath>

namespace bvx::speech {

namespace {

// An empty name marks a declaration, processing instruction or comment, which SapiToSsml skips.
struct Tag {
  QString name;                               // lower case
  QList<QPair<QString, QString>> attributes;  // names lower case
  bool closing = false;
  bool selfClosing = false;
};

// Only ASCII letters and underscore may start a name, so "<1" or a tag named in another script is
// not a tag and stays as text.
bool isNameChar(QChar c, bool first) {
  const char16_t u = c.unicode();
  const bool letter = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || u == u'_';
  if (first) return letter;
  return letter || (u >= u'0' && u <= u'9') || u == u'-' || u == u':' || u == u'.';
}

// Reads a tag at `at` (which holds "<"). Declarations, processing instructions and comments
// count as tags without a name. False when the "<" starts no tag.
bool parseTag(const QString& text, qsizetype at, Tag* tag, qsizetype* end) {
  const qsizetype n = text.size();
  qsizetype i = at + 1;
  // "<!--" runs to "-->", any other "<!" or "<?" to the next ">"; without that end the "<" is
  // plain text.
  if (i < n && (text.at(i) == u'?' || text.at(i) == u'!')) {
    const QString close = text.mid(i, 3) == QLatin1String("!--") ? QStringLiteral("-->") : QStringLiteral(">");
    const qsizetype stop = text.indexOf(close, i + 1);
    if (stop < 0) return false;
    *tag = {};
    *end = stop + close.size();
    return true;
  }
  *tag = {};
  if (i < n && text.at(i) == u'/') {
    tag->closing = true;
    ++i;
  }
  const qsizetype nameStart = i;
  // "< b>" fails here because a space cannot start a name.
  if (i >= n || !isNameChar(text.at(i), true)) return false;
  while (i < n && isNameChar(text.at(i), false)) ++i;
  tag->name = text.mid(nameStart, i - nameStart).toLower();
  for (;;) {
    while (i < n && text.at(i).isSpace()) ++i;
    // A tag still unfinished at the end of the text is rejected, and its "<" is kept as text.
    if (i >= n) return false;
    if (text.at(i) == u'>') {
      *end = i + 1;
      return true;
    }
    if (text.at(i) == u'/' && i + 1 < n && text.at(i + 1) == u'>') {
      tag->selfClosing = true;
      *end = i + 2;
      return true;
    }
    // A closing tag with attributes, or an attribute starting with a quote or digit, rejects the
    // whole tag.
    if (tag->closing || !isNameChar(text.at(i), true)) return false;
    const qsizetype attrStart = i;
    while (i < n && isNameChar(text.at(i), false)) ++i;
    const QString attrName = text.mid(attrStart, i - attrStart).toLower();
    while (i < n && text.at(i).isSpace()) ++i;
    QString value;
    // An attribute without "=" is kept with an empty value.
    if (i < n && text.at(i) == u'=') {
      ++i;
      while (i < n && text.at(i).isSpace()) ++i;
      if (i >= n) return false;
      const QChar quote = text.at(i);
      // A quoted value may hold spaces and ">"; an unquoted one stops at a space, ">" or "/", so
      // level=80/> gives "80" and then self-closes.
      if (quote == u'"' || quote == u'\'') {
        const qsizetype close = text.indexOf(quote, i + 1);
        if (close < 0) return false;
        value = text.mid(i + 1, close - i - 1);
        i = close + 1;
      } else {
        const qsizetype valueStart = i;
        while (i < n && !text.at(i).isSpace() && text.at(i) != u'>' && text.at(i) != u'/') ++i;
        value = text.mid(valueStart, i - valueStart);
      }
    }
    // Trimming lets absmiddle=" 5 " parse as 5. A repeated attribute is stored twice, and
    // intAttribute reads only the first.
    tag->attributes.append({attrName, value.trimmed()});
  }
}

// Decodes the entity at `at` (which holds "&"); false when it is no entity.
bool parseEntity(const QString& text, qsizetype at, QString* decoded, qsizetype* end) {
  const qsizetype semi = text.indexOf(u';', at + 1);
  // At most 9 characters may lie between "&" and ";", so an "&" far from any ";" stays literal.
  if (semi < 0 || semi - at > 10) return false;
  const QString body = text.mid(at + 1, semi - at - 1);
  static const QList<QPair<QString, QString>> named = {
      {QStringLiteral("amp"), QStringLiteral("&")},  {QStringLiteral("lt"), QStringLiteral("<")},
      {QStringLiteral("gt"), QStringLiteral(">")},   {QStringLiteral("quot"), QStringLiteral("\"")},
      {QStringLiteral("apos"), QStringLiteral("'")},
  };
  for (const auto& [name, value] : named) {
    // Named entities match in any case, so "&AMP;" decodes too.
    if (body.compare(name, Qt::CaseInsensitive) == 0) {
      *decoded = value;
      *end = semi + 1;
      return true;
    }
  }
  if (body.startsWith(u'#')) {
    bool ok = false;
    const bool hex = body.size() > 1 && (body.at(1) == u'x' || body.at(1) == u'X');
    const uint code = hex ? body.mid(2).toUInt(&ok, 16) : body.mid(1).toUInt(&ok, 10);
    // Zero, surrogates and values past U+10FFFF are refused; "&#65;" gives "A", while "&#x;" fails
    // because the number is empty.
    if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    const char32_t ch = code;
    *decoded = QString::fromUcs4(&ch, 1);
    *end = semi + 1;
    return true;
  }
  return false;
}

// Only &, < and > are escaped, since the result is element content and never an attribute value.
QString escapeText(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (QChar c : text) {
    if (c == u'&')
      out += QStringLiteral("&amp;");
    else if (c == u'<')
      out += QStringLiteral("&lt;");
    else if (c == u'>')
      out += QStringLiteral("&gt;");
    else
      out += c;
  }
  return out;
}

// A first matching attribute that is not an integer returns false, even when a later duplicate is
// numeric.
bool intAttribute(const Tag& tag, const QString& name, int* value) {
  for (const auto& [attrName, text] : tag.attributes) {
    if (attrName != name) continue;
    bool ok = false;
    const int number = text.toInt(&ok);
    if (!ok) return false;
    *value = number;
    return true;
  }
  return false;
}

// 0 gives "+0%", and -12 gives "-12%".
QString signedPercent(int percent) {
  return (percent >= 0 ? QStringLiteral("+") : QString()) + QString::number(percent) + QLatin1Char('%');
}

// A SAPI speed of -10..10 is a factor of 3^(speed/10).
int speedPercent(double speedSteps) { return static_cast<int>(std::lround(100.0 * std::pow(3.0, speedSteps / 10.0))); }

// The SSML close is empty for an element that translates to nothing, so its closing tag still has
// an entry to match.
struct Open {
  QString sapiName;
  QString ssmlClose;
};

// The SSML opening and closing of a SAPI element; both empty for one that is dropped.
void translate(const Tag& tag, int baseRate, QString* open, QString* close) {
  // Cleared first, so an unknown tag gives empty strings.
  open->clear();
  close->clear();
  int value = 0;
  // absmiddle wins over middle: absmiddle 4 gives pitch 62, and middle -3 gives "-18%".
  if (tag.name == QLatin1String("pitch")) {
    // espeak's pitch setting runs 0..100 around 50; 3 steps per SAPI step, relative changes 6 %
    // each, were measured to follow SAPI's 2^(N/24).
    if (intAttribute(tag, QStringLiteral("absmiddle"), &value)) {
      *open = QStringLiteral("<prosody pitch=\"%1\">").arg(std::clamp(50 + 3 * std::clamp(value, -10, 10), 0, 100));
    } else if (intAttribute(tag, QStringLiteral("middle"), &value)) {
      *open = QStringLiteral("<prosody pitch=\"%1\">").arg(signedPercent(6 * std::clamp(value, -10, 10)));
    }
    if (!open->isEmpty()) *close = QStringLiteral("</prosody>");
  } else if (tag.name == QLatin1String("rate")) {
    // absspeed is taken relative to baseRate, which is not clamped: absspeed 5 with baseRate 0
    // gives 3^0.5, about 173%, and absspeed -10 with baseRate 10 gives 3^-2, about 11%.
    if (intAttribute(tag, QStringLiteral("absspeed"), &value)) {
      *open = QStringLiteral("<prosody rate=\"%1%\">").arg(speedPercent(std::clamp(value, -10, 10) - baseRate));
    } else if (intAttribute(tag, QStringLiteral("speed"), &value)) {
      *open = QStringLiteral("<prosody rate=\"%1%\">").arg(speedPercent(std::clamp(value, -10, 10)));
    }
    if (!open->isEmpty()) *close = QStringLiteral("</prosody>");
  } else if (tag.name == QLatin1String("volume")) {
    if (intAttribute(tag, QStringLiteral("level"), &value)) {
      *open = QStringLiteral("<prosody volume=\"%1\">").arg(std::clamp(value, 0, 100));
      *close = QStringLiteral("</prosody>");
    }
  } else if (tag.name == QLatin1String("emph")) {
    *open = QStringLiteral("<emphasis>");
    *close = QStringLiteral("</emphasis>");
  } else if (tag.name == QLatin1String("spell")) {
    *open = QStringLiteral("<say-as interpret-as=\"characters\">");
    *close = QStringLiteral("</say-as>");
  }
}

}  // namespace

// The pitch is inserted as a number, in the form that SapiToSsml reads back.
QString WrapInPitchMarkup(const QString& text, int pitch) {
  return QStringLiteral("<pitch absmiddle=\"%1\">").arg(pitch) + text + QStringLiteral("</pitch>");
}

// readText sees each whole run between tags with its entities already decoded, and its result is
// escaped afterwards.
QString SapiToSsml(const QString& text, int baseRate, const std::function<QString(const QString&)>& readText) {
  QString out;
  QString run;  // plain text waiting to be read and escaped
  QList<Open> stack;
  const auto flush = [&] {
    if (run.isEmpty()) return;
    out += escapeText(readText ? readText(run) : run);
    run.clear();
  };
  const qsizetype n = text.size();
  qsizetype i = 0;
  while (i < n) {
    const QChar c = text.at(i);
    qsizetype end = 0;
    if (c == u'&') {
      QString decoded;
      if (parseEntity(text, i, &decoded, &end)) {
        run += decoded;
        i = end;
      } else {
        run += c;
        ++i;
      }
      continue;
    }
    Tag tag;
    if (c != u'<' || !parseTag(text, i, &tag, &end)) {
      run += c;
      ++i;
      continue;
    }
    i = end;
    // A comment or declaration is dropped without a flush, so the text on both sides of it joins
    // into one run.
    if (tag.name.isEmpty()) continue;
    flush();
    // Only an opening silence with a numeric msec yields a break, clamped to 0..65535; silence
    // never goes on the stack, so "</silence>" does nothing.
    if (tag.name == QLatin1String("silence")) {
      int ms = 0;
      if (!tag.closing && intAttribute(tag, QStringLiteral("msec"), &ms))
        out += QStringLiteral("<break time=\"%1ms\"/>").arg(std::clamp(ms, 0, 65535));
      continue;
    }
    if (tag.closing) {
      // Closes the innermost open element of that name and everything opened inside it.
      qsizetype match = -1;
      for (qsizetype k = stack.size() - 1; k >= 0; --k) {
        if (stack.at(k).sapiName == tag.name) {
          match = k;
          break;
        }
      }
      // A closing tag with no open element of its name is ignored.
      if (match < 0) continue;
      while (stack.size() > match) out += stack.takeLast().ssmlClose;
      continue;
    }
    QString open;
    QString close;
    translate(tag, baseRate, &open, &close);
    // Self-closed emph, spell and unknown tags are dropped. An unknown tag that is not self-closed
    // is still pushed, with empty SSML.
    if (tag.selfClosing && tag.name != QLatin1String("pitch") && tag.name != QLatin1String("rate") &&
        tag.name != QLatin1String("volume"))
      continue;  // an empty emph or spell says nothing
    // A self-closed pitch, rate or volume holds for the rest of the enclosing element.
    out += open;
    stack.append({tag.name, close});
  }
  // The trailing run is flushed before the remaining elements are closed, so the closings come
  // after the last text.
  flush();
  while (!stack.isEmpty()) out += stack.takeLast().ssmlClose;
  return out;
}

}  // namespace bvx::speech
