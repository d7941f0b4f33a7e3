#include <gtest/gtest.h>

#include <QDate>

#include <cstdlib>

#include "calendar/ChinaDate.h"

namespace {

struct LunarCase {
  const char* name;
  QDate date;
  int code;
  const char16_t* monthDay;
  const char16_t* yearName;
  const char16_t* animal;
};

// A lunar month number from a code: negative for a leap month.
int MonthOf(int code) { return code / 100; }
int DayOf(int code) { return std::abs(code) % 100; }

}  // namespace

TEST(LunarCalendar, NamedDates) {
  const LunarCase cases[] = {
      {"first day of the table", QDate(1901, 1, 1), 1111, u"冬月十一", u"庚子鼠", u"鼠"},
      {"first new year of the table", QDate(1901, 2, 19), 101, u"正月初一", u"辛丑牛", u"牛"},
      {"new year's eve 2024", QDate(2024, 2, 9), 1230, u"腊月三十", u"癸卯兔", u"兔"},
      {"new year 2024", QDate(2024, 2, 10), 101, u"正月初一", u"甲辰龙", u"龙"},
      {"last day before the 2023 leap month", QDate(2023, 3, 21), 230, u"二月三十", u"癸卯兔", u"兔"},
      {"2023 leap second month begins", QDate(2023, 3, 22), -201, u"闰二初一", u"癸卯兔", u"兔"},
      {"third month after the leap month", QDate(2023, 4, 20), 301, u"三月初一", u"癸卯兔", u"兔"},
      {"1 January 2034 inside a leap month", QDate(2034, 1, 1), -1111, u"闰冬十一", u"癸丑牛", u"牛"},
      {"twelfth month after the 2033 leap month", QDate(2034, 1, 20), 1201, u"腊月初一", u"癸丑牛", u"牛"},
      {"mid 2019", QDate(2019, 6, 1), 428, u"四月廿八", u"己亥猪", u"猪"},
      {"year before 1972 keeps a positive remainder", QDate(1961, 6, 1), 418, u"四月十八", u"辛丑牛", u"牛"},
      {"last day of the table", QDate(2050, 12, 31), 1118, u"冬月十八", u"庚午马", u"马"},
      {"2020 leap fourth month", QDate(2020, 5, 23), -401, u"闰四初一", u"庚子鼠", u"鼠"},
      {"2025 leap sixth month", QDate(2025, 7, 25), -601, u"闰六初一", u"乙巳蛇", u"蛇"},
      {"new year 1949", QDate(1949, 1, 29), 101, u"正月初一", u"己丑牛", u"牛"},
      {"new year 1985", QDate(1985, 2, 20), 101, u"正月初一", u"乙丑牛", u"牛"},
      {"new year 2000", QDate(2000, 2, 5), 101, u"正月初一", u"庚辰龙", u"龙"},
      {"new year 2021", QDate(2021, 2, 12), 101, u"正月初一", u"辛丑牛", u"牛"},
      {"new year 2023", QDate(2023, 1, 22), 101, u"正月初一", u"癸卯兔", u"兔"},
      {"new year 2050", QDate(2050, 1, 23), 101, u"正月初一", u"庚午马", u"马"},
      {"day before 1901", QDate(1900, 12, 31), 0, u"", u"", u""},
      {"day after 2050", QDate(2051, 1, 1), 0, u"", u"", u""},
      {"far outside", QDate(1, 1, 1), 0, u"", u"", u""},
      {"invalid date", QDate(), 0, u"", u"", u""},
  };
  for (const LunarCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GetLunarDateCode(c.date), c.code);
    EXPECT_EQ(GetLunarMonthDay(c.date), QString::fromUtf16(c.monthDay));
    EXPECT_EQ(GetLunarYearName(c.date), QString::fromUtf16(c.yearName));
    EXPECT_EQ(GetZodiacAnimal(c.date), QString::fromUtf16(c.animal));
    EXPECT_EQ(GetLunarMonthName(c.date) + GetLunarDayName(c.date), GetLunarMonthDay(c.date));
    EXPECT_EQ(GetYearBranchAnimal(c.date), GetLunarYearName(c.date).mid(1));
  }
}

TEST(LunarCalendar, DayOfYearFollowsTheGregorianLeapRule) {
  EXPECT_EQ(GetDayOfYear(QDate(2024, 1, 1)), 1);
  EXPECT_EQ(GetDayOfYear(QDate(2024, 12, 31)), 366);
  EXPECT_EQ(GetDayOfYear(QDate(1900, 12, 31)), 365);  // 1900 is no leap year
  EXPECT_EQ(GetDayOfYear(QDate(2000, 12, 31)), 366);
  EXPECT_EQ(GetDayOfYear(QDate()), 0);
}

// Every day of the table, checked against the one before it: the lunar day counts up within a
// month of 29 or 30 days, months follow in order with at most one leap month a year repeating
// the month before it, and the year's names change exactly at the first day of the first month.
TEST(LunarCalendar, EveryDayFollowsTheDayBefore) {
  const QDate first(1901, 1, 1);
  const QDate last(2050, 12, 31);
  int previousCode = GetLunarDateCode(first);
  QString previousYearName = GetLunarYearName(first);
  int leapMonthsThisYear = 0;
  int newYears = 0;
  int failures = 0;
  for (QDate date = first.addDays(1); date <= last && failures < 10; date = date.addDays(1)) {
    const int code = GetLunarDateCode(date);
    const QString yearName = GetLunarYearName(date);
    const int month = MonthOf(code);
    const int day = DayOf(code);
    const int previousMonth = MonthOf(previousCode);
    const int previousDay = DayOf(previousCode);
    bool ok = code != 0 && day >= 1 && day <= 30 && std::abs(month) >= 1 && std::abs(month) <= 12;
    if (day != 1) {
      ok = ok && month == previousMonth && day == previousDay + 1;
    } else {
      ok = ok && (previousDay == 29 || previousDay == 30);
      if (month < 0) {
        // A leap month repeats the ordinary month just ended.
        ok = ok && previousMonth == -month;
        ++leapMonthsThisYear;
      } else {
        ok = ok && month == std::abs(previousMonth) % 12 + 1;
      }
      if (month == 1) {
        ok = ok && leapMonthsThisYear <= 1 && yearName != previousYearName;
        // The first month begins between 21 January and 20 February.
        ok = ok && date >= QDate(date.year(), 1, 21) && date <= QDate(date.year(), 2, 20);
        leapMonthsThisYear = 0;
        ++newYears;
      }
    }
    if (!(day == 1 && month == 1)) ok = ok && yearName == previousYearName;
    if (!ok) {
      ++failures;
      ADD_FAILURE() << qPrintable(date.toString(Qt::ISODate)) << ": code " << code << " after "
                    << previousCode << ", " << qPrintable(yearName) << " after "
                    << qPrintable(previousYearName);
    }
    previousCode = code;
    previousYearName = yearName;
  }
  EXPECT_EQ(newYears, 150);
}
