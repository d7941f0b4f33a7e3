/*
 * Wraps one AudioSystem stream (FChannel) for a player, plus an independent second stream
 * (FChannel2). The engine opens a file or memory stream, places three position marks (start,
 * before-end and end) whose procedures raise its events, and drives play, pause and stop. Every
 * transport step ends in CheckPlayState, which compares the stream's activity with FPlayState and
 * fires OnPlayStateChange only on a change. Init_Player sets the device that Open, Play and the
 * effects use. Mark, notice and timer callbacks each check that their stream is still FChannel, so
 * that news about a closed file is dropped.
 */
#include "audio/BAudioEngine.h"

#include <algorithm>
#include <cmath>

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

// Halves to even (the process keeps the default rounding mode, to nearest even).
double roundHalfEven(double value) { return std::nearbyint(value); }

// Rounds half to even at the millisecond. For example, 0.0625 s becomes 62.5, which rounds to 62,
// giving 0.062. And 0.1875 s becomes 187.5, which rounds to 188, giving 0.188.
double roundTo3Decimals(double seconds) { return roundHalfEven(seconds * 1000.0) / 1000.0; }

// The ten default centre frequencies in Hz, one per equaliser band; the constructor gives each a
// bandwidth of 12.
constexpr std::array<float, 10> kDefaultCenters = {80, 125, 250, 500, 1000, 3000, 6000, 12000, 14000, 16000};

}  // namespace

// ---- TNowPlayItem ----

void TNowPlayItem::InitList() {
  // Only raises both flags; neither list is filled here.
  FileListMade = true;
  AlteListMade = true;
}

// Empties both lists and lowers their flags, so InitList must run again before the lists count as
// made.
void TNowPlayItem::FreeList() {
  FileList.clear();
  AlteList.clear();
  FileListMade = false;
  AlteListMade = false;
}

// ---- Create and Destroy ----

TBAudioEngine::TBAudioEngine(QObject* AOwner, AudioSystem& system)
    : QObject(AOwner), FSystem(system), FClock(system.clock()) {
  FNowPlayItem.Index = -1;
  FAPEv2Tag = std::make_unique<TAPEv2Tag>();
  // Seeded from the stream's current activity, so the first CheckPlayState fires only on a real
  // change.
  FPlayState = PlayState();
  FEQBands.Bands = 10;
  for (std::size_t i = 0; i < kDefaultCenters.size(); ++i) FEQBands.BandPara[i] = TEQBandPara{kDefaultCenters[i], 12.0f};
  FEQGains.fill(0.0f);
}

// The fade timers are stopped first because their lambdas call Stop or Pause on this engine.
TBAudioEngine::~TBAudioEngine() {
  if (FTimer != 0) FClock.stopTimer(FTimer);
  if (FTimer2 != 0) FClock.stopTimer(FTimer2);
  FTimer = FTimer2 = 0;
  FAPEv2Tag.reset();
  // Both streams are freed here, so neither outlives the engine.
  if (FChannel != 0) FSystem.freeStream(FChannel);
  if (FChannel2 != 0) FSystem.freeStream(FChannel2);
  FChannel = FChannel2 = 0;
  // Engines that made a device ready hold it; the last one to go frees it, so that a probing
  // engine made and destroyed on a worker thread never silences the players.
  if (FHeldDevice >= 0 && FSystem.releaseDeviceHold(FHeldDevice)) FSystem.freeDevice(FHeldDevice);
}

// ---- errors ----

void TBAudioEngine::RaiseError(int code, const QString& fileName) {
  // Only reports the error; the caller decides whether to go on.
  if (OnError) OnError(this, code, BASSErrorText(code), fileName);
}

// ---- set-up ----

bool TBAudioEngine::Init_Player(int DeviceID, std::uint32_t AIndex) {
  FIndex = AIndex;
  FDeviceID = DeviceID;
  // Only the high 16 bits of the version must match; the lower bits may differ.
  if ((AudioApiVersion() >> 16) != kAudioApiRevision) {
    RaiseError(AE_VERSION, QString());
    return false;
  }
  // AE_ALREADY means the device was already initialised, for example by another engine. It is
  // reported through OnError, but setup still goes on.
  if (const Status init = FSystem.initDevice(DeviceID, 44100); !init) {
    RaiseError(init.error, QString());
    if (init.error != AE_ALREADY) return false;
  }
  // On a change of device, the old hold is released first, and the old device is freed if that was
  // its last hold. A second Init_Player on the same device takes no extra hold.
  if (FHeldDevice != DeviceID) {
    if (FHeldDevice >= 0 && FSystem.releaseDeviceHold(FHeldDevice)) FSystem.freeDevice(FHeldDevice);
    FSystem.holdDevice(DeviceID);
    FHeldDevice = DeviceID;
  }
  FCurrentDevice = DeviceID;
  FBASSReady = true;
  const Result<OutputInfo> info = FSystem.outputInfo(DeviceID);
  BassInfoParam = info.value;
  // Missing effects do not fail the setup: the answer is still true, but the equaliser, echo and
  // reverb are then skipped. The error is AE_NOFX unless outputInfo itself failed.
  if (!BassInfoParam.effectsAvailable) {
    RaiseError(info.error == AE_OK ? AE_NOFX : info.error, QString());
    if (OnShowMessage) OnShowMessage(this, QStringLiteral("需要DirectX8及以上版本"), QStringLiteral("注意"));
    FDX8EffectReady = false;
  } else {
    FDX8EffectReady = true;
  }
  return true;
}

