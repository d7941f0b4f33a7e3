#include "speech/Placeholders.h"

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
    // Searching again from the start each time also catches a token that a removal has just
    // joined together from the text on either side.
    for (qsizetype at = result.indexOf(token); at >= 0; at = result.indexOf(token)) {
      result.remove(at, kPlaceholders[i].length);
      result.insert(at, values[i]);
    }
  }
  return result;
}

QString Expand_Placeholders(const QString& text, const ClockService& clock) {
  return Expand_Placeholders(text, clock.wallNow());
}
