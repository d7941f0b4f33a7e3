#include "audio/BAudioEngine.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "apetag/APEv2Tag.h"
#include "audio/ErrorText.h"
#include "audio/decode/Level.h"
#include "audio/decode/SilenceScan.h"
#include "audio/decode/TimeText.h"
#include "audio/dsp/Flanger.h"
#include "common/Clock.h"
#include "common/GbkText.h"

using namespace bvx::audio;

namespace {

// The flanger's state is one for the whole process, shared by every engine.
FlangerState gFlanger;

// Engines that made a device ready hold it; the last one to go frees it, so that a probing
// engine made and destroyed on a worker thread never silences the players.
std::mutex gDeviceHoldersMutex;
std::map<int, int> gDeviceHolders;

void holdDevice(int device) {
  std::lock_guard lock(gDeviceHoldersMutex);
  ++gDeviceHolders[device];
}

// True when the caller was the last holder.
bool releaseDevice(int device) {
  std::lock_guard lock(gDeviceHoldersMutex);
  auto it = gDeviceHolders.find(device);
  if (it == gDeviceHolders.end()) return false;
  if (--it->second > 0) return false;
  gDeviceHolders.erase(it);
  return true;
}

// Halves to even (the process keeps the default rounding mode, to nearest even).
double roundHalfEven(double value) { return std::nearbyint(value); }

double roundTo3Decimals(double seconds) { return roundHalfEven(seconds * 1000.0) / 1000.0; }

constexpr std::array<float, 10> kDefaultCenters = {80, 125, 250, 500, 1000, 3000, 6000, 12000, 14000, 16000};

}  // namespace

// ---- TNowPlayItem ----

void TNowPlayItem::InitList() {
  FileListMade = true;
  AlteListMade = true;
}

void TNowPlayItem::FreeList() {
  FileList.clear();
  AlteList.clear();
  FileListMade = false;
  AlteListMade = false;
}

// ---- Create and Destroy ----

TBAudioEngine::TBAudioEngine(QObject* AOwner, ClockService* clock)
    : QObject(AOwner), FClock(clock != nullptr ? *clock : RealClock()) {
  FNowPlayItem.Index = -1;
  FAPEv2Tag = std::make_unique<TAPEv2Tag>();
  FPlayState = PlayState();
  FEQBands.Bands = 10;
  for (std::size_t i = 0; i < kDefaultCenters.size(); ++i) FEQBands.BandPara[i] = TEQBandPara{kDefaultCenters[i], 12.0f};
  FEQGains.fill(0.0f);
}

TBAudioEngine::~TBAudioEngine() {
  if (FTimer != 0) FClock.stopTimer(FTimer);
  if (FTimer2 != 0) FClock.stopTimer(FTimer2);
  FTimer = FTimer2 = 0;
  FAPEv2Tag.reset();
  if (FChannel != 0) FreeStream(FChannel);
  if (FChannel2 != 0) FreeStream(FChannel2);
  FChannel = FChannel2 = 0;
  if (FHeldDevice >= 0 && releaseDevice(FHeldDevice)) {
    SetCurrentDevice(FHeldDevice);
    StopOutput();
    FreeDevice();
  }
}

// ---- errors ----

void TBAudioEngine::RaiseError(int code, const QString& fileName) {
  if (OnError) OnError(this, code, BASSErrorText(code), fileName);
}

void TBAudioEngine::RaiseLayerError(const QString& fileName) { RaiseError(LastError(), fileName); }

// ---- set-up ----

bool TBAudioEngine::Init_Player(int DeviceID, std::uint32_t AIndex) {
  FIndex = AIndex;
  FDeviceID = DeviceID;
  if ((AudioLayerVersion() >> 16) != kAudioLayerApiRevision) {
    RaiseLayerError(QString());
    return false;
  }
  if (!InitDevice(DeviceID, 44100)) {
    const int code = LastError();
    RaiseError(code, QString());
    if (code != AE_ALREADY) return false;
  }
  if (FHeldDevice != DeviceID) {
    if (FHeldDevice >= 0) releaseDevice(FHeldDevice);
    holdDevice(DeviceID);
    FHeldDevice = DeviceID;
  }
  FBASSReady = true;
  GetOutputInfo(&BassInfoParam);
  if (!BassInfoParam.effectsAvailable) {
    RaiseLayerError(QString());
    if (OnShowMessage) OnShowMessage(this, QStringLiteral("需要DirectX8及以上版本"), QStringLiteral("注意"));
    FDX8EffectReady = false;
  } else {
    FDX8EffectReady = true;
  }
  return true;
}

