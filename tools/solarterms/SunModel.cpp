#include "SunModel.h"

#include <erfa.h>

#include <cmath>
#include <iterator>

namespace bvx::solarterms {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegPerRad = 180.0 / kPi;
constexpr double kJ2000 = 2451545.0;
constexpr double kModifiedJulianZero = 2400000.5;
constexpr double kSecondsPerDay = 86400.0;
constexpr double kAuMeters = 149597870700.0;
constexpr double kLightMetersPerSecond = 299792458.0;

// One periodic term A cos(B + C tau) of a VSOP87 series; A in 1e-8 rad (or au), tau in Julian
// millennia from J2000.
struct VsopTerm {
  double a;
  double b;
  double c;
};

// Earth, VSOP87 version D (heliocentric, ecliptic and equinox of date).
constexpr VsopTerm kL0[] = {
    {175347046, 0, 0},
    {3341656, 4.6692568, 6283.0758500},
    {34894, 4.6261, 12566.1517},
    {3497, 2.7441, 5753.3849},
    {3418, 2.8289, 3.5231},
    {3136, 3.6277, 77713.7715},
    {2676, 4.4181, 7860.4194},
    {2343, 6.1352, 3930.2097},
    {1324, 0.7425, 11506.7698},
    {1273, 2.0371, 529.6910},
    {1199, 1.1096, 1577.3435},
    {990, 5.233, 5884.927},
    {902, 2.045, 26.298},
    {857, 3.508, 398.149},
    {780, 1.179, 5223.694},
    {753, 2.533, 5507.553},
    {505, 4.583, 18849.228},
    {492, 4.205, 775.523},
    {357, 2.920, 0.067},
    {317, 5.849, 11790.629},
    {284, 1.899, 796.298},
    {271, 0.315, 10977.079},
    {243, 0.345, 5486.778},
    {206, 4.806, 2544.314},
    {205, 1.869, 5573.143},
    {202, 2.458, 6069.777},
    {156, 0.833, 213.299},
    {132, 3.411, 2942.463},
    {126, 1.083, 20.775},
    {115, 0.645, 0.980},
    {103, 0.636, 4694.003},
    {102, 0.976, 15720.839},
    {102, 4.267, 7.114},
    {99, 6.21, 2146.17},
    {98, 0.68, 155.42},
    {86, 5.98, 161000.69},
    {85, 1.30, 6275.96},
    {85, 3.67, 71430.70},
    {80, 1.81, 17260.15},
    {79, 3.04, 12036.46},
    {75, 1.76, 5088.63},
    {74, 3.50, 3154.69},
    {74, 4.68, 801.82},
    {70, 0.83, 9437.76},
    {62, 3.98, 8827.39},
    {61, 1.82, 7084.90},
    {57, 2.78, 6286.60},
    {56, 4.39, 14143.50},
    {56, 3.47, 6279.55},
    {52, 0.19, 12139.55},
    {52, 1.33, 1748.02},
    {51, 0.28, 5856.48},
    {49, 0.49, 1194.45},
    {41, 5.37, 8429.24},
    {41, 2.40, 19651.05},
    {39, 6.17, 10447.39},
    {37, 6.04, 10213.29},
    {37, 2.57, 1059.38},
    {36, 1.71, 2352.87},
    {36, 1.78, 6812.77},
    {33, 0.59, 17789.85},
    {30, 0.44, 83996.85},
    {30, 2.74, 1349.87},
    {25, 3.16, 4690.48},
};

constexpr VsopTerm kL1[] = {
    {628331966747.0, 0, 0},
    {206059, 2.678235, 6283.075850},
    {4303, 2.6351, 12566.1517},
    {425, 1.590, 3.523},
    {119, 5.796, 26.298},
    {109, 2.966, 1577.344},
    {93, 2.59, 18849.23},
    {72, 1.14, 529.69},
    {68, 1.87, 398.15},
    {67, 4.41, 5507.55},
    {59, 2.89, 5223.69},
    {56, 2.17, 155.42},
    {45, 0.40, 796.30},
    {36, 0.47, 775.52},
    {29, 2.65, 7.11},
    {21, 5.34, 0.98},
    {19, 1.85, 5486.78},
    {19, 4.97, 213.30},
    {17, 2.99, 6275.96},
    {16, 0.03, 2544.31},
    {16, 1.43, 2146.17},
    {15, 1.21, 10977.08},
    {12, 2.83, 1748.02},
    {12, 3.26, 5088.63},
    {12, 5.27, 1194.45},
    {12, 2.08, 4694.00},
    {11, 0.77, 553.57},
    {10, 1.30, 6286.60},
    {10, 4.24, 1349.87},
    {9, 2.70, 242.73},
    {9, 5.64, 951.72},
    {8, 5.30, 2352.87},
    {6, 2.65, 9437.76},
    {6, 4.67, 4690.48},
};

constexpr VsopTerm kL2[] = {
    {52919, 0, 0},        {8720, 1.0721, 6283.0758}, {309, 0.867, 12566.152}, {27, 0.05, 3.52},
    {16, 5.19, 26.30},    {16, 3.68, 155.42},        {10, 0.76, 18849.23},    {9, 2.06, 77713.77},
    {7, 0.83, 775.52},    {5, 4.66, 1577.34},        {4, 1.03, 7.11},         {4, 3.44, 5573.14},
    {3, 5.14, 796.30},    {3, 6.05, 5507.55},        {3, 1.19, 242.73},       {3, 6.12, 529.69},
    {3, 0.31, 398.15},    {3, 2.28, 553.57},         {2, 4.38, 5223.69},      {2, 3.75, 0.98},
};

constexpr VsopTerm kL3[] = {
    {289, 5.844, 6283.076}, {35, 0, 0},           {17, 5.49, 12566.15}, {3, 5.20, 155.42},
    {1, 4.72, 3.52},        {1, 5.30, 18849.23}, {1, 5.97, 242.73},
};

constexpr VsopTerm kL4[] = {{114, 3.142, 0}, {8, 4.13, 6283.08}, {1, 3.84, 12566.15}};

constexpr VsopTerm kL5[] = {{1, 3.14, 0}};

constexpr VsopTerm kB0[] = {
    {280, 3.199, 84334.662}, {102, 5.422, 5507.553}, {80, 3.88, 5223.69},
    {44, 3.70, 2352.87},     {32, 4.00, 1577.34},
};

constexpr VsopTerm kB1[] = {{9, 3.90, 5507.55}, {6, 1.73, 5223.69}};

constexpr VsopTerm kR0[] = {
    {100013989, 0, 0},
    {1670700, 3.0984635, 6283.0758500},
    {13956, 3.05525, 12566.15170},
    {3084, 5.1985, 77713.7715},
    {1628, 1.1739, 5753.3849},
    {1576, 2.8469, 7860.4194},
    {925, 5.453, 11506.770},
    {542, 4.564, 3930.210},
    {472, 3.661, 5884.927},
    {346, 0.964, 5507.553},
    {329, 5.900, 5223.694},
    {307, 0.299, 5573.143},
    {243, 4.273, 11790.629},
    {212, 5.847, 1577.344},
    {186, 5.022, 10977.079},
    {175, 3.012, 18849.228},
    {110, 5.055, 5486.778},
    {98, 0.89, 6069.78},
    {86, 5.69, 15720.84},
    {86, 1.27, 161000.69},
    {65, 0.27, 17260.15},
    {63, 0.92, 529.69},
    {57, 2.01, 83996.85},
    {56, 5.24, 71430.70},
    {49, 3.25, 2544.31},
    {47, 2.58, 775.52},
    {45, 5.54, 9437.76},
    {43, 6.01, 6275.96},
    {39, 5.36, 4694.00},
    {38, 2.39, 8827.39},
    {37, 0.83, 19651.05},
    {37, 4.90, 12139.55},
    {36, 1.67, 12036.46},
    {35, 1.84, 2942.46},
    {33, 0.24, 7084.90},
    {32, 0.18, 5088.63},
    {32, 1.78, 398.15},
    {28, 1.21, 6286.60},
    {28, 1.90, 6279.55},
    {26, 4.59, 10447.39},
};

constexpr VsopTerm kR1[] = {
    {103019, 1.107490, 6283.075850}, {1721, 1.0644, 12566.1517}, {702, 3.142, 0},
    {32, 1.02, 18849.23},            {31, 2.84, 5507.55},        {25, 1.32, 5223.69},
    {18, 1.42, 1577.34},             {10, 5.91, 10977.08},       {9, 1.42, 6275.96},
    {9, 0.27, 5486.78},
};

constexpr VsopTerm kR2[] = {
    {4359, 5.7846, 6283.0758}, {124, 5.579, 12566.152}, {12, 3.14, 0},
    {9, 3.63, 77713.77},       {6, 1.87, 5573.14},      {3, 5.47, 18849.23},
};

constexpr VsopTerm kR3[] = {{145, 4.273, 6283.076}, {7, 3.92, 12566.15}};

constexpr VsopTerm kR4[] = {{4, 2.56, 6283.08}};

template <std::size_t N>
double SumSeries(const VsopTerm (&terms)[N], double tau) {
  double sum = 0;
  for (const VsopTerm& t : terms) sum += t.a * std::cos(t.b + t.c * tau);
  return sum;
}

// A coordinate as the powers of tau times their series, in units of 1e-8.
double EvaluatePowers(const double* sums, int count, double tau) {
  double value = 0;
  double power = 1;
  for (int i = 0; i < count; ++i) {
    value += sums[i] * power;
    power *= tau;
  }
  return value * 1e-8;
}

// One row of the IAU 1980 nutation series: multiples of D, M, M', F, Omega and the coefficient
// of sin(argument) in units of 0.0001 arcsecond, constant and per Julian century.
struct NutationTerm {
  int d;
  int m;
  int mp;
  int f;
  int om;
  double psi0;
  double psi1;
};

constexpr NutationTerm kNutation[] = {
    {0, 0, 0, 0, 1, -171996, -174.2}, {-2, 0, 0, 2, 2, -13187, -1.6}, {0, 0, 0, 2, 2, -2274, -0.2},
    {0, 0, 0, 0, 2, 2062, 0.2},       {0, 1, 0, 0, 0, 1426, -3.4},    {0, 0, 1, 0, 0, 712, 0.1},
    {-2, 1, 0, 2, 2, -517, 1.2},      {0, 0, 0, 2, 1, -386, -0.4},    {0, 0, 1, 2, 2, -301, 0},
    {-2, -1, 0, 2, 2, 217, -0.5},     {-2, 0, 1, 0, 0, -158, 0},      {-2, 0, 0, 2, 1, 129, 0.1},
    {0, 0, -1, 2, 2, 123, 0},         {2, 0, 0, 0, 0, 63, 0},         {0, 0, 1, 0, 1, 63, 0.1},
    {2, 0, -1, 2, 2, -59, 0},         {0, 0, -1, 0, 1, -58, -0.1},    {0, 0, 1, 2, 1, -51, 0},
    {-2, 0, 2, 0, 0, 48, 0},          {0, 0, -2, 2, 1, 46, 0},        {2, 0, 0, 2, 2, -38, 0},
    {0, 0, 2, 2, 2, -31, 0},          {0, 0, 2, 0, 0, 29, 0},         {-2, 0, 1, 2, 2, 29, 0},
    {0, 0, 0, 2, 0, 26, 0},           {-2, 0, 0, 2, 0, -22, 0},       {0, 0, -1, 2, 1, 21, 0},
    {0, 2, 0, 0, 0, 17, -0.1},        {2, 0, -1, 0, 1, 16, 0},        {-2, 2, 0, 2, 2, -16, 0.1},
    {0, 1, 0, 0, 1, -15, 0},          {-2, 0, 1, 0, 1, -13, 0},       {0, -1, 0, 0, 1, -12, 0},
    {0, 0, 2, -2, 0, 11, 0},          {2, 0, -1, 2, 1, -10, 0},       {2, 0, 1, 2, 2, -8, 0},
    {0, 1, 0, 2, 2, 7, 0},            {-2, 1, 1, 0, 0, -7, 0},        {0, -1, 0, 2, 2, -7, 0},
    {2, 0, 0, 2, 1, -7, 0},           {2, 0, 1, 0, 0, 6, 0},          {-2, 0, 2, 2, 2, 6, 0},
    {-2, 0, 1, 2, 1, 6, 0},           {2, 0, -2, 0, 1, -6, 0},        {2, 0, 0, 0, 1, -6, 0},
    {0, -1, 1, 0, 0, 5, 0},           {-2, -1, 0, 2, 1, -5, 0},       {-2, 0, 0, 0, 1, -5, 0},
    {0, 0, 2, 2, 1, -5, 0},           {-2, 0, 2, 0, 1, 4, 0},         {-2, 1, 0, 2, 1, 4, 0},
    {0, 0, 1, -2, 0, 4, 0},           {-1, 0, 1, 0, 0, -4, 0},        {-2, 1, 0, 0, 0, -4, 0},
    {1, 0, 0, 0, 0, -4, 0},           {0, 0, 1, 2, 0, 3, 0},          {0, 0, -2, 2, 2, -3, 0},
    {-1, -1, 1, 0, 0, -3, 0},         {0, 1, 1, 0, 0, -3, 0},         {0, -1, 1, 2, 2, -3, 0},
    {2, -1, -1, 2, 2, -3, 0},         {0, 0, 3, 2, 2, -3, 0},         {2, -1, 0, 2, 2, -3, 0},
};

// Nutation in longitude in arcseconds; T in Julian centuries from J2000 (TT).
double NutationInLongitudeArcsec(double t) {
  const double t2 = t * t;
  const double t3 = t2 * t;
  const double d = (297.85036 + 445267.111480 * t - 0.0019142 * t2 + t3 / 189474.0) / kDegPerRad;
  const double m = (357.52772 + 35999.050340 * t - 0.0001603 * t2 - t3 / 300000.0) / kDegPerRad;
  const double mp = (134.96298 + 477198.867398 * t + 0.0086972 * t2 + t3 / 56250.0) / kDegPerRad;
  const double f = (93.27191 + 483202.017538 * t - 0.0036825 * t2 + t3 / 327270.0) / kDegPerRad;
  const double om = (125.04452 - 1934.136261 * t + 0.0020708 * t2 + t3 / 450000.0) / kDegPerRad;
  double psi = 0;
  for (const NutationTerm& n : kNutation) {
    const double arg = n.d * d + n.m * m + n.mp * mp + n.f * f + n.om * om;
    psi += (n.psi0 + n.psi1 * t) * std::sin(arg);
  }
  return psi * 1e-4;
}

double NormalizeDeg(double deg) {
  deg = std::fmod(deg, 360.0);
  return deg < 0 ? deg + 360.0 : deg;
}

double MeeusLongitudeDeg(double jde) {
  const double tau = (jde - kJ2000) / 365250.0;
  const double lSums[6] = {SumSeries(kL0, tau), SumSeries(kL1, tau), SumSeries(kL2, tau),
                           SumSeries(kL3, tau), SumSeries(kL4, tau), SumSeries(kL5, tau)};
  const double bSums[2] = {SumSeries(kB0, tau), SumSeries(kB1, tau)};
  const double rSums[5] = {SumSeries(kR0, tau), SumSeries(kR1, tau), SumSeries(kR2, tau),
                           SumSeries(kR3, tau), SumSeries(kR4, tau)};
  const double earthLongitudeRad = EvaluatePowers(lSums, 6, tau);
  const double earthLatitudeRad = EvaluatePowers(bSums, 2, tau);
  const double radiusAu = EvaluatePowers(rSums, 5, tau);

  // Geocentric: the Sun is seen opposite to the Earth.
  const double t = tau * 10.0;
  double sunLongitudeDeg = earthLongitudeRad * kDegPerRad + 180.0;
  const double sunLatitudeDeg = -earthLatitudeRad * kDegPerRad;

  // From the VSOP87 dynamical equinox to the FK5 system.
  const double lPrimeDeg = sunLongitudeDeg - 1.397 * t - 0.00031 * t * t;
  const double lPrimeRad = lPrimeDeg / kDegPerRad;
  const double fk5Arcsec = -0.09033 + 0.03916 * (std::cos(lPrimeRad) + std::sin(lPrimeRad)) *
                                          std::tan(sunLatitudeDeg / kDegPerRad);
  sunLongitudeDeg += fk5Arcsec / 3600.0;

  // True equinox of date, then annual aberration (inversely proportional to the distance).
  sunLongitudeDeg += NutationInLongitudeArcsec(t) / 3600.0;
  sunLongitudeDeg += -20.4898 / radiusAu / 3600.0;
  return NormalizeDeg(sunLongitudeDeg);
}

double ErfaLongitudeDeg(double jde) {
  // TDB differs from TT by under 2 ms, far below what moves a term's day.
  const double date1 = kModifiedJulianZero;
  const double date2 = jde - kModifiedJulianZero;
  double earthHelio[2][3];
  double earthBary[2][3];
  eraEpv00(date1, date2, earthHelio, earthBary);

  // The Sun where it was when the light now arriving left it: its barycentric motion over the
  // light time, seen from the Earth's present place.
  double sunFromEarth[3];
  double distanceAu = 0;
  for (int i = 0; i < 3; ++i) {
    sunFromEarth[i] = -earthHelio[0][i];
    distanceAu += sunFromEarth[i] * sunFromEarth[i];
  }
  distanceAu = std::sqrt(distanceAu);
  const double lightTimeDays = distanceAu * kAuMeters / kLightMetersPerSecond / kSecondsPerDay;
  for (int i = 0; i < 3; ++i) {
    const double sunVelocity = earthBary[1][i] - earthHelio[1][i];
    sunFromEarth[i] -= sunVelocity * lightTimeDays;
  }
  double direction[3];
  double unused = 0;
  eraPn(sunFromEarth, &unused, direction);

  // Stellar aberration with the Earth's barycentric velocity in units of c.
  double velocityC[3];
  double speed2 = 0;
  for (int i = 0; i < 3; ++i) {
    velocityC[i] = earthBary[1][i] * kAuMeters / kSecondsPerDay / kLightMetersPerSecond;
    speed2 += velocityC[i] * velocityC[i];
  }
  double apparent[3];
  eraAb(direction, velocityC, distanceAu, std::sqrt(1.0 - speed2), apparent);

  // To the true equator and equinox of date, then about the x axis by the true obliquity.
  double npb[3][3];
  eraPnm06a(date1, date2, npb);
  double ofDate[3];
  eraRxp(npb, apparent, ofDate);
  double nutationLongitude = 0;
  double nutationObliquity = 0;
  eraNut06a(date1, date2, &nutationLongitude, &nutationObliquity);
  const double obliquity = eraObl06(date1, date2) + nutationObliquity;
  const double y = ofDate[1] * std::cos(obliquity) + ofDate[2] * std::sin(obliquity);
  return NormalizeDeg(std::atan2(y, ofDate[0]) * kDegPerRad);
}

}  // namespace

