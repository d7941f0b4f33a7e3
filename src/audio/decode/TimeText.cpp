#include "audio/decode/TimeText.h"

#include <cmath>
#include <cstdint>

namespace bvx::audio {

namespace {

constexpr std::int64_t kMsPerDay = 86400000;

// The time of day of `seconds` in whole milliseconds, or -1 for a value that has none. The
// seconds go through days, as a time-of-day value holds them, and round half to even, as the
// time-of-day conversion of the platform does; whole days are dropped.
std::int64_t millisecondsOfDay(double seconds) {
  if (!(seconds >= 0) || !std::isfinite(seconds)) return -1;
  const double days = seconds / 86400.0;
  const double ms = std::nearbyint(days * static_cast<double>(kMsPerDay));
  return static_cast<std::int64_t>(std::fmod(ms, static_cast<double>(kMsPerDay)));
}

QString twoDigits(std::int64_t value) {
  return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

}  // namespace

QString SecondsToNNSS(double seconds) {
  const std::int64_t ms = millisecondsOfDay(seconds);
  if (ms < 0) return QStringLiteral("00:00");
  return twoDigits(ms / 60000 % 60) + QLatin1Char(':') + twoDigits(ms / 1000 % 60);
}

QString SecondsToHHNNSS(double seconds) {
  const std::int64_t ms = millisecondsOfDay(seconds);
  if (ms < 0) return QStringLiteral("00:00:00");
  return twoDigits(ms / 3600000) + QLatin1Char(':') + twoDigits(ms / 60000 % 60) +
         QLatin1Char(':') + twoDigits(ms / 1000 % 60);
}

}  // namespace bvx::audio
