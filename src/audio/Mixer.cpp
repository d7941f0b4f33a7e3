#include "audio/Mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <thread>

#include <sys/eventfd.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "audio/Effect.h"

namespace bvx::audio {

namespace {

// Output frames of input the resampler is kept ahead by, beyond its filter's own holdback.
constexpr int kResamplerLeadFrames = 64;
// Rounds of feeding the resampler within one block; one or two are the rule.
constexpr int kMaxResampleRounds = 16;

std::int64_t monotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::int16_t clip16(float value) {
  if (value >= 32767.0f) return 32767;
  if (value <= -32768.0f) return -32768;
  return static_cast<std::int16_t>(std::lrintf(value));
}

// Four lanes of the compiler's vector extension: the meter and the level run over every sample
// of every playing stream, and written this way they take a handful of instructions per four.
using Float4 = float __attribute__((vector_size(16)));
using Short8 = std::int16_t __attribute__((vector_size(16)));

// The peak and the sum of squares of `count` samples.
void measureSamples(const float* samples, int count, float* peak, double* sumSquares) {
  Float4 peakSquares = {0, 0, 0, 0};
  Float4 squares = {0, 0, 0, 0};
  int s = 0;
  for (; s + 4 <= count; s += 4) {
    Float4 value;
    std::memcpy(&value, samples + s, sizeof value);
    const Float4 square = value * value;
    squares += square;
    peakSquares = square > peakSquares ? square : peakSquares;
  }
  float peakSquare = 0;
  double sum = 0;
  for (int k = 0; k < 4; ++k) {
    peakSquare = std::max(peakSquare, peakSquares[k]);
    sum += squares[k];
  }
  for (; s < count; ++s) {
    peakSquare = std::max(peakSquare, samples[s] * samples[s]);
    sum += static_cast<double>(samples[s]) * samples[s];
  }
  *peak = std::max(*peak, std::sqrt(peakSquare));
  *sumSquares += sum;
}

// The largest magnitude on each side of `frames` interleaved stereo frames. The maximum and the
// minimum are kept apart (negating -32768 does not fit 16 bits) and turned into magnitudes last.
void stereoPeaks(const std::int16_t* samples, int frames, int* left, int* right) {
  Short8 highest = {0, 0, 0, 0, 0, 0, 0, 0};
  Short8 lowest = {0, 0, 0, 0, 0, 0, 0, 0};
  int f = 0;
  for (; f + 4 <= frames; f += 4) {
    Short8 value;
    std::memcpy(&value, samples + static_cast<std::ptrdiff_t>(f) * 2, sizeof value);
    highest = value > highest ? value : highest;
    lowest = value < lowest ? value : lowest;
  }
  for (int k = 0; k < 8; ++k) {
    const int magnitude = std::max(static_cast<int>(highest[k]), -static_cast<int>(lowest[k]));
    int& side = (k % 2 == 0) ? *left : *right;
    side = std::max(side, magnitude);
  }
  for (; f < frames; ++f) {
    *left = std::max(*left, std::abs(static_cast<int>(samples[2 * f])));
    *right = std::max(*right, std::abs(static_cast<int>(samples[2 * f + 1])));
  }
}

// One frame of a slide: the attribute's value after this frame.
float stepSlide(VolumeSlide& slide, float current) {
  if (!slide.active) return current;
  ++slide.doneFrames;
  if (slide.doneFrames >= slide.totalFrames) {
    slide.active = false;
    return slide.to;
  }
  return slide.from + (slide.to - slide.from) * static_cast<float>(static_cast<double>(slide.doneFrames) /
                                                                    static_cast<double>(slide.totalFrames));
}

// Many frames of a slide at once, for a voice that is not being mixed.
float skipSlide(VolumeSlide& slide, float current, int frames) {
  if (!slide.active) return current;
  slide.doneFrames += frames - 1;
  return stepSlide(slide, current);
}

}  // namespace

static_assert(std::atomic<double>::is_always_lock_free && std::atomic<float>::is_always_lock_free,
              "the meter is published without locks");

// ---- Voice ----

Voice::~Voice() {
  if (resampler != nullptr) swr_free(&resampler);
}

bool Voice::prepare(int outputRate, int maxBlockFrames) {
  if (resampler != nullptr) swr_free(&resampler);
  const auto maxSourceFrames = static_cast<int>(
      std::ceil(static_cast<double>(maxBlockFrames) * sourceRate / outputRate) + kResamplerLeadFrames * 4.0 *
                                                                                      sourceRate / outputRate + 64);
  if (sourceRate != outputRate) {
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    if (swr_alloc_set_opts2(&resampler, &stereo, AV_SAMPLE_FMT_FLT, outputRate, &stereo, AV_SAMPLE_FMT_FLT,
                            sourceRate, 0, nullptr) < 0 ||
        swr_init(resampler) < 0) {
      swr_free(&resampler);
      return false;
    }
    // One block of silence of the largest size grows the resampler's buffers here, so that the
    // output thread never makes it allocate. Its output is drained; the filter starts silent.
    std::vector<float> silence(static_cast<std::size_t>(maxSourceFrames) * 2, 0.0f);
    std::vector<float> drained(static_cast<std::size_t>(swr_get_out_samples(resampler, maxSourceFrames) + 256) * 2);
    auto* out = reinterpret_cast<std::uint8_t*>(drained.data());
    const auto* in = reinterpret_cast<const std::uint8_t*>(silence.data());
    swr_convert(resampler, &out, static_cast<int>(drained.size() / 2), &in, maxSourceFrames);
    // What it still holds now is its filter's own holdback: at a low source rate that is more
    // than a whole lead (8 kHz to 44.1 kHz holds back ~90 output frames, 1 kHz ~700), and
    // counting it as audio decoded ahead would starve the voice.
    resamplerDelayFrames = std::max<std::int64_t>(0, swr_get_delay(resampler, outputRate));
  }
  stereo16.assign(static_cast<std::size_t>(maxSourceFrames) * 2, 0);
  effectBuffer.assign(static_cast<std::size_t>(maxSourceFrames) * 2, 0.0f);
  sourceFloat.assign(static_cast<std::size_t>(maxSourceFrames) * 2, 0.0f);
  outputFloat.assign(static_cast<std::size_t>(maxBlockFrames) * 2, 0.0f);
  levelWindowFrames = std::max(1, sourceRate / 50);
  return true;
}

std::int64_t Voice::playedFrame() const {
  std::int64_t frame = sourceFrame;
  if (resampler != nullptr) {
    frame = floorFrame + fedFrames - swr_get_delay(resampler, sourceRate);
    frame = std::max(frame, floorFrame);
  }
  return std::clamp<std::int64_t>(frame, 0, lengthFrames);
}

void Voice::publish() {
  int activity = PS_STOPPED;
  if (state == PS_PLAYING) activity = starved ? PS_STALLED : PS_PLAYING;
  if (state == PS_PAUSED) activity = PS_PAUSED;
  publishedActivity.store(activity, std::memory_order_relaxed);
  publishedFrame.store(playedFrame(), std::memory_order_relaxed);
  publishedEnded.store(ended && state == PS_STOPPED, std::memory_order_relaxed);
  publishedVolume.store(volume, std::memory_order_relaxed);
  publishedPan.store(pan, std::memory_order_relaxed);
  publishedSliding.store((volumeSlide.active ? 1 : 0) | (panSlide.active ? 2 : 0), std::memory_order_relaxed);
}

void Voice::publishMeter() {
  const std::uint32_t sequence = meterSeqlock.load(std::memory_order_relaxed);
  meterSeqlock.store(sequence + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  publishedMeterPeak.store(meter.peak, std::memory_order_relaxed);
  publishedMeterSumSquares.store(meter.sumSquares, std::memory_order_relaxed);
  publishedMeterSamples.store(meter.samples, std::memory_order_relaxed);
  publishedMeterGeneration.store(meterGeneration, std::memory_order_relaxed);
  meterSeqlock.store(sequence + 2, std::memory_order_release);
}

StreamMeter Voice::readMeter(std::uint64_t* generation) const {
  // The writer holds the lock odd for a few stores only, so a reader that meets it retries at
  // once; the output thread is never held up by a reader.
  for (;;) {
    const std::uint32_t before = meterSeqlock.load(std::memory_order_acquire);
    if ((before & 1u) != 0) {
      std::this_thread::yield();
      continue;
    }
    StreamMeter copy;
    copy.peak = publishedMeterPeak.load(std::memory_order_relaxed);
    copy.sumSquares = publishedMeterSumSquares.load(std::memory_order_relaxed);
    copy.samples = publishedMeterSamples.load(std::memory_order_relaxed);
    const std::uint64_t counted = publishedMeterGeneration.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (meterSeqlock.load(std::memory_order_relaxed) != before) continue;
    if (generation != nullptr) *generation = counted;
    return copy;
  }
}

// ---- Mixer ----

Mixer::Mixer(bool decodeInline, int eventFd)
    : FDecodeInline(decodeInline),
      FEventFd(eventFd),
      FCommands(4096),
      FEvents(1024) {}

void Mixer::render(void* user, float* interleaved, int frames) noexcept {
  auto* mixer = static_cast<Mixer*>(user);
  const int channels = mixer->FOutputChannels;
  while (frames > 0) {
    const int block = std::min(frames, kMaxBlockFrames);
    mixer->renderBlock(interleaved, block);
    interleaved += static_cast<std::ptrdiff_t>(block) * channels;
    frames -= block;
  }
}

void Mixer::applyCommandsNow() { applyCommands(); }

void Mixer::applyCommands() noexcept {
  MixCommand command;
  while (FCommands.pop(command)) {
    apply(command);
    if (command.voice != nullptr && command.kind != MixCommand::RemoveVoice) {
      command.voice->publish();
      command.voice->appliedSeq.store(command.seq, std::memory_order_release);
    }
    FAppliedSeq.store(command.seq, std::memory_order_release);
  }
}

void Mixer::removeVoice(Voice* voice) noexcept {
  for (int i = 0; i < FVoiceCount; ++i) {
    if (FVoices[static_cast<std::size_t>(i)] == voice) {
      for (int j = i + 1; j < FVoiceCount; ++j) FVoices[static_cast<std::size_t>(j - 1)] = FVoices[static_cast<std::size_t>(j)];
      --FVoiceCount;
      FVoices[static_cast<std::size_t>(FVoiceCount)] = nullptr;
      return;
    }
  }
}

void Mixer::apply(const MixCommand& command) noexcept {
  Voice* voice = command.voice;
  switch (command.kind) {
    case MixCommand::AddVoice:
      if (FVoiceCount < kMaxVoices) FVoices[static_cast<std::size_t>(FVoiceCount++)] = voice;
      break;
    case MixCommand::RemoveVoice:
      removeVoice(voice);
      break;
    case MixCommand::Play:
      if (command.restart) {
        voice->jump = command.jump;
        voice->sourceFrame = 0;
        voice->floorFrame = 0;
        voice->chunkOffset = 0;
        voice->fedFrames = 0;
        voice->ended = false;
        voice->waitingForJump = true;
      }
      // An ended stream played without a restart ends again at once.
      if (!voice->ended) voice->state = PS_PLAYING;
      break;
    case MixCommand::Pause:
      if (voice->state == PS_PLAYING) voice->state = PS_PAUSED;
      break;
    case MixCommand::Stop:
      voice->state = PS_STOPPED;
      break;
    case MixCommand::Jump:
      voice->jump = command.jump;
      voice->sourceFrame = command.frame;
      voice->floorFrame = command.frame;
      voice->chunkOffset = 0;
      voice->fedFrames = 0;
      voice->ended = false;
      voice->waitingForJump = true;
      break;
    case MixCommand::SetAttribute:
      if (command.attribute == StreamAttribute::Volume) {
        voice->volume = command.value;
        voice->volumeSlide.active = false;
      } else {
        voice->pan = command.value;
        voice->panSlide.active = false;
      }
      break;
    case MixCommand::SlideAttribute: {
      const std::int64_t frames = static_cast<std::int64_t>(command.durationMs) * FOutputRate / 1000;
      float& value = command.attribute == StreamAttribute::Volume ? voice->volume : voice->pan;
      VolumeSlide& slide = command.attribute == StreamAttribute::Volume ? voice->volumeSlide : voice->panSlide;
      if (frames <= 0) {
        value = command.value;
        slide.active = false;
      } else {
        slide = VolumeSlide{true, value, command.value, frames, 0};
      }
      break;
    }
    case MixCommand::AddMark:
      if (voice->markCount < Voice::kMaxMarks) voice->marks[static_cast<std::size_t>(voice->markCount++)] = command.mark;
      break;
    case MixCommand::RemoveMark:
      for (int i = 0; i < voice->markCount; ++i) {
        if (voice->marks[static_cast<std::size_t>(i)].id == command.mark.id) {
          voice->marks[static_cast<std::size_t>(i)] = voice->marks[static_cast<std::size_t>(voice->markCount - 1)];
          --voice->markCount;
          break;
        }
      }
      break;
    case MixCommand::AddChain: {
      if (voice->chainCount >= Voice::kMaxChain) break;
      if (command.chain.reset != nullptr) command.chain.reset(command.chain.user);
      // Higher priorities run first; among equals, the older entry first.
      int at = voice->chainCount;
      while (at > 0 && voice->chain[static_cast<std::size_t>(at - 1)].priority < command.chain.priority) {
        voice->chain[static_cast<std::size_t>(at)] = voice->chain[static_cast<std::size_t>(at - 1)];
        --at;
      }
      voice->chain[static_cast<std::size_t>(at)] = command.chain;
      ++voice->chainCount;
      break;
    }
    case MixCommand::RemoveChain:
      for (int i = 0; i < voice->chainCount; ++i) {
        if (voice->chain[static_cast<std::size_t>(i)].id == command.chain.id) {
          for (int j = i + 1; j < voice->chainCount; ++j) voice->chain[static_cast<std::size_t>(j - 1)] = voice->chain[static_cast<std::size_t>(j)];
          --voice->chainCount;
          break;
        }
      }
      break;
    case MixCommand::SetEffectParams:
      if (command.chain.effect != nullptr) ApplyEffectParams(*command.chain.effect, command.params);
      break;
    case MixCommand::ResetMeter:
      // Applied between blocks, so the new totals begin on a block boundary.
      voice->meter = StreamMeter{};
      voice->meterGeneration = command.seq;
      voice->publishMeter();
      break;
  }
}

void Mixer::renderBlock(float* interleaved, int frames) noexcept {
  const std::int64_t startNs = monotonicNs();
  applyCommands();
  FBlockEventCount = 0;
  std::fill_n(FMix.begin(), static_cast<std::size_t>(frames) * 2, 0.0f);
  for (int i = 0; i < FVoiceCount; ++i) {
    Voice& voice = *FVoices[static_cast<std::size_t>(i)];
    if (voice.state == PS_PLAYING) {
      mixVoice(voice, frames);
    } else {
      // Slides run on time, not on playback; a jump while stopped frees the ring at once.
      voice.volume = skipSlide(voice.volumeSlide, voice.volume, frames);
      voice.pan = skipSlide(voice.panSlide, voice.pan, frames);
      if (!FDecodeInline) voice.feed->dropStale(voice.jump);
    }
    voice.publish();
  }

  // Marks of different streams in one block leave in the order playback passed them; events at
  // the same frame keep their order (a stream's end after its last mark). An insertion sort:
  // stable, and it never allocates.
  for (int i = 1; i < FBlockEventCount; ++i) {
    const MixEvent event = FBlockEvents[static_cast<std::size_t>(i)];
    int at = i;
    while (at > 0 && FBlockEvents[static_cast<std::size_t>(at - 1)].outputFrame > event.outputFrame) {
      FBlockEvents[static_cast<std::size_t>(at)] = FBlockEvents[static_cast<std::size_t>(at - 1)];
      --at;
    }
    FBlockEvents[static_cast<std::size_t>(at)] = event;
  }
  bool pushed = false;
  for (int i = 0; i < FBlockEventCount; ++i) {
    if (FEvents.push(FBlockEvents[static_cast<std::size_t>(i)])) {
      pushed = true;
    } else {
      FDroppedEvents.fetch_add(1, std::memory_order_relaxed);
    }
  }
  if (pushed && FEventFd >= 0) eventfd_write(FEventFd, 1);

  const float master = FMasterVolume.load(std::memory_order_relaxed);
  const int channels = FOutputChannels;
  for (int i = 0; i < frames; ++i) {
    const float left = FMix[static_cast<std::size_t>(i) * 2] * master;
    const float right = FMix[static_cast<std::size_t>(i) * 2 + 1] * master;
    float* out = interleaved + static_cast<std::ptrdiff_t>(i) * channels;
    if (channels == 1) {
      out[0] = 0.5f * (left + right);
    } else {
      out[0] = left;
      out[1] = right;
      for (int c = 2; c < channels; ++c) out[c] = 0.0f;
    }
  }
  FFramesRendered.fetch_add(frames, std::memory_order_relaxed);

  const double blockNs = 1e9 * frames / FOutputRate;
  const double percent = 100.0 * static_cast<double>(monotonicNs() - startNs) / blockNs;
  const float previous = FCpuPercent.load(std::memory_order_relaxed);
  FCpuPercent.store(static_cast<float>(previous + (percent - previous) * 0.05), std::memory_order_relaxed);
}

int Mixer::pullSource(Voice& voice, int frames, bool* starved) noexcept {
  DecodeFeed& feed = *voice.feed;
  const int channels = voice.channels;
  int got = 0;
  while (got < frames && !voice.ended) {
    if (!feed.dropStale(voice.jump)) {
      if (FDecodeInline && feed.produce(1)) continue;
      *starved = !voice.waitingForJump;
      break;
    }
    const DecodeFeed::Chunk* chunk = feed.front();
    voice.waitingForJump = false;
    if (chunk->end) {
      voice.ended = true;
      voice.endedEarly = chunk->failed || chunk->startFrame < voice.lengthFrames;
      feed.popFront();
      break;
    }
    const int count = std::min(frames - got, chunk->frames - voice.chunkOffset);
    const std::int16_t* in = chunk->data + static_cast<std::ptrdiff_t>(voice.chunkOffset) * channels;
    std::int16_t* out = voice.stereo16.data() + static_cast<std::ptrdiff_t>(got) * 2;
    // The feed holds mono or stereo (it downmixed anything wider); mono goes to both sides at
    // its own level.
    if (channels == 2) {
      std::memcpy(out, in, static_cast<std::size_t>(count) * 2 * sizeof(std::int16_t));
    } else {
      for (int i = 0; i < count; ++i) out[2 * i] = out[2 * i + 1] = in[i];
    }
    voice.chunkOffset += count;
    voice.sourceFrame += count;
    got += count;
    if (voice.chunkOffset >= chunk->frames) {
      feed.popFront();
      voice.chunkOffset = 0;
    }
  }
  return got;
}

void Mixer::runChain(Voice& voice, int frames) noexcept {
  if (frames <= 0) return;
  std::int16_t* samples = voice.stereo16.data();
  const int count = frames * 2;
  int i = 0;
  while (i < voice.chainCount) {
    const ChainEntry& entry = voice.chain[static_cast<std::size_t>(i)];
    if (entry.dsp != nullptr) {
      entry.dsp(samples, frames, entry.user);
      ++i;
      continue;
    }
    // A run of effects works on one float copy of the block; the stream stays 16-bit between
    // the runs, as a DSP procedure sees it.
    float* buffer = voice.effectBuffer.data();
    for (int s = 0; s < count; ++s) buffer[s] = static_cast<float>(samples[s]) * (1.0f / 32768.0f);
    while (i < voice.chainCount && voice.chain[static_cast<std::size_t>(i)].dsp == nullptr) {
      Effect* effect = voice.chain[static_cast<std::size_t>(i)].effect;
      if (effect != nullptr) effect->process(buffer, frames);
      ++i;
    }
    for (int s = 0; s < count; ++s) samples[s] = clip16(buffer[s] * 32768.0f);
  }
}

// The level of a stream as it plays: the peak of each 20 ms window of its own frames.
void Mixer::measureLevel(Voice& voice, int frames) noexcept {
  const std::int16_t* samples = voice.stereo16.data();
  const int windowFrames = std::max(voice.levelWindowFrames, 1);
  // Window by window, so the inner loop is a plain maximum the compiler can vectorise: this runs
  // over every frame of every playing stream.
  for (int i = 0; i < frames;) {
    const int chunk = std::min(frames - i, std::max(windowFrames - voice.levelCount, 1));
    stereoPeaks(samples + static_cast<std::ptrdiff_t>(i) * 2, chunk, &voice.levelLeft, &voice.levelRight);
    voice.levelCount += chunk;
    i += chunk;
    if (voice.levelCount >= windowFrames) {
      voice.publishedLevel.store(static_cast<std::uint32_t>(voice.levelLeft) |
                                     (static_cast<std::uint32_t>(voice.levelRight) << 16),
                                 std::memory_order_relaxed);
      voice.levelCount = 0;
      voice.levelLeft = 0;
      voice.levelRight = 0;
    }
  }
}

void Mixer::mixVoice(Voice& voice, int frames) noexcept {
  const std::int64_t fromFrame = voice.playedFrame();
  float* output = voice.outputFloat.data();
  bool starved = false;
  int produced = 0;

  if (voice.resampler == nullptr) {
    produced = pullSource(voice, frames, &starved);
    runChain(voice, produced);
    measureLevel(voice, produced);
    const std::int16_t* samples = voice.stereo16.data();
    for (int s = 0; s < produced * 2; ++s) output[s] = static_cast<float>(samples[s]) * (1.0f / 32768.0f);
    if (voice.ended) voice.state = PS_STOPPED;
  } else {
    const int maxSource = static_cast<int>(voice.stereo16.size() / 2);
    // Each round feeds what the block still needs beyond what the resampler holds ahead, and at
    // least one source frame, so a block is always filled while the source has frames.
    for (int round = 0; round < kMaxResampleRounds && produced < frames && !starved; ++round) {
      const int need = frames - produced;
      const std::int64_t aheadFrames = swr_get_delay(voice.resampler, FOutputRate) - voice.resamplerDelayFrames;
      const double wanted =
          std::ceil((need + kResamplerLeadFrames - static_cast<double>(aheadFrames)) * voice.sourceRate / FOutputRate);
      const int wantIn = std::clamp(static_cast<int>(wanted), 1, maxSource);
      int got = voice.ended ? 0 : pullSource(voice, wantIn, &starved);
      runChain(voice, got);
      measureLevel(voice, got);
      const std::int16_t* samples = voice.stereo16.data();
      float* in = voice.sourceFloat.data();
      for (int s = 0; s < got * 2; ++s) in[s] = static_cast<float>(samples[s]) * (1.0f / 32768.0f);
      if (voice.ended) {
        // The file's last frames are still in the filter: silence pushes them out.
        std::fill(in + got * 2, in + wantIn * 2, 0.0f);
        got = wantIn;
      }
      auto* outPtr = reinterpret_cast<std::uint8_t*>(output + static_cast<std::ptrdiff_t>(produced) * 2);
      const auto* inPtr = reinterpret_cast<const std::uint8_t*>(in);
      const int converted = swr_convert(voice.resampler, &outPtr, need, &inPtr, got);
      if (converted < 0) break;
      produced += converted;
      voice.fedFrames += got;
      if (voice.ended && voice.playedFrame() >= voice.lengthFrames) break;
    }
    if (voice.ended && voice.playedFrame() >= voice.lengthFrames) voice.state = PS_STOPPED;
  }
  if (produced < frames) {
    std::fill(output + static_cast<std::ptrdiff_t>(produced) * 2, output + static_cast<std::ptrdiff_t>(frames) * 2, 0.0f);
    if (starved && !voice.ended) voice.underrunFrames.fetch_add(frames - produced, std::memory_order_relaxed);
  }
  const std::int64_t toFrame = voice.playedFrame();
  const bool reachedEnd = voice.state == PS_STOPPED;
  if (reachedEnd) voice.sourceFrame = std::max(voice.sourceFrame, toFrame);

  // Volume and pan; pan only takes away from the far side. Without a slide the gains hold for
  // the whole block, which is nearly always, and the loop is a plain product the compiler
  // vectorises; a slide steps frame by frame.
  float volume = voice.volume;
  float pan = voice.pan;
  if (!voice.volumeSlide.active && !voice.panSlide.active) {
    const float left = volume * (pan > 0 ? 1.0f - pan : 1.0f);
    const float right = volume * (pan < 0 ? 1.0f + pan : 1.0f);
    for (int i = 0; i < frames; ++i) {
      output[2 * i] *= left;
      output[2 * i + 1] *= right;
    }
  } else {
    for (int i = 0; i < frames; ++i) {
      volume = stepSlide(voice.volumeSlide, volume);
      pan = stepSlide(voice.panSlide, pan);
      output[2 * i] *= volume * (pan > 0 ? 1.0f - pan : 1.0f);
      output[2 * i + 1] *= volume * (pan < 0 ? 1.0f + pan : 1.0f);
    }
  }
  voice.volume = volume;
  voice.pan = pan;
  float* mix = FMix.data();
  for (int s = 0; s < frames * 2; ++s) mix[s] += output[s];

  // The meter takes what the stream itself put into the block (not the silence after its end or
  // of a starved stretch), after volume and pan: what goes to air from it before the master
  // volume.
  const int measured = std::min(produced, frames);
  if (measured > 0) {
    const int samples = measured * 2;
    float peak = voice.meter.peak;
    double sumSquares = 0;
    measureSamples(output, samples, &peak, &sumSquares);
    voice.meter.peak = peak;
    voice.meter.sumSquares += sumSquares;
    voice.meter.samples += std::int64_t{samples};
    voice.publishMeter();
  }

  voice.starved = starved && !voice.ended;
  voice.framesMixed.fetch_add(frames, std::memory_order_relaxed);
  reportMarks(voice, fromFrame, toFrame, reachedEnd, frames);
  // The end comes after the marks it passed on the way (the events keep their order).
  if (reachedEnd && FBlockEventCount < static_cast<int>(FBlockEvents.size())) {
    FBlockEvents[static_cast<std::size_t>(FBlockEventCount++)] =
        MixEvent{voice.endedEarly ? MixEvent::EndedEarly : MixEvent::Ended, voice.streamId, 0, toFrame,
                 FFramesRendered.load(std::memory_order_relaxed) + frames - 1};
    voice.endedEarly = false;
  }
}

void Mixer::reportMarks(Voice& voice, std::int64_t fromFrame, std::int64_t toFrame, bool ended,
                        int blockFrames) noexcept {
  if (voice.markCount == 0 || (toFrame <= fromFrame && !ended)) return;
  const std::int64_t blockStart = FFramesRendered.load(std::memory_order_relaxed);
  for (int i = 0; i < voice.markCount; ++i) {
    const MarkEntry& mark = voice.marks[static_cast<std::size_t>(i)];
    const bool passed = (mark.frame >= fromFrame && mark.frame < toFrame) || (ended && mark.frame == toFrame && mark.frame >= fromFrame);
    if (!passed || FBlockEventCount >= static_cast<int>(FBlockEvents.size())) continue;
    std::int64_t offset = (mark.frame - fromFrame) * FOutputRate / voice.sourceRate;
    offset = std::clamp<std::int64_t>(offset, 0, blockFrames - 1);
    FBlockEvents[static_cast<std::size_t>(FBlockEventCount++)] =
        MixEvent{MixEvent::MarkPassed, voice.streamId, mark.id, mark.frame, blockStart + offset};
  }
}

}  // namespace bvx::audio