double ApparentSolarLongitudeDeg(double jde, SunTheory theory) {
  return theory == SunTheory::Erfa ? ErfaLongitudeDeg(jde) : MeeusLongitudeDeg(jde);
}

double DeltaTSeconds(double y) {
  // 1900-2005: the polynomial fits of Espenak and Meeus to the observed values.
  if (y < 1920) {
    const double t = y - 1900;
    return -2.79 + 1.494119 * t - 0.0598939 * t * t + 0.0061966 * t * t * t - 0.000197 * t * t * t * t;
  }
  if (y < 1941) {
    const double t = y - 1920;
    return 21.20 + 0.84493 * t - 0.076100 * t * t + 0.0020936 * t * t * t;
  }
  if (y < 1961) {
    const double t = y - 1950;
    return 29.07 + 0.407 * t - t * t / 233.0 + t * t * t / 2547.0;
  }
  if (y < 1986) {
    const double t = y - 1975;
    return 45.45 + 1.067 * t - t * t / 260.0 - t * t * t / 718.0;
  }
  if (y < 2005) {
    const double t = y - 2000;
    return 63.86 + 0.3345 * t - 0.060374 * t * t + 0.0017275 * t * t * t +
           0.000651814 * t * t * t * t + 0.00002373599 * t * t * t * t * t;
  }
  // 2005-2025: observed values at the start of each year (from TAI-UTC and UT1-UTC).
  static const double kObserved[] = {64.69, 64.85, 65.15, 65.46, 65.78, 66.07, 66.32,
                                     66.60, 66.91, 67.28, 67.64, 68.10, 68.59, 68.97,
                                     69.22, 69.36, 69.36, 69.29, 69.20, 69.18, 69.14};
  constexpr int kFirst = 2005;
  constexpr int kCount = static_cast<int>(std::size(kObserved));
  if (y < kFirst + kCount - 1) {
    const int i = static_cast<int>(std::floor(y)) - kFirst;
    const double f = y - std::floor(y);
    return kObserved[i] + (kObserved[i + 1] - kObserved[i]) * f;
  }
  // Beyond the observations: the Earth's rotation is taken to slow again gently from the 2025
  // value. Predictions this far out are uncertain by several seconds; the moments near midnight
  // that this could move are listed by the generator's report.
  return kObserved[kCount - 1] + 0.25 * (y - (kFirst + kCount - 1));
}

