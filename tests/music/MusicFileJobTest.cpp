// The music folder's copy and delete jobs on their own thread: progress, cancelling part-way, the
// same log lines in the same order as the plain steps, and the window's side when a job ends.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <mutex>

#include "AudioFiles.h"
#include "MusicTestSupport.h"
#include "TestSupport.h"
#include "apetag/APEv2Tag.h"
#include "common/FileNames.h"
#include "common/MusicFiles.h"
#include "music/MusicFileJob.h"
#include "music/MusicLibrary.h"

using namespace bvx::test;
using bvx::test::audio::AudioType;
using bvx::test::audio::Signal;

namespace {

QString tone(double seconds) {
  QString error;
  const QString path = bvx::test::audio::audioFile(AudioType::Wav, Signal().tone(seconds), &error);
  EXPECT_FALSE(path.isEmpty()) << error.toStdString();
  return path;
}

bool hasStartPoint(const QString& file) {
  TAPEv2Tag tag;
  return tag.LoadFromFile(file) == APE_OK && tag.FrameExists(QStringLiteral("SPONIT")) >= 0;
}

// The log lines of the test, with the thread each came from.
class ThreadLog {
 public:
  ThreadLog() : FLog({}, {}, makeTempDir(QStringLiteral("log"))) {
    FLog.SetShowTime(false);
    const QString marker = LogTypeMarker(Log_Info);
    FLog.SetOnNewLogAdd([this, marker](const QString& line, TLogType) {
      std::lock_guard guard(FLock);
      FLines.append(line.startsWith(marker) ? line.mid(marker.size()) : line);
      FThreads.append(QThread::currentThread());
    });
    SetAppLog(&FLog);
  }
  ~ThreadLog() { SetAppLog(nullptr); }
  QStringList lines() const {
    std::lock_guard guard(FLock);
    return FLines;
  }
  bool allFrom(QThread* thread) const {
    std::lock_guard guard(FLock);
    for (QThread* t : FThreads)
      if (t != thread) return false;
    return true;
  }
  bool noneFrom(QThread* thread) const {
    std::lock_guard guard(FLock);
    return !FThreads.contains(thread);
  }
  void clear() {
    std::lock_guard guard(FLock);
    FLines.clear();
    FThreads.clear();
  }

 private:
  TMyLog FLog;
  mutable std::mutex FLock;
  QStringList FLines;
  QList<QThread*> FThreads;
};

// What a job reported on the UI thread, for as long as this object lives: a job outliving it
// reports to nobody.
struct Reports {
  explicit Reports(TMusicFileJob& job) {
    QObject::connect(&job, &TMusicFileJob::Progress, &context, [this](int done, int total, const QString& file) {
      progress.append({done, total, file});
    });
    QObject::connect(&job, &TMusicFileJob::Finished, &context, [this](TMusicJobKind kind, int done, bool cancelled) {
      finished.append({kind, done, cancelled});
    });
  }
  QObject context;
  // Runs the UI thread's events until the job has reported its end.
  bool waitForEnd(int timeoutMs = 120000) {
    QElapsedTimer clock;
    clock.start();
    while (finished.isEmpty() && clock.elapsed() < timeoutMs) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      QThread::msleep(2);
    }
    return !finished.isEmpty();
  }
  struct Step {
    int done;
    int total;
    QString file;
    bool operator==(const Step&) const = default;
  };
  struct End {
    TMusicJobKind kind;
    int done;
    bool cancelled;
  };
  QList<Step> progress;
  QList<End> finished;
};

struct Library {
  TMusicList view;
  QStringList musicList;
  QStringList randomList;
  std::unique_ptr<TBAudioEngine> player = makeProbingEngine();
  QString folder = makeTempDir(QStringLiteral("Music")) + QLatin1Char('/');
  TMusicLibraryState state{view, musicList, randomList, player.get(), folder, true};
};

}  // namespace

