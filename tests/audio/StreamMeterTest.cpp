// The level meter of a playing stream: peak and mean of what it puts on the air after its volume,
// pan and slides and before the master volume, for stereo, one-sided and mono files at the
// output's rate and resampled, with resets falling on block boundaries, and paused stretches
// that do not count.

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <cmath>
#include <limits>
#include <thread>

#include "AudioFiles.h"
#include "EngineTestSupport.h"
#include "TestSupport.h"
#include "audio/AudioSystem.h"

using namespace bvx::audio;
using bvx::test::VirtualRig;
namespace fixtures = bvx::test::audio;

namespace {

constexpr double kToleranceDb = 0.1;
// 441 Hz puts a sample on every crest at 44.1 kHz and 22.05 kHz, so the peak is the amplitude.
constexpr double kToneHz = 441.0;

double dbfs(double linear) { return 20.0 * std::log10(linear); }

QString toneFile(int sampleRate, int channels, double amplitude, fixtures::Piece::Side side = fixtures::Piece::Side::Both) {
  QString error;
  const QString path =
      fixtures::audioFile(fixtures::AudioType::Wav,
                          fixtures::Signal(sampleRate, channels).tone(3.0, amplitude, kToneHz, side), &error);
  EXPECT_FALSE(path.isEmpty()) << error.toStdString();
  return path;
}

StreamMeter meterOf(AudioSystem& audio, StreamId stream) {
  const Result<StreamMeter> meter = audio.streamMeter(stream);
  EXPECT_TRUE(meter) << meter.error;
  return meter.value;
}

}  // namespace

TEST(StreamMeter, DbfsOfTotals) {
  const double minusInf = -std::numeric_limits<double>::infinity();
  EXPECT_EQ(MeterPeakDbfs(StreamMeter{}), minusInf);
  EXPECT_EQ(MeterMeanDbfs(StreamMeter{}), minusInf);
  EXPECT_EQ(MeterPeakDbfs(StreamMeter{0, 0, 100}), minusInf) << "silence measured";
  EXPECT_EQ(MeterMeanDbfs(StreamMeter{0, 0, 100}), minusInf);
  EXPECT_NEAR(MeterPeakDbfs(StreamMeter{1.0f, 100, 100}), 0.0, 1e-9);
  EXPECT_NEAR(MeterMeanDbfs(StreamMeter{1.0f, 100, 100}), 0.0, 1e-9);
  EXPECT_NEAR(MeterPeakDbfs(StreamMeter{0.5f, 25, 100}), dbfs(0.5), 1e-6);
  EXPECT_NEAR(MeterMeanDbfs(StreamMeter{0.5f, 25, 100}), dbfs(0.5), 1e-9);
}