// Initialises device 1 and then devices 2..count. Only device 1 is held, and only when this engine
// was not ready before and holds no device yet.
void TBAudioEngine::Init_Player_All() {
  if ((AudioApiVersion() >> 16) != kAudioApiRevision) {
    RaiseError(AE_VERSION, QString());
    return;
  }
  const int count = DeviceCount();
  if (count == 0) {
    if (OnShowMessage) OnShowMessage(this, QStringLiteral("系统没有可用的声卡"), QString());
    return;
  }
  const bool wasReady = FBASSReady;
  if (const Status init = FSystem.initDevice(1, 44100); init) {
    FBASSReady = true;
  } else {
    RaiseError(init.error, QString());
    // A device that was already initialised counts as ready.
    FBASSReady = init.error == AE_ALREADY;
  }
  if (FBASSReady && !wasReady && FHeldDevice < 0) {
    FSystem.holdDevice(1);
    FHeldDevice = 1;
  }
  // Failures on the other devices are only reported; they neither stop the loop nor change
  // FBASSReady.
  for (int device = 2; device <= count; ++device) {
    if (const Status init = FSystem.initDevice(device, 44100); !init) RaiseError(init.error, QString());
  }
  // Runs after the devices because Load_Plugins_Dll does nothing unless FBASSReady is set.
  Load_Plugins_Dll();
  const Result<OutputInfo> info = FSystem.outputInfo(FCurrentDevice);
  BassInfoParam = info.value;
  FDX8EffectReady = BassInfoParam.effectsAvailable;
  if (!FDX8EffectReady) {
    RaiseError(info.error == AE_OK ? AE_NOFX : info.error, QString());
    if (OnShowMessage) OnShowMessage(this, QStringLiteral("需要DirectX8及以上版本"), QStringLiteral("注意"));
  }
}

void TBAudioEngine::Load_Plugins_Dll() {
  if (!FBASSReady) return;
  // Every decoder is built into the system: a family is ready when it has its decoder.
  FBASSWMAReady = CodecAvailable(CodecFamily::Wma);
  FBASSAPEReady = CodecAvailable(CodecFamily::Ape);
  FBASSFLACReady = CodecAvailable(CodecFamily::Flac);
  FBASSAACReady = CodecAvailable(CodecFamily::Aac);
  FBASSALACReady = CodecAvailable(CodecFamily::Alac);
}

// ErrorCode is 0 on success. On failure it is the system's code, which is also raised with the
// current file name.
bool TBAudioEngine::Set_BASS_Start(int& ErrorCode) {
  ErrorCode = 0;
  const Status started = FSystem.startOutput(FCurrentDevice);
  if (started) return true;
  ErrorCode = started.error;
  RaiseError(ErrorCode, FFileName);
  return false;
}

bool TBAudioEngine::Set_BASS_Stop(int& ErrorCode) {
  ErrorCode = 0;
  const Status stopped = FSystem.stopOutput(FCurrentDevice);
  if (stopped) return true;
  ErrorCode = stopped.error;
  RaiseError(ErrorCode, FFileName);
  return false;
}

// Thin wrappers follow: each answers whether the system call succeeded, and raises no error.
bool TBAudioEngine::Set_BASS_UpDateThreads(std::uint8_t AThreadNum) {
  return static_cast<bool>(FSystem.setDecodeThreads(AThreadNum));
}

bool TBAudioEngine::ChannelSetLink(std::uint32_t AChannel, std::uint32_t AChannel2) {
  return static_cast<bool>(FSystem.linkStreams(AChannel, AChannel2));
}

bool TBAudioEngine::ChannelRemoveLink(std::uint32_t AChannel, std::uint32_t AChannel2) {
  return static_cast<bool>(FSystem.unlinkStreams(AChannel, AChannel2));
}

// ---- files ----

bool TBAudioEngine::Open(const QString& AFileName) {
  // The name is cleared first, so a failed open leaves no name behind. FCurrentDevice goes back to
  // FDeviceID, which undoes any SetDevice.
  FFileName.clear();
  if (FChannel != 0) Close();
  FCurrentDevice = FDeviceID;
  const Result<StreamId> stream = FSystem.createFileStream(AFileName, 0, FDeviceID);
  if (!stream) {
    RaiseError(stream.error, AFileName);
    return false;
  }
  // The name is set before TakeStream so that OnOpenMedia receives it.
  FFileName = AFileName;
  TakeStream(stream.value);
  return true;
}

