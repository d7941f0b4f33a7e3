#include "audio/decode/Level.h"

#include <algorithm>
#include <cstdlib>

namespace bvx::audio {

std::uint32_t ReadLevel(Decoder& decoder) {
  const int channels = decoder.channels();
  const int wanted = decoder.sampleRate() / 50;
  if (channels <= 0 || wanted <= 0) return kLevelFailed;
  std::int16_t block[4096];
  const int blockFrames = std::max(1, static_cast<int>(std::size(block)) / channels);
  if (blockFrames * channels > static_cast<int>(std::size(block))) return kLevelFailed;
  int left = 0;
  int right = 0;
  int got = 0;
  while (got < wanted) {
    const int frames = decoder.readFrames(block, std::min(blockFrames, wanted - got));
    if (frames <= 0) break;
    for (int i = 0; i < frames; ++i) {
      const int l = std::abs(static_cast<int>(block[i * channels]));
      const int r = channels > 1 ? std::abs(static_cast<int>(block[i * channels + 1])) : l;
      left = std::max(left, l);
      right = std::max(right, r);
    }
    got += frames;
  }
  if (got == 0) return kLevelFailed;
  return static_cast<std::uint32_t>(left) | (static_cast<std::uint32_t>(right) << 16);
}

}  // namespace bvx::audio
