#include "music/TagPass.h"

#include <QElapsedTimer>
#include <QThread>

#include "audio/BAudioEngine.h"
#include "common/MusicFiles.h"
#include "log/MyLog.h"
#include "music/MusicLibrary.h"
#include "music/StartEndTags.h"

TTagPassWorker::TTagPassWorker(bvx::audio::AudioSystem& system, QStringList paths, QString musicFolder, int deviceId,
                               const std::atomic<bool>* stop)
    : FSystem(system),
      FPaths(std::move(paths)),
      FMusicFolder(std::move(musicFolder)),
      FDeviceId(deviceId),
      FStop(stop) {}

void TTagPassWorker::run() {
  int handled = 0;
  {
    // Made here, so the engine and everything it owns belong to this thread and are gone before
    // the thread ends.
    TBAudioEngine player(nullptr, FSystem);
    player.SetName(QStringLiteral("PLAYER_INFO"));
    player.SetInfo(QStringLiteral("音频信息"));
    player.Init_Player(FDeviceId, 3);
    handled = Tag_Music_Files(player, FPaths, FMusicFolder, FStop,
                              [this](int done, int total, const QString& file) { emit progress(done, total, file); });
  }
  emit finished(handled, FStop->load() && handled < FPaths.size());
}

TMusicTagPass::TMusicTagPass(bvx::audio::AudioSystem& system, QObject* parent) : QObject(parent), FSystem(system) {}

TMusicTagPass::~TMusicTagPass() { Stop(); }

bool TMusicTagPass::Start(const QStringList& paths, const QString& musicFolder, int deviceId) {
  if (FThread) {
    if (!FThread->isFinished()) return false;
    join();
  }
  FStop.store(false);
  FThread = new QThread();
  FThread->setObjectName(QStringLiteral("MusicTagPass"));
  auto* worker = new TTagPassWorker(FSystem, paths, musicFolder, deviceId, &FStop);
  worker->moveToThread(FThread);
  connect(FThread, &QThread::started, worker, &TTagPassWorker::run);
  connect(worker, &TTagPassWorker::progress, this, &TMusicTagPass::Progress, Qt::QueuedConnection);
  connect(worker, &TTagPassWorker::finished, this, &TMusicTagPass::Finished, Qt::QueuedConnection);
  // Direct: the thread must end even when the UI thread is blocked waiting for it.
  connect(worker, &TTagPassWorker::finished, FThread, &QThread::quit, Qt::DirectConnection);
  connect(FThread, &QThread::finished, worker, &QObject::deleteLater);
  // The pass decodes flat out; on a two-core shop computer it must take no time from the window
  // or the players' decoding, so it runs only when a core is otherwise idle (SCHED_IDLE on Linux).
  // Files it has not reached yet simply play whole until it does.
  FThread->start(QThread::IdlePriority);
  return true;
}

void TMusicTagPass::Stop() {
  if (!FThread) return;
  FStop.store(true);
  join();
}

bool TMusicTagPass::Wait(int timeoutMs) {
  if (!FThread) return true;
  if (!FThread->wait(QDeadlineTimer(timeoutMs))) return false;
  join();
  return true;
}

bool TMusicTagPass::IsRunning() const { return FThread && !FThread->isFinished(); }

void TMusicTagPass::join() {
  FThread->quit();
  FThread->wait();
  // The worker was handed to deleteLater on its own thread's end; the thread runs no more loop,
  // so it goes with the thread's last events here.
  delete FThread;
  FThread = nullptr;
}

qint64 Start_Music_Library(TMusicLibraryState& state, TMusicTagPass& pass, int deviceId) {
  state.MusicList.clear();
  FindMusicFiles(state.AppMp3Path, state.MusicList);
  if (!state.MusicList.isEmpty()) pass.Start(state.MusicList, state.AppMp3Path, deviceId);

  QElapsedTimer elapsed;
  elapsed.start();
  Fill_Music_List(state.View, state.MusicList, state.Player_Info);
  const qint64 ms = elapsed.elapsed();
  AppLogAdd(QStringLiteral("扫描文件用时：") + QString::number(ms) + QStringLiteral("毫秒"), Log_Info);
  return ms;
}
