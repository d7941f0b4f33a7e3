// audio-decode-bench [RUNS]: how long opening a file for its exact length takes, and the
// silence scan of a 200 s file, for each file type; medians over RUNS runs (default 21) after
// two warm-up runs, with the files in the page cache as in a music folder being tagged.

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "AudioFiles.h"
#include "audio/Decoder.h"
#include "audio/decode/SilenceScan.h"

using namespace bvx::test::audio;

namespace {

struct Figures {
  double median = 0;
  double min = 0;
  double max = 0;
};

Figures timeMs(int runs, const std::function<bool()>& work, bool* ok) {
  std::vector<double> ms;
  *ok = true;
  for (int i = 0; i < runs + 2; ++i) {
    const auto start = std::chrono::steady_clock::now();
    *ok = work() && *ok;
    const auto end = std::chrono::steady_clock::now();
    if (i >= 2) ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms.front(), ms.back()};
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 21;
  // Music-like: a quiet lead-in, tone and noise, a quiet tail.
  Signal music;
  music.silence(1.234).tone(60.0, 0.3, 440).noise(60.0, 0.2).tone(68.766, 0.3, 880).silence(10.0);
  QList<std::pair<AudioType, Signal>> wanted;
  for (const AudioType type : allAudioTypes()) wanted.append({type, music});
  std::printf("generating %lld files of %.0f s...\n", static_cast<long long>(wanted.size()), music.seconds());
  std::fflush(stdout);
  QString error;
  const QStringList paths = audioFiles(wanted, &error);

  std::printf("%-14s %10s %12s %12s   %s\n", "type", "MiB", "length ms", "scan ms", "(median [min..max] of runs)");
  for (int i = 0; i < paths.size(); ++i) {
    const QString name = typeName(wanted[i].first);
    if (paths[i].isEmpty()) {
      std::printf("%-14s could not be made: %s\n", qPrintable(name), qPrintable(error));
      continue;
    }
    const QString path = paths[i];
    bool lengthOk = false;
    long long frames = 0;
    const Figures length = timeMs(runs, [&] {
      int code = 0;
      const auto decoder = bvx::audio::Decoder::open(path, &code);
      if (decoder) frames = decoder->lengthFrames();
      return decoder != nullptr;
    }, &lengthOk);
    bool scanOk = false;
    const Figures scan = timeMs(runs, [&] {
      double start = 0;
      double ended = 0;
      double duration = 0;
      return bvx::audio::ScanSilence(path, start, ended, duration);
    }, &scanOk);
    std::printf("%-14s %10.2f %6.2f [%.2f..%.2f] %6.2f [%.2f..%.2f]%s\n", qPrintable(name),
                QFileInfo(path).size() / 1048576.0, length.median, length.min, length.max, scan.median,
                scan.min, scan.max, lengthOk && scanOk && frames > 0 ? "" : "  FAILED");
  }
  std::printf("targets: length <= 5 ms, scan <= 30 ms (Monkey's Audio excepted)\n");
  return 0;
}
