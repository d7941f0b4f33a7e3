// The WAV-file output: what the mixer renders, as 16-bit PCM in a RIFF/WAVE file. The header's
// sizes are written again each time the output stops and when it closes, so the file is a valid
// WAV file at every stop, not only after a clean close.

#include "audio/output/ClockedOutput.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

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
    FFile = std::fopen(QFile::encodeName(FPath).constData(), "wb");
    if (!FFile) {
      if (error) *error = QStringLiteral("cannot create %1: %2").arg(FPath, QString::fromLocal8Bit(std::strerror(errno)));
      return false;
    }
    FChannels = format.channels;
    FSampleRate = format.sampleRate;
    FDataBytes = 0;
    FFailed.store(false);
    FBytes.assign(static_cast<size_t>(format.framesPerBlock) * static_cast<size_t>(format.channels) * 2, 0);
    if (!writeHeader()) {
      if (error) *error = QStringLiteral("cannot write %1: %2").arg(FPath, QString::fromLocal8Bit(std::strerror(errno)));
      closeSink();
      return false;
    }
    return true;
  }

  void consume(const float* interleaved, int frames) noexcept override {
    if (!FFile || FFailed.load(std::memory_order_relaxed)) return;
    const size_t samples = static_cast<size_t>(frames) * static_cast<size_t>(FChannels);
    for (size_t i = 0; i < samples; ++i) {
      putU16(&FBytes[i * 2], static_cast<std::uint16_t>(toPcm16(interleaved[i])));
    }
    const size_t bytes = samples * 2;
    if (std::fwrite(FBytes.data(), 1, bytes, FFile) != bytes) {
      FFailed.store(true, std::memory_order_relaxed);
      return;
    }
    FDataBytes += static_cast<std::int64_t>(bytes);
  }

  void pause() override {
    if (FFile && !writeHeader()) FFailed.store(true);
  }

  void closeSink() override {
    if (!FFile) return;
    pause();
    if (std::fclose(FFile) != 0) FFailed.store(true);
    FFile = nullptr;
  }

  bool failed() const override { return FFailed.load(std::memory_order_relaxed); }

 private:
  // Writes the header with the sizes of what is in the file now, then goes back to its end.
  bool writeHeader() {
    const std::uint32_t blockAlign = static_cast<std::uint32_t>(FChannels) * 2;
    // A RIFF size field holds 32 bits; a longer recording keeps its samples and says the most
    // the header can say (readers then take the data chunk to the end of the file).
    const std::int64_t maxData = (0xFFFFFFFFLL - 36) / blockAlign * blockAlign;
    const auto dataBytes = static_cast<std::uint32_t>(std::min(FDataBytes, maxData));
    unsigned char header[kHeaderBytes];
    std::memcpy(header, "RIFF", 4);
    putU32(header + 4, 36 + dataBytes);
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
    putU32(header + 40, dataBytes);
    if (std::fseek(FFile, 0, SEEK_SET) != 0) return false;
    if (std::fwrite(header, 1, kHeaderBytes, FFile) != kHeaderBytes) return false;
    if (fseeko(FFile, 0, SEEK_END) != 0) return false;
    return std::fflush(FFile) == 0;
  }

  QString FPath;
  std::FILE* FFile = nullptr;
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