void TBAudioEngine::Init_Player_All() {
  if ((AudioLayerVersion() >> 16) != kAudioLayerApiRevision) {
    RaiseLayerError(QString());
    return;
  }
  const int count = DeviceCount();
  if (count == 0) {
    if (OnShowMessage) OnShowMessage(this, QStringLiteral("系统没有可用的声卡"), QString());
    return;
  }
  const bool wasReady = FBASSReady;
  if (InitDevice(1, 44100)) {
    FBASSReady = true;
  } else {
    const int code = LastError();
    RaiseError(code, QString());
    FBASSReady = code == AE_ALREADY;
  }
  if (FBASSReady && !wasReady && FHeldDevice < 0) {
    holdDevice(1);
    FHeldDevice = 1;
  }
  for (int device = 2; device <= count; ++device) {
    if (!InitDevice(device, 44100)) RaiseLayerError(QString());
  }
  Load_Plugins_Dll();
  GetOutputInfo(&BassInfoParam);
  FDX8EffectReady = BassInfoParam.effectsAvailable;
  if (!FDX8EffectReady) {
    RaiseLayerError(QString());
    if (OnShowMessage) OnShowMessage(this, QStringLiteral("需要DirectX8及以上版本"), QStringLiteral("注意"));
  }
}

void TBAudioEngine::Load_Plugins_Dll() {
  if (!FBASSReady) return;
  // Every decoder is built into the layer: a family is ready when the layer has its decoder.
  FBASSWMAReady = CodecAvailable(CodecFamily::Wma);
  FBASSAPEReady = CodecAvailable(CodecFamily::Ape);
  FBASSFLACReady = CodecAvailable(CodecFamily::Flac);
  FBASSAACReady = CodecAvailable(CodecFamily::Aac);
  FBASSALACReady = CodecAvailable(CodecFamily::Alac);
}

bool TBAudioEngine::Set_BASS_Start(int& ErrorCode) {
  ErrorCode = 0;
  if (StartOutput()) return true;
  ErrorCode = LastError();
  RaiseError(ErrorCode, FFileName);
  return false;
}

bool TBAudioEngine::Set_BASS_Stop(int& ErrorCode) {
  ErrorCode = 0;
  if (StopOutput()) return true;
  ErrorCode = LastError();
  RaiseError(ErrorCode, FFileName);
  return false;
}

bool TBAudioEngine::Set_BASS_UpDateThreads(std::uint8_t AThreadNum) { return SetDecodeThreads(AThreadNum); }

bool TBAudioEngine::ChannelSetLink(std::uint32_t AChannel, std::uint32_t AChannel2) {
  return LinkStreams(AChannel, AChannel2);
}

bool TBAudioEngine::ChannelRemoveLink(std::uint32_t AChannel, std::uint32_t AChannel2) {
  return UnlinkStreams(AChannel, AChannel2);
}

// ---- files ----

bool TBAudioEngine::Open(const QString& AFileName) {
  FFileName.clear();
  if (FChannel != 0) Close();
  SetCurrentDevice(FDeviceID);
  const StreamId stream = CreateFileStream(AFileName, 0);
  if (stream == 0) {
    RaiseLayerError(AFileName);
    return false;
  }
  FChannel = stream;
  SetStreamFailureProc(stream, &TBAudioEngine::StreamFailureProc, this);
  FSync_Start = 0;
  FSyncStartBytes = FSyncBeforeEndBytes = FSyncEndBytes = -1;
  FEndPosRaised = false;
  FFileName = AFileName;
  if (OnOpenMedia) OnOpenMedia(this, FFileName);
  CheckPlayState();
  ResetEffectHandles();
  return true;
}

