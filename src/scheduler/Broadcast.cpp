/*
 * Runs the broadcast on the UI thread. A half-second state timer on the audio system's clock acts
 * once per wall-clock second: it refreshes the clock, weekday and player displays, and counts
 * seconds toward the next document under the interval policy. In song mode the music player's
 * stops count tracks instead. Play_Next_Doc picks a row by DocPlayMode and Play_Doc_File plays its
 * wav, while the players' start, stop, end-position and state-change events duck and raise the
 * music and chain the next step. FDueTime is set by whatever makes a document due and consumed by
 * its start; beginDocAir, endDocAir and recordDocFailure turn each attempt into one as-run record
 * for OnDocAired.
 */
#include "scheduler/Broadcast.h"

#include <QFile>

#include <algorithm>
#include <cmath>

#include "apetag/APEv2Tag.h"
#include "audio/BAudioEngine.h"
#include "common/Clock.h"
#include "common/FileNames.h"
#include "common/WeekDay.h"
#include "documents/DocumentText.h"
#include "log/MyLog.h"
#include "music/StartEndTags.h"

namespace {

// The slides around a document: linear channel volumes, 1.0 being the file's own level.
constexpr float kSpeechOnAirVolume = 1.8f;
// Fade lengths in milliseconds, each paired with the volume above it.
constexpr std::uint32_t kSpeechOnAirMs = 1000;
constexpr float kMusicUnderSpeechVolume = 0.12f;
constexpr std::uint32_t kMusicUnderSpeechMs = 1500;
constexpr float kMusicAfterSpeechVolume = 1.5f;
constexpr std::uint32_t kMusicAfterSpeechMs = 2000;
// The music slider's thresholds for those slides.
constexpr int kLowerMusicAbove = 5;
// Both thresholds compare against the 0..100 music slider. With the default slider of 10, the
// music is lowered under speech (10 > 5) and raised again after it (10 <= 20).
constexpr int kRaiseMusicAtMost = 20;

// The state timer's period; Timer_StateTimer skips the second tick in each second.
constexpr int kStateTimerMs = 500;
// How far past each half-second boundary the timer is aimed, so that the wall clock has surely
// entered the new second when the tick runs.
constexpr int kTickAfterBoundaryMs = 2;
// The picture index shown on the playing music row; every other row gets -1.
constexpr int kMusicPictureIndex = 2;

}  // namespace

// Player_PlayStart and Player_PlayStop compare the sender's name with these to tell the speech
// player from the music player.
QString TBroadcast::TTSName() { return QStringLiteral("PLAYER_TTS"); }
QString TBroadcast::BGMName() { return QStringLiteral("PLAYER_BGM"); }
QString TBroadcast::InfoName() { return QStringLiteral("PLAYER_INFO"); }

// Holds references only; no player exists until Create_Players, and every step checks for null
// players.
TBroadcast::TBroadcast(bvx::audio::AudioSystem& system, TDocList& docList, TMusicList& musicList)
    : FSystem(system), FDocList(docList), FMusicList(musicList) {}

// The timer is stopped first, so no tick can run on players that are being freed.
TBroadcast::~TBroadcast() {
  StopStateTimer();
  Free_Players();
}

// ---- players and the state timer ----

void TBroadcast::wireEvents(TBAudioEngine* player) {
  // These lambdas capture this; Free_Players clears them before destroying a player.
  player->OnPlayStart = [this](TBAudioEngine* sender) { Player_PlayStart(sender); };
  player->OnPlayStop = [this](TBAudioEngine* sender) { Player_PlayStop(sender); };
  player->OnEndPos = [this](TBAudioEngine* sender) { Player_EndPos(sender); };
  player->OnPlayStateChange = [this](TBAudioEngine* sender, TPlayState state) { Player_PlayStateChange(sender, state); };
  // These two events are accepted and ignored.
  player->OnBeforePlayEnd = [](TBAudioEngine*, std::uint32_t) {};
  player->OnError = [](TBAudioEngine*, int, const QString&, const QString&) {};
}

// Each player is made and stored even when its Init_Player fails. The probing player gets no
// events, so its stops never reach Player_PlayStop.
bool TBroadcast::Create_Players() {
  struct PlayerSetup {
    std::unique_ptr<TBAudioEngine>* field;
    std::uint32_t index;
    QString name;
    QString info;
    bool wired;
  };
  const PlayerSetup setups[] = {
      {&FPlayerTTS, 1, TTSName(), QStringLiteral("文稿播放"), true},
      {&FPlayerBGM, 2, BGMName(), QStringLiteral("背景音乐"), true},
      {&FPlayerInfo, 3, InfoName(), QStringLiteral("音频信息"), false},
  };
  bool speechReady = false;
  for (const PlayerSetup& setup : setups) {
    auto player = std::make_unique<TBAudioEngine>(nullptr, FSystem);
    const bool ready = player->Init_Player(1, setup.index);
    // Only the speech player's readiness is reported; a failed music or probing init goes
    // unreported.
    if (setup.field == &FPlayerTTS) speechReady = ready;
    player->SetName(setup.name);
    player->SetBalance(0);
    player->SetInfo(setup.info);
    if (setup.wired) wireEvents(player.get());
    *setup.field = std::move(player);
  }
  return speechReady;
}