double JulianDay(int year, int month, double day) {
  if (month <= 2) {
    year -= 1;
    month += 12;
  }
  const int a = year / 100;
  const int b = 2 - a + a / 4;
  return std::floor(365.25 * (year + 4716)) + std::floor(30.6001 * (month + 1)) + day + b - 1524.5;
}

CalendarMoment CalendarFromJulianDay(double jd) {
  const double shifted = jd + 0.5;
  const double z = std::floor(shifted);
  const double f = shifted - z;
  const double alpha = std::floor((z - 1867216.25) / 36524.25);
  const double a = z + 1 + alpha - std::floor(alpha / 4);
  const double b = a + 1524;
  const double c = std::floor((b - 122.1) / 365.25);
  const double d = std::floor(365.25 * c);
  const double e = std::floor((b - d) / 30.6001);
  CalendarMoment m;
  m.day = static_cast<int>(b - d - std::floor(30.6001 * e));
  m.month = static_cast<int>(e < 14 ? e - 1 : e - 13);
  m.year = static_cast<int>(m.month > 2 ? c - 4716 : c - 4715);
  double seconds = f * 86400.0;
  m.hour = static_cast<int>(seconds / 3600.0);
  seconds -= m.hour * 3600.0;
  m.minute = static_cast<int>(seconds / 60.0);
  m.second = seconds - m.minute * 60.0;
  return m;
}

