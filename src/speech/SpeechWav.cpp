/*
 * Builds PCM WAV files from the engine's mono 16-bit speech and checks them. A TSpeechWavStream
 * takes samples block by block and passes the file's bytes to an output callback. On the way it
 * resamples through TSpeechResampler when the input rate differs from the file's, lowers the level
 * by the headroom gain, quantises to 8 or 16 bits, copies mono into both stereo channels and
 * measures peak and full-scale counts. SpeechToWavBytes puts a placeholder header in front of the
 * stream's bytes and patches it once the sizes are known. SummarizeWav walks any 8/16-bit PCM
 * WAV's chunks to measure it, and SpeechWavProblem turns a summary into a reason to reject.
 * TReplacingFile writes through a temporary file beside the target, which commit flushes and
 * renames into place.
 */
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


#include "common/FileNames.h"
#include "speech/Resampler.h"

namespace bvx::speech {

namespace {

// Each rate serves four consecutive format indices (8-bit mono, 8-bit stereo, 16-bit mono, 16-bit
// stereo), so 9 rates times 4 give kWavFormatCount, 36.
constexpr std::array<int, 9> kFormatRates = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

// Little-endian: low byte first.
void putU16(QByteArray& out, std::uint16_t value) {
  out.append(static_cast<char>(value & 0xFF));
  out.append(static_cast<char>((value >> 8) & 0xFF));
}

void putU32(QByteArray& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.append(static_cast<char>((value >> shift) & 0xFF));
}

// Little-endian read: the loop starts at the highest byte and shifts it up, so byte at+3 ends in
// the top eight bits. The caller must ensure at+4 does not pass the end.
std::uint32_t getU32(const QByteArray& bytes, qsizetype at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<std::uint8_t>(bytes.at(at + i));
  return value;
}

// Little-endian 16-bit read; the caller checks that both bytes exist.
std::uint16_t getU16(const QByteArray& bytes, qsizetype at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes.at(at)) |
                                    (static_cast<std::uint8_t>(bytes.at(at + 1)) << 8));
}


// One frame as the file's 16-bit sample value: clamped, moved into the positive range and
// truncated, which rounds half up. A library round per sample costs more than the resampling
// itself, while this form runs in vector instructions.
inline int sample16(float frame, float gain) {
  // Adding the offset before truncating keeps the value positive, so truncation acts as floor.
  // Example: frame 0.5 at gain 1 gives 16384 + 32768.5 = 49152.5, truncated to 49152, minus 32768
  // = 16384; frame -1.0 clamps to -32768, +32768.5 = 0.5, truncates to 0, giving -32768.
  return static_cast<int>(std::min(std::max(frame * gain * 32768.0f, -32768.0f), 32767.0f) + 32768.5f) - 32768;
}

inline int sample8(float frame, float gain) {
  // Unsigned 8-bit with silence at 128: frame 0 gives 128.5, truncated to 128; frame 1.0 at gain 1
  // gives 256, clamped to 255. The value is already non-negative, so adding 0.5 and truncating
  // rounds half up.
  return static_cast<int>(std::min(std::max(frame * gain * 128.0f + 128.0f, 0.0f), 255.0f) + 0.5f);
}