// The document is ended before any player goes, so endDocAir can still read the speech stream's
// meter.
void TBroadcast::Free_Players() {
  // A document still on air when the broadcast ends did not end by itself.
  if (FDocOnAir) endDocAir(TAsRunOutcome::Stopped);
  for (std::unique_ptr<TBAudioEngine>* field : {&FPlayerTTS, &FPlayerBGM, &FPlayerInfo}) {
    // Moving the player out empties the field first, so Player_TTS() and the other getters return
    // null during the player's teardown.
    std::unique_ptr<TBAudioEngine> player = std::move(*field);
    if (!player) continue;
    // Releasing a player is not a stop of the broadcast: no step may run for it any more.
    player->OnPlayStart = nullptr;
    player->OnPlayStop = nullptr;
    player->OnEndPos = nullptr;
    player->OnPlayStateChange = nullptr;
    player.reset();
  }
}

// A non-zero id marks a running timer, so a second start does nothing.
void TBroadcast::StartStateTimer() {
  if (FStateTimer != 0) return;
  armStateTimer();
}

// The timer ticks every 500 ms, each tick a moment after a half second of the wall clock: the
// tick that acts on a new second then comes right at its start, so a document due at a second
// starts within milliseconds of it instead of anywhere in the first half of that second.
void TBroadcast::armStateTimer() {
  // Worked example: at 12:00:00.730 the phase is 230 and the delay is (500+2-230)%500 = 272 ms, so
  // the tick lands at 12:00:01.002. At .002 the delay computes to 0 and becomes 500.
  const int phaseMs = FSystem.clock().wallNow().time().msec() % kStateTimerMs;
  int delayMs = (kStateTimerMs + kTickAfterBoundaryMs - phaseMs) % kStateTimerMs;
  if (delayMs <= 0) delayMs += kStateTimerMs;
  // Each tick re-arms before doing its work, so drift is corrected every tick and FStateTimer
  // already holds the new id if the work stops the timer.
  FStateTimer = FSystem.clock().startTimer(delayMs, false, [this] {
    armStateTimer();
    Timer_StateTimer();
  });
}

// Id 0 means no timer.
void TBroadcast::StopStateTimer() {
  if (FStateTimer == 0) return;
  FSystem.clock().stopTimer(FStateTimer);
  FStateTimer = 0;
}

QDateTime TBroadcast::now() const { return FSystem.clock().wallNow(); }

// A null player counts as not playing, so callers may pass Player_BGM() before Create_Players.
bool TBroadcast::isPlaying(const TBAudioEngine* player) const {
  return player != nullptr && player->PlayState() == PS_PLAYING;
}

// OnDisplayChanged fires only when some field differs, since the defaulted == compares every
// field.
void TBroadcast::setDisplay(const TBroadcastDisplay& display) {
  if (display == FDisplay) return;
  FDisplay = display;
  if (OnDisplayChanged) OnDisplayChanged();
}

// The count can go negative, for example when the interval is exceeded while speech still plays.
void TBroadcast::setCountDown(int value) {
  TBroadcastDisplay display = FDisplay;
  display.DocCountDown = QString::number(value);
  setDisplay(display);
}

// ---- the state machine ----

void TBroadcast::Timer_StateTimer() {
  // The clock is read once per tick, so the display, the counters and the due time agree on the
  // same moment.
  const QDateTime moment = now();
  const QTime time = moment.time();
  const auto hour = static_cast<std::uint16_t>(time.hour());
  const auto minute = static_cast<std::uint16_t>(time.minute());
  const auto second = static_cast<std::uint16_t>(time.second());
  // Once per wall-clock second; a second that falls between two late ticks is not made up.
  if (hour == P_Hour && minute == P_Mins && second == P_Sec) return;
  // The P_* fields start at 0xFFFF, so the first tick always acts.
  P_Hour = hour;
  P_Mins = minute;
  P_Sec = second;

  TBroadcastDisplay display = FDisplay;
  display.LEDDateTime = moment.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  display.LEDWeek = WeekDayNames(moment.date().dayOfWeek());
  setDisplay(display);
  Update_Play_Display();

  TPublicVar& state = PublicVar;
  const TPlayPolicySetup& policy = PubPlayPolicy;
  // TTS_TIMER_START is set by the speech stop and cleared by the speech start, so the count runs
  // only between documents. With DocIntervalSec 10, the countdown shows 9 down to 0 over ten
  // seconds.
  if (policy.DocTimeInterval && state.TTS_TIMER_START) {
    ++state.TTS_Interval_Count;
    setCountDown(policy.DocIntervalSec - state.TTS_Interval_Count);
  } else {
    state.TTS_Interval_Count = 0;
  }

  if (!state.Flag_Stop_TTS && policy.DocTimeInterval) {
    // At count 9 of 10 the music is ducked one second early, so it is already down when the speech
    // begins.
    if (state.TTS_Interval_Count + 1 == policy.DocIntervalSec && isPlaying(Player_BGM())) {
      Player_BGM()->VolumeFade(kMusicUnderSpeechVolume, kMusicUnderSpeechMs);
    }
    // The document plays once the count reaches the interval, unless speech is still playing.
    if (state.TTS_Interval_Count >= policy.DocIntervalSec) {
      if (isPlaying(Player_TTS())) {
        // A document still playing is not interrupted; the count starts over.
        state.TTS_Interval_Count = 0;
      } else {
        // This second is when the policy made the document due.
        FDueTime = moment.addMSecs(-time.msec());
        // Play_Next_Doc selects the row it plays, and scLV_DocClick then shows that row's text.
        Play_Next_Doc();
        scLV_DocClick();
      }
    }
  }
}