double SolarTermMomentTt(int year, int termNumber, SunTheory theory) {
  const double targetDeg = NormalizeDeg(285.0 + 15.0 * (termNumber - 1));
  // Term 2m-1 falls near the 6th of month m and term 2m near the 21st.
  const int month = (termNumber + 1) / 2;
  double jde = JulianDay(year, month, termNumber % 2 == 1 ? 6.0 : 21.0);
  constexpr double kDaysPerDeg = 365.2422 / 360.0;
  for (int i = 0; i < 50; ++i) {
    double diffDeg = targetDeg - ApparentSolarLongitudeDeg(jde, theory);
    diffDeg = NormalizeDeg(diffDeg + 180.0) - 180.0;
    const double stepDays = diffDeg * kDaysPerDeg;
    jde += stepDays;
    if (std::fabs(stepDays) < 1e-9) break;
  }
  return jde;
}

double SolarTermMomentUt(int year, int termNumber, SunTheory theory) {
  const double jde = SolarTermMomentTt(year, termNumber, theory);
  return jde - TtMinusCivilSeconds(jde) / kSecondsPerDay;
}

double TtMinusCivilSeconds(double jde) {
  const CalendarMoment tt = CalendarFromJulianDay(jde);
  // From 1972 the civil clock is UTC, whose offset from TT is known exactly from the leap
  // seconds; before, civil time was mean solar time at Greenwich (UT), and after the leap seconds
  // known to ERFA, UTC is only known to stay within 0.9 s of UT.
  if (tt.year >= 1972 && tt.year < 2025) {
    double taiMinusUtc = 0;
    const double dayFraction = (tt.hour * 3600.0 + tt.minute * 60.0 + tt.second) / kSecondsPerDay;
    if (eraDat(tt.year, tt.month, tt.day, dayFraction, &taiMinusUtc) == 0) {
      return 32.184 + taiMinusUtc;
    }
  }
  return DeltaTSeconds(tt.year + (tt.month - 0.5) / 12.0);
}

double SolarTermMomentChina(int year, int termNumber, SunTheory theory) {
  return SolarTermMomentUt(year, termNumber, theory) + 8.0 / 24.0;
}

std::uint8_t SolarTermMonthByte(int year, int month, SunTheory theory) {
  const int firstDay = CalendarFromJulianDay(SolarTermMomentChina(year, 2 * month - 1, theory)).day;
  const int secondDay = CalendarFromJulianDay(SolarTermMomentChina(year, 2 * month, theory)).day;
  return static_cast<std::uint8_t>(((15 - firstDay) << 4) | (secondDay - 15));
}

}  // namespace bvx::solarterms
