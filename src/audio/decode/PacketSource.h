#pragma once
// Where the FFmpeg decoder takes its compressed packets from: libavformat's demuxers for most
// containers, or our own frame index for MPEG audio and ADTS AAC, whose demuxers only estimate
// lengths and seek positions. Internal to the decoder; owned by one thread at a time.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <QString>

#include <cstdint>
#include <memory>

namespace bvx::audio::detail {

constexpr std::int64_t kUnknownTs = INT64_MIN;

class PacketSource {
 public:
  virtual ~PacketSource() = default;

  // The codec and its settings.
  virtual const AVCodecParameters* parameters() const = 0;
  // The unit of packet timestamps.
  virtual AVRational timeBase() const = 0;
  // The next packet of the audio stream: 0, AVERROR_EOF at the end, another negative code when
  // the file cannot be read.
  virtual int read(AVPacket* packet) = 0;
  // Moves so that the next packet starts at or before `timestamp`, as near as the source can.
  virtual bool seek(std::int64_t timestamp) = 0;
  // Moves to the first packet.
  virtual bool rewind() = 0;
  // True when timestamps are exact to the sample and seeks land exactly where asked.
  virtual bool exact() const { return false; }
  // Timestamps finer than one sample or equal to it (no snapping needed).
  virtual bool fineTimestamps() const = 0;
  // Decoded frames to throw away after a seek before the output is whole again (the codec's
  // overlap and bit reservoir); 0 for codecs whose packets stand alone.
  virtual int prerollFrames() const = 0;
  // The timestamp of the first sample a full decode delivers, when known without decoding.
  virtual std::int64_t originTs() const { return kUnknownTs; }
  // The exact length in timestamp units when the container states it (encoder delay and
  // padding removed); kUnknownTs when only decoding can tell.
  virtual std::int64_t exactDurationTs() const { return kUnknownTs; }
  // A guess of the length (where to start decoding to find the end); kUnknownTs when none.
  virtual std::int64_t estimatedDurationTs() const { return kUnknownTs; }
};

// libavformat over an input already probed as `format`; takes `io` (opened on the file only).
std::unique_ptr<PacketSource> openFormatSource(const QString& path, AVIOContext* io,
                                               const AVInputFormat* format, int* error);
// Our frame index over an MPEG audio ("mp3") or ADTS ("aac") file.
std::unique_ptr<PacketSource> openFrameSource(const QString& path, bool adts, int* error);

}  // namespace bvx::audio::detail
