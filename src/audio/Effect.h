#pragma once
// A sound effect on one stream: processes interleaved stereo float frames in place, at the
// stream's own sample rate, before the stream is resampled and mixed.
//
// configure() runs off the audio thread (it may allocate). process(), reset() and the effect's
// parameter setters run on the audio thread only, at the start of a block, so they never lock
// or allocate.

namespace bvx::audio {

class Effect {
 public:
  virtual ~Effect() = default;
  // Prepares buffers for the given rate; the effect starts from silence.
  virtual void configure(int sampleRate) = 0;
  // Processes `frameCount` stereo frames (left, right, left, ...) in place; samples are
  // nominally in -1..1 and may go beyond it.
  virtual void process(float* frames, int frameCount) noexcept = 0;
  // Clears the effect's memory (delay lines, filter state).
  virtual void reset() noexcept = 0;
};

}  // namespace bvx::audio
