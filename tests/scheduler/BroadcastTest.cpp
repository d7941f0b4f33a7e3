// The broadcast's state machine on a virtual clock: real engines on a clocked output, real
// generated documents and music.

#include <gtest/gtest.h>

#include <QFile>

#include <cmath>

#include "BroadcastRig.h"
#include "TestSupport.h"
#include "audio/BAudioEngine.h"

namespace {

using bvx::test::BroadcastRig;

// What the broadcast looked like at one moment.
struct Sample {
  // Virtual milliseconds since the clock started, as nowMs gives them.
  std::int64_t ms;
  // The tests read the volumes as hundredths of the level: 150 is 1.5, 12 is 0.12, 180 is 1.8.
  int musicVolume;
  int speechVolume;
  TPlayState musicState;
  TPlayState speechState;
  QString countDown;
};

// Samples the broadcast every 50 ms of virtual time while it lives.
class Sampler {
 public:
  explicit Sampler(BroadcastRig& rig) : FRig(rig) {
    // A repeating 50 ms timer on the rig's clock; the Sampler must be destroyed before its rig,
    // which each test gets by declaring it after the rig.
    FTimer = rig.clock.startTimer(50, true, [this] {
      TBroadcast& b = *FRig.broadcast;
      samples.push_back({FRig.nowMs(), b.Player_BGM()->ChannelVolume(), b.Player_TTS()->ChannelVolume(),
                         b.Player_BGM()->PlayState(), b.Player_TTS()->PlayState(), b.Display().DocCountDown});
    });
  }
  ~Sampler() { FRig.clock.stopTimer(FTimer); }
  // The last sample taken at or before `ms`.
  const Sample& at(std::int64_t ms) const {
    // Needs at least one sample; a time before the first sample still returns the first. With
    // samples at 50, 100 and 150 ms, at(120) gives the one taken at 100.
    const Sample* found = &samples.front();
    for (const Sample& sample : samples) {
      if (sample.ms > ms) break;
      found = &sample;
    }
    return *found;
  }
  std::vector<Sample> samples;

