#include "audio/decode/SilenceScan.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <vector>

#include "audio/Decoder.h"
#include "audio/decode/Level.h"

namespace bvx::audio {

namespace {

// Below 1 % of full scale on the left channel; a failed reading has all bits set and so
// counts as sound.
constexpr std::uint32_t kQuietBelow = 328;

bool quiet(std::uint32_t level) { return (level & 0xFFFFu) < kQuietBelow; }

// Halves away from zero: the integer part of (x * 10^n ± 0.5), over 10^n.
double roundAway(double x, int decimals) {
  const double scale = std::pow(10.0, decimals);
  return x >= 0 ? std::trunc(x * scale + 0.5) / scale : std::trunc(x * scale - 0.5) / scale;
}

std::vector<std::uint32_t> readLevels(Decoder& decoder, int count) {
  std::vector<std::uint32_t> levels(static_cast<size_t>(std::max(count, 0)));
  for (auto& level : levels) level = ReadLevel(decoder);
  return levels;
}

int quietAtStart(const std::vector<std::uint32_t>& levels) {
  int count = 0;
  while (count < static_cast<int>(levels.size()) && quiet(levels[static_cast<size_t>(count)])) ++count;
  return count;
}

int quietAtEnd(const std::vector<std::uint32_t>& levels) {
  int count = 0;
  for (auto it = levels.rbegin(); it != levels.rend() && quiet(*it); ++it) ++count;
  return count;
}

}  // namespace

bool ScanSilence(const QString& path, double& start, double& ended, double& duration, int* error) {
  int openError = AE_OK;
  const std::unique_ptr<Decoder> decoder = Decoder::open(path, &openError);
  if (error) *error = openError;
  if (!decoder) return false;
  const int rate = decoder->sampleRate();
  const int channels = decoder->channels();
  if (decoder->lengthFrames() == 0) {
    // Nothing to measure: a file without sound starts and ends at 0.
    start = 0;
    ended = 0;
    duration = 0;
    return true;
  }
  double secs = bytesToSeconds(decoder->lengthFrames() * bytesPerFrame(channels), rate, channels);
  secs = roundAway(secs - 0.001, 3);

  int headCount = 0;
  int tailCount = 0;
  if (secs > 12) {
    // Only the first 3 s and the last 9 s are decoded. The head is read on a second decoder of
    // the same file while this one seeks to the tail, so a file whose codec decodes slowly (APE
    // decodes whole frames of 1.7 s) costs little more than its tail.
    std::future<std::vector<std::uint32_t>> headReading = std::async(std::launch::async, [&path] {
      int headError = AE_OK;
      const std::unique_ptr<Decoder> headDecoder = Decoder::open(path, &headError);
      return headDecoder ? readLevels(*headDecoder, 150) : std::vector<std::uint32_t>{};
    });
    const std::int64_t tailBytes = secondsToBytes(secs - 9 - 0.02, rate, channels);
    decoder->seekToFrame(tailBytes / bytesPerFrame(channels));
    const std::vector<std::uint32_t> tail = readLevels(*decoder, 450);
    std::vector<std::uint32_t> head = headReading.get();
    if (head.empty()) {
      // The file could not be opened a second time (it just vanished or was locked): read the
      // head on this decoder after all.
      decoder->seekToFrame(0);
      head = readLevels(*decoder, 150);
    }
    headCount = quietAtStart(head);
    tailCount = quietAtEnd(tail);
  } else {
    // The whole file and one reading more: the last one holds the very end.
    const std::vector<std::uint32_t> all = readLevels(*decoder, static_cast<int>(secs * 50 + 1));
    headCount = quietAtStart(all);
    tailCount = quietAtEnd(all);
  }
  duration = roundAway(secs - 0.01, 2);
  start = roundAway(headCount * 0.02, 2);
  ended = roundAway((secs * 1000 / 20 - tailCount) * 0.02 - 0.01, 2);
  if (!(start < ended)) {
    // No reading found sound: a start after the end (or an end before 0) would leave nothing
    // to play, where an end of 0 plays the file whole. A file of a few milliseconds has no
    // length left after the scan's 10 ms; it never goes below 0.
    start = 0;
    ended = 0;
    duration = std::max(duration, 0.0) + 0.0;
  }
  return true;
}

}  // namespace bvx::audio
