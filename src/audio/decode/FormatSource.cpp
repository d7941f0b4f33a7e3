// Every container but MPEG audio and ADTS: libavformat's demuxers, with what each container
// states exactly about its length, over a file we open ourselves by its bytes.
//
// WAV gets more care than the WAV demuxer gives it: it places a packet after a seek by the byte
// rate the header claims, which for ADPCM, GSM and the like (and for a header with a wrong byte
// rate) is not where the packet's samples lie. Its data is a row of equal blocks, each giving
// the same number of samples, so we place every packet by its byte offset in the data and seek
// by bytes to a block's start ourselves.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "audio/Decoder.h"
#include "audio/decode/PacketSource.h"
#include "common/FileNames.h"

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

// Plain PCM and float, A-law and mu-law: a fixed number of bytes per sample, no coding.
bool plainPcm(AVCodecID codec) {
  return codec >= AV_CODEC_ID_FIRST_AUDIO && codec < AV_CODEC_ID_ADPCM_IMA_QT &&
         av_get_exact_bits_per_sample(codec) > 0;
}

bool standsAlone(AVCodecID codec) {
  // Codecs whose packets decode to the same samples without the ones before them. (FFmpeg
  // marks most audio codecs intra-only, but transform codecs overlap their neighbours, and
  // most ADPCM codecs carry their predictor from block to block.) These ADPCM blocks start with
  // their own predictor and step.
  switch (codec) {
    case AV_CODEC_ID_FLAC:
    case AV_CODEC_ID_APE:
    case AV_CODEC_ID_ALAC:
    case AV_CODEC_ID_WAVPACK:
    case AV_CODEC_ID_TTA:
    case AV_CODEC_ID_ADPCM_IMA_WAV:
    case AV_CODEC_ID_ADPCM_IMA_QT:
    case AV_CODEC_ID_ADPCM_MS:
      return true;
    default:
      return plainPcm(codec);
  }
}

// Codecs whose decoder state (predictor, step, filter memory) runs on from the first sample to
// the last, so that no amount of decoding before a seek target makes its samples those of a
// decode from the start: every other ADPCM codec, GSM, TrueSpeech.
bool stateRunsThrough(AVCodecID codec) {
  if (standsAlone(codec)) return false;
  if (codec >= AV_CODEC_ID_ADPCM_IMA_QT && codec < AV_CODEC_ID_AMR_NB) return true;
  return codec == AV_CODEC_ID_GSM || codec == AV_CODEC_ID_GSM_MS || codec == AV_CODEC_ID_TRUESPEECH;
}

std::uint32_t le32At(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Where a WAV file's samples lie: the data chunk's first byte (where the demuxer stands after
// reading the header) and its end as the header states it (-1 when it does not: a size of 0 or
// 0xFFFFFFFF, written by programs that could not go back to fill it in).
struct WavData {
  std::int64_t begin = -1;
  std::int64_t statedEnd = -1;
};

WavData wavDataOf(AVIOContext* io) {
  WavData data;
  const std::int64_t begin = avio_tell(io);
  if (begin < 12) return data;
  unsigned char riff[36] = {};
  unsigned char chunk[8] = {};
  const bool read = avio_seek(io, 0, SEEK_SET) == 0 && avio_read(io, riff, sizeof riff) == sizeof riff &&
                    avio_seek(io, begin - 8, SEEK_SET) == begin - 8 && avio_read(io, chunk, 8) == 8;
  const bool back = avio_seek(io, begin, SEEK_SET) == begin;
  if (!back || !read || std::memcmp(chunk, "data", 4) != 0) return data;
  data.begin = begin;
  std::int64_t size = 0;
  if (std::memcmp(riff, "RIFF", 4) == 0) {
    size = le32At(chunk + 4);
    if (size == 0xFFFFFFFF) size = 0;
  } else if (std::memcmp(riff, "RIFX", 4) == 0) {
    size = (static_cast<std::int64_t>(chunk[4]) << 24) | (chunk[5] << 16) | (chunk[6] << 8) | chunk[7];
  } else if ((std::memcmp(riff, "RF64", 4) == 0 || std::memcmp(riff, "BW64", 4) == 0) &&
             std::memcmp(riff + 12, "ds64", 4) == 0) {
    // The 64-bit sizes: the RIFF size at 20, the data size at 28.
    size = static_cast<std::int64_t>(le32At(riff + 28)) | (static_cast<std::int64_t>(le32At(riff + 32)) << 32);
  }
  if (size > 0 && size <= INT64_MAX - begin) data.statedEnd = begin + size;
  return data;
}

// A WAV file's data as blocks of `bytes` giving `frames` samples each; bytes 0 when the codec
// does not code in equal blocks (MPEG audio, AAC).
struct WavBlocks {
  int bytes = 0;
  int frames = 0;
  std::int64_t begin = 0;
  std::int64_t statedEnd = -1;
};

WavBlocks wavBlocksOf(AVCodecParameters* p, const WavData& data, AVRational timeBase) {
  WavBlocks blocks;
  const int align = p->block_align;
  // The packets' timestamps are counted in samples; the demuxer counts in the same unit.
  if (data.begin < 0 || align <= 0 || align > (1 << 24) || p->sample_rate <= 0 || timeBase.num != 1 ||
      timeBase.den != p->sample_rate) {
    return blocks;
  }
  // Equal blocks give equal samples: n blocks give n times one block's.
  const int one = av_get_audio_frame_duration2(p, align);
  if (one <= 0 || av_get_audio_frame_duration2(p, 2 * align) != 2 * one ||
      av_get_audio_frame_duration2(p, 3 * align) != 3 * one) {
    return blocks;
  }
  blocks.bytes = align;
  blocks.frames = one;
  blocks.begin = data.begin;
  blocks.statedEnd = data.statedEnd;
  return blocks;
}

struct FileIo {
  int fd = -1;
};

int readFileIo(void* opaque, std::uint8_t* buffer, int size) {
  const int fd = static_cast<FileIo*>(opaque)->fd;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, static_cast<size_t>(size));
    if (n > 0) return static_cast<int>(n);
    if (n == 0) return AVERROR_EOF;
    if (errno != EINTR) return AVERROR(errno);
  }
}