// TTS_Index_Play == -1 means nothing has been chosen yet. Every path that plays nothing clears
// FDueTime, so a stale due time never attaches to a later start.
void TBroadcast::Play_Next_Doc() {
  TDocList& list = FDocList;
  TPublicVar& state = PublicVar;
  const int rowCount = list.Count();
  // The index is moved onto the damaged row, so the next try moves past it rather than stalling.
  const auto damaged = [&](int row) {
    state.TTS_Index_Play = row;
    AppLogAdd(QStringLiteral("文稿记录损坏"), Log_Info);
  };
  // The record is copied into NowPeddleItem, so mode 0 replays that copy even if the list row
  // changes.
  const auto take = [&](int row) {
    list.SetSelected(row);
    NowPeddleItem = *list.Row(row).Data;
    state.TTS_Index_Play = row;
  };
  // An empty list plays nothing and leaves the index unchanged.
  if (rowCount == 0) {
    FDueTime = QDateTime();
    return;
  }
  // The first pick uses the selected row, or row 0 when none is selected.
  if (state.TTS_Index_Play == -1) {
    int row = list.Selected();
    if (row < 0) {
      row = 0;
      list.SetSelected(0);
    }
    // A row without data on the first pick leaves the index at -1 and logs nothing.
    if (!list.Row(row).Data) {
      FDueTime = QDateTime();
      return;
    }
    NowPeddleItem = *list.Row(row).Data;
    state.TTS_Index_Play = row;
  } else {
    // Mode 0 repeats the same document, 1 plays in order and stops at the end, 2 plays in order
    // and wraps.
    switch (PubPlayPolicy.DocPlayMode) {
      case 0:
        // The same document again, from the copy taken when it was chosen.
        break;
      case 1: {
        const int next = state.TTS_Index_Play + 1;
        if (next >= rowCount) {
          // Order mode ends here: Flag_Stop_TTS keeps the timer and the song count from starting
          // more, and -1 makes the next start begin at the selection.
          state.Flag_Stop_TTS = true;
          state.TTS_Index_Play = -1;
          FDueTime = QDateTime();
          return;
        }
        if (!list.Row(next).Data) {
          damaged(next);
          FDueTime = QDateTime();
          return;
        }
        take(next);
        break;
      }
      case 2: {
        const int next = state.TTS_Index_Play + 1;
        if (next < rowCount) {
          if (!list.Row(next).Data) {
            damaged(next);
            FDueTime = QDateTime();
            return;
          }
          take(next);
        } else if (!list.Row(0).Data) {
          // One past the end, so the next try wraps to row 0 again.
          damaged(next);
          FDueTime = QDateTime();
          return;
        } else {
          take(0);
        }
        break;
      }
      // An unknown mode plays nothing.
      default:
        FDueTime = QDateTime();
        return;
    }
  }
  // The result is not needed here, because Play_Doc_File records its own failures.
  Play_Doc_File(Player_TTS(), NowPeddleItem);
}

// Steps run in this order: check the file, end the previous document, open, begin the as-run
// record, play, set the volume. Each failure yields one failure record.
bool TBroadcast::Play_Doc_File(TBAudioEngine* player, const TPeddleItem& document) {
  const QString title = document.DocTitle();
  // A record whose sGUID is not a GUID names no file at all (DocumentFilePath logs why).
  const QString path = DocumentFilePath(PublicVar.AppWavPath, document, QStringLiteral(".wav"));
  if (path.isEmpty() || StatFile(path).kind == FileStatus::Missing) {
    AppLogAdd(QStringLiteral("语音文稿对应文件：%1 不存在").arg(title), Log_Info);
    recordDocFailure(document, TAsRunOutcome::MissingFile);
    return false;
  }
  // A document that replaces one still on air ends that one here, while its stream (and so its
  // measured levels) is still there: the Open below frees it.
  if (FDocOnAir) endDocAir(TAsRunOutcome::Stopped);
  // If Open fails after a document was on air, that document has already been recorded as Stopped.
  if (player == nullptr || !player->Open(path)) {
    AppLogAdd(QStringLiteral("语音文稿：%1 打开错误").arg(title), Log_Info);
    recordDocFailure(document, TAsRunOutcome::OpenFailed);
    return false;
  }
  // The air begins before Play, because Play may raise OnPlayStart inside the call, and
  // Player_PlayStart refreshes the start time only while FDocOnAir is set.
  beginDocAir(document);
  const bool playing = player->Play();
  // The slider's volume is applied after Play returns, whether or not it succeeded.
  player->SetChannelVolume(FTTSVolume);
  if (playing) {
    notePlayStarted(player);
    AppLogAdd(QStringLiteral("语音文稿：%1 播放成功").arg(title), Log_Info);
  } else {
    AppLogAdd(QStringLiteral("语音文稿：%1 播放失败").arg(title), Log_Info);
    // The air is cancelled without calling endDocAir, so only the failure record reaches
    // OnDocAired.
    FDocOnAir = false;
    recordDocFailure(document, TAsRunOutcome::PlayFailed);
  }
  return playing;
}

