#include "app/AppCore.h"

#include "app/Folders.h"
#include "app/PlayPolicyStore.h"
#include "audio/AudioSystem.h"
#include "common/Clock.h"
#include "common/FileNames.h"

TAppCore::TAppCore(bvx::audio::AudioSystem& system, TAppCoreOptions options)
    : FSystem(system), FOptions(std::move(options)), FBroadcast(system, FDocList, FMusicView), FTagPass(system) {}

TAppCore::~TAppCore() { Shutdown(); }

TMusicLibraryState& TAppCore::MusicLibrary() {
  FMusicLibrary->RandomMode = FBroadcast.PublicVar.Music_PlayMode == PLAYMODE_LIST_RANDOM;
  FMusicLibrary->Player_Info = FBroadcast.Player_Info();
  return *FMusicLibrary;
}

bool TAppCore::Init_App() {
  // The log's time stamps come from the broadcast's clock, so a simulated day is logged in its
  // own time.
  ClockService& clock = FSystem.clock();
  FLog = std::make_unique<TMyLog>(QString(), QString(), FOptions.ProgramHome, [&clock] { return clock.wallNow(); });
  FLog->SetTimeFormat(QStringLiteral("yyyy-mm-dd hh:nn:ss.zzz"));
  if (FOptions.OnNewLogAdd) FLog->SetOnNewLogAdd(FOptions.OnNewLogAdd);
  SetAppLog(FLog.get());
  FStarted = true;
  AppLogAdd(QStringLiteral("软件正在初始化......"), Log_Info);

  TPublicVar& state = FBroadcast.PublicVar;
  Init_Folders(state, FOptions.ProgramHome, FOptions.DocumentsBase);
  FAsRun = std::make_unique<TAsRunLog>(FOptions.ProgramHome);
  FBroadcast.OnDocAired = [this](const TAsRunEntry& record) { FAsRun->Append(record); };
  state.Music_PlayMode = PLAYMODE_LIST_RANDOM;
  state.Music_Index_Play = -1;
  state.TTS_Index_Play = -1;

  const bool ready = FBroadcast.Create_Players();
  AppLogAdd(ready ? QStringLiteral("播放引擎初始化成功！") : QStringLiteral("播放引擎初始化失败！"), Log_Info);

  FBroadcast.PubPlayPolicy.Init();
  Load_Play_Policy(FBroadcast.PubPlayPolicy);

  FBroadcast.MusicList.clear();
  FBroadcast.RandomList.clear();
  FMusicLibrary.reset(new TMusicLibraryState{FMusicView, FBroadcast.MusicList, FBroadcast.RandomList,
                                             FBroadcast.Player_Info(), state.AppMp3Path, true});
  Start_Music_Library(MusicLibrary(), FTagPass);

  if (StatFile(state.AppListDoc).kind != FileStatus::Missing) {
    QString error;
    if (!Read_Peddle_List(FDocList, state.AppListDoc, &error) && !error.isEmpty()) {
      AppLogAdd(QStringLiteral("读取文稿列表失败：") + error, Log_Info);
    }
  }
  FBroadcast.StartStateTimer();
  return ready;
}

void TAppCore::Shutdown() {
  if (!FStarted) return;
  FStarted = false;
  FBroadcast.StopStateTimer();
  // The pass uses a probing engine of its own on the same audio system: it must be gone before
  // the players are.
  FTagPass.Stop();
  FBroadcast.Free_Players();
  FBroadcast.RandomList.clear();
  FBroadcast.MusicList.clear();
  FMusicLibrary.reset();
  FBroadcast.OnDocAired = nullptr;
  // Its writer reports through the log, so it goes first.
  FAsRun.reset();
  if (FLog) {
    // Lines still held would be lost with the log.
    FLog->SaveLogToFileAndClear();
    SetAppLog(nullptr);
    FLog.reset();
  }
}
