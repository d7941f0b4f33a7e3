// brondavox-cli probe FILE...: each file's exact length as the player counts it.

#include <cmath>

#include "audio/Decoder.h"
#include "audio/decode/TimeText.h"
#include "cli/CliSupport.h"
#include "cli/DecodeErrorText.h"

namespace {

// Files are probed one by one: a file that cannot be opened gets an error record and sets status
// 1, and the rest are still probed.
int runProbe(const QStringList& args) {
  if (args.isEmpty()) {
    bvx::cli::printError(QStringLiteral("usage: probe FILE..."));
    return 2;
  }
  int status = 0;
  for (const QString& path : args) {
    int error = bvx::audio::AE_OK;
    const auto decoder = bvx::audio::Decoder::open(path, &error);
    if (!decoder) {
      bvx::cli::printRecord({path, QStringLiteral("error"), bvx::cli::decodeErrorText(path, error)});
      status = 1;
      continue;
    }
    const int channels = decoder->channels();
    // Length counted as bytes of 16-bit audio: frames times the bytes of one frame for this
    // channel count.
    const std::int64_t bytes = decoder->lengthFrames() * bvx::audio::bytesPerFrame(channels);
    const double seconds = bvx::audio::bytesToSeconds(bytes, decoder->sampleRate(), channels);
    // Three decimals, halves to even, as the player's seconds with fractions are given.
    const double rounded = std::nearbyint(seconds * 1000.0) / 1000.0;
    bvx::cli::printRecord({path, QString::number(bytes), QString::number(rounded, 'f', 3),
                           bvx::audio::SecondsToNNSS(seconds), bvx::audio::SecondsToHHNNSS(seconds)});
  }
  return status;
}

}  // namespace

BRONDAVOX_CLI_COMMAND(probe, "probe FILE...",
                      "prints each file's exact length: bytes of 16-bit audio, seconds, nn:ss, hh:nn:ss",
                      runProbe)
