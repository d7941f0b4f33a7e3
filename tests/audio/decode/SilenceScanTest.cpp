// The silence scan's figures on generated files of every type, its reading of the left channel
// only, and its failures.

#include <gtest/gtest.h>

#include <cmath>

#include "DecodeTestSupport.h"
#include "TestSupport.h"
#include "audio/decode/Level.h"
#include "audio/decode/SilenceScan.h"

using namespace bvx::test::audio;

namespace {

struct ScanCase {
  const char* name;
  Signal signal;
  double start;
  double ended;
  double duration;
};

// The figures a music file's scan must give, one file each. The tones stand at a tenth of full
// scale: ten times the quiet line, and low enough that the lossy codecs' pre- and post-echo
// at a sudden edge stays under it (Vorbis spreads a loud edge over a neighbouring reading).
std::vector<ScanCase> scanCases() {
  constexpr double kLevel = 0.1;
  std::vector<ScanCase> cases;
  cases.push_back({"loud_200s", Signal().tone(200.0, kLevel), 0.0, 199.99, 199.99});
  // Readings 0..60 are quiet, reading 61 (1.22..1.24 s) holds the onset; the tail window
  // (190.979..199.979 s) is quiet throughout.
  cases.push_back({"sound_from_1234ms_quiet_tail_200s",
                   Signal().silence(1.234).tone(188.766, kLevel).silence(10.0), 1.22, 190.99, 199.99});
  cases.push_back({"sound_from_500ms_10s", Signal().silence(0.5).tone(9.5, kLevel), 0.5, 9.99, 9.99});
  // 12.0 s takes the short path: every reading, so the start is found at 4 s.
  cases.push_back({"short_path_12s", Signal().silence(4.0).tone(4.0, kLevel).silence(4.0), 4.0, 7.99, 11.99});
  // 12.1 s takes the long path: the first 3 s are quiet, the start stops at 3.0; the tail
  // window begins at 3.079 s and its reading 246 (7.999..8.019 s) is the last with sound.
  cases.push_back({"long_path_12100ms", Signal().silence(4.0).tone(4.0, kLevel).silence(4.1), 3.0, 8.03, 12.09});
  return cases;
}

// The scan done by hand on the ffmpeg program's decode of the file: an independent account of
// where the decoded stream is quiet, for files that carry no delay information (their decoded
// stream holds the encoder's delay and padding, so the figures move with it).
bool referenceScan(const QString& path, double* start, double* ended, double* duration) {
  std::vector<std::int16_t> samples;
  int rate = 0;
  int channels = 0;
  if (!decodeWithFfmpegTool(path, &samples, &rate, &channels)) return false;
  const std::int64_t frames = static_cast<std::int64_t>(samples.size()) / channels;
  const auto round = [](double x, int n) {
    const double s = std::pow(10.0, n);
    return x >= 0 ? std::trunc(x * s + 0.5) / s : std::trunc(x * s - 0.5) / s;
  };
  const int per = rate / 50;
  const auto level = [&](std::int64_t from) {  // left peak of 20 ms, 65535 past the end
    if (from >= frames) return 65535;
    int peak = 0;
    for (std::int64_t f = from; f < std::min(frames, from + per); ++f) {
      peak = std::max(peak, std::abs(static_cast<int>(samples[static_cast<size_t>(f * channels)])));
    }
    return peak;
  };
  const double secs = round(static_cast<double>(frames) / rate - 0.001, 3);
  std::vector<int> head;
  std::vector<int> tail;
  if (secs > 12) {
    for (int i = 0; i < 150; ++i) head.push_back(level(static_cast<std::int64_t>(i) * per));
    const std::int64_t tailStart = static_cast<std::int64_t>((secs - 9.02) * rate);
    for (int i = 0; i < 450; ++i) tail.push_back(level(tailStart + static_cast<std::int64_t>(i) * per));
  } else {
    for (int i = 0; i < static_cast<int>(secs * 50 + 1); ++i) head.push_back(level(static_cast<std::int64_t>(i) * per));
    tail = head;
  }
  int headCount = 0;
  while (headCount < static_cast<int>(head.size()) && head[static_cast<size_t>(headCount)] < 328) ++headCount;
  int tailCount = 0;
  while (tailCount < static_cast<int>(tail.size()) && tail[tail.size() - 1 - static_cast<size_t>(tailCount)] < 328) ++tailCount;
  *duration = round(secs - 0.01, 2);
  *start = round(headCount * 0.02, 2);
  *ended = round((secs * 1000 / 20 - tailCount) * 0.02 - 0.01, 2);
  return true;
}

class ScanEveryType : public ::testing::TestWithParam<AudioType> {};

TEST_P(ScanEveryType, GivesTheFiguresOfTheFile) {
  const AudioType type = GetParam();
  const std::vector<ScanCase> cases = scanCases();
  QList<std::pair<AudioType, Signal>> wanted;
  for (const ScanCase& c : cases) wanted.append({type, c.signal});
  QString error;
  const QStringList paths = audioFiles(wanted, &error);
  for (size_t i = 0; i < cases.size(); ++i) {
    const ScanCase& c = cases[i];
    SCOPED_TRACE(c.name);
    const QString& path = paths[static_cast<int>(i)];
    ASSERT_FALSE(path.isEmpty()) << error.toStdString();
    double start = -1;
    double ended = -1;
    double duration = -1;
    ASSERT_TRUE(bvx::audio::ScanSilence(path, start, ended, duration));
    if (typeKeepsTiming(type)) {
      EXPECT_DOUBLE_EQ(start, c.start);
      EXPECT_DOUBLE_EQ(ended, c.ended);
      EXPECT_DOUBLE_EQ(duration, c.duration);
    } else {
      double refStart = 0;
      double refEnded = 0;
      double refDuration = 0;
      ASSERT_TRUE(referenceScan(path, &refStart, &refEnded, &refDuration));
      EXPECT_DOUBLE_EQ(start, refStart);
      EXPECT_DOUBLE_EQ(ended, refEnded);
      EXPECT_DOUBLE_EQ(duration, refDuration);
      // The encoder's delay and padding move the figures by a reading or two, unless the
      // longer decoded stream crosses from the short path to the long one.
      const bool samePath = (duration + 0.01 > 12) == (c.duration + 0.01 > 12);
      if (samePath) {
        EXPECT_NEAR(start, c.start, 0.061);
        EXPECT_NEAR(ended, c.ended, 0.061);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SilenceScan, ScanEveryType, ::testing::ValuesIn(allAudioTypes()), typeTestName);

TEST(SilenceScan, LooksAtTheLeftChannelOnly) {
  struct Case {
    const char* name;
    Piece::Side side;
    double start;
    double ended;
  };
  const Case cases[] = {
      {"sound_on_the_left", Piece::Side::Left, 1.0, 4.99},
      // Sound only on the right counts as silence throughout: no sound found, so the file plays
      // whole.
      {"sound_on_the_right", Piece::Side::Right, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = fileOrFail(AudioType::Wav, Signal().silence(1.0).tone(4.0, 0.5, 440, c.side));
    double start = 0;
    double ended = 0;
    double duration = 0;
    ASSERT_TRUE(bvx::audio::ScanSilence(path, start, ended, duration));
    EXPECT_DOUBLE_EQ(start, c.start);
    EXPECT_DOUBLE_EQ(ended, c.ended);
    EXPECT_DOUBLE_EQ(duration, 4.99);
  }
}

TEST(SilenceScan, QuietMeansBelow328) {
  // Amplitudes just under and at the threshold (327/32767 and 328/32767 of full scale) for the
  // first second, full sound after it: the start is where the sound is first seen.
  struct Case {
    const char* name;
    double amplitude;
    double start;
  };
  const Case cases[] = {{"peak_327_is_quiet", 327.4 / 32767.0, 1.0}, {"peak_328_is_sound", 328.0 / 32767.0, 0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A 50 Hz tone peaks once in every 20 ms reading.
    const QString path = fileOrFail(AudioType::Wav, Signal().tone(1.0, c.amplitude, 50).tone(1.0, 0.5, 50));
    double start = 0;
    double ended = 0;
    double duration = 0;
    ASSERT_TRUE(bvx::audio::ScanSilence(path, start, ended, duration));
    EXPECT_DOUBLE_EQ(start, c.start);
    EXPECT_DOUBLE_EQ(ended, 1.99);
  }
}

TEST(SilenceScan, AFileWithoutSoundPlaysWhole) {
  // Wherever the readings find no sound (the start would not lie before the end), the start and
  // end are 0, which plays the whole file, and the length stays the file's. A file with no
  // samples at all measures 0 throughout.
  const QString dir = bvx::test::makeTempDir(QStringLiteral("scan"));
  const QString headerOnly = dir + QStringLiteral("/header-only.wav");
  ASSERT_TRUE(writeWavFile(headerOnly, {}, 44100, 2));
  const QString fiveMs = dir + QStringLiteral("/5ms-loud.wav");
  ASSERT_TRUE(writeWavFile(fiveMs, Signal().tone(0.005, 0.5).render(), 44100, 2));
  struct Case {
    const char* name;
    QString path;
    double start;
    double ended;
    double duration;
  };
  const Case cases[] = {
      {"digital_silence_5s", fileOrFail(AudioType::Wav, Signal().silence(5.0)), 0, 0, 4.99},
      {"digital_silence_12s_short_path", fileOrFail(AudioType::Wav, Signal().silence(12.0)), 0, 0, 11.99},
      {"digital_silence_mp3", fileOrFail(AudioType::Mp3Lame, Signal().silence(5.0)), 0, 0, 4.99},
      {"sound_on_the_right_only", fileOrFail(AudioType::Wav, Signal().tone(6.0, 0.5, 440, Piece::Side::Right)), 0,
       0, 5.99},
      {"very_quiet_tone", fileOrFail(AudioType::Wav, Signal().tone(8.0, 100.0 / 32767.0, 50)), 0, 0, 7.99},
      // A long file keeps its windows: its first 3 s and last 9 s may be quiet while its middle
      // is not, and 3.0 lies before the end.
      {"digital_silence_20s_long_path", fileOrFail(AudioType::Wav, Signal().silence(20.0)), 3.0, 10.99, 19.99},
      // 5 ms of sound: shorter than the 10 ms the scan's figures take off.
      {"loud_5ms", fiveMs, 0, 0, 0},
      {"wav_without_samples", headerOnly, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double start = 7;
    double ended = 7;
    double duration = 7;
    ASSERT_TRUE(bvx::audio::ScanSilence(c.path, start, ended, duration));
    EXPECT_DOUBLE_EQ(start, c.start);
    EXPECT_DOUBLE_EQ(ended, c.ended);
    EXPECT_DOUBLE_EQ(duration, c.duration);
    EXPECT_FALSE(std::signbit(duration));
  }
}

TEST(SilenceScan, FilesThatCannotBeDecodedLeaveTheFiguresAlone) {
  const QString dir = bvx::test::makeTempDir(QStringLiteral("scan"));
  struct Case {
    const char* name;
    QString path;
    int error;
  };
  const Case cases[] = {
      {"missing", dir + QStringLiteral("/missing.mp3"), bvx::audio::AE_FILEOPEN},
      {"text_named_mp3", makeTextFileNamed(dir, QStringLiteral("text.mp3")), bvx::audio::AE_FILEFORM},
      {"empty_file", makeEmptyFile(dir, QStringLiteral("empty.wav")), bvx::audio::AE_FILEFORM},
      {"folder", dir, bvx::audio::AE_FILEOPEN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double start = 7;
    double ended = 7;
    double duration = 7;
    int error = -100;
    EXPECT_FALSE(bvx::audio::ScanSilence(c.path, start, ended, duration, &error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(start, 7);
    EXPECT_EQ(ended, 7);
    EXPECT_EQ(duration, 7);
  }
}

}  // namespace
