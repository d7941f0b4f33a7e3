#pragma once
// TBAudioEngine: the player component. It plays one audio file at a time through the audio system
// it is given (audio/AudioSystem.h) and reports what happens through events.
//
// Threads: an engine is used by one thread at a time. A playing engine belongs to the UI thread:
// its events are raised there (from the system's event dispatch, or inside the operation that
// raised them) and its stop and pause timers tick there, on the system's clock. The probing engine may instead be
// driven by a worker thread for opening, measuring and closing files, as long as no other thread
// uses it meanwhile.
//
// Units: positions and lengths in bytes of the decoded 16-bit stream at the file's own rate and
// channel count; seconds as doubles; milliseconds as whole numbers.

#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>

#include "audio/AudioSystem.h"

class ClockService;
class TAPEv2Tag;
class TBAudioEngine;

// TPlayState (PS_STOPPED, PS_PLAYING, PS_STALLED, PS_PAUSED) is the audio system's play state
// (audio/AudioTypes.h): one numbering from the mixer up.

enum class TSoundEffect : std::uint8_t { Flanger = 0, Equalizer = 1, Echo = 2, Reverb = 3 };

// A set of sound effects.
class TSoundEffects {
 public:
  constexpr TSoundEffects() = default;
  constexpr TSoundEffects(std::initializer_list<TSoundEffect> effects) {
    for (TSoundEffect effect : effects) Include(effect);
  }
  constexpr bool Contains(TSoundEffect effect) const { return (FBits & bit(effect)) != 0; }
  constexpr TSoundEffects& Include(TSoundEffect effect) {
    FBits = static_cast<std::uint8_t>(FBits | bit(effect));
    return *this;
  }
  constexpr TSoundEffects& Exclude(TSoundEffect effect) {
    FBits = static_cast<std::uint8_t>(FBits & ~bit(effect));
    return *this;
  }
  constexpr bool IsEmpty() const { return FBits == 0; }
  friend constexpr bool operator==(TSoundEffects a, TSoundEffects b) = default;

 private:
  static constexpr std::uint8_t bit(TSoundEffect effect) {
    return static_cast<std::uint8_t>(1u << static_cast<unsigned>(effect));
  }
  std::uint8_t FBits = 0;
};

// One equaliser band of the layout: centre in Hz, bandwidth in semitones.
struct TEQBandPara {
  float Center = 0;
  float Bandwidth = 12;
};
// The equaliser's band layout: `Bands` bands in use (at most 10).
struct TEQBands {
  std::uint16_t Bands = 10;
  std::array<TEQBandPara, 10> BandPara{};
};
// Gain of each band in dB, -15..15.
using TEQGains = std::array<float, 10>;

// The ID3v1 record of the open file.
using PTAG_ID3 = const bvx::audio::Id3v1Tag*;

// Records the owner keeps in PlayItem; the engine carries them without reading them.
struct TListEditorRec {
  QString Caption;
  QString FileName;
  double StartSecond = 0;
  double EndSecond = 0;
};
struct TAudioFileInfo {
  QString FileName;
  double DurationSecond = 0;
  int SampleRate = 0;
  int Channels = 0;
};

// What the owner is playing; the engine sets Index to -1 at creation and otherwise only stores it.
struct TNowPlayItem {
  std::int32_t Index = -1;
  std::int32_t Count = 0;
  std::int32_t PrevIndex = 0;
  std::int32_t FileIndex = 0;
  QString FileName;
  QStringList FileList;
  bool FileListMade = false;
  int FilePlayCount = 0;
  int AlteIndex = 0;
  QString AlteName;
  QStringList AlteList;
  bool AlteListMade = false;
  int AltePlayCount = 0;
  bool IsPrelude = false;
  TListEditorRec Data;
  TAudioFileInfo MeidaInfo;

  // Makes both lists when they are absent.
  void InitList();
  // Drops both lists.
  void FreeList();
};

// Event types; the sender comes first. An unassigned (empty) handler is skipped.
using TNotifyPlayStartEvent = std::function<void(TBAudioEngine* Sender)>;
using TNotifyPlayEndEvent = std::function<void(TBAudioEngine* Sender)>;
using TNotifyPlayStateChangeEvent = std::function<void(TBAudioEngine* Sender, TPlayState NewState)>;
using TNotifyBeforePlayEndEvent = std::function<void(TBAudioEngine* Sender, std::uint32_t RemainTime)>;
using TNotifyEndPosEvent = std::function<void(TBAudioEngine* Sender)>;
using TNotifyPlayPauseEvent = std::function<void(TBAudioEngine* Sender)>;
using TNotifyPlayStopEvent = std::function<void(TBAudioEngine* Sender)>;
using TNotifyOpenMediaEvent = std::function<void(TBAudioEngine* Sender, const QString& AMediaName)>;
using TNotifyCloseMediaEvent = std::function<void(TBAudioEngine* Sender)>;
using TNotifyErrorEvent = std::function<void(TBAudioEngine* Sender, int ErrorCode, const QString& AErrorInfo,
                                             const QString& AFileName)>;