 private:
  BroadcastRig& FRig;
  VirtualClock::TimerId FTimer;
};

// Comparable with nowMs and Sampler times only when the rig started at rigStart.
std::int64_t msSinceStart(const QDateTime& moment) { return bvx::test::rigStart().msecsTo(moment); }

void setTimeMode(TBroadcast& b, int intervalSec, int playMode) {
  b.PubPlayPolicy.DocTimeInterval = true;
  b.PubPlayPolicy.DocIntervalSec = intervalSec;
  // Any number is passed through unchanged, so an unknown mode such as 7 reaches the broadcast as
  // it is.
  b.PubPlayPolicy.DocPlayMode = static_cast<std::uint8_t>(playMode);
}

QStringList airedTitles(const BroadcastRig& rig) {
  QStringList titles;
  for (const TAsRunEntry& record : rig.aired) titles.append(record.Title);
  return titles;
}

TEST(Broadcast, TimeModeThirtySecondsInOrderWithTheSlidesAroundEachDocument) {
  BroadcastRig rig;
  setTimeMode(*rig.broadcast, 30, 2);
  for (const char* title : {"甲", "乙", "丙"}) rig.addDocument(QString::fromUtf8(title), 3.0);
  rig.addTrack(QStringLiteral("long.wav"), 600);
  rig.fillMusicList();
  rig.broadcast->PMI_RandomModeClick(PLAYMODE_LIST_CYCLE);
  Sampler sampler(rig);
  std::vector<std::pair<std::int64_t, QString>> countDowns;
  rig.broadcast->OnDisplayChanged = [&] {
    const QString shown = rig.broadcast->Display().DocCountDown;
    // Only changes are kept, each with the virtual time it first appeared, so the list below can
    // be matched against an exact sequence.
    if (countDowns.empty() || countDowns.back().second != shown) countDowns.emplace_back(rig.nowMs(), shown);
  };
  rig.broadcast->StartStateTimer();
  rig.broadcast->One_Key_Play();
  rig.run(140);

  // On failure the whole log is printed to show why fewer documents aired.
  ASSERT_GE(rig.aired.size(), 4u) << rig.messages().join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(airedTitles(rig).mid(0, 4), (QStringList{QStringLiteral("甲"), QStringLiteral("乙"), QStringLiteral("丙"),
                                                     QStringLiteral("甲")}));
  EXPECT_FALSE(rig.aired[0].DueTime.isValid()) << "the first was the operator's start";
  for (std::size_t i = 0; i + 1 < 4; ++i) {
    const TAsRunEntry& before = rig.aired[i];
    const TAsRunEntry& after = rig.aired[i + 1];
    SCOPED_TRACE(i);
    EXPECT_EQ(before.Outcome, TAsRunOutcome::Played);
    // Thirty counted seconds: the count starts with the first whole second after the stop.
    const double gapSeconds = before.EndTime.msecsTo(after.StartTime) / 1000.0;
    // Each document lasts 3 s, so 140 s holds four documents and their gaps of about 33 s.
    EXPECT_GE(gapSeconds, 29.0);
    EXPECT_LE(gapSeconds, 31.0);
    ASSERT_TRUE(after.DueTime.isValid());
    // Due times fall on whole seconds, and a document starts within 100 ms of its due time.
    EXPECT_EQ(after.DueTime.time().msec(), 0);
    EXPECT_LE(after.DueTime.msecsTo(after.StartTime), 100);

    const std::int64_t startMs = msSinceStart(after.StartTime);
    const std::int64_t endMs = msSinceStart(before.EndTime);
    // The music rises to 1.5 after the stop (slider 10), is lowered one second before the
    // document, and sits at 0.12 under it while the speech stands at 1.8.
    EXPECT_EQ(sampler.at(endMs + 2100).musicVolume, 150);
    EXPECT_LT(sampler.at(startMs - 60).musicVolume, 150);
    // Lowering has not begun 1.1 s before the start but has begun 60 ms before it, so the slide
    // starts about one second ahead.
    EXPECT_GT(sampler.at(startMs - 1100).musicVolume, 140);
    // 1.6 s in, the lowering slide has ended at 0.12.
    EXPECT_EQ(sampler.at(startMs + 1600).musicVolume, 12);
    EXPECT_EQ(sampler.at(startMs + 1100).speechVolume, 180);

    // The countdown runs 29 .. 0 between the two.
    QStringList shown;
    for (const auto& [ms, text] : countDowns) {
      if (ms > endMs && ms <= startMs) shown.append(text);
    }
    QStringList expected;
    for (int n = 29; n >= 0; --n) expected.append(QString::number(n));
    // Thirty values, one per counted second, with nothing else shown in between.
    EXPECT_EQ(shown, expected);
  }
  // In the first four, 甲 aired twice, first and fourth.
  EXPECT_EQ(rig.countLines(QStringLiteral("语音文稿：甲 播放成功")), 2);
  EXPECT_EQ(rig.countLines(QStringLiteral("一键播放启动")), 1);
}

TEST(Broadcast, ADueDocumentStartsAtItsSecondWhenTheTimerStartedMidSecond) {
  // The program started 300 ms into a second: the timer's ticks still fall at the seconds.
  BroadcastRig rig(false, -1, bvx::test::rigStart().addMSecs(300));
  setTimeMode(*rig.broadcast, 5, 2);
  rig.addDocument(QStringLiteral("A"), 2.0);
  rig.broadcast->StartStateTimer();
  rig.broadcast->sGBtn_PlayTTSClick();
  rig.run(30);
  ASSERT_GE(rig.aired.size(), 3u);
  // The first record was the operator's start and has no due time, so checking begins at the
  // second.
  for (std::size_t i = 1; i < rig.aired.size(); ++i) {
    EXPECT_LE(rig.aired[i].DueTime.msecsTo(rig.aired[i].StartTime), 40) << i;
  }
}

TEST(Broadcast, IntervalZeroPlaysBackToBackFromStartUpWithoutTheOperator) {
  BroadcastRig rig;
  // Interval 0 starts documents at start-up without any play control.
  setTimeMode(*rig.broadcast, 0, 2);
  rig.addDocument(QStringLiteral("一"), 2.0);
  rig.addDocument(QStringLiteral("二"), 2.0);
  rig.broadcast->StartStateTimer();
  rig.run(12);
  ASSERT_GE(rig.aired.size(), 4u);
  EXPECT_EQ(airedTitles(rig).mid(0, 4),
            (QStringList{QStringLiteral("一"), QStringLiteral("二"), QStringLiteral("一"), QStringLiteral("二")}));
  for (std::size_t i = 0; i + 1 < rig.aired.size(); ++i) {
    // Each next document begins within 1.1 s of the last one's end.
    EXPECT_LE(rig.aired[i].EndTime.msecsTo(rig.aired[i + 1].StartTime), 1100) << i;
  }
  // The list selection follows the document on air.
  EXPECT_EQ(rig.docs.Selected(), rig.broadcast->PublicVar.TTS_Index_Play);
}

TEST(Broadcast, PlayModeOneStopsAfterTheLastAndSpeechPlayStartsItAgain) {
  BroadcastRig rig;
  setTimeMode(*rig.broadcast, 2, 1);
  for (const char* title : {"A", "B", "C"}) rig.addDocument(QString::fromUtf8(title), 1.0);
  rig.broadcast->StartStateTimer();
  rig.broadcast->sGBtn_PlayTTSClick();
  rig.run(30);
  EXPECT_EQ(airedTitles(rig), (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));
  // Mode 1 stops after the last row and resets the play index to -1.
  EXPECT_TRUE(rig.broadcast->PublicVar.Flag_Stop_TTS);
  EXPECT_EQ(rig.broadcast->PublicVar.TTS_Index_Play, -1);
  rig.broadcast->sGBtn_PlayTTSClick();
  rig.run(2);
  ASSERT_EQ(rig.aired.size(), 4u);
  // The new start plays C, the last row.
  EXPECT_EQ(rig.aired[3].Title, QStringLiteral("C"));
}

TEST(Broadcast, PlayModeZeroRepeatsTheChosenDocumentWhateverTheOperatorSelects) {
  BroadcastRig rig;
  setTimeMode(*rig.broadcast, 1, 0);
  for (const char* title : {"A", "B", "C"}) rig.addDocument(QString::fromUtf8(title), 1.0);
  rig.docs.SetSelected(1);
  rig.broadcast->StartStateTimer();
  rig.broadcast->sGBtn_PlayTTSClick();
  rig.run(0.5);
  // Changing the selection half a second in does not change what mode 0 repeats.
  rig.docs.SetSelected(2);
  rig.run(10);
  ASSERT_GE(rig.aired.size(), 3u);
  for (const QString& title : airedTitles(rig)) EXPECT_EQ(title, QStringLiteral("B"));
}

TEST(Broadcast, SongModeEverySecondTrackWithThePendingDocumentAndMusicThatNeverStops) {
  BroadcastRig rig;
  TBroadcast& b = *rig.broadcast;
  b.PubPlayPolicy.DocTimeInterval = false;
  b.PubPlayPolicy.DocIntervalBGM = 2;
  b.PubPlayPolicy.DocPlayMode = 2;
  rig.addDocument(QStringLiteral("短"), 1.0);
  rig.addDocument(QStringLiteral("长"), 11.0);
  // Tracks of 4 s with DocIntervalBGM 2 make a document due every 8 s of music.
  for (int i = 0; i < 3; ++i) rig.addTrack(QStringLiteral("t%1.wav").arg(i), 4.0);
  rig.fillMusicList();
  b.PMI_RandomModeClick(PLAYMODE_LIST_CYCLE);
  Sampler sampler(rig);
  b.StartStateTimer();
  b.sGBtn_PlayBGMClick();
  rig.run(4.5);
  // One more track must stop before the document is due.
  EXPECT_EQ(b.Display().DocCountDown, QStringLiteral("1")) << "one track of two has stopped";
  EXPECT_TRUE(rig.aired.empty());
  rig.run(4);
  // Records are appended only when a document ends, so none is there while the first is on air.
  ASSERT_EQ(rig.aired.size(), 0u) << "the first document is on air";
  EXPECT_EQ(b.Player_TTS()->PlayState(), PS_PLAYING);
  rig.run(1.5);
  ASSERT_EQ(rig.aired.size(), 1u);
  EXPECT_EQ(rig.aired[0].Title, QStringLiteral("短"));
  EXPECT_TRUE(rig.aired[0].DueTime.isValid());
  // The long document is on air when two more tracks have stopped: pending, it starts the moment
  // the short... the next one starts as soon as it stops.
  rig.run(30);
  ASSERT_GE(rig.aired.size(), 3u);
  EXPECT_EQ(rig.aired[1].Title, QStringLiteral("长"));
  EXPECT_EQ(rig.aired[2].Title, QStringLiteral("短"));
  // The long document outlasts two tracks, so the short one became due during it and follows
  // within 200 ms of its end.
  EXPECT_LE(rig.aired[1].EndTime.msecsTo(rig.aired[2].StartTime), 200) << "a pending document follows at once";
  EXPECT_TRUE(rig.aired[2].DueTime < rig.aired[1].EndTime) << "it was due while the long one played";
  // The music never stopped for longer than a moment.
  std::int64_t silentMs = 0;
  std::int64_t longestSilentMs = 0;
  for (const Sample& sample : sampler.samples) {
    // Each sample not playing adds 50 ms to the current run of silence; a playing sample resets
    // it.
    silentMs = sample.musicState == PS_PLAYING ? 0 : silentMs + 50;
    longestSilentMs = std::max(longestSilentMs, silentMs);
  }
  EXPECT_LE(longestSilentMs, 50);
}

TEST(Broadcast, AMissingFileIsLoggedEverySecondAndTheCountdownGoesNegative) {
  BroadcastRig rig;
  setTimeMode(*rig.broadcast, 3, 0);
  rig.addDocument(QStringLiteral("有"), 1.0);
  rig.broadcast->StartStateTimer();
  rig.broadcast->sGBtn_PlayTTSClick();
  rig.run(1.5);
  // The file goes away while the broadcast waits.
  ASSERT_TRUE(QFile::remove(rig.broadcast->PublicVar.AppWavPath + rig.broadcast->NowPeddleItem.sGUID() +
                            QStringLiteral(".wav")));
  rig.run(12);
  const int missing = rig.countLines(QStringLiteral("语音文稿对应文件：有 不存在"));
  // About one log line per second over 12 s: between 9 and 11 allows for where the ticks fall.
  EXPECT_GE(missing, 9);
  EXPECT_LE(missing, 11);
  // The countdown keeps going below zero while the due document cannot play.
  EXPECT_LT(rig.broadcast->Display().DocCountDown.toInt(), -5);
  EXPECT_EQ(rig.aired.back().Outcome, TAsRunOutcome::MissingFile);
}

TEST(Broadcast, AFirstDocumentWithoutItsFileIsLoggedOnceAndNothingCounts) {
  BroadcastRig rig;
  setTimeMode(*rig.broadcast, 2, 2);
  rig.addDocument(QStringLiteral("缺"), 1.0, false);
  rig.addDocument(QStringLiteral("在"), 1.0);
  rig.broadcast->StartStateTimer();
  rig.broadcast->sGBtn_PlayTTSClick();
  rig.run(10);
  // A first document without its WAV is logged once and the interval timer never starts, so the
  // next row never plays.
  EXPECT_EQ(rig.countLines(QStringLiteral("语音文稿对应文件：缺 不存在")), 1);
  EXPECT_FALSE(rig.broadcast->PublicVar.TTS_TIMER_START);
  EXPECT_EQ(rig.countLines(QStringLiteral("语音文稿：在")), 0);
}

TEST(Broadcast, DamagedRowsAndAnUnknownPlayMode) {
  {
    BroadcastRig rig;
    setTimeMode(*rig.broadcast, 1, 2);
    rig.addDocument(QStringLiteral("A"), 1.0);
    rig.addDamagedRow();
    rig.addDocument(QStringLiteral("B"), 1.0);
    rig.broadcast->StartStateTimer();
    rig.broadcast->sGBtn_PlayTTSClick();
    rig.run(12);
    // The row with no record is logged and skipped, and play goes on from the next row.
    EXPECT_GE(rig.countLines(QStringLiteral("文稿记录损坏")), 1);
    const QStringList titles = airedTitles(rig);
    ASSERT_GE(titles.size(), 3);
    EXPECT_EQ(titles.mid(0, 3), (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("A")}));
  }
  {
    BroadcastRig rig;
    setTimeMode(*rig.broadcast, 1, 7);
    rig.addDocument(QStringLiteral("A"), 1.0);
    rig.addDocument(QStringLiteral("B"), 1.0);
    rig.broadcast->StartStateTimer();
    rig.broadcast->sGBtn_PlayTTSClick();
    rig.run(10);
    // With mode 7 only the operator's first document plays.
    EXPECT_EQ(airedTitles(rig), QStringList{QStringLiteral("A")}) << "after the first, nothing more";
  }
}

