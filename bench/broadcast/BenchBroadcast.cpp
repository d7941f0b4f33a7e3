// The broadcast's figures, measured on brondavox-cli as a shop would run it, over 5 documents and
// 50 music tracks in a private home:
//   - `broadcast --simulate 86400` beside `--simulate 3600`: wall time and peak memory (memory must
//     not grow with the simulated time; the day should take well under 30 s);
//   - `broadcast --output null` in real time: the CPU of one core, and the largest lateness of a
//     document's start against its due second (from the as-run record).
//
// usage: bench_broadcast [--realtime-seconds N] [--keep DIR]   (default 60 s; DIR keeps the home)

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "AudioFiles.h"
#include "app/Folders.h"
#include "app/PlayPolicyStore.h"
#include "common/Guid.h"
#include "documents/DocumentList.h"
#include "scheduler/PublicVar.h"

extern char** environ;

namespace {

namespace fixtures = bvx::test::audio;

struct RunFigures {
  double wallSeconds = 0;
  double cpuSeconds = 0;
  long peakKiB = 0;
  int status = -1;
};

// Runs the tool with `args`; stops it with SIGTERM after `stopAfterMs` (< 0: runs to its end).
RunFigures runTool(const QStringList& args, qint64 stopAfterMs = -1) {
  RunFigures figures;
  QList<QByteArray> bytes{QByteArray(BRONDAVOX_CLI_PATH)};
  for (const QString& arg : args) bytes.append(arg.toUtf8());
  std::vector<char*> argv;
  for (QByteArray& b : bytes) argv.push_back(b.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  QElapsedTimer wall;
  wall.start();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return figures;
  posix_spawn_file_actions_destroy(&actions);
  // The child's own peak (VmHWM of its process image), read while it runs: the rusage of a
  // spawned child also counts the parent's memory at the spawn.
  const QString statusPath = QStringLiteral("/proc/%1/status").arg(pid);
  int status = 0;
  rusage usage{};
  bool stopSent = false;
  for (;;) {
    QFile procStatus(statusPath);
    if (procStatus.open(QIODevice::ReadOnly)) {
      for (const QByteArray& line : procStatus.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) figures.peakKiB = std::max(figures.peakKiB, line.mid(6).trimmed().split(' ').front().toLong());
      }
    }
    if (::wait4(pid, &status, WNOHANG, &usage) == pid) break;
    if (stopAfterMs >= 0 && !stopSent && wall.elapsed() >= stopAfterMs) {
      ::kill(pid, SIGTERM);
      stopSent = true;
    }
    ::usleep(20000);
  }
  figures.wallSeconds = static_cast<double>(wall.nsecsElapsed()) / 1e9;
  figures.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  figures.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return figures;
}

// 5 documents (16 kHz mono, 8 to 16 s of a voice-like sound) and 50 tracks (44.1 kHz stereo, one
// to three minutes of tones), the list file, and the policy: a document every 30 s, all in turn.
bool makeHome(const QString& root) {
  qputenv("BRONDAVOX_HOME", (root + QStringLiteral("/home")).toUtf8());
  qputenv("BRONDAVOX_DOCS", (root + QStringLiteral("/docs")).toUtf8());
  qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toUtf8());
  qputenv("XDG_DATA_HOME", (root + QStringLiteral("/data")).toUtf8());
  TPublicVar folders;
  Init_Folders(folders);
  TDocList list;
  for (int i = 0; i < 5; ++i) {
    TPeddleItem item;
    item.SetsGUID(NewGuidString());
    item.SetDocTitle(QStringLiteral("促销广告%1").arg(i + 1));
    fixtures::Signal voice(16000, 1);
    voice.speech(8.0 + 2 * i, 0.5, 200.0 + 20 * i);
    if (!fixtures::writeAudioFile(DocumentFilePath(folders.AppWavPath, item, QStringLiteral(".wav")),
                                  fixtures::AudioType::Wav, voice)) {
      return false;
    }
    Add_Peddle_List(list, item);
  }
  if (!Save_Peddle_List(list, folders.AppListDoc)) return false;
  for (int i = 0; i < 50; ++i) {
    fixtures::Signal music(44100, 2);
    music.tone(60.0 + (i * 37) % 120, 0.4, 220.0 + 11 * i);
    if (!fixtures::writeAudioFile(folders.AppMp3Path + QStringLiteral("track%1.wav").arg(i, 2, 10, QLatin1Char('0')),
                                  fixtures::AudioType::Wav, music)) {
      return false;
    }
  }
  TPlayPolicySetup policy;
  policy.DocTimeInterval = true;
  policy.DocIntervalSec = 30;
  policy.DocPlayMode = 2;
  return Save_Play_Policy(policy);
}

