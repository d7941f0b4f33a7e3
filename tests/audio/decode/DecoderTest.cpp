// The decoder on every file type: exact lengths, the same samples as a reference decode, and
// seeks that deliver exactly what a decode from the start delivers.

#include <gtest/gtest.h>

#include <QFile>

#include "DecodeTestSupport.h"

using namespace bvx::test::audio;
using bvx::audio::Decoder;

namespace {

// 10 s with silence, tone and noise, so every codec has something to get wrong.
Signal mixedSignal(int rate = 44100, int channels = 2) {
  Signal s(rate, channels);
  s.silence(1.234).tone(3.0, 0.5, 440).noise(2.0, 0.3).tone(3.766, 0.4, 1000);
  return s;
}

// The decoded rate of a type (Opus always decodes at 48 kHz).
int decodedRate(AudioType type, int rate) { return type == AudioType::Opus ? 48000 : rate; }

class EveryType : public ::testing::TestWithParam<AudioType> {};

TEST_P(EveryType, LengthIsWhatAFullDecodeDeliversAndMatchesTheReference) {
  const AudioType type = GetParam();
  const Signal signal = mixedSignal();
  const QString path = fileOrFail(type, signal);
  ASSERT_FALSE(path.isEmpty());
  auto decoder = openOrFail(path);
  ASSERT_TRUE(decoder);
  EXPECT_EQ(decoder->sampleRate(), decodedRate(type, 44100));
  EXPECT_EQ(decoder->channels(), 2);

  const std::vector<std::int16_t> ours = readToEnd(*decoder, 1000);
  EXPECT_EQ(static_cast<std::int64_t>(ours.size()) / 2, decoder->lengthFrames());
  EXPECT_EQ(decoder->positionFrames(), decoder->lengthFrames());
  if (typeKeepsTiming(type)) {
    // Delay and padding removed: exactly the signal's own length.
    EXPECT_EQ(decoder->lengthFrames(), signal.frames() * decodedRate(type, 44100) / 44100);
  }

  std::vector<std::int16_t> reference;
  ASSERT_TRUE(decodeWithFfmpegTool(path, &reference));
  if (type == AudioType::M4a) {
    // The ffmpeg program keeps the AAC encoder's padding at the end; the edit list does not.
    ASSERT_GE(reference.size(), ours.size());
    reference.resize(ours.size());
  }
  ASSERT_EQ(reference.size(), ours.size());
  const std::int64_t diff = firstDifference(ours.data(), reference.data(), static_cast<std::int64_t>(ours.size()));
  EXPECT_EQ(diff, -1) << "first difference at frame " << diff / 2;
  if (typeIsLossless(type)) {
    EXPECT_EQ(ours, signal.render());
  }
}

TEST_P(EveryType, SeeksDeliverExactlyWhatADecodeFromTheStartDelivers) {
  const AudioType type = GetParam();
  const QString path = fileOrFail(type, mixedSignal());
  ASSERT_FALSE(path.isEmpty());
  auto decoder = openOrFail(path);
  ASSERT_TRUE(decoder);
  const std::vector<std::int16_t> whole = readToEnd(*decoder);
  const std::int64_t length = decoder->lengthFrames();
  const int channels = decoder->channels();

  // Far jumps both ways, short hops forward and back (decoded on, or within the frame in
  // hand), codec frame edges, the very start and the very end.
  const std::int64_t targets[] = {length / 2 + 7, 1, 1151, 1152, 1153, 0, 4095, 4096,
                                  length - 1000, length / 3, length / 3 + 900, length / 3 + 100,
                                  length / 3 + 30000, 2047, length - 1, length, 100, length * 9 / 10};
  // Opus's decoder state converges rather than resets: after a seek its samples agree with a
  // decode from the start within one step. Every other codec agrees exactly.
  const int tolerance = type == AudioType::Opus ? 1 : 0;
  std::vector<std::int16_t> got(4096 * static_cast<size_t>(channels));
  for (const std::int64_t target : targets) {
    SCOPED_TRACE("target frame " + std::to_string(target));
    ASSERT_TRUE(decoder->seekToFrame(target));
    EXPECT_EQ(decoder->positionFrames(), target);
    const int frames = decoder->readFrames(got.data(), 4096);
    const std::int64_t expected = std::min<std::int64_t>(4096, length - target);
    ASSERT_EQ(frames, expected);
    const std::int64_t diff =
        firstDifference(got.data(), whole.data() + target * channels, frames * channels, tolerance);
    EXPECT_EQ(diff, -1) << "first difference " << diff / channels << " frames after the target";
  }
  EXPECT_FALSE(decoder->seekToFrame(length + 1));
  EXPECT_FALSE(decoder->seekToFrame(-1));
}

INSTANTIATE_TEST_SUITE_P(Decoder, EveryType, ::testing::ValuesIn(allAudioTypes()), typeTestName);

// Other rates and mono, where MPEG audio changes its frame size (576 samples for MPEG-2 and
// 2.5) and AAC and Vorbis their block sizes.
struct RateCase {
  const char* name;
  AudioType type;
  int rate;
  int channels;
};

class OtherRates : public ::testing::TestWithParam<RateCase> {};

TEST_P(OtherRates, LengthAndSeeksAreExact) {
  const RateCase c = GetParam();
  const Signal signal = mixedSignal(c.rate, c.channels);
  const QString path = fileOrFail(c.type, signal);
  ASSERT_FALSE(path.isEmpty());
  auto decoder = openOrFail(path);
  ASSERT_TRUE(decoder);
  EXPECT_EQ(decoder->sampleRate(), c.rate);
  EXPECT_EQ(decoder->channels(), c.channels);
  const std::vector<std::int16_t> whole = readToEnd(*decoder);
  ASSERT_EQ(static_cast<std::int64_t>(whole.size()), decoder->lengthFrames() * c.channels);
  if (typeKeepsTiming(c.type)) {
    EXPECT_EQ(decoder->lengthFrames(), signal.frames());
  }
  std::vector<std::int16_t> reference;
  ASSERT_TRUE(decodeWithFfmpegTool(path, &reference));
  if (c.type == AudioType::M4a) reference.resize(std::min(reference.size(), whole.size()));
  EXPECT_EQ(reference.size(), whole.size());

  std::vector<std::int16_t> got(2000 * static_cast<size_t>(c.channels));
  for (const std::int64_t target : {decoder->lengthFrames() / 2 + 3, std::int64_t{577}, std::int64_t{0},
                                    decoder->lengthFrames() - 10}) {
    ASSERT_TRUE(decoder->seekToFrame(target));
    const int frames = decoder->readFrames(got.data(), 2000);
    ASSERT_EQ(frames, std::min<std::int64_t>(2000, decoder->lengthFrames() - target));
    EXPECT_EQ(firstDifference(got.data(), whole.data() + target * c.channels, frames * c.channels), -1)
        << "target " << target;
  }
}

INSTANTIATE_TEST_SUITE_P(Decoder, OtherRates,
                         ::testing::Values(RateCase{"mp3_lame_22050_mono", AudioType::Mp3Lame, 22050, 1},
                                           RateCase{"mp3_no_xing_11025_mono", AudioType::Mp3NoXing, 11025, 1},
                                           RateCase{"mp3_lame_48000", AudioType::Mp3Lame, 48000, 2},
                                           RateCase{"ogg_16000_mono", AudioType::Ogg, 16000, 1},
                                           RateCase{"m4a_48000_mono", AudioType::M4a, 48000, 1},
                                           RateCase{"wav_16000_mono", AudioType::Wav, 16000, 1},
                                           RateCase{"wma_22050", AudioType::Wma, 22050, 2}),
                         [](const auto& rateCase) { return std::string(rateCase.param.name); });

}  // namespace
