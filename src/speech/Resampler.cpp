#include "speech/Resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace bvx::speech {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Zero crossings of the sinc on each side, and the Kaiser window's shape: together about 80 dB of
// stopband rejection with a transition band of about a tenth of the pass band.
constexpr int kZeroCrossings = 16;
constexpr double kKaiserBeta = 8.0;
// The pass band ends a little below the lower Nyquist frequency so that the transition band lies
// mostly above it, where the ear hears nothing of a voice.
constexpr double kCutoffShare = 0.95;
// Ratios whose reduced form needs more phases than this share the nearest of this many.
constexpr std::int64_t kMaxPhases = 1024;

double besselI0(double x) {
  double sum = 1.0;
  double term = 1.0;
  for (int k = 1; k < 40; ++k) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
    if (term < sum * 1e-12) break;
  }
  return sum;
}

}  // namespace

TSpeechResampler::TSpeechResampler(int inputRate, int outputRate) {
  const std::int64_t common = std::gcd<std::int64_t>(inputRate, outputRate);
  FUp = outputRate / common;
  FDown = inputRate / common;
  FPhases = std::min(FUp, kMaxPhases);
  // The filter's cut-off, as a share of the input's Nyquist frequency.
  const double cutoff = kCutoffShare * std::min(1.0, static_cast<double>(outputRate) / inputRate);
  const int halfTaps = static_cast<int>(std::ceil(kZeroCrossings / cutoff));
  // A whole number of eight-float lanes; the taps past the window are zero.
  FTaps = static_cast<std::size_t>((2 * halfTaps + 7) / 8 * 8);
  FTable.resize(static_cast<std::size_t>(FPhases) * FTaps);
  const double windowNorm = besselI0(kKaiserBeta);
  for (std::int64_t phase = 0; phase < FPhases; ++phase) {
    // Tap k of this phase sits at input offset (k - halfTaps + 1) - fraction from the output point.
    const double fraction = static_cast<double>(phase) / static_cast<double>(FPhases);
    float* row = FTable.data() + static_cast<std::size_t>(phase) * FTaps;
    double sum = 0;
    for (std::size_t k = 0; k < FTaps; ++k) {
      const double t = static_cast<double>(static_cast<int>(k) - halfTaps + 1) - fraction;
      const double x = cutoff * t;
      const double sinc = std::abs(x) < 1e-12 ? 1.0 : std::sin(kPi * x) / (kPi * x);
      const double ratio = t / (halfTaps + 1.0);
      const double window = std::abs(ratio) >= 1.0 ? 0.0 : besselI0(kKaiserBeta * std::sqrt(1.0 - ratio * ratio)) / windowNorm;
      const double value = cutoff * sinc * window;
      row[k] = static_cast<float>(value);
      sum += value;
    }
    // Each phase passes a constant unchanged, so no phase ripples the level of a steady tone.
    for (std::size_t k = 0; k < FTaps; ++k) row[k] = static_cast<float>(row[k] / sum);
  }
  // The filter's history before the first input frame is silence.
  FHalfTaps = halfTaps;
  FInput.assign(static_cast<std::size_t>(halfTaps - 1), 0.0f);
  FInputBase = -static_cast<std::int64_t>(halfTaps - 1);
}

