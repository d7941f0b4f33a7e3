// The outputs without a sound device: the virtual null output renders exactly the frames of the
// virtual time that passed, the real-time null output keeps pace with the clock on its own
// thread, and the WAV output leaves a valid 16-bit file at every stop.

#include "audio/AudioOutput.h"
#include "common/Clock.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

using namespace bvx::audio;

namespace {

// Counts what the output asks for and writes a running frame number into every sample, so a
// test can see that frames come in order, none lost and none twice.
struct CountingRender {
  std::atomic<long long> frames{0};
  std::atomic<int> calls{0};
  std::atomic<int> largestBlock{0};
  int channels = 2;

  static void render(void* user, float* interleaved, int frames) noexcept {
    auto* self = static_cast<CountingRender*>(user);
    const long long first = self->frames.load();
    for (int i = 0; i < frames; ++i) {
      for (int c = 0; c < self->channels; ++c) interleaved[i * self->channels + c] = static_cast<float>((first + i) % 1000) / 32768.0f;
    }
    self->frames.store(first + frames);
    self->calls.fetch_add(1);
    if (frames > self->largestBlock.load()) self->largestBlock.store(frames);
  }
};

std::uint32_t u32At(const QByteArray& bytes, int at) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData() + at);
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint16_t u16At(const QByteArray& bytes, int at) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData() + at);
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::int16_t sampleAt(const QByteArray& wav, long long index) {
  return static_cast<std::int16_t>(u16At(wav, 44 + static_cast<int>(index * 2)));
}

// Checks a whole WAV file's header against its size and format; returns the frames it holds.
long long checkWavHeader(const QString& path, int sampleRate, int channels) {
  const QByteArray bytes = bvx::test::readFileBytes(path);
  EXPECT_GE(bytes.size(), 44);
  if (bytes.size() < 44) return -1;
  EXPECT_EQ(bytes.left(4), QByteArray("RIFF"));
  EXPECT_EQ(u32At(bytes, 4), static_cast<std::uint32_t>(bytes.size() - 8));
  EXPECT_EQ(bytes.mid(8, 8), QByteArray("WAVEfmt "));
  EXPECT_EQ(u32At(bytes, 16), 16u);
  EXPECT_EQ(u16At(bytes, 20), 1u);
  EXPECT_EQ(u16At(bytes, 22), channels);
  EXPECT_EQ(u32At(bytes, 24), static_cast<std::uint32_t>(sampleRate));
  EXPECT_EQ(u32At(bytes, 28), static_cast<std::uint32_t>(sampleRate * channels * 2));
  EXPECT_EQ(u16At(bytes, 32), channels * 2);
  EXPECT_EQ(u16At(bytes, 34), 16u);
  EXPECT_EQ(bytes.mid(36, 4), QByteArray("data"));
  EXPECT_EQ(u32At(bytes, 40), static_cast<std::uint32_t>(bytes.size() - 44));
  return (bytes.size() - 44) / (channels * 2);
}

}  // namespace