// An empty list, no selection or a row without data leaves the display untouched.
void TBroadcast::scLV_DocClick() {
  const TDocList& list = FDocList;
  const int row = list.Selected();
  if (list.Count() == 0 || row < 0 || !list.Row(row).Data) return;
  TBroadcastDisplay display = FDisplay;
  // The text is cleared first, so a missing or unreadable text file shows empty rather than the
  // previous document's text.
  display.DocText.clear();
  const QString path = DocumentFilePath(PublicVar.AppDocPath, *list.Row(row).Data, QStringLiteral(".txt"));
  if (!path.isEmpty() && StatFile(path).kind != FileStatus::Missing) {
    TDocTextFile text;
    if (Read_Doc_Text_File(path, &text)) display.DocText = text.Text;
  }
  setDisplay(display);
}

// Both players must exist; the speech and music displays are refreshed together and published in
// one setDisplay.
void TBroadcast::Update_Play_Display() {
  if (!Player_TTS() || !Player_BGM()) return;
  TBroadcastDisplay display = FDisplay;
  const auto refresh = [](const TBAudioEngine& player, TPlayerDisplay& shown) {
    switch (player.PlayState()) {
      case PS_STOPPED:
        shown.Progress = 0;
        shown.PauseGlyph = false;
        shown.Remaining = QStringLiteral("00:00");
        break;
      case PS_PLAYING: {
        const std::int64_t duration = player.Duration();
        // Position and duration share a unit. For example, 30 of 120 gives 25. A zero duration
        // shows 0 instead of dividing by zero.
        shown.Progress = duration > 0
                             ? static_cast<int>(std::lround(static_cast<double>(player.Position()) / duration * 100.0))
                             : 0;
        shown.PauseGlyph = true;
        shown.Remaining = player.CountDownString();
        break;
      }
      // Paused keeps the last progress and remaining time but shows the play glyph; stalled
      // changes nothing.
      case PS_PAUSED:
        shown.PauseGlyph = false;
        break;
      case PS_STALLED:
        break;
    }
  };
  refresh(*Player_TTS(), display.TTS);
  refresh(*Player_BGM(), display.BGM);
  setDisplay(display);
}

// Only the speech player's start matters here; music starts return at once.
void TBroadcast::Player_PlayStart(TBAudioEngine* Sender) {
  if (Sender == nullptr || Sender->Name() != TTSName()) return;
  // Clearing the flag stops the interval count, and the next tick resets it to 0. It also drops
  // any pending song-mode document.
  PublicVar.TTS_TIMER_START = false;
  PublicVar.TTS_IMMEDIATELY_PLAY = false;
  // The start time is refreshed to the moment playback actually began.
  if (FDocOnAir) FAir.StartTime = now();
  Sender->VolumeFade(kSpeechOnAirVolume, kSpeechOnAirMs);
  // The music is lowered only when its slider is above 5.
  if (isPlaying(Player_BGM()) && FBGMVolume > kLowerMusicAbove) {
    Player_BGM()->VolumeFade(kMusicUnderSpeechVolume, kMusicUnderSpeechMs);
  }
}

// Reaching the end point stops the player, and that Stop raises OnPlayStop.
void TBroadcast::Player_EndPos(TBAudioEngine* Sender) {
  if (Sender == nullptr) return;
  // Set before Stop, so the stop records the document as Played rather than Stopped.
  if (Sender == Player_TTS()) FDocReachedEnd = true;
  Sender->Stop();
}

void TBroadcast::notePlayStarted(const TBAudioEngine* player) {
  if (player == nullptr) return;
  if (player == Player_TTS()) FSpeechInPlay = true;
  if (player == Player_BGM()) FMusicInPlay = true;
}

// Only a transition to stopped on a live channel of a player still marked in play is acted on.
// Player_PlayStop clears the mark, so a repeated stopped state does nothing.
void TBroadcast::Player_PlayStateChange(TBAudioEngine* Sender, TPlayState NewState) {
  if (Sender == nullptr || NewState != PS_STOPPED || Sender->Channel() == 0) return;
  const bool inPlay = (Sender == Player_TTS() && FSpeechInPlay) || (Sender == Player_BGM() && FMusicInPlay);
  // Stop raises the usual stop steps, so the broadcast continues as after any stop.
  if (inPlay) Sender->Stop();
}