// Works like Open, but FFileName stays empty, so OnOpenMedia and later errors carry no name.
bool TBAudioEngine::OpenMemory(const QByteArray& AData) {
  FFileName.clear();
  if (FChannel != 0) Close();
  FCurrentDevice = FDeviceID;
  const Result<StreamId> stream = FSystem.createMemoryStream(AData, 0, FDeviceID);
  if (!stream) {
    RaiseError(stream.error, QString());
    return false;
  }
  TakeStream(stream.value);
  return true;
}

// Attaches the notice procedure with this engine as its user. It clears the start handle and sets
// all three mark byte positions to -1 (none placed). The effect handles are zeroed because they
// belonged to the previous stream.
void TBAudioEngine::TakeStream(StreamId stream) {
  FChannel = stream;
  FSystem.setNoticeProc(FChannel, &TBAudioEngine::StreamNoticeProc, this);
  FSync_Start = 0;
  FSyncStartBytes = FSyncBeforeEndBytes = FSyncEndBytes = -1;
  FEndPosRaised = false;
  if (OnOpenMedia) OnOpenMedia(this, FFileName);
  CheckPlayState();
  ResetEffectHandles();
}

void TBAudioEngine::Close() {
  FFileName.clear();
  if (FChannel == 0) return;
  // When freeing fails, FChannel keeps its handle, and neither OnCloseMedia nor the state check
  // runs.
  if (const Status freed = FSystem.freeStream(FChannel); !freed) {
    RaiseError(freed.error, QString());
    return;
  }
  FChannel = 0;
  if (OnCloseMedia) OnCloseMedia(this);
  CheckPlayState();
  if (FAPEv2Tag) FAPEv2Tag->Clear();
}

// The second stream gets no notice procedure and no marks. Since a failed Result holds 0,
// FChannel2 is 0 after a failure.
bool TBAudioEngine::Open2(const QString& AFileName) {
  if (FChannel2 != 0) FSystem.freeStream(FChannel2);
  const Result<StreamId> stream = FSystem.createFileStream(AFileName, 0, FDeviceID);
  FChannel2 = stream.value;
  if (!stream) {
    RaiseError(stream.error, QString());
    return false;
  }
  return true;
}

void TBAudioEngine::Close2() {
  // The handle is kept when freeing fails, so a later Close2 can try again.
  if (FChannel2 != 0 && FSystem.freeStream(FChannel2)) FChannel2 = 0;
}

// ---- marks ----

void TBAudioEngine::PlaceMark(Mark mark, std::int64_t positionBytes) {
  // Start is the default mark; BeforeEnd and End swap in their own handle, byte record and
  // procedure.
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
  // The mark's previous sync is removed before the new one is placed, so each mark exists at most
  // once per stream.
  if (*handle != 0) FSystem.removeSync(FChannel, *handle);
  *handle = FSystem.setPositionSync(FChannel, positionBytes, proc, this).value;
  *bytes = *handle != 0 ? positionBytes : -1;
}

void TBAudioEngine::PlaceEndMark(std::int64_t positionBytes, std::int64_t startBytes) {
  // The arithmetic of the end mark can put it where playback never comes: before the start
  // (a file shorter than the mark's lead, an end point before the start point, a negative end).
  // A play that never ends would hold the broadcast with its music low, so such a mark goes to
  // the stream's end, which every play reaches.
  const std::int64_t lengthBytes = Duration();
  // For example, with a length of 1000000 bytes, an end computed as -4410 lies before the start at
  // 0, so the mark moves to 1000000.
  if (positionBytes < startBytes || positionBytes > lengthBytes) positionBytes = lengthBytes;
  PlaceMark(Mark::End, positionBytes);
}

// The flag is raised before the event, so StreamNoticeProc will not report a second end for the
// same play.
void TBAudioEngine::RaiseEndPos() {
  FEndPosRaised = true;
  if (OnEndPos) OnEndPos(this);
}

// Places the before-end mark FReMainTime ms before the end. For example, with ms 180000,
// FReMainTime 5000 and a length of 31752000 bytes, the result is 175000/180000 × 31752000 =
// 30870000. If the file is no longer than the remain time, the mark goes 200 ms before the end
// when ms exceeds 300; otherwise the answer is 0, which Play treats as no mark.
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

// The mark procedures drop calls for a stream that is no longer FChannel, such as one from a file
// that was closed or replaced.
void TBAudioEngine::SyncStartProc(SyncId, StreamId stream, void* user) {
  auto* engine = static_cast<TBAudioEngine*>(user);
  if (stream != engine->FChannel) return;
  if (engine->OnPlayStart) engine->OnPlayStart(engine);
}