void TBAudioEngine::Close() {
  FFileName.clear();
  if (FChannel == 0) return;
  if (!FreeStream(FChannel)) {
    RaiseLayerError(QString());
    return;
  }
  FChannel = 0;
  if (OnCloseMedia) OnCloseMedia(this);
  CheckPlayState();
  if (FAPEv2Tag) FAPEv2Tag->Clear();
}

bool TBAudioEngine::Open2(const QString& AFileName) {
  if (FChannel2 != 0) FreeStream(FChannel2);
  FChannel2 = CreateFileStream(AFileName, 0);
  if (FChannel2 == 0) {
    RaiseLayerError(QString());
    return false;
  }
  return true;
}

void TBAudioEngine::Close2() {
  if (FChannel2 != 0 && FreeStream(FChannel2)) FChannel2 = 0;
}

// ---- marks ----

void TBAudioEngine::PlaceMark(Mark mark, std::int64_t positionBytes) {
  std::uint32_t* handle = &FSync_Start;
  std::int64_t* bytes = &FSyncStartBytes;
  SyncProc proc = &TBAudioEngine::SyncStartProc;
  if (mark == Mark::BeforeEnd) {
    handle = &FSync_BeforeEnd;
    bytes = &FSyncBeforeEndBytes;
    proc = &TBAudioEngine::SyncBeforeEndProc;
  } else if (mark == Mark::End) {
    handle = &FSync_End;
    bytes = &FSyncEndBytes;
    proc = &TBAudioEngine::SyncEndPosProc;
  }
  if (*handle != 0) RemoveSync(FChannel, *handle);
  *handle = SetPositionSync(FChannel, positionBytes, proc, this);
  *bytes = *handle != 0 ? positionBytes : -1;
}

std::int64_t TBAudioEngine::GetBeforeEndPos() const {
  const int ms = DurationMilliSecond();
  const auto len = static_cast<double>(Duration());
  double position = 0;
  if (ms >= 0 && FReMainTime < static_cast<std::uint32_t>(ms)) {
    position = static_cast<double>(ms - static_cast<int>(FReMainTime)) / ms * len;
  } else if (ms > 300) {
    position = len * (ms - 200) / ms;
  }
  return static_cast<std::int64_t>(roundHalfEven(position));
}

void TBAudioEngine::SyncStartProc(SyncId, StreamId stream, void* user) {
  auto* engine = static_cast<TBAudioEngine*>(user);
  if (stream != engine->FChannel) return;
  if (engine->OnPlayStart) engine->OnPlayStart(engine);
}

void TBAudioEngine::SyncBeforeEndProc(SyncId, StreamId stream, void* user) {
  auto* engine = static_cast<TBAudioEngine*>(user);
  if (stream != engine->FChannel) return;
  if (engine->OnBeforePlayEnd) engine->OnBeforePlayEnd(engine, engine->FReMainTime);
}

void TBAudioEngine::SyncEndPosProc(SyncId, StreamId stream, void* user) {
  auto* engine = static_cast<TBAudioEngine*>(user);
  if (stream != engine->FChannel) return;
  engine->FEndPosRaised = true;
  if (engine->OnEndPos) engine->OnEndPos(engine);
  engine->CheckPlayState();
}

void TBAudioEngine::StreamFailureProc(StreamId stream, StreamFailure failure, int errorCode, void* user) {
  auto* engine = static_cast<TBAudioEngine*>(user);
  if (stream != engine->FChannel) return;
  engine->RaiseError(errorCode, engine->FFileName);
  // A file that stops short never reaches its end mark; its owner still learns that it is over.
  if (failure == StreamFailure::EndedEarly && !engine->FEndPosRaised && engine->FSync_End != 0) {
    engine->FEndPosRaised = true;
    if (engine->OnEndPos) engine->OnEndPos(engine);
  }
  engine->CheckPlayState();
}

// ---- transport ----

