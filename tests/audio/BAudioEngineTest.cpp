// TBAudioEngine on the virtual clock: where the three marks go, the events and their order and
// times, transport on and off a file, set-up and devices, bad files, positions and time texts,
// volume and fades with their timers, the four sound effects on rendered sound, the silence
// scan, the tag objects.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QRegularExpression>

#include <cstdio>

#include <cmath>

#include "AudioFiles.h"
#include "EngineTestSupport.h"
#include "SignalMeasure.h"
#include "TestSupport.h"
#include "apetag/APEv2Tag.h"
#include "audio/BAudioEngine.h"

using namespace bvx::audio;
using bvx::test::VirtualRig;
namespace fixtures = bvx::test::audio;

namespace {

// One logged callback: the text EventLog built for it and the virtual steady time, in
// milliseconds, at which it arrived.
struct Event {
  QString name;
  std::int64_t atMs;
};

// Every event of an engine, with the virtual time it came at.
class EventLog {
 public:
  // Assigns every callback the tests look at, so it replaces any handler set on the engine before.
  // It keeps only a reference to the clock, so the clock must outlive the log.
  EventLog(TBAudioEngine& engine, VirtualClock& clock) : FClock(clock) {
    engine.OnPlayStart = [this](TBAudioEngine*) { add(QStringLiteral("start")); };
    engine.OnPlayEnd = [this](TBAudioEngine*) { add(QStringLiteral("end")); };
    engine.OnPlayStateChange = [this](TBAudioEngine*, TPlayState state) {
      add(QStringLiteral("state%1").arg(static_cast<int>(state)));
    };
    engine.OnBeforePlayEnd = [this](TBAudioEngine*, std::uint32_t remain) {
      add(QStringLiteral("before-end %1").arg(remain));
    };
    engine.OnEndPos = [this](TBAudioEngine*) { add(QStringLiteral("end-pos")); };
    engine.OnPlayPause = [this](TBAudioEngine*) { add(QStringLiteral("pause")); };
    engine.OnPlayStop = [this](TBAudioEngine*) { add(QStringLiteral("stop")); };
    engine.OnOpenMedia = [this](TBAudioEngine*, const QString&) { add(QStringLiteral("open")); };
    engine.OnCloseMedia = [this](TBAudioEngine*) { add(QStringLiteral("close")); };
    // The file is cut to its bare name, so expected strings stay the same whatever the temp
    // directory is. An empty file name leaves a trailing space after the text, as in "error 23
    // <text> ".
    engine.OnError = [this](TBAudioEngine*, int code, const QString& text, const QString& file) {
      add(QStringLiteral("error %1 %2 %3").arg(code).arg(text, QFileInfo(file).fileName()));
    };
  }
  // Stamps each event with the clock's current steady time, so event times are virtual
  // milliseconds since the rig's clock started.
  void add(const QString& name) { events.push_back({name, FClock.steadyMs()}); }
  QStringList names() const {
    QStringList list;
    for (const Event& event : events) list << event.name;
    return list;
  }
  // Returns the first event with that exact name, or nullptr. The pointer points into the vector,
  // so any later add or clear can leave it dangling.
  const Event* find(const QString& name) const {
    for (const Event& event : events) {
      if (event.name == name) return &event;
    }
    return nullptr;
  }
  void clear() { events.clear(); }
  // As the scheduler does: the end position stops the player.
  void stopAtEndPos(TBAudioEngine& engine) {
    // Must be called after the constructor, which sets its own OnEndPos. The event is logged
    // before Stop, so "end-pos" always comes just before the "stop" and state events that Stop
    // raises.
    engine.OnEndPos = [this](TBAudioEngine* sender) {
      add(QStringLiteral("end-pos"));
      sender->Stop();
    };
  }

  std::vector<Event> events;

 private:
  // Bound at construction; every timestamp reads this clock rather than wall time.
  VirtualClock& FClock;
};

// Each test object gets its own temp directory. Tests build their own VirtualRig and engine, so no
// audio state carries from one test to the next.
class BAudioEngineTest : public ::testing::Test {
 protected:
  // Created once per test object, so files with the same name in different tests do not collide.
  QString dir = bvx::test::makeTempDir(QStringLiteral("engine"));

  // Builds a generated signal as an audio file of the given type through the fixtures library and
  // returns its path.
  QString fixture(const fixtures::Signal& signal, fixtures::AudioType type = fixtures::AudioType::Wav) {
    QString error;
    const QString path = fixtures::audioFile(type, signal, &error);
    // EXPECT rather than ASSERT, because a helper that returns a value cannot use ASSERT. On
    // failure the test goes on with an empty path, and the later Open assertion stops it.
    EXPECT_FALSE(path.isEmpty()) << error.toStdString();
    return path;
  }
};

// Byte offset of a time in 16-bit PCM, delegated to secondsToBytes. For example, 1.5 s at 44100 Hz
// stereo is 1.5 × 44100 × 4 = 264600 bytes.
std::int64_t bytesAt(double seconds, int rate, int channels) { return secondsToBytes(seconds, rate, channels); }

// The table pins the start, before-end and end marks. On a file played whole, the end mark sits 50
// ms before the end (59.95 of 60 s, 0.95 of 1 s). When the call gives an end inside the file, the
// end mark sits at that end exactly (PlayFrom(2, 5) ends at 5.0). An end past the file falls back
// to the file's own end (500 on a 200 s file gives 199.95).
TEST_F(BAudioEngineTest, MarksSitWhereTheFileAndTheCallSay) {
  struct Case {
    const char* name;
    double fileSeconds;
    int rate;
    int channels;
    double from;  // PlayFrom(from, to); both negative: Play
    double to;
    double startSeconds;
    double beforeEndSeconds;  // -1: no mark; -2: the fraction below of the length
    double beforeEndFraction;
    double endSeconds;
  };
  // Before-end expectations: a mark 2 s ahead of the end when that fits (198 for an end of 200 s,
  // 3.0 for an end of 5 s), no mark for the 0.25 s file or an end of 0.1 s, and a fraction of
  // Duration() for whole-file plays (58/60 on 60 s, 0.8 on 1 s and 10 s files).
  const Case cases[] = {
      {"60 s file, Play", 60.0, 44100, 2, -1, -1, 0.0, -2, 58.0 / 60.0, 59.95},
      {"250 ms file, Play", 0.25, 44100, 2, -1, -1, 0.0, -1, 0, 0.2},
      {"1 s file, Play", 1.0, 44100, 2, -1, -1, 0.0, -2, 0.8, 0.95},
      {"PlayFrom(1.5, 0)", 10.0, 44100, 2, 1.5, 0, 1.5, -2, 0.8, 9.95},
      {"PlayFrom(0, 500) on 200 s", 200.0, 8000, 1, 0, 500, 0.0, 198.0, 0, 199.95},
      {"PlayFrom(0, 0.1)", 10.0, 44100, 2, 0, 0.1, 0.0, -1, 0, 0.1},
      {"PlayFrom(2, 5)", 10.0, 22050, 1, 2, 5, 2.0, 3.0, 0, 5.0},
  };
  // Each case gets a fresh rig and engine, so marks from one case cannot leak into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file name carries the length and rate, so each case writes its own file into the shared
    // temp directory.
    const QString file = bvx::test::makeSilentWav(dir, QStringLiteral("marks-%1-%2.wav").arg(c.fileSeconds).arg(c.rate),
                                                  static_cast<std::int64_t>(std::llround(c.fileSeconds * c.rate)), c.rate,
                                                  c.channels);
    VirtualRig rig(false);
    TBAudioEngine engine(nullptr, rig.audio);
    ASSERT_TRUE(engine.Init_Player(1, 1));
    ASSERT_TRUE(engine.Open(file));
    // A negative from selects Play; otherwise PlayFrom gets both bounds, and a to of 0 is one of
    // the inputs tested.
    ASSERT_TRUE(c.from < 0 ? engine.Play() : engine.PlayFrom(c.from, c.to));
    const std::int64_t length = engine.Duration();
    EXPECT_EQ(engine.StartMarkBytes(), bytesAt(c.startSeconds, c.rate, c.channels));
    // The -1 and -2 sentinels in beforeEndSeconds pick which check applies, as the Case field
    // says.
    if (c.beforeEndSeconds == -1) {
      EXPECT_EQ(engine.BeforeEndMarkBytes(), -1);
    } else if (c.beforeEndSeconds == -2) {
      EXPECT_EQ(engine.BeforeEndMarkBytes(), std::llround(c.beforeEndFraction * static_cast<double>(length)));
    } else {
      EXPECT_EQ(engine.BeforeEndMarkBytes(), bytesAt(c.beforeEndSeconds, c.rate, c.channels));
    }
    EXPECT_EQ(engine.EndMarkBytes(), bytesAt(c.endSeconds, c.rate, c.channels));
    // The position is checked only when playback starts inside the file. For Play and a start of 0
    // it would just be 0.
    if (c.from > 0) {
      EXPECT_EQ(engine.Position(), bytesAt(c.from, c.rate, c.channels));
    }
  }
}

