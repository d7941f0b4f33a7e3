// Benchmark of the music library at start-up, over 1,000 generated music files of the seven
// types (30 to 60 s each, in a folder with subfolders):
//   1. the start-up steps with every file untagged: the list fill on this thread while the tag
//      pass runs on its own (the fill must stay under 2 s), then the whole pass, in files per
//      second;
//   2. the fill again over the 1,000 tagged files, beside ffprobe run once per file;
//   3. a second pass, which finds every file tagged.
// Usage: bench_music [--files N] [--work DIR] [--keep] [--fill-only] [--no-ffprobe]
// The sources (28 files) are generated once into DIR/sources and reused; the 1,000 copies are made
// afresh each run and removed after it unless --keep. --fill-only times five fills of a music
// folder kept by an earlier run, and nothing else (for profiling the fill).

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QThread>

#include <cstdio>

#include "apetag/APEv2Tag.h"
#include "audio/AudioSystem.h"
#include "audio/BAudioEngine.h"
#include "common/Clock.h"
#include "common/MusicFiles.h"
#include "music/MusicLibrary.h"
#include "music/StartEndTags.h"
#include "music/TagPass.h"

namespace {

void say(const QString& line) {
  std::printf("%s\n", line.toUtf8().constData());
  std::fflush(stdout);
}

bool run(const QString& program, const QStringList& args, QByteArray* out = nullptr) {
  QProcess process;
  process.start(program, args);
  if (!process.waitForStarted() || !process.waitForFinished(600000)) return false;
  if (out) *out = process.readAllStandardOutput();
  return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

struct SourceType {
  const char* extension;
  QStringList encoder;  // ffmpeg output options; empty for the two made from others
};

// One source per type and length: a tone with 1.5 s of silence before and 2 s after, so the scan
// has ends to find.
QStringList makeSources(const QString& dir) {
  QDir().mkpath(dir);
  const QList<SourceType> types = {
      {"flac", {QStringLiteral("-c:a"), QStringLiteral("flac")}},
      {"ape", {}},
      {"mp3", {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-q:a"), QStringLiteral("2")}},
      {"wav", {QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")}},
      {"ogg", {QStringLiteral("-c:a"), QStringLiteral("libvorbis"), QStringLiteral("-q:a"), QStringLiteral("4")}},
      {"s48", {}},
      {"wma", {QStringLiteral("-c:a"), QStringLiteral("wmav2"), QStringLiteral("-b:a"), QStringLiteral("128k")}},
  };
  QStringList sources;
  for (int seconds : {30, 40, 50, 60}) {
    const QString base = dir + QStringLiteral("/src%1").arg(seconds);
    const QString filter =
        QStringLiteral("sine=frequency=%1:sample_rate=44100:duration=%2,adelay=1500:all=1,apad=pad_dur=2")
            .arg(220 + seconds * 3)
            .arg(seconds - 3.5);
    for (const SourceType& type : types) {
      const QString ext = QString::fromLatin1(type.extension);
      const QString path = base + QLatin1Char('.') + ext;
      sources << path;
      if (QFileInfo(path).size() > 0) continue;
      bool made = false;
      if (ext == QStringLiteral("ape")) {
        const QString wav = base + QStringLiteral(".wav");
        made = (QFileInfo(wav).size() > 0 ||
                run(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                               QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                               filter, QStringLiteral("-ac"), QStringLiteral("2"), wav})) &&
               run(QStringLiteral("java"), {QStringLiteral("-jar"), QStringLiteral("/usr/share/java/jmac.jar"),
                                            QStringLiteral("c2"), wav, path});
      } else if (ext == QStringLiteral("s48")) {
        const QString mp3 = base + QStringLiteral(".mp3");
        made = QFileInfo(mp3).size() > 0 && QFile::copy(mp3, path);
      } else {
        made = run(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-v"), QStringLiteral("error"),
                                                         QStringLiteral("-y"), QStringLiteral("-f"),
                                                         QStringLiteral("lavfi"), QStringLiteral("-i"), filter,
                                                         QStringLiteral("-ac"), QStringLiteral("2")} +
                                                 type.encoder + QStringList{path});
      }
      if (!made) {
        say(QStringLiteral("could not make ") + path);
        return {};
      }
    }
  }
  return sources;
}

// N copies of the sources over a music folder with a few subfolders.
bool makeMusicFolder(const QString& folder, const QStringList& sources, int files, qint64* bytes) {
  QDir(folder).removeRecursively();
  *bytes = 0;
  for (int i = 0; i < files; ++i) {
    const QString sub = (i % 4 == 0) ? QString() : QStringLiteral("cd %1/").arg(i % 4);
    QDir().mkpath(folder + sub);
    const QString& source = sources[i % sources.size()];
    const QString target = folder + sub + QStringLiteral("track %1.").arg(i, 4, 10, QLatin1Char('0')) +
                           QFileInfo(source).suffix();
    if (!QFile::copy(source, target)) return false;
    *bytes += QFileInfo(target).size();
  }
  return true;
}

// Waits, keeping this thread's events going, until the pass reports its end.
int waitForPass(TMusicTagPass& pass) {
  int handled = -1;
  QEventLoop loop;
  QObject::connect(&pass, &TMusicTagPass::Finished, &loop, [&](int files, bool) {
    handled = files;
    loop.quit();
  });
  if (pass.IsRunning()) loop.exec();
  pass.Wait(-1);
  return handled;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QStringList args = QCoreApplication::arguments();
  int files = 1000;
  QString work = QDir::tempPath() + QStringLiteral("/brondavox-bench-music");
  bool keep = false;
  bool fillOnly = false;
  bool ffprobe = true;
  for (int i = 1; i < args.size(); ++i) {
    if (args[i] == QStringLiteral("--files") && i + 1 < args.size()) files = args[++i].toInt();
    else if (args[i] == QStringLiteral("--work") && i + 1 < args.size()) work = args[++i];
    else if (args[i] == QStringLiteral("--keep")) keep = true;
    else if (args[i] == QStringLiteral("--fill-only")) fillOnly = true;
    else if (args[i] == QStringLiteral("--no-ffprobe")) ffprobe = false;
    else {
      say(QStringLiteral("usage: bench_music [--files N] [--work DIR] [--keep] [--fill-only] [--no-ffprobe]"));
      return 2;
    }
  }
  say(QStringLiteral("cores: %1").arg(QThread::idealThreadCount()));

  QElapsedTimer clock;
  clock.start();
  bvx::audio::OutputChoice nullChoice;
  nullChoice.kind = bvx::audio::OutputKind::Null;
  bvx::audio::AudioSystem audio(RealClock(), nullChoice);
  if (fillOnly) {
    TBAudioEngine player(nullptr, audio);
    player.Init_Player(1, 3);
    TMusicList view;
    QStringList paths;
    FindMusicFiles(work + QStringLiteral("/Music/"), paths);
    for (int round = 0; round < 5; ++round) {
      clock.restart();
      Fill_Music_List(view, paths, &player);
      say(QStringLiteral("fill of %1 files: %2 ms").arg(view.Count()).arg(clock.elapsed()));
    }
    return 0;
  }
  const QStringList sources = makeSources(work + QStringLiteral("/sources"));
  if (sources.isEmpty()) return 1;
  say(QStringLiteral("sources: %1 files ready in %2 s").arg(sources.size()).arg(clock.elapsed() / 1000.0, 0, 'f', 1));
  const QString folder = work + QStringLiteral("/Music/");
  qint64 bytes = 0;
  if (!makeMusicFolder(folder, sources, files, &bytes)) {
    say(QStringLiteral("could not fill ") + folder);
    return 1;
  }
  say(QStringLiteral("music folder: %1 files, %2 MB, 30-60 s each, types flac ape mp3 wav ogg s48 wma")
          .arg(files)
          .arg(bytes / 1e6, 0, 'f', 0));

  TBAudioEngine player(nullptr, audio);
  player.SetName(QStringLiteral("PLAYER_INFO"));
  player.Init_Player(1, 3);
  TMusicList view;
  QStringList musicList, randomList;
  TMusicLibraryState state{view, musicList, randomList, &player, folder, true};

  // 1. Start-up over untagged files: the fill races the pass.
  TMusicTagPass pass(audio);
  clock.restart();
  const qint64 fillDuringPassMs = Start_Music_Library(state, pass);
  say(QStringLiteral("start-up fill of %1 untagged files while the tag pass runs: %2 ms (limit 2000 ms)")
          .arg(view.Count())
          .arg(fillDuringPassMs));
  const int tagged = waitForPass(pass);
  const double passSeconds = clock.elapsed() / 1000.0;
  say(QStringLiteral("tag pass over %1 untagged files: %2 s, %3 files/s")
          .arg(tagged)
          .arg(passSeconds, 0, 'f', 1)
          .arg(tagged / passSeconds, 0, 'f', 1));
  int withPoints = 0;
  for (const QString& path : musicList) {
    TAPEv2Tag tag;
    if (tag.LoadFromFile(path) == APE_OK && tag.FrameExists(SponitItemName()) >= 0) ++withPoints;
  }
  say(QStringLiteral("files carrying SPONIT afterwards: %1 of %2").arg(withPoints).arg(musicList.size()));

  // 2. The fill over tagged files, beside ffprobe once per file.
  clock.restart();
  Fill_Music_List(view, musicList, &player);
  const qint64 fillMs = clock.elapsed();
  clock.restart();
  int probed = 0;
  for (const QString& path : ffprobe ? musicList : QStringList()) {
    if (run(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                        QStringLiteral("format=duration"), QStringLiteral("-of"),
                                        QStringLiteral("csv=p=0"), path}))
      ++probed;
  }
  const qint64 ffprobeMs = clock.elapsed();
  say(QStringLiteral("fill of %1 tagged files: %2 ms (%3 files/s); ffprobe once per file: %4 ms for %5 files")
          .arg(view.Count())
          .arg(fillMs)
          .arg(view.Count() * 1000.0 / std::max<qint64>(fillMs, 1), 0, 'f', 0)
          .arg(ffprobeMs)
          .arg(probed));

  // Where the fill's time goes: one probe (open, length text, close) per file, by type.
  QMap<QString, QPair<qint64, int>> byType;
  for (const QString& path : musicList) {
    QElapsedTimer one;
    one.start();
    Get_Music_Duration(&player, path);
    auto& slot = byType[QFileInfo(path).suffix()];
    slot.first += one.nsecsElapsed();
    slot.second += 1;
  }
  QStringList perType;
  for (auto it = byType.cbegin(); it != byType.cend(); ++it)
    perType << QStringLiteral("%1 %2 ms").arg(it.key()).arg(it.value().first / 1e6 / it.value().second, 0, 'f', 2);
  say(QStringLiteral("probe time per file by type: ") + perType.join(QStringLiteral(", ")));

  // 3. The pass at the next start: every file already carries its points.
  TMusicTagPass again(audio);
  clock.restart();
  again.Start(musicList, folder);
  const int checked = waitForPass(again);
  const double againSeconds = clock.elapsed() / 1000.0;
  say(QStringLiteral("tag pass over %1 tagged files: %2 s, %3 files/s")
          .arg(checked)
          .arg(againSeconds, 0, 'f', 2)
          .arg(checked / std::max(againSeconds, 0.001), 0, 'f', 0));

  if (!keep) QDir(folder).removeRecursively();
  return 0;
}
