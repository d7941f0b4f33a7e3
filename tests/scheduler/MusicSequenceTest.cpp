// The music side of the broadcast: the four modes, the start and end points of the tags, the
// double-click, the seek bar and the sliders, on a virtual clock with real engines.

#include <gtest/gtest.h>

#include <set>

#include "BroadcastRig.h"
#include "TestSupport.h"
#include "audio/BAudioEngine.h"

namespace {

using bvx::test::BroadcastRig;

// The file names the music log lines ("顺序播放：<path> 成功" ...) named, in order.
QStringList playedNames(const BroadcastRig& rig, const QString& prefix) {
  QStringList names;
  for (const auto& line : rig.linesStartingWith(prefix)) {
    // Strips the prefix and the fixed " 成功" ending, then keeps what follows the last slash. With
    // no slash, lastIndexOf gives -1 and the whole path stays. Example: "顺序播放：/tmp/r/a.wav 成功"
    // becomes "a.wav".
    QString path = line.text.mid(prefix.size());
    path.chop(QStringLiteral(" 成功").size());
    names.append(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
  }
  return names;
}

// One play mode's run. prefix is the log prefix that mode writes for each track it starts, and
// caption is what the display must show once the mode is chosen. A doubleClickRow of 0 or more
// starts playback by double-clicking that row instead of the play button.
struct ModeCase {
  const char* name;
  TPlayModeState mode;
  int doubleClickRow;  // -1: none
  const char* prefix;
  QStringList expected;  // the tracks played, in order
  QString caption;
};

TEST(MusicSequence, EachModeChoosesItsNextTrack) {
  const QString a = QStringLiteral("a.wav"), b = QStringLiteral("b.wav"), c = QStringLiteral("c.wav");
  const ModeCase cases[] = {
      {"order: every row once, then the music ends", PLAYMODE_LIST_ORDER, -1, "顺序播放：", {a, b, c}, QStringLiteral("顺序")},
      {"cycle: the first row follows the last", PLAYMODE_LIST_CYCLE, -1, "列表循环：", {a, b, c, a, b}, QStringLiteral("循环")},
      {"single right after start: nothing", PLAYMODE_SINGLE_CYCLE, -1, "单曲循环：", {}, QStringLiteral("单循")},
      {"single after a double-click: that row again", PLAYMODE_SINGLE_CYCLE, 1, "单曲循环：", {b, b, b, b}, QStringLiteral("单循")},
  };
  for (const ModeCase& test : cases) {
    SCOPED_TRACE(test.name);
    BroadcastRig rig;
    // Three 2-second tracks over 9.5 virtual seconds leave room for starts at 0, 2, 4, 6 and 8
    // seconds. So cycle can give five names and a repeated single row at least four.
    for (const QString& name : {a, b, c}) rig.addTrack(name, 2.0);
    rig.fillMusicList();
    rig.broadcast->PMI_RandomModeClick(test.mode);
    EXPECT_EQ(rig.broadcast->Display().PlayModeCaption, test.caption);
    if (test.doubleClickRow >= 0) {
      rig.music.SetSelected(test.doubleClickRow);
      rig.broadcast->scLV_MusicDblClick();
    } else {
      rig.broadcast->sGBtn_PlayBGMClick();
    }
    rig.run(9.5);
    const QStringList played = playedNames(rig, QString::fromUtf8(test.prefix));
    // Only the first expected.size() names are compared, so further starts inside the 9.5 seconds
    // do not fail a case. Order mode alone also pins the count at three and requires a stopped
    // player.
    EXPECT_EQ(played.mid(0, test.expected.size()), test.expected);
    if (test.mode == PLAYMODE_LIST_ORDER) {
      EXPECT_EQ(played.size(), 3);
      EXPECT_EQ(rig.broadcast->Player_BGM()->PlayState(), PS_STOPPED);
    }
  }
}

TEST(MusicSequence, RandomDrawsEveryRowOncePerPoolAndMarksThePlayingRow) {
  BroadcastRig rig;
  // Four 1-second tracks over 5.5 seconds give at least five starts, so the first four must be
  // four different files before any repeat.
  for (const char* name : {"w.wav", "x.wav", "y.wav", "z.wav"}) rig.addTrack(QString::fromUtf8(name), 1.0);
  rig.fillMusicList();
  std::vector<int> marked;
  rig.broadcast->OnTrackMarked = [&](int row) { marked.push_back(row); };
  rig.broadcast->sGBtn_PlayBGMClick();
  rig.run(5.5);
  const QStringList played = playedNames(rig, QStringLiteral("随机播放："));
  ASSERT_GE(played.size(), 5);
  const std::set<QString> firstFour(played.begin(), played.begin() + 4);
  EXPECT_EQ(firstFour.size(), 4u) << played.join(QLatin1Char(' ')).toStdString();
  // OnTrackMarked receives each row marked as playing. The last one must be the selected row and
  // the only row with image index 2; every other row has -1.
  ASSERT_FALSE(marked.empty());
  const int row = marked.back();
  EXPECT_EQ(rig.music.Selected(), row);
  for (int i = 0; i < rig.music.Count(); ++i) EXPECT_EQ(rig.music.Row(i).ImageIndex, i == row ? 2 : -1) << i;
}

TEST(MusicSequence, TheTagsStartAndEndPoints) {
  struct TagCase {
    const char* name;
    QString sponit;  // null: no tag
    QString eponit;
    double startSeconds;
    double playedSeconds;
  };
  // sponit and eponit are the tag's texts in seconds, and playedSeconds is the gap between the
  // first and second start lines. Example: 1.25 to 3.5 plays 3.5 − 1.25 = 2.25 s. An end of 0, no
  // tag or unparsable text plays all 5 seconds from 0.
  const TagCase cases[] = {
      {"start 1.25, end 3.5", QStringLiteral("1.25"), QStringLiteral("3.5"), 1.25, 2.25},
      {"an end of 0 plays the whole file", QStringLiteral("1.25"), QStringLiteral("0"), 0, 5.0},
      {"no tag plays the whole file", QString(), QString(), 0, 5.0},
      {"texts that are not numbers count as 0", QStringLiteral("x1"), QStringLiteral("abc"), 0, 5.0},
  };
  for (const TagCase& test : cases) {
    SCOPED_TRACE(test.name);
    BroadcastRig rig;
    rig.addTrack(QStringLiteral("t.wav"), 5.0, test.sponit, test.eponit);
    rig.addTrack(QStringLiteral("u.wav"), 5.0);
    rig.fillMusicList();
    rig.broadcast->PMI_RandomModeClick(PLAYMODE_LIST_ORDER);
    rig.broadcast->sGBtn_PlayBGMClick();
    rig.run(0.1);
    // The position 0.1 s in shows where playback began: 1.35 for the first case, 0.1 for the rest.
    EXPECT_NEAR(rig.broadcast->Player_BGM()->PositionSecondFloat(), test.startSeconds + 0.1, 0.06);
    rig.run(7);
    const auto started = rig.linesStartingWith(QStringLiteral("顺序播放："));
    // Order mode over 7 more seconds starts t.wav and then u.wav. Exactly two start lines exist,
    // and their millisecond stamps give the played length.
    ASSERT_EQ(started.size(), 2u);
    EXPECT_NEAR((started[1].ms - started[0].ms) / 1000.0, test.playedSeconds, 0.1);
  }
}

TEST(MusicSequence, TheFadeInGoesToTheSlidersLevel) {
  BroadcastRig rig;
  rig.addTrack(QStringLiteral("t.wav"), 5.0);
  rig.fillMusicList();
  // A 300 ms fade-in is half done at 0.15 s, so the volume lies strictly between 0 and the
  // slider's level of 10. It reaches 10 by 0.35 s.
  rig.broadcast->PubPlayPolicy.FadeIn = 300;
  rig.broadcast->sGBtn_PlayBGMClick();
  rig.run(0.15);
  const int halfway = rig.broadcast->Player_BGM()->ChannelVolume();
  EXPECT_GT(halfway, 0);
  EXPECT_LT(halfway, 10);
  rig.run(0.2);
  EXPECT_EQ(rig.broadcast->Player_BGM()->ChannelVolume(), 10);
  rig.broadcast->sGTB_BGMVolumeChange(0);
  EXPECT_EQ(rig.broadcast->Player_BGM()->ChannelVolume(), 0) << "the slider acts at once";
  EXPECT_EQ(rig.broadcast->BGMVolumeLabel(), QStringLiteral("0"));
}

TEST(MusicSequence, DoubleClickWhileHeldPlaysTheWholeTrackAndNothingFollows) {
  BroadcastRig rig;
  TBroadcast& b = *rig.broadcast;
  rig.addTrack(QStringLiteral("a.wav"), 2.0, QStringLiteral("0.5"), QStringLiteral("1"));
  rig.addTrack(QStringLiteral("b.wav"), 2.0);
  rig.fillMusicList();
  b.PMI_RandomModeClick(PLAYMODE_LIST_CYCLE);
  b.sGBtn_PlayBGMClick();
  rig.run(0.2);
  b.sGBtn_StopBGMClick();
  // Half a second after the stop, the player must be stopped with Flag_Stop_BGM set; this is the
  // held state the double-click is tried in.
  rig.run(0.5);
  ASSERT_EQ(b.Player_BGM()->PlayState(), PS_STOPPED);
  ASSERT_TRUE(b.PublicVar.Flag_Stop_BGM);
  rig.music.SetSelected(0);
  b.scLV_MusicDblClick();
  EXPECT_EQ(rig.countLines(QStringLiteral("双击播放：a.wav 成功")), 1);
  EXPECT_NEAR(b.Player_BGM()->PositionSecondFloat(), 0, 0.05) << "the whole file, not from its start point";
  // 2.5 s outlasts the 2-second file. The single cycle start line is the one from the play button,
  // so no track followed the double-clicked one.
  rig.run(2.5);
  EXPECT_EQ(b.Player_BGM()->PlayState(), PS_STOPPED);
  EXPECT_EQ(rig.countLines(QStringLiteral("列表循环：")), 1) << "held: no track follows";
}

TEST(MusicSequence, PausingCountsNoSongAndTheSeekBarJumpsWhilePaused) {
  BroadcastRig rig;
  TBroadcast& b = *rig.broadcast;
  // With DocTimeInterval off and DocIntervalBGM at 3, TTS_Song_Count is the counter under test. It
  // must stay 0 through 3 seconds of pause.
  b.PubPlayPolicy.DocTimeInterval = false;
  b.PubPlayPolicy.DocIntervalBGM = 3;
  rig.addTrack(QStringLiteral("a.wav"), 10.0);
  rig.fillMusicList();
  b.sGBtn_PlayBGMClick();
  rig.run(1);
  b.sGBtn_PlayBGMClick();
  EXPECT_EQ(b.Player_BGM()->PlayState(), PS_PAUSED);
  rig.run(3);
  EXPECT_EQ(b.PublicVar.TTS_Song_Count, 0);
  // The bar: a mouse-down on a paused track does nothing, the mouse-up seeks and plays on.
  b.sTB_BGMMouseDown();
  EXPECT_EQ(b.Player_BGM()->PlayState(), PS_PAUSED);
  // The bar value is a percentage of the length: 50 on a 10-second track seeks to 5.0 s. Later, 90
  // seeks to 9 s, and 1.5 s more runs past the end, so one song counts.
  b.sTB_BGMMouseUp(50);
  EXPECT_EQ(b.Player_BGM()->PlayState(), PS_PLAYING);
  EXPECT_NEAR(b.Player_BGM()->PositionSecondFloat(), 5.0, 0.05);
  b.sTB_BGMMouseDown();
  EXPECT_EQ(b.Player_BGM()->PlayState(), PS_PAUSED) << "a playing track pauses under the mouse";
  b.sTB_BGMMouseUp(90);
  rig.run(1.5);
  EXPECT_EQ(b.PublicVar.TTS_Song_Count, 1) << "the track that ended counts";
}

}  // namespace

namespace {

TEST(MusicSequence, AFadeOutsStopBelongsToTheTrackItWasAskedFor) {
  BroadcastRig rig;
  TBroadcast& b = *rig.broadcast;
  rig.addTrack(QStringLiteral("a.wav"), 5.0);
  rig.addTrack(QStringLiteral("b.wav"), 5.0);
  rig.fillMusicList();
  b.PMI_RandomModeClick(PLAYMODE_LIST_ORDER);
  b.sGBtn_PlayBGMClick();
  rig.run(1);
  // The operator stops the music and, while it fades, starts a track by double-clicking it.
  b.sGBtn_StopBGMClick();
  rig.run(0.1);
  rig.music.SetSelected(1);
  // Row 1, b.wav, starts 0.1 s into a.wav's fade. A second later it must still play at about 1.0
  // s, so the stop ending the fade applies to a.wav alone.
  b.scLV_MusicDblClick();
  rig.run(1);
  EXPECT_EQ(b.Player_BGM()->PlayState(), PS_PLAYING) << "the fade's stop did not cut the new track";
  EXPECT_NEAR(b.Player_BGM()->PositionSecondFloat(), 1.0, 0.1);
}

}  // namespace
