#pragma once
// Shared pieces of the layer and engine tests: a virtual-clock output whose rendered sound the
// test can read, and small generated files with exactly known samples.

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "audio/AudioSystem.h"
#include "audio/output/ClockedOutput.h"
#include "common/Clock.h"

namespace bvx::test {

// Keeps every block the mixer renders (float, interleaved). On the virtual clock's thread.
class CaptureSink final : public ::bvx::audio::BlockSink {
 public:
  explicit CaptureSink(std::shared_ptr<std::vector<float>> samples) : FSamples(std::move(samples)) {}
  bool openSink(const ::bvx::audio::OutputFormat& format, QString*) override {
    FChannels = format.channels;
    return true;
  }
  void consume(const float* interleaved, int frames) noexcept override {
    FSamples->insert(FSamples->end(), interleaved, interleaved + static_cast<std::ptrdiff_t>(frames) * FChannels);
  }

 private:
  std::shared_ptr<std::vector<float>> FSamples;
  int FChannels = 2;
};

// An audio system on a virtual clock whose device 1 renders into a buffer the test reads (or,
// without capture, without keeping anything). The test frees its streams and devices (or
// destroys its engines) before the rig goes.
class VirtualRig {
 public:
  explicit VirtualRig(bool capture = true)
      : captured(std::make_shared<std::vector<float>>()), audio(clock, choiceFor(capture ? captured : nullptr)) {}
  VirtualRig(const VirtualRig&) = delete;
  VirtualRig& operator=(const VirtualRig&) = delete;

  // Rendered frames so far (stereo).
  std::int64_t frames() const { return static_cast<std::int64_t>(captured->size() / 2); }
  float left(std::int64_t frame) const { return (*captured)[static_cast<std::size_t>(frame) * 2]; }
  float right(std::int64_t frame) const { return (*captured)[static_cast<std::size_t>(frame) * 2 + 1]; }

  VirtualClock clock;
  std::shared_ptr<std::vector<float>> captured;
  ::bvx::audio::AudioSystem audio;

 private:
  ::bvx::audio::OutputChoice choiceFor(std::shared_ptr<std::vector<float>> samples) {
    ::bvx::audio::OutputChoice choice;
    choice.kind = ::bvx::audio::OutputKind::Custom;
    choice.makeOutput = [this, samples]() -> std::unique_ptr<::bvx::audio::AudioOutput> {
      std::unique_ptr<::bvx::audio::BlockSink> sink;
      if (samples) sink = std::make_unique<CaptureSink>(samples);
      return std::make_unique<::bvx::audio::ClockedOutput>(std::move(sink), &clock);
    };
    return choice;
  }
};

// Runs the event loop (sleeping between events, so a sound server keeps its share of the machine)
// until `done` holds or `limitMs` passed; returns `done()`.
bool runEventsUntil(const std::function<bool()>& done, int limitMs);

// A WAV file of `seconds` holding one constant sample value on every channel (a level the
// mixer's arithmetic can be checked against sample by sample).
QString makeConstantWav(const QString& dir, const QString& name, double seconds, std::int16_t value,
                        int sampleRate = 44100, int channels = 2);
// A WAV whose frame n holds n modulo 32768 on every channel: each frame tells where it came from.
QString makeCountingWav(const QString& dir, const QString& name, double seconds, int sampleRate = 44100,
                        int channels = 2);
// A WAV of `frames` frames of silence.
QString makeSilentWav(const QString& dir, const QString& name, std::int64_t frames, int sampleRate = 44100,
                      int channels = 2);

}  // namespace bvx::test

#include <QStringList>
#include <ostream>

// Readable QString and QStringList in test failure messages.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QStringList& list, std::ostream* out) {
  *out << '{';
  for (qsizetype i = 0; i < list.size(); ++i) *out << (i ? ", \"" : "\"") << list[i].toStdString() << '"';
  *out << '}';
}
