// The audio system on its own: slides, pan and volume on real rendered samples, marks at their
// positions and times, resampling, the event queue's order and staleness, the real-time path
// with its decode threads, decoding-only streams, error codes, DSP order, links, streams that
// stop by themselves, and two systems side by side.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "AudioFiles.h"
#include "EngineTestSupport.h"
#include "SignalMeasure.h"
#include "TestSupport.h"
#include "audio/AudioSystem.h"

using namespace bvx::audio;
using bvx::test::VirtualRig;
namespace fixtures = bvx::test::audio;

namespace {

// Device 1 of a system for the test's lifetime.
class DeviceScope {
 public:
  explicit DeviceScope(AudioSystem& system) : FSystem(system) { ok = static_cast<bool>(system.initDevice(1, 44100)); }
  ~DeviceScope() {
    if (ok) FSystem.freeDevice(1);
  }
  bool ok = false;

 private:
  AudioSystem& FSystem;
};

struct MarkHit {
  SyncId sync;
  StreamId stream;
  std::int64_t atMs;
};

struct MarkLog {
  VirtualClock* clock = nullptr;
  std::vector<MarkHit> hits;
};

void recordMark(SyncId sync, StreamId stream, void* user) {
  auto* log = static_cast<MarkLog*>(user);
  log->hits.push_back({sync, stream, log->clock != nullptr ? log->clock->steadyMs() : 0});
}

struct NoticeLog {
  std::vector<std::pair<StreamNotice, int>> notices;
  std::int64_t atMs = -1;
  VirtualClock* clock = nullptr;
  // The notices other than the plain end of a stream.
  std::vector<std::pair<StreamNotice, int>> failures() const {
    std::vector<std::pair<StreamNotice, int>> result;
    for (const auto& notice : notices) {
      if (notice.first != StreamNotice::Ended) result.push_back(notice);
    }
    return result;
  }
};

void recordNotice(StreamId, StreamNotice notice, int code, void* user) {
  auto* log = static_cast<NoticeLog*>(user);
  log->notices.emplace_back(notice, code);
  if (log->clock != nullptr) log->atMs = log->clock->steadyMs();
}

class AudioSystemTest : public ::testing::Test {
 protected:
  QString dir = bvx::test::makeTempDir(QStringLiteral("layer"));
};

TEST_F(AudioSystemTest, SlideReachesItsTargetOnTheExactFrame) {
  struct Case {
    const char* name;
    StreamAttribute attribute;
    float from;
    float to;
    int durationMs;
  };
  const Case cases[] = {
      {"volume fades out", StreamAttribute::Volume, 1.0f, 0.0f, 500},
      {"volume rises above unity", StreamAttribute::Volume, 0.5f, 2.0f, 250},
      {"pan moves to the left", StreamAttribute::Pan, 0.0f, -1.0f, 100},
  };
  const QString file = bvx::test::makeConstantWav(dir, QStringLiteral("dc.wav"), 2.0, 8192);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualRig rig;
    AudioSystem& audio = rig.audio;
    DeviceScope device(audio);
    ASSERT_TRUE(device.ok);
    const Result<StreamId> created = audio.createFileStream(file, 0, 1);
    ASSERT_TRUE(created) << created.error;
    const StreamId stream = created.value;
    ASSERT_TRUE(audio.setStreamAttribute(stream, c.attribute, c.from));
    ASSERT_TRUE(audio.streamPlay(stream, false));
    rig.clock.advanceMs(100);
    const std::int64_t start = rig.frames();
    ASSERT_TRUE(audio.slideStreamAttribute(stream, c.attribute, c.to, c.durationMs));
    EXPECT_TRUE(audio.streamSliding(stream, c.attribute));
    rig.clock.advanceMs(c.durationMs + 100);
    EXPECT_FALSE(audio.streamSliding(stream, c.attribute));
    const Result<float> now = audio.streamAttribute(stream, c.attribute);
    ASSERT_TRUE(now);
    EXPECT_FLOAT_EQ(now.value, c.to);

    const std::int64_t slideFrames = std::int64_t{c.durationMs} * 44100 / 1000;
    const float level = 8192.0f / 32768.0f;
    for (std::int64_t k = -10; k < slideFrames + 100; k += (k < slideFrames - 5 && k > 5 ? 97 : 1)) {
      const double progress = k < 0 ? 0.0 : std::min(1.0, static_cast<double>(k + 1) / static_cast<double>(slideFrames));
      const double value = c.from + (c.to - c.from) * progress;
      if (c.attribute == StreamAttribute::Volume) {
        ASSERT_NEAR(rig.left(start + k), level * value, 1e-5) << "frame " << k;
        ASSERT_NEAR(rig.right(start + k), level * value, 1e-5) << "frame " << k;
      } else {
        ASSERT_NEAR(rig.left(start + k), level * (value > 0 ? 1 - value : 1), 1e-5) << "frame " << k;
        ASSERT_NEAR(rig.right(start + k), level * (value < 0 ? 1 + value : 1), 1e-5) << "frame " << k;
      }
    }
    audio.freeStream(stream);
  }
}