std::int64_t seekFileIo(void* opaque, std::int64_t offset, int whence) {
  const int fd = static_cast<FileIo*>(opaque)->fd;
  if (whence & AVSEEK_SIZE) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : AVERROR(errno);
  }
  const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : static_cast<std::int64_t>(at);
}

class FormatSource final : public PacketSource {
 public:
  FormatSource(AVFormatContext* context, AVIOContext* io, int stream, const WavBlocks& blocks)
      : context_(context), io_(io), stream_(context->streams[stream]), streamIndex_(stream), blocks_(blocks) {}
  ~FormatSource() override {
    avformat_close_input(&context_);
    closeFileIo(&io_);  // ours, not the demuxer's (custom I/O)
  }

  const AVCodecParameters* parameters() const override { return stream_->codecpar; }
  AVRational timeBase() const override { return stream_->time_base; }
  bool exact() const override { return blocks_.bytes > 0; }

  bool fineTimestamps() const override {
    const AVCodecParameters* p = stream_->codecpar;
    // One tick no longer than one sample.
    return p->sample_rate > 0 &&
           static_cast<std::int64_t>(stream_->time_base.num) * p->sample_rate <= stream_->time_base.den;
  }

  int prerollFrames() const override {
    // Overlapping transforms (Vorbis up to 8192, AAC 2048, WMA 2 x 2048, Opus 3840) and a bit
    // reservoir of a packet or two: 8192 frames of decoding cover them all.
    const AVCodecID codec = stream_->codecpar->codec_id;
    return standsAlone(codec) || stateRunsThrough(codec) ? 0 : 8192;
  }

  bool stateRunsThroughStream() const override { return stateRunsThrough(stream_->codecpar->codec_id); }