void TBAudioEngine::SyncBeforeEndProc(SyncId, StreamId stream, void* user) {
  auto* engine = static_cast<TBAudioEngine*>(user);
  if (stream != engine->FChannel) return;
  // OnBeforePlayEnd receives the remain time in ms.
  if (engine->OnBeforePlayEnd) engine->OnBeforePlayEnd(engine, engine->FReMainTime);
}

// Reaching the end mark raises OnEndPos and then reports any change of state.
void TBAudioEngine::SyncEndPosProc(SyncId, StreamId stream, void* user) {
  auto* engine = static_cast<TBAudioEngine*>(user);
  if (stream != engine->FChannel) return;
  engine->RaiseEndPos();
  engine->CheckPlayState();
}

void TBAudioEngine::StreamNoticeProc(StreamId stream, StreamNotice notice, int errorCode, void* user) {
  auto* engine = static_cast<TBAudioEngine*>(user);
  if (stream != engine->FChannel) return;
  // Ended is a normal finish. EndedEarly and DeviceLost arrive with their own codes and go to
  // OnError.
  if (notice != StreamNotice::Ended) engine->RaiseError(errorCode, engine->FFileName);
  // A stream that stopped by itself without passing its end mark (it stopped short, or a jump
  // went past the mark) still tells its owner that the play is over. A notice that comes after
  // a new play began belongs to the old one.
  if (notice != StreamNotice::DeviceLost && !engine->FEndPosRaised && engine->FSync_End != 0 &&
      engine->PlayState() == PS_STOPPED) {
    engine->RaiseEndPos();
  }
  engine->CheckPlayState();
}

// ---- transport ----

bool TBAudioEngine::AnswerUnlessStopped(TPlayState state, bool* answer) {
  switch (state) {
    case PS_PLAYING:
      *answer = true;
      return true;
    case PS_STALLED:
      // A stalled stream is stopped and rewound through Stop, and the play answers false.
      CheckPlayState();
      Stop();
      *answer = false;
      return true;
    case PS_PAUSED:
      // Resumed where it stands; its marks stay as they were placed.
      if (const Status resumed = FSystem.streamPlay(FChannel, false); !resumed) {
        RaiseError(resumed.error, FFileName);
        *answer = false;
        return true;
      }
      CheckPlayState();
      *answer = true;
      return true;
    case PS_STOPPED:
      break;
  }
  return false;
}

// Marks are placed only when starting from stopped: the start mark at 0, the before-end mark when
// positive, and the end mark 50 ms before the length. For example, a 180000 ms file gets its end
// mark at 179.95 s.
bool TBAudioEngine::Play() {
  if (FChannel == 0) return false;
  const TPlayState state = PlayState();
  // Updated silently, so a change seen here raises no OnPlayStateChange.
  if (state != FPlayState) FPlayState = state;
  if (bool answer = false; AnswerUnlessStopped(state, &answer)) return answer;
  const int ms = DurationMilliSecond();
  const std::int64_t beforeEnd = GetBeforeEndPos();
  PlaceMark(Mark::Start, 0);
  if (beforeEnd > 0) PlaceMark(Mark::BeforeEnd, beforeEnd);
  PlaceEndMark(SecondsToBytes(ms / 1000.0 - 0.05), 0);
  FEndPosRaised = false;
  FSystem.streamUpdate(FChannel);
  if (const Status played = FSystem.streamPlay(FChannel, false); !played) {
    RaiseError(played.error, FFileName);
    return false;
  }
  FSystem.setStreamDevice(FChannel, FDeviceID);
  CheckPlayState();
  return true;
}

// Plays from AStartPos to AEndPos in seconds; a value of 0 or less means the file's start or end.
// With an end inside the file, the end mark sits exactly at AEndPos with no 50 ms lead. For
// example, with AEndPos 60 and FReMainTime 5000, the end mark is at 60 s and the before-end mark
// at 55 s.
bool TBAudioEngine::PlayFrom(double AStartPos, double AEndPos) {
  if (FChannel == 0) return false;
  const TPlayState activity = FSystem.streamActivity(FChannel);
  FPlayState = PlayState();
  if (bool answer = false; AnswerUnlessStopped(activity, &answer)) return answer;
  const int ms = DurationMilliSecond();
  std::int64_t startBytes = 0;
  if (AStartPos > 0) {
    // A start at or past the end jumps to the end: the play ends at once.
    startBytes = std::min(SecondsToBytes(AStartPos), Duration());
    PlaceMark(Mark::Start, startBytes);
  } else {
    PlaceMark(Mark::Start, 0);
  }
  // Never below 0, even if the conversion answered a negative number.
  const std::int64_t playFromBytes = std::max<std::int64_t>(startBytes, 0);
  if (AEndPos <= 0) {
    const std::int64_t beforeEnd = GetBeforeEndPos();
    if (beforeEnd > 0) PlaceMark(Mark::BeforeEnd, beforeEnd);
    PlaceEndMark(SecondsToBytes(ms / 1000.0 - 0.05), playFromBytes);
  } else {
    double endSeconds = 0;
    // An end beyond the file's duration falls back to the file's own end, 50 ms early.
    if (ms >= AEndPos * 1000) {
      endSeconds = AEndPos;
      PlaceEndMark(SecondsToBytes(AEndPos), playFromBytes);
    } else {
      endSeconds = ms / 1000.0;
      PlaceEndMark(SecondsToBytes(ms / 1000.0 - 0.05), playFromBytes);
    }
    const double remainSeconds = FReMainTime / 1000.0;
    if (remainSeconds < endSeconds) {
      PlaceMark(Mark::BeforeEnd, SecondsToBytes(endSeconds - remainSeconds));
    } else if (endSeconds > 0.2) {
      PlaceMark(Mark::BeforeEnd, SecondsToBytes(endSeconds - 0.2));
    }
  }
  FEndPosRaised = false;
  FSystem.streamUpdate(FChannel);
  // The restart and the jump to the start point reach the mixer together, so not one frame
  // from the file's beginning is heard.
  AudioSystem::CommandBatch batch(FSystem);
  // The batch lives until the function returns, so on failure it still ends as the return leaves
  // scope.
  if (const Status played = FSystem.streamPlay(FChannel, true); !played) {
    RaiseError(played.error, FFileName);
    return false;
  }
  FSystem.setStreamDevice(FChannel, FDeviceID);
  FSystem.setStreamPosition(FChannel, playFromBytes);
  CheckPlayState();
  return true;
}