// Writes frames (floats at full scale 1.0) to `dest` in the file's sample format, the one value of
// a frame in each channel, little-endian. Measures them on the way, as the check of a finished
// file would: the largest magnitude in steps and how many samples sit at the extreme values of
// their width. One plain loop per layout, so that each runs in vector instructions.
void putFrames(const float* frames, std::size_t count, float gain, const TWavFormat& format, std::uint8_t* dest,
               int* peakSteps, std::int64_t* fullScaleSamples) {
  // `count` is frames, not samples; `dest` must hold count times the block-align bytes.
  const bool stereo = format.channels == 2;
  // The peak carries over from earlier blocks so it ends as the maximum of the whole stream, while
  // `full` counts only this block and is added at the end.
  int peak = *peakSteps;
  int full = 0;  // a block holds far fewer than 2^31 frames
  if (format.bitsPerSample == 8) {
    if (!stereo) {
      for (std::size_t i = 0; i < count; ++i) {
        const int value = sample8(frames[i], gain);
        peak = std::max(peak, std::abs(value - 128));
        // OR of the two comparisons instead of a branch keeps the loop free of jumps.
        full += (value == 0) | (value == 255);
        dest[i] = static_cast<std::uint8_t>(value);
      }
    } else {
      for (std::size_t i = 0; i < count; ++i) {
        const int value = sample8(frames[i], gain);
        peak = std::max(peak, std::abs(value - 128));
        full += (value == 0) | (value == 255);
        // The mono voice goes to both channels of each frame.
        dest[2 * i] = static_cast<std::uint8_t>(value);
        dest[2 * i + 1] = static_cast<std::uint8_t>(value);
      }
    }
  } else if (!stereo) {
    for (std::size_t i = 0; i < count; ++i) {
      const int value = sample16(frames[i], gain);
      peak = std::max(peak, std::abs(value));
      full += (value == 32767) | (value == -32768);
      // Low byte, then high byte; the cast to uint8 keeps the low eight bits of the
      // two's-complement value.
      dest[2 * i] = static_cast<std::uint8_t>(value);
      dest[2 * i + 1] = static_cast<std::uint8_t>(value >> 8);
    }
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      const int value = sample16(frames[i], gain);
      peak = std::max(peak, std::abs(value));
      full += (value == 32767) | (value == -32768);
      dest[4 * i] = static_cast<std::uint8_t>(value);
      dest[4 * i + 1] = static_cast<std::uint8_t>(value >> 8);
      dest[4 * i + 2] = static_cast<std::uint8_t>(value);
      dest[4 * i + 3] = static_cast<std::uint8_t>(value >> 8);
    }
  }
  *peakSteps = peak;
  *fullScaleSamples += static_cast<std::int64_t>(full) * (stereo ? 2 : 1);
}

// Measures samples of a file's data: the largest magnitude in steps and how many sit at the
// extreme values of their width.
void measureSamples(const std::uint8_t* p, std::size_t samples, int sampleBytes, int* peakSteps,
                    std::int64_t* fullScaleSamples) {
  // `samples` counts every channel's values, not frames; `sampleBytes` is 1 or 2.
  int peak = *peakSteps;
  std::int64_t full = 0;
  for (std::size_t i = 0; i < samples; ++i) {
    if (sampleBytes == 1) {
      peak = std::max(peak, std::abs(static_cast<int>(p[i]) - 128));
      full += (p[i] == 0 || p[i] == 255) ? 1 : 0;
    } else {
      // Rebuilds the signed 16-bit value from its little-endian bytes.
      const auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(p[2 * i] | (p[2 * i + 1] << 8)));
      peak = std::max(peak, std::abs(static_cast<int>(value)));
      full += (value == 32767 || value == -32768) ? 1 : 0;
    }
  }
  *peakSteps = peak;
  *fullScaleSamples += full;
}

}  // namespace

// index/4 picks the rate, bit 1 picks 16-bit, bit 0 picks stereo. Example: index 15 gives
// kFormatRates[3] = 16000 Hz, 15 % 4 = 3, so 16-bit, and odd, so stereo: the default format.
bool WavFormatForIndex(int index, TWavFormat* format) {
  if (index < 0 || index >= kWavFormatCount) return false;
  format->sampleRate = kFormatRates[static_cast<std::size_t>(index / 4)];
  format->bitsPerSample = index % 4 < 2 ? 8 : 16;
  format->channels = index % 2 == 1 ? 2 : 1;
  return true;
}

// Example: index 5 gives 11025 / 1000 = 11, 8-bit and stereo, so "11kHz8Bit" and the stereo label.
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
  // The RIFF size counts everything after its own 8 bytes: 36 header bytes plus the data. It
  // saturates at 0xFFFFFFFF when that sum would overflow, while the data size below is stored as
  // given.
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

// inputRate 0 means no write has fixed the rate yet. frames and bytes are buffers reused from
// block to block. dataBytes is 64-bit so the overflow check in emitFrames cannot wrap, and
// finished is set once by finish.
struct TSpeechWavStream::State {
  TWavFormat format;
  Output output;
  int inputRate = 0;
  std::unique_ptr<TSpeechResampler> resampler;  // none while the rates are equal
  std::vector<float> frames;                    // the same block at the file's rate
  std::vector<std::uint8_t> bytes;            // the same block in the file's samples
  std::uint64_t dataBytes = 0;
  int peakSteps = 0;
  std::int64_t fullScaleSamples = 0;
  QString error;
  bool finished = false;
};

