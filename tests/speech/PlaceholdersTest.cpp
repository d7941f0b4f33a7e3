#include <gtest/gtest.h>

#include <QDateTime>
#include <QRandomGenerator>

#include "common/Clock.h"
#include "speech/Placeholders.h"

namespace {

QDateTime At(int year, int month, int day, int hour, int minute) {
  return QDateTime(QDate(year, month, day), QTime(hour, minute));
}

struct Case {
  const char* name;
  QDateTime now;
  const char16_t* text;
  const char16_t* expected;
};

void Check(const Case& c) {
  SCOPED_TRACE(c.name);
  EXPECT_EQ(Expand_Placeholders(QString::fromUtf16(c.text), c.now), QString::fromUtf16(c.expected));
}

// A clock that moves on a whole day each time it is read.
class SkippingClock final : public ClockService {
 public:
  std::int64_t steadyMs() const override { return 0; }
  QDateTime wallNow() const override { return At(2024, 2, 9, 23, 59).addDays(FReads++); }
  TimerId startTimer(std::int64_t, bool, Callback) override { return 0; }
  void stopTimer(TimerId) override {}
  mutable int FReads = 0;
};

}  // namespace

TEST(Placeholders, EachPlaceholderAtAFixedMoment) {
  const QDateTime friday = At(2018, 8, 10, 9, 5);
  const QDateTime newYear = At(2024, 2, 10, 8, 30);
  const Case cases[] = {
      {"date", friday, u"%Date%", u"2018年8月10日"},
      {"year and month", friday, u"%DateYM%", u"2018年8月"},
      {"month and day", friday, u"%DateMD%", u"8月10日"},
      {"time with a one-digit minute", friday, u"%Time%", u"9点过5分"},
      {"weekday", friday, u"%Week%", u"星期五"},
      {"constellation", friday, u"%Xing%", u"狮子座"},
      {"lunar year", friday, u"%CDate%", u"戊戌狗年"},
      {"lunar month and day", friday, u"%CDateMD%", u"六月廿九"},
      {"zodiac animal", friday, u"%CShu%", u"狗"},
      {"day without festival or term leaves nothing", friday, u"[%Jie%][%CJie%][%JieQi%]", u"[][][]"},
      {"DayDown disappears", friday, u"A%DayDown%B", u"AB"},
      {"new year: lunar placeholders", newYear, u"%CDate%%CDateMD%%CJie%%CShu%%Week%",
       u"甲辰龙年正月初一春节龙星期六"},
      {"Gregorian festival", At(2024, 5, 12, 10, 0), u"%Jie%", u"国际护士节国际母亲节"},
      {"solar term", At(2024, 2, 4, 10, 0), u"%JieQi%", u"立春"},
      {"Sunday", At(2024, 2, 4, 10, 0), u"%Week%", u"星期天"},
      {"all together in a sentence", friday, u"今天是%Date%，%Week%，农历%CDateMD%。",
       u"今天是2018年8月10日，星期五，农历六月廿九。"},
  };
  for (const Case& c : cases) Check(c);
}

TEST(Placeholders, TimeOfDay) {
  const Case cases[] = {
      {"09:05", At(2018, 8, 10, 9, 5), u"%Time%", u"9点过5分"},
      {"15:30", At(2018, 8, 10, 15, 30), u"%Time%", u"15点30分"},
      {"12:00 counts minute 0 as below ten", At(2018, 8, 10, 12, 0), u"%Time%", u"12点过0分"},
      {"00:09", At(2018, 8, 10, 0, 9), u"%Time%", u"0点过9分"},
      {"23:10", At(2018, 8, 10, 23, 10), u"%Time%", u"23点10分"},
  };
  for (const Case& c : cases) Check(c);
}