TEST_F(AudioSystemTest, VolumeAndPanAreHeldToTheirRanges) {
  struct Case {
    const char* name;
    float volume;
    float pan;
    float storedVolume;
    float storedPan;
    float left;
    float right;
  };
  const Case cases[] = {
      {"volume above 2", 3.0f, 0.0f, 2.0f, 0.0f, 0.5f, 0.5f},
      {"volume below 0", -1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
      {"pan beyond the left", 1.0f, -1.5f, 1.0f, -1.0f, 0.25f, 0.0f},
      {"pan right", 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.25f},
      {"pan half right", 1.0f, 0.5f, 1.0f, 0.5f, 0.125f, 0.25f},
  };
  const QString file = bvx::test::makeConstantWav(dir, QStringLiteral("dc.wav"), 1.0, 8192);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualRig rig;
    AudioSystem& audio = rig.audio;
    DeviceScope device(audio);
    ASSERT_TRUE(device.ok);
    const StreamId stream = audio.createFileStream(file, 0, 1).value;
    ASSERT_TRUE(audio.setStreamAttribute(stream, StreamAttribute::Volume, c.volume));
    ASSERT_TRUE(audio.setStreamAttribute(stream, StreamAttribute::Pan, c.pan));
    EXPECT_FLOAT_EQ(audio.streamAttribute(stream, StreamAttribute::Volume).value, c.storedVolume);
    EXPECT_FLOAT_EQ(audio.streamAttribute(stream, StreamAttribute::Pan).value, c.storedPan);
    ASSERT_TRUE(audio.streamPlay(stream, false));
    rig.clock.advanceMs(50);
    EXPECT_FLOAT_EQ(rig.left(1000), c.left);
    EXPECT_FLOAT_EQ(rig.right(1000), c.right);
    audio.freeStream(stream);
  }
}

