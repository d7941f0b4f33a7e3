#include "speech/SpeechWav.h"

#include <QUuid>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "common/FileNames.h"

namespace bvx::speech {

namespace {

constexpr std::array<int, 9> kFormatRates = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

void putU16(QByteArray& out, std::uint16_t value) {
  out.append(static_cast<char>(value & 0xFF));
  out.append(static_cast<char>((value >> 8) & 0xFF));
}

void putU32(QByteArray& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.append(static_cast<char>((value >> shift) & 0xFF));
}

std::uint32_t getU32(const QByteArray& bytes, qsizetype at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<std::uint8_t>(bytes.at(at + i));
  return value;
}

std::uint16_t getU16(const QByteArray& bytes, qsizetype at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes.at(at)) |
                                    (static_cast<std::uint8_t>(bytes.at(at + 1)) << 8));
}

struct SwrFree {
  void operator()(SwrContext* context) const { swr_free(&context); }
};

// The voice at the file's rate, as floats at full scale 1.0, the headroom already taken off.
bool Resample(const SpeechPcm& pcm, int targetRate, std::vector<float>* out, QString* error) {
  const auto toFloat = [](std::int16_t sample) { return static_cast<float>(sample / 32768.0 * kSpeechHeadroomGain); };
  out->clear();
  if (targetRate == pcm.sampleRate) {
    out->reserve(pcm.samples.size());
    for (std::int16_t sample : pcm.samples) out->push_back(toFloat(sample));
    return true;
  }
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  SwrContext* raw = nullptr;
  if (swr_alloc_set_opts2(&raw, &mono, AV_SAMPLE_FMT_FLT, targetRate, &mono, AV_SAMPLE_FMT_FLT, pcm.sampleRate, 0,
                          nullptr) < 0 ||
      !raw) {
    *error = QStringLiteral("无法建立重采样");
    return false;
  }
  std::unique_ptr<SwrContext, SwrFree> context(raw);
  if (swr_init(context.get()) < 0) {
    *error = QStringLiteral("无法建立重采样");
    return false;
  }
  const std::int64_t expected =
      av_rescale_rnd(static_cast<std::int64_t>(pcm.samples.size()), targetRate, pcm.sampleRate, AV_ROUND_UP);
  out->reserve(static_cast<std::size_t>(expected) + 256);
  // Fed in blocks: handed a whole document at once, the resampler is more than ten times slower.
  constexpr std::size_t kBlockFrames = 4096;
  std::vector<float> block(kBlockFrames);
  std::vector<float> produced(static_cast<std::size_t>(swr_get_out_samples(context.get(), kBlockFrames)) + 256);
  std::size_t at = 0;
  for (;;) {
    const std::size_t count = std::min(kBlockFrames, pcm.samples.size() - at);
    for (std::size_t i = 0; i < count; ++i) block[i] = toFloat(pcm.samples[at + i]);
    at += count;
    const auto* in = reinterpret_cast<const std::uint8_t*>(block.data());
    auto* dest = reinterpret_cast<std::uint8_t*>(produced.data());
    // An empty block tells the resampler that the input has ended, and it gives back its last frames.
    const int made = swr_convert(context.get(), &dest, static_cast<int>(produced.size()), count > 0 ? &in : nullptr,
                                 static_cast<int>(count));
    if (made < 0) {
      *error = QStringLiteral("重采样失败");
      return false;
    }
    out->insert(out->end(), produced.begin(), produced.begin() + made);
    if (count == 0 && made == 0) break;
  }
  return true;
}

}  // namespace

bool WavFormatForIndex(int index, TWavFormat* format) {
  if (index < 0 || index >= kWavFormatCount) return false;
  format->sampleRate = kFormatRates[static_cast<std::size_t>(index / 4)];
  format->bitsPerSample = index % 4 < 2 ? 8 : 16;
  format->channels = index % 2 == 1 ? 2 : 1;
  return true;
}

QString WavFormatCaption(int index) {
  TWavFormat format;
  if (!WavFormatForIndex(index, &format)) return {};
  // 11.025, 22.05 and 44.1 kHz go by their whole kilohertz, as the list has always shown them.
  return QString::number(format.sampleRate / 1000) + QStringLiteral("kHz") + QString::number(format.bitsPerSample) +
         QStringLiteral("Bit") + (format.channels == 1 ? QStringLiteral("单声道") : QStringLiteral("立体声"));
}

