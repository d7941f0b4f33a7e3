// Playback that is true for every file a shop has: every sample rate keeps its length and pitch
// through the WAV output and through the sound device, every channel layout is mixed down to
// stereo as ffmpeg mixes it, every play ends (whatever its marks' arithmetic gives), two audio
// systems play side by side, and a sound server that freezes is reported as a lost device.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cmath>
#include <cstring>
#include <functional>

#include "AudioFiles.h"
#include "EngineTestSupport.h"
#include "PulseServer.h"
#include "SignalMeasure.h"
#include "TestSupport.h"
#include "audio/BAudioEngine.h"

using namespace bvx::audio;
namespace fixtures = bvx::test::audio;

namespace {

using bvx::test::runEventsUntil;

// What an engine told, in order, with the times on its clock.
class EngineEvents {
 public:
  EngineEvents(TBAudioEngine& engine, ClockService& clock) : FClock(clock) {
    engine.OnPlayStart = [this](TBAudioEngine*) { add(QStringLiteral("start")); };
    engine.OnEndPos = [this](TBAudioEngine*) { add(QStringLiteral("end-pos")); };
    engine.OnPlayStop = [this](TBAudioEngine*) { add(QStringLiteral("stop")); };
    engine.OnPlayStateChange = [this](TBAudioEngine*, TPlayState state) {
      add(QStringLiteral("state%1").arg(static_cast<int>(state)));
    };
    engine.OnError = [this](TBAudioEngine*, int code, const QString&, const QString&) {
      add(QStringLiteral("error %1").arg(code));
    };
  }
  QStringList names;
  std::vector<std::int64_t> atMs;
  int count(const QString& name) const { return static_cast<int>(names.count(name)); }
  void clear() {
    names.clear();
    atMs.clear();
  }

