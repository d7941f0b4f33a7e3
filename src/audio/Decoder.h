#pragma once
// Decoding of one audio file into 16-bit PCM at the file's own rate and channel count.
//
// A decoder belongs to one thread at a time (the decode thread of a playing stream, or the
// caller of a measuring stream); it holds no global state.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

namespace bvx::audio {

// Error codes, the same numbers the engine's error table uses.
enum AudioError : int {
  AE_OK = 0,
  AE_MEM = 1,
  AE_FILEOPEN = 2,
  AE_DRIVER = 3,
  AE_HANDLE = 5,
  AE_FORMAT = 6,
  AE_POSITION = 7,
  AE_INIT = 8,
  AE_START = 9,
  AE_ALREADY = 14,
  AE_ILLTYPE = 19,
  AE_ILLPARAM = 20,
  AE_DEVICE = 23,
  AE_NOPLAY = 24,
  AE_FREQ = 25,
  AE_NOTFILE = 27,
  AE_NOHW = 29,
  AE_CREATE = 33,
  AE_NOFX = 34,
  AE_NOTAVAIL = 37,
  AE_DECODE = 38,
  AE_DX = 39,
  AE_TIMEOUT = 40,
  AE_FILEFORM = 41,
  AE_SPEAKER = 42,
  AE_VERSION = 43,
  AE_CODEC = 44,
  AE_ENDED = 45,
  AE_BUSY = 46,
  AE_UNKNOWN = -1,
};

class Decoder {
 public:
  // Opens a file. On failure returns null and sets `error`: AE_FILEOPEN when the file cannot be
  // read (missing, a folder, no right), AE_FILEFORM when it is not audio FFmpeg can decode,
  // AE_CODEC when the container is known but no decoder for its codec exists.
  static std::unique_ptr<Decoder> open(const QString& path, int* error);
  // The same over the bytes of a whole file held in memory (a WAV synthesized a moment ago).
  // AE_FILEFORM when they are not audio FFmpeg can decode; AE_MEM when they cannot be held.
  static std::unique_ptr<Decoder> openBytes(const QByteArray& bytes, int* error);

  virtual ~Decoder() = default;
  virtual int sampleRate() const = 0;
  virtual int channels() const = 0;
  // The channels' speaker positions as FFmpeg's native channel mask (AV_CH_*), in the order the
  // frames hold them; 0 when the file does not say (the usual layout of `channels()` then).
  virtual std::uint64_t channelMask() const { return 0; }
  // Exact length in frames: the number of frames readFrames() delivers from the start to the
  // end (encoder delay and padding removed), never the container's estimate.
  virtual std::int64_t lengthFrames() const = 0;
  // Reads up to `maxFrames` interleaved frames into `out`; returns the frames read, 0 at the end,
  // -1 on a decoding failure that ends the stream.
  virtual int readFrames(std::int16_t* out, int maxFrames) = 0;
  // Moves to an exact frame; the next readFrames() starts there. False (position unchanged) when
  // the frame is outside 0..lengthFrames().
  virtual bool seekToFrame(std::int64_t frame) = 0;
  // The frame the next readFrames() delivers.
  virtual std::int64_t positionFrames() const = 0;
};

// Positions of the 16-bit stream in bytes, as the engine counts them.
inline std::int64_t bytesPerFrame(int channels) { return static_cast<std::int64_t>(channels) * 2; }
inline double bytesToSeconds(std::int64_t bytes, int sampleRate, int channels) {
  return static_cast<double>(bytes / bytesPerFrame(channels)) / sampleRate;
}
// Seconds to bytes, taken down to a whole frame.
inline std::int64_t secondsToBytes(double seconds, int sampleRate, int channels) {
  if (seconds < 0) return -1;
  return static_cast<std::int64_t>(seconds * sampleRate) * bytesPerFrame(channels);
}

}  // namespace bvx::audio
