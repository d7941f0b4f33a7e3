#pragma once
// The Sun's apparent geocentric ecliptic longitude and the moments of the solar terms.
//
// Two independent theories of the Sun:
// - SunTheory::Erfa, used for the table: the Earth's position and velocity from ERFA's epv00 (a
//   fit to the JPL DE405 ephemeris, a few km), the Sun's light time, stellar aberration with the
//   Earth's barycentric velocity, then the IAU 2006/2000A bias-precession-nutation to the true
//   equator and equinox of date and the true obliquity to the ecliptic of date. Good to well under
//   a second of time for 1901-2050.
// - SunTheory::Meeus, the cross-check: the VSOP87 series of the Earth (the terms printed in Meeus,
//   "Astronomical Algorithms", 2nd ed., appendix III), FK5 correction, IAU 1980 nutation in
//   longitude and annual aberration. Its truncated series put the moments up to about 20 s off.
// Universal time follows from terrestrial time through delta-T (DeltaTSeconds). No Qt, so the
// generator stays small.

#include <cstdint>

namespace bvx::solarterms {

enum class SunTheory { Erfa, Meeus };

// Apparent geocentric ecliptic longitude of the Sun in degrees [0, 360), of the true equinox of
// date, at the Julian Ephemeris Day `jde` (terrestrial time).
double ApparentSolarLongitudeDeg(double jde, SunTheory theory);

// Delta-T = TT - UT in seconds at a decimal year (e.g. 2024.5).
double DeltaTSeconds(double decimalYear);

// TT minus the civil clock (UTC from 1972 to 2024, UT otherwise) in seconds at `jde`.
double TtMinusCivilSeconds(double jde);

// Julian Day of a Gregorian calendar date at 0h; `day` may carry a fraction.
double JulianDay(int year, int month, double day);

struct CalendarMoment {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  double second = 0;
};

// Gregorian calendar date and time of a Julian Day.
CalendarMoment CalendarFromJulianDay(double jd);

// The moment in Julian Ephemeris Days (terrestrial time) at which the apparent longitude reaches
// the value of term `termNumber` 1..24 (1 = "小寒" at 285 degrees, +15 degrees each) in the year.
double SolarTermMomentTt(int year, int termNumber, SunTheory theory = SunTheory::Erfa);

// The term number 1..24 (1 = "小寒" at 285 degrees, +15 degrees each) in the year: the moment in
// Julian Days of universal time at which the apparent longitude reaches the term's value.
double SolarTermMomentUt(int year, int termNumber, SunTheory theory = SunTheory::Erfa);

// The same moment in China Standard Time (UTC+8), as a Julian Day count of that clock.
double SolarTermMomentChina(int year, int termNumber, SunTheory theory = SunTheory::Erfa);

// The table byte of one Gregorian month: high four bits 15 - day of the month's first term,
// low four bits day of its second term - 15.
std::uint8_t SolarTermMonthByte(int year, int month, SunTheory theory = SunTheory::Erfa);

}  // namespace bvx::solarterms