// The in-play marks are cleared first, so a later state change for this stop finds nothing to
// stop.
void TBroadcast::Player_PlayStop(TBAudioEngine* Sender) {
  if (Sender == nullptr) return;
  // The speech and music branches below are chosen by name, so the probing player never triggers
  // either.
  if (Sender == Player_TTS()) FSpeechInPlay = false;
  if (Sender == Player_BGM()) FMusicInPlay = false;
  TPublicVar& state = PublicVar;
  const TPlayPolicySetup& policy = PubPlayPolicy;
  if (Sender->Name() == TTSName()) {
    // Played only if the end position came first; an operator stop or a replacement counts as
    // Stopped.
    if (FDocOnAir) endDocAir(FDocReachedEnd ? TAsRunOutcome::Played : TAsRunOutcome::Stopped);
    // This starts the interval count for the next document.
    state.TTS_TIMER_START = true;
    if (isPlaying(Player_BGM()) && FBGMVolume <= kRaiseMusicAtMost) {
      Player_BGM()->VolumeFade(kMusicAfterSpeechVolume, kMusicAfterSpeechMs);
    }
    // After an operator stop or the end of order mode, the interval count does not run.
    if (state.Flag_Stop_TTS) {
      state.TTS_TIMER_START = false;
    } else if (state.TTS_IMMEDIATELY_PLAY) {
      // This is a song-mode document that came due during speech. It starts now, carrying the time
      // the count was reached.
      state.TTS_IMMEDIATELY_PLAY = false;
      FDueTime = FPendingDueTime;
      Play_Next_Doc();
      scLV_DocClick();
    }
  } else if (Sender->Name() == BGMName()) {
    // In interval mode songs are not counted.
    if (policy.DocTimeInterval) {
      state.TTS_Song_Count = 0;
    } else if (!state.Flag_Stop_TTS) {
      // With DocIntervalBGM 3, three music stops show countdowns of 2, 1 and 0; the third resets
      // the count and makes a document due.
      ++state.TTS_Song_Count;
      setCountDown(policy.DocIntervalBGM - state.TTS_Song_Count);
      if (state.TTS_Song_Count >= policy.DocIntervalBGM) {
        state.TTS_Song_Count = 0;
        // A document already speaking is not cut off; the next one waits for its stop.
        if (isPlaying(Player_TTS())) {
          state.TTS_IMMEDIATELY_PLAY = true;
          FPendingDueTime = now();
        } else {
          FDueTime = now();
          Play_Next_Doc();
          scLV_DocClick();
        }
      }
    }
    // The music goes on at once, also at the stop that leaves a document pending: the music
    // never waits for the speech.
    if (!state.Flag_Stop_BGM) Music_Play_Next();
  }
}

// ---- the as-run side ----

void TBroadcast::beginDocAir(const TPeddleItem& document) {
  // The record is rebuilt from scratch, so no field carries over from the previous document.
  FAir = TAsRunEntry();
  FAir.DueTime = FDueTime;
  FAir.StartTime = now();
  FAir.Title = document.DocTitle();
  FAir.Guid = document.sGUID();
  // The due time is consumed here, so the next document starts without one unless a step sets it
  // again.
  FDueTime = QDateTime();
  FDocOnAir = true;
  FDocReachedEnd = false;
  // The speech stream's id is kept now; its meter is read when the document ends.
  FSpeechMeterStream = Player_TTS() ? Player_TTS()->Channel() : 0;
  // The music is measured from the document's start: the track under it now, and each one that
  // follows it while the document plays.
  FMusicMeter = bvx::audio::StreamMeter();
  FMusicMeasured = false;
  FMusicMeterStream = 0;
  if (isPlaying(Player_BGM())) {
    FMusicMeterStream = Player_BGM()->Channel();
    FSystem.resetStreamMeter(FMusicMeterStream);
    FMusicMeasured = true;
  }
}

// Folds the current music stream's meter into the totals: peaks by maximum, sums and sample counts
// by addition. Peaks of 0.5 and 0.7 give 0.7.
void TBroadcast::takeMusicMeter() {
  if (FMusicMeterStream == 0) return;
  const bvx::audio::Result<bvx::audio::StreamMeter> meter = FSystem.streamMeter(FMusicMeterStream);
  if (meter) {
    // A failed meter read adds nothing, but the stream is still dropped.
    FMusicMeter.peak = std::max(FMusicMeter.peak, meter.value.peak);
    FMusicMeter.sumSquares += meter.value.sumSquares;
    FMusicMeter.samples += meter.value.samples;
  }
  // Zeroing the stream means the same track is never added twice.
  FMusicMeterStream = 0;
}

// Points the meter at the music player's current channel, but only while a document is on air.
void TBroadcast::followMusicStream() {
  if (!FDocOnAir || !Player_BGM()) return;
  FMusicMeterStream = Player_BGM()->Channel();
  FMusicMeasured = true;
}

