#pragma once
// The start-up tag pass: every music file is measured and tagged once, on a thread of its own, so
// that the program starts at once however many files the music folder holds.
//
// The pass shares nothing with the UI thread: it works on its own copy of the paths with its own
// probing engine (and so its own tag object), made and destroyed on its own thread. It checks a
// stop flag between files, and the owner stops and joins it before the players are released.

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>

class QThread;
class TBAudioEngine;
struct TMusicLibraryState;

namespace bvx::audio {
class AudioSystem;
}

// Runs on the pass's thread: makes the probing engine there, tags every path, then reports.
class TTagPassWorker : public QObject {
  Q_OBJECT

 public:
  TTagPassWorker(bvx::audio::AudioSystem& system, QStringList paths, QString musicFolder, int deviceId,
                 const std::atomic<bool>* stop);

 public slots:
  // The pass's thread only.
  void run();

 signals:
  // Before each file: how many are done, of how many, and the one now in hand.
  void progress(int filesDone, int filesTotal, const QString& currentFile);
  // How many files were handled, and whether the pass was stopped before the last one.
  void finished(int filesHandled, bool stopped);

 private:
  bvx::audio::AudioSystem& FSystem;
  const QStringList FPaths;
  const QString FMusicFolder;
  const int FDeviceId;
  const std::atomic<bool>* FStop;
};

class TMusicTagPass : public QObject {
  Q_OBJECT

 public:
  // The pass's probing engine is made on `system`, which outlives the pass.
  explicit TMusicTagPass(bvx::audio::AudioSystem& system, QObject* parent = nullptr);
  // Stops and joins a pass still running.
  ~TMusicTagPass() override;
  TMusicTagPass(const TMusicTagPass&) = delete;
  TMusicTagPass& operator=(const TMusicTagPass&) = delete;

  // UI thread. Starts the pass over a copy of `paths`, tagging only files that lie inside
  // `musicFolder` (every link followed); its probing engine uses output device `deviceId` (it only
  // opens and measures files, it never sounds). False when a pass is running.
  bool Start(const QStringList& paths, const QString& musicFolder, int deviceId = 1);
  // UI thread. Asks the pass to stop after the file in hand and waits until its thread has ended
  // (and its engine is gone). Does nothing when no pass runs.
  void Stop();
  // UI thread. Waits up to `timeoutMs` for the pass to end by itself; true when it has.
  bool Wait(int timeoutMs);
  bool IsRunning() const;

 signals:
  // Raised on the UI thread while the pass works, for the window's progress display.
  void Progress(int filesDone, int filesTotal, const QString& currentFile);
  // Raised on the UI thread when the pass ends (by itself or stopped).
  void Finished(int filesHandled, bool stopped);

 private:
  void join();

  bvx::audio::AudioSystem& FSystem;
  QThread* FThread = nullptr;
  std::atomic<bool> FStop{false};
};

// Start-up steps of the music library, on the UI thread, after the players exist: scans the music
// folder into MusicList, starts the tag pass over a copy of it, then fills the music list from
// MusicList with the probing engine and logs "扫描文件用时：" + the milliseconds + "毫秒".
// Returns the milliseconds of the fill.
qint64 Start_Music_Library(TMusicLibraryState& state, TMusicTagPass& pass, int deviceId = 1);