TEST_F(AudioSystemTest, MarksFireWhenPlaybackPassesThem) {
  struct Case {
    const char* name;
    int sampleRate;
    int channels;
  };
  const Case cases[] = {
      {"44.1 kHz stereo, as the output", 44100, 2},
      {"16 kHz mono, resampled", 16000, 1},
      {"48 kHz stereo, resampled", 48000, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString file = bvx::test::makeConstantWav(dir, QStringLiteral("marks-%1-%2.wav").arg(c.sampleRate).arg(c.channels),
                                                    3.0, 4000, c.sampleRate, c.channels);
    VirtualRig rig(false);
    AudioSystem& audio = rig.audio;
    DeviceScope device(audio);
    ASSERT_TRUE(device.ok);
    const StreamId stream = audio.createFileStream(file, 0, 1).value;
    ASSERT_NE(stream, 0u);
    const std::int64_t bytesPerSecond = std::int64_t{c.sampleRate} * c.channels * 2;
    MarkLog log{&rig.clock, {}};
    const SyncId atStart = audio.setPositionSync(stream, 0, &recordMark, &log).value;
    const SyncId atOne = audio.setPositionSync(stream, bytesPerSecond, &recordMark, &log).value;
    const SyncId nearEnd = audio.setPositionSync(stream, audio.secondsToBytes(stream, 2.95), &recordMark, &log).value;
    ASSERT_TRUE(atStart && atOne && nearEnd);
    ASSERT_TRUE(audio.streamPlay(stream, false));
    EXPECT_TRUE(log.hits.empty()) << "a mark is never raised inside the call that starts playback";
    rig.clock.advanceMs(1500);
    // Back to 0.5 s: the mark at 1 s is passed a second time.
    ASSERT_TRUE(audio.setStreamPosition(stream, bytesPerSecond / 2));
    rig.clock.advanceMs(2700);

    const std::vector<std::pair<SyncId, std::int64_t>> expected = {
        {atStart, 0}, {atOne, 1000}, {atOne, 2000}, {nearEnd, 3950}};
    ASSERT_EQ(log.hits.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(log.hits[i].sync, expected[i].first) << "hit " << i;
      EXPECT_EQ(log.hits[i].stream, stream);
      // Raised after the block that passed it, within one step of the virtual clock.
      EXPECT_GE(log.hits[i].atMs, expected[i].second) << "hit " << i;
      EXPECT_LE(log.hits[i].atMs, expected[i].second + 10) << "hit " << i;
    }
    EXPECT_EQ(audio.streamActivity(stream), PS_STOPPED) << "the stream ended";
    EXPECT_EQ(audio.streamPosition(stream), audio.streamLength(stream));
    audio.freeStream(stream);
  }
}

TEST_F(AudioSystemTest, ResampledMonoStreamKeepsPitchLevelAndLength) {
  QString error;
  const QString file =
      fixtures::audioFile(fixtures::AudioType::Wav, fixtures::Signal(16000, 1).tone(1.0, 0.5, 440.0), &error);
  ASSERT_FALSE(file.isEmpty()) << error.toStdString();
  VirtualRig rig;
  AudioSystem& audio = rig.audio;
  DeviceScope device(audio);
  ASSERT_TRUE(device.ok);
  const StreamId stream = audio.createFileStream(file, 0, 1).value;
  ASSERT_NE(stream, 0u);
  EXPECT_EQ(audio.streamLength(stream), 16000 * 2);
  ASSERT_TRUE(audio.streamPlay(stream, false));
  rig.clock.advanceMs(1300);
  EXPECT_EQ(audio.streamActivity(stream), PS_STOPPED);

  const auto left = bvx::test::ChannelOf(rig.captured->data(), static_cast<std::size_t>(rig.frames()), 2, 0);
  const auto right = bvx::test::ChannelOf(rig.captured->data(), static_cast<std::size_t>(rig.frames()), 2, 1);
  EXPECT_NEAR(bvx::test::ToneFrequencyHz(left, 44100, 4410, 35280), 440.0, 0.5);
  // Both sides carry the mono channel at its own level, not 3 dB down.
  EXPECT_NEAR(bvx::test::ToneAmplitude(left, 440.0, 44100, 4410, 35280), 0.5, 0.01);
  EXPECT_NEAR(bvx::test::ToneAmplitude(right, 440.0, 44100, 4410, 35280), 0.5, 0.01);
  long long last = 0;
  for (long long i = static_cast<long long>(left.size()) - 1; i >= 0; --i) {
    if (std::fabs(left[static_cast<std::size_t>(i)]) > 0.05) {
      last = i;
      break;
    }
  }
  const long long first = bvx::test::FirstAbove(left, 0.05);
  EXPECT_NEAR(static_cast<double>(last - first) / 44100.0, 1.0, 0.002);
  audio.freeStream(stream);
}

TEST_F(AudioSystemTest, MarksOfTwoStreamsInOneBlockArriveInPlaybackOrder) {
  const QString file = bvx::test::makeConstantWav(dir, QStringLiteral("dc.wav"), 1.0, 1000);
  VirtualRig rig(false);
  AudioSystem& audio = rig.audio;
  DeviceScope device(audio);
  ASSERT_TRUE(device.ok);
  const StreamId first = audio.createFileStream(file, 0, 1).value;
  const StreamId second = audio.createFileStream(file, 0, 1).value;
  MarkLog log{&rig.clock, {}};
  // The first stream's mark lies a few frames later in the same block as the second's.
  const SyncId later = audio.setPositionSync(first, 1000 * 4, &recordMark, &log).value;
  const SyncId earlier = audio.setPositionSync(second, 990 * 4, &recordMark, &log).value;
  {
    AudioSystem::CommandBatch together(audio);
    audio.streamPlay(first, false);
    audio.streamPlay(second, false);
  }
  rig.clock.advanceMs(100);
  ASSERT_EQ(log.hits.size(), 2u);
  EXPECT_EQ(log.hits[0].sync, earlier);
  EXPECT_EQ(log.hits[1].sync, later);
  audio.freeStream(first);
  audio.freeStream(second);
}

TEST_F(AudioSystemTest, RealTimeOutputDropsStaleMarks) {
  struct Case {
    const char* name;
    bool removeMark;
    bool freeStream;
    std::size_t delivered;
  };
  const Case cases[] = {
      {"mark kept: delivered once", false, false, 1},
      {"mark removed before delivery", true, false, 0},
      {"stream freed before delivery", false, true, 0},
  };
  const QString file = bvx::test::makeConstantWav(dir, QStringLiteral("dc.wav"), 2.0, 1000);
  OutputChoice choice;
  choice.kind = OutputKind::Null;
  AudioSystem audio(RealClock(), choice);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceScope device(audio);
    ASSERT_TRUE(device.ok);
    const StreamId stream = audio.createFileStream(file, 0, 1).value;
    MarkLog log;
    const SyncId mark = audio.setPositionSync(stream, 0, &recordMark, &log).value;
    ASSERT_TRUE(audio.streamUpdate(stream));
    ASSERT_TRUE(audio.streamPlay(stream, false));
    // The event loop does not run here, so the passed mark waits in the queue.
    QElapsedTimer waited;
    waited.start();
    while (audio.streamPosition(stream) < 4410 * 4 && waited.elapsed() < 3000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(audio.streamPosition(stream), 4410 * 4) << "the real-time output plays";
    EXPECT_TRUE(log.hits.empty());
    if (c.removeMark) audio.removeSync(stream, mark);
    if (c.freeStream) audio.freeStream(stream);
    audio.deliverPendingEvents();
    audio.deliverPendingEvents();
    EXPECT_EQ(log.hits.size(), c.delivered);
    if (!c.freeStream) audio.freeStream(stream);
  }
}

TEST_F(AudioSystemTest, RealTimeOutputPlaysToTheEndWithoutUnderruns) {
  const QString file = bvx::test::makeConstantWav(dir, QStringLiteral("dc.wav"), 1.0, 1000, 22050, 1);
  OutputChoice choice;
  choice.kind = OutputKind::Null;
  AudioSystem audio(RealClock(), choice);
  {
    DeviceScope device(audio);
    ASSERT_TRUE(device.ok);
    const StreamId stream = audio.createFileStream(file, 0, 1).value;
    MarkLog log;
    ASSERT_TRUE(audio.setPositionSync(stream, audio.secondsToBytes(stream, 0.95), &recordMark, &log));
    ASSERT_TRUE(audio.streamUpdate(stream));
    ASSERT_TRUE(audio.streamPlay(stream, false));
    // The mark reaches this thread through its event loop.
    QElapsedTimer waited;
    waited.start();
    while ((log.hits.empty() || audio.streamActivity(stream) != PS_STOPPED) && waited.elapsed() < 5000) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);  // woken by the mark or the poll
    }
    ASSERT_EQ(log.hits.size(), 1u);
    EXPECT_EQ(audio.streamActivity(stream), PS_STOPPED);
    const Result<StreamCounters> counters = audio.streamCounters(stream);
    ASSERT_TRUE(counters);
    EXPECT_EQ(counters.value.underrunFrames, 0);
    EXPECT_GE(counters.value.framesMixed, 44100);
    audio.freeStream(stream);
  }
}

