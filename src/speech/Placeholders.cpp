#include "speech/Placeholders.h"

#include <vector>

#include "calendar/ChinaDate.h"
#include "common/Clock.h"
#include "common/WeekDay.h"

namespace {

struct Placeholder {
  const char* token;  // as documented to the operator; upper-cased before the search
  int length;         // characters removed at each occurrence
};

// The replacement order; the values are computed in the same order below.
constexpr Placeholder kPlaceholders[13] = {
    {"%Date%", 6},   {"%DateYM%", 8}, {"%DateMD%", 8},  {"%Time%", 6},  {"%Week%", 6},
    {"%Jie%", 5},    {"%Xing%", 6},   {"%DayDown%", 9}, {"%CDate%", 7}, {"%CDateMD%", 9},
    {"%CJie%", 6},   {"%JieQi%", 7},  {"%CShu%", 6},
};

}  // namespace

namespace bvx::speech {

QString UpperCaseAscii(const QString& text) {
  QString upper = text;
  for (QChar& c : upper) {
    if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) c = QChar(c.unicode() - u'a' + u'A');
  }
  return upper;
}

}  // namespace bvx::speech

QString Expand_Placeholders(const QString& text, const QDateTime& now) {
  QString result = bvx::speech::UpperCaseAscii(text);

  // Every value comes from the one reading of the clock, so a document synthesized across
  // midnight cannot mix two days.
  const QDate today = now.date();
  const QTime time = now.time();
  const QString year = QString::number(today.year());
  const QString month = QString::number(today.month());
  const QString day = QString::number(today.day());
  const QString hour = QString::number(time.hour());
  const QString minute = QString::number(time.minute());
  const QString values[13] = {
      year + u"年" + month + u"月" + day + u"日",
      year + u"年" + month + u"月",
      month + u"月" + day + u"日",
      time.minute() < 10 ? QString(hour + u"点过" + minute + u"分")
                         : QString(hour + u"点" + minute + u"分"),
      WeekDayNames(today.dayOfWeek()),
      GetGregorianFestival(today),
      GetConstellation(today),
      QString(),  // "%DayDown%" has never had a value: it is removed
      GetLunarYearName(today) + u"年",
      GetLunarMonthDay(today),
      GetLunarFestival(today),
      GetSolarTermName(today),
      GetZodiacAnimal(today),
  };

  for (int i = 0; i < 13; ++i) {
    const QString token = bvx::speech::UpperCaseAscii(QLatin1String(kPlaceholders[i].token));
    result = bvx::speech::ReplaceRepeatedly(result, token, values[i]);
  }
  return result;
}

namespace bvx::speech {

QString ReplaceRepeatedly(const QString& text, const QString& token, const QString& value) {
  // Replacing the first occurrence and searching again from the start is quadratic. The same
  // result in one pass: the text is read from the front into `done`, which never holds the
  // token; when `done` comes to end with it, that is the first occurrence of the whole text (a
  // token has one length, so the first to end is the first to start). It is cut off, and the value
  // goes back in front of what is still to read, so a token that the value or a removal joins
  // with the text on either side is found again, exactly as a new search from the start would.
  const qsizetype tokenLength = token.size();
  if (tokenLength == 0 || !text.contains(token)) return text;
  // Such a value would make the replacing endless; each occurrence is then replaced once.
  if (value.contains(token)) return QString(text).replace(token, value);
  QString done;
  done.reserve(text.size() + text.size() / 2);
  // What is still to read, back to front: the end of the text first, values pushed on top.
  std::vector<char16_t> pending;
  pending.reserve(static_cast<std::size_t>(text.size()));
  for (qsizetype i = text.size(); i > 0; --i) pending.push_back(text.at(i - 1).unicode());
  const QChar last = token.at(tokenLength - 1);
  while (!pending.empty()) {
    const QChar c(pending.back());
    pending.pop_back();
    done.append(c);
    if (c != last || done.size() < tokenLength) continue;
    if (QStringView(done).right(tokenLength) != token) continue;
    done.chop(tokenLength);
    for (qsizetype i = value.size(); i > 0; --i) pending.push_back(value.at(i - 1).unicode());
  }
  return done;
}

}  // namespace bvx::speech

QString Expand_Placeholders(const QString& text, const ClockService& clock) {
  return Expand_Placeholders(text, clock.wallNow());
}