TEST(Placeholders, TextRules) {
  const QDateTime now = At(2018, 8, 10, 9, 5);
  const Case cases[] = {
      {"no placeholder: only ASCII letters upper-cased", now, u"abc促销", u"ABC促销"},
      {"non-ASCII letters stay", now, u"café ß", u"CAFé ß"},
      {"lower case token", now, u"%date%", u"2018年8月10日"},
      {"mixed case token", now, u"%dAtE%", u"2018年8月10日"},
      {"upper case token", now, u"%DATE%", u"2018年8月10日"},
      {"twice in a row", now, u"%Date%%Date%", u"2018年8月10日2018年8月10日"},
      {"repeated apart", now, u"%Time%, %Time%", u"9点过5分, 9点过5分"},
      {"misspelt token stays upper-cased", now, u"%Dat% %Datee%", u"%DAT% %DATEE%"},
      {"longer token is not eaten by a shorter one", now, u"%DateYM%|%DateMD%", u"2018年8月|8月10日"},
      {"empty text", now, u"", u""},
      // A removal that joins the text around it into a token of the same kind removes that too;
      // a token of an earlier kind formed that way stays.
      {"joined DayDown removed again", now, u"%DAY%DayDown%DOWN%", u""},
      {"joined Date after its turn stays", now, u"%DA%DayDown%TE%", u"%DATE%"},
      {"a lone percent sign", now, u"100%", u"100%"},
  };
  for (const Case& c : cases) Check(c);
}

TEST(Placeholders, ReadsTheClockOnce) {
  SkippingClock clock;
  // Had each value read the clock, the lunar date would be a day or more after the Gregorian one.
  EXPECT_EQ(Expand_Placeholders(QStringLiteral("%Date% %CDateMD% %CJie% %Time%"), clock),
            QString::fromUtf16(u"2024年2月9日 腊月三十 除夕 23点59分"));
  EXPECT_EQ(clock.FReads, 1);
}

namespace {

// The rule as written: replace the first occurrence, search again from the start.
QString replaceNaively(QString text, const QString& token, const QString& value) {
  for (qsizetype at = text.indexOf(token); at >= 0; at = text.indexOf(token)) {
    text.remove(at, token.size());
    text.insert(at, value);
  }
  return text;
}

}  // namespace

// The one-pass replacement gives what searching from the start after every replacement gives,
// also where removals and values join the text around them into new tokens.
TEST(Placeholders, OnePassReplacementMatchesTheRuleOnRandomTexts) {
  const quint32 seed = QRandomGenerator::global()->generate();
  SCOPED_TRACE(seed);
  QRandomGenerator random(seed);
  const QStringList pieces{QStringLiteral("%"), QStringLiteral("DAY"), QStringLiteral("DOWN"), QStringLiteral("%DAYDOWN%"),
                           QStringLiteral("A"), QStringLiteral("%A%"), QStringLiteral("店"), QStringLiteral("%%")};
  const struct {
    QString token;
    QString value;
  } rules[] = {
      {QStringLiteral("%DAYDOWN%"), QString()},
      {QStringLiteral("%A%"), QStringLiteral("%")},
      {QStringLiteral("%A%"), QStringLiteral("A")},
      {QStringLiteral("%%"), QStringLiteral("x%")},
      {QStringLiteral("AA"), QStringLiteral("店A")},
  };
  for (int round = 0; round < 3000; ++round) {
    QString text;
    const int count = random.bounded(12);
    for (int i = 0; i < count; ++i) text += pieces.at(random.bounded(pieces.size()));
    for (const auto& rule : rules) {
      ASSERT_EQ(bvx::speech::ReplaceRepeatedly(text, rule.token, rule.value), replaceNaively(text, rule.token, rule.value))
          << text.toStdString() << " / " << rule.token.toStdString() << " -> " << rule.value.toStdString();
    }
  }
  // A value holding its own token would never end; it is replaced once.
  EXPECT_EQ(bvx::speech::ReplaceRepeatedly(QStringLiteral("a%X%b"), QStringLiteral("%X%"), QStringLiteral("[%X%]")),
            QStringLiteral("a[%X%]b"));
}