  std::int64_t exactDurationTs() const override {
    const AVCodecParameters* p = stream_->codecpar;
    const AVInputFormat* format = context_->iformat;
    const std::int64_t duration = stream_->duration;
    if (blocks_.bytes > 0) {
      // PCM: every whole block present is one sample. Coded blocks: a last block cut short
      // gives fewer samples, which only decoding tells.
      if (!plainPcm(p->codec_id) || blocks_.frames != 1) return kUnknownTs;
      return dataBlocks(false);
    }
    if (plainPcm(p->codec_id) && p->block_align > 0) {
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
    // The last granule less the pre-skip: read from the last page the file really holds.
    if (formatIs(format, "ogg")) return duration - p->initial_padding;
    return kUnknownTs;
  }

  std::int64_t statedDurationTs() const override {
    if (stream_->duration <= 0 || !fineTimestamps() || blocks_.bytes > 0) return kUnknownTs;
    // The header's sample count (FLAC's STREAMINFO, Monkey's Audio's header, WavPack's and
    // TTA's), the edit list or sample table (MP4 with AAC or ALAC): written before the audio,
    // so a file cut short still states the whole.
    const AVInputFormat* format = context_->iformat;
    for (const char* name : {"flac", "ape", "mov", "wv", "tta"}) {
      if (formatIs(format, name)) return stream_->duration;
    }
    return kUnknownTs;
  }

  std::int64_t estimatedDurationTs() const override {
    if (blocks_.bytes > 0) return dataBlocks(true) * blocks_.frames;
    if (stream_->duration > 0) return stream_->duration;
    if (context_->duration > 0) return av_rescale_q(context_->duration, AV_TIME_BASE_Q, stream_->time_base);
    return kUnknownTs;
  }

  int read(AVPacket* packet) override {
    for (;;) {
      const int result = av_read_frame(context_, packet);
      if (result < 0) return result == AVERROR_EOF || avio_feof(context_->pb) ? AVERROR_EOF : result;
      if (packet->stream_index == streamIndex_) {
        if (firstPacketPos_ < 0 && packet->pos >= 0) {
          firstPacketPos_ = packet->pos;
          // The first packet starts the data, or the data is not where we took it to be.
          if (packet->pos != blocks_.begin) blocks_ = WavBlocks{};
        }
        if (blocks_.bytes > 0) placeBlockPacket(packet);
        if (firstTs_ == kUnknownTs && packet->pts != AV_NOPTS_VALUE) firstTs_ = packet->pts;
        return 0;
      }
      av_packet_unref(packet);
    }
  }

  bool seek(std::int64_t timestamp) override {
    if (blocks_.bytes > 0) {
      const std::int64_t block = std::max<std::int64_t>(0, timestamp) / blocks_.frames;
      if (block >= dataBlocks(true) && block > 0) return false;  // past the data's end
      return av_seek_frame(context_, streamIndex_, blocks_.begin + block * blocks_.bytes, AVSEEK_FLAG_BYTE) >= 0;
    }
    if (avformat_seek_file(context_, streamIndex_, INT64_MIN, timestamp, timestamp, 0) >= 0) return true;
    return av_seek_frame(context_, streamIndex_, timestamp, AVSEEK_FLAG_BACKWARD) >= 0;
  }

  bool rewind() override {
    if (blocks_.bytes > 0) return seek(0);
    const std::int64_t first = firstTs_ != kUnknownTs ? firstTs_
                               : stream_->start_time != AV_NOPTS_VALUE ? stream_->start_time
                                                                        : 0;
    if (seek(first)) return true;
    // Streams that cannot seek by time can still go back to their first byte.
    return av_seek_frame(context_, streamIndex_, firstPacketPos_ < 0 ? 0 : firstPacketPos_,
                         AVSEEK_FLAG_BYTE | AVSEEK_FLAG_BACKWARD) >= 0;
  }

 private:
  // Where the data really ends: its stated end, or the file's when the file is shorter (cut
  // short, or a size the writer never filled in).
  std::int64_t dataEnd() const {
    const std::int64_t fileBytes = avio_size(io_);
    if (blocks_.statedEnd < 0) return fileBytes;
    return fileBytes < 0 ? blocks_.statedEnd : std::min(blocks_.statedEnd, fileBytes);
  }

  // Blocks of data present, a last one cut short counted or not.
  std::int64_t dataBlocks(bool countPartial) const {
    const std::int64_t bytes = std::max<std::int64_t>(0, dataEnd() - blocks_.begin);
    return bytes / blocks_.bytes + (countPartial && bytes % blocks_.bytes != 0 ? 1 : 0);
  }

  // A packet's first sample from its offset in the data. One that does not start a block (a
  // second data chunk, which the demuxer reads on into) is left for the decoder to count on.
  void placeBlockPacket(AVPacket* packet) const {
    const std::int64_t offset = packet->pos - blocks_.begin;
    const bool placed = packet->pos >= 0 && offset >= 0 && offset % blocks_.bytes == 0 &&
                        (blocks_.statedEnd < 0 || packet->pos < blocks_.statedEnd);
    packet->pts = packet->dts = placed ? offset / blocks_.bytes * blocks_.frames : AV_NOPTS_VALUE;
  }

  AVFormatContext* context_;
  AVIOContext* io_;
  AVStream* stream_;
  int streamIndex_;
  WavBlocks blocks_;
  std::int64_t firstPacketPos_ = -1;
  std::int64_t firstTs_ = kUnknownTs;
};

}  // namespace

AVIOContext* openFileIo(const QString& path, int* error) {
  // Non-blocking, so that a FIFO put under the name cannot hold us; only a regular file is read,
  // and then with ordinary blocking reads.
  const int fd = ::open(EncodeFileName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *error = AE_FILEOPEN;
    return nullptr;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    ::close(fd);
    *error = AE_FILEOPEN;
    return nullptr;
  }
  return openDescriptorIo(fd, error);
}