TEST_F(AudioSystemTest, DecodingOnlyStreamGivesLevelsOfTwentyMilliseconds) {
  QString error;
  const QString file = fixtures::audioFile(
      fixtures::AudioType::Wav,
      fixtures::Signal(44100, 2).tone(0.06, 0.5, 441.0, fixtures::Piece::Side::Left).silence(0.04), &error);
  ASSERT_FALSE(file.isEmpty()) << error.toStdString();
  VirtualRig rig(false);
  AudioSystem& audio = rig.audio;
  const Result<StreamId> created = audio.createFileStream(file, StreamDecodeOnly, 1);  // no device needed
  ASSERT_TRUE(created) << created.error;
  const StreamId stream = created.value;
  std::vector<std::uint32_t> levels;
  for (int i = 0; i < 6; ++i) levels.push_back(audio.streamLevel(stream));
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(static_cast<double>(levels[static_cast<std::size_t>(i)] & 0xFFFF), 16384.0, 200.0) << i;
    EXPECT_EQ(levels[static_cast<std::size_t>(i)] >> 16, 0u) << i;
  }
  EXPECT_EQ(levels[3], 0u);
  EXPECT_EQ(levels[4], 0u);
  EXPECT_EQ(levels[5], 0xFFFFFFFFu) << "past the end";
  EXPECT_EQ(audio.streamPlay(stream, false).error, AE_DECODE);
  ASSERT_TRUE(audio.setStreamPosition(stream, 0));
  std::vector<std::int16_t> frames(441 * 2);
  EXPECT_EQ(audio.readStreamFrames(stream, frames.data(), 441).value, 441);
  EXPECT_TRUE(audio.freeStream(stream));
}

