#pragma once
// The mixer of one output device. It runs inside the output's render call: it applies the
// control side's commands at the start of each block, pulls each playing stream's decoded
// frames, runs the stream's DSP and effect chain, resamples to the output rate, applies volume
// and pan with per-sample slides, sums into the block, and reports passed marks as events.
//
// Render never locks, allocates, logs or calls Qt. Everything it needs is made beforehand by
// the control side (the audio system), which owns every Voice and frees it only after the mixer
// has let go of it.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/AudioTypes.h"
#include "audio/DecodeFeed.h"
#include "audio/EffectParams.h"
#include "audio/SpscQueue.h"

struct SwrContext;

namespace bvx::audio {

struct VolumeSlide {
  bool active = false;
  float from = 0;
  float to = 0;
  std::int64_t totalFrames = 0;
  std::int64_t doneFrames = 0;
};

// One entry of a stream's processing chain: a DSP procedure or an effect.
struct ChainEntry {
  std::uint32_t id = 0;
  int priority = 0;
  DspProc dsp = nullptr;
  void* user = nullptr;
  Effect* effect = nullptr;
  DspResetProc reset = nullptr;  // run once, right before the entry joins the chain
};

struct MarkEntry {
  std::uint32_t id = 0;
  std::int64_t frame = 0;
};

// A playable stream as the mixer sees it.
struct Voice {
  static constexpr int kMaxMarks = 16;
  static constexpr int kMaxChain = 24;

  // Fixed at creation.
  std::uint32_t streamId = 0;
  DecodeFeed* feed = nullptr;
  int sourceRate = 0;
  int channels = 0;  // of the feed's frames: 1 or 2 (the feed downmixes anything wider)
  std::int64_t lengthFrames = 0;

  // The mixer's state (the control side writes it only while the voice is not in a mixer):
  // PS_STOPPED, PS_PLAYING or PS_PAUSED (stalled is told by `starved`).
  TPlayState state = PS_STOPPED;
  bool ended = false;
  bool starved = false;     // the last block ran out of decoded frames
  bool endedEarly = false;  // decoding stopped before lengthFrames
  bool waitingForJump = true;  // decoded frames of the present jump have not arrived yet
  std::uint16_t jump = 0;
  std::int64_t sourceFrame = 0;  // the next frame taken from the feed
  int chunkOffset = 0;           // frames of the front chunk already taken
  std::int64_t floorFrame = 0;   // the frame of the last jump; reported positions never go below it
  std::int64_t fedFrames = 0;    // frames fed to the resampler since the last jump, silence included
  float volume = 1;
  float pan = 0;
  VolumeSlide volumeSlide;
  VolumeSlide panSlide;
  std::array<MarkEntry, kMaxMarks> marks{};
  int markCount = 0;
  std::array<ChainEntry, kMaxChain> chain{};
  int chainCount = 0;
  SwrContext* resampler = nullptr;
  // Output frames the resampler holds back by its filter alone, measured once it is primed, so
  // that only what lies beyond it counts as decoded ahead.
  std::int64_t resamplerDelayFrames = 0;
  int levelWindowFrames = 0;
  int levelCount = 0;
  int levelLeft = 0;
  int levelRight = 0;

  // Scratch, sized by the control side for the device's block size.
  std::vector<std::int16_t> stereo16;
  std::vector<float> effectBuffer;
  std::vector<float> sourceFloat;
  std::vector<float> outputFloat;

  // Published for the control side.
  std::atomic<int> publishedActivity{PS_STOPPED};
  std::atomic<std::int64_t> publishedFrame{0};
  std::atomic<bool> publishedEnded{false};
  std::atomic<float> publishedVolume{1};
  std::atomic<float> publishedPan{0};
  std::atomic<int> publishedSliding{0};  // bit 0 volume, bit 1 pan
  std::atomic<std::uint32_t> publishedLevel{0};
  std::atomic<std::uint64_t> appliedSeq{0};
  std::atomic<std::int64_t> underrunFrames{0};
  std::atomic<std::int64_t> framesMixed{0};

  // The level meter: running totals kept by whoever runs the voice, and the command sequence
  // number of the reset they count from (0: since the voice was made).
  StreamMeter meter;
  std::uint64_t meterGeneration = 0;
  // Their published copy, under a sequence lock: the totals are read as one consistent set
  // without the output thread ever waiting (odd while a copy is being written).
  std::atomic<std::uint32_t> meterSeqlock{0};
  std::atomic<float> publishedMeterPeak{0};
  std::atomic<double> publishedMeterSumSquares{0};
  std::atomic<std::int64_t> publishedMeterSamples{0};
  std::atomic<std::uint64_t> publishedMeterGeneration{0};

  Voice() = default;
  Voice(const Voice&) = delete;
  Voice& operator=(const Voice&) = delete;
  ~Voice();

