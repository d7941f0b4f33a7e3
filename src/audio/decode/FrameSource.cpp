// MPEG audio and ADTS AAC through our own frame index: exact lengths (the LAME tag's delay and
// padding, or the frames counted) and exact seeking (every frame's offset is known).

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "audio/Decoder.h"
#include "audio/decode/FrameScan.h"
#include "audio/decode/PacketSource.h"

namespace bvx::audio::detail {

namespace {

using scan::FrameHeader;
using scan::FrameIndex;
using scan::FrameKind;

// The mp3 decoder's own delay, in samples, which the LAME tag's delay does not include.
constexpr int kMp3DecoderDelay = 529;
// Frames scanned ahead at a time while playing.
constexpr std::int64_t kScanBatch = 512;

class FrameSource final : public PacketSource {
 public:
  FrameSource(int fd, FrameKind kind, scan::AudioRange range)
      : fd_(fd), kind_(kind), range_(range), index_(fd, kind, range) {}
  ~FrameSource() override {
    avcodec_parameters_free(&parameters_);
    ::close(fd_);
  }

  bool open(int* error) {
    if (!index_.start()) {
      *error = AE_FILEFORM;
      return false;
    }
    const FrameHeader& first = index_.firstHeader();
    parameters_ = avcodec_parameters_alloc();
    parameters_->codec_type = AVMEDIA_TYPE_AUDIO;
    parameters_->sample_rate = first.sampleRate;
    if (first.channels > 0) av_channel_layout_default(&parameters_->ch_layout, first.channels);
    if (kind_ == FrameKind::Adts) {
      parameters_->codec_id = AV_CODEC_ID_AAC;
    } else {
      parameters_->codec_id = first.samples == 384  ? AV_CODEC_ID_MP1
                              : first.sideInfoBytes ? AV_CODEC_ID_MP3
                                                    : AV_CODEC_ID_MP2;
    }
    timeBase_ = AVRational{1, first.sampleRate};
    samplesPerFrame_ = first.samples;

    if (kind_ == FrameKind::Mpeg) readXing();
    if (durationTs_ == kUnknownTs) {
      // No trustworthy frame count: count the frames.
      index_.scanAll();
      durationTs_ = index_.knownSamples();
    }
    if (index_.scanTo(1) == 0) {
      *error = AE_FILEFORM;
      return false;
    }
    return true;
  }

  const AVCodecParameters* parameters() const override { return parameters_; }
  AVRational timeBase() const override { return timeBase_; }
  bool exact() const override { return true; }
  bool fineTimestamps() const override { return true; }
  int prerollFrames() const override {
    // Layer III reaches back up to 511 bytes into earlier frames (the bit reservoir) and
    // overlaps one frame; twelve frames cover even the smallest frames. AAC overlaps one frame.
    return kind_ == FrameKind::Adts ? 4 * samplesPerFrame_
           : parameters_->codec_id == AV_CODEC_ID_MP3 ? 12 * samplesPerFrame_
                                                      : 2 * samplesPerFrame_;
  }
  std::int64_t originTs() const override { return originTs_; }
  std::int64_t exactDurationTs() const override { return durationTs_; }

  int read(AVPacket* packet) override {
    if (next_ >= index_.knownFrames()) index_.scanTo(next_ + kScanBatch);
    if (next_ >= index_.knownFrames()) return AVERROR_EOF;
    const int bytes = index_.bytes(next_);
    if (av_new_packet(packet, bytes) < 0) return AVERROR(ENOMEM);
    std::int64_t got = 0;
    while (got < bytes) {
      const ssize_t n = ::pread(fd_, packet->data + got, static_cast<size_t>(bytes - got),
                                index_.offset(next_) + got);
      if (n <= 0) break;
      got += n;
    }
    if (got < bytes) {
      av_packet_unref(packet);
      return AVERROR(EIO);  // the file was cut short under us
    }
    packet->pts = packet->dts = index_.startSample(next_);
    packet->duration = samplesPerFrame_;
    packet->pos = index_.offset(next_);
    ++next_;
    return 0;
  }

