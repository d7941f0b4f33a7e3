// Every container but MPEG audio and ADTS: libavformat's demuxers, with what each container
// states exactly about its length.

#include <QFile>

#include <cstring>

#include "audio/Decoder.h"
#include "audio/decode/PacketSource.h"

namespace bvx::audio::detail {

namespace {

bool formatIs(const AVInputFormat* format, const char* name) {
  // Demuxer names may list several, e.g. "mov,mp4,m4a,3gp,3g2,mj2".
  const char* names = format->name;
  const size_t length = std::strlen(name);
  for (const char* p = names; p && *p;) {
    const char* comma = std::strchr(p, ',');
    const size_t n = comma ? static_cast<size_t>(comma - p) : std::strlen(p);
    if (n == length && std::strncmp(p, name, n) == 0) return true;
    p = comma ? comma + 1 : nullptr;
  }
  return false;
}

bool standsAlone(AVCodecID codec) {
  // Codecs whose packets decode to the same samples without the ones before them. (FFmpeg
  // marks most audio codecs intra-only, but transform codecs overlap their neighbours.)
  switch (codec) {
    case AV_CODEC_ID_FLAC:
    case AV_CODEC_ID_APE:
    case AV_CODEC_ID_ALAC:
    case AV_CODEC_ID_WAVPACK:
    case AV_CODEC_ID_TTA:
      return true;
    default:
      return av_get_exact_bits_per_sample(codec) > 0;  // plain PCM
  }
}

class FormatSource final : public PacketSource {
 public:
  FormatSource(AVFormatContext* context, AVIOContext* io, int stream)
      : context_(context), io_(io), stream_(context->streams[stream]), streamIndex_(stream) {}
  ~FormatSource() override {
    avformat_close_input(&context_);
    avio_closep(&io_);  // ours, not the demuxer's (custom I/O)
  }

  const AVCodecParameters* parameters() const override { return stream_->codecpar; }
  AVRational timeBase() const override { return stream_->time_base; }

  bool fineTimestamps() const override {
    const AVCodecParameters* p = stream_->codecpar;
    // One tick no longer than one sample.
    return p->sample_rate > 0 &&
           static_cast<std::int64_t>(stream_->time_base.num) * p->sample_rate <= stream_->time_base.den;
  }

  int prerollFrames() const override {
    // Overlapping transforms (Vorbis up to 8192, AAC 2048, WMA 2 x 2048, Opus 3840) and a bit
    // reservoir of a packet or two: 8192 frames of decoding cover them all.
    return standsAlone(stream_->codecpar->codec_id) ? 0 : 8192;
  }

  std::int64_t exactDurationTs() const override {
    const AVCodecParameters* p = stream_->codecpar;
    const AVInputFormat* format = context_->iformat;
    const std::int64_t duration = stream_->duration;
    if (av_get_exact_bits_per_sample(p->codec_id) > 0 && p->block_align > 0) {
      // PCM: the data the file really holds, even when its header promises more.
      if (firstPacketPos_ < 0) return kUnknownTs;
      const std::int64_t fileBytes = avio_size(io_);
      if (fileBytes < 0) return kUnknownTs;
      std::int64_t frames = (fileBytes - firstPacketPos_) / p->block_align;
      if (duration > 0 && fineTimestamps()) {
        frames = std::min(frames, av_rescale_q(duration, stream_->time_base, {1, p->sample_rate}));
      }
      return av_rescale_q(std::max<std::int64_t>(0, frames), {1, p->sample_rate}, stream_->time_base);
    }
    if (duration <= 0 || !fineTimestamps()) return kUnknownTs;
    // The header's sample count (FLAC's STREAMINFO, Monkey's Audio's frame table), the last
    // granule less the pre-skip (Ogg), the edit list (MP4).
    if (formatIs(format, "flac") || formatIs(format, "ape") || formatIs(format, "mov")) {
      return duration;
    }
    if (formatIs(format, "ogg")) return duration - p->initial_padding;
    return kUnknownTs;
  }