// Completes the record with the end time, the outcome and both levels, then hands it to
// OnDocAired.
void TBroadcast::endDocAir(TAsRunOutcome outcome) {
  // Cleared first, so any call made from here on sees no document on air.
  FDocOnAir = false;
  FAir.EndTime = now();
  FAir.Outcome = outcome;
  if (FSpeechMeterStream != 0) {
    const bvx::audio::Result<bvx::audio::StreamMeter> speech = FSystem.streamMeter(FSpeechMeterStream);
    if (speech) {
      FAir.SpeechPeakDbfs = bvx::audio::MeterPeakDbfs(speech.value);
      FAir.SpeechMeanDbfs = bvx::audio::MeterMeanDbfs(speech.value);
    }
  }
  // The present track's meter is added to the earlier tracks before the totals are turned into
  // dBFS.
  takeMusicMeter();
  if (FMusicMeasured) {
    FAir.MusicPeakDbfs = bvx::audio::MeterPeakDbfs(FMusicMeter);
    FAir.MusicMeanDbfs = bvx::audio::MeterMeanDbfs(FMusicMeter);
  }
  FSpeechMeterStream = 0;
  if (OnDocAired) OnDocAired(FAir);
}

// Records a document that never went on air: no levels, and start and end at the same moment.
void TBroadcast::recordDocFailure(const TPeddleItem& document, TAsRunOutcome outcome) {
  TAsRunEntry record;
  record.DueTime = FDueTime;
  // The due time is read above before being cleared below, so the record keeps why the document
  // was due.
  record.StartTime = record.EndTime = now();
  record.Title = document.DocTitle();
  record.Guid = document.sGUID();
  record.Outcome = outcome;
  FDueTime = QDateTime();
  if (OnDocAired) OnDocAired(record);
}

// ---- music sequencing ----

QString TBroadcast::PlayModeCaption(TPlayModeState mode) {
  switch (mode) {
    case PLAYMODE_LIST_RANDOM:
      return QStringLiteral("随机");
    case PLAYMODE_LIST_ORDER:
      return QStringLiteral("顺序");
    case PLAYMODE_LIST_CYCLE:
      return QStringLiteral("循环");
    case PLAYMODE_SINGLE_CYCLE:
      return QStringLiteral("单循");
    // Single-only has no caption.
    case PLAYMODE_SINGLE_ONLY:
      break;
  }
  return QString();
}

// Tags outside random..single-cycle, including single-only, are ignored.
void TBroadcast::PMI_RandomModeClick(int tag) {
  if (tag < PLAYMODE_LIST_RANDOM || tag > PLAYMODE_SINGLE_CYCLE) return;
  PublicVar.Music_PlayMode = static_cast<TPlayModeState>(tag);
  TBroadcastDisplay display = FDisplay;
  display.PlayModeCaption = PlayModeCaption(PublicVar.Music_PlayMode);
  setDisplay(display);
}

void TBroadcast::Music_Play_Next() {
  switch (PublicVar.Music_PlayMode) {
    case PLAYMODE_LIST_RANDOM:
      Music_Next_Random();
      break;
    case PLAYMODE_LIST_ORDER:
      Music_Next_Order();
      break;
    case PLAYMODE_LIST_CYCLE:
      Music_Next_Cycle();
      break;
    case PLAYMODE_SINGLE_CYCLE:
      Music_Repeat_Single();
      break;
    // Single-only plays nothing after a track ends.
    case PLAYMODE_SINGLE_ONLY:
      break;
  }
}

// Draws without replacement from RandomList, which is refilled from MusicList once it is empty.
// The drawn path is matched to a row by its file name against the row caption, ignoring case. If
// no row matches, the path stays in the pool and nothing plays.
void TBroadcast::Music_Next_Random() {
  TMusicList& view = FMusicList;
  if (view.Count() == 0) return;
  // The path list is rebuilt only when its count differs from the view.
  if (MusicList.size() != view.Count()) Rebuild_Music_List();
  if (RandomList.isEmpty()) RandomList = MusicList;
  if (RandomList.isEmpty()) return;
  std::uniform_int_distribution<qsizetype> draw(0, RandomList.size() - 1);
  const qsizetype k = draw(FRandom);
  const QString path = RandomList.at(k);
  // Takes the text after the last '/', or the whole path when there is none.
  const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
  int row = -1;
  for (int i = 0; i < view.Count(); ++i) {
    if (view.Row(i).Caption.compare(name, Qt::CaseInsensitive) == 0) {
      row = i;
      break;
    }
  }
  // Music_Index_Play is not changed by random play.
  if (row < 0 || !view.Row(row).Data) return;
  const TBGMItem record = *view.Row(row).Data;
  // The path leaves the pool only when its row is about to be played.
  RandomList.removeAt(k);
  Play_Music_Item(Player_BGM(), record, 0);
  Mark_Playing_Track(row);
}

// Plays nothing while music is playing. It stops after the last row: index 4 in five rows gives 5,
// so nothing plays.
void TBroadcast::Music_Next_Order() {
  TMusicList& view = FMusicList;
  if (isPlaying(Player_BGM()) || view.Count() == 0) return;
  // Starting from an index of -1 gives row 0.
  const int next = PublicVar.Music_Index_Play + 1;
  if (next >= view.Count() || next < 0 || !view.Row(next).Data) return;
  const TBGMItem record = *view.Row(next).Data;
  PublicVar.Music_Index_Play = next;
  Play_Music_Item(Player_BGM(), record, 1);
  Mark_Playing_Track(next);
}