bool TBAudioEngine::Play() {
  if (FChannel == 0) return false;
  const TPlayState state = PlayState();
  if (state != FPlayState) FPlayState = state;
  switch (state) {
    case PS_PLAYING:
      return true;
    case PS_STALLED:
      CheckPlayState();
      Stop();
      return false;
    case PS_PAUSED:
      if (StreamPlay(FChannel, false)) {
        CheckPlayState();
        return true;
      }
      RaiseLayerError(FFileName);
      return false;
    case PS_STOPPED:
      break;
  }
  const int ms = DurationMilliSecond();
  const std::int64_t beforeEnd = GetBeforeEndPos();
  PlaceMark(Mark::Start, 0);
  if (beforeEnd > 0) PlaceMark(Mark::BeforeEnd, beforeEnd);
  PlaceMark(Mark::End, SecondsToBytes(ms / 1000.0 - 0.05));
  FEndPosRaised = false;
  StreamUpdate(FChannel, 0);
  if (StreamPlay(FChannel, false)) {
    SetStreamDevice(FChannel, FDeviceID);
    CheckPlayState();
    return true;
  }
  RaiseLayerError(FFileName);
  return false;
}

bool TBAudioEngine::PlayFrom(double AStartPos, double AEndPos) {
  if (FChannel == 0) return false;
  const int activity = GetStreamActivity(FChannel);
  FPlayState = PlayState();
  switch (activity) {
    case ActivityPlaying:
      return true;
    case ActivityStalled:
      CheckPlayState();
      Stop();
      return false;
    case ActivityPaused:
      if (StreamPlay(FChannel, false)) {
        CheckPlayState();
        return true;
      }
      RaiseLayerError(FFileName);
      return false;
    case ActivityStopped:
      break;
    default:
      return false;
  }
  const int ms = DurationMilliSecond();
  std::int64_t startBytes = 0;
  if (AStartPos > 0) {
    startBytes = SecondsToBytes(AStartPos);
    PlaceMark(Mark::Start, startBytes);
  } else {
    PlaceMark(Mark::Start, 0);
  }
  if (AEndPos <= 0) {
    const std::int64_t beforeEnd = GetBeforeEndPos();
    if (beforeEnd > 0) PlaceMark(Mark::BeforeEnd, beforeEnd);
    PlaceMark(Mark::End, SecondsToBytes(ms / 1000.0 - 0.05));
  } else {
    double endSeconds = 0;
    if (ms >= AEndPos * 1000) {
      endSeconds = AEndPos;
      PlaceMark(Mark::End, SecondsToBytes(AEndPos));
    } else {
      endSeconds = ms / 1000.0;
      PlaceMark(Mark::End, SecondsToBytes(ms / 1000.0 - 0.05));
    }
    const double remainSeconds = FReMainTime / 1000.0;
    if (remainSeconds < endSeconds) {
      PlaceMark(Mark::BeforeEnd, SecondsToBytes(endSeconds - remainSeconds));
    } else if (endSeconds > 0.2) {
      PlaceMark(Mark::BeforeEnd, SecondsToBytes(endSeconds - 0.2));
    }
  }
  FEndPosRaised = false;
  StreamUpdate(FChannel, 0);
  // The restart and the jump to the start point reach the mixer together, so not one frame
  // from the file's beginning is heard.
  CommandBatch batch;
  if (StreamPlay(FChannel, true)) {
    SetStreamDevice(FChannel, FDeviceID);
    if (startBytes < 0) startBytes = 0;
    SetStreamPosition(FChannel, startBytes);
    CheckPlayState();
    return true;
  }
  RaiseLayerError(FFileName);
  return false;
}

void TBAudioEngine::Pause() {
  if (FChannel == 0) return;
  if (GetStreamActivity(FChannel) == ActivityPaused) {
    CheckPlayState();
    return;
  }
  if (StreamPause(FChannel)) {
    if (OnPlayPause) OnPlayPause(this);
    CheckPlayState();
  } else {
    RaiseLayerError(FFileName);
  }
}