TEST(Broadcast, OneKeyPlayTwicePausesAndResumesBothAndOneKeyStopFadesThemOut) {
  BroadcastRig rig;
  TBroadcast& b = *rig.broadcast;
  setTimeMode(b, 5, 2);
  rig.addDocument(QStringLiteral("A"), 6.0);
  rig.addTrack(QStringLiteral("m.wav"), 60);
  rig.fillMusicList();
  b.StartStateTimer();
  b.One_Key_Play();
  rig.run(2);
  ASSERT_EQ(b.Player_TTS()->PlayState(), PS_PLAYING);
  ASSERT_EQ(b.Player_BGM()->PlayState(), PS_PLAYING);
  b.One_Key_Play();
  // A second One_Key_Play pauses both players and sets the speech stop flag.
  EXPECT_EQ(b.Player_TTS()->PlayState(), PS_PAUSED);
  EXPECT_EQ(b.Player_BGM()->PlayState(), PS_PAUSED);
  EXPECT_TRUE(b.PublicVar.Flag_Stop_TTS);
  const double speechAt = b.Player_TTS()->PositionSecondFloat();
  const double musicAt = b.Player_BGM()->PositionSecondFloat();
  rig.run(10);
  // While paused the interval count stays at zero and no document airs.
  EXPECT_EQ(b.PublicVar.TTS_Interval_Count, 0) << "documents are held while paused";
  EXPECT_TRUE(rig.aired.empty());
  b.One_Key_Play();
  EXPECT_EQ(b.Player_TTS()->PlayState(), PS_PLAYING);
  EXPECT_EQ(b.Player_BGM()->PlayState(), PS_PLAYING);
  rig.run(0.5);
  // Resuming continues from where each player paused: half a second later both are 0.5 s further
  // on.
  EXPECT_NEAR(b.Player_TTS()->PositionSecondFloat(), speechAt + 0.5, 0.1);
  EXPECT_NEAR(b.Player_BGM()->PositionSecondFloat(), musicAt + 0.5, 0.1);
  // Three presses give three start lines, pauses and resumes included.
  EXPECT_EQ(rig.countLines(QStringLiteral("一键播放启动")), 3);

  const std::int64_t stopMs = rig.nowMs();
  b.One_Key_Stop();
  EXPECT_EQ(rig.countLines(QStringLiteral("一键停止执行")), 1);
  rig.run(0.2);
  // One_Key_Stop fades out instead of cutting off: still playing at 200 ms, stopped at 400 ms.
  EXPECT_EQ(b.Player_BGM()->PlayState(), PS_PLAYING) << "still fading";
  rig.run(0.2);
  EXPECT_EQ(b.Player_BGM()->PlayState(), PS_STOPPED);
  EXPECT_EQ(b.Player_TTS()->PlayState(), PS_STOPPED);
  ASSERT_EQ(rig.aired.size(), 1u);
  EXPECT_EQ(rig.aired[0].Outcome, TAsRunOutcome::Stopped);
  // The record ends about 250 ms after the stop, give or take 30 ms.
  EXPECT_NEAR(msSinceStart(rig.aired[0].EndTime) - stopMs, 250, 30);
  rig.run(20);
  EXPECT_EQ(rig.aired.size(), 1u) << "nothing starts again until a play control";
  EXPECT_EQ(rig.countLines(QStringLiteral("随机播放：")), 1);
}

