#pragma once
// Decoding ahead of the mixer: a ring of decoded chunks between one producer (a decode thread,
// or the mixer itself when rendering by a virtual clock) and one consumer (the mixer).
//
// Jumps are numbered: the control side asks for a jump with a new number, the producer decodes
// from the new frame under that number, and the consumer throws away chunks of older numbers.
// So neither side waits for the other and a jump never plays stale audio.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/Decoder.h"

namespace bvx::audio {

// Jump numbers wrap; compare them with this.
inline int jumpDistance(std::uint16_t from, std::uint16_t to) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(to - from));
}

class DecodeFeed {
 public:
  struct Chunk {
    std::uint16_t jump = 0;
    bool end = false;    // no frames: the file ends here (or decoding failed)
    bool failed = false;
    int frames = 0;
    std::int64_t startFrame = 0;
    const std::int16_t* data = nullptr;  // frames x mixChannels()
  };

  // Takes the decoder; the ring holds chunkCount chunks of chunkFrames frames. Allocates: not on
  // an output thread.
  DecodeFeed(std::unique_ptr<Decoder> decoder, int chunkFrames = 4096, int chunkCount = 12);
  DecodeFeed(const DecodeFeed&) = delete;
  DecodeFeed& operator=(const DecodeFeed&) = delete;

  int sampleRate() const { return FSampleRate; }
  // The file's channels, which positions in bytes count.
  int channels() const { return FChannels; }
  // The channels of the chunks: a mono or stereo file's own, else 2: a file with more channels
  // is mixed down to stereo with libswresample's standard matrix (the one ffmpeg uses).
  int mixChannels() const { return FMixChannels; }
  std::int64_t lengthFrames() const { return FLengthFrames; }

  // Control side: decode from `frame` on under jump number `jump`. Any thread.
  void requestJump(std::uint16_t jump, std::int64_t frame);

  // Producer: decodes up to `maxChunks` chunks into free slots; true when it did any work.
  bool produce(int maxChunks);
  // Producer: true when a jump is pending or the ring has room and the file is not at its end.
  bool wantsWork() const;

  // Any thread: true once the producer has written a chunk (or the end) for `jump`.
  bool hasProduced(std::uint16_t jump) const {
    const std::uint32_t written = FLastWritten.load(std::memory_order_acquire);
    return (written & 0x10000u) != 0 && static_cast<std::uint16_t>(written) == jump;
  }

  // Consumer: the oldest chunk, or null when the ring is empty.
  const Chunk* front() const;
  void popFront();
  // Consumer: drops chunks older than `jump`; returns whether a chunk of `jump` is at the front.
  bool dropStale(std::uint16_t jump);
  // Consumer: true when a chunk of `jump` (or its end) is waiting.
  bool ready(std::uint16_t jump);

 private:
  void downmix(const std::int16_t* in, std::int16_t* out, int frames) const;

  std::unique_ptr<Decoder> FDecoder;
  int FSampleRate = 0;
  int FChannels = 0;
  int FMixChannels = 0;
  // Downmix: Q15 coefficients, [output channel][input channel], and the frames of all channels.
  std::vector<std::int32_t> FMatrixQ15;
  std::vector<std::int16_t> FWide;
  std::int64_t FLengthFrames = 0;
  int FChunkFrames = 0;
  std::vector<Chunk> FChunks;
  std::vector<std::int16_t> FData;
  std::atomic<std::uint64_t> FJumpRequest{0};  // jump number << 48 | frame
  // producer only
  std::uint16_t FProducerJump = 0;
  std::int64_t FProducerFrame = 0;
  bool FProducerEnded = false;
  bool FSeekFailed = false;
  std::atomic<std::uint32_t> FLastWritten{0};  // 0x10000 | jump of the last chunk written
  // ring indices
  alignas(64) std::atomic<std::uint32_t> FWrite{0};
  alignas(64) std::atomic<std::uint32_t> FRead{0};
};

// The threads that decode ahead for every playing stream of a real-time output. A feed is
// served by one thread (chosen by its key) until it is removed. The threads start with the
// first feed and end with the object.
class DecodeThreads {
 public:
  DecodeThreads() = default;
  ~DecodeThreads();
  DecodeThreads(const DecodeThreads&) = delete;
  DecodeThreads& operator=(const DecodeThreads&) = delete;

  void add(std::uint32_t key, std::shared_ptr<DecodeFeed> feed);
  // Returns once no thread touches the feed any more.
  void remove(std::uint32_t key);
  // Wakes the threads (after a jump or a new feed).
  void wake();
  // 1..8 threads; false for other counts.
  bool setThreadCount(int count);
  int threadCount() const;

 private:
  void run(int index);
  void startLocked(int count);
  void stopAll(std::unique_lock<std::mutex>& lock);

  mutable std::mutex FMutex;
  std::condition_variable FWake;
  std::condition_variable FIdle;
  std::vector<std::pair<std::uint32_t, std::shared_ptr<DecodeFeed>>> FFeeds;
  std::vector<std::thread> FThreads;
  std::vector<std::uint32_t> FBusyKey;  // per thread: the feed it decodes now, 0 = none
  int FWantedThreads = 1;
  bool FStopping = false;
  std::uint64_t FWakeCount = 0;
};

}  // namespace bvx::audio