 private:
  void add(const QString& name) {
    names << name;
    atMs.push_back(FClock.steadyMs());
  }
  ClockService& FClock;
};

// A sine of `seconds` at `frequencyHz` on every channel, as a 16-bit WAV at `sampleRate`.
QString makeToneWav(const QString& dir, int sampleRate, int channels, double seconds, double frequencyHz) {
  const auto frames = static_cast<std::int64_t>(std::llround(seconds * sampleRate));
  std::vector<std::int16_t> samples(static_cast<std::size_t>(frames * channels));
  for (std::int64_t i = 0; i < frames; ++i) {
    const auto value = static_cast<std::int16_t>(std::lrint(16000.0 * std::sin(2 * M_PI * frequencyHz * i / sampleRate)));
    for (int c = 0; c < channels; ++c) samples[static_cast<std::size_t>(i * channels + c)] = value;
  }
  const QString path = dir + QStringLiteral("/tone-%1-%2.wav").arg(sampleRate).arg(channels);
  return fixtures::writeWavFile(path, samples, sampleRate, channels) ? path : QString();
}

// Where the sound lies in a channel (first and last sample above a quarter of the tone's level)
// and its frequency over the middle of it.
struct Heard {
  double seconds = 0;
  double frequencyHz = 0;
};
Heard measure(const std::vector<double>& channel, int sampleRate) {
  Heard heard;
  const long long first = bvx::test::FirstAbove(channel, 0.12);
  long long last = -1;
  for (long long i = static_cast<long long>(channel.size()) - 1; i >= 0; --i) {
    if (std::fabs(channel[static_cast<std::size_t>(i)]) > 0.12) {
      last = i;
      break;
    }
  }
  if (first < 0 || last <= first) return heard;
  heard.seconds = static_cast<double>(last - first) / sampleRate;
  const auto margin = static_cast<std::size_t>(sampleRate / 10);
  heard.frequencyHz = bvx::test::ToneFrequencyHz(channel, sampleRate, static_cast<std::size_t>(first) + margin,
                                                 static_cast<std::size_t>(last - first) - 2 * margin);
  return heard;
}

const int kRates[] = {1000, 4000, 8000, 11025, 22050, 96000, 384000};
// A tone every rate can carry: an eighth of the rate, at most 440 Hz.
double toneFor(int sampleRate) { return std::min(440.0, sampleRate / 8.0); }

class PlaybackTest : public ::testing::Test {
 protected:
  QString dir = bvx::test::makeTempDir(QStringLiteral("playback"));
};

TEST_F(PlaybackTest, EveryRateKeepsItsLengthAndPitchIntoAWavFile) {
  for (int rate : kRates) {
    SCOPED_TRACE(rate);
    const QString file = makeToneWav(dir, rate, 1, 1.0, toneFor(rate));
    ASSERT_FALSE(file.isEmpty());
    const QString out = dir + QStringLiteral("/out-%1.wav").arg(rate);
    {
      VirtualClock clock;
      OutputChoice choice;
      choice.kind = OutputKind::WavFile;
      choice.wavPath = out;
      AudioSystem audio(clock, choice);
      TBAudioEngine engine(nullptr, audio);
      ASSERT_TRUE(engine.Init_Player(1, 1));
      EngineEvents events(engine, clock);
      ASSERT_TRUE(engine.Open(file));
      ASSERT_TRUE(engine.Play());
      ASSERT_TRUE(clock.advanceUntil([&] { return events.count(QStringLiteral("state0")) > 0; }, 3000))
          << "the play never ended: " << events.names.join(QLatin1Char(' ')).toStdString();
      EXPECT_EQ(events.count(QStringLiteral("end-pos")), 1);
      clock.advanceMs(100);
    }
    std::vector<std::int16_t> samples;
    int outRate = 0;
    int outChannels = 0;
    ASSERT_TRUE(fixtures::decodeWithFfmpegTool(out, &samples, &outRate, &outChannels));
    const Heard heard = measure(bvx::test::ChannelOf(samples, outChannels, 0), outRate);
    EXPECT_NEAR(heard.seconds, 1.0, 0.004);
    EXPECT_NEAR(heard.frequencyHz, toneFor(rate), toneFor(rate) * 0.002);
    // Mono reaches both sides alike.
    const Heard right = measure(bvx::test::ChannelOf(samples, outChannels, 1), outRate);
    EXPECT_NEAR(right.seconds, heard.seconds, 0.0001);
  }
}

TEST_F(PlaybackTest, EveryRateKeepsItsLengthAndPitchThroughTheSoundServer) {
  QString why;
  if (!bvx::test::PulseServer::isAvailable(&why)) GTEST_SKIP() << why.toStdString();
  bvx::test::PulseServer server;
  QString error;
  ASSERT_TRUE(server.start(&error)) << error.toStdString();
  AudioSystem audio(RealClock());
  TBAudioEngine engine(nullptr, audio);
  ASSERT_TRUE(engine.Init_Player(1, 1));
  EngineEvents events(engine, RealClock());
  for (int rate : kRates) {
    SCOPED_TRACE(rate);
    const QString file = makeToneWav(dir, rate, 2, 1.0, toneFor(rate));
    ASSERT_TRUE(engine.Open(file));
    auto recording = server.startRecording(bvx::test::PulseServer::kSampleRate * 2, &error);
    ASSERT_TRUE(recording) << error.toStdString();
    events.clear();
    ASSERT_TRUE(engine.Play());
    EXPECT_TRUE(runEventsUntil([&] { return events.count(QStringLiteral("state0")) > 0; }, 5000))
        << events.names.join(QLatin1Char(' ')).toStdString();
    const std::vector<std::int16_t> samples = recording->wait();
    ASSERT_FALSE(samples.empty()) << recording->error().toStdString();
    const Heard heard = measure(bvx::test::ChannelOf(samples, 2, 0), bvx::test::PulseServer::kSampleRate);
    EXPECT_NEAR(heard.seconds, 1.0, 0.01);
    EXPECT_NEAR(heard.frequencyHz, toneFor(rate), toneFor(rate) * 0.005);
  }
  engine.Close();
}

// Interleaved samples where every channel carries its own pattern, so a matrix that takes the
// wrong channel, or drops one, shows in every frame.
std::vector<std::int16_t> channelPatterns(int channels, int frames) {
  std::vector<std::int16_t> samples(static_cast<std::size_t>(frames * channels));
  for (int i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      const double value = 9000.0 * std::sin(2 * M_PI * (200.0 + 150.0 * c) * i / 44100.0 + c);
      samples[static_cast<std::size_t>(i * channels + c)] = static_cast<std::int16_t>(std::lrint(value));
    }
  }
  return samples;
}

