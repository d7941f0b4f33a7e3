/*
 * Turns shop text into what the Chinese voices read. ToHalfWidth maps full-width digits, letters
 * and the ideographic space to ASCII. NormalizeForReading rewrites each run of ASCII digits into
 * Chinese words through a fixed chain of regular-expression passes built on replaceMatches. Each
 * pass turns its digits into Chinese characters, so later, more general patterns no longer see
 * them; the last pass reads whatever digits remain as plain numbers. ChineseNumber builds words
 * from fourDigits per group of four digits, while ChineseDigits reads digit by digit.
 * TPronunciationTable keeps entries in insertion order, replaces duplicates in place and matches
 * the longest word first at each position.
 */
#include "speech/ChineseReading.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <functional>

#include "common/FileNames.h"
#include "log/MyLog.h"

namespace bvx::speech {

namespace {

// Indexed by digit value, so at(0) is 零 and at(9) is 九; digitWord, fourDigits and moneyWords all
// rely on this order.
const QString kDigitWords = QStringLiteral("零一二三四五六七八九");

// Expects an ASCII digit, whose offset from '0' is the index; ChineseDigits drops other characters
// before calling.
QString digitWord(QChar digit) { return QString(kDigitWords.at(digit.unicode() - u'0')); }

// 1..9999 in words, without a leading 零.
QString fourDigits(int value) {
  static const QString units[4] = {QString(), QStringLiteral("十"), QStringLiteral("百"), QStringLiteral("千")};
  QString out;
  bool started = false;
  // zeroPending notes zeros after the first nonzero digit and emits a single 零 only when another
  // nonzero digit follows. So 1005 gives 一千零五, while 1200 gives 一千二百 with no trailing 零.
  bool zeroPending = false;
  for (int place = 3; place >= 0; --place) {
    int power = 1;
    for (int k = 0; k < place; ++k) power *= 10;
    // power is 10 to the place, so 1005 yields the digits 1, 0, 0, 5 from the thousands down.
    const int digit = value / power % 10;
    if (digit == 0) {
      if (started) zeroPending = true;
      continue;
    }
    if (zeroPending) out += QStringLiteral("零");
    zeroPending = false;
    out += kDigitWords.at(digit) + units[place];
    started = true;
  }
  return out;
}

using MatchReader = std::function<QString(const QRegularExpressionMatch&)>;

// Rebuilds the text from the gaps between non-overlapping matches, taken left to right, and from
// each match's replacement by read. Text with no match comes back as it was.
QString replaceMatches(const QString& text, const QRegularExpression& pattern, const MatchReader& read) {
  QString out;
  qsizetype last = 0;
  auto matches = pattern.globalMatch(text);
  while (matches.hasNext()) {
    const QRegularExpressionMatch match = matches.next();
    out += QStringView(text).mid(last, match.capturedStart() - last);
    out += read(match);
    last = match.capturedEnd();
  }
  out += QStringView(text).mid(last);
  return out;
}

// The whole part is said in words and the fraction digit by digit: 12 and 5 give 十二点五, 3 and 14
// give 三点一四.
QString decimalWords(const QString& whole, const QString& fraction) {
  QString out = ChineseNumber(whole);
  if (!fraction.isEmpty()) out += QStringLiteral("点") + ChineseDigits(fraction);
  return out;
}

// A sum of money as it is said: 19.90 -> 十九元九角, 0.05 -> 五分, 8.06 -> 八元零六分.
QString moneyWords(const QString& whole, const QString& fraction) {
  // A missing digit counts as 0, so a one-digit fraction "9" is 九角 with no fen.
  const int jiao = fraction.size() > 0 ? fraction.at(0).unicode() - u'0' : 0;
  const int fen = fraction.size() > 1 ? fraction.at(1).unicode() - u'0' : 0;
  // Yuan are said when the whole part is nonzero, or when the whole amount is zero, so 0 or 0.00
  // becomes 零元 rather than nothing.
  const bool haveYuan = whole.toLongLong() != 0 || (jiao == 0 && fen == 0);
  QString out;
  if (haveYuan) out = ChineseNumber(whole) + QStringLiteral("元");
  if (jiao > 0) out += kDigitWords.at(jiao) + QStringLiteral("角");
  if (fen > 0) {
    // 零 bridges yuan and fen only when jiao is skipped: 8.06 gives 八元零六分, while 0.06 without yuan
    // is just 六分.
    if (jiao == 0 && haveYuan) out += QStringLiteral("零");
    out += kDigitWords.at(fen) + QStringLiteral("分");
  }
  return out;
}

bool isPinyin(const QString& pinyin) {
  // Each syllable is letters (a-z, ü or a colon) ending in a tone digit 1-5, optionally separated
  // by whitespace, in any case. "yin2hang2" and "Yin2 hang2" pass; "yinhang" fails.
  static const QRegularExpression syllables(QStringLiteral("^[a-zü:]+[1-5](?:\\s*[a-zü:]+[1-5])*$"),
                                            QRegularExpression::CaseInsensitiveOption);
  return syllables.match(pinyin).hasMatch();
}

}  // namespace

QString ToHalfWidth(const QString& text) {
  QString out = text;
  for (QChar& c : out) {
    const char16_t u = c.unicode();
    // The three ranges sit a fixed 0xFEE0 above their ASCII counterparts: U+FF10 becomes '0',
    // U+FF21 becomes 'A' and U+FF41 becomes 'a'. Full-width punctuation outside these ranges is
    // left as is.
    if ((u >= 0xFF10 && u <= 0xFF19) || (u >= 0xFF21 && u <= 0xFF3A) || (u >= 0xFF41 && u <= 0xFF5A)) {
      c = QChar(static_cast<char16_t>(u - 0xFEE0));
    } else if (u == 0x3000) {
      c = QChar(u' ');
    }
  }
  return out;
}

QString ChineseDigits(const QString& digits, bool yaoForOne) {
  QString out;
  for (QChar c : digits) {
    // Anything but an ASCII digit, such as a dash or space, is dropped rather than read.
    if (c < u'0' || c > u'9') continue;
    out += (yaoForOne && c == u'1') ? QStringLiteral("幺") : digitWord(c);
  }
  return out;
}

QString ChineseNumber(const QString& digits) {
  QString plain = digits;
  while (plain.size() > 1 && plain.startsWith(u'0')) plain.remove(0, 1);
  // After the leading zeros go ("007" becomes "7", "000" becomes "0"), plain is empty only for
  // empty input.
  if (plain.isEmpty()) return {};
  if (plain.size() > 12) return ChineseDigits(plain);
  const long long value = plain.toLongLong();
  if (value == 0) return QStringLiteral("零");
  // Splits the value into 亿, 万 and unit groups. At 12 digits at most, the 亿 group stays under
  // 10000, which fourDigits needs.
  const long long groups[3] = {value / 100000000, value / 10000 % 10000, value % 10000};
  const QString groupUnits[3] = {QStringLiteral("亿"), QStringLiteral("万"), QString()};
  QString out;
  bool any = false;
  bool gap = false;
  for (int g = 0; g < 3; ++g) {
    const int group = static_cast<int>(groups[g]);
    if (group == 0) {
      if (any) gap = true;
      continue;
    }
    // One 零 bridges a skipped group or a group under 1000 after a higher one. 100000005 gives 一亿零五
    // through the gap, and 10005 gives 一万零五 because 5 < 1000. 120000 gives 一十二万, which the rule
    // below shortens to 十二万.
    if (any && (gap || group < 1000)) out += QStringLiteral("零");
    out += fourDigits(group) + groupUnits[g];
    any = true;
    gap = false;
  }
  // Ten to nineteen at the head of a number are said without the leading 一.
  if (out.startsWith(QStringLiteral("一十"))) out.remove(0, 1);
  return out;
}

QString NormalizeForReading(const QString& text, ReadingStyle style) {
  // Only ASCII 0-9 count here, so text whose only digits are full-width comes back unchanged.
  if (!std::any_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; })) return text;
  QString out = text;
  // yao matters only in the phone passes, where Mandarin reads 1 as 幺.
  const bool yao = style == ReadingStyle::Mandarin;

  // Dates written with separators: 2024-05-01, 2024/5/1, 2024.5.1.
  static const QRegularExpression isoDate(
      QStringLiteral("(?<![\\d.])(\\d{4})[-/.](\\d{1,2})[-/.](\\d{1,2})(?![\\d.])"));
  // Pass order matters: dates, years, times, prices, percentages, discounts and phones must run
  // before the final general pass, which would otherwise read 2024 as a quantity. An out-of-range
  // month or day keeps the match, leaving its digits to later passes.
  out = replaceMatches(out, isoDate, [](const QRegularExpressionMatch& m) -> QString {
    const int month = m.captured(2).toInt();
    const int day = m.captured(3).toInt();
    if (month < 1 || month > 12 || day < 1 || day > 31) return m.captured(0);
    return ChineseDigits(m.captured(1)) + QStringLiteral("年") + ChineseNumber(m.captured(2)) + QStringLiteral("月") +
           ChineseNumber(m.captured(3)) + QStringLiteral("日");
  });
  // Years digit by digit: 2024年 -> 二零二四年.
  static const QRegularExpression year(QStringLiteral("(?<![\\d.])(\\d{4})(?=年)"));
  out = replaceMatches(out, year,
                       [](const QRegularExpressionMatch& m) -> QString { return ChineseDigits(m.captured(1)); });
  // Clock times: 9:05 -> 九点零五分, 18:00 -> 十八点整.
  static const QRegularExpression clock(QStringLiteral("(?<![\\d.:])(\\d{1,2})[:：](\\d{2})(?![\\d:])"));
  // Hours up to 24 and minutes up to 59 are read. 9:05 gives 九点, then 零, then ChineseNumber("05")
  // = 五, making 九点零五分.
  out = replaceMatches(out, clock, [](const QRegularExpressionMatch& m) -> QString {
    const int hour = m.captured(1).toInt();
    const int minute = m.captured(2).toInt();
    if (hour > 24 || minute > 59) return m.captured(0);
    QString words = ChineseNumber(m.captured(1)) + QStringLiteral("点");
    if (minute == 0) return words + QStringLiteral("整");
    if (minute < 10) words += QStringLiteral("零");
    return words + ChineseNumber(m.captured(2)) + QStringLiteral("分");
  });
  // Prices: ¥19.90 and 19.90元 -> 十九元九角.
  static const QRegularExpression yenPrice(QStringLiteral("[¥￥]\\s*(\\d+)(?:\\.(\\d{1,2}))?(?![\\d.])(元)?"));
  // The optional 元 after the amount is swallowed because moneyWords says 元 itself when it is
  // needed. ¥19.90元 gives 十九元九角, and ¥0.50 gives 五角.
  out = replaceMatches(out, yenPrice, [](const QRegularExpressionMatch& m) -> QString {
    return moneyWords(m.captured(1), m.captured(2));
  });
  // Only amounts with a decimal part are taken here; 19元 is left to the final pass, which gives
  // 十九元.
  static const QRegularExpression yuanPrice(QStringLiteral("(?<![\\d.])(\\d+)\\.(\\d{1,2})(?=元)元"));
  out = replaceMatches(out, yuanPrice, [](const QRegularExpressionMatch& m) -> QString {
    return moneyWords(m.captured(1), m.captured(2));
  });
  // Percentages: 15% -> 百分之十五.
  static const QRegularExpression percent(QStringLiteral("(?<![\\d.])(\\d+)(?:\\.(\\d+))?\\s*[%％]"));
  // 15% gives 百分之十五, and 12.5% gives 百分之十二点五.
  out = replaceMatches(out, percent, [](const QRegularExpressionMatch& m) -> QString {
    return QStringLiteral("百分之") + decimalWords(m.captured(1), m.captured(2));
  });
  // Discounts: 8.5折 is 八五折, as the shop says it.
  static const QRegularExpression discount(QStringLiteral("(?<![\\d.])(\\d)\\.(\\d)(?=折)"));
  out = replaceMatches(out, discount, [](const QRegularExpressionMatch& m) -> QString {
    return ChineseDigits(m.captured(1) + m.captured(2));
  });
  // Phone numbers digit by digit: 010-12345678, 138 1234 5678, 13812345678, 400-800-1234.
  static const QRegularExpression groupedPhone(QStringLiteral("(?<![\\d.])(\\d{2,4}(?:[- ]\\d{3,8}){1,2})(?![\\d.])"));
  out = replaceMatches(out, groupedPhone, [yao](const QRegularExpressionMatch& m) -> QString {
    const QString number = m.captured(1);
    const auto digitCount = std::count_if(number.begin(), number.end(), [](QChar c) { return c.isDigit(); });
    // A match with fewer than seven digits, such as "10 200", is handed back untouched, so later
    // passes read it as numbers.
    if (digitCount < 7) return number;
    QStringList parts = number.split(QRegularExpression(QStringLiteral("[- ]")));
    // Each group is read digit by digit and the groups are joined by a space. In Mandarin, 138
    // 1234 5678 gives 幺三八 幺二三四 五六七八.
    for (QString& part : parts) part = ChineseDigits(part, yao);
    return parts.join(QLatin1Char(' '));
  });
  // Ungrouped runs of seven or more digits, such as 13812345678, are read the same way.
  static const QRegularExpression longNumber(QStringLiteral("(?<![\\d.])(\\d{7,})(?![\\d.])"));
  out = replaceMatches(out, longNumber, [yao](const QRegularExpressionMatch& m) -> QString {
    return ChineseDigits(m.captured(1), yao);
  });
  // Two of something is 两.
  static const QRegularExpression twoOf(
      QStringLiteral("(?<![\\d.])2(?![\\d.])(?=[个件位瓶盒斤份只张双台款包袋箱桶次天])"));
  // The lookarounds keep 12个 and 2.5个 out, so only a lone 2 before one of the listed measure words
  // becomes 两.
  out.replace(twoOf, QStringLiteral("两"));
  // Every other number: decimals with 点, whole numbers in words, a leading zero digit by digit.
  static const QRegularExpression number(QStringLiteral("(\\d+)(?:\\.(\\d+))?"));
  out = replaceMatches(out, number, [](const QRegularExpressionMatch& m) -> QString {
    const QString whole = m.captured(1);
    // A whole number with a leading zero and no fraction, such as 007, is read 零零七. 0.5 still goes
    // through decimalWords as 零点五.
    if (whole.size() > 1 && whole.startsWith(u'0') && m.captured(2).isEmpty()) return ChineseDigits(whole);
    return decimalWords(whole, m.captured(2));
  });
  return out;
}

