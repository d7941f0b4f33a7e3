#pragma once
// The broadcast's run-time state: the program's folders and the scheduler's flags, indices and
// counters, one value the broadcast owns. UI thread.

#include <cstdint>

#include "common/AppFolders.h"

// Music play mode.
enum TPlayModeState : std::uint8_t {
  PLAYMODE_LIST_RANDOM = 0,
  PLAYMODE_LIST_ORDER = 1,
  PLAYMODE_LIST_CYCLE = 2,
  PLAYMODE_SINGLE_CYCLE = 3,
  PLAYMODE_SINGLE_ONLY = 4,
};

// The folders come first, as the start-up fills them (Init_Folders); the broadcast's state
// follows with its start values.
struct TPublicVar : TAppFolders {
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