TEST_F(AudioSystemTest, BadFilesAnswerWithTheirErrorCodes) {
  const QString good = bvx::test::makeConstantWav(dir, QStringLiteral("good.wav"), 0.5, 1000);
  struct Case {
    const char* name;
    QString path;
    int code;
  };
  const Case cases[] = {
      {"missing file", dir + QStringLiteral("/missing.mp3"), AE_FILEOPEN},
      {"a folder", dir, AE_FILEOPEN},
      {"text renamed .mp3", fixtures::makeTextFileNamed(dir, QStringLiteral("notes.mp3")), AE_FILEFORM},
      {"empty file", fixtures::makeEmptyFile(dir, QStringLiteral("empty.wav")), AE_FILEFORM},
      {"header only", fixtures::makeTruncatedCopy(good, dir, QStringLiteral("cut.wav"), 20), AE_FILEFORM},
  };
  VirtualRig rig(false);
  AudioSystem& audio = rig.audio;
  DeviceScope device(audio);
  ASSERT_TRUE(device.ok);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<StreamId> playable = audio.createFileStream(c.path, 0, 1);
    EXPECT_EQ(playable.value, 0u);
    EXPECT_EQ(playable.error, c.code);
    const Result<StreamId> measuring = audio.createFileStream(c.path, StreamDecodeOnly, 1);
    EXPECT_EQ(measuring.value, 0u);
    EXPECT_EQ(measuring.error, c.code);
  }
  // The system goes on: a good file opens and plays.
  const StreamId stream = audio.createFileStream(good, 0, 1).value;
  ASSERT_NE(stream, 0u);
  EXPECT_TRUE(audio.streamPlay(stream, false));
  audio.freeStream(stream);
}

TEST_F(AudioSystemTest, CallsOutOfPlaceAnswerWithTheirErrorCodes) {
  const QString file = bvx::test::makeConstantWav(dir, QStringLiteral("dc.wav"), 0.5, 1000);
  VirtualRig rig(false);
  AudioSystem& audio = rig.audio;
  EXPECT_EQ(audio.createFileStream(file, 0, 1).error, AE_INIT) << "no device yet";
  EXPECT_EQ(audio.initDevice(9, 44100).error, AE_DEVICE);
  DeviceScope device(audio);
  ASSERT_TRUE(device.ok);
  EXPECT_EQ(audio.initDevice(1, 44100).error, AE_ALREADY);

  const StreamId stream = audio.createFileStream(file, 0, 1).value;
  ASSERT_NE(stream, 0u);
  struct Step {
    const char* name;
    std::function<int()> call;
    int code;
  };
  const ParamEqParams tooLoud{1000, 12, 40};
  EffectId eq = 0;
  const Step steps[] = {
      {"pause a stopped stream", [&] { return audio.streamPause(stream).error; }, AE_NOPLAY},
      {"jump beyond the end", [&] { return audio.setStreamPosition(stream, audio.streamLength(stream) + 4).error; }, AE_POSITION},
      {"play", [&] { return audio.streamPlay(stream, false).error; }, AE_OK},
      {"pause", [&] { return audio.streamPause(stream).error; }, AE_OK},
      {"pause a paused stream", [&] { return audio.streamPause(stream).error; }, AE_ALREADY},
      {"add an equaliser band", [&] {
         const Result<EffectId> added = audio.addStreamEffect(stream, EffectType::ParamEq, 1);
         eq = added.value;
         return added.error;
       }, AE_OK},
      {"gain out of range", [&] { return audio.setEffectParams(eq, tooLoud).error; }, AE_ILLPARAM},
      {"echo record for an equaliser", [&] { return audio.setEffectParams(eq, EchoParams{}).error; }, AE_ILLTYPE},
      {"free", [&] { return audio.freeStream(stream).error; }, AE_OK},
      {"play a freed stream", [&] { return audio.streamPlay(stream, false).error; }, AE_HANDLE},
      {"length of a freed stream", [&] { return audio.streamLength(stream) == -1 ? AE_HANDLE : AE_OK; }, AE_HANDLE},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(step.call(), step.code);
  }
}

namespace {

void halve(std::int16_t* frames, int count, void*) noexcept {
  for (int i = 0; i < count * 2; ++i) frames[i] = static_cast<std::int16_t>(frames[i] / 2);
}
void addThousand(std::int16_t* frames, int count, void*) noexcept {
  for (int i = 0; i < count * 2; ++i) frames[i] = static_cast<std::int16_t>(frames[i] + 1000);
}

}  // namespace