namespace {

// Input samples converted per step, which bounds the buffers: at equal rates a 16-bit stereo block
// is 131072 bytes.
constexpr std::size_t kStreamBlockFrames = 32768;

// How much of a file is written before it is sent on its way to the disk.
constexpr std::uint64_t kWritebackStepBytes = 512 * 1024;

}  // namespace

// A bad format is not thrown; it sets the error, so every later write and finish returns false.
TSpeechWavStream::TSpeechWavStream(const TWavFormat& format, Output output) : FState(std::make_unique<State>()) {
  FState->format = format;
  FState->output = std::move(output);
  if (format.sampleRate <= 0 || (format.bitsPerSample != 8 && format.bitsPerSample != 16) ||
      (format.channels != 1 && format.channels != 2))
    FState->error = QStringLiteral("语音格式无效");
}

TSpeechWavStream::~TSpeechWavStream() = default;

// Converts the first frameCount entries of state.frames, already filled by the caller, and hands
// them to the output; dataBytes grows only after the output accepts them.
bool TSpeechWavStream::emitFrames(std::size_t frameCount) {
  State& state = *FState;
  if (frameCount == 0) return true;
  const std::uint64_t blockBytes = frameCount * static_cast<std::uint64_t>(state.format.blockAlignBytes());
  // Checked before anything is written, so the output never receives a block that a 32-bit RIFF
  // size (data plus 36) could not count.
  if (state.dataBytes + blockBytes > 0xFFFFFFFFu - 36) {
    state.error = QStringLiteral("语音太长，超出WAV文件的大小");
    return false;
  }
  state.bytes.resize(static_cast<std::size_t>(blockBytes));
  putFrames(state.frames.data(), frameCount, static_cast<float>(kSpeechHeadroomGain), state.format, state.bytes.data(),
            &state.peakSteps, &state.fullScaleSamples);
  if (!state.output(state.bytes.data(), state.bytes.size())) {
    // Any reason already recorded is kept.
    if (state.error.isEmpty()) state.error = QStringLiteral("语音文件写入失败");
    return false;
  }
  state.dataBytes += blockBytes;
  return true;
}

bool TSpeechWavStream::write(const std::int16_t* samples, std::size_t count, int inputRate) {
  State& state = *FState;
  if (!state.error.isEmpty() || state.finished) return false;
  // The first call fixes the input rate and decides whether a resampler is needed; every later
  // call must give the same rate.
  if (state.inputRate == 0) {
    if (inputRate <= 0) {
      state.error = QStringLiteral("语音格式无效");
      return false;
    }
    state.inputRate = inputRate;
    if (inputRate != state.format.sampleRate)
      state.resampler = std::make_unique<TSpeechResampler>(inputRate, state.format.sampleRate);
  } else if (inputRate != state.inputRate) {
    state.error = QStringLiteral("语音格式无效");
    return false;
  }
  // Input goes through in steps of kStreamBlockFrames samples, the last step taking the remainder;
  // a count of 0 runs no step and returns true.
  for (std::size_t at = 0; at < count; at += kStreamBlockFrames) {
    const std::size_t block = std::min(kStreamBlockFrames, count - at);
    if (!state.resampler) {
      state.frames.resize(block);
      // At equal rates the samples only become floats at full scale 1.0: 32767 becomes about
      // 0.99997 and -32768 becomes -1.0.
      for (std::size_t i = 0; i < block; ++i) state.frames[i] = static_cast<float>(samples[at + i]) / 32768.0f;
    } else {
      // Cleared first so frames holds only this block's output, whose size depends on the rates
      // and may differ from `block`; emitFrames accepts an empty result.
      state.frames.clear();
      state.resampler->process(samples + at, block, &state.frames);
    }
    if (!emitFrames(state.frames.size())) return false;
  }
  return true;
}

// A second call returns true without flushing again, and after an error it returns false. finished
// is set before the flush, so write is refused afterwards even when the flush fails.
bool TSpeechWavStream::finish() {
  State& state = *FState;
  if (!state.error.isEmpty()) return false;
  if (state.finished) return true;
  state.finished = true;
  if (!state.resampler) return true;
  // No more input: the filter gives back the frames it still holds.
  state.frames.clear();
  state.resampler->finish(&state.frames);
  return emitFrames(state.frames.size());
}

QString TSpeechWavStream::error() const { return FState->error; }