void TBroadcast::Music_Next_Cycle() {
  TMusicList& view = FMusicList;
  if (isPlaying(Player_BGM()) || view.Count() == 0) return;
  int next = PublicVar.Music_Index_Play + 1;
  // Wraps around: index 4 in five rows gives row 0.
  if (next >= view.Count()) next = 0;
  if (next < 0 || !view.Row(next).Data) return;
  const TBGMItem record = *view.Row(next).Data;
  PublicVar.Music_Index_Play = next;
  Play_Music_Item(Player_BGM(), record, 2);
  Mark_Playing_Track(next);
}

void TBroadcast::Music_Repeat_Single() {
  TMusicList& view = FMusicList;
  if (isPlaying(Player_BGM()) || view.Count() == 0) return;
  // Repeats the current index; an index out of range or a row without data plays nothing.
  const int index = PublicVar.Music_Index_Play;
  if (index < 0 || index >= view.Count() || !view.Row(index).Data) return;
  const TBGMItem record = *view.Row(index).Data;
  Play_Music_Item(Player_BGM(), record, 3);
  Mark_Playing_Track(index);
}

// Holds one entry per row so the indexes line up with the view.
void TBroadcast::Rebuild_Music_List() {
  MusicList.clear();
  for (int i = 0; i < FMusicList.Count(); ++i) {
    const TMusicListRow& row = FMusicList.Row(i);
    // Rows without data get an empty path.
    MusicList.append(row.Data ? row.Data->FileName : QString());
  }
}

// Bracketed by BeginUpdate and EndUpdate so the view redraws once; the row is also selected.
void TBroadcast::Mark_Playing_Track(int index) {
  TMusicList& view = FMusicList;
  if (view.Count() == 0 || index < 0 || index >= view.Count()) return;
  view.BeginUpdate();
  // Only the playing row shows the picture; every other row is cleared.
  for (int i = 0; i < view.Count(); ++i) view.SetImageIndex(i, i == index ? kMusicPictureIndex : -1);
  view.SetSelected(index);
  view.EndUpdate();
  if (OnTrackMarked) OnTrackMarked(index);
}

bool TBroadcast::Play_Music_Item(TBAudioEngine* player, const TBGMItem& record, int mode) {
  bool playing = false;
  // The outgoing track's meter is taken before Open frees its stream.
  if (FDocOnAir && player == Player_BGM()) takeMusicMeter();
  if (player == nullptr || !player->Open(record.FileName)) {
    AppLogAdd(QStringLiteral("打开音乐文件：") + record.FileName + QStringLiteral(" 失败！"), Log_Info);
  } else {
    // The track starts silent and fades up to the slider level. Slider 10 gives 0.10 over FadeIn
    // ms, and a negative FadeIn is treated as 0.
    player->SetChannelVolume(0);
    TAPEv2Tag* tag = player->APETAG();
    double startSeconds = 0;
    double endSeconds = 0;
    bool useTagPoints = false;
    if (tag != nullptr && tag->LoadFromFile(record.FileName) == APE_OK && tag->Loaded() &&
        tag->FrameExists(SponitItemName()) != -1) {
      // A text that is not a number counts as 0; the tag writer uses the same notation.
      startSeconds = TextToSeconds(tag->ReadFrameByNameAsText(SponitItemName()));
      endSeconds = TextToSeconds(tag->ReadFrameByNameAsText(EponitItemName()));
      // An end point of 0 means the whole file plays, even when a start point is set.
      useTagPoints = endSeconds != 0;
    }
    playing = useTagPoints ? player->PlayFrom(startSeconds, endSeconds) : player->Play();
    if (playing) notePlayStarted(player);
    if (playing && player == Player_BGM()) followMusicStream();
    // The fade is skipped when playback failed.
    if (playing) player->VolumeFade(static_cast<float>(FBGMVolume) / 100.0f, static_cast<std::uint32_t>(std::max(0, PubPlayPolicy.FadeIn)));
  }
  // Indexed by mode: 0 random, 1 order, 2 cycle, 3 single. Any other mode logs nothing.
  static const char* const kModeTexts[] = {"随机播放：", "顺序播放：", "列表循环：", "单曲循环："};
  if (mode >= 0 && mode <= 3) {
    AppLogAdd(QString::fromUtf8(kModeTexts[mode]) + record.FileName +
                  (playing ? QStringLiteral(" 成功") : QStringLiteral(" 失败")),
              Log_Info);
  }
  return playing;
}