void TBAudioEngine::Pause() {
  if (FChannel == 0) return;
  // An already paused stream gets only the state check; OnPlayPause does not fire again.
  if (FSystem.streamActivity(FChannel) == PS_PAUSED) {
    CheckPlayState();
    return;
  }
  if (const Status paused = FSystem.streamPause(FChannel); !paused) {
    RaiseError(paused.error, FFileName);
    return;
  }
  if (OnPlayPause) OnPlayPause(this);
  CheckPlayState();
}

// Stopping a running stream fires OnPlayStop and reports the state before rewinding to 0. Stop on
// a stream that is already stopped still fires OnPlayStop, but does not rewind.
void TBAudioEngine::Stop() {
  if (FChannel == 0) return;
  if (FSystem.streamActivity(FChannel) != PS_STOPPED) {
    if (const Status stopped = FSystem.streamStop(FChannel); !stopped) {
      RaiseError(stopped.error, FFileName);
      return;
    }
    if (OnPlayStop) OnPlayStop(this);
    CheckPlayState();
    FSystem.setStreamPosition(FChannel, 0);
    return;
  }
  if (OnPlayStop) OnPlayStop(this);
  CheckPlayState();
}

// OnPlayStateChange fires only when the activity differs from the last one seen.
void TBAudioEngine::CheckPlayState() {
  const TPlayState state = PlayState();
  if (state == FPlayState) return;
  FPlayState = state;
  if (OnPlayStateChange) OnPlayStateChange(this, state);
}

TPlayState TBAudioEngine::PlayState() const {
  return FChannel == 0 ? PS_STOPPED : FSystem.streamActivity(FChannel);
}

// ---- positions, durations and time texts ----

std::int64_t TBAudioEngine::SecondsToBytes(double seconds) const { return FSystem.secondsToBytes(FChannel, seconds); }

double TBAudioEngine::BytesToSeconds(std::int64_t bytes) const { return FSystem.bytesToSeconds(FChannel, bytes); }

std::int64_t TBAudioEngine::Duration() const { return FChannel != 0 ? FSystem.streamLength(FChannel) : 0; }

std::int64_t TBAudioEngine::Position() const { return FChannel != 0 ? FSystem.streamPosition(FChannel) : 0; }

void TBAudioEngine::SetPosition(std::int64_t positionBytes) {
  if (FChannel != 0) FSystem.setStreamPosition(FChannel, positionBytes);
}

// The whole-second and millisecond readers truncate. For example, 179.9996 s gives 179 and 179999
// ms.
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

// The Float readers round to the millisecond, half to even, through roundTo3Decimals.
double TBAudioEngine::DurationSecondFloat() const {
  return FChannel != 0 ? roundTo3Decimals(BytesToSeconds(Duration())) : 0.0;
}

double TBAudioEngine::PositionSecondFloat() const {
  return FChannel != 0 ? roundTo3Decimals(BytesToSeconds(Position())) : 0.0;
}

void TBAudioEngine::SetPositionSecondFloat(double seconds) {
  if (FChannel != 0) FSystem.setStreamPosition(FChannel, SecondsToBytes(seconds));
}

// Never negative, even when the position reads past the rounded duration.
double TBAudioEngine::LeftSecondFloat() const { return std::max(0.0, DurationSecondFloat() - PositionSecondFloat()); }

// Dividing by 86400 gives a fraction of a day. For example, 43200 s left gives 0.5.
double TBAudioEngine::LeftSecondTime() const { return LeftSecondFloat() / 86400.0; }

