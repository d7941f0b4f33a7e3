// CPU of the players while they play in real time through the desktop's sound server: 44.1 kHz
// music with a 16 kHz mono speech-like document over it every few seconds, the music sliding
// down under each document and back up after it, as the broadcast does. Beside it, ffplay
// playing the same music file alone into the same server. Both go into a private PulseAudio
// daemon with a null sink, so nothing is heard and nothing of the user's is touched.
//
// usage: bench_audio_play [--seconds N] [--runs R]   (defaults 20 s, 3 runs; the median is shown)

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include "AudioFiles.h"
#include "PulseServer.h"
#include "audio/AudioSystem.h"
#include "audio/BAudioEngine.h"
#include "common/Clock.h"

extern char** environ;

namespace {

namespace fixtures = bvx::test::audio;

double cpuSeconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop, sleeping between events, for `ms`.
void runEventsFor(qint64 ms) {
  QEventLoop loop;
  QTimer::singleShot(static_cast<int>(std::max<qint64>(0, ms)), &loop, &QEventLoop::quit);
  loop.exec();
}

struct Figures {
  double cpuPercent = 0;
  double mixerPercent = 0;
  long long underrunFrames = 0;
};

// The broadcast's pattern: the music plays, and every 5 s a 2 s document plays over it.
Figures runEngine(const QString& musicFile, const QString& speechFile, int seconds) {
  Figures figures;
  bvx::audio::AudioSystem audio(RealClock());
  TBAudioEngine music(nullptr, audio);
  TBAudioEngine speech(nullptr, audio);
  if (!music.Init_Player(1, 2) || !speech.Init_Player(1, 1)) return figures;
  speech.OnEndPos = [&](TBAudioEngine* sender) {
    sender->Stop();
    music.VolumeFade(1.5f, 300);
  };
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  QElapsedTimer wall;
  wall.start();
  music.Open(musicFile);
  music.SetChannelVolume(150);
  music.Play();
  while (wall.elapsed() < seconds * 1000LL) {
    runEventsFor(std::min<qint64>(5000, seconds * 1000LL - wall.elapsed()));
    if (wall.elapsed() + 2500 >= seconds * 1000LL) continue;
    speech.Open(speechFile);
    speech.VolumeFade(1.8f, 300);
    speech.Play();
    music.VolumeFade(0.12f, 300);
  }
  getrusage(RUSAGE_SELF, &after);
  figures.cpuPercent = 100.0 * (cpuSeconds(after) - cpuSeconds(before)) / (static_cast<double>(wall.elapsed()) / 1000.0);
  figures.mixerPercent = music.CPU_Usage();
  const auto counters = audio.streamCounters(music.Channel());
  if (counters) figures.underrunFrames = counters.value.underrunFrames;
  music.Stop();
  return figures;
}

// ffplay playing the music alone; its own CPU from the kernel's account of the child.
double runFfplay(const QString& musicFile, int seconds, const QProcessEnvironment& environment) {
  std::vector<QByteArray> envStrings;
  for (const QString& entry : environment.toStringList()) envStrings.push_back(entry.toLocal8Bit());
  std::vector<char*> envp;
  for (QByteArray& entry : envStrings) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const QByteArray file = musicFile.toLocal8Bit();
  const QByteArray duration = QByteArray::number(seconds);
  const char* argv[] = {"ffplay", "-nodisp", "-autoexit", "-loglevel", "error", "-t", duration.constData(),
                        file.constData(), nullptr};
  QElapsedTimer wall;
  wall.start();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "ffplay", nullptr, nullptr, const_cast<char* const*>(argv), envp.data()) != 0) return -1;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return 100.0 * cpuSeconds(usage) / (static_cast<double>(wall.elapsed()) / 1000.0);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int seconds = 20;
  int runs = 3;
  const QStringList args = QCoreApplication::arguments();
  for (qsizetype i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == QLatin1String("--seconds")) seconds = std::max(8, args[i + 1].toInt());
    if (args[i] == QLatin1String("--runs")) runs = std::max(1, args[i + 1].toInt());
  }
  QString why;
  if (!bvx::test::PulseServer::isAvailable(&why)) {
    std::fprintf(stderr, "bench_audio_play: %s\n", qPrintable(why));
    return 1;
  }
  QString error;
  const QString musicFile = fixtures::audioFile(
      fixtures::AudioType::Mp3Lame,
      fixtures::Signal(44100, 2).tone(seconds + 2.0, 0.3, 440.0).noise(1.0, 0.1).tone(1.0, 0.3, 660.0), &error);
  const QString speechFile =
      fixtures::audioFile(fixtures::AudioType::Wav, fixtures::Signal(16000, 1).speech(2.0, 0.5, 220.0), &error);
  if (musicFile.isEmpty() || speechFile.isEmpty()) {
    std::fprintf(stderr, "bench_audio_play: cannot make the files: %s\n", qPrintable(error));
    return 1;
  }
  bvx::test::PulseServer server;
  if (!server.start(&error)) {
    std::fprintf(stderr, "bench_audio_play: no sound server: %s\n", qPrintable(error));
    return 1;
  }

  std::vector<double> ours, mixer, theirs;
  long long underruns = 0;
  for (int run = 0; run < runs; ++run) {
    const Figures figures = runEngine(musicFile, speechFile, seconds);
    ours.push_back(figures.cpuPercent);
    mixer.push_back(figures.mixerPercent);
    underruns += figures.underrunFrames;
    theirs.push_back(runFfplay(musicFile, seconds, server.environment()));
  }
  std::printf("audio play, %d s x %d runs into a PulseAudio null sink (median CPU of one core)\n", seconds, runs);
  std::printf("engine: music 44.1 kHz + speech 16 kHz mono with slides\t%.2f %%\t(mixer %.2f %%, underrun frames %lld)\n",
              median(ours), median(mixer), underruns);
  std::printf("ffplay -nodisp: the music alone\t%.2f %%\n", median(theirs));
  std::printf("ratio engine / ffplay\t%.2f\n", median(theirs) > 0 ? median(ours) / median(theirs) : 0.0);
  server.stop();
  return 0;
}
