// The decoder behind Decoder::open: packets from a PacketSource, decoded by libavcodec and
// converted to interleaved 16-bit PCM at the file's own rate and channel count.
//
// Positions are counted in decoded frames from the first frame a full decode delivers. After a
// seek the decoder is restarted a little before the target (so overlap and bit reservoir are
// whole again), the first decoded frame's timestamp says where it is, and everything before
// the target is thrown away; so a seek delivers exactly the frames a decode from the start
// would.

#include <fcntl.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "audio/Decoder.h"
#include "audio/decode/FrameScan.h"
#include "audio/decode/PacketSource.h"
#include "common/FileNames.h"

namespace bvx::audio {

namespace detail {
namespace {

constexpr std::int64_t kNoPosition = INT64_MIN;

class FfmpegDecoder final : public Decoder {
 public:
  explicit FfmpegDecoder(std::unique_ptr<PacketSource> source) : source_(std::move(source)) {}
  ~FfmpegDecoder() override {
    swr_free(&swr_);
    av_channel_layout_uninit(&swrLayout_);
    av_channel_layout_uninit(&layout_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
  }

  bool open(int* error);

  int sampleRate() const override { return rate_; }
  int channels() const override { return channels_; }
  std::uint64_t channelMask() const override;
  std::int64_t lengthFrames() const override { return length_; }
  std::int64_t positionFrames() const override { return position_; }
  int readFrames(std::int16_t* out, int maxFrames) override;
  bool seekToFrame(std::int64_t frame) override;

 private:
  enum class Next { Frame, End, Failed };

  Next decodeFrame();
  // A new codec context for the source's codec; an error code.
  int openCodec();
  bool convert(const AVFrame* frame);
  // Restarts decoding so that the frame in hand lies at or before `target`. With `forCount`
  // only the samples' places matter, not their values (finding the end).
  bool restartAt(std::int64_t target, bool forCount = false);
  bool findLengthByDecoding(std::int64_t guessTs, std::int64_t marginFrames);
  void forgetPending() {
    pendingFrames_ = 0;
    pendingRead_ = 0;
  }

  // Timestamp units to frames at the output rate, and back (rounded down).
  std::int64_t rawFrames(std::int64_t ts) const {
    return av_rescale_q_rnd(ts, source_->timeBase(), AVRational{1, rate_},
                            static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
  }
  std::int64_t timestampOf(std::int64_t position) const {
    return av_rescale_q_rnd(position + origin_, AVRational{1, rate_}, source_->timeBase(),
                            static_cast<AVRounding>(AV_ROUND_DOWN | AV_ROUND_PASS_MINMAX));
  }
  // Where a frame with this timestamp lies. A timestamp coarser than a sample (ASF counts
  // milliseconds) is put on the codec's frame grid, where decoded frames really lie.
  std::int64_t positionOfTs(std::int64_t ts) const {
    std::int64_t position = rawFrames(ts) - origin_;
    if (grid_ > 0) {
      position = static_cast<std::int64_t>(std::llround(static_cast<double>(position) / grid_)) * grid_;
    }
    return position;
  }

  std::unique_ptr<PacketSource> source_;
  AVCodecContext* codec_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  SwrContext* swr_ = nullptr;
  int swrFormat_ = -1;
  AVChannelLayout swrLayout_{};

  int rate_ = 0;
  int channels_ = 0;
  AVChannelLayout layout_{};  // of the first decoded frame: what every frame is delivered in
  std::int64_t length_ = 0;
  std::int64_t origin_ = 0;  // output-rate frames of the timestamp where position 0 lies
  int grid_ = 0;
  std::int64_t firstFramePos_ = 0;  // where the stream's first decoded frame lies (before 0
                                    // when the encoder's delay is cut off)
  std::int64_t position_ = 0;

  // The decoded frame in hand.
  std::vector<std::int16_t> pending_;
  int pendingFrames_ = 0;
  int pendingRead_ = 0;
  std::int64_t pendingPos_ = 0;
  std::int64_t nextPos_ = 0;           // where the next decoded frame lies
  std::int64_t validFrom_ = kNoPosition;  // decoded output is whole from here on
  bool needTs_ = true;                // the next frame's timestamp places it
  bool drained_ = false;
  bool ended_ = false;
  bool failed_ = false;
};

FfmpegDecoder::Next FfmpegDecoder::decodeFrame() {
  if (!codec_) return Next::Failed;
  for (;;) {
    int result = avcodec_receive_frame(codec_, frame_);
    if (result == 0) {
      if (frame_->nb_samples <= 0) {
        av_frame_unref(frame_);
        continue;
      }
      if (channels_ == 0) {
        rate_ = frame_->sample_rate;
        channels_ = frame_->ch_layout.nb_channels;
        if (rate_ <= 0 || channels_ <= 0) return Next::Failed;
        if (av_channel_layout_copy(&layout_, &frame_->ch_layout) < 0) return Next::Failed;
      }
      const std::int64_t ts = frame_->pts;
      std::int64_t position = nextPos_;
      // Our own frame index stamps every packet exactly, so a damaged frame leaves a gap
      // rather than shifting the rest; other sources are counted on from where they landed.
      if (ts != AV_NOPTS_VALUE && (needTs_ || source_->exact())) position = positionOfTs(ts);
      needTs_ = false;
      const bool converted = convert(frame_);
      av_frame_unref(frame_);
      if (!converted) return Next::Failed;
      pendingPos_ = position;
      // A frame that cannot be placed (no timestamp after a seek) leaves the place unknown.
      nextPos_ = position == kNoPosition ? kNoPosition : position + pendingFrames_;
      return Next::Frame;
    }
    if (result == AVERROR_EOF) return Next::End;
    if (result != AVERROR(EAGAIN)) {
      if (result == AVERROR_INVALIDDATA) continue;  // a damaged packet is skipped, as players do
      return Next::Failed;
    }
    if (drained_) return Next::End;
    result = source_->read(packet_);
    if (result == AVERROR_EOF) {
      avcodec_send_packet(codec_, nullptr);
      drained_ = true;
      continue;
    }
    if (result < 0) return Next::Failed;
    avcodec_send_packet(codec_, packet_);  // a refused packet is skipped likewise
    av_packet_unref(packet_);
  }
}

bool FfmpegDecoder::convert(const AVFrame* frame) {
  const int frames = frame->nb_samples;
  const int inChannels = frame->ch_layout.nb_channels;
  const size_t samples = static_cast<size_t>(frames) * static_cast<size_t>(channels_);
  if (pending_.size() < samples) pending_.resize(samples);
  pendingFrames_ = frames;
  pendingRead_ = 0;
  if (inChannels == channels_ && frame->format == AV_SAMPLE_FMT_S16) {
    std::memcpy(pending_.data(), frame->data[0], samples * sizeof(std::int16_t));
    return true;
  }
  if (inChannels == channels_ && frame->format == AV_SAMPLE_FMT_S16P) {
    for (int ch = 0; ch < channels_; ++ch) {
      const auto* plane = reinterpret_cast<const std::int16_t*>(frame->extended_data[ch]);
      for (int i = 0; i < frames; ++i) pending_[static_cast<size_t>(i * channels_ + ch)] = plane[i];
    }
    return true;
  }
  // Float, 32-bit and planar formats. The channels stay as they are, in the file's order: the
  // same layout on both sides, so the converter only changes the sample format. A channel count
  // that changes mid-stream is mixed to the stream's own.
  if (!swr_ || swrFormat_ != frame->format || av_channel_layout_compare(&swrLayout_, &frame->ch_layout) != 0) {
    swr_free(&swr_);
    av_channel_layout_uninit(&swrLayout_);
    const auto known = [](const AVChannelLayout& layout) {
      return layout.order == AV_CHANNEL_ORDER_NATIVE || layout.order == AV_CHANNEL_ORDER_CUSTOM;
    };
    AVChannelLayout in{};
    AVChannelLayout out{};
    if (known(frame->ch_layout)) {
      av_channel_layout_copy(&in, &frame->ch_layout);
    } else {
      av_channel_layout_default(&in, inChannels);
    }
    if (inChannels == channels_) {
      av_channel_layout_copy(&out, &in);
    } else if (known(layout_)) {
      av_channel_layout_copy(&out, &layout_);
    } else {
      av_channel_layout_default(&out, channels_);
    }
    const int made = swr_alloc_set_opts2(&swr_, &out, AV_SAMPLE_FMT_S16, frame->sample_rate, &in,
                                         static_cast<AVSampleFormat>(frame->format),
                                         frame->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    if (made < 0 || swr_init(swr_) < 0) {
      swr_free(&swr_);
      return false;
    }
    swrFormat_ = frame->format;
    av_channel_layout_copy(&swrLayout_, &frame->ch_layout);
  }
  auto* outPlane = reinterpret_cast<std::uint8_t*>(pending_.data());
  const int done = swr_convert(swr_, &outPlane, frames,
                               const_cast<const std::uint8_t**>(frame->extended_data), frames);
  if (done < 0) return false;
  pendingFrames_ = done;
  return true;
}

std::uint64_t FfmpegDecoder::channelMask() const {
  if (layout_.order == AV_CHANNEL_ORDER_NATIVE) return layout_.u.mask;
  if (layout_.order != AV_CHANNEL_ORDER_CUSTOM) return 0;
  // A custom order says the same as a mask only when its channels are known speakers in the
  // mask's own order.
  std::uint64_t mask = 0;
  int last = -1;
  for (int i = 0; i < layout_.nb_channels; ++i) {
    const int id = static_cast<int>(layout_.u.map[i].id);
    if (id <= last || id >= 64) return 0;
    mask |= std::uint64_t{1} << id;
    last = id;
  }
  return mask;
}

bool FfmpegDecoder::restartAt(std::int64_t target, bool forCount) {
  const std::int64_t preroll = source_->prerollFrames();
  std::int64_t want = target - preroll;
  // A codec whose state runs through the stream gives a decode's samples only from the start.
  const bool fromStartOnly = !forCount && source_->stateRunsThroughStream();
  for (int attempt = 0; attempt < 8; ++attempt) {
    const bool toStart = want <= firstFramePos_ || attempt == 7 || fromStartOnly;
    const bool moved = toStart ? source_->rewind() : source_->seek(timestampOf(want));
    if (!moved) {
      if (toStart) break;
      want = firstFramePos_;
      continue;
    }
    if (toStart && fromStartOnly) {
      // Flushing leaves some of these decoders' state as it was (G.726 keeps its predictor): a
      // new decoder starts as the first one did.
      if (openCodec() != AE_OK) break;
    } else {
      avcodec_flush_buffers(codec_);
    }
    forgetPending();
    needTs_ = true;
    nextPos_ = toStart ? firstFramePos_ : kNoPosition;
    drained_ = false;
    ended_ = false;
    failed_ = false;
    const Next next = decodeFrame();
    if (toStart) {
      if (next == Next::Failed) break;
      ended_ = next == Next::End;
      validFrom_ = kNoPosition;
      return true;
    }
    if (next == Next::Frame && pendingPos_ == kNoPosition) {
      want = firstFramePos_;  // no way to tell where it landed: decode from the start
      continue;
    }
    if (next == Next::Frame && pendingPos_ <= want) {
      validFrom_ = pendingPos_ + preroll;
      return true;
    }
    // Landed after the place asked for (an index that is coarse or a guess) or past the end:
    // go back by the overshoot and a second more.
    const std::int64_t overshoot = next == Next::Frame ? pendingPos_ - want : 0;
    want -= overshoot + std::max<std::int64_t>(rate_, target - want);
  }
  failed_ = true;
  forgetPending();
  return false;
}

bool FfmpegDecoder::findLengthByDecoding(std::int64_t guessTs, std::int64_t marginFrames) {
  // Decode the last stretch: go to a little before the guess of the end, then count.
  std::int64_t from = guessTs == kUnknownTs ? 0 : rawFrames(guessTs) - marginFrames;
  for (;;) {
    if (!restartAt(std::max<std::int64_t>(from, 0), true)) return false;
    std::int64_t end = pendingFrames_ > 0 ? nextPos_ : std::max<std::int64_t>(0, nextPos_);
    Next next = Next::End;
    if (!ended_) {
      while ((next = decodeFrame()) == Next::Frame) end = nextPos_;
    }
    if ((next == Next::Failed || end == kNoPosition) && from > 0) {
      from = 0;  // the tail cannot be read or placed on its own: count from the start
      continue;
    }
    length_ = std::max<std::int64_t>(0, end);
    return true;
  }
}

int FfmpegDecoder::openCodec() {
  avcodec_free_context(&codec_);
  const AVCodecParameters* parameters = source_->parameters();
  const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
  if (!codec) return AE_CODEC;
  codec_ = avcodec_alloc_context3(codec);
  if (!codec_) return AE_MEM;
  avcodec_parameters_to_context(codec_, parameters);
  codec_->pkt_timebase = source_->timeBase();
  codec_->thread_count = 1;  // a stream decodes on its own thread already
  if (avcodec_open2(codec_, codec, nullptr) < 0) {
    avcodec_free_context(&codec_);
    return AE_CODEC;
  }
  return AE_OK;
}

bool FfmpegDecoder::open(int* error) {
  packet_ = av_packet_alloc();
  frame_ = av_frame_alloc();
  if (!packet_ || !frame_) {
    *error = AE_MEM;
    return false;
  }
  *error = openCodec();
  if (*error != AE_OK) return false;

  // The first frame tells the real rate and channels (an AAC stream may double its rate) and
  // where the stream begins.
  const Next first = decodeFrame();
  if (first == Next::Failed) {
    *error = AE_FILEFORM;
    return false;
  }
  if (first == Next::End) {
    // A stream that holds no audio at all: it opens, with a length of 0.
    const AVCodecParameters* parameters = source_->parameters();
    rate_ = parameters->sample_rate;
    channels_ = parameters->ch_layout.nb_channels;
    if (rate_ <= 0 || channels_ <= 0) {
      *error = AE_FILEFORM;
      return false;
    }
    length_ = 0;
    ended_ = true;
    return true;
  }
  // pendingPos_ holds the first frame's raw place (origin_ was 0 while decoding it).
  const std::int64_t firstRaw = pendingPos_;
  origin_ = source_->originTs() != kUnknownTs ? rawFrames(source_->originTs()) : firstRaw;
  grid_ = source_->fineTimestamps() ? 0 : pendingFrames_;
  pendingPos_ = firstRaw - origin_;
  nextPos_ = pendingPos_ + pendingFrames_;
  firstFramePos_ = pendingPos_;
  validFrom_ = kNoPosition;

  const std::int64_t exactTs = source_->exactDurationTs();
  const std::int64_t statedTs = source_->statedDurationTs();
  if (exactTs != kUnknownTs) {
    length_ = std::max<std::int64_t>(0, rawFrames(exactTs));
  } else if (statedTs != kUnknownTs) {
    // A header's length holds for a whole file; a file cut short states it all the same. The
    // last 50 ms decoded tell: a whole file decodes up to the stated end (or past it, into the
    // encoder's padding, which the stated length leaves out); a cut one ends before it.
    if (!findLengthByDecoding(statedTs, rate_ / 20) || !restartAt(0)) {
      *error = AE_FILEFORM;
      return false;
    }
    length_ = std::min(length_, std::max<std::int64_t>(0, rawFrames(statedTs)));
  } else if (!findLengthByDecoding(source_->estimatedDurationTs(), rate_) || !restartAt(0)) {
    *error = AE_FILEFORM;
    return false;
  }
  position_ = 0;
  *error = AE_OK;
  return true;
}

int FfmpegDecoder::readFrames(std::int16_t* out, int maxFrames) {
  if (!out || maxFrames <= 0) return 0;
  int done = 0;
  while (done < maxFrames && position_ < length_) {
    const int available = pendingFrames_ - pendingRead_;
    if (available <= 0) {
      if (ended_ || failed_) break;
      const Next next = decodeFrame();
      if (next == Next::End) ended_ = true;
      if (next == Next::Failed) failed_ = true;
      continue;
    }
    const std::int64_t at = pendingPos_ + pendingRead_;
    if (at < position_) {
      pendingRead_ += static_cast<int>(std::min<std::int64_t>(available, position_ - at));
      continue;
    }
    const std::int64_t room = std::min<std::int64_t>(maxFrames - done, length_ - position_);
    std::int16_t* target = out + static_cast<size_t>(done) * static_cast<size_t>(channels_);
    int frames = 0;
    if (at > position_) {
      // A gap left by a damaged frame: silence keeps every later frame in its place.
      frames = static_cast<int>(std::min(room, at - position_));
      std::memset(target, 0, static_cast<size_t>(frames) * static_cast<size_t>(channels_) * 2);
    } else {
      frames = static_cast<int>(std::min<std::int64_t>(room, available));
      std::memcpy(target, pending_.data() + static_cast<size_t>(pendingRead_) * static_cast<size_t>(channels_),
                  static_cast<size_t>(frames) * static_cast<size_t>(channels_) * 2);
      pendingRead_ += frames;
    }
    done += frames;
    position_ += frames;
  }
  if (done == 0 && failed_ && position_ < length_) return -1;
  return done;
}

bool FfmpegDecoder::seekToFrame(std::int64_t frame) {
  if (frame < 0 || frame > length_ || !codec_) return false;
  // A short way forward is cheaper to decode than to seek.
  const std::int64_t forwardLimit = source_->prerollFrames() + rate_ / 4;
  if (!failed_ && frame >= position_ && frame - position_ <= forwardLimit) {
    position_ = frame;
    return true;
  }
  // Within the decoded frame in hand.
  if (!failed_ && pendingFrames_ > 0 && frame >= pendingPos_ && frame < pendingPos_ + pendingFrames_ &&
      (validFrom_ == kNoPosition || frame >= validFrom_)) {
    pendingRead_ = static_cast<int>(frame - pendingPos_);
    position_ = frame;
    return true;
  }
  if (frame == length_) {
    // Nothing to decode at the very end; the next read reports the end.
    position_ = frame;
    forgetPending();
    ended_ = true;
    return true;
  }
  if (!restartAt(frame)) return false;
  position_ = frame;
  return true;
}

bool formatNamed(const AVInputFormat* format, const char* name) {
  for (const char* p = format->name; p && *p;) {
    const char* comma = std::strchr(p, ',');
    const size_t n = comma ? static_cast<size_t>(comma - p) : std::strlen(p);
    if (n == std::strlen(name) && std::strncmp(p, name, n) == 0) return true;
    p = comma ? comma + 1 : nullptr;
  }
  return false;
}

// Demuxers that read other files or addresses named inside the file (playlists, manifests,
// lists): a music file never is one, and following its contents is not ours to do.
bool refusedFormat(const AVInputFormat* format) {
  for (const char* name : {"hls", "concat", "dash", "imf", "webm_dash_manifest", "image2", "tty"}) {
    if (formatNamed(format, name)) return true;
  }
  return false;
}

// Two frames of an MPEG or ADTS stream, one right after the other, at `p`.
bool frameStreamAt(scan::FrameKind kind, const unsigned char* p, int available) {
  scan::FrameHeader first;
  scan::FrameHeader second;
  if (!scan::parseHeader(kind, p, available, &first) || first.frameBytes + 7 > available) return false;
  return scan::parseHeader(kind, p + first.frameBytes, available - first.frameBytes, &second) &&
         (second.streamKey & ~1u) == (first.streamKey & ~1u);
}

// The containers of a music folder, told by their first bytes (after an ID3v2 tag, which may
// stand before any of them). Running every demuxer's probe over the file's start costs
// milliseconds; these few comparisons cost nothing. Anything else goes through the full probe.
const AVInputFormat* knownContainer(AVIOContext* io) {
  unsigned char head[4096];
  int got = avio_read(io, head, 16);
  if (got < 16) {
    avio_seek(io, 0, SEEK_SET);
    return nullptr;
  }
  std::int64_t at = scan::skipId3v2(head, got, avio_size(io));
  if (avio_seek(io, at, SEEK_SET) < 0) at = -1;
  got = at < 0 ? 0 : avio_read(io, head, sizeof head);
  avio_seek(io, 0, SEEK_SET);
  if (got < 16) return nullptr;
  const auto is = [&](int offset, const char* magic, size_t n) { return std::memcmp(head + offset, magic, n) == 0; };
  static const unsigned char asfGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                            0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  const char* name = nullptr;
  if (is(0, "RIFF", 4) && is(8, "WAVE", 4)) name = "wav";
  else if (is(0, "fLaC", 4)) name = "flac";
  else if (is(0, "OggS", 4)) name = "ogg";
  else if (is(0, "MAC ", 4)) name = "ape";
  else if (std::memcmp(head, asfGuid, 16) == 0) name = "asf";
  else if (is(4, "ftyp", 4)) name = "mov";
  else if (frameStreamAt(scan::FrameKind::Mpeg, head, got)) name = "mp3";
  else if (frameStreamAt(scan::FrameKind::Adts, head, got)) name = "aac";
  return name ? av_find_input_format(name) : nullptr;
}

}  // namespace
}  // namespace detail

namespace detail {
namespace {

void quietFfmpeg() {
  static std::once_flag quiet;
  // FFmpeg's own messages would go to standard error; failures reach the caller as codes.
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
}

// The decoder over an input opened by openFileIo or openMemoryIo (taken). `path` names the file
// for the probe only (some formats are told by their extension); empty for bytes in memory.
std::unique_ptr<Decoder> openFromIo(AVIOContext* io, const QString& path, int* code) {
  const QByteArray url = path.isEmpty() ? QByteArray() : "file:" + EncodeFileName(path);
  const AVInputFormat* format = knownContainer(io);
  if (!format && av_probe_input_buffer2(io, &format, url.isEmpty() ? nullptr : url.constData(), nullptr, 0, 0) < 0) {
    format = nullptr;
  }
  if (!format || refusedFormat(format)) {
    closeFileIo(&io);
    *code = AE_FILEFORM;
    return nullptr;
  }
  std::unique_ptr<PacketSource> source;
  const bool mpeg = formatNamed(format, "mp3");
  if (mpeg || formatNamed(format, "aac")) {
    const int fd = ::fcntl(fileIoDescriptor(io), F_DUPFD_CLOEXEC, 0);
    source = openFrameSource(fd, !mpeg, nullptr, code);
    if (!source && mpeg && *code == AE_FILEFORM) {
      // No run of frames our index knows (free-format mp3): FFmpeg's own demuxer may still.
      if (avio_seek(io, 0, SEEK_SET) == 0) {
        source = openFormatSource(path, io, format, code);
        io = nullptr;  // the source's now, or closed
      }
    }
    closeFileIo(&io);
  } else {
    source = openFormatSource(path, io, format, code);
  }
  if (!source) return nullptr;
  auto decoder = std::make_unique<FfmpegDecoder>(std::move(source));
  if (!decoder->open(code)) return nullptr;
  return decoder;
}

}  // namespace
}  // namespace detail

std::unique_ptr<Decoder> Decoder::open(const QString& path, int* error) {
  detail::quietFfmpeg();
  int ignored = 0;
  int* code = error ? error : &ignored;
  *code = AE_OK;
  // Opened by the name's bytes, as a regular file only (see openFileIo).
  AVIOContext* io = detail::openFileIo(path, code);
  if (!io) return nullptr;
  return detail::openFromIo(io, path, code);
}

std::unique_ptr<Decoder> Decoder::openBytes(const QByteArray& bytes, int* error) {
  detail::quietFfmpeg();
  int ignored = 0;
  int* code = error ? error : &ignored;
  *code = AE_OK;
  if (bytes.isEmpty()) {
    *code = AE_FILEFORM;
    return nullptr;
  }
  AVIOContext* io = detail::openMemoryIo(bytes, code);
  if (!io) return nullptr;
  return detail::openFromIo(io, QString(), code);
}

}  // namespace bvx::audio