// The time left until the remain time (FReMainTime) begins, clamped at 0.
double TBAudioEngine::LeftSecondToEndPosFloat() const {
  return std::max(0.0, DurationSecondFloat() - PositionSecondFloat() - FReMainTime / 1000.0);
}

double TBAudioEngine::LeftSecondToEndPosTime() const { return LeftSecondToEndPosFloat() / 86400.0; }

QString TBAudioEngine::DurationString() const {
  // The text readers show zeros in their own format when there is no stream.
  return FChannel != 0 ? SecondsToNNSS(BytesToSeconds(Duration())) : QStringLiteral("00:00");
}

QString TBAudioEngine::PositionString() const {
  return FChannel != 0 ? SecondsToNNSS(BytesToSeconds(Position())) : QStringLiteral("00:00");
}

QString TBAudioEngine::CountDownString() const {
  // Counts down from the bytes between the position and the end.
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
  // Maps volume 0..2 to 0..200 percent. The 1e-4 keeps a float just under an integer from losing
  // one: 0.29f times 100 is 28.99999…, which rises to 29 after truncation. A failed read gives 0.
  if (FChannel == 0) return 0;
  const Result<float> volume = FSystem.streamAttribute(FChannel, StreamAttribute::Volume);
  return volume ? static_cast<int>(std::trunc(volume.value * 100.0f + 1e-4f)) : 0;
}

void TBAudioEngine::SetChannelVolume(int percent) {
  if (FChannel == 0) return;
  // Percent is clamped to 0..200, matching the stream volume range of 0..2.
  FSystem.setStreamAttribute(FChannel, StreamAttribute::Volume, std::clamp(percent, 0, 200) / 100.0f);
}

int TBAudioEngine::MasterVolume() const {
  // A negative answer is taken as a failed read and gives 0.
  const float volume = FSystem.outputVolume(FCurrentDevice);
  if (volume < 0) return 0;
  return static_cast<int>(std::trunc(volume * 100.0f + 1e-4f));
}

void TBAudioEngine::SetMasterVolume(int percent) {
  // The master volume is limited to 100 percent, unlike a stream's 200.
  FSystem.setOutputVolume(FCurrentDevice, std::clamp(percent, 0, 100) / 100.0f);
}

int TBAudioEngine::Balance() const {
  if (FChannel == 0) return 0;
  const Result<float> pan = FSystem.streamAttribute(FChannel, StreamAttribute::Pan);
  if (!pan) return 0;
  // The nudge moves away from zero so truncation keeps negative pans too. For example, -0.29f
  // gives -29 rather than -28.
  return static_cast<int>(std::trunc(pan.value * 100.0f + (pan.value < 0 ? -1e-4f : 1e-4f)));
}

void TBAudioEngine::SetBalance(int percent) {
  if (FChannel == 0) return;
  FSystem.setStreamAttribute(FChannel, StreamAttribute::Pan, std::clamp(percent, -100, 100) / 100.0f);
}

std::uint32_t TBAudioEngine::ChannelLevel() const {
  if (FChannel == 0) return 0;
  const std::uint32_t level = FSystem.streamLevel(FChannel);
  // A failed level read reports silence.
  return level == kLevelFailed ? 0 : level;
}

bool TBAudioEngine::VolSliding() const {
  return FChannel != 0 && FSystem.streamSliding(FChannel, StreamAttribute::Volume);
}

// The target is clamped to the stream volume range 0..2; ATime is the slide's length in ms.
void TBAudioEngine::VolumeFade(float AVol, std::uint32_t ATime) {
  if (FChannel == 0) return;
  FSystem.slideStreamAttribute(FChannel, StreamAttribute::Volume, std::clamp(AVol, 0.0f, 2.0f),
                               static_cast<int>(ATime));
}

// Stops any earlier timer held in timerId, so at most one runs per slot. The tick handlers treat
// the timer as single-shot and clear its id themselves.
void TBAudioEngine::RestartTimer(std::uint64_t& timerId, std::uint32_t intervalMs, void (TBAudioEngine::*tick)()) {
  if (timerId != 0) FClock.stopTimer(timerId);
  timerId = 0;
  // A timer of interval 0 is enabled but never ticks, like the component's timer.
  if (intervalMs == 0) return;
  timerId = FClock.startTimer(intervalMs, false, [this, tick] { (this->*tick)(); });
}

// Fades out, then stops after ATimerValue ms. The stream is recorded so that StopTimerTimer can
// tell whether the file was replaced meanwhile.
void TBAudioEngine::VolumeFadeAndStop(float AVol, std::uint32_t ATime, std::uint32_t ATimerValue) {
  if (FChannel == 0) return;
  VolumeFade(AVol, ATime);
  RestartTimer(FTimer, ATimerValue, &TBAudioEngine::StopTimerTimer);
  FTimerStream = FChannel;
}

