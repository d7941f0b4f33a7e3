#pragma once
// The reverb, with the parameters of the DirectX 8 "waves reverb": input gain and reverb mix in
// dB, the reverb time in ms (the time the reverb's tail takes to fall by 60 dB) and the ratio of
// the high frequencies' reverb time to it.
//
// A bank of feedback delays per channel (comb filters of different lengths) followed by
// allpass diffusers. Every loop's gain is set from its own length and the reverb time, so the
// tail falls by exactly 60 dB in the reverb time at low frequencies; a high-shelf cut in each
// loop (turning over at 5 kHz) makes the highest frequencies fall in fHighFreqRTRatio x the
// reverb time.

#include "audio/Effect.h"

#include <array>
#include <vector>

namespace bvx::audio {

struct ReverbParameters {
  static constexpr float kGainMinDb = -96.0f;
  static constexpr float kGainMaxDb = 0.0f;
  static constexpr float kTimeMinMs = 0.001f;
  static constexpr float kTimeMaxMs = 3000.0f;
  static constexpr float kRatioMin = 0.001f;
  static constexpr float kRatioMax = 0.999f;

  float fInGain = 0.0f;             // dB, -96..0: level of the sound going into the reverb
  float fReverbMix = 0.0f;          // dB, -96..0: level of the reverb added to the dry sound (-96: none)
  float fReverbTime = 1000.0f;      // ms, 0.001..3000
  float fHighFreqRTRatio = 0.001f;  // 0.001..0.999

  bool isValid() const noexcept;
};

class ReverbEffect final : public Effect {
 public:
  // Owner's thread: allocates the delay lines for this rate.
  void configure(int sampleRate) override;
  // Audio thread.
  void process(float* frames, int frameCount) noexcept override;
  void reset() noexcept override;

  // Audio thread (or the owner's while nothing processes); never allocates. False, and the old
  // parameters stay, when a value is outside its range.
  bool setParameters(const ReverbParameters& parameters) noexcept;
  const ReverbParameters& parameters() const noexcept { return FParameters; }

 private:
  static constexpr int kCombs = 8;
  static constexpr int kAllpasses = 4;

  struct Comb {
    std::vector<float> line;
    int at = 0;
    float feedback = 0;  // loop gain at low frequencies
    // The loop's shelf: gain 1 at low frequencies, less at high ones; and its state.
    float b0 = 1, b1 = 0, a1 = 0;
    float lastIn = 0, lastOut = 0;
  };
  struct Allpass {
    std::vector<float> line;
    int at = 0;
    float gain = 0.5f;
  };
  struct Tank {
    std::array<Comb, kCombs> combs;
    std::array<Allpass, kAllpasses> allpasses;
  };

  void updateLoops() noexcept;

  ReverbParameters FParameters;
  int FSampleRate = 0;
  std::array<Tank, 2> FTanks;
  float FInGain = 1.0f;
  float FWetGain = 1.0f;
};

}  // namespace bvx::audio