// A message the engine would show to the operator in a box (text, caption); the window layer
// shows it. The core itself opens no window.
using TNotifyShowMessageEvent =
    std::function<void(TBAudioEngine* Sender, const QString& AText, const QString& ACaption)>;

class TBAudioEngine : public QObject {
  Q_OBJECT

 public:
  // Create: defaults, the tag object and the two timers (on the system's clock). The engine
  // cannot sound until Init_Player. The system outlives the engine. Thread: any; the engine
  // then belongs to that thread.
  TBAudioEngine(QObject* AOwner, bvx::audio::AudioSystem& system);
  // Destroy: stops the timers, frees both streams, and the device when this engine is the last
  // one that holds it. Thread: the owner's.
  ~TBAudioEngine() override;

  TBAudioEngine(const TBAudioEngine&) = delete;
  TBAudioEngine& operator=(const TBAudioEngine&) = delete;

  // ---- set-up (UI thread) ----

  // Stores the index and device, initialises the device (an already initialised device counts
  // as ready) and checks for effects. True when the engine can play.
  bool Init_Player(int DeviceID, std::uint32_t AIndex);
  // Initialises every output device, then the decoders.
  void Init_Player_All();
  // Sets the decoder ready flags from the decoders the system has built in.
  void Load_Plugins_Dll();
  // Starts or stops the current device's output as a whole; ErrorCode 0 on success, else the
  // system's code.
  bool Set_BASS_Start(int& ErrorCode);
  bool Set_BASS_Stop(int& ErrorCode);
  // Sets how many threads decode ahead for the playing streams; true on success.
  bool Set_BASS_UpDateThreads(std::uint8_t AThreadNum);
  // Links two streams so that they start, pause and stop together / removes the link.
  bool ChannelSetLink(std::uint32_t AChannel, std::uint32_t AChannel2);
  bool ChannelRemoveLink(std::uint32_t AChannel, std::uint32_t AChannel2);

  // ---- files and transport (the owning thread) ----

  // Opens a file as the engine's stream, closing the previous one first. OnOpenMedia on
  // success, OnError (code, text, file) on failure.
  bool Open(const QString& AFileName);
  // Opens the bytes of a whole audio file held in memory (a document synthesized a moment ago,
  // for its preview) as the engine's stream, as Open does for a file; FileName stays empty.
  bool OpenMemory(const QByteArray& AData);
  // Frees the stream: OnCloseMedia, state check, and the tag object is cleared.
  void Close();
  // The second stream: no events but errors.
  bool Open2(const QString& AFileName);
  void Close2();
  // Plays from where the file stands, or resumes it. From the stopped state the three marks
  // are placed first. Every play ends: OnEndPos comes once per play, at the end mark, or when
  // the stream stops by itself without having passed it (an end mark the arithmetic put out of
  // reach, a jump past it, a file shorter than the mark's lead).
  bool Play();
  // Plays from AStartPos to AEndPos seconds; 0 or less means from the beginning / to the end. A
  // start at or past the end plays nothing and ends at once; an end before the start plays to
  // the file's end.
  bool PlayFrom(double AStartPos, double AEndPos);
  // Pauses (OnPlayPause); a stopped file answers OnError 24.
  void Pause();
  // Stops and rewinds to byte 0; raises OnPlayStop inside the call.
  void Stop();
  // Compares the live play state with the last one seen and raises OnPlayStateChange once.
  void CheckPlayState();

  // ---- positions, durations and time texts (the owning thread) ----

  std::int64_t Duration() const;
  std::int64_t Position() const;
  void SetPosition(std::int64_t positionBytes);
  int DurationSecond() const;
  int PositionSecond() const;
  int DurationMilliSecond() const;
  int PositionMilliSecond() const;
  double DurationSecondFloat() const;
  double PositionSecondFloat() const;
  void SetPositionSecondFloat(double seconds);
  double LeftSecondFloat() const;
  double LeftSecondTime() const;  // days
  double LeftSecondToEndPosFloat() const;
  double LeftSecondToEndPosTime() const;  // days
  QString DurationString() const;     // "nn:ss"
  QString PositionString() const;     // "nn:ss"
  QString CountDownString() const;    // "nn:ss"
  QString DurationStringHMS() const;  // "hh:nn:ss"
  QString PositionStringHMS() const;  // "hh:nn:ss"
  // Byte position of APosTime seconds in the open stream; 0 without a stream.
  std::int64_t ChannelSecondsToBytes(double APosTime) const;