AVIOContext* openMemoryIo(const QByteArray& bytes, int* error) {
  // The bytes go into an in-memory file, so that they are read through the very descriptor path
  // every source already reads a file through (our frame index included).
  const int fd = ::memfd_create("brondavox-memory", MFD_CLOEXEC);
  if (fd < 0) {
    *error = AE_MEM;
    return nullptr;
  }
  const char* data = bytes.constData();
  qsizetype left = bytes.size();
  while (left > 0) {
    const ssize_t put = ::write(fd, data, static_cast<size_t>(left));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      ::close(fd);
      *error = AE_MEM;
      return nullptr;
    }
    data += put;
    left -= put;
  }
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    ::close(fd);
    *error = AE_MEM;
    return nullptr;
  }
  return openDescriptorIo(fd, error);
}

AVIOContext* openDescriptorIo(int fd, int* error) {
  constexpr int kBufferBytes = 32 * 1024;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
  auto* file = new FileIo{fd};
  AVIOContext* io = buffer ? avio_alloc_context(buffer, kBufferBytes, 0, file, readFileIo, nullptr, seekFileIo)
                           : nullptr;
  if (!io) {
    av_free(buffer);
    delete file;
    ::close(fd);
    *error = AE_MEM;
    return nullptr;
  }
  return io;
}

int fileIoDescriptor(AVIOContext* io) { return io ? static_cast<FileIo*>(io->opaque)->fd : -1; }

void closeFileIo(AVIOContext** io) {
  if (!io || !*io) return;
  auto* file = static_cast<FileIo*>((*io)->opaque);
  // The context may have swapped its buffer for another; it owns whichever it holds.
  av_freep(&(*io)->buffer);
  avio_context_free(io);
  if (file) {
    ::close(file->fd);
    delete file;
  }
}

std::unique_ptr<PacketSource> openFormatSource(const QString& path, AVIOContext* io,
                                               const AVInputFormat* format, int* error) {
  AVFormatContext* context = avformat_alloc_context();
  if (!context) {
    closeFileIo(&io);
    *error = AE_MEM;
    return nullptr;
  }
  context->pb = io;
  context->flags |= AVFMT_FLAG_CUSTOM_IO;
  // A demuxer that opens further files (playlists, references) may open files only.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  const bool wav = formatIs(format, "wav");
  if (wav) {
    // The WAV demuxer asks to probe the first megabyte of PCM for other codecs hidden in it,
    // running every probe over it again and again: milliseconds for nothing a music file holds.
    av_dict_set(&options, "max_probe_packets", "1", 0);
    // Packets of 4 KiB (the demuxer's default) cost more in their handling than in their bytes
    // when a whole broadcast day is simulated. Not much larger, though: the demuxer runs every
    // format probe over the first packet (PCM that hides another codec), a cost that grows with
    // the packet; 16 KiB measured best.
    av_dict_set(&options, "max_size", "16384", 0);
  }
  // Only a name here: the file is read through `io`.
  const QByteArray url = "file:" + EncodeFileName(path);
  const int opened = avformat_open_input(&context, url.constData(), format, &options);
  av_dict_free(&options);
  if (opened < 0) {  // the context is freed on failure
    closeFileIo(&io);
    *error = AE_FILEFORM;
    return nullptr;
  }
  // Read now, while the demuxer stands at the data's first byte.
  const WavData wavData = wav ? wavDataOf(io) : WavData{};
  const auto fail = [&](int code) -> std::unique_ptr<PacketSource> {
    avformat_close_input(&context);
    closeFileIo(&io);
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
  AVStream* audio = context->streams[stream];
  const AVCodecID codec = audio->codecpar->codec_id;
  if (wav && wavData.begin >= 0 &&
      (codec == AV_CODEC_ID_MP3 || codec == AV_CODEC_ID_MP2 || codec == AV_CODEC_ID_MP1)) {
    // MPEG audio in WAV: the frames of the data chunk through our own frame index, which counts
    // and places them exactly, as in an mp3 file.
    scan::AudioRange range;
    range.begin = wavData.begin;
    range.end = wavData.statedEnd >= 0 ? wavData.statedEnd : INT64_MAX;
    int frameError = AE_OK;
    const int fd = ::fcntl(fileIoDescriptor(io), F_DUPFD_CLOEXEC, 0);
    auto frames = openFrameSource(fd, false, &range, &frameError);
    if (frames) {
      avformat_close_input(&context);
      closeFileIo(&io);
      return frames;
    }
  }
  const WavBlocks blocks = wav ? wavBlocksOf(audio->codecpar, wavData, audio->time_base) : WavBlocks{};
  return std::make_unique<FormatSource>(context, io, stream, blocks);
}

}  // namespace bvx::audio::detail
