#include "audio/dsp/Echo.h"

#include "audio/dsp/DspMath.h"

#include <algorithm>
#include <cmath>

namespace bvx::audio {

bool EchoParameters::isValid() const noexcept {
  return dsp::InRange(fWetDryMix, kPercentMin, kPercentMax) && dsp::InRange(fFeedback, kPercentMin, kPercentMax) &&
         dsp::InRange(fLeftDelay, kDelayMinMs, kDelayMaxMs) && dsp::InRange(fRightDelay, kDelayMinMs, kDelayMaxMs) &&
         (lPanDelay == 0 || lPanDelay == 1);
}

void EchoEffect::configure(int sampleRate) {
  FSampleRate = sampleRate > 0 ? sampleRate : 44100;
  // One frame more than the longest delay: a delay of d frames reads what was written d
  // frames ago, before this frame overwrites anything.
  FLineFrames = static_cast<int>(std::lround(EchoParameters::kDelayMaxMs * FSampleRate / 1000.0)) + 1;
  for (auto& line : FLine) line.assign(static_cast<size_t>(FLineFrames), 0.0f);
  FWrite = 0;
  updateDelays();
}

bool EchoEffect::setParameters(const EchoParameters& parameters) noexcept {
  if (!parameters.isValid()) return false;
  FParameters = parameters;
  updateDelays();
  return true;
}

void EchoEffect::updateDelays() noexcept {
  const float delaysMs[2] = {FParameters.fLeftDelay, FParameters.fRightDelay};
  for (int channel = 0; channel < 2; ++channel) {
    const long frames = std::lround(static_cast<double>(delaysMs[channel]) * FSampleRate / 1000.0);
    FDelayFrames[channel] = static_cast<int>(std::clamp<long>(frames, 1, FLineFrames > 1 ? FLineFrames - 1 : 1));
  }
}

void EchoEffect::process(float* frames, int frameCount) noexcept {
  if (FLineFrames == 0) return;  // not configured
  const float wet = FParameters.fWetDryMix / 100.0f;
  const float dry = 1.0f - wet;
  const float feedback = FParameters.fFeedback / 100.0f;
  const bool cross = FParameters.lPanDelay != 0;
  float* left = FLine[0].data();
  float* right = FLine[1].data();
  for (int i = 0; i < frameCount; ++i) {
    int readLeft = FWrite - FDelayFrames[0];
    if (readLeft < 0) readLeft += FLineFrames;
    int readRight = FWrite - FDelayFrames[1];
    if (readRight < 0) readRight += FLineFrames;
    const float echoLeft = left[readLeft];
    const float echoRight = right[readRight];
    const float inLeft = frames[2 * i];
    const float inRight = frames[2 * i + 1];
    const float backLeft = dsp::FlushDenormal(feedback * (cross ? echoRight : echoLeft));
    const float backRight = dsp::FlushDenormal(feedback * (cross ? echoLeft : echoRight));
    left[FWrite] = inLeft + backLeft;
    right[FWrite] = inRight + backRight;
    frames[2 * i] = dry * inLeft + wet * echoLeft;
    frames[2 * i + 1] = dry * inRight + wet * echoRight;
    if (++FWrite == FLineFrames) FWrite = 0;
  }
}

void EchoEffect::reset() noexcept {
  for (auto& line : FLine) std::fill(line.begin(), line.end(), 0.0f);
  FWrite = 0;
}

}  // namespace bvx::audio
