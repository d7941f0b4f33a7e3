#include <gtest/gtest.h>

#include <QDate>
#include <QStringList>

#include <cstddef>
#include <initializer_list>

#include "calendar/ChinaDate.h"

namespace {

QString Text(const char16_t* text) { return QString::fromUtf16(text); }

QStringList Texts(std::initializer_list<const char16_t*> texts) {
  QStringList list;
  for (const char16_t* text : texts) list.append(Text(text));
  return list;
}

// The days of a year on which `name(date)` is not empty, as "mm-dd name".
template <typename Fn>
QStringList NamedDaysOfYear(int year, Fn name) {
  QStringList days;
  for (QDate date(year, 1, 1); date.year() == year; date = date.addDays(1)) {
    const QString text = name(date);
    if (!text.isEmpty()) days.append(date.toString(QStringLiteral("MM-dd ")) + text);
  }
  return days;
}

// A date and the text an operation gives for it.
struct DateTextCase {
  const char* name;
  QDate date;
  const char16_t* text;
};

template <std::size_t N>
void CheckDateTexts(const DateTextCase (&cases)[N], QString (*operation)(const QDate&)) {
  for (const DateTextCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(operation(c.date), Text(c.text));
  }
}

const char16_t* const kPrincipalTerms[12] = {u"大寒", u"雨水", u"春分", u"谷雨", u"小满", u"夏至",
                                             u"大暑", u"处暑", u"秋分", u"霜降", u"小雪", u"冬至"};

}  // namespace

TEST(Festivals, GregorianFestivalsByDate) {
  const DateTextCase cases[] = {
      {"new year's day", QDate(2024, 1, 1), u"元旦"},
      {"new year's day outside the lunar table", QDate(2051, 1, 1), u"元旦"},
      {"30 May", QDate(2023, 5, 30), u"五卅运动纪念日"},
      {"a day without festival", QDate(2024, 1, 2), u""},
      {"name kept as written", QDate(2024, 12, 21), u"国际蓝球日"},
      {"brackets and inner space kept", QDate(2024, 7, 1), u"中国共产党建党日(香港回归纪念日 世界建筑日)"},
      {"second Sunday of May on 0512", QDate(2024, 5, 12), u"国际护士节国际母亲节"},
      {"third Sunday of June", QDate(2024, 6, 16), u"父亲节"},
      {"fourth Thursday of November", QDate(2024, 11, 28), u"感恩节"},
      {"third Thursday of November is only its fixed festival", QDate(2024, 11, 21),
       u"世界问候日(世界电视日)"},
      {"a fifth Thursday never counts", QDate(2012, 11, 29), u""},
      {"invalid date", QDate(), u""},
  };
  CheckDateTexts(cases, GetGregorianFestival);
}

TEST(Festivals, FloatingFestivalsOf2024) {
  EXPECT_EQ(NamedDaysOfYear(2024, GetFloatingFestival),
            Texts({u"05-12 国际母亲节", u"06-16 父亲节", u"11-28 感恩节"}));
}

TEST(Festivals, TableKeysAreRealDatesInOrder) {
  QString previousKey;
  for (const char16_t* row : FestivalTable) {
    const QString text = Text(row);
    const QString key = text.left(4);
    SCOPED_TRACE(qPrintable(text));
    EXPECT_GT(text.size(), 4);
    EXPECT_TRUE(QDate(2024, key.left(2).toInt(), key.mid(2).toInt()).isValid());
    EXPECT_LT(previousKey, key);
    previousKey = key;
  }
}