QByteArray WavHeaderBytes(const TWavFormat& format, std::uint32_t dataBytes) {
  QByteArray header;
  header.reserve(44);
  header.append("RIFF", 4);
  putU32(header, dataBytes > 0xFFFFFFFFu - 36 ? 0xFFFFFFFFu : dataBytes + 36);
  header.append("WAVE", 4);
  header.append("fmt ", 4);
  putU32(header, 16);
  putU16(header, 1);  // PCM
  putU16(header, static_cast<std::uint16_t>(format.channels));
  putU32(header, static_cast<std::uint32_t>(format.sampleRate));
  putU32(header, static_cast<std::uint32_t>(format.byteRate()));
  putU16(header, static_cast<std::uint16_t>(format.blockAlignBytes()));
  putU16(header, static_cast<std::uint16_t>(format.bitsPerSample));
  header.append("data", 4);
  putU32(header, dataBytes);
  return header;
}

bool SpeechToWavBytes(const SpeechPcm& pcm, const TWavFormat& format, QByteArray* wav, QString* error) {
  if (pcm.sampleRate <= 0 || format.sampleRate <= 0 || (format.bitsPerSample != 8 && format.bitsPerSample != 16) ||
      (format.channels != 1 && format.channels != 2)) {
    *error = QStringLiteral("语音格式无效");
    return false;
  }
  std::vector<float> frames;
  if (!Resample(pcm, format.sampleRate, &frames, error)) return false;
  const std::uint64_t dataBytes = static_cast<std::uint64_t>(frames.size()) * format.blockAlignBytes();
  if (dataBytes > 0xFFFFFFFFu - 36) {
    *error = QStringLiteral("语音太长，超出WAV文件的大小");
    return false;
  }
  QByteArray out = WavHeaderBytes(format, static_cast<std::uint32_t>(dataBytes));
  const qsizetype headerBytes = out.size();
  out.resize(headerBytes + static_cast<qsizetype>(dataBytes));
  char* dest = out.data() + headerBytes;
  for (float frame : frames) {
    const double value = std::clamp(static_cast<double>(frame), -1.0, 1.0);
    for (int channel = 0; channel < format.channels; ++channel) {
      if (format.bitsPerSample == 8) {
        *dest++ =
            static_cast<char>(static_cast<std::uint8_t>(std::lround(std::clamp(value * 128.0 + 128.0, 0.0, 255.0))));
      } else {
        const auto sample = static_cast<std::int16_t>(std::lround(std::clamp(value * 32768.0, -32768.0, 32767.0)));
        const auto bits = static_cast<std::uint16_t>(sample);
        *dest++ = static_cast<char>(bits & 0xFF);
        *dest++ = static_cast<char>(bits >> 8);
      }
    }
  }
  *wav = std::move(out);
  return true;
}

bool SummarizeWav(const QByteArray& wav, WavAudioSummary* summary, QString* error) {
  *summary = {};
  if (wav.size() < 12 || !wav.startsWith("RIFF") || wav.mid(8, 4) != "WAVE") {
    *error = QStringLiteral("不是WAV文件");
    return false;
  }
  bool haveFormat = false;
  qsizetype at = 12;
  while (at + 8 <= wav.size()) {
    const QByteArray id = wav.mid(at, 4);
    const std::uint32_t size = getU32(wav, at + 4);
    const qsizetype body = at + 8;
    if (id == "fmt ") {
      if (size < 16 || body + 16 > wav.size()) break;
      const std::uint16_t tag = getU16(wav, body);
      summary->format.channels = getU16(wav, body + 2);
      summary->format.sampleRate = static_cast<int>(getU32(wav, body + 4));
      summary->format.bitsPerSample = getU16(wav, body + 14);
      if (tag != 1 || summary->format.channels < 1 ||
          (summary->format.bitsPerSample != 8 && summary->format.bitsPerSample != 16)) {
        *error = QStringLiteral("WAV文件不是8位或16位PCM");
        return false;
      }
      haveFormat = true;
    } else if (id == "data") {
      if (!haveFormat) break;
      // A header that promises more than the file holds (a write cut short) is measured as far
      // as it goes.
      const qsizetype available = std::min<qsizetype>(static_cast<qsizetype>(size), wav.size() - body);
      const int sampleBytes = summary->format.bitsPerSample / 8;
      const qsizetype samples = available / sampleBytes;
      summary->frames = samples / summary->format.channels;
      const auto* p = reinterpret_cast<const std::uint8_t*>(wav.constData() + body);
      int peakSteps = 0;
      for (qsizetype i = 0; i < samples; ++i) {
        int steps;
        bool full;
        if (sampleBytes == 1) {
          const int value = static_cast<int>(p[i]) - 128;
          steps = std::abs(value);
          full = p[i] == 0 || p[i] == 255;
        } else {
          const auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(p[2 * i] | (p[2 * i + 1] << 8)));
          steps = std::abs(static_cast<int>(value));
          full = value == 32767 || value == -32768;
        }
        peakSteps = std::max(peakSteps, steps);
        if (full) ++summary->fullScaleSamples;
      }
      summary->peak = peakSteps / (sampleBytes == 1 ? 128.0 : 32768.0);
      return true;
    }
    at = body + static_cast<qsizetype>(size) + (size & 1);
  }
  *error = haveFormat ? QStringLiteral("WAV文件没有音频数据") : QStringLiteral("WAV文件没有格式说明");
  return false;
}

