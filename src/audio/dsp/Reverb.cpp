#include "audio/dsp/Reverb.h"

#include "audio/dsp/DspMath.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace bvx::audio {

namespace {

// Loop lengths in frames at 44.1 kHz: mutually prime-ish, 25 to 37 ms, so the echoes of the
// loops never line up into a flutter. The right channel's loops are a little longer, which
// makes the two sides' tails differ (a wide reverb from a mono input).
constexpr int kCombFrames[] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr int kAllpassFrames[] = {556, 441, 341, 225};
constexpr int kStereoSpreadFrames = 23;
constexpr double kReferenceRate = 44100.0;

// Where the loops' high-shelf cut turns over.
constexpr double kShelfHz = 5000.0;

// The reverb's level at 0 dB mix: with a 1 s reverb time, white noise comes out of the reverb
// at about the level it went in.
constexpr float kWetScale = 0.2f;

float dbToGain(float db) { return db <= ReverbParameters::kGainMinDb ? 0.0f : std::pow(10.0f, db / 20.0f); }

}  // namespace

bool ReverbParameters::isValid() const noexcept {
  return dsp::InRange(fInGain, kGainMinDb, kGainMaxDb) && dsp::InRange(fReverbMix, kGainMinDb, kGainMaxDb) &&
         dsp::InRange(fReverbTime, kTimeMinMs, kTimeMaxMs) && dsp::InRange(fHighFreqRTRatio, kRatioMin, kRatioMax);
}

void ReverbEffect::configure(int sampleRate) {
  FSampleRate = sampleRate > 0 ? sampleRate : 44100;
  const double scale = FSampleRate / kReferenceRate;
  for (int side = 0; side < 2; ++side) {
    const int spread = side * kStereoSpreadFrames;
    for (int i = 0; i < kCombs; ++i) {
      const auto frames = std::max(1L, std::lround((kCombFrames[i] + spread) * scale));
      FTanks[side].combs[i].line.assign(static_cast<size_t>(frames), 0.0f);
    }
    for (int i = 0; i < kAllpasses; ++i) {
      const auto frames = std::max(1L, std::lround((kAllpassFrames[i] + spread) * scale));
      FTanks[side].allpasses[i].line.assign(static_cast<size_t>(frames), 0.0f);
    }
  }
  reset();
  updateLoops();
}

bool ReverbEffect::setParameters(const ReverbParameters& parameters) noexcept {
  if (!parameters.isValid()) return false;
  FParameters = parameters;
  updateLoops();
  return true;
}

void ReverbEffect::updateLoops() noexcept {
  FInGain = dbToGain(FParameters.fInGain);
  FWetGain = dbToGain(FParameters.fReverbMix) * kWetScale;
  if (FSampleRate <= 0) return;
  const double reverbSeconds = FParameters.fReverbTime / 1000.0;
  const double ratio = FParameters.fHighFreqRTRatio;
  // The bilinear transform's frequency for the shelf's turn-over, kept below the top of the band.
  const double k = std::tan(std::numbers::pi * std::min(kShelfHz, 0.35 * FSampleRate) / FSampleRate);
  // A loop of d frames must lose 60 dB per reverb time: a gain of 10^(-3 d / (T x rate)) per
  // pass. High frequencies must lose it in ratio x T, so the shelf takes them down by the rest.
  const auto passesPerReverbTime = [&](size_t frames) { return reverbSeconds * FSampleRate / static_cast<double>(frames); };
  for (Tank& tank : FTanks) {
    for (Comb& comb : tank.combs) {
      const double passes = passesPerReverbTime(comb.line.size());
      const double feedback = std::pow(10.0, -3.0 / passes);
      const double highCut = std::pow(10.0, -3.0 / passes * (1.0 / ratio - 1.0));
      comb.feedback = static_cast<float>(feedback);
      comb.b0 = static_cast<float>((highCut + k) / (1 + k));
      comb.b1 = static_cast<float>((k - highCut) / (1 + k));
      comb.a1 = static_cast<float>((k - 1) / (1 + k));
    }
    // The diffusers ring too; for short reverb times they must not ring longer than asked.
    for (Allpass& allpass : tank.allpasses) {
      allpass.gain = static_cast<float>(std::min(0.5, std::pow(10.0, -3.0 / passesPerReverbTime(allpass.line.size()))));
    }
  }
}

void ReverbEffect::process(float* frames, int frameCount) noexcept {
  if (FSampleRate <= 0) return;  // not configured
  for (int i = 0; i < frameCount; ++i) {
    const float input = (frames[2 * i] + frames[2 * i + 1]) * 0.5f * FInGain;
    for (int side = 0; side < 2; ++side) {
      Tank& tank = FTanks[side];
      float sum = 0;
      for (Comb& comb : tank.combs) {
        float* line = comb.line.data();
        const float delayed = line[comb.at];
        const float shelved = dsp::FlushDenormal(comb.b0 * delayed + comb.b1 * comb.lastIn - comb.a1 * comb.lastOut);
        comb.lastIn = delayed;
        comb.lastOut = shelved;
        line[comb.at] = input + comb.feedback * shelved;
        if (++comb.at == static_cast<int>(comb.line.size())) comb.at = 0;
        sum += delayed;
      }
      for (Allpass& allpass : tank.allpasses) {
        float* line = allpass.line.data();
        const float delayed = line[allpass.at];
        const float into = dsp::FlushDenormal(sum + allpass.gain * delayed);
        sum = delayed - allpass.gain * into;
        line[allpass.at] = into;
        if (++allpass.at == static_cast<int>(allpass.line.size())) allpass.at = 0;
      }
      frames[2 * i + side] += FWetGain * sum;
    }
  }
}

void ReverbEffect::reset() noexcept {
  for (Tank& tank : FTanks) {
    for (Comb& comb : tank.combs) {
      std::fill(comb.line.begin(), comb.line.end(), 0.0f);
      comb.at = 0;
      comb.lastIn = comb.lastOut = 0;
    }
    for (Allpass& allpass : tank.allpasses) {
      std::fill(allpass.line.begin(), allpass.line.end(), 0.0f);
      allpass.at = 0;
    }
  }
}

}  // namespace bvx::audio
