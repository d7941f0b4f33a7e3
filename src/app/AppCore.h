#pragma once
// The program without its window: the start-up steps that bring the broadcast up (the log, the
// folders, the players, the play policy, the music library with its tag pass, the document list)
// and the shutdown order that takes it down. The desktop program wraps a window around it; the
// command-line tool's broadcast runs it alone. UI thread.

#include <QString>

#include <memory>

#include "log/AsRunLog.h"
#include "log/MyLog.h"
#include "music/MusicLibrary.h"
#include "music/TagPass.h"
#include "scheduler/Broadcast.h"

namespace bvx::audio {
class AudioSystem;
}

struct TAppCoreOptions {
  QString ProgramHome;     // empty: the program home by its rules
  QString DocumentsBase;   // empty: the documents base by its rules
  TNewLogAddEvent OnNewLogAdd;  // every log line as the log file holds it, from the first one on
};

class TAppCore {
 public:
  // The audio system (and its clock, which also stamps the log) outlives the core.
  explicit TAppCore(bvx::audio::AudioSystem& system, TAppCoreOptions options = {});
  // Shuts down when that has not been done.
  ~TAppCore();
  TAppCore(const TAppCore&) = delete;
  TAppCore& operator=(const TAppCore&) = delete;

  // The log ("yyyy-mm-dd hh:nn:ss.zzz" time stamps) and "软件正在初始化......"; the folders, made when
  // missing; the as-run record opened; the music mode and indexes reset; the players, logged "播放引擎初始化成功！" or
  // "播放引擎初始化失败！"; the play policy loaded (its defaults written when missing); the music
  // folder scanned into the music list, its tag pass started and the list filled ("扫描文件用时："
  // ...); the document list read from its file when there is one; the state timer started.
  // True when the speech player is ready.
  bool Init_App();
  // The state timer stopped, the tag pass stopped and joined, the players freed (speech, music,
  // probing; a document still on air is recorded as stopped), the lists emptied, the as-run
  // record written out, and the log written out and closed. Safe to call twice.
  void Shutdown();

  TBroadcast& Broadcast() { return FBroadcast; }
  TDocList& DocList() { return FDocList; }
  TMusicList& MusicView() { return FMusicView; }
  TMusicTagPass& TagPass() { return FTagPass; }
  TMyLog* Log() { return FLog.get(); }
  TAsRunLog* AsRun() { return FAsRun.get(); }
  // What the music list's handlers work on, with the music mode in force.
  TMusicLibraryState& MusicLibrary();

 private:
  bvx::audio::AudioSystem& FSystem;
  TAppCoreOptions FOptions;
  TDocList FDocList;
  TMusicList FMusicView;
  TBroadcast FBroadcast;
  TMusicTagPass FTagPass;
  std::unique_ptr<TMyLog> FLog;
  std::unique_ptr<TAsRunLog> FAsRun;
  std::unique_ptr<TMusicLibraryState> FMusicLibrary;
  bool FStarted = false;
};