TEST(MusicFileJob, ACopyRunsOffTheUiThreadWithTheSameLogLinesAndItsProgress) {
  Library lib;
  const QString source = makeTempDir(QStringLiteral("src"));
  const QString a = copyTo(tone(1.0), source, QStringLiteral("a.wav"));
  const QString b = copyTo(tone(2.0), source, QStringLiteral("b.wav"));
  const QString missing = source + QStringLiteral("/gone.wav");
  ThreadLog log;

  TMusicFileJob job(nullAudio());
  Reports reports(job);
  ASSERT_TRUE(job.StartAddFiles(lib.folder, {a, missing, b}));
  EXPECT_FALSE(job.StartAddFiles(lib.folder, {a}));  // one job at a time
  ASSERT_TRUE(reports.waitForEnd());
  EXPECT_EQ(reports.progress, (QList<Reports::Step>{{0, 3, a}, {1, 3, missing}, {2, 3, b}}));
  ASSERT_EQ(reports.finished.size(), 1);
  EXPECT_EQ(reports.finished[0].kind, TMusicJobKind::AddFiles);
  EXPECT_EQ(reports.finished[0].done, 2);
  EXPECT_FALSE(reports.finished[0].cancelled);
  const QStringList expected{QStringLiteral("拷贝文件：%1 到音乐库成功！").arg(a),
                             QStringLiteral("拷贝文件：%1 到音乐库失败").arg(missing),
                             QStringLiteral("拷贝文件：%1 到音乐库成功！").arg(b),
                             QStringLiteral("总计拷贝了：2 个文件到音乐库")};
  EXPECT_EQ(log.lines(), expected);
  EXPECT_TRUE(log.noneFrom(QThread::currentThread()));
  // Tagged by the job's own engine.
  EXPECT_TRUE(hasStartPoint(lib.folder + QStringLiteral("a.wav")));
  EXPECT_TRUE(hasStartPoint(lib.folder + QStringLiteral("b.wav")));

  // The window's side: the job measured the music folder afresh on its own thread, and the list
  // shows the copies with their lengths, as a rescan on the UI thread would.
  ASSERT_TRUE(job.Rescanned());
  QStringList scanned;
  FindMusicFiles(lib.folder, scanned);
  EXPECT_EQ(job.RescannedPaths(), scanned);
  Music_Job_Finished(lib.state, TMusicJobKind::AddFiles, 2, false, &job);
  ASSERT_EQ(lib.view.Count(), 2);
  EXPECT_EQ(lib.musicList, scanned);
  for (int i = 0; i < lib.view.Count(); ++i) {
    EXPECT_EQ(lib.view.Row(i).SubItem, Get_Music_Duration(lib.player.get(), scanned[i]));
  }
  EXPECT_NE(lib.view.Row(0).SubItem, QStringLiteral("00:00"));
  // Without the job's measurements the UI thread rescans.
  Music_Job_Finished(lib.state, TMusicJobKind::AddFiles, 2, false);
  EXPECT_EQ(lib.view.Count(), 2);
  // A rescan alone (after a single row was deleted) measures and copies nothing else.
  {
    Reports rescan(job);
    log.clear();
    ASSERT_TRUE(job.StartRescan(lib.folder));
    ASSERT_TRUE(rescan.waitForEnd());
    EXPECT_EQ(rescan.finished[0].kind, TMusicJobKind::Rescan);
    ASSERT_TRUE(job.Rescanned());
    EXPECT_EQ(job.RescannedPaths(), scanned);
    EXPECT_TRUE(log.lines().isEmpty());
    lib.view.Clear();
    Music_Job_Finished(lib.state, TMusicJobKind::Rescan, 0, false, &job);
    EXPECT_EQ(lib.view.Count(), 2);
  }

  // The plain steps log the very same lines, and let no event of the UI thread run meanwhile.
  log.clear();
  bool timerRan = false;
  QTimer::singleShot(0, [&] { timerRan = true; });
  EXPECT_TRUE(Add_Files_To_Music(lib.folder, {a, missing, b}, lib.player.get()));
  EXPECT_FALSE(timerRan);
  EXPECT_EQ(log.lines(), expected);
  EXPECT_TRUE(log.allFrom(QThread::currentThread()));
  QCoreApplication::processEvents();
  EXPECT_TRUE(timerRan);

  // Nothing chosen, the root, or a folder without music: nothing starts, or nothing is logged.
  log.clear();
  EXPECT_FALSE(job.StartAddFiles(lib.folder, {}));
  EXPECT_FALSE(job.StartAddDir(lib.folder, QString()));
  EXPECT_FALSE(job.StartAddDir(lib.folder, QStringLiteral("/")));
  Reports empty(job);
  ASSERT_TRUE(job.StartAddDir(lib.folder, makeTempDir(QStringLiteral("nomusic"))));
  ASSERT_TRUE(empty.waitForEnd());
  EXPECT_EQ(empty.finished[0].done, 0);
  EXPECT_TRUE(log.lines().isEmpty());
}

