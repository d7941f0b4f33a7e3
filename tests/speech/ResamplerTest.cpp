// The speech's rate conversion: exact lengths, a flat pass band, no aliasing, and the same result
// whatever blocks the speech arrives in.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "speech/Resampler.h"
#include "speech/SpeechWav.h"

using bvx::speech::TSpeechResampler;

namespace {

constexpr double kPi = 3.14159265358979323846;

std::vector<float> tone(double frequencyHz, int rate, std::size_t frames, double amplitude = 0.5) {
  std::vector<float> samples(frames);
  for (std::size_t i = 0; i < frames; ++i)
    samples[i] = static_cast<float>(amplitude * std::sin(2 * kPi * frequencyHz * static_cast<double>(i) / rate));
  return samples;
}

std::vector<float> resample(const std::vector<float>& input, int from, int to, std::size_t blockFrames) {
  TSpeechResampler resampler(from, to);
  std::vector<float> out;
  for (std::size_t at = 0; at < input.size(); at += blockFrames)
    resampler.process(input.data() + at, std::min(blockFrames, input.size() - at), &out);
  resampler.finish(&out);
  return out;
}

// The level of `frequencyHz` in the middle of `samples` (away from the edges), by correlation.
double levelOf(const std::vector<float>& samples, double frequencyHz, int rate) {
  const std::size_t begin = samples.size() / 4;
  const std::size_t end = samples.size() * 3 / 4;
  double re = 0;
  double im = 0;
  for (std::size_t i = begin; i < end; ++i) {
    const double angle = 2 * kPi * frequencyHz * static_cast<double>(i) / rate;
    re += samples[i] * std::cos(angle);
    im += samples[i] * std::sin(angle);
  }
  return 2 * std::hypot(re, im) / static_cast<double>(end - begin);
}

double rms(const std::vector<float>& samples) {
  const std::size_t begin = samples.size() / 4;
  const std::size_t end = samples.size() * 3 / 4;
  double sum = 0;
  for (std::size_t i = begin; i < end; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  return std::sqrt(sum / static_cast<double>(end - begin));
}

struct RateCase {
  const char* name;
  int from;
  int to;
};

const RateCase kRates[] = {
    {"down_to_8000", 22050, 8000},   {"down_to_11025", 22050, 11025}, {"down_to_16000", 22050, 16000},
    {"up_to_24000", 22050, 24000},   {"up_to_44100", 22050, 44100},   {"up_to_48000", 22050, 48000},
    {"down_from_48000", 48000, 22050}, {"coprime_rates", 22050, 7919},
};

}  // namespace

TEST(SpeechResampler, LengthLevelAndAliasingAtEveryRate) {
  for (const RateCase& c : kRates) {
    SCOPED_TRACE(c.name);
    const std::size_t frames = static_cast<std::size_t>(c.from) * 2 + 37;
    const std::size_t expected = (frames * static_cast<std::size_t>(c.to) + c.from - 1) / c.from;
    // A tone well inside the pass band keeps its level and its pitch.
    const std::vector<float> low = resample(tone(1000, c.from, frames), c.from, c.to, 4096);
    ASSERT_EQ(low.size(), expected);
    EXPECT_NEAR(20 * std::log10(levelOf(low, 1000, c.to) / 0.5), 0.0, 0.1);
    EXPECT_NEAR(levelOf(low, 1000, c.to) / rms(low), std::sqrt(2.0), 0.01);
    // A tone above the output's Nyquist frequency is removed, not folded down.
    const double nyquist = std::min(c.from, c.to) / 2.0;
    if (nyquist * 1.15 < c.from / 2.0) {
      const std::vector<float> high = resample(tone(nyquist * 1.15, c.from, frames), c.from, c.to, 4096);
      EXPECT_LT(20 * std::log10(rms(high) / (0.5 / std::sqrt(2.0))), -60.0);
    }
  }
}

TEST(SpeechResampler, BlocksDoNotChangeTheResult) {
  const std::vector<float> input = tone(440, 22050, 30000);
  const std::vector<float> whole = resample(input, 22050, 16000, input.size());
  for (std::size_t block : {1u, 7u, 1000u, 4096u}) {
    const std::vector<float> pieces = resample(input, 22050, 16000, block);
    ASSERT_EQ(pieces.size(), whole.size()) << block;
    for (std::size_t i = 0; i < whole.size(); ++i) ASSERT_FLOAT_EQ(pieces[i], whole[i]) << block << " at " << i;
  }
}

TEST(SpeechResampler, EngineSamplesMatchTheirFloatValues) {
  // 16-bit samples as an engine gives them resample exactly as their values at full scale 1.0.
  std::vector<std::int16_t> samples;
  std::vector<float> values;
  for (float value : tone(700, 22050, 9000, 0.9)) {
    samples.push_back(static_cast<std::int16_t>(value * 32767));
    values.push_back(static_cast<float>(samples.back()) / 32768.0f);
  }
  TSpeechResampler fromSamples(22050, 16000);
  std::vector<float> out;
  for (std::size_t at = 0; at < samples.size(); at += 1000)
    fromSamples.process(samples.data() + at, std::min<std::size_t>(1000, samples.size() - at), &out);
  fromSamples.finish(&out);
  EXPECT_EQ(out, resample(values, 22050, 16000, 1000));
}

TEST(SpeechWavStream, StreamedFileEqualsTheWholeConversion) {
  // Speech in uneven pieces, as the engine hands it over, makes the same bytes as the whole
  // document converted at once, and the stream's measure matches the file's.
  bvx::speech::SpeechPcm pcm;
  pcm.sampleRate = 22050;
  for (float sample : tone(300, 22050, 50000, 0.6)) pcm.samples.push_back(static_cast<std::int16_t>(sample * 32767));
  // Every sample layout, resampled or (22.05 kHz) not.
  for (int index : {0, 1, 15, 18, 19, 35}) {
    SCOPED_TRACE(index);
    bvx::speech::TWavFormat format;
    ASSERT_TRUE(bvx::speech::WavFormatForIndex(index, &format));
    QByteArray whole;
    QString error;
    ASSERT_TRUE(bvx::speech::SpeechToWavBytes(pcm, format, &whole, &error)) << error.toStdString();
    QByteArray streamed;
    bvx::speech::TSpeechWavStream stream(format, [&](const std::uint8_t* bytes, std::size_t count) {
      streamed.append(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(count));
      return true;
    });
    for (std::size_t at = 0, piece = 1; at < pcm.samples.size(); at += piece, piece = piece * 3 + 1)
      ASSERT_TRUE(stream.write(pcm.samples.data() + at, std::min(piece, pcm.samples.size() - at), pcm.sampleRate));
    ASSERT_TRUE(stream.finish());
    EXPECT_EQ(streamed, whole.mid(44));
    bvx::speech::WavAudioSummary fromFile;
    ASSERT_TRUE(bvx::speech::SummarizeWav(whole, &fromFile, &error));
    EXPECT_EQ(stream.summary().frames, fromFile.frames);
    EXPECT_DOUBLE_EQ(stream.summary().peak, fromFile.peak);
    EXPECT_EQ(stream.summary().fullScaleSamples, fromFile.fullScaleSamples);
  }
}

TEST(SpeechWavStream, RefusedOutputStopsTheStream) {
  bvx::speech::TWavFormat format;
  ASSERT_TRUE(bvx::speech::WavFormatForIndex(15, &format));
  int calls = 0;
  bvx::speech::TSpeechWavStream stream(format, [&](const std::uint8_t*, std::size_t) { return ++calls < 2; });
  // Enough speech for several blocks in one call.
  const std::vector<std::int16_t> samples(200000, 1000);
  EXPECT_FALSE(stream.write(samples.data(), samples.size(), 22050));
  EXPECT_FALSE(stream.error().isEmpty());
  EXPECT_FALSE(stream.write(samples.data(), samples.size(), 22050));
  EXPECT_FALSE(stream.finish());
  EXPECT_EQ(calls, 2);
}
