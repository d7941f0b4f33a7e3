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

#include "audio/decode/FrameScan.h"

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
  // True when the decoder's state runs on through the whole stream (ADPCM without block
  // headers, GSM, G.726): no preroll makes the samples after a seek those of a decode from the
  // start, so a seek decodes from the start. The count of samples still follows timestamps.
  virtual bool stateRunsThroughStream() const { return false; }
  // The timestamp of the first sample a full decode delivers, when known without decoding.
  virtual std::int64_t originTs() const { return kUnknownTs; }
  // The exact length in timestamp units when it is known without doubt (frames counted, PCM
  // bytes present, the last page's granule); kUnknownTs otherwise.
  virtual std::int64_t exactDurationTs() const { return kUnknownTs; }
  // The length a header states (encoder delay and padding removed): exact for a whole file, but
  // a file cut short states it all the same, so the decoder checks it by decoding near it.
  virtual std::int64_t statedDurationTs() const { return kUnknownTs; }
  // A guess of the length (where to start decoding to find the end); kUnknownTs when none.
  virtual std::int64_t estimatedDurationTs() const { return kUnknownTs; }
};

// Reading a file through libavformat by its descriptor, opened by the name's own bytes (a name
// that is not UTF-8 reaches the system unchanged) and only when it is a regular file (a FIFO
// under the name is refused, never waited on). Null with AE_FILEOPEN in `error` on failure.
AVIOContext* openFileIo(const QString& path, int* error);
// The same over bytes in memory (an in-memory file holds them). Null with AE_MEM on failure.
AVIOContext* openMemoryIo(const QByteArray& bytes, int* error);
// The same over an open regular file; takes `fd`.
AVIOContext* openDescriptorIo(int fd, int* error);
// The descriptor under an AVIOContext from openFileIo (still owned by it).
int fileIoDescriptor(AVIOContext* io);
// Frees an AVIOContext from openFileIo and closes its file; null is allowed.
void closeFileIo(AVIOContext** io);

// libavformat over an input already probed as `format`; takes `io` (from openFileIo).
std::unique_ptr<PacketSource> openFormatSource(const QString& path, AVIOContext* io,
                                               const AVInputFormat* format, int* error);
// Our frame index over MPEG audio or ADTS frames in `range` of the file open on `fd` (the whole
// file between its tags when `range` is null). Takes `fd`.
std::unique_ptr<PacketSource> openFrameSource(int fd, bool adts, const scan::AudioRange* range,
                                              int* error);

}  // namespace bvx::audio::detail