TEST_F(AudioSystemTest, DspProceduresRunByPriorityOnSixteenBitStereo) {
  // A mono file: the procedures still see stereo frames.
  const QString file = bvx::test::makeConstantWav(dir, QStringLiteral("dc.wav"), 1.0, 8192, 44100, 1);
  VirtualRig rig;
  AudioSystem& audio = rig.audio;
  DeviceScope device(audio);
  ASSERT_TRUE(device.ok);
  const StreamId stream = audio.createFileStream(file, 0, 1).value;
  const DspId first = audio.setStreamDsp(stream, &halve, nullptr, 2).value;
  ASSERT_NE(first, 0u);
  ASSERT_NE(audio.setStreamDsp(stream, &addThousand, nullptr, 1).value, 0u);
  ASSERT_TRUE(audio.streamPlay(stream, false));
  rig.clock.advanceMs(100);
  EXPECT_FLOAT_EQ(rig.left(100), (8192 / 2 + 1000) / 32768.0f);
  EXPECT_FLOAT_EQ(rig.right(100), (8192 / 2 + 1000) / 32768.0f);
  ASSERT_TRUE(audio.removeStreamDsp(stream, first));
  const std::int64_t from = rig.frames();
  rig.clock.advanceMs(100);
  EXPECT_FLOAT_EQ(rig.left(from + 10), (8192 + 1000) / 32768.0f);
  audio.freeStream(stream);
}

TEST_F(AudioSystemTest, LinkedStreamsStartPauseAndStopTogether) {
  const QString file = bvx::test::makeConstantWav(dir, QStringLiteral("dc.wav"), 1.0, 1000);
  VirtualRig rig(false);
  AudioSystem& audio = rig.audio;
  DeviceScope device(audio);
  ASSERT_TRUE(device.ok);
  const StreamId leader = audio.createFileStream(file, 0, 1).value;
  const StreamId follower = audio.createFileStream(file, 0, 1).value;
  ASSERT_TRUE(audio.linkStreams(leader, follower));
  EXPECT_EQ(audio.linkStreams(leader, follower).error, AE_ALREADY);
  audio.streamPlay(leader, false);
  EXPECT_EQ(audio.streamActivity(follower), PS_PLAYING);
  rig.clock.advanceMs(100);
  EXPECT_EQ(audio.streamPosition(follower), audio.streamPosition(leader));
  audio.streamPause(leader);
  EXPECT_EQ(audio.streamActivity(follower), PS_PAUSED);
  audio.streamStop(leader);
  EXPECT_EQ(audio.streamActivity(follower), PS_STOPPED);
  ASSERT_TRUE(audio.unlinkStreams(leader, follower));
  audio.streamPlay(leader, false);
  EXPECT_EQ(audio.streamActivity(follower), PS_STOPPED);
  audio.freeStream(leader);
  audio.freeStream(follower);
}

namespace {

// An output that can be told it lost its device.
class FlakyOutput final : public AudioOutput {
 public:
  FlakyOutput(VirtualClock& clock, std::shared_ptr<std::atomic<bool>> lostFlag)
      : FInner(nullptr, &clock), FLost(std::move(lostFlag)) {}
  bool open(OutputFormat& format, RenderFn render, void* user, QString* error) override {
    return FInner.open(format, render, user, error);
  }
  bool start() override { return FInner.start(); }
  void stop() override { FInner.stop(); }
  void close() override { FInner.close(); }
  long long framesRendered() const override { return FInner.framesRendered(); }
  bool lost() const override { return FLost->load(); }

 private:
  ClockedOutput FInner;
  std::shared_ptr<std::atomic<bool>> FLost;
};

}  // namespace

namespace {

// An output that gives one channel at 48 kHz whatever it is asked for and pulls its first block
// as it starts, as a device's thread may: that block must already be in the output's format.
class MonoOutput final : public AudioOutput {
 public:
  static constexpr float kUntouched = 12345.0f;
  explicit MonoOutput(std::vector<float>* firstBlock) : FFirstBlock(firstBlock) {}
  bool open(OutputFormat& format, RenderFn render, void* user, QString*) override {
    format.sampleRate = 48000;
    format.channels = 1;
    FFrames = format.framesPerBlock;
    FRender = render;
    FUser = user;
    return true;
  }
  bool start() override {
    // The block's one channel, then as many samples again that the mixer must leave alone.
    FFirstBlock->assign(static_cast<std::size_t>(2 * FFrames), kUntouched);
    FRender(FUser, FFirstBlock->data(), FFrames);
    return true;
  }
  void stop() override {}
  void close() override {}
  long long framesRendered() const override { return FFrames; }

 private:
  std::vector<float>* FFirstBlock;
  int FFrames = 0;
  RenderFn FRender = nullptr;
  void* FUser = nullptr;
};

}  // namespace