// The largest lateness, in ms, of a timed start in the as-run files of the home.
long long largestLatenessMs(const QString& root, int* documents) {
  long long largest = 0;
  *documents = 0;
  const QDir logs(root + QStringLiteral("/home/Log"));
  for (const QString& name : logs.entryList({QStringLiteral("asrun-*.tsv")}, QDir::Files)) {
    QFile file(logs.filePath(name));
    if (!file.open(QIODevice::ReadOnly)) continue;
    bool header = true;
    for (const QByteArray& line : file.readAll().split('\n')) {
      const QList<QByteArray> fields = line.split('\t');
      if (header || fields.size() < 6) {
        header = false;
        continue;
      }
      ++*documents;
      const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");
      const QDateTime due = QDateTime::fromString(QString::fromUtf8(fields[0]), format);
      const QDateTime start = QDateTime::fromString(QString::fromUtf8(fields[1]), format);
      if (due.isValid() && start.isValid()) largest = std::max(largest, static_cast<long long>(due.msecsTo(start)));
    }
  }
  return largest;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int realtimeSeconds = 60;
  QString keep;
  const QStringList args = app.arguments();
  for (qsizetype i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == QLatin1String("--realtime-seconds")) realtimeSeconds = args[++i].toInt();
    else if (args[i] == QLatin1String("--keep")) keep = args[++i];
  }
  QTemporaryDir temporary;
  const QString root = keep.isEmpty() ? temporary.path() : keep;
  QDir().mkpath(root);
  std::printf("making the home (5 documents, 50 tracks) in %s ...\n", qPrintable(root));
  if (!makeHome(root)) {
    std::fprintf(stderr, "could not make the home\n");
    return 1;
  }
  // Tag every track first, as the start-up's tag pass would on the first start, so the runs
  // below measure the broadcast alone.
  QStringList tagArgs{QStringLiteral("tag")};
  for (const QString& name : QDir(root + QStringLiteral("/home/Music")).entryList(QDir::Files)) {
    tagArgs.append(root + QStringLiteral("/home/Music/") + name);
  }
  runTool(tagArgs);

  const RunFigures hour = runTool({QStringLiteral("broadcast"), QStringLiteral("--simulate"), QStringLiteral("3600"),
                                   QStringLiteral("--output"), QStringLiteral("null")});
  const RunFigures day = runTool({QStringLiteral("broadcast"), QStringLiteral("--simulate"), QStringLiteral("86400"),
                                  QStringLiteral("--output"), QStringLiteral("null")});
  std::printf("simulated 1 h:  %7.2f s wall, %6ld KiB peak memory (exit %d)\n", hour.wallSeconds, hour.peakKiB, hour.status);
  std::printf("simulated 24 h: %7.2f s wall, %6ld KiB peak memory (exit %d)\n", day.wallSeconds, day.peakKiB, day.status);
  std::printf("day / hour: wall x%.2f, peak memory x%.2f (target: the day under 30 s, memory flat)\n",
              day.wallSeconds / std::max(hour.wallSeconds, 1e-9),
              static_cast<double>(day.peakKiB) / std::max<long>(hour.peakKiB, 1));

  // Real time: a document every 10 s, so the run sees several.
  QDir(root + QStringLiteral("/home/Log")).removeRecursively();
  TPlayPolicySetup policy;
  policy.DocIntervalSec = 10;
  policy.DocPlayMode = 2;
  Save_Play_Policy(policy);
  const RunFigures real = runTool({QStringLiteral("broadcast"), QStringLiteral("--output"), QStringLiteral("null")},
                                  static_cast<qint64>(realtimeSeconds) * 1000);
  int documents = 0;
  const long long latenessMs = largestLatenessMs(root, &documents);
  std::printf("real time, %d s on the null output: CPU %.2f %% of one core, %d documents, largest start lateness "
              "%lld ms (target under 50 ms)\n",
              realtimeSeconds, 100.0 * real.cpuSeconds / std::max(real.wallSeconds, 1e-9), documents, latenessMs);
  return 0;
}
