#pragma once
// The broadcast: the three players and everything that decides when a document is spoken and
// which track plays under it. It owns what the main window owns for the broadcast (the players,
// the run-time state, the current document, the last second the state timer acted on, the
// music paths and the random pool, the play policy in force) and works over the document list
// and the music list as plain row models; the two volume sliders are plain values here. The
// desktop program shows it; the command-line tool runs it without a window.
//
// Threads: UI thread only (the thread that runs the event loop and the audio system's event
// dispatch). Every step runs there: the state timer, the players' events, the operator's
// controls. The players' events may come inside a call made here (a Stop raises OnPlayStop
// before it returns); every step is written to be entered that way.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <random>

#include "audio/AudioSystem.h"
#include "documents/DocumentList.h"
#include "documents/Records.h"
#include "log/AsRunLog.h"
#include "music/MusicList.h"
#include "scheduler/PublicVar.h"

class TBAudioEngine;

// What the main window shows of one player: its progress bar (0..100), the glyph of its play
// button (true = the pause sign) and its remaining-time label.
struct TPlayerDisplay {
  int Progress = 0;
  bool PauseGlyph = false;
  QString Remaining = QStringLiteral("00:00");
  bool operator==(const TPlayerDisplay&) const = default;
};

// What the broadcast shows on the main window besides the lists.
struct TBroadcastDisplay {
  QString LEDDateTime;                     // "yyyy-mm-dd HH:nn:ss"
  QString LEDWeek;                         // "星期一" .. "星期天"
  QString DocCountDown;                    // a plain integer, may be negative; empty at start
  TPlayerDisplay TTS;                      // sTB_TTS, sGBtn_PlayTTS, sLbl_TTSDuration
  TPlayerDisplay BGM;                      // sTB_BGM, sGBtn_PlayBGM, sLbl_BGMDuration
  QString DocText;                         // scRE_Doc: the text of the selected document
  QString PlayModeCaption = QStringLiteral("随机");  // sBtn_PlayMode
  bool operator==(const TBroadcastDisplay&) const = default;
};

class TBroadcast {
 public:
  // The player names and roles.
  static QString TTSName();   // "PLAYER_TTS"
  static QString BGMName();   // "PLAYER_BGM"
  static QString InfoName();  // "PLAYER_INFO"

  // Works over the two lists, which outlive it. The players are made by Create_Players; the
  // folders in PublicVar are the owner's to fill before the first step. Time comes from the
  // audio system's clock.
  TBroadcast(bvx::audio::AudioSystem& system, TDocList& docList, TMusicList& musicList);
  // Stops the state timer and frees the players.
  ~TBroadcast();
  TBroadcast(const TBroadcast&) = delete;
  TBroadcast& operator=(const TBroadcast&) = delete;

  // ---- players and the state timer ----

  // Makes the speech, music and probing players (devices 1, indexes 1, 2, 3), names them, centres
  // them and wires the speech and music players' events. The speech player's Init_Player result.
  bool Create_Players();
  // Frees the speech, music and probing players, in this order. A document still on air is
  // recorded as stopped.
  void Free_Players();
  // Timer_State: a 500 ms timer on the system's clock, its ticks kept just after each half second
  // of the wall clock; Timer_StateTimer at every tick.
  void StartStateTimer();
  void StopStateTimer();
  bool StateTimerRunning() const { return FStateTimer != 0; }

  // ---- the state machine ----

  void Timer_StateTimer();
  void Play_Next_Doc();
  bool Play_Doc_File(TBAudioEngine* player, const TPeddleItem& document);
  void scLV_DocClick();
  void Update_Play_Display();
  void Player_PlayStart(TBAudioEngine* Sender);
  void Player_PlayStop(TBAudioEngine* Sender);
  void Player_EndPos(TBAudioEngine* Sender);
  // A play that ends without its stop (the sound output went away under it) still ends: the
  // player is stopped, so the broadcast goes on as after any stop.
  void Player_PlayStateChange(TBAudioEngine* Sender, TPlayState NewState);

  // ---- music sequencing ----

  // Chooses the music mode by the menu entry's tag 0..3; any other tag does nothing.
  void PMI_RandomModeClick(int tag);
  static QString PlayModeCaption(TPlayModeState mode);  // "随机", "顺序", "循环", "单循"; else empty
  void Music_Play_Next();
  void Music_Next_Random();
  void Music_Next_Order();
  void Music_Next_Cycle();
  void Music_Repeat_Single();
  void Rebuild_Music_List();
  void Mark_Playing_Track(int index);
  bool Play_Music_Item(TBAudioEngine* player, const TBGMItem& record, int mode);
  void scLV_MusicDblClick();
  // The random draw's source; a test sets a seed it logs.
  void SetRandomSeed(std::uint32_t seed) { FRandom.seed(seed); }

