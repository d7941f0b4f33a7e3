/*
 * Implements the decode-ahead ring and the worker threads that fill it. The producer side
 * (produce) decodes into fixed slots of one shared buffer, mixing files of more than two channels
 * down to stereo, and stamps each chunk with the jump number it was decoded under. The consumer
 * side walks front and popFront, and dropStale discards chunks of older jumps. A jump travels
 * through one 64-bit atomic, so requestJump never blocks. DecodeThreads gives each feed to one
 * thread by key modulo thread count, decodes two chunks per visit, and remove waits until no
 * thread is inside that feed.
 */
#include "audio/DecodeFeed.h"

#include <algorithm>
#include <chrono>
#include <cmath>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace bvx::audio {

namespace {

// The low 48 bits of FJumpRequest carry the frame and the top 16 bits the jump number.
constexpr std::uint64_t kFrameMask = (std::uint64_t{1} << 48) - 1;

// The Q15 matrix that takes `channels` channels of layout `mask` (0: the usual layout of that
// many channels) to stereo, as libswresample builds it by default: centre and surround at
// -3 dB, no LFE, scaled so that no sum can clip.
std::vector<std::int32_t> stereoDownmixQ15(int channels, std::uint64_t mask) {
  AVChannelLayout in{};
  // A zero mask, a mask the library rejects, or one whose channel count disagrees all fall back to
  // the default layout for that many channels, after releasing whatever the failed conversion
  // left.
  if (mask == 0 || av_channel_layout_from_mask(&in, mask) < 0 || in.nb_channels != channels) {
    av_channel_layout_uninit(&in);
    av_channel_layout_default(&in, channels);
  }
  AVChannelLayout out = AV_CHANNEL_LAYOUT_STEREO;
  // libswresample scales the whole of its own 64 x 64 matrix when it normalises, whatever the
  // layouts: the matrix handed to it must be that large.
  constexpr int kStride = 64;
  std::vector<double> matrix(static_cast<std::size_t>(kStride * kStride), 0.0);
  // Centre and surround at sqrt(1/2), LFE at 0, rematrix_maxval 1.0 (normalise so sums cannot
  // clip), volume 1.0.
  const int built = swr_build_matrix2(&in, &out, M_SQRT1_2, M_SQRT1_2, 0.0, 1.0, 1.0, matrix.data(), kStride,
                                      AV_MATRIX_ENCODING_NONE, nullptr);
  av_channel_layout_uninit(&in);
  // Fallback coefficients are 32768/channels each, for example 5461 for six channels, so
  // full-scale inputs on every channel still sum below 32768.
  std::vector<std::int32_t> q15(static_cast<std::size_t>(2 * channels), 32768 / channels);
  if (built < 0) return q15;  // a layout libswresample cannot place: every channel to both sides, equally
  for (int o = 0; o < 2; ++o) {
    for (int i = 0; i < channels; ++i) {
      // Row o of the 64-wide double matrix is packed into a row `channels` wide and scaled to Q15,
      // so 0.5 becomes 16384.
      q15[static_cast<std::size_t>(o * channels + i)] =
          static_cast<std::int32_t>(std::lrint(matrix[static_cast<std::size_t>(o * kStride + i)] * 32768.0));
    }
  }
  return q15;
}

// Gives the smallest power of two that is at least 2 and at least `value`, for example 12 gives
// 16. A power-of-two size lets indices be masked with size-1 and keeps the masking right after the
// 32-bit counters wrap.
std::uint32_t roundUpToPowerOfTwo(int value) {
  std::uint32_t size = 2;
  while (size < static_cast<std::uint32_t>(value)) size *= 2;
  return size;
}

}  // namespace

DecodeFeed::DecodeFeed(std::unique_ptr<Decoder> decoder, int chunkFrames, int chunkCount)
    : FDecoder(std::move(decoder)) {
  FSampleRate = FDecoder->sampleRate();
  FChannels = FDecoder->channels();
  FMixChannels = std::min(FChannels, 2);
  FLengthFrames = FDecoder->lengthFrames();
  // Each chunk holds at least 256 frames, whatever the caller asks for.
  FChunkFrames = std::max(256, chunkFrames);
  if (FChannels > 2) {
    FMatrixQ15 = stereoDownmixQ15(FChannels, FDecoder->channelMask());
    // FWide is scratch space for one chunk of full-width frames, which downmix then reduces into
    // the ring slot.
    FWide.resize(static_cast<std::size_t>(FChunkFrames) * static_cast<std::size_t>(FChannels));
  }
  const auto chunkSamples = static_cast<std::size_t>(FChunkFrames) * static_cast<std::size_t>(FMixChannels);
  FChunks.resize(roundUpToPowerOfTwo(chunkCount));
  FData.resize(FChunks.size() * chunkSamples);
  for (std::size_t i = 0; i < FChunks.size(); ++i) FChunks[i].data = FData.data() + i * chunkSamples;
  // The producer starts counting frames from wherever the decoder already stands.
  FProducerFrame = FDecoder->positionFrames();
}

