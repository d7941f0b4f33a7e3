#pragma once
// The speech's sample-rate conversion: a polyphase windowed-sinc filter (Kaiser window, about
// 80 dB of stopband rejection) that runs block by block, so a document streams through it.
// Below the lower of the two Nyquist frequencies the response is flat within a tenth of a decibel
// up to 90 % of that band; what lies above it is removed before it could alias. One thread at a
// time.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bvx::speech {

class TSpeechResampler {
 public:
  // From `inputRate` to `outputRate` (both > 0).
  TSpeechResampler(int inputRate, int outputRate);

  // Appends to `out` every output frame the input so far allows (floats, full scale 1.0 as the
  // input's).
  void process(const float* input, std::size_t count, std::vector<float>* out);
  // The same for 16-bit samples (full scale 32768), as an engine gives them.
  void process(const std::int16_t* input, std::size_t count, std::vector<float>* out);
  // The input has ended: appends the remaining frames, so the output holds exactly
  // ceil(inputFrames × outputRate / inputRate) frames in all.
  void finish(std::vector<float>* out);

  std::size_t tapCount() const { return FTaps; }

 private:
  void produce(std::vector<float>* out, std::int64_t lastOutput);

  std::int64_t FUp = 1;        // output frames per FDown input frames (the reduced rate ratio)
  std::int64_t FDown = 1;
  std::int64_t FPhases = 1;    // filter phases in the table (FUp, or fewer for unusual ratios)
  std::size_t FTaps = 0;       // filter length in input frames, a multiple of 8
  int FHalfTaps = 0;           // taps before the output point (the window's half width)
  std::vector<float> FTable;   // FPhases rows of FTaps coefficients
  std::vector<float> FInput;   // input not yet consumed, with the filter's history before it
  std::int64_t FInputBase = 0; // input frame index of FInput[0]
  std::int64_t FInputFrames = 0;
  std::int64_t FOutputFrames = 0;
};

}  // namespace bvx::speech
