#pragma once
// The outputs without a sound device: they render blocks by a clock instead of a device's
// demand, either in real time on a thread of their own, or as a VirtualClock advances. What
// happens to each block is the sink's business: the null output drops it, the WAV output
// writes it into a file.

#include "audio/AudioOutput.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

class VirtualClock;

namespace bvx::audio {

// Receives every block a clocked output renders.
class BlockSink {
 public:
  virtual ~BlockSink() = default;
  // Prepares for the format (may allocate, runs on the owner's thread). False with a message
  // when the sink cannot take blocks.
  virtual bool openSink(const OutputFormat& format, QString* error) = 0;
  // Takes `frames` interleaved frames; runs on the rendering thread, right after the render.
  virtual void consume(const float* interleaved, int frames) noexcept = 0;
  // The output stopped pulling: a good moment to make what was taken durable.
  virtual void pause() {}
  virtual void closeSink() {}
  // True once the sink cannot take blocks any more.
  virtual bool failed() const { return false; }
};

class ClockedOutput final : public AudioOutput {
 public:
  // `sink` may be null (nothing is kept); `clock` null means real time on an own thread.
  ClockedOutput(std::unique_ptr<BlockSink> sink, VirtualClock* clock);
  ~ClockedOutput() override;

  // All of these run on the owner's thread (for the virtual clock: the clock's thread).
  bool open(OutputFormat& format, RenderFn render, void* user, QString* error) override;
  bool start() override;
  void stop() override;
  void close() override;
  long long framesRendered() const override { return FFramesRendered.load(std::memory_order_acquire); }
  bool lost() const override { return FSink && FSink->failed(); }

 private:
  void renderFrames(std::int64_t frames) noexcept;
  void advanceVirtual(std::int64_t fromMs, std::int64_t toMs) noexcept;
  void runRealTime() noexcept;

  std::unique_ptr<BlockSink> FSink;
  VirtualClock* FClock;
  OutputFormat FFormat;
  RenderFn FRender = nullptr;
  void* FUser = nullptr;
  bool FOpen = false;
  std::vector<float> FBlock;
  std::atomic<long long> FFramesRendered{0};

  // Virtual time: milliseconds run while started, and the frames they were worth so far. The
  // frames owed after n ms are floor(n x rate / 1000), so no fraction of a frame is ever lost
  // however the steps fall.
  int FHookId = 0;
  std::int64_t FVirtualMs = 0;
  std::int64_t FVirtualFrames = 0;

  std::thread FThread;
  std::atomic<bool> FRunning{false};
};

}  // namespace bvx::audio