void TBAudioEngine::Stop() {
  if (FChannel == 0) return;
  if (GetStreamActivity(FChannel) != ActivityStopped) {
    if (StreamStop(FChannel)) {
      if (OnPlayStop) OnPlayStop(this);
      CheckPlayState();
      SetStreamPosition(FChannel, 0);
    } else {
      RaiseLayerError(FFileName);
    }
    return;
  }
  if (OnPlayStop) OnPlayStop(this);
  CheckPlayState();
}

void TBAudioEngine::CheckPlayState() {
  const TPlayState state = PlayState();
  if (state == FPlayState) return;
  FPlayState = state;
  if (OnPlayStateChange) OnPlayStateChange(this, state);
}

TPlayState TBAudioEngine::PlayState() const {
  if (FChannel == 0) return PS_STOPPED;
  const int activity = GetStreamActivity(FChannel);
  if (activity >= PS_STOPPED && activity <= PS_PAUSED) return static_cast<TPlayState>(activity);
  return PS_STOPPED;
}

// ---- positions, durations and time texts ----

std::int64_t TBAudioEngine::SecondsToBytes(double seconds) const { return StreamSecondsToBytes(FChannel, seconds); }

double TBAudioEngine::BytesToSeconds(std::int64_t bytes) const { return StreamBytesToSeconds(FChannel, bytes); }

std::int64_t TBAudioEngine::Duration() const { return FChannel != 0 ? GetStreamLength(FChannel) : 0; }

std::int64_t TBAudioEngine::Position() const { return FChannel != 0 ? GetStreamPosition(FChannel) : 0; }

void TBAudioEngine::SetPosition(std::int64_t positionBytes) {
  if (FChannel != 0) SetStreamPosition(FChannel, positionBytes);
}

int TBAudioEngine::DurationSecond() const {
  return FChannel != 0 ? static_cast<int>(std::trunc(BytesToSeconds(Duration()))) : 0;
}

int TBAudioEngine::PositionSecond() const {
  return FChannel != 0 ? static_cast<int>(std::trunc(BytesToSeconds(Position()))) : 0;
}

int TBAudioEngine::DurationMilliSecond() const {
  return FChannel != 0 ? static_cast<int>(std::trunc(BytesToSeconds(Duration()) * 1000.0)) : 0;
}

int TBAudioEngine::PositionMilliSecond() const {
  return FChannel != 0 ? static_cast<int>(std::trunc(BytesToSeconds(Position()) * 1000.0)) : 0;
}

double TBAudioEngine::DurationSecondFloat() const {
  return FChannel != 0 ? roundTo3Decimals(BytesToSeconds(Duration())) : 0.0;
}

double TBAudioEngine::PositionSecondFloat() const {
  return FChannel != 0 ? roundTo3Decimals(BytesToSeconds(Position())) : 0.0;
}

void TBAudioEngine::SetPositionSecondFloat(double seconds) {
  if (FChannel != 0) SetStreamPosition(FChannel, SecondsToBytes(seconds));
}

double TBAudioEngine::LeftSecondFloat() const { return std::max(0.0, DurationSecondFloat() - PositionSecondFloat()); }

double TBAudioEngine::LeftSecondTime() const { return LeftSecondFloat() / 86400.0; }

double TBAudioEngine::LeftSecondToEndPosFloat() const {
  return std::max(0.0, DurationSecondFloat() - PositionSecondFloat() - FReMainTime / 1000.0);
}

double TBAudioEngine::LeftSecondToEndPosTime() const { return LeftSecondToEndPosFloat() / 86400.0; }

QString TBAudioEngine::DurationString() const {
  return FChannel != 0 ? SecondsToNNSS(BytesToSeconds(Duration())) : QStringLiteral("00:00");
}

QString TBAudioEngine::PositionString() const {
  return FChannel != 0 ? SecondsToNNSS(BytesToSeconds(Position())) : QStringLiteral("00:00");
}

QString TBAudioEngine::CountDownString() const {
  return FChannel != 0 ? SecondsToNNSS(BytesToSeconds(Duration() - Position())) : QStringLiteral("00:00");
}

