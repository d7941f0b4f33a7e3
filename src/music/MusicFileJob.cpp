#include "music/MusicFileJob.h"

#include <QThread>

#include "audio/BAudioEngine.h"
#include "common/MusicFiles.h"
#include "common/Paths.h"
#include "music/MusicLibrary.h"

TMusicJobWorker::TMusicJobWorker(bvx::audio::AudioSystem& system, TMusicJobOrder order,
                                 const std::atomic<bool>* cancel)
    : FSystem(system), FOrder(std::move(order)), FCancel(cancel) {}

void TMusicJobWorker::run() {
  int done = 0;
  bool cancelled = false;
  const auto cancelRequested = [this] { return FCancel->load(std::memory_order_relaxed); };
  if (FOrder.Kind == TMusicJobKind::DeleteAll) {
    const int total = static_cast<int>(FOrder.RowFileNames.size());
    for (int i = 0; i < total; ++i) {
      if (cancelRequested()) {
        cancelled = true;
        break;
      }
      emit progress(i, total, FOrder.RowFileNames.at(i));
      if (Delete_Music_Row(FOrder.RowCaptions.at(i), FOrder.RowFileNames.at(i), FOrder.MusicFolder)) ++done;
    }
    Log_Music_Delete_Total(done);
    if (cancelled) {
      // What is left is shown afresh.
      TBAudioEngine player(nullptr, FSystem);
      player.SetName(QStringLiteral("PLAYER_INFO"));
      player.SetInfo(QStringLiteral("音频信息"));
      player.Init_Player(FOrder.DeviceId, 3);
      rescan(player);
    }
    emit finished(done, cancelled);
    return;
  }

  if (FOrder.Kind == TMusicJobKind::Rescan) {
    TBAudioEngine player(nullptr, FSystem);
    player.SetName(QStringLiteral("PLAYER_INFO"));
    player.SetInfo(QStringLiteral("音频信息"));
    player.Init_Player(FOrder.DeviceId, 3);
    rescan(player);
    emit finished(0, false);
    return;
  }

  QStringList sources = FOrder.Sources;
  if (FOrder.Kind == TMusicJobKind::AddDir) {
    FindMusicFiles(FOrder.ChosenDir, sources);
    // A folder without music: nothing, silently.
    if (sources.isEmpty()) {
      emit finished(0, false);
      return;
    }
  }
  const int total = static_cast<int>(sources.size());
  {
    // Made here, so the engine and everything it owns belong to this thread and are gone before
    // the thread ends; it only opens and measures the copies.
    TBAudioEngine player(nullptr, FSystem);
    player.SetName(QStringLiteral("PLAYER_INFO"));
    player.SetInfo(QStringLiteral("音频信息"));
    player.Init_Player(FOrder.DeviceId, 3);
    for (int i = 0; i < total; ++i) {
      if (cancelRequested()) {
        cancelled = true;
        break;
      }
      emit progress(i, total, sources.at(i));
      if (Copy_File_To_Music(FOrder.MusicFolder, sources.at(i), &player)) ++done;
    }
    Log_Music_Copy_Total(done);
    // A folder of thousands of files takes seconds to measure: done here, not on the UI thread.
    if (done > 0) rescan(player);
  }
  emit finished(done, cancelled);
}

void TMusicJobWorker::rescan(TBAudioEngine& player) {
  QStringList paths;
  FindMusicFiles(FOrder.MusicFolder, paths);
  QStringList durations;
  durations.reserve(paths.size());
  const int total = static_cast<int>(paths.size());
  for (int i = 0; i < total; ++i) {
    emit measuring(i, total, paths.at(i));
    durations.append(Get_Music_Duration(&player, paths.at(i)));
  }
  emit rescanned(paths, durations);
}

TMusicFileJob::TMusicFileJob(bvx::audio::AudioSystem& system, QObject* parent) : QObject(parent), FSystem(system) {}

TMusicFileJob::~TMusicFileJob() {
  if (!FThread) return;
  FCancel.store(true);
  join();
}

bool TMusicFileJob::StartAddFiles(const QString& musicFolder, const QStringList& chosenFiles, int deviceId) {
  if (chosenFiles.isEmpty()) return false;
  TMusicJobOrder order;
  order.Kind = TMusicJobKind::AddFiles;
  order.MusicFolder = musicFolder;
  order.Sources = chosenFiles;
  order.DeviceId = deviceId;
  return start(std::move(order));
}

