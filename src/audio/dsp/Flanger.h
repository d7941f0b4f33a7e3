#pragma once
// The flanger: each sample gets a copy of itself from a short, slowly wandering time ago added
// on top. It works on 16-bit stereo blocks (left, right, left, ...) in place, as the engine's
// DSP hook hands them over, and its arithmetic is fixed to the sample: the delay line holds 350
// frames, the delay sweeps by 0.002 frame per frame between 0 and 350 frames and back, the
// delayed sample is interpolated linearly between two neighbours and cut toward zero, and the
// sum is clipped to 16 bits.

#include <cstdint>

namespace bvx::audio {

struct FlangerState {
  static constexpr int kLineFrames = 350;
  static constexpr float kStartSweep = 175.0f;
  static constexpr float kSweepStep = 0.002f;

  // Each frame of the line: left, right, and a third slot that stays zero.
  std::int16_t line[kLineFrames][3] = {};
  int pos = 0;                // where the next dry frame is written
  float s = kStartSweep;      // the sweep: the delay in frames
  float d = kSweepStep;       // the sweep's step per frame

  // Back to the start: the line silent, pos 0, s 175, d 0.002.
  void reset() noexcept;
};

// Flanges `frameCount` frames of 16-bit stereo in place. Runs on the audio thread.
void FlangerProcess(FlangerState& state, std::int16_t* frames, int frameCount) noexcept;

}  // namespace bvx::audio