QString TBAudioEngine::DurationStringHMS() const {
  return FChannel != 0 ? SecondsToHHNNSS(BytesToSeconds(Duration())) : QStringLiteral("00:00:00");
}

QString TBAudioEngine::PositionStringHMS() const {
  return FChannel != 0 ? SecondsToHHNNSS(BytesToSeconds(Position())) : QStringLiteral("00:00:00");
}

std::int64_t TBAudioEngine::ChannelSecondsToBytes(double APosTime) const {
  return FChannel != 0 ? SecondsToBytes(APosTime) : 0;
}

// ---- volume and fades ----

int TBAudioEngine::ChannelVolume() const {
  float volume = 0;
  if (FChannel == 0 || !GetStreamAttribute(FChannel, StreamAttribute::Volume, &volume)) return 0;
  return static_cast<int>(std::trunc(volume * 100.0f + 1e-4f));
}

void TBAudioEngine::SetChannelVolume(int percent) {
  if (FChannel == 0) return;
  SetStreamAttribute(FChannel, StreamAttribute::Volume, std::clamp(percent, 0, 200) / 100.0f);
}

int TBAudioEngine::MasterVolume() const {
  const float volume = GetOutputVolume();
  if (volume < 0) return 0;
  return static_cast<int>(std::trunc(volume * 100.0f + 1e-4f));
}

void TBAudioEngine::SetMasterVolume(int percent) { SetOutputVolume(std::clamp(percent, 0, 100) / 100.0f); }

int TBAudioEngine::Balance() const {
  float pan = 0;
  if (FChannel == 0 || !GetStreamAttribute(FChannel, StreamAttribute::Pan, &pan)) return 0;
  return static_cast<int>(std::trunc(pan * 100.0f + (pan < 0 ? -1e-4f : 1e-4f)));
}

void TBAudioEngine::SetBalance(int percent) {
  if (FChannel == 0) return;
  SetStreamAttribute(FChannel, StreamAttribute::Pan, std::clamp(percent, -100, 100) / 100.0f);
}

std::uint32_t TBAudioEngine::ChannelLevel() const {
  if (FChannel == 0) return 0;
  const std::uint32_t level = GetStreamLevel(FChannel);
  return level == kLevelFailed ? 0 : level;
}

bool TBAudioEngine::VolSliding() const { return FChannel != 0 && IsStreamSliding(FChannel, StreamAttribute::Volume); }

void TBAudioEngine::VolumeFade(float AVol, std::uint32_t ATime) {
  if (FChannel == 0) return;
  SlideStreamAttribute(FChannel, StreamAttribute::Volume, std::clamp(AVol, 0.0f, 2.0f), static_cast<int>(ATime));
}

void TBAudioEngine::RestartTimer(std::uint64_t& timerId, std::uint32_t intervalMs, void (TBAudioEngine::*tick)()) {
  if (timerId != 0) FClock.stopTimer(timerId);
  timerId = 0;
  // A timer of interval 0 is enabled but never ticks, like the component's timer.
  if (intervalMs == 0) return;
  timerId = FClock.startTimer(intervalMs, false, [this, tick] { (this->*tick)(); });
}

void TBAudioEngine::VolumeFadeAndStop(float AVol, std::uint32_t ATime, std::uint32_t ATimerValue) {
  if (FChannel == 0) return;
  VolumeFade(AVol, ATime);
  RestartTimer(FTimer, ATimerValue, &TBAudioEngine::StopTimerTimer);
}

bool TBAudioEngine::VolumeFadeAndPause(float AVol, std::uint32_t ATime, std::uint32_t ATimerValue) {
  if (FChannel == 0) return false;
  VolumeFade(AVol, ATime);
  RestartTimer(FTimer2, ATimerValue, &TBAudioEngine::PauseTimerTimer);
  return false;
}

void TBAudioEngine::StopTimerTimer() {
  FTimer = 0;  // single-shot: it has disabled itself
  Stop();
}

void TBAudioEngine::PauseTimerTimer() {
  FTimer2 = 0;
  Pause();
}

// ---- sound effects ----