TEST_F(AudioSystemTest, AnOutputsOwnFormatHoldsFromItsFirstBlock) {
  std::vector<float> firstBlock;
  OutputChoice choice;
  choice.kind = OutputKind::Custom;
  choice.makeOutput = [&firstBlock] { return std::make_unique<MonoOutput>(&firstBlock); };
  AudioSystem audio(RealClock(), choice);
  DeviceScope device(audio);
  ASSERT_TRUE(device.ok);
  ASSERT_FALSE(firstBlock.empty());
  const auto blockEnd = firstBlock.begin() + static_cast<std::ptrdiff_t>(firstBlock.size() / 2);
  EXPECT_TRUE(std::all_of(firstBlock.begin(), blockEnd, [](float sample) { return sample == 0.0f; }))
      << "the block is silence in the output's one channel";
  EXPECT_TRUE(std::all_of(blockEnd, firstBlock.end(), [](float sample) { return sample == MonoOutput::kUntouched; }))
      << "nothing is written past the block";
}

TEST_F(AudioSystemTest, LostDeviceStopsItsStreamsAndComesBackForTheNextPlay) {
  const QString file = bvx::test::makeConstantWav(dir, QStringLiteral("dc.wav"), 3.0, 1000);
  VirtualClock clock;
  auto lostFlag = std::make_shared<std::atomic<bool>>(false);
  OutputChoice choice;
  choice.kind = OutputKind::Custom;
  choice.makeOutput = [&clock, lostFlag] { return std::make_unique<FlakyOutput>(clock, lostFlag); };
  AudioSystem audio(clock, choice);
  {
    DeviceScope device(audio);
    ASSERT_TRUE(device.ok);
    const StreamId stream = audio.createFileStream(file, 0, 1).value;
    NoticeLog notices;
    audio.setNoticeProc(stream, &recordNotice, &notices);
    ASSERT_TRUE(audio.streamPlay(stream, false));
    clock.advanceMs(200);
    lostFlag->store(true);
    clock.advanceMs(20);
    ASSERT_EQ(notices.failures().size(), 1u);
    EXPECT_EQ(notices.failures()[0].first, StreamNotice::DeviceLost);
    EXPECT_EQ(notices.failures()[0].second, AE_DRIVER);
    EXPECT_EQ(audio.streamActivity(stream), PS_STOPPED);
    const std::int64_t stoppedAt = audio.streamPosition(stream);
    clock.advanceMs(100);
    EXPECT_EQ(audio.streamPosition(stream), stoppedAt);

    // Still gone: playing fails with the driver's code.
    EXPECT_EQ(audio.streamPlay(stream, false).error, AE_DRIVER);
    // Back again: the next play opens the output afresh.
    lostFlag->store(false);
    ASSERT_TRUE(audio.streamPlay(stream, false));
    clock.advanceMs(100);
    EXPECT_GT(audio.streamPosition(stream), stoppedAt);
    audio.freeStream(stream);
  }
}

TEST_F(AudioSystemTest, StreamMovesToAnotherDeviceAndPlaysOn) {
  const QString file = bvx::test::makeCountingWav(dir, QStringLiteral("count.wav"), 2.0);
  VirtualRig rig;  // device 1 keeps its sound; device 0 renders without sound on the same clock
  AudioSystem& audio = rig.audio;
  ASSERT_TRUE(audio.initDevice(0, 44100));
  DeviceScope device(audio);
  ASSERT_TRUE(device.ok);
  const StreamId stream = audio.createFileStream(file, 0, 1).value;
  MarkLog log{&rig.clock, {}};
  const SyncId mark = audio.setPositionSync(stream, 44100 * 4, &recordMark, &log).value;
  ASSERT_TRUE(audio.setStreamAttribute(stream, StreamAttribute::Volume, 0.5f));
  ASSERT_TRUE(audio.streamPlay(stream, false));
  rig.clock.advanceMs(300);
  ASSERT_TRUE(audio.setStreamDevice(stream, 0));
  EXPECT_EQ(audio.streamDevice(stream), 0);
  const std::int64_t movedAt = rig.frames();
  rig.clock.advanceMs(300);
  // Device 1 hears nothing more; the stream goes on from where it was on device 0.
  EXPECT_EQ(rig.left(movedAt + 1000), 0.0f);
  EXPECT_EQ(audio.streamActivity(stream), PS_PLAYING);
  EXPECT_NEAR(static_cast<double>(audio.streamPosition(stream)) / (44100 * 4), 0.6, 0.01);
  EXPECT_FLOAT_EQ(audio.streamAttribute(stream, StreamAttribute::Volume).value, 0.5f);
  rig.clock.advanceMs(500);
  ASSERT_EQ(log.hits.size(), 1u) << "its marks came along";
  EXPECT_EQ(log.hits[0].sync, mark);
  EXPECT_NEAR(static_cast<double>(log.hits[0].atMs), 1000.0, 10.0);
  EXPECT_EQ(audio.setStreamDevice(stream, 5).error, AE_INIT);
  audio.freeStream(stream);
  audio.freeDevice(0);
}