// 10 s of silence at 44100 Hz stereo. The end position calls Stop, as the helper arranges, so the
// run ends in "stop" and state 0.
TEST_F(BAudioEngineTest, EventsOfAPlayedFileComeInOrderAtTheirTimes) {
  const QString file = bvx::test::makeSilentWav(dir, QStringLiteral("ten.wav"), 10 * 44100);
  VirtualRig rig(false);
  TBAudioEngine engine(nullptr, rig.audio);
  ASSERT_TRUE(engine.Init_Player(1, 1));
  EventLog log(engine, rig.clock);
  log.stopAtEndPos(engine);
  ASSERT_TRUE(engine.Open(file));
  // Clears the "open" event so that the list starts with the events of Play.
  log.clear();
  ASSERT_TRUE(engine.Play());
  // "start" is not raised inside Play. It comes once the clock is advanced, which the later timing
  // check puts at about 0 ms.
  EXPECT_EQ(log.names(), QStringList{QStringLiteral("state1")}) << "only the state change comes inside Play";
  rig.clock.advanceMs(3000);
  // Playing: Play changes nothing. Paused: Play resumes under the same marks.
  const std::int64_t endMark = engine.EndMarkBytes();
  // A second Play while playing must return true without logging or moving the marks; the expected
  // list has no extra state1 at 3000 ms.
  EXPECT_TRUE(engine.Play());
  engine.Pause();
  rig.clock.advanceMs(1000);
  EXPECT_EQ(engine.PlayState(), PS_PAUSED);
  // Resuming from pause logs state1 but no second "start".
  EXPECT_TRUE(engine.Play());
  EXPECT_EQ(engine.EndMarkBytes(), endMark);
  // Runs past the end: 3 s played, 1 s paused, then 8 s more, which is enough to cover the
  // remaining 7 s of audio.
  rig.clock.advanceMs(8000);

  const QStringList expected = {
      QStringLiteral("state1"), QStringLiteral("start"),  QStringLiteral("pause"),
      QStringLiteral("state3"), QStringLiteral("state1"), QStringLiteral("before-end 2000"),
      QStringLiteral("end-pos"), QStringLiteral("stop"),  QStringLiteral("state0"),
  };
  EXPECT_EQ(log.names(), expected);
  // A second of pause pushes the marks back by a second.
  EXPECT_NEAR(static_cast<double>(log.find(QStringLiteral("start"))->atMs), 0.0, 10.0);
  // 8 s of audio before the 2 s lead plus the 1 s paused: 8000 + 1000 = 9000 ms.
  EXPECT_NEAR(static_cast<double>(log.find(QStringLiteral("before-end 2000"))->atMs), 9000.0, 10.0);
  // The end mark at 9.95 s of audio plus the 1 s pause gives 10950 ms.
  EXPECT_NEAR(static_cast<double>(log.find(QStringLiteral("end-pos"))->atMs), 10950.0, 10.0);
  // The end-position handler calls Stop synchronously, so both events carry the same virtual time.
  EXPECT_EQ(log.find(QStringLiteral("stop"))->atMs, log.find(QStringLiteral("end-pos"))->atMs);
  EXPECT_EQ(engine.Position(), 0) << "Stop rewinds";

  // Played again from the stopped state, it passes the start mark again.
  log.clear();
  // From the stopped state Play starts again at 0, and "start" fires again within 100 ms.
  ASSERT_TRUE(engine.Play());
  rig.clock.advanceMs(100);
  EXPECT_EQ(log.names(), (QStringList{QStringLiteral("state1"), QStringLiteral("start")}));
}