TEST(VirtualNullOutput, RendersExactlyTheFramesOfTheTimeAdvanced) {
  struct Case {
    const char* name;
    int sampleRate;
    int framesPerBlock;
    std::int64_t stepMs;
    std::int64_t totalMs;
  };
  const Case cases[] = {
      {"44.1 kHz in 5 ms steps (220.5 frames each)", 44100, 512, 5, 10'000},
      {"11025 Hz in 1 ms steps (11.025 frames each)", 11025, 512, 1, 2'000},
      {"22050 Hz in 7 ms steps, small blocks", 22050, 64, 7, 3'001},
      {"48 kHz, steps longer than a block", 48000, 256, 40, 5'000},
      {"three minutes at 44.1 kHz", 44100, 1024, 5, 180'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualClock clock;
    clock.setStepMs(c.stepMs);
    CountingRender counter;
    auto output = CreateVirtualNullOutput(clock);
    OutputFormat format{c.sampleRate, 2, c.framesPerBlock};
    QString error;
    ASSERT_TRUE(output->open(format, &CountingRender::render, &counter, &error)) << error.toStdString();
    EXPECT_EQ(format.sampleRate, c.sampleRate);
    clock.advanceMs(100);  // not started yet: nothing is rendered
    EXPECT_EQ(output->framesRendered(), 0);
    ASSERT_TRUE(output->start());
    // Odd advances that do not line up with the steps: after every one, the output has
    // rendered exactly floor(elapsed x rate / 1000) frames.
    std::int64_t elapsedMs = 0;
    std::int64_t advance = 1;
    while (elapsedMs < c.totalMs) {
      const std::int64_t ms = std::min(advance, c.totalMs - elapsedMs);
      clock.advanceMs(ms);
      elapsedMs += ms;
      ASSERT_EQ(output->framesRendered(), elapsedMs * c.sampleRate / 1000) << "after " << elapsedMs << " ms";
      advance = advance * 3 % 997 + 1;
    }
    EXPECT_EQ(counter.frames.load(), output->framesRendered());
    EXPECT_LE(counter.largestBlock.load(), c.framesPerBlock);
    output->close();
  }
}

TEST(VirtualNullOutput, TimeWhileStoppedIsNotRenderedAndNoFractionIsLost) {
  VirtualClock clock;
  CountingRender counter;
  auto output = CreateVirtualNullOutput(clock);
  OutputFormat format{44100, 2, 512};
  ASSERT_TRUE(output->open(format, &CountingRender::render, &counter, nullptr));
  ASSERT_TRUE(output->start());
  clock.advanceMs(3);  // 132.3 frames: 132 now, 0.3 owed
  EXPECT_EQ(output->framesRendered(), 132);
  output->stop();
  clock.advanceMs(1000);
  EXPECT_EQ(output->framesRendered(), 132);
  EXPECT_EQ(counter.frames.load(), 132);
  ASSERT_TRUE(output->start());
  ASSERT_TRUE(output->start());  // a second start changes nothing
  clock.advanceMs(7);  // 10 ms played in all: 441 frames
  EXPECT_EQ(output->framesRendered(), 441);
  output->close();
  clock.advanceMs(100);  // closed: unhooked from the clock
  EXPECT_EQ(counter.frames.load(), 441);
}

TEST(VirtualNullOutput, RejectsFormatsItCannotRender) {
  VirtualClock clock;
  auto output = CreateVirtualNullOutput(clock);
  const OutputFormat bad[] = {{0, 2, 512}, {44100, 0, 512}, {44100, 2, 0}, {-8000, 2, 512}};
  for (OutputFormat format : bad) {
    QString error;
    EXPECT_FALSE(output->open(format, &CountingRender::render, nullptr, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(output->start());
  }
}

TEST(NullOutput, RendersInRealTimeOnItsOwnThreadUntilStopped) {
  CountingRender counter;
  auto output = CreateNullOutput();
  OutputFormat format{8000, 2, 80};  // 10 ms blocks
  ASSERT_TRUE(output->open(format, &CountingRender::render, &counter, nullptr));
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(output->start());
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  output->stop();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const long long frames = output->framesRendered();
  EXPECT_EQ(frames, counter.frames.load());
  // Paced by the clock, not as fast as it can: about 0.4 s of frames, never more than the
  // time that passed plus one block rendered ahead.
  EXPECT_GT(frames, 8000 * 0.2);
  EXPECT_LE(frames, static_cast<long long>(8000 * seconds) + 80);
  // stop() has returned: the render function is not called any more.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(counter.frames.load(), frames);
  // It starts again after a stop.
  ASSERT_TRUE(output->start());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  output->close();
  EXPECT_GT(counter.frames.load(), frames);
}

TEST(WavFileOutput, WritesAValidClippedFileAtEveryStop) {
  const QString path = bvx::test::makeTempDir(QStringLiteral("wav")) + QStringLiteral("/out.wav");
  VirtualClock clock;
  // Values chosen to show the 16-bit conversion: exact 16-bit values come back unchanged,
  // louder ones are clipped.
  struct Source {
    long long frame = 0;
    static float valueOf(long long frame, int channel) {
      static const float values[] = {0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 1.7f, -3.0f, 100.0f / 32768.0f, -1.0f / 32768.0f};
      return channel == 0 ? values[frame % 9] : -values[(frame + 4) % 9];
    }
    static void render(void* user, float* interleaved, int frames) noexcept {
      auto* self = static_cast<Source*>(user);
      for (int i = 0; i < frames; ++i, ++self->frame) {
        interleaved[i * 2] = valueOf(self->frame, 0);
        interleaved[i * 2 + 1] = valueOf(self->frame, 1);
      }
    }
  } source;
  auto output = CreateWavFileOutput(path, &clock);
  OutputFormat format{22050, 2, 256};
  QString error;
  ASSERT_TRUE(output->open(format, &Source::render, &source, &error)) << error.toStdString();
  EXPECT_EQ(checkWavHeader(path, 22050, 2), 0);  // valid, empty, right after opening
  ASSERT_TRUE(output->start());
  clock.advanceMs(1000);
  output->stop();
  EXPECT_EQ(checkWavHeader(path, 22050, 2), 22050);  // valid at the stop, still open

  ASSERT_TRUE(output->start());
  clock.advanceMs(500);
  output->close();
  EXPECT_FALSE(output->lost());
  ASSERT_EQ(checkWavHeader(path, 22050, 2), 22050 + 11025);

  const QByteArray wav = bvx::test::readFileBytes(path);
  const auto expected = [](float value) -> int {
    const double scaled = static_cast<double>(value) * 32768.0;
    return scaled >= 32767 ? 32767 : scaled <= -32768 ? -32768 : static_cast<int>(std::lrint(scaled));
  };
  for (long long frame = 0; frame < 22050 + 11025; ++frame) {
    for (int channel = 0; channel < 2; ++channel) {
      ASSERT_EQ(sampleAt(wav, frame * 2 + channel), expected(Source::valueOf(frame, channel)))
          << "frame " << frame << " channel " << channel;
    }
  }
  EXPECT_EQ(sampleAt(wav, 3 * 2), 32767);   // 1.0
  EXPECT_EQ(sampleAt(wav, 5 * 2), 32767);   // 1.7
  EXPECT_EQ(sampleAt(wav, 6 * 2), -32768);  // -3.0

  // An independent reader agrees on the format and the length.
  QByteArray out;
  const int rc = bvx::test::runProgram(QStringLiteral("soxi"), {QStringLiteral("-s"), path}, &out);
  if (rc == -1) GTEST_SKIP() << "soxi is not installed (Debian package sox)";
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out.trimmed(), QByteArray::number(22050 + 11025));
}

TEST(WavFileOutput, RealTimeFileHoldsEveryRenderedFrame) {
  const QString path = bvx::test::makeTempDir(QStringLiteral("wav")) + QStringLiteral("/live.wav");
  CountingRender counter;
  counter.channels = 1;
  auto output = CreateWavFileOutput(path);
  OutputFormat format{16000, 1, 160};
  ASSERT_TRUE(output->open(format, &CountingRender::render, &counter, nullptr));
  ASSERT_TRUE(output->start());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  output->stop();
  const long long frames = output->framesRendered();
  EXPECT_GT(frames, 0);
  EXPECT_EQ(checkWavHeader(path, 16000, 1), frames);
  const QByteArray wav = bvx::test::readFileBytes(path);
  for (long long i = 0; i < frames; ++i) ASSERT_EQ(sampleAt(wav, i), i % 1000) << "frame " << i;
  output->close();
}

TEST(WavFileOutput, ReportsAFileThatCannotBeMade) {
  const QString folder = bvx::test::makeTempDir(QStringLiteral("wav"));
  const QString paths[] = {folder + QStringLiteral("/missing/out.wav"), folder};
  for (const QString& path : paths) {
    auto output = CreateWavFileOutput(path);
    OutputFormat format;
    QString error;
    EXPECT_FALSE(output->open(format, &CountingRender::render, nullptr, &error)) << path.toStdString();
    EXPECT_TRUE(error.contains(path)) << error.toStdString();
    EXPECT_FALSE(output->start());
  }
}

TEST(WavFileOutput, AFullDiskMarksTheOutputLost) {
  if (!QFile::exists(QStringLiteral("/dev/full"))) GTEST_SKIP() << "no /dev/full on this system";
  VirtualClock clock;
  auto output = CreateWavFileOutput(QStringLiteral("/dev/full"), &clock);
  OutputFormat format{8000, 2, 64};
  CountingRender counter;
  if (!output->open(format, &CountingRender::render, &counter, nullptr)) {
    // The header did not fit: failing at open is the clear answer too.
    SUCCEED();
    return;
  }
  ASSERT_TRUE(output->start());
  clock.advanceMs(2000);
  output->stop();
  EXPECT_TRUE(output->lost());
}