  // ---- one-key control and transport ----

  void One_Key_Play();
  void One_Key_Stop();
  void sGBtn_PlayTTSClick();
  void sGBtn_StopTTSClick();
  void sGBtn_PlayBGMClick();
  void sGBtn_StopBGMClick();
  // The sliders, 0..100 (out-of-range values are held to it).
  void sGTB_TTSVolumeChange(int value);
  void sGTB_BGMVolumeChange(int value);
  int TTSVolume() const { return FTTSVolume; }
  int BGMVolume() const { return FBGMVolume; }
  // The labels beside the sliders.
  QString TTSVolumeLabel() const { return QString::number(FTTSVolume); }
  QString BGMVolumeLabel() const { return QString::number(FBGMVolume); }
  // The music bar used as a seek bar: mouse down pauses a playing track; mouse up at `barValue`
  // (0..100) seeks a paused one there and plays on.
  void sTB_BGMMouseDown();
  void sTB_BGMMouseUp(int barValue);

  // ---- state ----

  TPublicVar PublicVar;
  TPeddleItem NowPeddleItem;
  std::uint16_t P_Hour = 0xFFFF;
  std::uint16_t P_Mins = 0xFFFF;
  std::uint16_t P_Sec = 0xFFFF;
  QStringList MusicList;
  QStringList RandomList;
  TPlayPolicySetup PubPlayPolicy;

  TBAudioEngine* Player_TTS() const { return FPlayerTTS.get(); }
  TBAudioEngine* Player_BGM() const { return FPlayerBGM.get(); }
  TBAudioEngine* Player_Info() const { return FPlayerInfo.get(); }
  TDocList& DocList() const { return FDocList; }
  TMusicList& MusicView() const { return FMusicList; }
  const TBroadcastDisplay& Display() const { return FDisplay; }

  // ---- what the broadcast tells its owner ----

  // The display changed (a label, a bar, a glyph, the document text).
  std::function<void()> OnDisplayChanged;
  // A track was marked as playing: the window scrolls the row into view.
  std::function<void(int row)> OnTrackMarked;
  // A document's time on air ended (or it could not be started): its as-run record, with the
  // levels the mixer measured of the speech and of the music under it.
  std::function<void(const TAsRunEntry& record)> OnDocAired;

 private:
  bool isPlaying(const TBAudioEngine* player) const;
  void setDisplay(const TBroadcastDisplay& display);
  void setCountDown(int value);
  QDateTime now() const;
  // The as-run side of a document: its start, its end and its levels.
  void beginDocAir(const TPeddleItem& document);
  void endDocAir(TAsRunOutcome outcome);
  void recordDocFailure(const TPeddleItem& document, TAsRunOutcome outcome);
  // Adds what the music stream measured under the document so far to its totals.
  void takeMusicMeter();
  // After the music player opened and started a track under a document: measure that one now.
  void followMusicStream();
  void wireEvents(TBAudioEngine* player);
  void armStateTimer();
  void notePlayStarted(const TBAudioEngine* player);

  bvx::audio::AudioSystem& FSystem;
  TDocList& FDocList;
  TMusicList& FMusicList;
  std::unique_ptr<TBAudioEngine> FPlayerTTS;
  std::unique_ptr<TBAudioEngine> FPlayerBGM;
  std::unique_ptr<TBAudioEngine> FPlayerInfo;
  std::uint64_t FStateTimer = 0;
  int FTTSVolume = 95;
  int FBGMVolume = 10;
  TBroadcastDisplay FDisplay;
  std::mt19937 FRandom{std::random_device{}()};

  // The document on air and why it was chosen.
  QDateTime FDueTime;          // set by the step that makes a document due, taken by its start
  QDateTime FPendingDueTime;   // song mode: when the count was reached under a playing document
  bool FDocOnAir = false;
  bool FSpeechInPlay = false;  // a play started on the speech player has not yet stopped
  bool FMusicInPlay = false;   // the same for the music player
  bool FDocReachedEnd = false;
  TAsRunEntry FAir;
  bvx::audio::StreamId FSpeechMeterStream = 0;
  bvx::audio::StreamId FMusicMeterStream = 0;
  bvx::audio::StreamMeter FMusicMeter;  // of the tracks under the document before the present one
  bool FMusicMeasured = false;
};