TEST(Festivals, LunarFestivalsByDate) {
  const DateTextCase cases[] = {
      {"spring festival 2024", QDate(2024, 2, 10), u"春节"},
      {"lantern festival 2024", QDate(2024, 2, 24), u"元宵节"},
      {"eve on the 30th of the twelfth month", QDate(2024, 2, 9), u"除夕"},
      {"the 29th before a 30th is no eve", QDate(2024, 2, 8), u""},
      {"eve on the 29th of a short twelfth month", QDate(2025, 1, 28), u"除夕"},
      {"dragon boat 2023", QDate(2023, 6, 22), u"端午节"},
      {"double seventh 2024", QDate(2024, 8, 10), u"七夕节"},
      {"mid-autumn 2024", QDate(2024, 9, 17), u"中秋节"},
      {"double ninth 2024", QDate(2024, 10, 11), u"重阳节"},
      {"laba 2024", QDate(2024, 1, 18), u"腊八节"},
      {"first day of a leap month has no festival", QDate(2023, 3, 22), u""},
      {"15th of an ordinary month without festival", QDate(2024, 3, 24), u""},
      {"outside the table", QDate(2051, 2, 11), u""},
      {"last day of the table", QDate(2050, 12, 31), u""},
  };
  CheckDateTexts(cases, GetLunarFestival);
}

// Each year from 1902 to 2050 has exactly one spring festival, and the eve is the day before it.
TEST(Festivals, EveryNewYearHasOneEveTheDayBefore) {
  int springFestivals = 0;
  for (QDate date(1901, 1, 1); date.year() <= 2050; date = date.addDays(1)) {
    const QString festival = GetLunarFestival(date);
    if (festival == Text(u"春节")) {
      ++springFestivals;
      if (date.year() > 1901) {
        EXPECT_EQ(GetLunarFestival(date.addDays(-1)), Text(u"除夕")) << qPrintable(date.toString());
      }
    } else if (festival == Text(u"除夕")) {
      EXPECT_EQ(GetLunarFestival(date.addDays(1)), Text(u"春节")) << qPrintable(date.toString());
    }
  }
  EXPECT_EQ(springFestivals, 150);
}

TEST(SolarTerms, TermsOf2024) {
  const QStringList expected = Texts({
      u"01-06 小寒", u"01-20 大寒", u"02-04 立春", u"02-19 雨水", u"03-05 惊蛰", u"03-20 春分",
      u"04-04 清明", u"04-19 谷雨", u"05-05 立夏", u"05-20 小满", u"06-05 芒种", u"06-21 夏至",
      u"07-06 小暑", u"07-22 大暑", u"08-07 立秋", u"08-22 处暑", u"09-07 白露", u"09-22 秋分",
      u"10-08 寒露", u"10-23 霜降", u"11-07 立冬", u"11-22 小雪", u"12-06 大雪", u"12-21 冬至"});
  EXPECT_EQ(NamedDaysOfYear(2024, GetSolarTermName), expected);
  EXPECT_EQ(GetSolarTermName(QDate(2024, 1, 7)), QString());
}

TEST(SolarTerms, TableRows) {
  struct Case {
    const char* name;
    int year;
    int month;
    int day;
    int index;
  } const cases[] = {
      {"printed row 1901: 大寒 on 21 January", 1901, 1, 21, 2},
      {"printed row 2050 kept: 白露 on 8 September", 2050, 9, 8, 17},
      {"printed row 2050 kept: not on 7 September", 2050, 9, 7, 0},
      {"冬至 1951 one second after midnight", 1951, 12, 23, 24},
      {"大寒 1979 six seconds before midnight", 1979, 1, 20, 2},
      {"小满 2008 a minute after midnight", 2008, 5, 21, 10},
      {"冬至 2021 a minute before midnight", 2021, 12, 21, 24},
      {"a year after the table", 2051, 1, 5, 0},
      {"a year before the table", 1900, 12, 22, 0},
      {"no month 13", 2024, 13, 6, 0},
      {"no month 0", 2024, 0, 6, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GetSolarTermIndex(c.year, c.month, c.day), c.index);
  }
  const std::uint8_t printed[4][12] = {
      {0x96, 0xB4, 0x96, 0xA6, 0x97, 0x97, 0x78, 0x79, 0x79, 0x69, 0x78, 0x77},
      {0x96, 0xB4, 0xA5, 0xB5, 0xA6, 0xA6, 0x87, 0x88, 0x88, 0x78, 0x87, 0x86},
      {0x95, 0xB4, 0xA5, 0xB4, 0xA5, 0xA6, 0x97, 0x87, 0x87, 0x78, 0x87, 0x96},
      {0xA5, 0xC3, 0xA5, 0xB5, 0xA6, 0xA6, 0x87, 0x88, 0x78, 0x78, 0x87, 0x87}};
  const int years[4] = {1901, 2000, 2024, 2050};
  for (int row = 0; row < 4; ++row) {
    for (int month = 0; month < 12; ++month) {
      EXPECT_EQ(SolarTermDays[(years[row] - 1901) * 12 + month], printed[row][month])
          << years[row] << "-" << month + 1;
    }
  }
  for (QDate date(2051, 1, 1); date.year() == 2051; date = date.addDays(1)) {
    ASSERT_EQ(GetSolarTermName(date), QString()) << qPrintable(date.toString());
  }
}