TEST(Broadcast, TheDisplayFollowsThePlayers) {
  BroadcastRig rig;
  TBroadcast& b = *rig.broadcast;
  setTimeMode(b, 30, 2);
  rig.addDocument(QStringLiteral("A"), 10.0);
  b.StartStateTimer();
  rig.run(1.01);
  // After 1.01 s the clock shows one second past the start.
  EXPECT_EQ(b.Display().LEDDateTime, QStringLiteral("2024-03-04 08:59:51"));
  EXPECT_EQ(b.Display().LEDWeek, QStringLiteral("星期一"));
  // Before any play the speech display is all default values.
  EXPECT_EQ(b.Display().TTS, TPlayerDisplay{});
  b.sGBtn_PlayTTSClick();
  // The document text is shown as soon as play is clicked.
  EXPECT_EQ(b.Display().DocText, QStringLiteral("A的文稿\r\n"));
  rig.run(5.2);
  EXPECT_TRUE(b.Display().TTS.PauseGlyph);
  // 5.2 s into a 10 s document the bar is near half, and 00:04 or 00:05 remain depending on
  // rounding.
  EXPECT_NEAR(b.Display().TTS.Progress, 50, 6);
  const QString remaining = b.Display().TTS.Remaining;
  EXPECT_TRUE(remaining == QStringLiteral("00:04") || remaining == QStringLiteral("00:05")) << remaining.toStdString();
  b.sGBtn_PlayTTSClick();
  EXPECT_FALSE(b.Display().TTS.PauseGlyph);
  const int progress = b.Display().TTS.Progress;
  rig.run(3);
  // A paused bar stays where it was.
  EXPECT_EQ(b.Display().TTS.Progress, progress) << "a paused bar stays";
}

}  // namespace