void DecodeFeed::requestJump(std::uint16_t jump, std::int64_t frame) {
  // The release store pairs with the acquire loads in produce and wantsWork, so the frame is read
  // together with its jump number.
  FJumpRequest.store((static_cast<std::uint64_t>(jump) << 48) | (static_cast<std::uint64_t>(frame) & kFrameMask),
                     std::memory_order_release);
}

bool DecodeFeed::wantsWork() const {
  const std::uint64_t request = FJumpRequest.load(std::memory_order_acquire);
  // A pending jump is work even when the file has ended, because it restarts decoding.
  if (static_cast<std::uint16_t>(request >> 48) != FProducerJump) return true;
  if (FProducerEnded) return false;
  // The unsigned difference write - read counts the filled slots correctly after either counter
  // wraps.
  return FWrite.load(std::memory_order_relaxed) - FRead.load(std::memory_order_acquire) < FChunks.size();
}

bool DecodeFeed::produce(int maxChunks) {
  bool worked = false;
  const std::uint64_t request = FJumpRequest.load(std::memory_order_acquire);
  const auto requestedJump = static_cast<std::uint16_t>(request >> 48);
  if (requestedJump != FProducerJump) {
    const auto frame = static_cast<std::int64_t>(request & kFrameMask);
    FProducerJump = requestedJump;
    FProducerEnded = false;
    FProducerFrame = frame;
    // A jump the decoder refuses ends the stream there rather than playing the wrong audio.
    FSeekFailed = !FDecoder->seekToFrame(frame);
    worked = true;
  }
  const std::size_t mask = FChunks.size() - 1;
  while (maxChunks-- > 0 && !FProducerEnded) {
    const std::uint32_t write = FWrite.load(std::memory_order_relaxed);
    // The ring is full; the remaining budget is left for the next call.
    if (write - FRead.load(std::memory_order_acquire) >= FChunks.size()) break;
    Chunk& chunk = FChunks[write & mask];
    // A slot between read and write belongs only to the producer; the consumer sees it as const.
    auto* out = const_cast<std::int16_t*>(chunk.data);
    int frames = -1;
    if (!FSeekFailed) {
      if (FWide.empty()) {
        frames = FDecoder->readFrames(out, FChunkFrames);
      } else {
        frames = FDecoder->readFrames(FWide.data(), FChunkFrames);
        if (frames > 0) downmix(FWide.data(), out, frames);
      }
    }
    // A failed seek yields exactly one failed end chunk, with frames still -1, under the new jump
    // number.
    FSeekFailed = false;
    chunk.jump = FProducerJump;
    chunk.startFrame = FProducerFrame;
    // Zero frames means end of file and a negative count means an error. Either one stops
    // production until the next jump.
    if (frames <= 0) {
      chunk.frames = 0;
      chunk.end = true;
      chunk.failed = frames < 0;
      FProducerEnded = true;
    } else {
      chunk.frames = frames;
      chunk.end = false;
      chunk.failed = false;
      FProducerFrame += frames;
    }
    // The release store publishes the filled chunk; front's acquire load then sees its data.
    FWrite.store(write + 1, std::memory_order_release);
    // Bit 0x10000 separates "written under jump 0" from "nothing written yet" for hasProduced.
    FLastWritten.store(0x10000u | FProducerJump, std::memory_order_release);
    worked = true;
    // A newer jump arrived mid-burst, so the producer stops filling slots with audio it is about
    // to discard.
    if (static_cast<std::uint16_t>(FJumpRequest.load(std::memory_order_acquire) >> 48) != FProducerJump) break;
  }
  return worked;
}

void DecodeFeed::downmix(const std::int16_t* in, std::int16_t* out, int frames) const {
  const int channels = FChannels;
  const std::int32_t* left = FMatrixQ15.data();
  const std::int32_t* right = left + channels;
  for (int i = 0; i < frames; ++i) {
    const std::int16_t* frame = in + static_cast<std::ptrdiff_t>(i) * channels;
    std::int64_t sumLeft = 0;
    std::int64_t sumRight = 0;
    for (int c = 0; c < channels; ++c) {
      sumLeft += std::int64_t{left[c]} * frame[c];
      sumRight += std::int64_t{right[c]} * frame[c];
    }
    // Rounded as libswresample rounds its 16-bit sums.
    out[2 * i] = static_cast<std::int16_t>(std::clamp<std::int64_t>((sumLeft + 16384) >> 15, -32768, 32767));
    out[2 * i + 1] = static_cast<std::int16_t>(std::clamp<std::int64_t>((sumRight + 16384) >> 15, -32768, 32767));
  }
}

const DecodeFeed::Chunk* DecodeFeed::front() const {
  const std::uint32_t read = FRead.load(std::memory_order_relaxed);
  // Equal counters mean the ring is empty.
  if (read == FWrite.load(std::memory_order_acquire)) return nullptr;
  return &FChunks[read & (FChunks.size() - 1)];
}