bool TMusicFileJob::StartAddDir(const QString& musicFolder, const QString& chosenDir, int deviceId) {
  // Nothing chosen, or the root of the file system (a drive's root there): nothing, silently.
  if (!IsUsableFolder(chosenDir)) return false;
  TMusicJobOrder order;
  order.Kind = TMusicJobKind::AddDir;
  order.MusicFolder = musicFolder;
  order.ChosenDir = chosenDir;
  order.DeviceId = deviceId;
  return start(std::move(order));
}

bool TMusicFileJob::StartRescan(const QString& musicFolder, int deviceId) {
  TMusicJobOrder order;
  order.Kind = TMusicJobKind::Rescan;
  order.MusicFolder = musicFolder;
  order.DeviceId = deviceId;
  return start(std::move(order));
}

bool TMusicFileJob::StartDeleteAll(const TMusicList& view, const QString& musicFolder) {
  if (view.Count() == 0) return false;
  TMusicJobOrder order;
  order.Kind = TMusicJobKind::DeleteAll;
  order.MusicFolder = musicFolder;
  for (int i = 0; i < view.Count(); ++i) {
    const TBGMItem* record = view.Row(i).Data.get();
    if (!record) continue;
    order.RowCaptions.append(record->Caption);
    order.RowFileNames.append(record->FileName);
  }
  return start(std::move(order));
}

bool TMusicFileJob::start(TMusicJobOrder order) {
  if (FThread) {
    if (!FThread->isFinished()) return false;
    join();
  }
  FCancel.store(false);
  FKind = order.Kind;
  FRescanned = false;
  FRescanPaths.clear();
  FRescanDurations.clear();
  FThread = new QThread();
  FThread->setObjectName(QStringLiteral("MusicFileJob"));
  auto* worker = new TMusicJobWorker(FSystem, std::move(order), &FCancel);
  worker->moveToThread(FThread);
  const TMusicJobKind kind = FKind;
  connect(FThread, &QThread::started, worker, &TMusicJobWorker::run);
  connect(worker, &TMusicJobWorker::progress, this, &TMusicFileJob::Progress, Qt::QueuedConnection);
  connect(worker, &TMusicJobWorker::measuring, this, &TMusicFileJob::Measuring, Qt::QueuedConnection);
  // Queued from the same thread as Finished, so it arrives first.
  connect(
      worker, &TMusicJobWorker::rescanned, this,
      [this](const QStringList& paths, const QStringList& durations) {
        FRescanned = true;
        FRescanPaths = paths;
        FRescanDurations = durations;
      },
      Qt::QueuedConnection);
  connect(
      worker, &TMusicJobWorker::finished, this,
      [this, kind](int filesDone, bool cancelled) { emit Finished(kind, filesDone, cancelled); },
      Qt::QueuedConnection);
  // Direct: the thread must end even when the UI thread is blocked waiting for it.
  connect(worker, &TMusicJobWorker::finished, FThread, &QThread::quit, Qt::DirectConnection);
  connect(FThread, &QThread::finished, worker, &QObject::deleteLater);
  FThread->start();
  return true;
}

void TMusicFileJob::Cancel() { FCancel.store(true); }

bool TMusicFileJob::Wait(int timeoutMs) {
  if (!FThread) return true;
  if (!FThread->wait(QDeadlineTimer(timeoutMs))) return false;
  join();
  return true;
}

bool TMusicFileJob::IsRunning() const { return FThread && !FThread->isFinished(); }

void TMusicFileJob::join() {
  FThread->quit();
  FThread->wait();
  // The worker was handed to deleteLater on its own thread's end; it goes with the thread's last
  // events here.
  delete FThread;
  FThread = nullptr;
}

void Music_Job_Finished(TMusicLibraryState& state, TMusicJobKind kind, int filesDone, bool cancelled,
                        const TMusicFileJob* job) {
  const auto rescan = [&] {
    if (job && job->Rescanned()) {
      state.MusicList = job->RescannedPaths();
      Fill_Music_List_Measured(state.View, state.MusicList, job->RescannedDurations());
    } else {
      Rescan_Music_Folder(state.View, state.AppMp3Path, state.MusicList, state.Player_Info);
    }
  };
  switch (kind) {
    case TMusicJobKind::AddFiles:
    case TMusicJobKind::AddDir:
      if (filesDone > 0) rescan();
      break;
    case TMusicJobKind::DeleteAll:
      if (cancelled) {
        rescan();
      } else {
        state.View.Clear();
      }
      break;
    case TMusicJobKind::Rescan:
      rescan();
      break;
  }
}
