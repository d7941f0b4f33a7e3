#pragma once
// ChinaDate: the Chinese lunar calendar of 1901 to 2050, its festivals, the solar terms and the
// western constellations, named in Chinese.
//
// Every operation is a pure function of its date (the time of day is ignored; dates are in the
// proleptic Gregorian calendar of QDate) and may be called from any thread. Texts are empty when
// nothing applies. A date outside 1901-2050 has the lunar date code 0 and empty lunar names,
// lunar festival and solar term; its Gregorian festival and constellation are still given.

#include <QDate>
#include <QString>

#include <cstdint>

// One entry per Gregorian year from 1901 to 2050 (index year - 1901), describing the sixteen
// lunar months that begin with the month in progress on 1 January:
//   byte 0: bit 7 set when that month is the 12th (clear: the 11th); bits 0-6 the lunar day of
//           1 January;
//   bytes 1, 2: V = byte1 * 256 + byte2, bit 15 - k set when month k has 30 days (else 29);
//   byte 3: the month followed by a leap month within the sixteen, or 0.
extern const std::uint8_t LunarYearInfo[150][4];

// One byte per Gregorian month of 1901-2050 at (year - 1901) * 12 + (month - 1): high four bits
// 15 - day of the month's first solar term, low four bits day of its second term - 15.
extern const std::uint8_t SolarTermDays[1800];

// The Gregorian festivals with a fixed date: "mmdd" followed by the name, in key order.
extern const char16_t* const FestivalTable[109];

// Day number within the Gregorian year, 1 January being 1; 0 for an invalid date.
int GetDayOfYear(const QDate& date);

// The lunar date code: month * 100 + day for an ordinary month, -(month * 100 + day) for a leap
// month that repeats `month`, 0 outside 1901-2050.
int GetLunarDateCode(const QDate& date);

// "正月" … "腊月" for an ordinary month, "闰" + the number name (no "月") for a leap month.
QString GetLunarMonthName(const QDate& date);

// "初一" … "三十".
QString GetLunarDayName(const QDate& date);

// Month name followed by day name, e.g. "四月初五" or "闰四初五".
QString GetLunarMonthDay(const QDate& date);

// Earthly branch and animal of the date's lunar year, e.g. "辰龙".
QString GetYearBranchAnimal(const QDate& date);

// The animal alone, e.g. "龙".
QString GetZodiacAnimal(const QDate& date);

// Heavenly stem, branch and animal of the date's lunar year, e.g. "甲辰龙".
QString GetLunarYearName(const QDate& date);

// The fixed-date festival of the day followed directly by its weekday-rule festival.
QString GetGregorianFestival(const QDate& date);

// "国际母亲节" (2nd Sunday of May), "父亲节" (3rd Sunday of June), "感恩节" (4th Thursday of
// November), or empty.
QString GetFloatingFestival(const QDate& date);

// "春节", "元宵节", "端午节", "七夕节", "中秋节", "重阳节", "腊八节", "除夕", or empty.
QString GetLunarFestival(const QDate& date);

// Number 1..24 of the solar term falling on that day (1 = "小寒"), or 0.
int GetSolarTermIndex(int year, int month, int day);

// Name of the solar term falling on the date, or empty.
QString GetSolarTermName(const QDate& date);

// The western star sign of the date, e.g. "水瓶座"; empty for an invalid date.
QString GetConstellation(const QDate& date);
