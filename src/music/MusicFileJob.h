#pragma once
// The music folder's long operations, off the UI thread: copying chosen files or a whole folder
// into the music folder (each copy measured and tagged) and deleting every row's file. One job at
// a time runs on a thread of its own, so timers and player events on the UI thread never run in
// the middle of one; it reports its progress and can be cancelled between files.
//
// A job works on its own copy of what it was given (paths, rows) and makes its probing engine on
// its own thread, so it shares nothing with the UI thread but the log (which is thread-safe;
// OnNewLogAdd is raised on the job's thread). The per-file steps are the plain functions of
// MusicLibrary.h; the log lines and the counts are theirs, in the same order.

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>

class QThread;
class TBAudioEngine;
class TMusicList;
struct TMusicLibraryState;

namespace bvx::audio {
class AudioSystem;
}

// Rescan: the music folder measured afresh, nothing copied or deleted (after "删除选中项").
enum class TMusicJobKind { AddFiles, AddDir, DeleteAll, Rescan };

// What a job is to do; the job keeps its own copy.
struct TMusicJobOrder {
  TMusicJobKind Kind = TMusicJobKind::AddFiles;
  QString MusicFolder;             // the music folder
  QStringList Sources;             // AddFiles: the chosen files
  QString ChosenDir;               // AddDir: the chosen folder
  QList<QString> RowCaptions;      // DeleteAll: each row's caption ...
  QList<QString> RowFileNames;     // ... and file, in row order
  int DeviceId = 1;                // output device of the probing engine (it never sounds)
};

// Runs one order on the job's thread: the plain steps, one file at a time.
class TMusicJobWorker : public QObject {
  Q_OBJECT

 public:
  TMusicJobWorker(bvx::audio::AudioSystem& system, TMusicJobOrder order, const std::atomic<bool>* cancel);

 public slots:
  // The job's thread only.
  void run();

 signals:
  // Before each file: how many files are done, of how many, and the one now in hand.
  void progress(int filesDone, int filesTotal, const QString& currentFile);
  // The music folder measured again after the work (when the list is to show it afresh): before
  // each file the same counts, then every path with its length text.
  void measuring(int filesDone, int filesTotal, const QString& currentFile);
  void rescanned(const QStringList& paths, const QStringList& durations);
  // At the end: files copied (or deleted), and whether the job was cancelled before its last file.
  void finished(int filesDone, bool cancelled);

 private:
  // Scans the music folder and measures every file with `player`, on the job's thread.
  void rescan(TBAudioEngine& player);

  bvx::audio::AudioSystem& FSystem;
  const TMusicJobOrder FOrder;
  const std::atomic<bool>* FCancel;
};

class TMusicFileJob : public QObject {
  Q_OBJECT

 public:
  // The jobs' probing engines are made on `system`, which outlives the job.
  explicit TMusicFileJob(bvx::audio::AudioSystem& system, QObject* parent = nullptr);
  // Cancels a job still running and waits for its thread (and its engine) to end.
  ~TMusicFileJob() override;
  TMusicFileJob(const TMusicFileJob&) = delete;
  TMusicFileJob& operator=(const TMusicFileJob&) = delete;

  // UI thread. "添加文件": starts copying the chosen files into the music folder (as
  // Add_Files_To_Music). False, and nothing starts, when nothing was chosen or a job runs.
  bool StartAddFiles(const QString& musicFolder, const QStringList& chosenFiles, int deviceId = 1);
  // UI thread. "添加目录": starts scanning the chosen folder and copying what it finds (as
  // Add_Dir_To_Music). False, silently, when nothing or the root was chosen, or a job runs.
  bool StartAddDir(const QString& musicFolder, const QString& chosenDir, int deviceId = 1);
  // UI thread. "删除所有项", after the operator agreed: starts deleting the file of every row of
  // the view that has a record (as Delete_All_Music). False when the view is empty or a job runs.
  bool StartDeleteAll(const TMusicList& view, const QString& musicFolder);

  // UI thread. Measures the music folder afresh for the list (Rescanned and its lists follow with
  // Finished). False when a job runs.
  bool StartRescan(const QString& musicFolder, int deviceId = 1);

  // UI thread. Asks the job to stop after the file in hand; returns at once (Finished follows).
  void Cancel();
  // UI thread. Waits up to `timeoutMs` for the job to end; true when none runs any more.
  bool Wait(int timeoutMs);
  bool IsRunning() const;
  TMusicJobKind Kind() const { return FKind; }

 // After Finished: whether the job measured the music folder again, and what it found (paths in scan
  // order, each with its length text). UI thread.
  bool Rescanned() const { return FRescanned; }
  const QStringList& RescannedPaths() const { return FRescanPaths; }
  const QStringList& RescannedDurations() const { return FRescanDurations; }

 signals:
  // Raised on the UI thread, for the window's progress display.
  void Progress(int filesDone, int filesTotal, const QString& currentFile);
  // Raised on the UI thread while the job measures the music folder after its work.
  void Measuring(int filesDone, int filesTotal, const QString& currentFile);
  // Raised on the UI thread when the job has ended (by itself or cancelled).
  void Finished(TMusicJobKind kind, int filesDone, bool cancelled);

 private:
  bool start(TMusicJobOrder order);
  void join();

  QThread* FThread = nullptr;
  bvx::audio::AudioSystem& FSystem;
  TMusicJobKind FKind = TMusicJobKind::AddFiles;
  std::atomic<bool> FCancel{false};
  bool FRescanned = false;
  QStringList FRescanPaths;
  QStringList FRescanDurations;
};

// The window's side of a finished job (UI thread): after a copy that copied at least one file the
// music folder is rescanned; after deleting all, the rows are removed, or, when the operator
// cancelled part-way, the folder is rescanned to show what is left; a rescan job's result is shown
// as it is. With the job given, the
// rescan takes what the job measured on its own thread, so the UI thread measures nothing.
void Music_Job_Finished(TMusicLibraryState& state, TMusicJobKind kind, int filesDone, bool cancelled,
                        const TMusicFileJob* job = nullptr);