void TBAudioEngine::FlangerDspProc(std::int16_t* stereoFrames, int frameCount, void*) noexcept {
  FlangerProcess(gFlanger, stereoFrames, frameCount);
}

void TBAudioEngine::ResetEffectHandles() {
  fladspHandle = 0;
  if (!FDX8EffectReady) return;
  EQHandle.fill(0);
  EchoHandle = 0;
  ReverbHandle = 0;
}

void TBAudioEngine::ApplyEqBand(int band) {
  auto& handle = EQHandle[static_cast<std::size_t>(band)];
  if (handle == 0) handle = AddStreamEffect(FChannel, EffectType::ParamEq, 1);
  EQParam.fCenter = FEQBands.BandPara[static_cast<std::size_t>(band)].Center;
  EQParam.fBandwidth = FEQBands.BandPara[static_cast<std::size_t>(band)].Bandwidth;
  EQParam.fGain = FEQGains[static_cast<std::size_t>(band)];
  if (handle != 0) SetEffectParams(handle, EQParam);
}

void TBAudioEngine::ApplyEcho() {
  if (EchoHandle != 0 && GetEffectParams(EchoHandle, &EchoParam)) {
    EchoParam.fWetDryMix = FEchoLevel * 1.2f;
    EchoParam.fFeedback = 30;
    SetEffectParams(EchoHandle, EchoParam);
  }
}

void TBAudioEngine::ApplyReverb(float highFreqRatio) {
  if (ReverbHandle != 0 && GetEffectParams(ReverbHandle, &ReverbParam)) {
    ReverbParam.fInGain = 0;
    ReverbParam.fReverbMix = FReverbLevel * 0.5f - 16.0f;
    ReverbParam.fReverbTime = 1000;
    ReverbParam.fHighFreqRTRatio = highFreqRatio;
    SetEffectParams(ReverbHandle, ReverbParam);
  }
}

void TBAudioEngine::SetSoundEffects(TSoundEffects Value) {
  FSoundEffects = Value;
  if (!Value.Contains(TSoundEffect::Flanger) && fladspHandle != 0) {
    if (RemoveStreamDsp(FChannel, fladspHandle)) fladspHandle = 0;
  }
  if (Value.Contains(TSoundEffect::Flanger) && fladspHandle == 0) {
    // Reset only while no flanger is attached, so the output thread never sees it half reset.
    gFlanger.reset();
    fladspHandle = SetStreamDsp(FChannel, &TBAudioEngine::FlangerDspProc, nullptr, 0);
  }
  if (!FDX8EffectReady) return;

  if (Value.Contains(TSoundEffect::Equalizer)) {
    for (int band = 0; band < FEQBands.Bands; ++band) ApplyEqBand(band);
  } else {
    for (auto& handle : EQHandle) {
      if (handle != 0 && RemoveStreamEffect(FChannel, handle)) handle = 0;
    }
  }

  if (Value.Contains(TSoundEffect::Echo)) {
    if (EchoHandle == 0) EchoHandle = AddStreamEffect(FChannel, EffectType::Echo, 1);
    ApplyEcho();
  } else if (EchoHandle != 0 && RemoveStreamEffect(FChannel, EchoHandle)) {
    EchoHandle = 0;
  }

  if (Value.Contains(TSoundEffect::Reverb)) {
    if (ReverbHandle == 0) ReverbHandle = AddStreamEffect(FChannel, EffectType::Reverb, 1);
    ApplyReverb(0.1f);
  } else if (ReverbHandle != 0 && RemoveStreamEffect(FChannel, ReverbHandle)) {
    ReverbHandle = 0;
  }
}

void TBAudioEngine::SetEchoLevel(std::uint16_t Value) {
  FEchoLevel = std::min<std::uint16_t>(Value, 32);
  if (FSoundEffects.Contains(TSoundEffect::Echo)) ApplyEcho();
}

void TBAudioEngine::SetReverbLevel(std::uint16_t Value) {
  if (Value > 32) return;
  FReverbLevel = Value;
  // The level's own writer sets the high-frequency ratio to 0.001, not 0.1 as the set does.
  if (FSoundEffects.Contains(TSoundEffect::Reverb)) ApplyReverb(0.001f);
}