  bool seek(std::int64_t timestamp) override {
    if (timestamp <= 0) return rewind();
    while (!index_.complete() && index_.knownSamples() <= timestamp) {
      index_.scanTo(index_.knownFrames() + 4 * kScanBatch);
    }
    next_ = index_.frameAtSample(timestamp);
    return true;
  }

  bool rewind() override {
    next_ = 0;
    return true;
  }

 private:
  void readXing() {
    const std::int64_t at = index_.firstFrameOffset();
    const FrameHeader& first = index_.firstHeader();
    QByteArray frame(first.frameBytes, Qt::Uninitialized);
    if (::pread(fd_, frame.data(), static_cast<size_t>(frame.size()), at) != frame.size()) return;
    const auto* bytes = reinterpret_cast<const unsigned char*>(frame.constData());
    const scan::XingInfo xing = scan::parseXing(bytes, frame.size(), first);
    if (!xing.present) return;
    // The header frame holds no audio; decoders leave it out.
    index_.skipFirstFrame();
    // A file cut short holds fewer frames than its header counts: then they are counted.
    const bool whole = xing.bytes < 0 || range_.end - at >= xing.bytes;
    if (xing.hasLameTag && xing.frames >= 0 && whole) {
      // LAME's convention: the encoder's delay plus the decoder's own 529 samples come first,
      // the padding (which covers the decoder's delay) last.
      const std::int64_t raw = xing.frames * samplesPerFrame_;
      const std::int64_t skip = xing.encoderDelay + kMp3DecoderDelay;
      const std::int64_t end = std::min(raw, raw - xing.encoderPadding + kMp3DecoderDelay);
      originTs_ = skip;
      durationTs_ = std::max<std::int64_t>(0, end - skip);
    }
  }

  int fd_;
  FrameKind kind_;
  scan::AudioRange range_;
  FrameIndex index_;
  AVCodecParameters* parameters_ = nullptr;
  AVRational timeBase_{1, 1};
  int samplesPerFrame_ = 1152;
  std::int64_t originTs_ = 0;
  std::int64_t durationTs_ = kUnknownTs;
  std::int64_t next_ = 0;
};

}  // namespace

std::unique_ptr<PacketSource> openFrameSource(int fd, bool adts, const scan::AudioRange* given,
                                              int* error) {
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    if (fd >= 0) ::close(fd);
    *error = AE_FILEOPEN;
    return nullptr;
  }
  const std::int64_t fileBytes = info.st_size;
  scan::AudioRange range;
  if (given) {
    range.begin = std::clamp<std::int64_t>(given->begin, 0, fileBytes);
    range.end = std::clamp<std::int64_t>(given->end, range.begin, fileBytes);
  } else {
    // Tags at either end are not audio: find the range between them.
    unsigned char head[4096];
    unsigned char tail[4096];
    const int headBytes = static_cast<int>(std::max<ssize_t>(0, ::pread(fd, head, sizeof head, 0)));
    const std::int64_t tailAt = std::max<std::int64_t>(0, fileBytes - static_cast<std::int64_t>(sizeof tail));
    const int tailBytes = static_cast<int>(std::max<ssize_t>(0, ::pread(fd, tail, sizeof tail, tailAt)));
    range.begin = scan::skipId3v2(head, headBytes, fileBytes);
    range.end = scan::audioEndBeforeTags(tail, tailBytes, fileBytes);
    if (range.end <= range.begin) range.end = fileBytes;
  }
  auto source = std::make_unique<FrameSource>(fd, adts ? FrameKind::Adts : FrameKind::Mpeg, range);
  if (!source->open(error)) return nullptr;
  return source;
}

}  // namespace bvx::audio::detail