QString SpeechWavProblem(const QByteArray& wav) {
  WavAudioSummary summary;
  QString error;
  if (!SummarizeWav(wav, &summary, &error)) return QStringLiteral("合成的语音文件无效：") + error;
  if (summary.frames == 0) return QStringLiteral("合成的语音没有声音：文件里没有采样");
  if (summary.peak < kSilentPeak) return QStringLiteral("合成的语音没有声音：全部是静音");
  if (summary.fullScaleSamples > kClippedSampleLimit)
    return QStringLiteral("合成的语音削波失真：%1 个采样达到满幅").arg(summary.fullScaleSamples);
  return {};
}

bool WriteFileReplacing(const QString& path, const QByteArray& bytes, QString* error) {
  const auto fail = [&](const QString& reason) {
    if (error) *error = reason + QStringLiteral(": ") + path;
    return false;
  };
  if (path.isEmpty()) return fail(FileErrorText(ENOENT));
  int linkError = 0;
  const QString target = FollowLinks(path, &linkError);
  if (target.isEmpty()) return fail(FileErrorText(linkError));
  const FileStatus status = StatFile(target);
  switch (status.kind) {
    case FileStatus::Missing:
      if (status.errorNumber != ENOENT) return fail(FileErrorText(status.errorNumber));
      break;
    case FileStatus::Directory: return fail(FileErrorText(EISDIR));
    case FileStatus::Fifo:
    case FileStatus::Other: return fail(QStringLiteral("not a regular file"));
    case FileStatus::Regular:
      // A file the operator made read-only is not replaced behind their back (root included).
      if ((status.permissions & 0222u) == 0 || ::access(EncodeFileName(target).constData(), W_OK) != 0)
        return fail(FileErrorText(EACCES));
      break;
  }
  // The temporary file lies beside the target so the rename stays on one file system.
  const QString tempName = FolderPart(target) + QLatin1Char('.') + FileNamePart(target) + QLatin1Char('.') +
                           QUuid::createUuid().toString(QUuid::Id128).left(12) + QStringLiteral(".tmp");
  const QByteArray tempBytes = EncodeFileName(tempName);
  const int fd = ::open(tempBytes.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return fail(FileErrorText(errno));
  if (status.isRegular()) ::fchmod(fd, static_cast<mode_t>(status.permissions));
  int problem = 0;
  qsizetype written = 0;
  while (written < bytes.size() && problem == 0) {
    const ssize_t n = ::write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
    if (n < 0) {
      if (errno != EINTR) problem = errno;
    } else {
      written += n;
    }
  }
  if (problem == 0 && ::fsync(fd) != 0) problem = errno;
  if (::close(fd) != 0 && problem == 0) problem = errno;
  if (problem == 0 && ::rename(tempBytes.constData(), EncodeFileName(target).constData()) != 0) problem = errno;
  if (problem != 0) {
    ::unlink(tempBytes.constData());
    return fail(FileErrorText(problem));
  }
  const int folder =
      ::open(EncodeFileName(FolderPart(target).isEmpty() ? QStringLiteral(".") : FolderPart(target)).constData(),
             O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return true;
}

}  // namespace bvx::speech
