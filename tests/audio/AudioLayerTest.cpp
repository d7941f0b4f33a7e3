// The audio layer on its own: slides, pan and volume on real rendered samples, marks at their
// positions and times, resampling, the event queue's order and staleness, the real-time path
// with its decode threads, decoding-only streams, error codes, DSP order, links, and streams
// that stop by themselves.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <atomic>
#include <cmath>
#include <thread>

#include "AudioFiles.h"
#include "EngineTestSupport.h"
#include "SignalMeasure.h"
#include "TestSupport.h"
#include "audio/AudioLayer.h"

using namespace bvx::audio;
using bvx::test::VirtualRig;
namespace fixtures = bvx::test::audio;

namespace {

// Device 1 for the test's lifetime.
class DeviceScope {
 public:
  DeviceScope() { ok = InitDevice(1, 44100); }
  ~DeviceScope() {
    if (ok) {
      SetCurrentDevice(1);
      FreeDevice();
    }
  }
  bool ok = false;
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

struct FailureLog {
  std::vector<std::pair<StreamFailure, int>> failures;
  std::int64_t atMs = -1;
  VirtualClock* clock = nullptr;
};

void recordFailure(StreamId, StreamFailure failure, int code, void* user) {
  auto* log = static_cast<FailureLog*>(user);
  log->failures.emplace_back(failure, code);
  if (log->clock != nullptr) log->atMs = log->clock->steadyMs();
}

class AudioLayerTest : public ::testing::Test {
 protected:
  QString dir = bvx::test::makeTempDir(QStringLiteral("layer"));
};

TEST_F(AudioLayerTest, SlideReachesItsTargetOnTheExactFrame) {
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
    DeviceScope device;
    ASSERT_TRUE(device.ok);
    const StreamId stream = CreateFileStream(file, 0);
    ASSERT_NE(stream, 0u) << LastError();
    ASSERT_TRUE(SetStreamAttribute(stream, c.attribute, c.from));
    ASSERT_TRUE(StreamPlay(stream, false));
    rig.clock.advanceMs(100);
    const std::int64_t start = rig.frames();
    ASSERT_TRUE(SlideStreamAttribute(stream, c.attribute, c.to, c.durationMs));
    EXPECT_TRUE(IsStreamSliding(stream, c.attribute));
    rig.clock.advanceMs(c.durationMs + 100);
    EXPECT_FALSE(IsStreamSliding(stream, c.attribute));
    float now = 0;
    ASSERT_TRUE(GetStreamAttribute(stream, c.attribute, &now));
    EXPECT_FLOAT_EQ(now, c.to);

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
    FreeStream(stream);
  }
}

TEST_F(AudioLayerTest, VolumeAndPanAreHeldToTheirRanges) {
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
    DeviceScope device;
    ASSERT_TRUE(device.ok);
    const StreamId stream = CreateFileStream(file, 0);
    ASSERT_TRUE(SetStreamAttribute(stream, StreamAttribute::Volume, c.volume));
    ASSERT_TRUE(SetStreamAttribute(stream, StreamAttribute::Pan, c.pan));
    float volume = -5, pan = -5;
    GetStreamAttribute(stream, StreamAttribute::Volume, &volume);
    GetStreamAttribute(stream, StreamAttribute::Pan, &pan);
    EXPECT_FLOAT_EQ(volume, c.storedVolume);
    EXPECT_FLOAT_EQ(pan, c.storedPan);
    ASSERT_TRUE(StreamPlay(stream, false));
    rig.clock.advanceMs(50);
    EXPECT_FLOAT_EQ(rig.left(1000), c.left);
    EXPECT_FLOAT_EQ(rig.right(1000), c.right);
    FreeStream(stream);
  }
}

TEST_F(AudioLayerTest, MarksFireWhenPlaybackPassesThem) {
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
    DeviceScope device;
    ASSERT_TRUE(device.ok);
    const StreamId stream = CreateFileStream(file, 0);
    ASSERT_NE(stream, 0u);
    const std::int64_t bytesPerSecond = std::int64_t{c.sampleRate} * c.channels * 2;
    MarkLog log{&rig.clock, {}};
    const SyncId atStart = SetPositionSync(stream, 0, &recordMark, &log);
    const SyncId atOne = SetPositionSync(stream, bytesPerSecond, &recordMark, &log);
    const SyncId nearEnd = SetPositionSync(stream, StreamSecondsToBytes(stream, 2.95), &recordMark, &log);
    ASSERT_TRUE(atStart && atOne && nearEnd);
    ASSERT_TRUE(StreamPlay(stream, false));
    EXPECT_TRUE(log.hits.empty()) << "a mark is never raised inside the call that starts playback";
    rig.clock.advanceMs(1500);
    // Back to 0.5 s: the mark at 1 s is passed a second time.
    ASSERT_TRUE(SetStreamPosition(stream, bytesPerSecond / 2));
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
    EXPECT_EQ(GetStreamActivity(stream), ActivityStopped) << "the stream ended";
    EXPECT_EQ(GetStreamPosition(stream), GetStreamLength(stream));
    FreeStream(stream);
  }
}

