/*
 * Helpers for the audio tests: a bounded event-loop wait, and WAV writers that fill every channel
 * of each frame from one function of the frame index.
 */
#include "EngineTestSupport.h"

#include <QDir>
#include <QEventLoop>
#include <QTimer>

#include "AudioFiles.h"

namespace bvx::test {

bool runEventsUntil(const std::function<bool()>& done, int limitMs) {
  QEventLoop loop;
  // The single-shot ends the wait at limitMs even if done never holds; the check timer below polls
  // done every 10 ms.
  QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  check.start(10);
  // If done already holds, exec is skipped; the final call returns false on timeout.
  if (!done()) loop.exec();
  return done();
}

namespace {

QString writeFrames(const QString& dir, const QString& name, std::int64_t frames, int sampleRate, int channels,
                    const std::function<std::int16_t(std::int64_t)>& valueOf) {
  // Interleaved: frame f, channel c lies at f * channels + c.
  std::vector<std::int16_t> samples(static_cast<std::size_t>(frames * channels));
  for (std::int64_t frame = 0; frame < frames; ++frame) {
    for (int channel = 0; channel < channels; ++channel) {
      samples[static_cast<std::size_t>(frame * channels + channel)] = valueOf(frame);
    }
  }
  const QString path = QDir(dir).filePath(name);
  return ::bvx::test::audio::writeWavFile(path, samples, sampleRate, channels) ? path : QString();
}

}  // namespace

QString makeConstantWav(const QString& dir, const QString& name, double seconds, std::int16_t value, int sampleRate,
                        int channels) {
  // The frame count is truncated: 1.5 s at 44100 Hz gives 66150 frames.
  return writeFrames(dir, name, static_cast<std::int64_t>(seconds * sampleRate), sampleRate, channels,
                     [value](std::int64_t) { return value; });
}

QString makeCountingWav(const QString& dir, const QString& name, double seconds, int sampleRate, int channels) {
  return writeFrames(dir, name, static_cast<std::int64_t>(seconds * sampleRate), sampleRate, channels,
                     [](std::int64_t frame) { return static_cast<std::int16_t>(frame % 32768); });
}

QString makeSilentWav(const QString& dir, const QString& name, std::int64_t frames, int sampleRate, int channels) {
  return writeFrames(dir, name, frames, sampleRate, channels, [](std::int64_t) { return std::int16_t{0}; });
}

}  // namespace bvx::test