  // ---- volume, fades and sound effects (the owning thread) ----

  int ChannelVolume() const;
  void SetChannelVolume(int percent);
  int MasterVolume() const;
  void SetMasterVolume(int percent);
  int Balance() const;
  void SetBalance(int percent);
  std::uint32_t ChannelLevel() const;
  bool VolSliding() const;
  // Slides the stream's volume to AVol (0..2) over ATime ms.
  void VolumeFade(float AVol, std::uint32_t ATime);
  // Slides, then Stop (or Pause) after ATimerValue ms on the engine's clock.
  void VolumeFadeAndStop(float AVol, std::uint32_t ATime, std::uint32_t ATimerValue);
  bool VolumeFadeAndPause(float AVol, std::uint32_t ATime, std::uint32_t ATimerValue);
  TSoundEffects SoundEffects() const { return FSoundEffects; }
  void SetSoundEffects(TSoundEffects Value);
  std::uint16_t EchoLevel() const { return FEchoLevel; }
  void SetEchoLevel(std::uint16_t Value);
  std::uint16_t ReverbLevel() const { return FReverbLevel; }
  void SetReverbLevel(std::uint16_t Value);
  TEQBands EQBands() const { return FEQBands; }
  void SetEQBands(const TEQBands& Value);
  TEQGains EQGains() const { return FEQGains; }
  void SetEQGains(const TEQGains& Value);

  // ---- silence scan (any thread; uses no engine state) ----

  // Where the sound of a file starts and ends and how long it is, in seconds with two
  // decimals. False (outputs untouched) when the file cannot be decoded.
  bool Read_Media_Wave(const QString& AFileName, double& AStart, double& AEnded, double& ADuration);

  // ---- properties (the owning thread) ----

  QString Name() const { return objectName(); }
  void SetName(const QString& name) { setObjectName(name); }
  std::uint32_t PlayerIndex() const { return FIndex; }
  void SetPlayerIndex(std::uint32_t index) { FIndex = index; }
  std::uint32_t RemainTime() const { return FReMainTime; }
  void SetRemainTime(std::uint32_t ms);
  std::uint32_t Device() const;
  void SetDevice(std::uint32_t device);
  // The live play state from the system; PS_STOPPED without a file.
  TPlayState PlayState() const;
  std::uint32_t Channel() const { return FChannel; }
  void SetChannel(std::uint32_t channel) { FChannel = channel; }
  std::uint32_t Channel2() const { return FChannel2; }
  bool BASSReady() const { return FBASSReady; }
  bool WMAReady() const { return FBASSWMAReady; }
  bool APEReady() const { return FBASSAPEReady; }
  bool FLACReady() const { return FBASSFLACReady; }
  bool AACReady() const { return FBASSAACReady; }
  bool ALACReady() const { return FBASSALACReady; }
  bool DX8EffectReady() const { return FDX8EffectReady; }
  QString FileName() const { return FFileName; }
  QString Info() const { return FInfo; }
  // Keeps at most 255 bytes of the text in the GBK code page.
  void SetInfo(const QString& info);
  TNowPlayItem PlayItem() const { return FNowPlayItem; }
  void SetPlayItem(const TNowPlayItem& item) { FNowPlayItem = item; }
  int DeviceID() const { return FDeviceID; }
  void SetDeviceID(int deviceId) { FDeviceID = deviceId; }
  // Name of device DeviceID, empty when there is no such device.
  QString DeviceName();
  // Devices counted from 1 upward until the first that does not exist.
  int DeviceCount() const;
  float CPU_Usage() const;
  QString NativeFileExts() const;
  QString DllVersionInfo() const;
  TAPEv2Tag* APETAG() const { return FAPEv2Tag.get(); }
  // Takes ownership of the tag object.
  void SetAPETAG(std::unique_ptr<TAPEv2Tag> tag);
  // The ID3v1 record of the open file; null when no file is open or it has none. Valid until
  // the file is closed.
  PTAG_ID3 TAGID3() const;

  // ---- events (assigned by the owner) ----

  TNotifyPlayStartEvent OnPlayStart;
  TNotifyPlayEndEvent OnPlayEnd;
  TNotifyPlayStateChangeEvent OnPlayStateChange;
  TNotifyBeforePlayEndEvent OnBeforePlayEnd;
  TNotifyEndPosEvent OnEndPos;
  TNotifyPlayPauseEvent OnPlayPause;
  TNotifyPlayStopEvent OnPlayStop;
  TNotifyOpenMediaEvent OnOpenMedia;
  TNotifyCloseMediaEvent OnCloseMedia;
  TNotifyErrorEvent OnError;
  TNotifyShowMessageEvent OnShowMessage;

