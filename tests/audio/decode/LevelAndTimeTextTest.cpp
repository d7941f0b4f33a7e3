// The 20 ms level reading and the "nn:ss" / "hh:nn:ss" texts.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "DecodeTestSupport.h"
#include "TestSupport.h"
#include "audio/decode/Level.h"
#include "audio/decode/TimeText.h"

using namespace bvx::test::audio;
using bvx::audio::kLevelFailed;
using bvx::audio::ReadLevel;

namespace {

std::unique_ptr<bvx::audio::Decoder> openWav(const std::vector<std::int16_t>& samples, int rate, int channels) {
  const QString dir = bvx::test::makeTempDir(QStringLiteral("level"));
  const QString path = dir + QStringLiteral("/level.wav");
  EXPECT_TRUE(writeWavFile(path, samples, rate, channels));
  return openOrFail(path);
}

TEST(ReadLevel, GivesThePeaksOfTheNext20Ms) {
  struct Case {
    const char* name;
    int rate;
    int channels;
    std::int16_t left;   // the loudest sample of the first 20 ms (negative: a trough)
    std::int16_t right;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"stereo_left_louder", 44100, 2, 16000, -1200, 16000u | (1200u << 16)},
      {"full_scale_trough_reads_32768", 44100, 2, -32768, 32767, 32768u | (32767u << 16)},
      {"silence_reads_zero", 48000, 2, 0, 0, 0u},
      {"mono_gives_its_channel_in_both", 16000, 1, -700, 0, 700u | (700u << 16)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int per = c.rate / 50;
    // Two readings' worth: the peak sits on the last frame of the first reading, and the
    // second reading is louder still, so a reading that runs long shows it.
    std::vector<std::int16_t> samples(static_cast<size_t>(2 * per * c.channels), 0);
    samples[static_cast<size_t>((per - 1) * c.channels)] = c.left;
    if (c.channels > 1) samples[static_cast<size_t>((per - 1) * c.channels + 1)] = c.right;
    for (int ch = 0; ch < c.channels; ++ch) samples[static_cast<size_t>(per * c.channels + ch)] = 32767;
    auto decoder = openWav(samples, c.rate, c.channels);
    ASSERT_TRUE(decoder);
    EXPECT_EQ(ReadLevel(*decoder), c.expected);
    EXPECT_EQ(decoder->positionFrames(), per);
  }
}

TEST(ReadLevel, ReadsTheLastPartAndThenFails) {
  // 1.5 readings: the second reading holds the last half, the third finds nothing.
  std::vector<std::int16_t> samples(static_cast<size_t>(882 * 3), 0);
  samples[882 * 2 + 100] = 5000;  // left channel of frame 1323
  auto decoder = openWav(samples, 44100, 2);
  ASSERT_TRUE(decoder);
  EXPECT_EQ(ReadLevel(*decoder), 0u);
  EXPECT_EQ(ReadLevel(*decoder), 5000u);
  EXPECT_EQ(ReadLevel(*decoder), kLevelFailed);
  EXPECT_EQ(ReadLevel(*decoder), kLevelFailed);
}

TEST(TimeText, TakesTheNearestMillisecondThenWholeSeconds) {
  struct Case {
    const char* name;
    double seconds;
    const char* nnss;
    const char* hhnnss;
  };
  const Case cases[] = {
      {"zero", 0.0, "00:00", "00:00:00"},
      {"fraction_dropped", 185.4567, "03:05", "00:03:05"},
      {"just_under_a_minute", 59.9994, "00:59", "00:00:59"},
      {"rounds_up_to_the_minute", 59.9996, "01:00", "00:01:00"},
      {"hours_not_in_nnss", 3723.0, "02:03", "01:02:03"},
      {"days_dropped", 90061.0, "01:01", "01:01:01"},
      {"a_whole_day", 86400.0, "00:00", "00:00:00"},
      {"long_broadcast", 359999.9, "59:59", "03:59:59"},
      {"negative", -1.0, "00:00", "00:00:00"},
      {"not_a_number", std::numeric_limits<double>::quiet_NaN(), "00:00", "00:00:00"},
      {"infinite", std::numeric_limits<double>::infinity(), "00:00", "00:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bvx::audio::SecondsToNNSS(c.seconds), QString::fromLatin1(c.nnss));
    EXPECT_EQ(bvx::audio::SecondsToHHNNSS(c.seconds), QString::fromLatin1(c.hhnnss));
  }
}

}  // namespace