// Works like VolumeFadeAndStop, but uses the second timer and pauses instead of stopping.
bool TBAudioEngine::VolumeFadeAndPause(float AVol, std::uint32_t ATime, std::uint32_t ATimerValue) {
  if (FChannel == 0) return false;
  VolumeFade(AVol, ATime);
  RestartTimer(FTimer2, ATimerValue, &TBAudioEngine::PauseTimerTimer);
  FTimer2Stream = FChannel;
  return false;
}

// A fade's stop or pause belongs to the file it was asked for: when another file was opened in
// the meantime (the operator started a track while the last one faded out), it is dropped rather
// than cutting the new file short.
void TBAudioEngine::StopTimerTimer() {
  FTimer = 0;  // single-shot: it has disabled itself
  if (FChannel != FTimerStream) return;
  Stop();
}

void TBAudioEngine::PauseTimerTimer() {
  FTimer2 = 0;
  if (FChannel != FTimer2Stream) return;
  Pause();
}

// ---- sound effects ----

void TBAudioEngine::FlangerDspProc(std::int16_t* stereoFrames, int frameCount, void* user) noexcept {
  FlangerProcess(*static_cast<FlangerState*>(user), stereoFrames, frameCount);
}

void TBAudioEngine::FlangerResetProc(void* user) noexcept { static_cast<FlangerState*>(user)->reset(); }

// The flanger handle is always cleared; the effect handles are cleared only when effects are
// available.
void TBAudioEngine::ResetEffectHandles() {
  fladspHandle = 0;
  if (!FDX8EffectReady) return;
  EQHandle.fill(0);
  EchoHandle = 0;
  ReverbHandle = 0;
}

// Adds the band's effect only on first use. If adding fails, the handle stays 0, nothing is set,
// and the next call tries again. The band's centre and bandwidth come from FEQBands and its gain
// from FEQGains.
void TBAudioEngine::ApplyEqBand(int band) {
  auto& handle = EQHandle[static_cast<std::size_t>(band)];
  if (handle == 0) handle = FSystem.addStreamEffect(FChannel, EffectType::ParamEq, 1).value;
  EQParam.fCenter = FEQBands.BandPara[static_cast<std::size_t>(band)].Center;
  EQParam.fBandwidth = FEQBands.BandPara[static_cast<std::size_t>(band)].Bandwidth;
  EQParam.fGain = FEQGains[static_cast<std::size_t>(band)];
  if (handle != 0) FSystem.setEffectParams(handle, EQParam);
}

// Reads the current parameters first, so fields not set here keep their values. The wet/dry mix is
// the level times 1.2, so the cap of 32 gives at most 38.4 %.
void TBAudioEngine::ApplyEcho() {
  if (EchoHandle != 0 && FSystem.effectParams(EchoHandle, &EchoParam)) {
    EchoParam.fWetDryMix = FEchoLevel * 1.2f;
    EchoParam.fFeedback = 30;
    FSystem.setEffectParams(EchoHandle, EchoParam);
  }
}

// The mix maps level 0..32 to -16..0 dB. For example, level 8 gives -12 dB.
void TBAudioEngine::ApplyReverb(float highFreqRatio) {
  if (ReverbHandle != 0 && FSystem.effectParams(ReverbHandle, &ReverbParam)) {
    ReverbParam.fInGain = 0;
    ReverbParam.fReverbMix = FReverbLevel * 0.5f - 16.0f;
    ReverbParam.fReverbTime = 1000;
    ReverbParam.fHighFreqRTRatio = highFreqRatio;
    FSystem.setEffectParams(ReverbHandle, ReverbParam);
  }
}

void TBAudioEngine::SetSoundEffects(TSoundEffects Value) {
  FSoundEffects = Value;
  // A handle whose removal fails is kept, so a later call can remove it.
  if (!Value.Contains(TSoundEffect::Flanger) && fladspHandle != 0) {
    if (FSystem.removeStreamDsp(FChannel, fladspHandle)) fladspHandle = 0;
  }
  if (Value.Contains(TSoundEffect::Flanger) && fladspHandle == 0) {
    // The shared flanger starts afresh as it is attached. Another stream may be flanging with it
    // right now, so the reset is the mixer's, at the start of a block, never this thread's.
    fladspHandle = FChannel == 0 ? 0
                                 : FSystem
                                       .setStreamDsp(FChannel, &TBAudioEngine::FlangerDspProc, &gFlanger, 0,
                                                     &TBAudioEngine::FlangerResetProc)
                                       .value;
  }
  // The flanger does not need the device's effects; the equaliser, echo and reverb that follow do.
  if (!FDX8EffectReady) return;

  if (Value.Contains(TSoundEffect::Equalizer)) {
    for (int band = 0; band < FEQBands.Bands; ++band) ApplyEqBand(band);
  } else {
    // All ten band effects go, including any beyond the current band count.
    for (auto& handle : EQHandle) {
      if (handle != 0 && FSystem.removeStreamEffect(FChannel, handle)) handle = 0;
    }
  }

  if (Value.Contains(TSoundEffect::Echo)) {
    if (EchoHandle == 0) EchoHandle = FSystem.addStreamEffect(FChannel, EffectType::Echo, 1).value;
    ApplyEcho();
  } else if (EchoHandle != 0 && FSystem.removeStreamEffect(FChannel, EchoHandle)) {
    EchoHandle = 0;
  }

  if (Value.Contains(TSoundEffect::Reverb)) {
    if (ReverbHandle == 0) ReverbHandle = FSystem.addStreamEffect(FChannel, EffectType::Reverb, 1).value;
    ApplyReverb(0.1f);
  } else if (ReverbHandle != 0 && FSystem.removeStreamEffect(FChannel, ReverbHandle)) {
    ReverbHandle = 0;
  }
}