TEST_F(AudioLayerTest, ResampledMonoStreamKeepsPitchLevelAndLength) {
  QString error;
  const QString file =
      fixtures::audioFile(fixtures::AudioType::Wav, fixtures::Signal(16000, 1).tone(1.0, 0.5, 440.0), &error);
  ASSERT_FALSE(file.isEmpty()) << error.toStdString();
  VirtualRig rig;
  DeviceScope device;
  ASSERT_TRUE(device.ok);
  const StreamId stream = CreateFileStream(file, 0);
  ASSERT_NE(stream, 0u);
  EXPECT_EQ(GetStreamLength(stream), 16000 * 2);
  ASSERT_TRUE(StreamPlay(stream, false));
  rig.clock.advanceMs(1300);
  EXPECT_EQ(GetStreamActivity(stream), ActivityStopped);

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
  FreeStream(stream);
}

TEST_F(AudioLayerTest, MarksOfTwoStreamsInOneBlockArriveInPlaybackOrder) {
  const QString file = bvx::test::makeConstantWav(dir, QStringLiteral("dc.wav"), 1.0, 1000);
  VirtualRig rig(false);
  DeviceScope device;
  ASSERT_TRUE(device.ok);
  const StreamId first = CreateFileStream(file, 0);
  const StreamId second = CreateFileStream(file, 0);
  MarkLog log{&rig.clock, {}};
  // The first stream's mark lies a few frames later in the same block as the second's.
  const SyncId later = SetPositionSync(first, 1000 * 4, &recordMark, &log);
  const SyncId earlier = SetPositionSync(second, 990 * 4, &recordMark, &log);
  {
    CommandBatch together;
    StreamPlay(first, false);
    StreamPlay(second, false);
  }
  rig.clock.advanceMs(100);
  ASSERT_EQ(log.hits.size(), 2u);
  EXPECT_EQ(log.hits[0].sync, earlier);
  EXPECT_EQ(log.hits[1].sync, later);
  FreeStream(first);
  FreeStream(second);
}

TEST_F(AudioLayerTest, RealTimeOutputDropsStaleMarks) {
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
  SetOutputChoice(choice);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceScope device;
    ASSERT_TRUE(device.ok);
    const StreamId stream = CreateFileStream(file, 0);
    MarkLog log;
    const SyncId mark = SetPositionSync(stream, 0, &recordMark, &log);
    ASSERT_TRUE(StreamUpdate(stream, 0));
    ASSERT_TRUE(StreamPlay(stream, false));
    // The event loop does not run here, so the passed mark waits in the queue.
    QElapsedTimer waited;
    waited.start();
    while (GetStreamPosition(stream) < 4410 * 4 && waited.elapsed() < 3000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(GetStreamPosition(stream), 4410 * 4) << "the real-time output plays";
    EXPECT_TRUE(log.hits.empty());
    if (c.removeMark) RemoveSync(stream, mark);
    if (c.freeStream) FreeStream(stream);
    DeliverPendingEvents();
    DeliverPendingEvents();
    EXPECT_EQ(log.hits.size(), c.delivered);
    if (!c.freeStream) FreeStream(stream);
  }
  SetOutputChoice(OutputChoice{});
}