void TBAudioEngine::SetEQBands(const TEQBands& Value) {
  FEQBands.Bands = std::min<std::uint16_t>(Value.Bands, 10);
  for (int band = 0; band < FEQBands.Bands; ++band) {
    FEQBands.BandPara[static_cast<std::size_t>(band)] = Value.BandPara[static_cast<std::size_t>(band)];
  }
  if (FSoundEffects.Contains(TSoundEffect::Equalizer)) {
    for (int band = 0; band < FEQBands.Bands; ++band) ApplyEqBand(band);
  }
  for (int band = FEQBands.Bands; band < 10; ++band) {
    auto& handle = EQHandle[static_cast<std::size_t>(band)];
    if (handle != 0 && RemoveStreamEffect(FChannel, handle)) handle = 0;
  }
}

void TBAudioEngine::SetEQGains(const TEQGains& Value) {
  if (!FDX8EffectReady) return;
  for (std::size_t band = 0; band < 10; ++band) {
    const float gain = std::clamp(Value[band], -15.0f, 15.0f);
    FEQGains[band] = gain;
    if (!FSoundEffects.Contains(TSoundEffect::Equalizer) || EQHandle[band] == 0) continue;
    if (!GetEffectParams(EQHandle[band], &EQParam)) continue;
    if (std::fabs(EQParam.fGain - gain) < 0.001f) continue;
    EQParam.fCenter = FEQBands.BandPara[band].Center;
    EQParam.fBandwidth = FEQBands.BandPara[band].Bandwidth;
    EQParam.fGain = gain;
    SetEffectParams(EQHandle[band], EQParam);
  }
}

// ---- silence scan ----

bool TBAudioEngine::Read_Media_Wave(const QString& AFileName, double& AStart, double& AEnded, double& ADuration) {
  return ScanSilence(AFileName, AStart, AEnded, ADuration);
}

// ---- properties ----

void TBAudioEngine::SetRemainTime(std::uint32_t ms) { FReMainTime = std::clamp<std::uint32_t>(ms, 200, 10000); }

std::uint32_t TBAudioEngine::Device() const { return static_cast<std::uint32_t>(CurrentDevice()); }

void TBAudioEngine::SetDevice(std::uint32_t device) { SetCurrentDevice(static_cast<int>(device)); }

void TBAudioEngine::SetInfo(const QString& info) { FInfo = FromGbk(CutGbk(ToGbk(info), 255)); }

QString TBAudioEngine::DeviceName() {
  DeviceInfo info;
  FDeviceName = GetDeviceInfo(FDeviceID, &info) ? info.name : QString();
  return FDeviceName;
}

int TBAudioEngine::DeviceCount() const { return CountDevices(); }

float TBAudioEngine::CPU_Usage() const { return CpuPercent(); }

QString TBAudioEngine::NativeFileExts() const {
  if (!FBASSReady) return QString();
  QString masks = QStringLiteral("*.wav;*.mp1;*.mp2;*.mp3;*.ogg;*.aiff;");
  if (FBASSWMAReady) masks += QStringLiteral("*.wma;*.asf;");
  if (FBASSAPEReady) masks += QStringLiteral("*.ape;*.mac;");
  if (FBASSFLACReady) masks += QStringLiteral("*.flac;*.fla;*.oga;");
  if (FBASSAACReady) masks += QStringLiteral("*.aac;*.m4a;*.mp4;");
  return masks;
}

QString TBAudioEngine::DllVersionInfo() const {
  int parts[4] = {0, 0, 0, 0};
  AudioLayerVersionParts(parts);
  return QStringLiteral("%1.%2.%3.%4").arg(parts[0]).arg(parts[1]).arg(parts[2]).arg(parts[3]);
}

void TBAudioEngine::SetAPETAG(std::unique_ptr<TAPEv2Tag> tag) { FAPEv2Tag = std::move(tag); }

PTAG_ID3 TBAudioEngine::TAGID3() const { return FChannel != 0 ? GetStreamId3v1(FChannel) : nullptr; }