// The 32-bit cast loses nothing, because emitFrames keeps dataBytes below 0xFFFFFFFF - 36.
std::uint32_t TSpeechWavStream::dataBytes() const { return static_cast<std::uint32_t>(FState->dataBytes); }

// Mirrors SummarizeWav: frames from bytes over block align, peak in steps scaled to 1.0. Example:
// 16384 steps at 16-bit give 0.5. An invalid format has block align 0 and leaves frames at 0.
WavAudioSummary TSpeechWavStream::summary() const {
  const State& state = *FState;
  WavAudioSummary summary;
  summary.format = state.format;
  if (state.format.blockAlignBytes() > 0)
    summary.frames = static_cast<std::int64_t>(state.dataBytes / static_cast<std::uint64_t>(state.format.blockAlignBytes()));
  summary.peak = state.peakSteps / (state.format.bitsPerSample == 8 ? 128.0 : 32768.0);
  summary.fullScaleSamples = state.fullScaleSamples;
  return summary;
}

bool SpeechToWavBytes(const SpeechPcm& pcm, const TWavFormat& format, QByteArray* wav, QString* error) {
  if (pcm.sampleRate <= 0) {
    *error = QStringLiteral("语音格式无效");
    return false;
  }
  // A header with size 0 first, so the stream's bytes land after the 44 header bytes; it is
  // overwritten at the end.
  QByteArray out = WavHeaderBytes(format, 0);
  // Estimate for one allocation: samples scaled to the file's rate plus 256 frames of slack, times
  // block bytes. Example: 16000 samples at 16000 Hz into 48000 Hz 16-bit stereo give (48000 + 256)
  // × 4 = 193024 bytes. Reserved only below 4 GiB.
  const std::uint64_t expectedBytes =
      (static_cast<std::uint64_t>(pcm.samples.size()) * static_cast<std::uint64_t>(std::max(format.sampleRate, 0)) /
           static_cast<std::uint64_t>(pcm.sampleRate) + 256) * static_cast<std::uint64_t>(std::max(format.blockAlignBytes(), 0));
  if (expectedBytes < 0xFFFFFFFFu) out.reserve(static_cast<qsizetype>(44 + expectedBytes));
  TSpeechWavStream stream(format, [&out](const std::uint8_t* bytes, std::size_t count) {
    out.append(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(count));
    return true;
  });
  // finish runs only when write succeeded.
  if (!stream.write(pcm.samples.data(), pcm.samples.size(), pcm.sampleRate) || !stream.finish()) {
    *error = stream.error();
    return false;
  }
  // The header's sizes once the frames are counted.
  const QByteArray header = WavHeaderBytes(format, stream.dataBytes());
  // The patched header is the same 44 bytes and overwrites the placeholder in place.
  std::copy(header.begin(), header.end(), out.begin());
  *wav = std::move(out);
  return true;
}

bool SummarizeWav(const QByteArray& wav, WavAudioSummary* summary, QString* error) {
  *summary = {};
  // A RIFF file needs at least its 12-byte opening: "RIFF", the size, "WAVE".
  if (wav.size() < 12 || !wav.startsWith("RIFF") || wav.mid(8, 4) != "WAVE") {
    *error = QStringLiteral("不是WAV文件");
    return false;
  }
  bool haveFormat = false;
  qsizetype at = 12;
  // Each chunk needs its 8-byte id and size; the walk ends when only a cut-off chunk header is
  // left.
  while (at + 8 <= wav.size()) {
    const QByteArray id = wav.mid(at, 4);
    const std::uint32_t size = getU32(wav, at + 4);
    const qsizetype body = at + 8;
    if (id == "fmt ") {
      // A fmt chunk too short or cut off ends the walk, which reports a missing format.
      if (size < 16 || body + 16 > wav.size()) break;
      const std::uint16_t tag = getU16(wav, body);
      // Channels sit at offset 2, the rate at 4 and the bit depth at 14; byte rate and block align
      // are skipped.
      summary->format.channels = getU16(wav, body + 2);
      summary->format.sampleRate = static_cast<int>(getU32(wav, body + 4));
      summary->format.bitsPerSample = getU16(wav, body + 14);
      // Only format tag 1 (integer PCM) with 8- or 16-bit samples is measured.
      if (tag != 1 || summary->format.channels < 1 ||
          (summary->format.bitsPerSample != 8 && summary->format.bitsPerSample != 16)) {
        *error = QStringLiteral("WAV文件不是8位或16位PCM");
        return false;
      }
      haveFormat = true;
    } else if (id == "data") {
      // A data chunk before any fmt chunk ends the walk.
      if (!haveFormat) break;
      // A header that promises more than the file holds (a write cut short) is measured as far
      // as it goes.
      const qsizetype available = std::min<qsizetype>(static_cast<qsizetype>(size), wav.size() - body);
      const int sampleBytes = summary->format.bitsPerSample / 8;
      // A trailing partial sample and a trailing partial frame are dropped by the integer
      // divisions.
      const qsizetype samples = available / sampleBytes;
      summary->frames = samples / summary->format.channels;
      const auto* p = reinterpret_cast<const std::uint8_t*>(wav.constData() + body);
      int peakSteps = 0;
      // Returns at the first data chunk; any chunks after it are not read.
      measureSamples(p, static_cast<std::size_t>(samples), sampleBytes, &peakSteps, &summary->fullScaleSamples);
      summary->peak = peakSteps / (sampleBytes == 1 ? 128.0 : 32768.0);
      return true;
    }
    // Chunk bodies are padded to an even length, so an odd size skips one more byte. Example: a
    // chunk at 12 with size 3 has its body at 20 and the next chunk at 24. A size past the end
    // ends the loop.
    at = body + static_cast<qsizetype>(size) + (size & 1);
  }
  *error = haveFormat ? QStringLiteral("WAV文件没有音频数据") : QStringLiteral("WAV文件没有格式说明");
  return false;
}