TEST_F(AudioSystemTest, FileCutWhilePlayingEndsEarlyAndSaysSo) {
  const QString file = bvx::test::makeConstantWav(dir, QStringLiteral("cut.wav"), 5.0, 1000);
  VirtualRig rig(false);
  AudioSystem& audio = rig.audio;
  DeviceScope device(audio);
  ASSERT_TRUE(device.ok);
  const StreamId stream = audio.createFileStream(file, 0, 1).value;
  ASSERT_EQ(audio.streamLength(stream), 5 * 44100 * 4);
  NoticeLog notices{{}, -1, &rig.clock};
  audio.setNoticeProc(stream, &recordNotice, &notices);
  // One second of audio is left on disk after the stream measured five.
  QFile(file).resize(44 + 44100 * 4);
  ASSERT_TRUE(audio.streamPlay(stream, false));
  rig.clock.advanceMs(2000);
  ASSERT_EQ(notices.notices.size(), 1u);
  EXPECT_EQ(notices.notices[0].first, StreamNotice::EndedEarly);
  EXPECT_EQ(notices.notices[0].second, AE_ENDED);
  EXPECT_NEAR(static_cast<double>(notices.atMs), 1000.0, 10.0);
  EXPECT_EQ(audio.streamActivity(stream), PS_STOPPED);
  audio.freeStream(stream);
}

TEST_F(AudioSystemTest, StreamsFromBytesInMemoryPlayAndMeasureAsFilesDo) {
  QString error;
  struct Case {
    const char* name;
    fixtures::AudioType type;
  };
  const Case cases[] = {
      {"WAV, as a synthesized document", fixtures::AudioType::Wav},
      {"mp3 through our frame index", fixtures::AudioType::Mp3Lame},
      {"FLAC through libavformat", fixtures::AudioType::Flac},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString file = fixtures::audioFile(c.type, fixtures::Signal(22050, 1).tone(0.5, 0.5, 441.0), &error);
    ASSERT_FALSE(file.isEmpty()) << error.toStdString();
    const QByteArray bytes = bvx::test::readFileBytes(file);
    VirtualRig rig;
    AudioSystem& audio = rig.audio;
    DeviceScope device(audio);
    ASSERT_TRUE(device.ok);
    const Result<StreamId> fromFile = audio.createFileStream(file, StreamDecodeOnly, 1);
    const Result<StreamId> fromMemory = audio.createMemoryStream(bytes, 0, 1);
    ASSERT_TRUE(fromFile);
    ASSERT_TRUE(fromMemory) << fromMemory.error;
    EXPECT_EQ(audio.streamLength(fromMemory.value), audio.streamLength(fromFile.value));
    EXPECT_TRUE(audio.streamInfo(fromMemory.value).value.path.isEmpty());
    ASSERT_TRUE(audio.streamPlay(fromMemory.value, false));
    rig.clock.advanceMs(700);
    EXPECT_EQ(audio.streamActivity(fromMemory.value), PS_STOPPED) << "it played to its end";
    const auto left = bvx::test::ChannelOf(rig.captured->data(), static_cast<std::size_t>(rig.frames()), 2, 0);
    EXPECT_NEAR(bvx::test::ToneFrequencyHz(left, 44100, 4410, 13230), 441.0, 1.0);
    EXPECT_NEAR(bvx::test::ToneAmplitude(left, 441.0, 44100, 4410, 13230), 0.5, 0.02);
    // Moved to another device, it reads its bytes afresh.
    ASSERT_TRUE(audio.initDevice(0, 44100));
    EXPECT_TRUE(audio.setStreamDevice(fromMemory.value, 0));
    audio.freeStream(fromMemory.value);
    audio.freeStream(fromFile.value);
    audio.freeDevice(0);
  }
  VirtualRig rig(false);
  const QByteArray notAudio("this is a note, not a sound file");
  EXPECT_EQ(rig.audio.createMemoryStream(notAudio, StreamDecodeOnly, 1).error, AE_FILEFORM);
  EXPECT_EQ(rig.audio.createMemoryStream(QByteArray(), StreamDecodeOnly, 1).error, AE_FILEFORM);
}

}  // namespace
