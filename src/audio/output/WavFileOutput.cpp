// The WAV-file output: what the mixer renders, as 16-bit PCM in a RIFF/WAVE file. The header's
// sizes follow every block, so the file is a valid WAV file at every moment, not only after a
// clean close.

#include "audio/output/ClockedOutput.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/FileNames.h"

namespace bvx::audio {

namespace {

constexpr std::uint32_t kHeaderBytes = 44;

void putU16(unsigned char* at, std::uint32_t value) {
  at[0] = static_cast<unsigned char>(value & 0xFF);
  at[1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}

void putU32(unsigned char* at, std::uint32_t value) {
  putU16(at, value & 0xFFFF);
  putU16(at + 2, value >> 16);
}

// Float samples are nominally -1..1 with 1.0 = 32768, so 16-bit sources come back unchanged;
// anything louder is clipped.
std::int16_t toPcm16(float sample) {
  const float scaled = sample * 32768.0f;
  if (!(scaled > -32768.0f)) return -32768;  // also NaN
  if (scaled >= 32767.0f) return 32767;
  return static_cast<std::int16_t>(std::lrint(scaled));
}

class WavFileSink final : public BlockSink {
 public:
  explicit WavFileSink(QString path) : FPath(std::move(path)) {}
  ~WavFileSink() override { closeSink(); }

  bool openSink(const OutputFormat& format, QString* error) override {
    closeSink();
    // Opened by its bytes; a folder, a FIFO or a device under the name is refused, never
    // truncated or written.
    const QByteArray name = EncodeFileName(FPath);
    FFd = ::open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    struct stat info {};
    int problem = FFd < 0 ? errno : 0;
    if (FFd >= 0 && (::fstat(FFd, &info) != 0 || !S_ISREG(info.st_mode))) problem = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    if (problem == 0 && ::ftruncate(FFd, 0) != 0) problem = errno;
    if (problem != 0) {
      if (error) {
        *error = QStringLiteral("cannot create the WAV file %1: %2")
                     .arg(FPath, problem == EINVAL ? QStringLiteral("not a regular file") : FileErrorText(problem));
      }
      if (FFd >= 0) ::close(FFd);
      FFd = -1;
      return false;
    }
    ::fcntl(FFd, F_SETFL, ::fcntl(FFd, F_GETFL) & ~O_NONBLOCK);
    FChannels = format.channels;
    FSampleRate = format.sampleRate;
    FDataBytes = 0;
    FFailed.store(false);
    FBytes.assign(static_cast<size_t>(format.framesPerBlock) * static_cast<size_t>(format.channels) * 2, 0);
    if (!writeHeader()) {
      if (error) *error = QStringLiteral("cannot write the WAV file %1: %2").arg(FPath, FileErrorText(errno));
      closeSink();
      return false;
    }
    return true;
  }

  // Each block goes straight to the file and the header's sizes follow it, so a render cut
  // short at any moment (a signal, a crash, a full disk) leaves a WAV file whose header says
  // what it holds.
  void consume(const float* interleaved, int frames) noexcept override {
    if (FFd < 0 || FFailed.load(std::memory_order_relaxed)) return;
    const size_t samples = static_cast<size_t>(frames) * static_cast<size_t>(FChannels);
    for (size_t i = 0; i < samples; ++i) {
      putU16(&FBytes[i * 2], static_cast<std::uint16_t>(toPcm16(interleaved[i])));
    }
    const size_t bytes = samples * 2;
    if (!writeAt(FBytes.data(), bytes, kHeaderBytes + FDataBytes)) {
      // What did get written stays out of the header: the file keeps whole frames only.
      FFailed.store(true, std::memory_order_relaxed);
      return;
    }
    FDataBytes += static_cast<std::int64_t>(bytes);
    if (!writeSizes()) FFailed.store(true, std::memory_order_relaxed);
  }

  void pause() override {
    if (FFd >= 0 && !FFailed.load() && !writeSizes()) FFailed.store(true);
  }

  void closeSink() override {
    if (FFd < 0) return;
    pause();
    if (::close(FFd) != 0) FFailed.store(true);
    FFd = -1;
  }

  bool failed() const override { return FFailed.load(std::memory_order_relaxed); }

 private:
  bool writeAt(const void* data, size_t length, std::int64_t offset) noexcept {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (length > 0) {
      const ssize_t put = ::pwrite(FFd, bytes, length, offset);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      bytes += put;
      offset += put;
      length -= static_cast<size_t>(put);
    }
    return true;
  }

  // The data size as the header can say it: a RIFF size field holds 32 bits; a longer
  // recording keeps its samples and says the most the header can say (readers then take the
  // data chunk to the end of the file).
  std::uint32_t headerDataBytes() const {
    const std::uint32_t blockAlign = static_cast<std::uint32_t>(FChannels) * 2;
    const std::int64_t maxData = (0xFFFFFFFFLL - 36) / blockAlign * blockAlign;
    return static_cast<std::uint32_t>(std::min(FDataBytes, maxData));
  }

  bool writeSizes() noexcept {
    unsigned char riffSize[4];
    unsigned char dataSize[4];
    putU32(riffSize, 36 + headerDataBytes());
    putU32(dataSize, headerDataBytes());
    return writeAt(riffSize, 4, 4) && writeAt(dataSize, 4, 40);
  }

  bool writeHeader() {
    const std::uint32_t blockAlign = static_cast<std::uint32_t>(FChannels) * 2;
    unsigned char header[kHeaderBytes];
    std::memcpy(header, "RIFF", 4);
    putU32(header + 4, 36 + headerDataBytes());
    std::memcpy(header + 8, "WAVE", 4);
    std::memcpy(header + 12, "fmt ", 4);
    putU32(header + 16, 16);
    putU16(header + 20, 1);  // PCM
    putU16(header + 22, static_cast<std::uint32_t>(FChannels));
    putU32(header + 24, static_cast<std::uint32_t>(FSampleRate));
    putU32(header + 28, static_cast<std::uint32_t>(FSampleRate) * blockAlign);
    putU16(header + 32, blockAlign);
    putU16(header + 34, 16);
    std::memcpy(header + 36, "data", 4);
    putU32(header + 40, headerDataBytes());
    return writeAt(header, kHeaderBytes, 0);
  }

  QString FPath;
  int FFd = -1;
  int FChannels = 2;
  int FSampleRate = 44100;
  std::int64_t FDataBytes = 0;
  std::vector<unsigned char> FBytes;
  std::atomic<bool> FFailed{false};
};

}  // namespace

std::unique_ptr<AudioOutput> CreateWavFileOutput(const QString& path, VirtualClock* clock) {
  return std::make_unique<ClockedOutput>(std::make_unique<WavFileSink>(path), clock);
}

}  // namespace bvx::audio