  std::int64_t estimatedDurationTs() const override {
    if (stream_->duration > 0) return stream_->duration;
    if (context_->duration > 0) return av_rescale_q(context_->duration, AV_TIME_BASE_Q, stream_->time_base);
    return kUnknownTs;
  }

  int read(AVPacket* packet) override {
    for (;;) {
      const int result = av_read_frame(context_, packet);
      if (result < 0) return result == AVERROR_EOF || avio_feof(context_->pb) ? AVERROR_EOF : result;
      if (packet->stream_index == streamIndex_) {
        if (firstPacketPos_ < 0 && packet->pos >= 0) firstPacketPos_ = packet->pos;
        if (firstTs_ == kUnknownTs && packet->pts != AV_NOPTS_VALUE) firstTs_ = packet->pts;
        return 0;
      }
      av_packet_unref(packet);
    }
  }

  bool seek(std::int64_t timestamp) override {
    if (avformat_seek_file(context_, streamIndex_, INT64_MIN, timestamp, timestamp, 0) >= 0) return true;
    return av_seek_frame(context_, streamIndex_, timestamp, AVSEEK_FLAG_BACKWARD) >= 0;
  }

  bool rewind() override {
    const std::int64_t first = firstTs_ != kUnknownTs ? firstTs_
                               : stream_->start_time != AV_NOPTS_VALUE ? stream_->start_time
                                                                        : 0;
    if (seek(first)) return true;
    // Streams that cannot seek by time can still go back to their first byte.
    return av_seek_frame(context_, streamIndex_, firstPacketPos_ < 0 ? 0 : firstPacketPos_,
                         AVSEEK_FLAG_BYTE | AVSEEK_FLAG_BACKWARD) >= 0;
  }

 private:
  AVFormatContext* context_;
  AVIOContext* io_;
  AVStream* stream_;
  int streamIndex_;
  std::int64_t firstPacketPos_ = -1;
  std::int64_t firstTs_ = kUnknownTs;
};

}  // namespace

std::unique_ptr<PacketSource> openFormatSource(const QString& path, AVIOContext* io,
                                               const AVInputFormat* format, int* error) {
  AVFormatContext* context = avformat_alloc_context();
  if (!context) {
    avio_closep(&io);
    *error = AE_MEM;
    return nullptr;
  }
  context->pb = io;
  context->flags |= AVFMT_FLAG_CUSTOM_IO;
  // A demuxer that opens further files (playlists, references) may open files only.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  if (formatIs(format, "wav")) {
    // The WAV demuxer asks to probe the first megabyte of PCM for other codecs hidden in it,
    // running every probe over it again and again: milliseconds for nothing a music file holds.
    av_dict_set(&options, "max_probe_packets", "1", 0);
  }
  const QByteArray url = "file:" + QFile::encodeName(path);
  const int opened = avformat_open_input(&context, url.constData(), format, &options);
  av_dict_free(&options);
  if (opened < 0) {  // the context is freed on failure
    avio_closep(&io);
    *error = AE_FILEFORM;
    return nullptr;
  }
  const auto fail = [&](int code) -> std::unique_ptr<PacketSource> {
    avformat_close_input(&context);
    avio_closep(&io);
    *error = code;
    return nullptr;
  };
  // Most containers state rate and channels in their headers; probing the stream costs
  // decoding time, so it is done only when they do not.
  int stream = av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (stream < 0 || context->streams[stream]->codecpar->sample_rate <= 0 ||
      context->streams[stream]->codecpar->ch_layout.nb_channels <= 0) {
    if (avformat_find_stream_info(context, nullptr) < 0) return fail(AE_FILEFORM);
    stream = av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  }
  if (stream < 0) return fail(AE_FILEFORM);
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    if (static_cast<int>(i) != stream) context->streams[i]->discard = AVDISCARD_ALL;
  }
  return std::make_unique<FormatSource>(context, io, stream);
}

}  // namespace bvx::audio::detail