void TBAudioEngine::SetEchoLevel(std::uint16_t Value) {
  // Values above 32 are clamped to 32, whereas SetReverbLevel ignores them.
  FEchoLevel = std::min<std::uint16_t>(Value, 32);
  if (FSoundEffects.Contains(TSoundEffect::Echo)) ApplyEcho();
}

void TBAudioEngine::SetReverbLevel(std::uint16_t Value) {
  if (Value > 32) return;
  FReverbLevel = Value;
  // The level's own writer sets the high-frequency ratio to 0.001, not 0.1 as the set does.
  if (FSoundEffects.Contains(TSoundEffect::Reverb)) ApplyReverb(0.001f);
}

// The band count is capped at 10, and only that many parameters are copied. Effects on bands
// beyond the count are removed whether or not the equaliser is on.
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
    if (handle != 0 && FSystem.removeStreamEffect(FChannel, handle)) handle = 0;
  }
}

// Gains are clamped to ±15 dB and stored for all ten bands even while the equaliser is off, so
// ApplyEqBand uses them later. A band is rewritten only when its live gain differs by 0.001 dB or
// more.
void TBAudioEngine::SetEQGains(const TEQGains& Value) {
  if (!FDX8EffectReady) return;
  for (std::size_t band = 0; band < 10; ++band) {
    const float gain = std::clamp(Value[band], -15.0f, 15.0f);
    FEQGains[band] = gain;
    if (!FSoundEffects.Contains(TSoundEffect::Equalizer) || EQHandle[band] == 0) continue;
    if (!FSystem.effectParams(EQHandle[band], &EQParam)) continue;
    if (std::fabs(EQParam.fGain - gain) < 0.001f) continue;
    EQParam.fCenter = FEQBands.BandPara[band].Center;
    EQParam.fBandwidth = FEQBands.BandPara[band].Bandwidth;
    EQParam.fGain = gain;
    FSystem.setEffectParams(EQHandle[band], EQParam);
  }
}

// ---- silence scan ----

bool TBAudioEngine::Read_Media_Wave(const QString& AFileName, double& AStart, double& AEnded, double& ADuration) {
  // Scans the named file on its own and does not touch FChannel.
  return ScanSilence(AFileName, AStart, AEnded, ADuration);
}

// ---- properties ----

void TBAudioEngine::SetRemainTime(std::uint32_t ms) { FReMainTime = std::clamp<std::uint32_t>(ms, 200, 10000); }

std::uint32_t TBAudioEngine::Device() const { return static_cast<std::uint32_t>(FCurrentDevice); }

// Changes only FCurrentDevice, which master volume and output start and stop use. Streams still
// open on FDeviceID, and the next Open resets this value.
void TBAudioEngine::SetDevice(std::uint32_t device) { FCurrentDevice = static_cast<int>(device); }

// The text is limited to 255 bytes in its GBK form and then decoded back.
void TBAudioEngine::SetInfo(const QString& info) { FInfo = FromGbk(CutGbk(ToGbk(info), 255)); }

// Names FDeviceID rather than FCurrentDevice, and caches the answer; a failed lookup gives an
// empty name.
QString TBAudioEngine::DeviceName() {
  const Result<DeviceInfo> info = FSystem.deviceInfo(FDeviceID);
  FDeviceName = info ? info.value.name : QString();
  return FDeviceName;
}

int TBAudioEngine::DeviceCount() const { return FSystem.deviceCount(); }

float TBAudioEngine::CPU_Usage() const { return FSystem.cpuPercent(); }

// Empty until a device is ready; each codec family adds its masks only when its decoder is
// present.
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
  AudioApiVersionParts(parts);
  return QStringLiteral("%1.%2.%3.%4").arg(parts[0]).arg(parts[1]).arg(parts[2]).arg(parts[3]);
}

// Takes ownership of the tag, which destroys the previous one.
void TBAudioEngine::SetAPETAG(std::unique_ptr<TAPEv2Tag> tag) { FAPEv2Tag = std::move(tag); }

// Null when no stream is open.
PTAG_ID3 TBAudioEngine::TAGID3() const { return FChannel != 0 ? FSystem.streamId3v1(FChannel) : nullptr; }
