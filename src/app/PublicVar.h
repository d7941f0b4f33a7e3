#pragma once
// The main window's run-time state: the folders and files of the program and the scheduler's
// flags, indices and counters. UI thread.

#include <QString>

#include <cstdint>

// Music play mode.
enum TPlayModeState : std::uint8_t {
  PLAYMODE_LIST_RANDOM = 0,
  PLAYMODE_LIST_ORDER = 1,
  PLAYMODE_LIST_CYCLE = 2,
  PLAYMODE_SINGLE_CYCLE = 3,
  PLAYMODE_SINGLE_ONLY = 4,
};

struct TPublicVar {
  QString AppPath;           // the program home, ending in "/"
  QString SysPublicDocPath;  // base of the two document folders, ending in "/"
  QString AppDocPath;        // one text file per document
  QString AppWavPath;        // one WAV file per document
  QString AppMp3Path;        // background music
  QString AppListPath;       // list files
  QString AppListDoc;        // the document list file
  bool Flag_Stop_TTS = false;
  bool Flag_Stop_BGM = false;
  TPlayModeState Music_PlayMode = PLAYMODE_LIST_RANDOM;
  std::int32_t Music_Index_Play = -1;
  std::int32_t Music_Index_Next = 0;
  std::int32_t TTS_Index_Play = -1;
  std::int32_t TTS_Interval_Count = 0;
  bool TTS_TIMER_START = false;
  std::int32_t TTS_Song_Count = 0;
  bool TTS_IMMEDIATELY_PLAY = false;
};

// Sets the seven paths from the program home and the documents base (or the given ones), then
// creates AppDocPath, AppWavPath, AppMp3Path and AppListPath, in this order, with any missing
// parents. A folder that cannot be created is not reported here: the steps that use it report
// their own failures.
void Init_Folders(TPublicVar& vars, const QString& programHome = {}, const QString& documentsBase = {});