namespace {

TEST(Broadcast, APlayCutShortByALostOutputStillEndsAndTheBroadcastGoesOn) {
  // The sound output goes away two seconds in, under a document and a track; the next plays
  // open it again.
  BroadcastRig rig(false, 2 * 44100);
  TBroadcast& b = *rig.broadcast;
  b.PubPlayPolicy.DocTimeInterval = true;
  b.PubPlayPolicy.DocIntervalSec = 2;
  b.PubPlayPolicy.DocPlayMode = 2;
  rig.addDocument(QStringLiteral("A"), 5.0);
  rig.addTrack(QStringLiteral("m.wav"), 30);
  rig.fillMusicList();
  b.PMI_RandomModeClick(PLAYMODE_LIST_CYCLE);
  b.StartStateTimer();
  b.One_Key_Play();
  rig.run(12);
  ASSERT_GE(rig.aired.size(), 2u) << rig.messages().join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(rig.aired[0].Outcome, TAsRunOutcome::Stopped) << "cut short at the loss";
  // Cut short at the loss, so the first record lasts under 2.5 s and is marked Stopped.
  EXPECT_LT(rig.aired[0].StartTime.msecsTo(rig.aired[0].EndTime), 2500);
  EXPECT_EQ(rig.aired[1].Outcome, TAsRunOutcome::Played) << "the next one plays whole";
  // The music plays again on a newly opened output.
  EXPECT_EQ(b.Player_BGM()->PlayState(), PS_PLAYING) << "the music came back";
}

}  // namespace