void TBroadcast::scLV_MusicDblClick() {
  TMusicList& view = FMusicList;
  const int index = view.Selected();
  if (index < 0 || index >= view.Count() || !view.Row(index).Data) return;
  const TBGMItem record = *view.Row(index).Data;
  const QString caption = view.Row(index).Caption;
  TBAudioEngine* player = Player_BGM();
  if (player == nullptr) return;
  // This stop runs the music stop's steps (a song counted, maybe the next track); the Open below
  // then replaces whatever track they started.
  if (isPlaying(player)) player->Stop();
  // The meter is taken after the stop's steps and before Open frees the stream.
  if (FDocOnAir) takeMusicMeter();
  if (player->Open(record.FileName)) {
    PublicVar.Music_Index_Play = index;
    player->SetChannelVolume(0);
    if (player->Play()) {
      notePlayStarted(player);
      followMusicStream();
    }
    // The fade and the success log depend only on Open succeeding, not on Play.
    player->VolumeFade(static_cast<float>(FBGMVolume) / 100.0f, static_cast<std::uint32_t>(std::max(0, PubPlayPolicy.FadeIn)));
    Mark_Playing_Track(index);
    AppLogAdd(QStringLiteral("双击播放：") + caption + QStringLiteral(" 成功"), Log_Info);
  } else {
    AppLogAdd(QStringLiteral("双击播放：") + caption + QStringLiteral(" 失败"), Log_Info);
  }
}

// ---- one-key control and transport ----

void TBroadcast::One_Key_Play() {
  // Both buttons toggle, so on a playing broadcast this pauses the speech and the music.
  sGBtn_PlayTTSClick();
  sGBtn_PlayBGMClick();
  AppLogAdd(QStringLiteral("一键播放启动"), Log_Info);
}

void TBroadcast::One_Key_Stop() {
  sGBtn_StopTTSClick();
  sGBtn_StopBGMClick();
  AppLogAdd(QStringLiteral("一键停止执行"), Log_Info);
}

void TBroadcast::sGBtn_PlayTTSClick() {
  TBAudioEngine* player = Player_TTS();
  const TPlayState state = player ? player->PlayState() : PS_STOPPED;
  if (state == PS_PLAYING) {
    // While paused, Flag_Stop_TTS keeps the interval and song policies from starting another
    // document.
    PublicVar.Flag_Stop_TTS = true;
    player->Pause();
  } else if (state == PS_PAUSED) {
    PublicVar.Flag_Stop_TTS = false;
    player->Play();
  } else {
    PublicVar.Flag_Stop_TTS = false;
    FDueTime = QDateTime();  // the operator's start: no policy made it due
    Play_Next_Doc();
    scLV_DocClick();
  }
  Update_Play_Display();
}

void TBroadcast::sGBtn_StopTTSClick() {
  TBAudioEngine* player = Player_TTS();
  if (player == nullptr) return;
  // Set before the fade, so the stop at its end leaves the interval count off.
  PublicVar.Flag_Stop_TTS = true;
  const auto fadeMs = static_cast<std::uint32_t>(std::max(0, PubPlayPolicy.FadeOut));
  player->VolumeFadeAndStop(0, fadeMs, fadeMs);
}

void TBroadcast::sGBtn_PlayBGMClick() {
  // Cleared even when this click pauses, so the next music stop chains the next track.
  PublicVar.Flag_Stop_BGM = false;
  TBAudioEngine* player = Player_BGM();
  const TPlayState state = player ? player->PlayState() : PS_STOPPED;
  if (state == PS_PLAYING) {
    player->Pause();
  } else if (state == PS_PAUSED) {
    player->Play();
  } else {
    Music_Play_Next();
  }
  Update_Play_Display();
}

void TBroadcast::sGBtn_StopBGMClick() {
  TBAudioEngine* player = Player_BGM();
  if (player == nullptr) return;
  // Set first, so the stop at the end of the fade does not start the next track.
  PublicVar.Flag_Stop_BGM = true;
  const auto fadeMs = static_cast<std::uint32_t>(std::max(0, PubPlayPolicy.FadeOut));
  player->VolumeFadeAndStop(0, fadeMs, fadeMs);
}

void TBroadcast::sGTB_TTSVolumeChange(int value) {
  // Out-of-range values are held to 0..100; for example, 130 becomes 100.
  FTTSVolume = std::clamp(value, 0, 100);
  if (Player_TTS()) Player_TTS()->SetChannelVolume(FTTSVolume);
  if (OnDisplayChanged) OnDisplayChanged();
}

void TBroadcast::sGTB_BGMVolumeChange(int value) {
  FBGMVolume = std::clamp(value, 0, 100);
  if (Player_BGM()) Player_BGM()->SetChannelVolume(FBGMVolume);
  if (OnDisplayChanged) OnDisplayChanged();
}

void TBroadcast::sTB_BGMMouseDown() {
  // A paused track is not resumed by Player_PlayStateChange, since only the stopped state is acted
  // on.
  if (isPlaying(Player_BGM())) Player_BGM()->Pause();
}

void TBroadcast::sTB_BGMMouseUp(int barValue) {
  TBAudioEngine* player = Player_BGM();
  if (player == nullptr || player->PlayState() != PS_PAUSED) return;
  const double value = std::clamp(barValue, 0, 100);
  // Maps the bar onto the duration: bar 25 of a 200000 duration gives 50000. A track that was not
  // paused is not moved.
  player->SetPosition(std::llround(static_cast<double>(player->Duration()) * value / 100.0));
  player->Play();
}