namespace {

// The filter loop is built for wider vector units too, picked by the processor the program runs
// on. Not under ThreadSanitizer: the loader calls the picker before the sanitizer has started.
#if defined(__SANITIZE_THREAD__)
#define BVX_FILTER_CLONES
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define BVX_FILTER_CLONES
#endif
#endif
#ifndef BVX_FILTER_CLONES
#define BVX_FILTER_CLONES __attribute__((target_clones("avx2", "default")))
#endif

// Eight floats, one vector register of the wider units (two of the narrower).
using Lanes = float __attribute__((vector_size(32)));

// `out` += the products of eight taps and eight samples (neither need be aligned).
inline void addProducts(Lanes* out, const float* taps, const float* samples) {
  Lanes tapLanes;
  Lanes sampleLanes;
  std::memcpy(&tapLanes, taps, sizeof tapLanes);
  std::memcpy(&sampleLanes, samples, sizeof sampleLanes);
  *out += tapLanes * sampleLanes;
}

struct FilterRun {
  const float* table;
  std::size_t taps;
  std::int64_t phases, up, down, halfTaps;
  const float* input;       // input frame `inputBase` first
  std::int64_t inputBase, available;
};

// Computes output frames from `outputFrame` on, up to `lastOutput` or as far as the input goes,
// writing them from `out` on; returns the next output frame. This loop is nearly all of a
// document's conversion. The output position moves by whole steps of the reduced ratio, so the loop
// divides nothing.
BVX_FILTER_CLONES std::int64_t runFilter(const FilterRun& run, std::int64_t outputFrame,
                                                                       std::int64_t lastOutput, float* out) {
  // Output frame n lies at input position n * down / up: `whole` frames and `remainder` / up.
  const std::int64_t position = outputFrame * run.down;
  std::int64_t whole = position / run.up;
  std::int64_t remainder = position % run.up;
  const std::int64_t stepWhole = run.down / run.up;
  const std::int64_t stepRemainder = run.down % run.up;
  const bool phasePerStep = run.phases == run.up;
  while (outputFrame < lastOutput) {
    std::int64_t first = whole - run.halfTaps + 1;
    std::int64_t phase = phasePerStep ? remainder : (remainder * run.phases + run.up / 2) / run.up;
    // A phase rounded up to a whole frame is the next frame's phase 0.
    if (phase == run.phases) {
      phase = 0;
      ++first;
    }
    if (first + static_cast<std::int64_t>(run.taps) > run.available) break;
    const float* row = run.table + static_cast<std::size_t>(phase) * run.taps;
    const float* samples = run.input + (first - run.inputBase);
    // Two vectors of partial sums, taking the taps eight by eight in turn: each sum waits only for
    // its own last addition, so the two chains run side by side.
    Lanes even = {};
    Lanes odd = {};
    std::size_t k = 0;
    for (; k + 16 <= run.taps; k += 16) {
      addProducts(&even, row + k, samples + k);
      addProducts(&odd, row + k + 8, samples + k + 8);
    }
    if (k < run.taps) addProducts(&even, row + k, samples + k);
    const Lanes sum = even + odd;
    *out++ = ((sum[0] + sum[4]) + (sum[1] + sum[5])) + ((sum[2] + sum[6]) + (sum[3] + sum[7]));
    ++outputFrame;
    whole += stepWhole;
    remainder += stepRemainder;
    if (remainder >= run.up) {
      remainder -= run.up;
      ++whole;
    }
  }
  return outputFrame;
}

}  // namespace

void TSpeechResampler::produce(std::vector<float>* out, std::int64_t lastOutput) {
  const std::int64_t halfTaps = FHalfTaps;
  const FilterRun run{FTable.data(), FTaps, FPhases, FUp, FDown, halfTaps, FInput.data(), FInputBase,
                      FInputBase + static_cast<std::int64_t>(FInput.size())};
  // At most the frames the input now allows, and no more than asked for.
  const std::int64_t reachable = ((run.available - static_cast<std::int64_t>(FTaps) + halfTaps) * FUp) / FDown + 2;
  const std::int64_t room = std::max<std::int64_t>(0, std::min(lastOutput, reachable) - FOutputFrames);
  const std::size_t start = out->size();
  out->resize(start + static_cast<std::size_t>(room));
  const std::int64_t next = runFilter(run, FOutputFrames, FOutputFrames + room, out->data() + start);
  out->resize(start + static_cast<std::size_t>(next - FOutputFrames));
  FOutputFrames = next;
  // Input the next output frame no longer needs is dropped.
  const std::int64_t needed = (FOutputFrames * FDown) / FUp - halfTaps + 1;
  const std::int64_t drop = std::clamp<std::int64_t>(needed - FInputBase, 0, static_cast<std::int64_t>(FInput.size()));
  if (drop > 0) {
    FInput.erase(FInput.begin(), FInput.begin() + drop);
    FInputBase += drop;
  }
}

void TSpeechResampler::process(const float* input, std::size_t count, std::vector<float>* out) {
  FInput.insert(FInput.end(), input, input + count);
  FInputFrames += static_cast<std::int64_t>(count);
  produce(out, INT64_MAX);
}

void TSpeechResampler::process(const std::int16_t* input, std::size_t count, std::vector<float>* out) {
  const std::size_t start = FInput.size();
  FInput.resize(start + count);
  for (std::size_t i = 0; i < count; ++i) FInput[start + i] = static_cast<float>(input[i]) / 32768.0f;
  FInputFrames += static_cast<std::int64_t>(count);
  produce(out, INT64_MAX);
}

void TSpeechResampler::finish(std::vector<float>* out) {
  const std::int64_t total = (FInputFrames * FUp + FDown - 1) / FDown;
  // Silence after the last frame lets the filter reach the end.
  FInput.insert(FInput.end(), FTaps + 1, 0.0f);
  produce(out, total);
}

}  // namespace bvx::speech