QString SpeechWavProblem(const QByteArray& wav) {
  WavAudioSummary summary;
  QString error;
  if (!SummarizeWav(wav, &summary, &error)) return QStringLiteral("合成的语音文件无效：") + error;
  return SpeechWavProblem(summary);
}

// The first matching reason wins, in the order empty, silent, clipping. Example: peak 0.002 is
// silent; 9 full-scale samples exceed the limit of 8.
QString SpeechWavProblem(const WavAudioSummary& summary) {
  if (summary.frames == 0) return QStringLiteral("合成的语音没有声音：文件里没有采样");
  if (summary.peak < kSilentPeak) return QStringLiteral("合成的语音没有声音：全部是静音");
  if (summary.fullScaleSamples > kClippedSampleLimit)
    return QStringLiteral("合成的语音削波失真：%1 个采样达到满幅").arg(summary.fullScaleSamples);
  return {};
}

// A file never committed has its temporary file removed here.
TReplacingFile::~TReplacingFile() { abandon(); }

bool TReplacingFile::fail(int errorNumber, QString* error) {
  return failText(FileErrorText(errorNumber), error);
}

// Every failure in open or commit goes through here, so the temporary file is gone whenever false
// is returned; the message names the path as given, not the link target.
bool TReplacingFile::failText(const QString& reason, QString* error) {
  abandon();
  if (error) *error = reason + QStringLiteral(": ") + FPath;
  return false;
}