void DecodeFeed::popFront() {
  // The release store ensures the producer reuses the slot only after the consumer has finished
  // reading it.
  FRead.store(FRead.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

bool DecodeFeed::dropStale(std::uint16_t jump) {
  for (const Chunk* chunk = front(); chunk != nullptr; chunk = front()) {
    // Chunks stamped with an older number are popped. A distance of 0 or less means the front
    // chunk is the wanted jump or a newer one, and true comes back only for an exact match.
    // Because of wrapping, a front of 65535 is older than a wanted 1 (distance 2).
    if (jumpDistance(chunk->jump, jump) <= 0) return chunk->jump == jump;
    popFront();
  }
  return false;
}

bool DecodeFeed::ready(std::uint16_t jump) { return dropStale(jump); }

// ---- the decode threads ----

DecodeThreads::~DecodeThreads() {
  std::unique_lock lock(FMutex);
  stopAll(lock);
}

void DecodeThreads::startLocked(int count) {
  // The size of FBusyKey is the thread count that run uses as its modulus.
  FBusyKey.assign(static_cast<std::size_t>(count), 0);
  for (int i = 0; i < count; ++i) FThreads.emplace_back([this, i] { run(i); });
}

void DecodeThreads::stopAll(std::unique_lock<std::mutex>& lock) {
  FStopping = true;
  FWake.notify_all();
  std::vector<std::thread> threads;
  threads.swap(FThreads);
  // The lock is released while joining, because each thread must take the mutex to see FStopping
  // and leave its loop.
  lock.unlock();
  for (auto& thread : threads) thread.join();
  lock.lock();
  // The flag is reset so that threads started later can run.
  FStopping = false;
  FBusyKey.clear();
}

void DecodeThreads::add(std::uint32_t key, std::shared_ptr<DecodeFeed> feed) {
  std::unique_lock lock(FMutex);
  FFeeds.emplace_back(key, std::move(feed));
  // Threads start lazily, with the first feed added.
  if (FThreads.empty()) startLocked(FWantedThreads);
  ++FWakeCount;
  FWake.notify_all();
}

void DecodeThreads::remove(std::uint32_t key) {
  std::unique_lock lock(FMutex);
  std::erase_if(FFeeds, [key](const auto& entry) { return entry.first == key; });
  // Waits until no thread's busy slot holds this key. Each thread notifies FIdle after every
  // burst.
  FIdle.wait(lock, [&] { return std::find(FBusyKey.begin(), FBusyKey.end(), key) == FBusyKey.end(); });
}

void DecodeThreads::wake() {
  std::lock_guard lock(FMutex);
  ++FWakeCount;
  FWake.notify_all();
}

bool DecodeThreads::setThreadCount(int count) {
  if (count < 1 || count > 8) return false;
  std::unique_lock lock(FMutex);
  if (count == FWantedThreads) return true;
  FWantedThreads = count;
  // Running threads are restarted with the new count; otherwise the count applies at the next add.
  if (!FThreads.empty()) {
    stopAll(lock);
    startLocked(FWantedThreads);
  }
  return true;
}

int DecodeThreads::threadCount() const {
  std::lock_guard lock(FMutex);
  return FWantedThreads;
}

void DecodeThreads::run(int index) {
  std::unique_lock lock(FMutex);
  std::vector<std::pair<std::uint32_t, std::shared_ptr<DecodeFeed>>> mine;
  while (!FStopping) {
    const int count = static_cast<int>(FBusyKey.size());
    mine.clear();
    // A feed's thread is key % count; for example, with two threads key 7 goes to thread 1.
    for (const auto& entry : FFeeds) {
      if (static_cast<int>(entry.first % static_cast<std::uint32_t>(count)) == index) mine.push_back(entry);
    }
    // The wake count is noted before the pass, so a wake that arrives during decoding cuts the
    // next sleep short.
    const std::uint64_t wakeSeen = FWakeCount;
    bool worked = false;
    for (auto& [key, feed] : mine) {
      if (FStopping) break;
      // The feed may have been removed while another was decoded.
      const bool present = std::any_of(FFeeds.begin(), FFeeds.end(), [k = key](const auto& e) { return e.first == k; });
      if (!present || !feed->wantsWork()) continue;
      FBusyKey[static_cast<std::size_t>(index)] = key;
      // FBusyKey is set before unlocking, so remove for this key waits while add and other threads
      // proceed.
      lock.unlock();
      // Small bursts, so that a jump on another stream is served soon.
      worked = feed->produce(2) || worked;
      lock.lock();
      FBusyKey[static_cast<std::size_t>(index)] = 0;
      FIdle.notify_all();
    }
    mine.clear();  // drop references outside the feeds' removal
    if (!worked && !FStopping) {
      // The mixer cannot signal without a lock, so an idle thread looks again every few
      // milliseconds; the rings hold over a second of audio.
      FWake.wait_for(lock, std::chrono::milliseconds(8), [&] { return FStopping || FWakeCount != wakeSeen; });
    }
  }
}

}  // namespace bvx::audio