TEST_F(PlaybackTest, EveryChannelLayoutIsMixedDownAsFfmpegMixesIt) {
  struct Case {
    const char* name;
    int channels;
    int onlyChannel;  // -1: every channel sounds; otherwise only this one does
  };
  const Case cases[] = {
      {"mono", 1, -1},        {"stereo", 2, -1},          {"3.0", 3, -1},
      {"quad", 4, -1},        {"5.1 centre only", 6, 2},  {"5.1 rear left only", 6, 4},
      {"5.1 all", 6, -1},     {"7.1 all", 8, -1},
  };
  const int frames = 44100 / 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::int16_t> samples = channelPatterns(c.channels, frames);
    if (c.onlyChannel >= 0) {
      for (int i = 0; i < frames; ++i) {
        for (int ch = 0; ch < c.channels; ++ch) {
          if (ch != c.onlyChannel) samples[static_cast<std::size_t>(i * c.channels + ch)] = 0;
        }
      }
    }
    const QString file = dir + QStringLiteral("/layout-%1.wav").arg(QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-')));
    ASSERT_TRUE(fixtures::writeWavFile(file, samples, 44100, c.channels));

    // ffmpeg's own downmix to 16-bit stereo is the reference; a mono file is ours to put on both
    // sides at its own level.
    std::vector<std::int16_t> expected;
    if (c.channels == 1) {
      for (std::int16_t value : samples) expected.insert(expected.end(), {value, value});
    } else {
      QByteArray out;
      ASSERT_EQ(bvx::test::runProgram(QStringLiteral("ffmpeg"),
                                      {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), file,
                                       QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-f"),
                                       QStringLiteral("s16le"), QStringLiteral("-")},
                                      &out),
                0);
      expected.resize(static_cast<std::size_t>(out.size()) / 2);
      std::memcpy(expected.data(), out.constData(), expected.size() * 2);
    }
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(frames) * 2);

    bvx::test::VirtualRig rig;
    TBAudioEngine engine(nullptr, rig.audio);
    ASSERT_TRUE(engine.Init_Player(1, 1));
    ASSERT_TRUE(engine.Open(file));
    EXPECT_EQ(engine.Duration(), std::int64_t{frames} * c.channels * 2) << "positions count the file's channels";
    ASSERT_TRUE(engine.Play());
    rig.clock.advanceMs(600);
    ASSERT_GE(rig.frames(), frames);
    int worst = 0;
    for (int i = 0; i < frames; ++i) {
      for (int side = 0; side < 2; ++side) {
        const float got = (*rig.captured)[static_cast<std::size_t>(i) * 2 + static_cast<std::size_t>(side)] * 32768.0f;
        worst = std::max(worst, static_cast<int>(std::fabs(got - expected[static_cast<std::size_t>(i * 2 + side)])));
      }
    }
    EXPECT_LE(worst, 1) << "samples differ from ffmpeg's downmix by up to " << worst;
    engine.Close();
  }
}

// ---- every play ends ----

