#include "audio/dsp/ParamEq.h"

#include "audio/dsp/DspMath.h"

#include <cmath>
#include <numbers>

namespace bvx::audio {

namespace {

// State this small is a decayed tail; keeping it would only cost time in denormal arithmetic.
constexpr double kSilentState = 1e-30;

}  // namespace

bool ParamEqParameters::isValid() const noexcept {
  return dsp::InRange(fCenter, kCenterMinHz, kCenterMaxHz) &&
         dsp::InRange(fBandwidth, kBandwidthMinSemitones, kBandwidthMaxSemitones) && dsp::InRange(fGain, kGainMinDb, kGainMaxDb);
}

ParamEqEffect::ParamEqEffect() { updateCoefficients(); }

void ParamEqEffect::configure(int sampleRate) {
  FSampleRate = sampleRate > 0 ? sampleRate : 44100;
  updateCoefficients();
  reset();
}

bool ParamEqEffect::setParameters(const ParamEqParameters& parameters) noexcept {
  if (!parameters.isValid()) return false;
  FParameters = parameters;
  updateCoefficients();
  return true;
}

void ParamEqEffect::updateCoefficients() noexcept {
  const bool wasBypassed = FBypass;
  const double centerHz = FParameters.fCenter;
  FBypass = FParameters.fGain == 0.0f || centerHz >= 0.475 * FSampleRate;
  if (FBypass) return;
  // A peaking filter whose gain is fGain at the centre and half of it (in dB) at the band's
  // edges, fBandwidth semitones apart; the bandwidth is corrected for the bilinear transform's
  // squeeze of high frequencies, so it holds near the top of the band too.
  const double a = std::pow(10.0, FParameters.fGain / 40.0);
  const double w0 = 2 * std::numbers::pi * centerHz / FSampleRate;
  const double octaves = FParameters.fBandwidth / 12.0;
  const double sinW0 = std::sin(w0);
  const double alpha = sinW0 * std::sinh(std::numbers::ln2 / 2 * octaves * w0 / sinW0);
  const double cosW0 = std::cos(w0);
  const double a0 = 1 + alpha / a;
  FB0 = (1 + alpha * a) / a0;
  FB1 = -2 * cosW0 / a0;
  FB2 = (1 - alpha * a) / a0;
  FA1 = -2 * cosW0 / a0;
  FA2 = (1 - alpha / a) / a0;
  // Memory left from before the band was bypassed belongs to sound long gone.
  if (wasBypassed) reset();
}

void ParamEqEffect::process(float* frames, int frameCount) noexcept {
  if (FBypass) return;
  for (int channel = 0; channel < 2; ++channel) {
    double z1 = FZ1[channel];
    double z2 = FZ2[channel];
    float* sample = frames + channel;
    for (int i = 0; i < frameCount; ++i, sample += 2) {
      const double x = *sample;
      const double y = FB0 * x + z1;
      z1 = FB1 * x - FA1 * y + z2;
      z2 = FB2 * x - FA2 * y;
      *sample = static_cast<float>(y);
    }
    FZ1[channel] = std::fabs(z1) < kSilentState ? 0 : z1;
    FZ2[channel] = std::fabs(z2) < kSilentState ? 0 : z2;
  }
}

void ParamEqEffect::reset() noexcept {
  FZ1[0] = FZ1[1] = 0;
  FZ2[0] = FZ2[1] = 0;
}

}  // namespace bvx::audio