// Every year has its 24 terms in order, 14 to 16 days apart; and the two tables agree with each
// other the way the calendar is built: 冬至 always falls in the eleventh month and a leap month
// never holds one of the twelve principal terms.
TEST(SolarTerms, EveryYearHasItsTermsInOrderAndTheLunarTableAgrees) {
  QStringList principal;
  for (const char16_t* name : kPrincipalTerms) principal.append(Text(name));
  QDate previousTermDate;
  int failures = 0;
  for (int year = 1901; year <= 2050 && failures < 10; ++year) {
    int expectedIndex = 1;
    for (QDate date(year, 1, 1); date.year() == year; date = date.addDays(1)) {
      const int index = GetSolarTermIndex(date.year(), date.month(), date.day());
      if (index == 0) continue;
      bool ok = index == expectedIndex++;
      if (previousTermDate.isValid()) {
        const qint64 gapDays = previousTermDate.daysTo(date);
        ok = ok && gapDays >= 14 && gapDays <= 16;
      }
      previousTermDate = date;
      const QString name = GetSolarTermName(date);
      const int lunarMonth = GetLunarDateCode(date) / 100;
      if (name == Text(u"冬至")) ok = ok && lunarMonth == 11;
      if (lunarMonth < 0) ok = ok && !principal.contains(name);
      if (!ok) {
        ++failures;
        ADD_FAILURE() << qPrintable(date.toString(Qt::ISODate)) << " term " << index << " "
                      << qPrintable(name) << " in lunar month " << lunarMonth;
      }
    }
    EXPECT_EQ(expectedIndex, 25) << year;
  }
}

TEST(Constellations, BoundaryDays) {
  struct Case {
    int month;
    int lastDayOfFirst;
    const char16_t* first;
    const char16_t* second;
  } const cases[] = {
      {1, 19, u"摩羯座", u"水瓶座"},  {2, 18, u"水瓶座", u"双鱼座"},  {3, 20, u"双鱼座", u"白羊座"},
      {4, 19, u"白羊座", u"金牛座"},  {5, 20, u"金牛座", u"双子座"},  {6, 21, u"双子座", u"巨蟹座"},
      {7, 22, u"巨蟹座", u"狮子座"},  {8, 22, u"狮子座", u"处女座"},  {9, 22, u"处女座", u"天秤座"},
      {10, 23, u"天秤座", u"天蝎座"}, {11, 21, u"天蝎座", u"射手座"}, {12, 21, u"射手座", u"摩羯座"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.month);
    EXPECT_EQ(GetConstellation(QDate(2024, c.month, 1)), Text(c.first));
    EXPECT_EQ(GetConstellation(QDate(2024, c.month, c.lastDayOfFirst)), Text(c.first));
    EXPECT_EQ(GetConstellation(QDate(2024, c.month, c.lastDayOfFirst + 1)), Text(c.second));
    EXPECT_EQ(GetConstellation(QDate(2024, c.month, 1).addMonths(1).addDays(-1)), Text(c.second));
  }
  EXPECT_EQ(GetConstellation(QDate()), QString());
  EXPECT_EQ(GetConstellation(QDate(1850, 1, 20)), Text(u"水瓶座"));
}