TEST(MusicFileJob, ACopyCancelledPartWayStopsBetweenFiles) {
  Library lib;
  const QString album = makeTempDir(QStringLiteral("album"));
  const QString wav = tone(1.0);
  const int files = 120;
  for (int i = 0; i < files; ++i) copyTo(wav, album, QStringLiteral("%1.wav").arg(i, 3, 10, QLatin1Char('0')));
  ThreadLog log;

  TMusicFileJob job(nullAudio());
  Reports reports(job);
  QObject::connect(&job, &TMusicFileJob::Progress, [&job](int done, int, const QString&) {
    if (done >= 1) job.Cancel();
  });
  ASSERT_TRUE(job.StartAddDir(lib.folder, album));
  ASSERT_TRUE(reports.waitForEnd());
  ASSERT_EQ(reports.finished.size(), 1);
  EXPECT_TRUE(reports.finished[0].cancelled);
  const int copied = reports.finished[0].done;
  EXPECT_GE(copied, 1);
  EXPECT_LT(copied, files);
  // Every file copied is whole and tagged, and the lines are the copied ones, then the total.
  QStringList inFolder;
  FindMusicFiles(lib.folder, inFolder);
  EXPECT_EQ(inFolder.size(), copied);
  for (const QString& file : inFolder) EXPECT_TRUE(hasStartPoint(file)) << file.toStdString();
  const QStringList lines = log.lines();
  ASSERT_EQ(lines.size(), copied + 1);
  for (int i = 0; i < copied; ++i) EXPECT_TRUE(lines[i].endsWith(QStringLiteral("到音乐库成功！"))) << i;
  EXPECT_EQ(lines.last(), QStringLiteral("总计拷贝了：%1 个文件到音乐库").arg(copied));
  Music_Job_Finished(lib.state, TMusicJobKind::AddDir, copied, true);
  EXPECT_EQ(lib.view.Count(), copied);

  // A job still running when its owner goes is stopped and waited for.
  auto second = std::make_unique<TMusicFileJob>(nullAudio());
  ASSERT_TRUE(second->StartAddDir(makeTempDir(QStringLiteral("Music2")), album));
  QThread::msleep(50);
  QElapsedTimer stopping;
  stopping.start();
  second.reset();
  EXPECT_LT(stopping.elapsed(), 5000);
}

TEST(MusicFileJob, DeletingAllRunsOffTheUiThreadWithTheSameLogLines) {
  Library lib;
  const QString wav = tone(1.0);
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) copyTo(wav, lib.folder, QString::fromLatin1(name));
  Rescan_Music_Folder(lib.view, lib.folder, lib.musicList, lib.player.get());
  ASSERT_EQ(lib.view.Count(), 3);
  QFile::remove(lib.folder + QStringLiteral("b.wav"));  // already gone: logged as failed
  QStringList expected;
  QList<Reports::Step> steps;
  for (int i = 0; i < lib.view.Count(); ++i) {
    const QString caption = lib.view.Row(i).Caption;
    expected << QStringLiteral("删除文件：") + caption + (caption == QStringLiteral("b.wav") ? QStringLiteral(" 失败") : QString());
    steps.append({i, 3, lib.view.Row(i).Data->FileName});
  }
  expected << QStringLiteral("总计删除：2 个文件");
  ThreadLog log;

  TMusicFileJob job(nullAudio());
  Reports reports(job);
  EXPECT_FALSE(job.StartDeleteAll(TMusicList(), lib.folder));  // an empty list: nothing
  ASSERT_TRUE(job.StartDeleteAll(lib.view, lib.folder));
  ASSERT_TRUE(reports.waitForEnd());
  EXPECT_EQ(reports.progress, steps);
  EXPECT_EQ(reports.finished[0].kind, TMusicJobKind::DeleteAll);
  EXPECT_EQ(reports.finished[0].done, 2);
  EXPECT_EQ(log.lines(), expected);
  EXPECT_TRUE(log.noneFrom(QThread::currentThread()));
  QStringList left;
  FindMusicFiles(lib.folder, left);
  EXPECT_TRUE(left.isEmpty());
  EXPECT_EQ(lib.view.Count(), 3);  // the rows go when the window hears of the end
  Music_Job_Finished(lib.state, TMusicJobKind::DeleteAll, 2, false);
  EXPECT_EQ(lib.view.Count(), 0);
}