  // Byte positions of the three marks placed last (for diagnostics and tests); -1 = none.
  std::int64_t StartMarkBytes() const { return FSyncStartBytes; }
  std::int64_t BeforeEndMarkBytes() const { return FSyncBeforeEndBytes; }
  std::int64_t EndMarkBytes() const { return FSyncEndBytes; }

  bvx::audio::AudioSystem& System() const { return FSystem; }

 private:
  enum class Mark { Start, BeforeEnd, End };

  void RaiseError(int code, const QString& fileName);
  // The rest of Open: the new stream becomes the engine's, with its events.
  void TakeStream(bvx::audio::StreamId stream);
  void PlaceMark(Mark mark, std::int64_t positionBytes);
  // Places the end mark at `positionBytes`, or at the stream's end when that lies before the
  // play's start (or cannot be placed), so that it is always passed.
  void PlaceEndMark(std::int64_t positionBytes, std::int64_t startBytes);
  void RaiseEndPos();
  // What Play and PlayFrom do with a stream that is not stopped: a playing one plays on, a paused
  // one resumes, a stalled one is stopped. True with the call's answer when it was answered here.
  bool AnswerUnlessStopped(TPlayState state, bool* answer);
  void RemoveMarks();
  std::int64_t GetBeforeEndPos() const;
  std::int64_t SecondsToBytes(double seconds) const;
  double BytesToSeconds(std::int64_t bytes) const;
  void ResetEffectHandles();
  void ApplyEqBand(int band);
  void ApplyEcho();
  void ApplyReverb(float highFreqRatio);
  void StopTimerTimer();
  void PauseTimerTimer();
  void RestartTimer(std::uint64_t& timerId, std::uint32_t intervalMs, void (TBAudioEngine::*tick)());
  static void SyncStartProc(bvx::audio::SyncId sync, bvx::audio::StreamId stream, void* user);
  static void SyncBeforeEndProc(bvx::audio::SyncId sync, bvx::audio::StreamId stream, void* user);
  static void SyncEndPosProc(bvx::audio::SyncId sync, bvx::audio::StreamId stream, void* user);
  static void StreamNoticeProc(bvx::audio::StreamId stream, bvx::audio::StreamNotice notice, int errorCode,
                               void* user);
  static void FlangerDspProc(std::int16_t* stereoFrames, int frameCount, void* user) noexcept;
  static void FlangerResetProc(void* user) noexcept;

  bvx::audio::AudioSystem& FSystem;
  ClockService& FClock;
  bool FBASSReady = false;
  bool FBASSWMAReady = false;
  bool FBASSAPEReady = false;
  bool FBASSFLACReady = false;
  bool FBASSAACReady = false;
  bool FBASSALACReady = false;
  TPlayState FPlayState = PS_STOPPED;
  std::uint32_t FChannel = 0;
  std::uint32_t FChannel2 = 0;
  bvx::audio::OutputInfo BassInfoParam;
  bvx::audio::ParamEqParams EQParam;
  bvx::audio::EchoParams EchoParam;
  bvx::audio::ReverbParams ReverbParam;
  TSoundEffects FSoundEffects;
  std::uint32_t fladspHandle = 0;
  std::array<std::uint32_t, 10> EQHandle{};
  std::uint32_t EchoHandle = 0;
  std::uint32_t ReverbHandle = 0;
  std::uint16_t FEchoLevel = 16;
  std::uint16_t FReverbLevel = 16;
  TEQGains FEQGains{};
  TEQBands FEQBands;
  bool FDX8EffectReady = false;
  QString FFileName;
  std::uint32_t FReMainTime = 2000;
  QString FInfo;
  std::uint32_t FIndex = 1;
  std::uint64_t FTimer = 0;   // stop timer id on FClock; 0 = disabled
  std::uint64_t FTimer2 = 0;  // pause timer id on FClock; 0 = disabled
  std::uint32_t FTimerStream = 0;   // the stream the stop timer was armed for
  std::uint32_t FTimer2Stream = 0;  // the stream the pause timer was armed for
  TNowPlayItem FNowPlayItem;
  std::uint32_t FSync_Start = 0;
  std::uint32_t FSync_End = 0;
  std::uint32_t FSync_BeforeEnd = 0;
  std::int64_t FSyncStartBytes = -1;
  std::int64_t FSyncBeforeEndBytes = -1;
  std::int64_t FSyncEndBytes = -1;
  bool FEndPosRaised = false;
  QString FDeviceName;
  int FDeviceID = 1;
  int FCurrentDevice = 1;  // the device the output-wide calls (start, stop, master volume) act on
  int FHeldDevice = -1;    // the device this engine made ready and frees when it is the last to go
  std::unique_ptr<TAPEv2Tag> FAPEv2Tag;
};