TEST_F(AudioLayerTest, RealTimeOutputPlaysToTheEndWithoutUnderruns) {
  const QString file = bvx::test::makeConstantWav(dir, QStringLiteral("dc.wav"), 1.0, 1000, 22050, 1);
  OutputChoice choice;
  choice.kind = OutputKind::Null;
  SetOutputChoice(choice);
  {
    DeviceScope device;
    ASSERT_TRUE(device.ok);
    const StreamId stream = CreateFileStream(file, 0);
    MarkLog log;
    SetPositionSync(stream, StreamSecondsToBytes(stream, 0.95), &recordMark, &log);
    ASSERT_TRUE(StreamUpdate(stream, 0));
    ASSERT_TRUE(StreamPlay(stream, false));
    // The mark reaches this thread through its event loop.
    QElapsedTimer waited;
    waited.start();
    while ((log.hits.empty() || GetStreamActivity(stream) != ActivityStopped) && waited.elapsed() < 5000) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);  // woken by the mark or the poll
    }
    ASSERT_EQ(log.hits.size(), 1u);
    EXPECT_EQ(GetStreamActivity(stream), ActivityStopped);
    StreamCounters counters;
    ASSERT_TRUE(GetStreamCounters(stream, &counters));
    EXPECT_EQ(counters.underrunFrames, 0);
    EXPECT_GE(counters.framesMixed, 44100);
    FreeStream(stream);
  }
  SetOutputChoice(OutputChoice{});
}

TEST_F(AudioLayerTest, DecodingOnlyStreamGivesLevelsOfTwentyMilliseconds) {
  QString error;
  const QString file = fixtures::audioFile(
      fixtures::AudioType::Wav,
      fixtures::Signal(44100, 2).tone(0.06, 0.5, 441.0, fixtures::Piece::Side::Left).silence(0.04), &error);
  ASSERT_FALSE(file.isEmpty()) << error.toStdString();
  const StreamId stream = CreateFileStream(file, StreamDecodeOnly);  // no device needed
  ASSERT_NE(stream, 0u) << LastError();
  std::vector<std::uint32_t> levels;
  for (int i = 0; i < 6; ++i) levels.push_back(GetStreamLevel(stream));
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(static_cast<double>(levels[static_cast<std::size_t>(i)] & 0xFFFF), 16384.0, 200.0) << i;
    EXPECT_EQ(levels[static_cast<std::size_t>(i)] >> 16, 0u) << i;
  }
  EXPECT_EQ(levels[3], 0u);
  EXPECT_EQ(levels[4], 0u);
  EXPECT_EQ(levels[5], 0xFFFFFFFFu) << "past the end";
  EXPECT_EQ(LastError(), AE_ENDED);
  EXPECT_FALSE(StreamPlay(stream, false));
  EXPECT_EQ(LastError(), AE_DECODE);
  ASSERT_TRUE(SetStreamPosition(stream, 0));
  std::vector<std::int16_t> frames(441 * 2);
  EXPECT_EQ(ReadStreamFrames(stream, frames.data(), 441), 441);
  EXPECT_TRUE(FreeStream(stream));
}

TEST_F(AudioLayerTest, BadFilesAnswerWithTheirErrorCodes) {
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
  DeviceScope device;
  ASSERT_TRUE(device.ok);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CreateFileStream(c.path, 0), 0u);
    EXPECT_EQ(LastError(), c.code);
    EXPECT_EQ(CreateFileStream(c.path, StreamDecodeOnly), 0u);
    EXPECT_EQ(LastError(), c.code);
  }
  // The layer goes on: a good file opens and plays.
  const StreamId stream = CreateFileStream(good, 0);
  ASSERT_NE(stream, 0u);
  EXPECT_TRUE(StreamPlay(stream, false));
  FreeStream(stream);
}