TEST(StreamMeter, MeasuresWhatTheStreamPutsOnTheAir) {
  using Side = fixtures::Piece::Side;
  struct Case {
    const char* name;
    int sampleRate;
    int channels;
    Side side;
    float volume;
    float pan;
    float masterVolume;
  };
  const Case cases[] = {
      {"stereo at unity", 44100, 2, Side::Both, 1.0f, 0.0f, 1.0f},
      {"stereo at half volume", 44100, 2, Side::Both, 0.5f, 0.0f, 1.0f},
      {"stereo above unity", 44100, 2, Side::Both, 1.5f, 0.0f, 1.0f},
      {"panned hard right", 44100, 2, Side::Both, 1.0f, 1.0f, 1.0f},
      {"panned half left at half volume", 44100, 2, Side::Both, 0.5f, -0.5f, 1.0f},
      {"tone on the left channel only", 44100, 2, Side::Left, 1.0f, 0.0f, 1.0f},
      {"mono to both sides at its own level", 44100, 1, Side::Both, 1.0f, 0.0f, 1.0f},
      {"mono resampled from 22.05 kHz", 22050, 1, Side::Both, 0.8f, 0.0f, 1.0f},
      {"stereo resampled from 48 kHz", 48000, 2, Side::Both, 1.0f, 0.0f, 1.0f},
      {"the master volume is not the stream's", 44100, 2, Side::Both, 1.0f, 0.0f, 0.25f},
  };
  const double amplitude = 0.5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString file = toneFile(c.sampleRate, c.channels, amplitude, c.side);
    VirtualRig rig(false);
    AudioSystem& audio = rig.audio;
    ASSERT_TRUE(audio.initDevice(1, 44100));
    ASSERT_TRUE(audio.setOutputVolume(1, c.masterVolume));
    const Result<StreamId> created = audio.createFileStream(file, 0, 1);
    ASSERT_TRUE(created) << created.error;
    const StreamId stream = created.value;
    ASSERT_TRUE(audio.setStreamAttribute(stream, StreamAttribute::Volume, c.volume));
    ASSERT_TRUE(audio.setStreamAttribute(stream, StreamAttribute::Pan, c.pan));
    ASSERT_TRUE(audio.streamPlay(stream, false));
    rig.clock.advanceMs(1500);

    const bool leftCarries = c.channels == 1 || c.side != Side::Right;
    const bool rightCarries = c.channels == 1 || c.side != Side::Left;
    const double leftGain = c.volume * (c.pan > 0 ? 1.0 - c.pan : 1.0) * (leftCarries ? 1.0 : 0.0);
    const double rightGain = c.volume * (c.pan < 0 ? 1.0 + c.pan : 1.0) * (rightCarries ? 1.0 : 0.0);
    const double crest = amplitude * 32767.0 / 32768.0;
    const double expectedPeak = crest * std::max(leftGain, rightGain);
    // A sine's mean square is half its crest squared; the mean runs over both channels.
    const double expectedMeanSquare = crest * crest / 2.0 * (leftGain * leftGain + rightGain * rightGain) / 2.0;

    const StreamMeter meter = meterOf(audio, stream);
    EXPECT_NEAR(MeterPeakDbfs(meter), dbfs(expectedPeak), kToleranceDb);
    EXPECT_NEAR(MeterMeanDbfs(meter), 10.0 * std::log10(expectedMeanSquare), kToleranceDb);
    // Two samples per output frame played, within a block of the time played.
    EXPECT_NEAR(static_cast<double>(meter.samples), 2.0 * 44100 * 1.5, 2.0 * 2048);
    audio.freeStream(stream);
    audio.freeDevice(1);
  }
}

TEST(StreamMeter, ResetAndPauseDecideWhatCounts) {
  const QString file = toneFile(44100, 2, 0.5);
  VirtualRig rig(false);
  AudioSystem& audio = rig.audio;
  ASSERT_TRUE(audio.initDevice(1, 44100));
  const StreamId stream = audio.createFileStream(file, 0, 1).value;
  ASSERT_NE(stream, 0u);

  EXPECT_EQ(meterOf(audio, stream).samples, 0) << "a new stream has measured nothing";
  ASSERT_TRUE(audio.streamPlay(stream, false));
  rig.clock.advanceMs(500);
  EXPECT_NEAR(MeterPeakDbfs(meterOf(audio, stream)), dbfs(0.5), kToleranceDb);

  // The reset and the lower volume reach the mixer at the same block: from the moment the
  // reset returns, nothing from the louder stretch may show.
  {
    AudioSystem::CommandBatch batch(audio);
    ASSERT_TRUE(audio.setStreamAttribute(stream, StreamAttribute::Volume, 0.5f));
    ASSERT_TRUE(audio.resetStreamMeter(stream));
  }
  EXPECT_EQ(meterOf(audio, stream).samples, 0) << "before the next block";
  rig.clock.advanceMs(500);
  const StreamMeter afterReset = meterOf(audio, stream);
  EXPECT_NEAR(MeterPeakDbfs(afterReset), dbfs(0.25), kToleranceDb);
  EXPECT_NEAR(MeterMeanDbfs(afterReset), dbfs(0.25 / std::sqrt(2.0)), kToleranceDb);
  EXPECT_NEAR(static_cast<double>(afterReset.samples), 2.0 * 44100 * 0.5, 2.0 * 2048);

  // Paused, the stream puts nothing on the air and its meter stands still.
  ASSERT_TRUE(audio.streamPause(stream));
  rig.clock.advanceMs(50);
  const StreamMeter paused = meterOf(audio, stream);
  rig.clock.advanceMs(700);
  const StreamMeter stillPaused = meterOf(audio, stream);
  EXPECT_EQ(stillPaused.samples, paused.samples);
  EXPECT_EQ(stillPaused.sumSquares, paused.sumSquares);
  ASSERT_TRUE(audio.streamPlay(stream, false));
  rig.clock.advanceMs(500);
  EXPECT_GT(meterOf(audio, stream).samples, paused.samples + 2 * 44100 / 4);
  EXPECT_NEAR(MeterMeanDbfs(meterOf(audio, stream)), dbfs(0.25 / std::sqrt(2.0)), kToleranceDb);

  // A meter reset while paused reads nothing until the stream plays again.
  ASSERT_TRUE(audio.streamPause(stream));
  ASSERT_TRUE(audio.resetStreamMeter(stream));
  rig.clock.advanceMs(300);
  EXPECT_EQ(meterOf(audio, stream).samples, 0);
  audio.freeStream(stream);
  audio.freeDevice(1);
}