// Reopening first drops any earlier temporary file and resets the counters and the stored error.
bool TReplacingFile::open(const QString& path, QString* error) {
  abandon();
  FPath = path;
  FProblem = 0;
  FWrittenBytes = 0;
  FWritebackBytes = 0;
  if (path.isEmpty()) return fail(ENOENT, error);
  int linkError = 0;
  // The rename later goes onto the resolved target, so a link under `path` keeps pointing at the
  // replaced file.
  FTarget = FollowLinks(path, &linkError);
  if (FTarget.isEmpty()) return fail(linkError, error);
  const FileStatus status = StatFile(FTarget);
  switch (status.kind) {
    case FileStatus::Missing:
      // A missing target is fine and is created by the rename; any other stat error fails.
      if (status.errorNumber != ENOENT) return fail(status.errorNumber, error);
      break;
    case FileStatus::Directory: return fail(EISDIR, error);
    case FileStatus::Fifo:
    case FileStatus::Other: return failText(QStringLiteral("not a regular file"), error);
    case FileStatus::Regular:
      // A file the operator made read-only is not replaced behind their back (root included).
      if ((status.permissions & 0222u) == 0 || ::access(EncodeFileName(FTarget).constData(), W_OK) != 0)
        return fail(EACCES, error);
      break;
  }
  // The temporary file lies beside the target so the rename stays on one file system.
  const QString tempName = FolderPart(FTarget) + QLatin1Char('.') + FileNamePart(FTarget) + QLatin1Char('.') +
                           QUuid::createUuid().toString(QUuid::Id128).left(12) + QStringLiteral(".tmp");
  FTemp = EncodeFileName(tempName);
  // O_EXCL makes creation fail when the name already exists, so no existing file is ever written
  // into; the mode is reduced by the umask.
  FFd = ::open(FTemp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (FFd < 0) {
    const int problem = errno;
    FTemp.clear();
    return fail(problem, error);
  }
  // A replaced file keeps its permission bits; a new one keeps 0644 less the umask.
  if (status.isRegular()) ::fchmod(FFd, static_cast<mode_t>(status.permissions));
  return true;
}

bool TReplacingFile::write(const void* bytes, std::size_t count) {
  // After one failed write every later write refuses, and FProblem stays for commit and errorText.
  if (FFd < 0 || FProblem != 0) return false;
  const auto* at = static_cast<const char*>(bytes);
  while (count > 0) {
    // A partial write continues from where it stopped; an interrupted one is retried.
    const ssize_t n = ::write(FFd, at, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      FProblem = errno;
      return false;
    }
    at += n;
    count -= static_cast<std::size_t>(n);
    FWrittenBytes += static_cast<std::uint64_t>(n);
  }
  // A long file starts on its way to the disk while it is still being made, so the flush that
  // commits it waits only for the last of it.
  if (FWrittenBytes - FWritebackBytes >= kWritebackStepBytes) {
    ::sync_file_range(FFd, static_cast<off_t>(FWritebackBytes), static_cast<off_t>(FWrittenBytes - FWritebackBytes),
                      SYNC_FILE_RANGE_WRITE);
    FWritebackBytes = FWrittenBytes;
  }
  return true;
}

// pwrite leaves the file offset used by write unchanged, so patching the header at 0 does not
// disturb the appended data; it is not counted in FWrittenBytes.
bool TReplacingFile::writeAt(std::uint64_t offset, const QByteArray& bytes) {
  if (FFd < 0 || FProblem != 0) return false;
  qsizetype written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::pwrite(FFd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written),
                               static_cast<off_t>(offset + static_cast<std::uint64_t>(written)));
    if (n < 0) {
      if (errno == EINTR) continue;
      FProblem = errno;
      return false;
    }
    written += n;
  }
  return true;
}

bool TReplacingFile::commit(QString* error) {
  // A writer never opened, or already committed or abandoned, has no descriptor and fails here.
  if (FFd < 0) return failText(FProblem != 0 ? FileErrorText(FProblem) : FileErrorText(EBADF), error);
  int problem = FProblem;
  // The data reaches the disk before the rename, so the name never points at data the disk lacks.
  // The first error in fsync, close and rename is the one reported.
  if (problem == 0 && ::fsync(FFd) != 0) problem = errno;
  if (::close(FFd) != 0 && problem == 0) problem = errno;
  // Reset even when close failed, so abandon does not close the descriptor a second time.
  FFd = -1;
  if (problem == 0 && ::rename(FTemp.constData(), EncodeFileName(FTarget).constData()) != 0) problem = errno;
  if (problem != 0) return fail(problem, error);
  // Cleared so a later abandon leaves the committed file alone.
  FTemp.clear();
  // Syncing the folder makes the rename itself durable; an empty folder part means the current
  // directory. A failure here is not reported.
  const int folder =
      ::open(EncodeFileName(FolderPart(FTarget).isEmpty() ? QStringLiteral(".") : FolderPart(FTarget)).constData(),
             O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return true;
}

QString TReplacingFile::errorText() const {
  return FProblem != 0 ? FileErrorText(FProblem) + QStringLiteral(": ") + FPath : QString();
}

// Safe to call repeatedly: the descriptor and the temporary name are cleared after use.
void TReplacingFile::abandon() {
  if (FFd >= 0) ::close(FFd);
  FFd = -1;
  if (!FTemp.isEmpty()) ::unlink(FTemp.constData());
  FTemp.clear();
}

bool WriteFileReplacing(const QString& path, const QByteArray& bytes, QString* error) {
  TReplacingFile file;
  if (!file.open(path, error)) return false;
  // The result is not checked here: a failed write sets FProblem, which commit reports.
  file.write(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  return file.commit(error);
}

}  // namespace bvx::speech