  // Prepares scratch buffers and the resampler for an output rate. Control side only.
  bool prepare(int outputRate, int maxBlockFrames);
  // The position that playback has reached, in source frames.
  std::int64_t playedFrame() const;
  // Publishes state, position and attributes. Whoever runs the voice calls it.
  void publish();
  // Publishes the meter's totals. Whoever runs the voice calls it; never waits.
  void publishMeter();
  // The last published totals and the reset they count from. Any thread.
  StreamMeter readMeter(std::uint64_t* generation) const;
};

struct MixCommand {
  enum Kind : std::uint8_t {
    AddVoice,
    RemoveVoice,
    Play,
    Pause,
    Stop,
    Jump,
    SetAttribute,
    SlideAttribute,
    AddMark,
    RemoveMark,
    AddChain,
    RemoveChain,
    SetEffectParams,
    ResetMeter,
  };
  Kind kind = AddVoice;
  std::uint64_t seq = 0;
  Voice* voice = nullptr;
  bool restart = false;
  std::uint16_t jump = 0;
  std::int64_t frame = 0;
  StreamAttribute attribute = StreamAttribute::Volume;
  float value = 0;
  int durationMs = 0;
  MarkEntry mark;
  ChainEntry chain;
  EffectParamsValue params;
};

// A mark passed by playback, or a stream that reached its end (or ended before its length).
struct MixEvent {
  enum Kind : std::uint8_t { MarkPassed, Ended, EndedEarly };
  Kind kind = MarkPassed;
  std::uint32_t streamId = 0;
  std::uint32_t markId = 0;
  std::int64_t sourceFrame = 0;  // the mark's frame
  std::int64_t outputFrame = 0;  // the output frame at which it was passed
};

class Mixer {
 public:
  static constexpr int kMaxVoices = 64;
  static constexpr int kMaxBlockFrames = 1024;

  // `decodeInline`: the mixer decodes for its voices itself (rendering by a virtual clock);
  // otherwise the decode threads do and a starved voice plays silence.
  Mixer(bool decodeInline, int eventFd);
  Mixer(const Mixer&) = delete;
  Mixer& operator=(const Mixer&) = delete;

  // Sets the output's format, once it is open and before it renders.
  void configure(int outputRate, int outputChannels) {
    FOutputRate = outputRate;
    FOutputChannels = outputChannels;
  }

  // The output's render function.
  static void render(void* user, float* interleaved, int frames) noexcept;

  // Control side (under the layer's lock): queues a command; false when the queue is full.
  bool stage(const MixCommand& command) { return FCommands.stage(command); }
  void publish() { FCommands.publish(); }
  bool hasStaged() const { return FCommands.hasStaged(); }
  std::size_t freeCommandSpace() const { return FCommands.freeSpace(); }
  // Control side, only while the output does not render: applies queued commands at once.
  void applyCommandsNow();
  std::uint64_t appliedSeq() const { return FAppliedSeq.load(std::memory_order_acquire); }

  // Events for the UI thread (single consumer).
  bool popEvent(MixEvent& event) { return FEvents.pop(event); }
  std::int64_t droppedEvents() const { return FDroppedEvents.load(std::memory_order_relaxed); }

  int outputRate() const { return FOutputRate; }
  int outputChannels() const { return FOutputChannels; }
  bool decodesInline() const { return FDecodeInline; }
  void setMasterVolume(float volume) { FMasterVolume.store(volume, std::memory_order_relaxed); }
  float masterVolume() const { return FMasterVolume.load(std::memory_order_relaxed); }
  float cpuPercent() const { return FCpuPercent.load(std::memory_order_relaxed); }
  std::int64_t framesRendered() const { return FFramesRendered.load(std::memory_order_relaxed); }

 private:
  void renderBlock(float* interleaved, int frames) noexcept;
  void applyCommands() noexcept;
  void apply(const MixCommand& command) noexcept;
  void mixVoice(Voice& voice, int frames) noexcept;
  int pullSource(Voice& voice, int frames, bool* starved) noexcept;
  void runChain(Voice& voice, int frames) noexcept;
  void measureLevel(Voice& voice, int frames) noexcept;
  void reportMarks(Voice& voice, std::int64_t fromFrame, std::int64_t toFrame, bool ended, int blockFrames) noexcept;
  void removeVoice(Voice* voice) noexcept;

  int FOutputRate = 44100;
  int FOutputChannels = 2;
  bool FDecodeInline;
  int FEventFd;
  SpscQueue<MixCommand> FCommands;
  SpscQueue<MixEvent> FEvents;
  std::array<Voice*, kMaxVoices> FVoices{};
  int FVoiceCount = 0;
  std::array<float, kMaxBlockFrames * 2> FMix{};
  std::array<MixEvent, 64> FBlockEvents{};
  int FBlockEventCount = 0;
  std::atomic<std::uint64_t> FAppliedSeq{0};
  std::atomic<float> FMasterVolume{1};
  std::atomic<float> FCpuPercent{0};
  std::atomic<std::int64_t> FFramesRendered{0};
  std::atomic<std::int64_t> FDroppedEvents{0};
};

}  // namespace bvx::audio