TEST_F(AudioLayerTest, CallsOutOfPlaceAnswerWithTheirErrorCodes) {
  const QString file = bvx::test::makeConstantWav(dir, QStringLiteral("dc.wav"), 0.5, 1000);
  EXPECT_EQ(CreateFileStream(file, 0), 0u);
  EXPECT_EQ(LastError(), AE_INIT) << "no device yet";
  VirtualRig rig(false);
  EXPECT_FALSE(InitDevice(9, 44100));
  EXPECT_EQ(LastError(), AE_DEVICE);
  DeviceScope device;
  ASSERT_TRUE(device.ok);
  EXPECT_FALSE(InitDevice(1, 44100));
  EXPECT_EQ(LastError(), AE_ALREADY);

  const StreamId stream = CreateFileStream(file, 0);
  ASSERT_NE(stream, 0u);
  struct Step {
    const char* name;
    std::function<bool()> call;
    bool result;
    int code;
  };
  const ParamEqParams tooLoud{1000, 12, 40};
  EffectId eq = 0;
  const Step steps[] = {
      {"pause a stopped stream", [&] { return StreamPause(stream); }, false, AE_NOPLAY},
      {"jump beyond the end", [&] { return SetStreamPosition(stream, GetStreamLength(stream) + 4); }, false, AE_POSITION},
      {"play", [&] { return StreamPlay(stream, false); }, true, AE_OK},
      {"pause", [&] { return StreamPause(stream); }, true, AE_OK},
      {"pause a paused stream", [&] { return StreamPause(stream); }, false, AE_ALREADY},
      {"add an equaliser band", [&] { return (eq = AddStreamEffect(stream, EffectType::ParamEq, 1)) != 0; }, true, AE_OK},
      {"gain out of range", [&] { return SetEffectParams(eq, tooLoud); }, false, AE_ILLPARAM},
      {"echo record for an equaliser", [&] { return SetEffectParams(eq, EchoParams{}); }, false, AE_ILLTYPE},
      {"free", [&] { return FreeStream(stream); }, true, AE_OK},
      {"play a freed stream", [&] { return StreamPlay(stream, false); }, false, AE_HANDLE},
      {"length of a freed stream", [&] { return GetStreamLength(stream) != -1; }, false, AE_HANDLE},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(step.call(), step.result);
    EXPECT_EQ(LastError(), step.code);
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

TEST_F(AudioLayerTest, DspProceduresRunByPriorityOnSixteenBitStereo) {
  // A mono file: the procedures still see stereo frames.
  const QString file = bvx::test::makeConstantWav(dir, QStringLiteral("dc.wav"), 1.0, 8192, 44100, 1);
  VirtualRig rig;
  DeviceScope device;
  ASSERT_TRUE(device.ok);
  const StreamId stream = CreateFileStream(file, 0);
  const DspId first = SetStreamDsp(stream, &halve, nullptr, 2);
  ASSERT_NE(first, 0u);
  ASSERT_NE(SetStreamDsp(stream, &addThousand, nullptr, 1), 0u);
  ASSERT_TRUE(StreamPlay(stream, false));
  rig.clock.advanceMs(100);
  EXPECT_FLOAT_EQ(rig.left(100), (8192 / 2 + 1000) / 32768.0f);
  EXPECT_FLOAT_EQ(rig.right(100), (8192 / 2 + 1000) / 32768.0f);
  ASSERT_TRUE(RemoveStreamDsp(stream, first));
  const std::int64_t from = rig.frames();
  rig.clock.advanceMs(100);
  EXPECT_FLOAT_EQ(rig.left(from + 10), (8192 + 1000) / 32768.0f);
  FreeStream(stream);
}

TEST_F(AudioLayerTest, LinkedStreamsStartPauseAndStopTogether) {
  const QString file = bvx::test::makeConstantWav(dir, QStringLiteral("dc.wav"), 1.0, 1000);
  VirtualRig rig(false);
  DeviceScope device;
  ASSERT_TRUE(device.ok);
  const StreamId leader = CreateFileStream(file, 0);
  const StreamId follower = CreateFileStream(file, 0);
  ASSERT_TRUE(LinkStreams(leader, follower));
  EXPECT_FALSE(LinkStreams(leader, follower));
  EXPECT_EQ(LastError(), AE_ALREADY);
  StreamPlay(leader, false);
  EXPECT_EQ(GetStreamActivity(follower), ActivityPlaying);
  rig.clock.advanceMs(100);
  EXPECT_EQ(GetStreamPosition(follower), GetStreamPosition(leader));
  StreamPause(leader);
  EXPECT_EQ(GetStreamActivity(follower), ActivityPaused);
  StreamStop(leader);
  EXPECT_EQ(GetStreamActivity(follower), ActivityStopped);
  ASSERT_TRUE(UnlinkStreams(leader, follower));
  StreamPlay(leader, false);
  EXPECT_EQ(GetStreamActivity(follower), ActivityStopped);
  FreeStream(leader);
  FreeStream(follower);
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

TEST_F(AudioLayerTest, LostDeviceStopsItsStreamsAndComesBackForTheNextPlay) {
  const QString file = bvx::test::makeConstantWav(dir, QStringLiteral("dc.wav"), 3.0, 1000);
  VirtualClock clock;
  auto lostFlag = std::make_shared<std::atomic<bool>>(false);
  OutputChoice choice;
  choice.kind = OutputKind::Custom;
  choice.clock = &clock;
  choice.makeOutput = [&clock, lostFlag] { return std::make_unique<FlakyOutput>(clock, lostFlag); };
  SetOutputChoice(choice);
  {
    DeviceScope device;
    ASSERT_TRUE(device.ok);
    const StreamId stream = CreateFileStream(file, 0);
    FailureLog failures;
    SetStreamFailureProc(stream, &recordFailure, &failures);
    ASSERT_TRUE(StreamPlay(stream, false));
    clock.advanceMs(200);
    lostFlag->store(true);
    clock.advanceMs(20);
    ASSERT_EQ(failures.failures.size(), 1u);
    EXPECT_EQ(failures.failures[0].first, StreamFailure::DeviceLost);
    EXPECT_EQ(failures.failures[0].second, AE_DRIVER);
    EXPECT_EQ(GetStreamActivity(stream), ActivityStopped);
    const std::int64_t stoppedAt = GetStreamPosition(stream);
    clock.advanceMs(100);
    EXPECT_EQ(GetStreamPosition(stream), stoppedAt);

    // Still gone: playing fails with the driver's code.
    EXPECT_FALSE(StreamPlay(stream, false));
    EXPECT_EQ(LastError(), AE_DRIVER);
    // Back again: the next play opens the output afresh.
    lostFlag->store(false);
    ASSERT_TRUE(StreamPlay(stream, false));
    clock.advanceMs(100);
    EXPECT_GT(GetStreamPosition(stream), stoppedAt);
    FreeStream(stream);
  }
  SetOutputChoice(OutputChoice{});
}

TEST_F(AudioLayerTest, StreamMovesToAnotherDeviceAndPlaysOn) {
  const QString file = bvx::test::makeCountingWav(dir, QStringLiteral("count.wav"), 2.0);
  VirtualRig rig;  // device 1 keeps its sound; device 0 renders without sound on the same clock
  ASSERT_TRUE(InitDevice(0, 44100));
  DeviceScope device;
  ASSERT_TRUE(device.ok);
  const StreamId stream = CreateFileStream(file, 0);
  MarkLog log{&rig.clock, {}};
  const SyncId mark = SetPositionSync(stream, 44100 * 4, &recordMark, &log);
  ASSERT_TRUE(SetStreamAttribute(stream, StreamAttribute::Volume, 0.5f));
  ASSERT_TRUE(StreamPlay(stream, false));
  rig.clock.advanceMs(300);
  ASSERT_TRUE(SetStreamDevice(stream, 0));
  EXPECT_EQ(GetStreamDevice(stream), 0);
  const std::int64_t movedAt = rig.frames();
  rig.clock.advanceMs(300);
  // Device 1 hears nothing more; the stream goes on from where it was on device 0.
  EXPECT_EQ(rig.left(movedAt + 1000), 0.0f);
  EXPECT_EQ(GetStreamActivity(stream), ActivityPlaying);
  EXPECT_NEAR(static_cast<double>(GetStreamPosition(stream)) / (44100 * 4), 0.6, 0.01);
  float volume = 0;
  GetStreamAttribute(stream, StreamAttribute::Volume, &volume);
  EXPECT_FLOAT_EQ(volume, 0.5f);
  rig.clock.advanceMs(500);
  ASSERT_EQ(log.hits.size(), 1u) << "its marks came along";
  EXPECT_EQ(log.hits[0].sync, mark);
  EXPECT_NEAR(static_cast<double>(log.hits[0].atMs), 1000.0, 10.0);
  EXPECT_FALSE(SetStreamDevice(stream, 5));
  EXPECT_EQ(LastError(), AE_INIT);
  FreeStream(stream);
  SetCurrentDevice(0);
  FreeDevice();
}

TEST_F(AudioLayerTest, FileCutWhilePlayingEndsEarlyAndSaysSo) {
  const QString file = bvx::test::makeConstantWav(dir, QStringLiteral("cut.wav"), 5.0, 1000);
  VirtualRig rig(false);
  DeviceScope device;
  ASSERT_TRUE(device.ok);
  const StreamId stream = CreateFileStream(file, 0);
  ASSERT_EQ(GetStreamLength(stream), 5 * 44100 * 4);
  FailureLog failures{{}, -1, &rig.clock};
  SetStreamFailureProc(stream, &recordFailure, &failures);
  // One second of audio is left on disk after the stream measured five.
  QFile(file).resize(44 + 44100 * 4);
  ASSERT_TRUE(StreamPlay(stream, false));
  rig.clock.advanceMs(2000);
  ASSERT_EQ(failures.failures.size(), 1u);
  EXPECT_EQ(failures.failures[0].first, StreamFailure::EndedEarly);
  EXPECT_EQ(failures.failures[0].second, AE_ENDED);
  EXPECT_NEAR(static_cast<double>(failures.atMs), 1000.0, 10.0);
  EXPECT_EQ(GetStreamActivity(stream), ActivityStopped);
  FreeStream(stream);
}

}  // namespace
