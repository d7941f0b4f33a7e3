#include "audio/dsp/Flanger.h"

#include <cstring>

namespace bvx::audio {

namespace {

std::int16_t clip16(long value) {
  if (value <= -32768) return -32768;
  if (value >= 32767) return 32767;
  return static_cast<std::int16_t>(value);
}

// The delayed sample between two neighbours of the line, cut toward zero. The weights come from
// a single-precision fraction; the sum is formed in extended precision, where it is exact, so
// that no sample ever lands on the other side of a whole number from where it belongs.
long delayedSample(float fraction, std::int16_t first, std::int16_t second) {
  const long double f = fraction;
  return static_cast<long>((1.0L - f) * first + f * second);
}

}  // namespace

void FlangerState::reset() noexcept {
  std::memset(line, 0, sizeof line);
  pos = 0;
  s = kStartSweep;
  d = kSweepStep;
}

void FlangerProcess(FlangerState& state, std::int16_t* frames, int frameCount) noexcept {
  constexpr int n = FlangerState::kLineFrames;
  for (int i = 0; i < frameCount; ++i) {
    std::int16_t* frame = frames + 2 * i;
    const int whole = static_cast<int>(state.s);  // toward zero
    const int p1 = (state.pos + whole) % n;
    const int p2 = (p1 + 1) % n;
    const float f = state.s - static_cast<float>(whole);
    const std::int16_t left = frame[0];
    const std::int16_t right = frame[1];
    const long leftSum = left + delayedSample(f, state.line[p1][0], state.line[p2][0]);
    state.line[state.pos][0] = left;
    const long rightSum = right + delayedSample(f, state.line[p1][1], state.line[p2][1]);
    state.line[state.pos][1] = right;
    frame[0] = clip16(leftSum);
    frame[1] = clip16(rightSum);
    if (++state.pos == n) state.pos = 0;
    state.s += state.d;
    if (state.s < 0 || state.s > static_cast<float>(n)) state.d = -state.d;
  }
}

}  // namespace bvx::audio
