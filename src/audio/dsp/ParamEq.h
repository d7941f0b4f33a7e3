#pragma once
// One band of the parametric equaliser: a peaking filter that raises or lowers the sound around
// a centre frequency, with the meanings of the DirectX 8 parametric equaliser the engine's
// owner speaks in: centre in Hz, bandwidth in semitones, gain in dB.

#include "audio/Effect.h"

namespace bvx::audio {

struct ParamEqParameters {
  static constexpr float kCenterMinHz = 80.0f;
  static constexpr float kCenterMaxHz = 16000.0f;
  static constexpr float kBandwidthMinSemitones = 1.0f;
  static constexpr float kBandwidthMaxSemitones = 36.0f;
  static constexpr float kGainMinDb = -15.0f;
  static constexpr float kGainMaxDb = 15.0f;

  float fCenter = 8000.0f;   // Hz, 80..16000
  float fBandwidth = 12.0f;  // semitones between the two points at half the gain (in dB), 1..36
  float fGain = 0.0f;        // dB at the centre, -15..15

  // True when every field is inside its range (and a number).
  bool isValid() const noexcept;
};

class ParamEqEffect final : public Effect {
 public:
  ParamEqEffect();

  // Owner's thread, before processing starts or while it is held.
  void configure(int sampleRate) override;
  // Audio thread.
  void process(float* frames, int frameCount) noexcept override;
  void reset() noexcept override;

  // Audio thread (or the owner's while nothing processes). Takes new parameters; false, and the
  // band keeps its old ones, when a value is outside its range. A centre at or above 95 % of
  // the stream's highest frequency has nothing to shape: the band then leaves the sound as it is.
  bool setParameters(const ParamEqParameters& parameters) noexcept;
  const ParamEqParameters& parameters() const noexcept { return FParameters; }

 private:
  void updateCoefficients() noexcept;

  ParamEqParameters FParameters;
  int FSampleRate = 44100;
  bool FBypass = true;
  // Normalised biquad (a0 = 1) and its state per channel, transposed direct form II.
  double FB0 = 1, FB1 = 0, FB2 = 0, FA1 = 0, FA2 = 0;
  double FZ1[2] = {0, 0};
  double FZ2[2] = {0, 0};
};

}  // namespace bvx::audio
