/*
 * Checks the values a new TPublicVar starts with, and that Init_Folders builds the list file path
 * under the given home folder without touching the playback indexes.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "app/Folders.h"
#include "scheduler/PublicVar.h"

TEST(PublicVar, StartValuesAndTheFoldersTheStartUpFills) {
  TPublicVar vars;
  EXPECT_FALSE(vars.Flag_Stop_TTS);
  EXPECT_FALSE(vars.Flag_Stop_BGM);
  EXPECT_EQ(vars.Music_PlayMode, PLAYMODE_LIST_RANDOM);
  EXPECT_EQ(vars.Music_Index_Play, -1);
  EXPECT_EQ(vars.Music_Index_Next, 0);
  EXPECT_EQ(vars.TTS_Index_Play, -1);
  EXPECT_EQ(vars.TTS_Interval_Count, 0);
  EXPECT_FALSE(vars.TTS_TIMER_START);
  EXPECT_EQ(vars.TTS_Song_Count, 0);
  EXPECT_FALSE(vars.TTS_IMMEDIATELY_PLAY);
  // The enum's numeric value is pinned here, so reordering the PLAYMODE_ constants fails this
  // test.
  EXPECT_EQ(int{PLAYMODE_SINGLE_ONLY}, 4);

  const QString root = bvx::test::makeTempDir();
  Init_Folders(vars, root + QStringLiteral("/home"), root + QStringLiteral("/docs"));
  EXPECT_EQ(vars.AppListDoc, root + QStringLiteral("/home/List/DocList.dat"));
  EXPECT_EQ(vars.TTS_Index_Play, -1) << "the folders leave the broadcast's state alone";
}