// Without an open file every transport call is silent. Once a file is open, even Stop on a stopped
// file raises "stop", and Pause on it raises an error with code 24 and the file name.
TEST_F(BAudioEngineTest, TransportWithAndWithoutAFile) {
  const QString file = bvx::test::makeSilentWav(dir, QStringLiteral("two.wav"), 2 * 44100);
  VirtualRig rig(false);
  TBAudioEngine engine(nullptr, rig.audio);
  ASSERT_TRUE(engine.Init_Player(1, 1));
  EventLog log(engine, rig.clock);
  struct Step {
    const char* name;
    std::function<void()> action;
    QStringList events;
  };
  // Starts true so the final check can pass only if a call without a file set it to false.
  bool played = true;
  // The log is cleared before each step, so every expected list holds only the events of that one
  // call.
  const Step steps[] = {
      {"Play without a file", [&] { played = engine.Play(); }, {}},
      {"PlayFrom without a file", [&] { played = engine.PlayFrom(1, 2); }, {}},
      {"Stop without a file", [&] { engine.Stop(); }, {}},
      {"Pause without a file", [&] { engine.Pause(); }, {}},
      {"Open", [&] { engine.Open(file); }, {QStringLiteral("open")}},
      {"Stop on a stopped file", [&] { engine.Stop(); }, {QStringLiteral("stop")}},
      {"Pause on a stopped file", [&] { engine.Pause(); }, {QStringLiteral("error 24 未播放 two.wav")}},
      {"Close", [&] { engine.Close(); }, {QStringLiteral("close")}},
      {"Close again", [&] { engine.Close(); }, {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    log.clear();
    step.action();
    EXPECT_EQ(log.names(), step.events);
  }
  // played holds the result of the last call that wrote it, PlayFrom without a file.
  EXPECT_FALSE(played);
}

// Three engines share one rig's audio system. Device 1 is the one that initialises; device 7 does
// not exist in this rig.
TEST_F(BAudioEngineTest, SecondPlayerOnTheSameDeviceIsReadyAndAMissingDeviceIsNot) {
  VirtualRig rig(false);
  TBAudioEngine speech(nullptr, rig.audio);
  TBAudioEngine music(nullptr, rig.audio);
  TBAudioEngine missing(nullptr, rig.audio);
  EventLog speechLog(speech, rig.clock);
  EventLog musicLog(music, rig.clock);
  EventLog missingLog(missing, rig.clock);
  EXPECT_TRUE(speech.Init_Player(1, 1));
  EXPECT_TRUE(speechLog.names().isEmpty());
  EXPECT_TRUE(music.Init_Player(1, 2));
  // Initialising device 1 again still returns true and leaves the engine ready, but it reports
  // code 14 with no file name.
  EXPECT_EQ(musicLog.names(), QStringList{QStringLiteral("error 14 已经初始化或已暂停 ")});
  EXPECT_TRUE(music.BASSReady());
  EXPECT_EQ(music.PlayerIndex(), 2u);
  // A device number the rig lacks fails with code 23, and BASSReady stays false.
  EXPECT_FALSE(missing.Init_Player(7, 3));
  EXPECT_EQ(missingLog.names(), QStringList{QStringLiteral("error 23 非法驱动器号 ")});
  EXPECT_FALSE(missing.BASSReady());

  // A player that goes away does not take the device from the others.
  const QString file = bvx::test::makeSilentWav(dir, QStringLiteral("two.wav"), 2 * 44100);
  ASSERT_TRUE(music.Open(file));
  ASSERT_TRUE(music.Play());
  {
    // The probe opens a file on its own player 3 and is destroyed at the end of the block. The
    // music player must keep running after that.
    TBAudioEngine probe(nullptr, rig.audio);
    ASSERT_TRUE(probe.Init_Player(1, 3));
    ASSERT_TRUE(probe.Open(file));
  }
  rig.clock.advanceMs(500);
  EXPECT_EQ(music.PlayState(), PS_PLAYING);
  // 500 ms of virtual time moves the music position by 0.5 s, so the probe's teardown did not
  // stall or reset the shared output.
  EXPECT_NEAR(music.PositionSecondFloat(), 0.5, 0.01);
}

// The remain time is the lead of the before-end event, 2000 ms by default, as shown by "before-end
// 2000" elsewhere.
TEST_F(BAudioEngineTest, RemainTimeIsKeptWithinItsLimits) {
  // Pairs of written and stored values: writes are clamped into 200..10000 ms, so 50 becomes 200
  // and 60000 becomes 10000.
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {{50, 200}, {60000, 10000}, {3000, 3000}, {200, 200}};
  VirtualRig rig(false);
  TBAudioEngine engine(nullptr, rig.audio);
  EXPECT_EQ(engine.RemainTime(), 2000u);
  for (const auto& [written, stored] : cases) {
    engine.SetRemainTime(written);
    EXPECT_EQ(engine.RemainTime(), stored) << written;
  }
}

// For each bad path the engine first closes the good file that was open, then reports an error. It
// is left with no channel and no file name, and a later Play fails without events.
TEST_F(BAudioEngineTest, BadFilesAreReportedAndTheNextFilePlays) {
  const QString good = bvx::test::makeSilentWav(dir, QStringLiteral("good.wav"), 44100);
  struct Case {
    const char* name;
    QString path;
    int code;
    QString text;
  };
  // A missing path and a directory both give code 2. An empty file, text with an .mp3 name, and a
  // WAV cut to 30 bytes (header only) all give code 41.
  const Case cases[] = {
      {"missing file", dir + QStringLiteral("/gone.mp3"), 2, QStringLiteral("不能打开文件")},
      {"empty file", fixtures::makeEmptyFile(dir, QStringLiteral("empty.mp3")), 41, QStringLiteral("不支持的文件格式")},
      {"text renamed .mp3", fixtures::makeTextFileNamed(dir, QStringLiteral("text.mp3")), 41,
       QStringLiteral("不支持的文件格式")},
      {"a folder", dir, 2, QStringLiteral("不能打开文件")},
      {"header only", fixtures::makeTruncatedCopy(good, dir, QStringLiteral("cut.wav"), 30), 41,
       QStringLiteral("不支持的文件格式")},
  };
  VirtualRig rig(false);
  TBAudioEngine engine(nullptr, rig.audio);
  ASSERT_TRUE(engine.Init_Player(1, 1));
  EventLog log(engine, rig.clock);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reopening the good file each time proves that a failed Open closes the previous file, since
    // "close" must come first.
    ASSERT_TRUE(engine.Open(good));
    log.clear();
    EXPECT_FALSE(engine.Open(c.path));
    const QString expectedError =
        QStringLiteral("error %1 %2 %3").arg(c.code).arg(c.text, QFileInfo(c.path).fileName());
    // The error's file column is QFileInfo::fileName of the path; for the directory case that is
    // the temp folder's last component.
    EXPECT_EQ(log.names(), (QStringList{QStringLiteral("close"), expectedError}));
    // Channel 0 stands for no stream; Play then has nothing to start.
    EXPECT_EQ(engine.Channel(), 0u);
    EXPECT_TRUE(engine.FileName().isEmpty());
    log.clear();
    EXPECT_FALSE(engine.Play());
    EXPECT_TRUE(log.names().isEmpty());
  }
  // After five failures the engine still opens and plays a good file, and its "start" arrives
  // within 50 ms.
  ASSERT_TRUE(engine.Open(good));
  ASSERT_TRUE(engine.Play());
  rig.clock.advanceMs(50);
  EXPECT_NE(log.find(QStringLiteral("start")), nullptr);
}

// Mono 16-bit audio at 10 kHz uses 2 bytes a frame, so 1854567 frames are 3709134 bytes.
TEST_F(BAudioEngineTest, PositionsDurationsAndTimeTexts) {
  // 1854567 frames at 10 kHz: 185.4567 s.
  const QString file = bvx::test::makeSilentWav(dir, QStringLiteral("long.wav"), 1854567, 10000, 1);
  VirtualRig rig(false);
  TBAudioEngine engine(nullptr, rig.audio);
  ASSERT_TRUE(engine.Init_Player(1, 1));

  // Before a file is open, every length and position reads zero, and SetPosition is ignored.
  EXPECT_EQ(engine.Duration(), 0);
  EXPECT_EQ(engine.DurationString(), QStringLiteral("00:00"));
  EXPECT_EQ(engine.PositionStringHMS(), QStringLiteral("00:00:00"));
  EXPECT_EQ(engine.ChannelSecondsToBytes(3.0), 0);
  engine.SetPosition(1000);
  EXPECT_EQ(engine.Position(), 0);

  ASSERT_TRUE(engine.Open(file));
  EXPECT_EQ(engine.Duration(), 1854567 * 2);
  // Whole seconds and milliseconds truncate: 185.4567 s gives 185 and 185456.
  EXPECT_EQ(engine.DurationSecond(), 185);
  EXPECT_EQ(engine.DurationMilliSecond(), 185456);
  // The float form rounds to three decimals: 185.4567 becomes 185.457.
  EXPECT_DOUBLE_EQ(engine.DurationSecondFloat(), 185.457);
  // mm:ss of 185 s is 03:05; the HMS form adds an hour field.
  EXPECT_EQ(engine.DurationString(), QStringLiteral("03:05"));
  EXPECT_EQ(engine.DurationStringHMS(), QStringLiteral("00:03:05"));
  EXPECT_EQ(engine.CountDownString(), engine.DurationString());
  // 3 s × 10000 frames × 2 bytes = 60000 bytes.
  EXPECT_EQ(engine.ChannelSecondsToBytes(3.0), 60000);

  // Set to 183.9567 s; the float read-back is rounded to 183.957, like the duration.
  engine.SetPositionSecondFloat(183.9567);
  EXPECT_DOUBLE_EQ(engine.PositionSecondFloat(), 183.957);
  EXPECT_EQ(engine.PositionString(), QStringLiteral("03:03"));
  EXPECT_EQ(engine.PositionSecond(), 183);
  // 185.4567 − 183.9567 = 1.5 s left to the end of the file.
  EXPECT_DOUBLE_EQ(engine.LeftSecondFloat(), 1.5);
  // The same 1.5 s expressed as a fraction of a day.
  EXPECT_DOUBLE_EQ(engine.LeftSecondTime(), 1.5 / 86400.0);
  EXPECT_DOUBLE_EQ(engine.LeftSecondToEndPosFloat(), 0.0) << "1.5 s left is inside the 2 s lead";
  // The countdown truncates the 1.5 s left to 00:01.
  EXPECT_EQ(engine.CountDownString(), QStringLiteral("00:01"));
  // 2000000 bytes at 20000 bytes a second is 100 s.
  engine.SetPosition(10000 * 2 * 100);
  EXPECT_EQ(engine.PositionMilliSecond(), 100000);
  // Equals the rounded length less the position and the 2 s lead: 185.457 − 100 − 2 = 83.457.
  EXPECT_NEAR(engine.LeftSecondToEndPosFloat(), 83.457, 1e-9);
}

// The ranges are 0..200 for channel volume, -100..100 for balance and 0..100 for master volume.
// Without a file, setters are ignored and getters read 0.
TEST_F(BAudioEngineTest, VolumeAndBalanceAreHeldToTheirRanges) {
  const QString file = bvx::test::makeSilentWav(dir, QStringLiteral("two.wav"), 2 * 44100);
  VirtualRig rig(false);
  TBAudioEngine engine(nullptr, rig.audio);
  ASSERT_TRUE(engine.Init_Player(1, 1));
  engine.SetChannelVolume(50);
  engine.SetBalance(50);
  EXPECT_EQ(engine.ChannelVolume(), 0) << "nothing without a file";
  EXPECT_EQ(engine.Balance(), 0);
  ASSERT_TRUE(engine.Open(file));
  // Pairs of written and read values: 250 reads back 200 and -5 reads back 0; values inside the
  // range pass through.
  const std::pair<int, int> volumes[] = {{250, 200}, {-5, 0}, {73, 73}, {100, 100}};
  for (const auto& [written, read] : volumes) {
    engine.SetChannelVolume(written);
    EXPECT_EQ(engine.ChannelVolume(), read) << written;
  }
  const std::pair<int, int> balances[] = {{-150, -100}, {40, 40}, {130, 100}, {0, 0}};
  for (const auto& [written, read] : balances) {
    engine.SetBalance(written);
    EXPECT_EQ(engine.Balance(), read) << written;
  }
  // Master volume clamps at 100 above, unlike channel volume, which allows up to 200.
  const std::pair<int, int> masters[] = {{150, 100}, {-3, 0}, {35, 35}};
  for (const auto& [written, read] : masters) {
    engine.SetMasterVolume(written);
    EXPECT_EQ(engine.MasterVolume(), read) << written;
  }
  // Leaves the master at full after the checks, so 35 is not left in place.
  engine.SetMasterVolume(100);
}

// A constant sample of 8192 is 0.25 of full scale, so the captured level shows the applied gain
// directly. A target is clamped to 0..2 and reads back as a volume of target × 100.
TEST_F(BAudioEngineTest, FadesSlideWithinTheirLimits) {
  const QString file = bvx::test::makeConstantWav(dir, QStringLiteral("dc.wav"), 3.0, 8192);
  struct Case {
    const char* name;
    float target;
    int readBack;
  };
  const Case cases[] = {{"above 2", 3.0f, 200}, {"below 0", -1.0f, 0}, {"to 0.12", 0.12f, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The default rig is used here, and its captured samples are read through rig.left.
    VirtualRig rig;
    TBAudioEngine engine(nullptr, rig.audio);
    ASSERT_TRUE(engine.Init_Player(1, 1));
    ASSERT_TRUE(engine.Open(file));
    ASSERT_TRUE(engine.Play());
    rig.clock.advanceMs(100);
    const std::int64_t start = rig.frames();
    // A 500 ms fade; it is still sliding at 250 ms and has finished by 550 ms.
    engine.VolumeFade(c.target, 500);
    EXPECT_TRUE(engine.VolSliding());
    rig.clock.advanceMs(250);
    EXPECT_TRUE(engine.VolSliding());
    rig.clock.advanceMs(300);
    EXPECT_FALSE(engine.VolSliding());
    EXPECT_EQ(engine.ChannelVolume(), c.readBack);
    // The expected final gain, with the same clamp the engine applies: 3.0 becomes 2.0 and -1.0
    // becomes 0.
    const float target = std::clamp(c.target, 0.0f, 2.0f);
    // 22050 frames at 44.1 kHz is the 500 ms fade length, so this sample is the last one of the
    // ramp. For a target of 2 it is 0.25 × 2 = 0.5.
    EXPECT_NEAR(rig.left(start + 22050 - 1), 0.25f * target, 1e-5);
    // A linear ramp from gain 1 is halfway at 11025 frames. For a target of 0.12 that is 0.25 ×
    // 1.12 / 2 = 0.14.
    EXPECT_NEAR(rig.left(start + 11025 - 1), 0.25f * (1.0f + target) / 2.0f, 1e-4) << "halfway";
    // The level meter reads the stream's own peaks, before its volume.
    EXPECT_EQ(engine.ChannelLevel(), 8192u | (8192u << 16));
    engine.Pause();
    // The level reads 0 once the stream is paused.
    EXPECT_EQ(engine.ChannelLevel(), 0u) << "nothing while paused";
  }
}

// Fade-and-stop runs its stop on a timer of its own. The stop lands exactly on that timer, and a
// new call restarts the countdown from the new call.
TEST_F(BAudioEngineTest, FadeAndStopStopsWhenItsTimerTicks) {
  const QString file = bvx::test::makeConstantWav(dir, QStringLiteral("dc.wav"), 10.0, 8192);
  VirtualRig rig;
  TBAudioEngine engine(nullptr, rig.audio);
  ASSERT_TRUE(engine.Init_Player(1, 1));
  EventLog log(engine, rig.clock);

  // Without a file nothing happens and no stop comes.
  engine.VolumeFadeAndStop(0, 2000, 2000);
  // With no file open, no event of any kind is logged in 2.5 s.
  rig.clock.advanceMs(2500);
  EXPECT_TRUE(log.names().isEmpty());

  ASSERT_TRUE(engine.Open(file));
  ASSERT_TRUE(engine.Play());
  rig.clock.advanceMs(500);
  log.clear();
  // Both the time and the captured-frame count are noted, so that the stop's time and the sample
  // at its moment can be checked.
  const std::int64_t fadeStart = rig.clock.steadyMs();
  const std::int64_t fadeFrame = rig.frames();
  engine.VolumeFadeAndStop(0, 2000, 2000);
  rig.clock.advanceMs(3000);
  const Event* stop = log.find(QStringLiteral("stop"));
  ASSERT_NE(stop, nullptr);
  // The stop timer of 2000 ms fires exactly 2000 ms after the call, on the virtual clock.
  EXPECT_EQ(stop->atMs - fadeStart, 2000);
  EXPECT_EQ(engine.PlayState(), PS_STOPPED);
  // 88200 frames is 2 s at 44.1 kHz, the fade length, so the last frame before the stop is already
  // at gain 0.
  EXPECT_FLOAT_EQ(rig.left(fadeFrame + 88200 - 1), 0.0f) << "silent when the stop comes";

  // A second call before the tick starts the countdown again.
  ASSERT_TRUE(engine.Play());
  rig.clock.advanceMs(100);
  log.clear();
  const std::int64_t firstCall = rig.clock.steadyMs();
  engine.VolumeFadeAndStop(0.5f, 2000, 2000);
  rig.clock.advanceMs(1000);
  // The second call, 1000 ms after the first, sets a timer of 2500 ms, so the stop falls at 1000 +
  // 2500 = 3500 ms after the first call, not at 2000.
  engine.VolumeFadeAndStop(0.2f, 1000, 2500);
  rig.clock.advanceMs(4000);
  ASSERT_NE(log.find(QStringLiteral("stop")), nullptr);
  EXPECT_EQ(log.find(QStringLiteral("stop"))->atMs - firstCall, 3500);

  // Fade and pause: the pause timer pauses.
  ASSERT_TRUE(engine.Play());
  log.clear();
  // The fade-and-pause call is expected to return false, and it still pauses when its timer fires.
  EXPECT_FALSE(engine.VolumeFadeAndPause(0, 300, 300));
  rig.clock.advanceMs(400);
  // Play here comes from the stopped state. state1 was cleared with the log, but "start" arrives
  // on the clock advance, then the 300 ms timer pauses.
  EXPECT_EQ(log.names(), (QStringList{QStringLiteral("start"), QStringLiteral("pause"), QStringLiteral("state3")}));
}

// With a constant input, only the dry signal shows before the flanger's delayed copy arrives.
// After that, dry and delayed add up and are clipped to the 16-bit range rather than wrapping.
TEST_F(BAudioEngineTest, FlangerAddsTheSweptDelayAndClips) {
  struct Case {
    const char* name;
    std::int16_t value;
    float atFrame100;
    float atFrame1000;
  };
  // Values are 16-bit sample values. The expected floats divide by 32768, so 10000 doubled reads
  // 20000 / 32768.
  const Case cases[] = {
      {"silence stays silence", 0, 0.0f, 0.0f},
      {"the delayed copy doubles a steady level", 10000, 10000 / 32768.0f, 20000 / 32768.0f},
      {"full scale is clipped, not wrapped", 32767, 32767 / 32768.0f, 32767 / 32768.0f},
      {"negative full scale is clipped", -32768, -1.0f, -1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString file = bvx::test::makeConstantWav(dir, QStringLiteral("flanger%1.wav").arg(c.value), 0.5, c.value);
    VirtualRig rig;
    TBAudioEngine engine(nullptr, rig.audio);
    ASSERT_TRUE(engine.Init_Player(1, 1));
    ASSERT_TRUE(engine.Open(file));
    engine.SetSoundEffects({TSoundEffect::Flanger});
    ASSERT_TRUE(engine.Play());
    // 100 ms is 4410 frames, enough to capture frames 100 and 1000.
    rig.clock.advanceMs(100);
    // At frame 100 only the dry sample is present.
    EXPECT_FLOAT_EQ(rig.left(100), c.atFrame100);
    // By frame 1000 the delayed copy has arrived and the level doubles, or clips.
    EXPECT_FLOAT_EQ(rig.left(1000), c.atFrame1000);
    EXPECT_FLOAT_EQ(rig.right(1000), c.atFrame1000);
    engine.SetSoundEffects({});
    // The frame count is taken when the effects are cleared, so the check below reads audio
    // rendered without the flanger.
    const std::int64_t from = rig.frames();
    rig.clock.advanceMs(50);
    // 100 frames after the switch, the output equals the plain input again.
    EXPECT_FLOAT_EQ(rig.left(from + 100), c.value / 32768.0f) << "off again";
  }
}

// Measures the gain of one tone in the captured left channel over 22050 frames (0.5 s) from a
// frame, relative to the input amplitude, in dB. The caller must leave at least 22050 captured
// frames after from.
double toneGainDb(VirtualRig& rig, std::int64_t from, double frequencyHz, double inputAmplitude) {
  const auto left = bvx::test::ChannelOf(rig.captured->data(), static_cast<std::size_t>(rig.frames()), 2, 0);
  // Gain 1 gives 0 dB; a tone raised fourfold gives about +12 dB.
  return bvx::test::ToDb(bvx::test::ToneAmplitude(left, frequencyHz, 44100, static_cast<std::size_t>(from), 22050) /
                         inputAmplitude);
}

// A +12 dB gain on the band of the tone raises that tone by about 12 dB. Gains outside ±15 dB are
// clamped, and cutting the band count removes the 3000 Hz band.
TEST_F(BAudioEngineTest, EqualiserRaisesItsBandAtTheCentre) {
  const QString file1k = fixture(fixtures::Signal(44100, 2).tone(2.0, 0.05, 1000.0));
  const QString file3k = fixture(fixtures::Signal(44100, 2).tone(2.0, 0.05, 3000.0));
  VirtualRig rig;
  TBAudioEngine engine(nullptr, rig.audio);
  ASSERT_TRUE(engine.Init_Player(1, 1));
  // Zero-initialised, so every band starts flat.
  TEQGains gains{};
  gains[0] = 20.0f;
  gains[9] = -30.0f;
  engine.SetEQGains(gains);
  // 20 is clamped to 15 and -30 to -15.
  EXPECT_FLOAT_EQ(engine.EQGains()[0], 15.0f);
  EXPECT_FLOAT_EQ(engine.EQGains()[9], -15.0f);
  gains = TEQGains{};
  gains[4] = 12.0f;  // 1000 Hz
  engine.SetEQGains(gains);

  ASSERT_TRUE(engine.Open(file1k));
  engine.SetSoundEffects({TSoundEffect::Equalizer});
  ASSERT_TRUE(engine.Play());
  rig.clock.advanceMs(1000);
  // frames − 30000 leaves room for the 22050-frame window inside audio played after the equaliser
  // was on.
  EXPECT_NEAR(toneGainDb(rig, rig.frames() - 30000, 1000.0, 0.05), 12.0, 0.5);

  gains[4] = 0.0f;
  gains[5] = 12.0f;  // 3000 Hz
  engine.SetEQGains(gains);
  ASSERT_TRUE(engine.Open(file3k));
  engine.SetSoundEffects({TSoundEffect::Equalizer});
  ASSERT_TRUE(engine.Play());
  rig.clock.advanceMs(1000);
  // The same check on band 5 with a 3 kHz tone, after reopening the file.
  EXPECT_NEAR(toneGainDb(rig, rig.frames() - 30000, 3000.0, 0.05), 12.0, 0.5);
  // Four bands only: the 3000 Hz band goes away, even with the equaliser switched off first.
  engine.SetSoundEffects({});
  TEQBands bands = engine.EQBands();
  bands.Bands = 4;
  // The band count is changed while the equaliser is off. Switching it back on must use four
  // bands.
  engine.SetEQBands(bands);
  engine.SetSoundEffects({TSoundEffect::Equalizer});
  rig.clock.advanceMs(1000);
  // With four bands the 3 kHz tone passes at 0 dB, so band 5 no longer acts.
  EXPECT_NEAR(toneGainDb(rig, rig.frames() - 30000, 3000.0, 0.05), 0.0, 0.5);
  EXPECT_EQ(engine.EQBands().Bands, 4);
}

// 50 ms of tone followed by silence: the echo must show as a quieter copy 500 ms after the start,
// with nothing in between.
TEST_F(BAudioEngineTest, EchoRepeatsTheSoundHalfASecondLater) {
  const QString file = fixture(fixtures::Signal(44100, 2).tone(0.05, 0.5, 1000.0).silence(1.5));
  VirtualRig rig;
  TBAudioEngine engine(nullptr, rig.audio);
  ASSERT_TRUE(engine.Init_Player(1, 1));
  engine.SetEchoLevel(40);
  // A written level of 40 is stored as 32.
  EXPECT_EQ(engine.EchoLevel(), 32) << "wet/dry 38.4";
  ASSERT_TRUE(engine.Open(file));
  engine.SetSoundEffects({TSoundEffect::Echo});
  ASSERT_TRUE(engine.Play());
  rig.clock.advanceMs(1500);
  const auto left = bvx::test::ChannelOf(rig.captured->data(), static_cast<std::size_t>(rig.frames()), 2, 0);
  // The first 2205 frames (50 ms) are the dry tone.
  const double dry = bvx::test::RmsOf(left, 0, 2205);
  // 4410 to 21410 frames (100 to about 485 ms) must be silent: no early repeat.
  const double gap = bvx::test::RmsOf(left, 4410, 17000);
  // 22050 frames is 500 ms, where the repeat is expected to begin.
  const double echo = bvx::test::RmsOf(left, 22050, 2205);
  EXPECT_GT(dry, 0.1);
  EXPECT_LT(gap, 1e-4);
  // The repeat is louder than 10% of the dry tone and quieter than the dry tone.
  EXPECT_GT(echo, 0.1 * dry) << "the repeat comes at 500 ms";
  EXPECT_LT(echo, dry);
}

// 0.3 s of noise and then silence: the decay of the tail is measured and scaled to a reverb time.
TEST_F(BAudioEngineTest, ReverbTailFallsInAboutTheReverbTime) {
  const QString file = fixture(fixtures::Signal(44100, 2).noise(0.3, 0.5).silence(3.0));
  VirtualRig rig;
  TBAudioEngine engine(nullptr, rig.audio);
  ASSERT_TRUE(engine.Init_Player(1, 1));
  engine.SetReverbLevel(40);
  // 40 is rejected, so the level stays at 16, the value it reads before any write.
  EXPECT_EQ(engine.ReverbLevel(), 16) << "above 32 is ignored";
  engine.SetReverbLevel(32);  // mix 0 dB: the tail is loud enough to measure far down
  ASSERT_TRUE(engine.Open(file));
  engine.SetSoundEffects({TSoundEffect::Reverb});
  ASSERT_TRUE(engine.Play());
  rig.clock.advanceMs(3200);
  const auto left = bvx::test::ChannelOf(rig.captured->data(), static_cast<std::size_t>(rig.frames()), 2, 0);
  // The tail after the noise, in 20 ms windows: find where it is 10 and 30 dB down from its
  // level 50 ms after the noise ends.
  const std::size_t tailStart = static_cast<std::size_t>(0.35 * 44100);
  const double reference = bvx::test::RmsOf(left, tailStart, 882);
  ASSERT_GT(reference, 1e-3);
  double at10 = -1, at30 = -1;
  // 882-frame (20 ms) windows every 441 frames (10 ms). The bound keeps the last window inside the
  // captured audio.
  for (std::size_t at = tailStart; at + 882 < left.size(); at += 441) {
    // Each window's level is in dB relative to the reference window. The first windows to reach
    // -10 and -30 dB set at10 and at30.
    const double db = bvx::test::ToDb(bvx::test::RmsOf(left, at, 882) / reference);
    const double seconds = static_cast<double>(at - tailStart) / 44100.0;
    if (at10 < 0 && db <= -10) at10 = seconds;
    if (at30 < 0 && db <= -30) at30 = seconds;
  }
  ASSERT_GT(at10, 0);
  ASSERT_GT(at30, 0);
  // The 20 dB drop from -10 to -30 takes at30 − at10, so 60 dB takes three times as long. For
  // example, 0.1 s and 0.433 s give about 1.0 s.
  const double reverbTimeSeconds = 3.0 * (at30 - at10);  // 60 dB at the slope from -10 to -30
  EXPECT_NEAR(reverbTimeSeconds, 1.0, 0.35);
}

// 1.234 s of silence then tone to 200 s. The scan reports where sound starts, where it ends and
// the length, and leaves its outputs alone on failure.
TEST_F(BAudioEngineTest, SilenceScanOfAFileAndOfNoAudio) {
  const QString file = fixture(fixtures::Signal(44100, 2).silence(1.234).tone(198.766, 0.5, 440.0));
  VirtualRig rig(false);
  TBAudioEngine engine(nullptr, rig.audio);
  double start = -1, ended = -1, duration = -1;
  ASSERT_TRUE(engine.Read_Media_Wave(file, start, ended, duration));
  // Expected start 1.22 s, just before the tone's real onset at 1.234 s.
  EXPECT_DOUBLE_EQ(start, 1.22);
  EXPECT_DOUBLE_EQ(ended, 199.99);
  EXPECT_DOUBLE_EQ(duration, 199.99);
  // Sentinels: after the failed scan they must still hold 7, 8 and 9.
  double untouched[3] = {7, 8, 9};
  EXPECT_FALSE(engine.Read_Media_Wave(fixtures::makeTextFileNamed(dir, QStringLiteral("no.mp3")), untouched[0],
                                      untouched[1], untouched[2]));
  EXPECT_EQ(untouched[0], 7);
  EXPECT_EQ(untouched[1], 8);
  EXPECT_EQ(untouched[2], 9);
}

// A 128-byte ID3v1 block is appended to a plain WAV. It shows up as a tag object while that file
// is open and goes away when a file without it is opened.
TEST_F(BAudioEngineTest, TagObjectsOfTheOpenFile) {
  const QString source = bvx::test::makeSilentWav(dir, QStringLiteral("plain.wav"), 4410);
  QByteArray bytes = bvx::test::readFileBytes(source);
  // Zero-filled, so unwritten title, artist and comment bytes are NULs.
  QByteArray id3(128, '\0');
  id3.replace(0, 3, "TAG");
  // Standard ID3v1 layout: "TAG" at 0, title from byte 3, artist from byte 33, genre in the last
  // byte (127).
  id3.replace(3, 9, "Brondavox");
  id3.replace(33, 6, "Orvane");
  id3[127] = 12;
  const QString tagged = QDir(dir).filePath(QStringLiteral("tagged.wav"));
  ASSERT_TRUE(bvx::test::writeFileBytes(tagged, bytes + id3));

  VirtualRig rig(false);
  TBAudioEngine engine(nullptr, rig.audio);
  ASSERT_TRUE(engine.Init_Player(1, 1));
  EXPECT_EQ(engine.TAGID3(), nullptr);
  ASSERT_TRUE(engine.Open(tagged));
  // The title and artist fields are fixed-width without a terminator, so only the written lengths
  // are compared.
  PTAG_ID3 tag = engine.TAGID3();
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(QByteArray(tag->title, 9), QByteArray("Brondavox"));
  EXPECT_EQ(QByteArray(tag->artist, 6), QByteArray("Orvane"));
  EXPECT_EQ(tag->genre, 12);
  ASSERT_TRUE(engine.Open(source));
  // Opening a file with no ID3v1 block resets the pointer to nullptr.
  EXPECT_EQ(engine.TAGID3(), nullptr);

  // A frame is added to the APE tag object so that Close has something to clear.
  ASSERT_TRUE(engine.APETAG()->AddTextFrame(QStringLiteral("SPONIT"), QStringLiteral("1.5")));
  engine.Close();
  EXPECT_EQ(engine.APETAG()->FrameCount(), 0) << "Close clears the tag object";
}

// Extension lists, decoder readiness, version text, devices, the info label and the now-playing
// item, checked on the rig with a single device.
TEST_F(BAudioEngineTest, PropertiesOfTheLayerAndTheDevices) {
  VirtualRig rig(false);
  TBAudioEngine engine(nullptr, rig.audio);
  // The extension list is empty until a player is initialised.
  EXPECT_TRUE(engine.NativeFileExts().isEmpty());
  engine.Load_Plugins_Dll();
  // Loading plugins before Init_Player leaves every decoder not ready.
  EXPECT_FALSE(engine.WMAReady()) << "nothing before the layer is ready";
  ASSERT_TRUE(engine.Init_Player(1, 4));
  // The built-in formats only, each as "*.ext;"; plugin formats are appended after
  // Load_Plugins_Dll.
  EXPECT_EQ(engine.NativeFileExts(), QStringLiteral("*.wav;*.mp1;*.mp2;*.mp3;*.ogg;*.aiff;"));
  engine.Load_Plugins_Dll();
  EXPECT_TRUE(engine.WMAReady() && engine.APEReady() && engine.FLACReady() && engine.AACReady() && engine.ALACReady());
  EXPECT_EQ(engine.NativeFileExts(),
            QStringLiteral("*.wav;*.mp1;*.mp2;*.mp3;*.ogg;*.aiff;*.wma;*.asf;*.ape;*.mac;*.flac;*.fla;*.oga;*.aac;*.m4a;*.mp4;"));
  // The version must match the form 2.4.x.y; on failure the actual text is printed.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^2\\.4\\.\\d+\\.\\d+$")).match(engine.DllVersionInfo()).hasMatch())
      << engine.DllVersionInfo().toStdString();
  EXPECT_EQ(engine.DeviceCount(), 1);
  EXPECT_EQ(engine.DeviceName(), QStringLiteral("Custom output"));
  EXPECT_EQ(engine.Device(), 1u);
  // Device 5 does not exist in the rig, so its name is empty.
  engine.SetDeviceID(5);
  EXPECT_TRUE(engine.DeviceName().isEmpty());
  EXPECT_TRUE(engine.DX8EffectReady());
  EXPECT_GE(engine.CPU_Usage(), 0.0f);

  // The label keeps at most 255 bytes of GBK: 200 Chinese characters become 127.
  engine.SetInfo(QString(200, QChar(0x4E2D)));
  // Each of these characters takes 2 bytes in GBK: 400 bytes cut to at most 255 leaves 127 whole
  // characters (254 bytes).
  EXPECT_EQ(engine.Info().size(), 127);
  TNowPlayItem item;
  // A default item has Index -1.
  EXPECT_EQ(item.Index, -1);
  item.Index = 3;
  item.FileName = QStringLiteral("a.mp3");
  engine.SetPlayItem(item);
  EXPECT_EQ(engine.PlayItem().Index, 3);
  EXPECT_EQ(engine.PlayItem().FileName, QStringLiteral("a.mp3"));
}

// A file deleted while playing still plays to its end. A file cut to 1 s raises code 45 at the cut
// and then the end position there. Either way, the next file still plays.
TEST_F(BAudioEngineTest, FileThatVanishesOrIsCutWhilePlaying) {
  struct Case {
    const char* name;
    std::function<void(const QString&)> harm;
    QStringList events;
    double endPosMs;
  };
  const Case cases[] = {
      // The open file keeps its data until it is closed: it plays on to its end.
      {"deleted", [](const QString& path) { QFile::remove(path); },
       {QStringLiteral("state1"), QStringLiteral("start"), QStringLiteral("before-end 2000"), QStringLiteral("end-pos"),
        QStringLiteral("stop"), QStringLiteral("state0")},
       4950.0},
      {"cut to one second", [](const QString& path) { QFile(path).resize(44 + 44100 * 4); },
       {QStringLiteral("state1"), QStringLiteral("start"), QStringLiteral("error 45 通道或文件流已结束 cut.wav"),
        QStringLiteral("end-pos"), QStringLiteral("stop"), QStringLiteral("state0")},
       1000.0},
  };
  // A 1 s file used after each harm to check that the engine recovers.
  const QString next = bvx::test::makeSilentWav(dir, QStringLiteral("next.wav"), 44100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString file = bvx::test::makeSilentWav(dir, QStringLiteral("cut.wav"), 5 * 44100);
    VirtualRig rig(false);
    TBAudioEngine engine(nullptr, rig.audio);
    ASSERT_TRUE(engine.Init_Player(1, 1));
    EventLog log(engine, rig.clock);
    // With the scheduler-like handler, each run's events end in "stop" and state 0.
    log.stopAtEndPos(engine);
    ASSERT_TRUE(engine.Open(file));
    log.clear();
    ASSERT_TRUE(engine.Play());
    rig.clock.advanceMs(500);
    // Harm comes 500 ms into playback. The 5000 ms advance then covers the 5 s file.
    c.harm(file);
    rig.clock.advanceMs(5000);
    EXPECT_EQ(log.names(), c.events);
    ASSERT_NE(log.find(QStringLiteral("end-pos")), nullptr);
    // Deleted: end-pos at 4950 ms (the end mark 50 ms before 5 s). Cut: 44 + 44100 × 4 bytes is
    // the header plus 1 s of 16-bit stereo, so end-pos comes at 1000 ms.
    EXPECT_NEAR(static_cast<double>(log.find(QStringLiteral("end-pos"))->atMs), c.endPosMs, 10.0);

    // Opening the next file must work even though the harmed file is gone or truncated.
    ASSERT_TRUE(engine.Open(next));
    log.clear();
    ASSERT_TRUE(engine.Play());
    rig.clock.advanceMs(1100);
    EXPECT_NE(log.find(QStringLiteral("end-pos")), nullptr) << "the next file plays to its end";
  }
}

// 180 s of MP3 at 44100 Hz stereo: virtual time drives the whole run, and the wall time is only
// printed.
TEST_F(BAudioEngineTest, ThreeMinuteFilePlaysInVirtualTime) {
  const QString file = fixture(fixtures::Signal(44100, 2).tone(180.0, 0.3, 440.0), fixtures::AudioType::Mp3Lame);
  VirtualRig rig(false);
  TBAudioEngine engine(nullptr, rig.audio);
  ASSERT_TRUE(engine.Init_Player(1, 1));
  EventLog log(engine, rig.clock);
  ASSERT_TRUE(engine.Open(file));
  // 180 × 44100 × 4 bytes, so the decoded length matches the signal to the byte.
  EXPECT_EQ(engine.Duration(), 180LL * 44100 * 4) << "the exact length of the LAME-tagged file";
  log.clear();
  QElapsedTimer wall;
  wall.start();
  ASSERT_TRUE(engine.Play());
  // 181 s covers the 180 s file and its end.
  rig.clock.advanceMs(181000);
  // Informational output only; no assertion depends on wall time.
  std::printf("180 s of mp3 played in %lld ms\n", static_cast<long long>(wall.elapsed()));
  // The owner learns of the end from the end position; running out then shows as the stopped
  // state, once.
  EXPECT_EQ(log.names(), (QStringList{QStringLiteral("state1"), QStringLiteral("start"), QStringLiteral("before-end 2000"),
                                      QStringLiteral("end-pos"), QStringLiteral("state0")}));
  // 180 s less the 2000 ms lead is 178000 ms.
  EXPECT_NEAR(static_cast<double>(log.find(QStringLiteral("before-end 2000"))->atMs), 178000.0, 10.0);
  EXPECT_NEAR(static_cast<double>(log.find(QStringLiteral("end-pos"))->atMs), 179950.0, 10.0);
  EXPECT_EQ(engine.PlayState(), PS_STOPPED);
  // When the file runs out without Stop, the position stays at the end rather than rewinding.
  EXPECT_EQ(engine.Position(), engine.Duration());

  // Played again after it ran out (no Stop in between), it starts from the beginning.
  log.clear();
  // Play from the run-out state starts again at 0, so 100 ms later the position is about 0.1 s.
  ASSERT_TRUE(engine.Play());
  rig.clock.advanceMs(100);
  EXPECT_EQ(log.names(), (QStringList{QStringLiteral("state1"), QStringLiteral("start")}));
  EXPECT_NEAR(engine.PositionSecondFloat(), 0.1, 0.01);
}

// Set_BASS_Stop freezes the output, so the position stops advancing; Set_BASS_Start resumes it.
// The second stream reports only errors, never transport events.
TEST_F(BAudioEngineTest, OutputStartStopAndTheSecondStream) {
  const QString file = bvx::test::makeSilentWav(dir, QStringLiteral("two.wav"), 2 * 44100);
  VirtualRig rig(false);
  TBAudioEngine engine(nullptr, rig.audio);
  ASSERT_TRUE(engine.Init_Player(1, 1));
  EventLog log(engine, rig.clock);
  ASSERT_TRUE(engine.Open(file));
  ASSERT_TRUE(engine.Play());
  rig.clock.advanceMs(200);
  int code = -1;
  // On success the output argument holds 0.
  ASSERT_TRUE(engine.Set_BASS_Stop(code));
  EXPECT_EQ(code, 0);
  const std::int64_t heldAt = engine.Position();
  rig.clock.advanceMs(300);
  // 300 ms of virtual time with the output stopped leaves the byte position unchanged.
  EXPECT_EQ(engine.Position(), heldAt) << "the output stands still";
  ASSERT_TRUE(engine.Set_BASS_Start(code));
  rig.clock.advanceMs(300);
  // Bytes advanced, divided by 44100 × 4 bytes a second, must be about the 0.3 s of clock time.
  EXPECT_NEAR(static_cast<double>(engine.Position() - heldAt) / (44100 * 4), 0.3, 0.01);

  log.clear();
  // A missing second file gives code 2. The file column is empty, unlike the main Open, which
  // fills in the file name.
  EXPECT_FALSE(engine.Open2(dir + QStringLiteral("/gone.wav")));
  EXPECT_EQ(log.names(), QStringList{QStringLiteral("error 2 不能打开文件 ")});
  EXPECT_EQ(engine.Channel2(), 0u);
  log.clear();
  ASSERT_TRUE(engine.Open2(file));
  EXPECT_NE(engine.Channel2(), 0u);
  // The second stream gets its own handle, distinct from the main channel, and the two can be
  // linked and unlinked.
  EXPECT_NE(engine.Channel2(), engine.Channel());
  EXPECT_TRUE(engine.ChannelSetLink(engine.Channel(), engine.Channel2()));
  EXPECT_TRUE(engine.ChannelRemoveLink(engine.Channel(), engine.Channel2()));
  engine.Close2();
  EXPECT_EQ(engine.Channel2(), 0u);
  // Open2, the links and Close2 logged nothing after the clear.
  EXPECT_TRUE(log.names().isEmpty()) << "the second stream raises no events but errors";
  EXPECT_TRUE(engine.Set_BASS_UpDateThreads(2));
  // 2 update threads are accepted and 0 is rejected.
  EXPECT_FALSE(engine.Set_BASS_UpDateThreads(0));
}

// Uses a real AudioSystem and RealClock, not the rig, so the SDL driver variable must be set
// before the AudioSystem is constructed.
TEST_F(BAudioEngineTest, WithoutASoundServerThereIsNoDevice) {
  // A sound system that does not exist stands for a computer without sound.
  qputenv("SDL_AUDIODRIVER", "brondavox-none");
  AudioSystem audio(RealClock());
  TBAudioEngine engine(nullptr, audio);
  QStringList messages;
  QStringList errors;
  engine.OnShowMessage = [&](TBAudioEngine*, const QString& text, const QString&) { messages << text; };
  engine.OnError = [&](TBAudioEngine*, int code, const QString& text, const QString&) {
    errors << QStringLiteral("%1 %2").arg(code).arg(text);
  };
  // With no usable driver, no device is counted.
  EXPECT_EQ(engine.DeviceCount(), 0);
  engine.Init_Player_All();
  EXPECT_EQ(messages, QStringList{QStringLiteral("系统没有可用的声卡")});
  EXPECT_FALSE(engine.BASSReady());
  EXPECT_FALSE(engine.Init_Player(1, 1));
  // Init_Player_All gives only the no-sound-card message, and the later Init_Player(1, 1) gives
  // only code 23.
  EXPECT_EQ(errors, QStringList{QStringLiteral("23 非法驱动器号")});
  // Clears the variable so that later tests in the same process use the default driver.
  qunsetenv("SDL_AUDIODRIVER");
}

// Init_Player_All on the rig leaves the engine ready, with the decoders and the effect layer
// loaded, without a separate Load_Plugins_Dll call.
TEST_F(BAudioEngineTest, InitialisingEveryDeviceLoadsTheDecoders) {
  VirtualRig rig(false);
  TBAudioEngine engine(nullptr, rig.audio);
  engine.Init_Player_All();
  EXPECT_TRUE(engine.BASSReady());
  EXPECT_TRUE(engine.WMAReady() && engine.APEReady() && engine.FLACReady() && engine.AACReady());
  EXPECT_TRUE(engine.DX8EffectReady());
}

TEST_F(BAudioEngineTest, ADocumentHeldInMemoryPlaysLikeAFile) {
  // 1 s of constant 4000 at 16 kHz mono, so 16000 frames of 2 bytes.
  const QString file = bvx::test::makeConstantWav(dir, QStringLiteral("preview.wav"), 1.0, 4000, 16000, 1);
  VirtualRig rig(false);
  TBAudioEngine engine(nullptr, rig.audio);
  ASSERT_TRUE(engine.Init_Player(1, 1));
  EventLog log(engine, rig.clock);
  ASSERT_TRUE(engine.OpenMemory(bvx::test::readFileBytes(file)));
  EXPECT_TRUE(engine.FileName().isEmpty());
  // 16000 × 2 = 32000 bytes, the same length a file open would give.
  EXPECT_EQ(engine.Duration(), 16000 * 2);
  ASSERT_TRUE(engine.Play());
  rig.clock.advanceMs(1200);
  // No handler stops it here. It runs out within 1200 ms, raises end-pos and ends stopped.
  EXPECT_TRUE(log.names().contains(QStringLiteral("end-pos")));
  EXPECT_EQ(engine.PlayState(), PS_STOPPED);
  log.clear();
  // Bad bytes close the playable memory stream first, then raise code 41 with an empty file name.
  EXPECT_FALSE(engine.OpenMemory(QByteArray("not a sound")));
  EXPECT_EQ(log.names(), QStringList{QStringLiteral("close")} + QStringList{QStringLiteral("error 41 不支持的文件格式 ")});
}

}  // namespace
