#pragma once
// The echo: each channel repeats after its own delay, fed back so that it repeats again and
// again more quietly, mixed with the dry sound; the meanings of the DirectX 8 echo. With the
// pan delay set, each repeat crosses to the other channel, so the echoes alternate left and
// right and the two delays take turns.

#include "audio/Effect.h"

#include <vector>

namespace bvx::audio {

struct EchoParameters {
  static constexpr float kPercentMin = 0.0f;
  static constexpr float kPercentMax = 100.0f;
  static constexpr float kDelayMinMs = 1.0f;
  static constexpr float kDelayMaxMs = 2000.0f;

  float fWetDryMix = 50.0f;    // % of the echo in the output, 0..100 (0: dry only, 100: echo only)
  float fFeedback = 50.0f;     // % of each repeat fed back into the next, 0..100
  float fLeftDelay = 500.0f;   // ms, 1..2000
  float fRightDelay = 500.0f;  // ms, 1..2000
  int lPanDelay = 0;           // 0 or 1: repeats cross between the channels

  bool isValid() const noexcept;
};

class EchoEffect final : public Effect {
 public:
  // Owner's thread: allocates the delay lines for the longest delay at this rate.
  void configure(int sampleRate) override;
  // Audio thread.
  void process(float* frames, int frameCount) noexcept override;
  void reset() noexcept override;

  // Audio thread (or the owner's while nothing processes); never allocates. False, and the old
  // parameters stay, when a value is outside its range.
  bool setParameters(const EchoParameters& parameters) noexcept;
  const EchoParameters& parameters() const noexcept { return FParameters; }

 private:
  void updateDelays() noexcept;

  EchoParameters FParameters;
  int FSampleRate = 0;
  std::vector<float> FLine[2];
  int FLineFrames = 0;
  int FWrite = 0;
  int FDelayFrames[2] = {1, 1};
};

}  // namespace bvx::audio