TPronunciationTable TPronunciationTable::Defaults() {
  TPronunciationTable table;
  table.Add(QStringLiteral("银行"), QStringLiteral("yin2hang2"));
  table.Add(QStringLiteral("行长"), QStringLiteral("hang2zhang3"));
  table.Add(QStringLiteral("重庆"), QStringLiteral("chong2qing4"));
  table.Add(QStringLiteral("会计"), QStringLiteral("kuai4ji4"));
  table.Add(QStringLiteral("便宜"), QStringLiteral("pian2yi5"));
  table.Add(QStringLiteral("音乐"), QStringLiteral("yin1yue4"));
  return table;
}

TPronunciationTable TPronunciationTable::LoadWithFile(const QString& path) {
  // Starts from Defaults, so a file entry for the same word replaces the default through Add.
  TPronunciationTable table = Defaults();
  const FileStatus status = StatFile(path);
  // Only a file that does not exist returns the defaults silently; any other stat result still
  // tries to open the file, so a failure is logged.
  if (status.kind == FileStatus::Missing && status.errorNumber == ENOENT) return table;
  QFile file;
  QString error;
  if (!OpenFileByName(file, path, QIODevice::ReadOnly, &error)) {
    AppLogAdd(QStringLiteral("读音表无法读取：") + error + QStringLiteral(": ") + path, Log_Warn);
    return table;
  }
  const QList<QByteArray> lines = file.readAll().split('\n');
  for (qsizetype i = 0; i < lines.size(); ++i) {
    QByteArray bytes = lines.at(i);
    // The UTF-8 byte-order mark on the first line is dropped so it does not stick to the first
    // word. CR is chopped for files with CRLF line ends.
    if (i == 0 && bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
    if (bytes.endsWith('\r')) bytes.chop(1);
    const auto skip = [&](const QString& why) {
      AppLogAdd(QStringLiteral("读音表第%1行%2，已跳过").arg(i + 1).arg(why), Log_Warn);
    };
    // A fresh stateless decoder for each line keeps one bad line from affecting the next. Logged
    // line numbers are 1-based.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString line = decoder.decode(bytes);
    if (decoder.hasError()) {
      skip(QStringLiteral("不是UTF-8文字"));
      continue;
    }
    if (line.trimmed().isEmpty() || line.trimmed().startsWith(u'#')) continue;
    const qsizetype tab = line.indexOf(u'\t');
    if (tab < 0) {
      skip(QStringLiteral("没有制表符"));
      continue;
    }
    const QString word = line.left(tab).trimmed();
    const QString pinyin = line.mid(tab + 1).trimmed();
    // Word and pinyin are trimmed first; Add rejects an empty word or pinyin that fails isPinyin.
    if (!table.Add(word, pinyin)) skip(QStringLiteral("的词语或拼音无效"));
  }
  return table;
}

bool TPronunciationTable::Add(const QString& word, const QString& pinyin) {
  if (word.isEmpty() || !isPinyin(pinyin)) return false;
  // Pinyin is stored lowercase without whitespace, so "Yin2 Hang2" becomes "yin2hang2". A word
  // already present keeps its place and gets the new pinyin.
  QString spoken = pinyin.toLower();
  spoken.remove(QRegularExpression(QStringLiteral("\\s+")));
  for (auto& entry : FEntries) {
    if (entry.first == word) {
      entry.second = spoken;
      return true;
    }
  }
  FEntries.append({word, spoken});
  return true;
}

QString TPronunciationTable::Apply(const QString& text) const {
  if (FEntries.isEmpty()) return text;
  // The sorted copy is made on every call; stable_sort keeps insertion order among words of equal
  // length.
  QList<QPair<QString, QString>> longestFirst = FEntries;
  std::stable_sort(longestFirst.begin(), longestFirst.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  QString out;
  qsizetype i = 0;
  while (i < text.size()) {
    bool replaced = false;
    // The scan runs left to right and the first position wins. In 银行长, with both 银行 and 行长 listed,
    // 银行 is replaced at 0 and 长 is copied as is.
    for (const auto& [word, pinyin] : longestFirst) {
      if (QStringView(text).mid(i).startsWith(word)) {
        // Spaces keep the syllables apart from the characters around them.
        out += QLatin1Char(' ') + pinyin + QLatin1Char(' ');
        i += word.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text.at(i++);
  }
  return out;
}

QString PronunciationFileName() { return QStringLiteral("Pronunciation.txt"); }

}  // namespace bvx::speech