TEST(StreamMeter, SilenceReadsMinusInfinityAndBadHandlesAreRefused) {
  VirtualRig rig(false);
  AudioSystem& audio = rig.audio;
  ASSERT_TRUE(audio.initDevice(1, 44100));
  const QString dir = bvx::test::makeTempDir(QStringLiteral("meter"));
  const StreamId silent = audio.createFileStream(bvx::test::makeSilentWav(dir, QStringLiteral("s.wav"), 44100), 0, 1).value;
  ASSERT_NE(silent, 0u);
  ASSERT_TRUE(audio.streamPlay(silent, false));
  rig.clock.advanceMs(500);
  const StreamMeter meter = meterOf(audio, silent);
  EXPECT_GT(meter.samples, 0);
  EXPECT_EQ(MeterPeakDbfs(meter), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(MeterMeanDbfs(meter), -std::numeric_limits<double>::infinity());

  const StreamId measuring = audio.createFileStream(toneFile(44100, 2, 0.5), StreamDecodeOnly, 0).value;
  ASSERT_NE(measuring, 0u);
  EXPECT_EQ(audio.streamMeter(measuring).error, AE_DECODE);
  EXPECT_EQ(audio.resetStreamMeter(measuring).error, AE_DECODE);
  EXPECT_EQ(audio.streamMeter(987654).error, AE_HANDLE);
  EXPECT_EQ(audio.resetStreamMeter(987654).error, AE_HANDLE);
  audio.freeStream(measuring);
  audio.freeStream(silent);
  audio.freeDevice(1);
}

// On a real-time output the mixer runs on its own thread while the caller reads: a reset that
// has returned must never let a frame from before it show, however the two interleave.
TEST(StreamMeter, RealTimeOutputNeverShowsFramesFromBeforeAReset) {
  const QString file = toneFile(44100, 2, 0.5);
  OutputChoice choice;
  choice.kind = OutputKind::Null;
  AudioSystem audio(RealClock(), choice);
  ASSERT_TRUE(audio.initDevice(1, 44100));
  const StreamId stream = audio.createFileStream(file, 0, 1).value;
  ASSERT_NE(stream, 0u);
  ASSERT_TRUE(audio.streamUpdate(stream));
  ASSERT_TRUE(audio.streamPlay(stream, false));
  QElapsedTimer waited;
  waited.start();
  while (meterOf(audio, stream).samples < 2 * 4410 && waited.elapsed() < 3000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GE(meterOf(audio, stream).samples, 2 * 4410) << "the real-time output plays";
  EXPECT_NEAR(MeterPeakDbfs(meterOf(audio, stream)), dbfs(0.5), kToleranceDb);

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const float volume = round % 2 == 0 ? 0.25f : 1.0f;
    {
      AudioSystem::CommandBatch batch(audio);
      ASSERT_TRUE(audio.setStreamAttribute(stream, StreamAttribute::Volume, volume));
      ASSERT_TRUE(audio.resetStreamMeter(stream));
    }
    QElapsedTimer reading;
    reading.start();
    std::int64_t lastSamples = 0;
    while (reading.elapsed() < 400) {
      const StreamMeter meter = meterOf(audio, stream);
      ASSERT_GE(meter.samples, lastSamples) << "totals only grow between resets";
      lastSamples = meter.samples;
      // A louder frame from before would raise the peak; a quieter one would pull the mean down
      // (measured once whole periods make it steady: 200 ms hold 88 of them).
      if (meter.samples > 0) {
        ASSERT_LE(MeterPeakDbfs(meter), dbfs(0.5 * volume) + kToleranceDb);
      }
      if (meter.samples >= 2 * 8820) {
        ASSERT_NEAR(MeterMeanDbfs(meter), dbfs(0.5 * volume / std::sqrt(2.0)), kToleranceDb);
      }
    }
    EXPECT_GE(lastSamples, 2 * 8820);
  }
  audio.freeStream(stream);
  audio.freeDevice(1);
}