// A WAV file whose header is whole and which holds no samples (what the online synthesis
// writes for an empty session).
QString makeHeaderOnlyWav(const QString& dir) {
  const QString path = dir + QStringLiteral("/empty-session.wav");
  return fixtures::writeWavFile(path, {}, 16000, 1) ? path : QString();
}

TEST_F(PlaybackTest, EveryPlayEndsWhateverItsMarksSay) {
  const QString threeSeconds = bvx::test::makeConstantWav(dir, QStringLiteral("three.wav"), 3.0, 4000);
  const QString shortFile = bvx::test::makeConstantWav(dir, QStringLiteral("short.wav"), 0.03, 4000);
  const QString headerOnly = makeHeaderOnlyWav(dir);
  ASSERT_FALSE(headerOnly.isEmpty());
  struct Case {
    const char* name;
    QString file;
    std::function<bool(TBAudioEngine&)> play;
    std::function<void(TBAudioEngine&)> during;  // done 200 ms into the play
  };
  const auto whole = [](TBAudioEngine& e) { return e.Play(); };
  const auto from = [](double start, double end) {
    return [start, end](TBAudioEngine& e) { return e.PlayFrom(start, end); };
  };
  const Case cases[] = {
      {"shorter than the end mark's lead", shortFile, whole, nullptr},
      {"a header and no samples", headerOnly, whole, nullptr},
      {"a header and no samples, between points", headerOnly, from(0.5, 1.0), nullptr},
      {"start at the end", threeSeconds, from(3.0, 0), nullptr},
      {"start past the end", threeSeconds, from(7.5, 0), nullptr},
      {"end before the start", threeSeconds, from(2.0, 1.0), nullptr},
      {"negative end", threeSeconds, from(1.0, -0.01), nullptr},
      {"jump past the end mark", threeSeconds, whole,
       [](TBAudioEngine& e) { e.SetPositionSecondFloat(2.98); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bvx::test::VirtualRig rig(false);
    TBAudioEngine engine(nullptr, rig.audio);
    ASSERT_TRUE(engine.Init_Player(1, 1));
    EngineEvents events(engine, rig.clock);
    ASSERT_TRUE(engine.Open(c.file));
    // No handler stops the play at its end position: the play must end by itself all the same.
    ASSERT_TRUE(c.play(engine));
    if (c.during) {
      rig.clock.advanceMs(200);
      c.during(engine);
    }
    EXPECT_TRUE(rig.clock.advanceUntil([&] { return events.count(QStringLiteral("state0")) > 0; }, 5000))
        << events.names.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(events.count(QStringLiteral("end-pos")), 1) << events.names.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(engine.PlayState(), PS_STOPPED);
    EXPECT_EQ(events.names.last(), QStringLiteral("state0"));

    // The engine plays the next file normally.
    events.clear();
    ASSERT_TRUE(engine.Open(threeSeconds));
    ASSERT_TRUE(engine.Play());
    rig.clock.advanceMs(3200);
    EXPECT_EQ(events.names, (QStringList{QStringLiteral("state1"), QStringLiteral("start"), QStringLiteral("end-pos"),
                                         QStringLiteral("state0")}))
        << "the next play";
  }
}

// ---- two systems side by side ----

TEST_F(PlaybackTest, TwoSystemsPlaySideBySide) {
  const QString file = bvx::test::makeConstantWav(dir, QStringLiteral("one.wav"), 1.0, 4000);
  bvx::test::VirtualRig rig;
  OutputChoice nullChoice;
  nullChoice.kind = OutputKind::Null;
  AudioSystem realTime(RealClock(), nullChoice);

  TBAudioEngine simulated(nullptr, rig.audio);
  TBAudioEngine live(nullptr, realTime);
  ASSERT_TRUE(simulated.Init_Player(1, 1));
  ASSERT_TRUE(live.Init_Player(1, 1));
  EngineEvents simulatedEvents(simulated, rig.clock);
  EngineEvents liveEvents(live, RealClock());
  ASSERT_TRUE(simulated.Open(file));
  ASSERT_TRUE(live.Open(file));
  QElapsedTimer wall;
  wall.start();
  ASSERT_TRUE(live.Play());
  ASSERT_TRUE(simulated.Play());
  // The virtual one plays its second at once, on its own clock; the real one takes a second.
  rig.clock.advanceMs(1200);
  EXPECT_EQ(simulatedEvents.count(QStringLiteral("end-pos")), 1);
  EXPECT_EQ(simulated.PlayState(), PS_STOPPED);
  EXPECT_EQ(live.PlayState(), PS_PLAYING);
  EXPECT_TRUE(liveEvents.names.filter(QStringLiteral("end-pos")).isEmpty()) << "no event crossed over";
  EXPECT_TRUE(runEventsUntil([&] { return liveEvents.count(QStringLiteral("state0")) > 0; }, 5000));
  EXPECT_EQ(liveEvents.count(QStringLiteral("end-pos")), 1);
  EXPECT_GE(wall.elapsed(), 900);
  EXPECT_EQ(simulatedEvents.count(QStringLiteral("end-pos")), 1) << "the virtual system heard nothing of the other";
  // Each system's marks came on its own clock: the simulated end at 0.95 s virtual time.
  const auto endAt = simulatedEvents.atMs[static_cast<std::size_t>(simulatedEvents.names.indexOf(QStringLiteral("end-pos")))];
  EXPECT_NEAR(static_cast<double>(endAt), 950.0, 10.0);
}

// ---- a sound server that freezes ----

TEST_F(PlaybackTest, SoundServerThatFreezesIsALostDeviceAndNothingWaitsForIt) {
  QString why;
  if (!bvx::test::PulseServer::isAvailable(&why)) GTEST_SKIP() << why.toStdString();
  bvx::test::PulseServer server;
  QString error;
  ASSERT_TRUE(server.start(&error)) << error.toStdString();
  const QString file = bvx::test::makeConstantWav(dir, QStringLiteral("long.wav"), 30.0, 4000);
  QElapsedTimer wall;
  {
    AudioSystem audio(RealClock());
    TBAudioEngine engine(nullptr, audio);
    ASSERT_TRUE(engine.Init_Player(1, 1));
    EngineEvents events(engine, RealClock());
    ASSERT_TRUE(engine.Open(file));
    ASSERT_TRUE(engine.Play());
    ASSERT_TRUE(runEventsUntil([&] { return engine.PositionSecondFloat() > 0.3; }, 5000));
    server.freeze();
    wall.start();
    // The event loop keeps running all along: the test's own timer ticks while we wait.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(100);
    EXPECT_TRUE(runEventsUntil([&] { return events.count(QStringLiteral("error 3")) > 0; }, 10000))
        << events.names.join(QLatin1Char(' ')).toStdString();
    EXPECT_LT(wall.elapsed(), 6000) << "a frozen server is noticed within seconds";
    EXPECT_GT(ticks, static_cast<int>(wall.elapsed() / 100) / 2) << "the event loop never stood still";
    EXPECT_EQ(engine.PlayState(), PS_STOPPED);
    EXPECT_EQ(events.names.last(), QStringLiteral("state0"));

    // Playing on the frozen server fails within the open limit instead of hanging.
    QElapsedTimer attempt;
    attempt.start();
    EXPECT_FALSE(engine.Play());
    EXPECT_LT(attempt.elapsed(), 8000);
    EXPECT_EQ(events.names.last(), QStringLiteral("error 3"));

    // Once it answers again, the next play opens the device afresh.
    server.thaw();
    events.clear();
    EXPECT_TRUE(engine.Play());
    EXPECT_TRUE(runEventsUntil([&] { return engine.PositionSecondFloat() > 0.5; }, 8000));
    engine.Close();
    wall.restart();
  }
  EXPECT_LT(wall.elapsed(), 3000) << "closing never waits for the server";
}

}  // namespace
