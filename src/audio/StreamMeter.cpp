// Levels of a stream's meter in dBFS.

#include <cmath>
#include <limits>

#include "audio/AudioTypes.h"

namespace bvx::audio {

double MeterPeakDbfs(const StreamMeter& meter) {
  if (meter.samples <= 0 || !(meter.peak > 0)) return -std::numeric_limits<double>::infinity();
  return 20.0 * std::log10(static_cast<double>(meter.peak));
}

double MeterMeanDbfs(const StreamMeter& meter) {
  if (meter.samples <= 0 || !(meter.sumSquares > 0)) return -std::numeric_limits<double>::infinity();
  // 20·log10 of the root of the mean square is 10·log10 of the mean square.
  return 10.0 * std::log10(meter.sumSquares / static_cast<double>(meter.samples));
}

}  // namespace bvx::audio
