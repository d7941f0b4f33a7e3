// The decoder tells which speaker each channel is for (FFmpeg's native channel mask) and delivers
// every channel of the file, in the file's order and unmixed, whatever the sample format.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "DecodeTestSupport.h"
#include "TestSupport.h"

using namespace bvx::test::audio;

namespace {

// FFmpeg's speaker bits (AV_CH_*), spelled out: the test states what the file says.
constexpr std::uint64_t kFL = 0x1, kFR = 0x2, kFC = 0x4, kLFE = 0x8, kBL = 0x10, kBR = 0x20, kSL = 0x200,
                        kSR = 0x400;
constexpr std::uint64_t k51 = kFL | kFR | kFC | kLFE | kBL | kBR;        // "5.1"
constexpr std::uint64_t k51Side = kFL | kFR | kFC | kLFE | kSL | kSR;    // "5.1(side)"
constexpr std::uint64_t k71 = k51 | kSL | kSR;                          // "7.1"
constexpr std::uint64_t kQuadSide = kFL | kFR | kSL | kSR;              // "quad(side)"

constexpr int kRate = 44100;
constexpr int kFrames = kRate / 2;

// Each channel its own tone (frequency and level), so a channel moved or mixed shows.
std::vector<std::int16_t> channelTones(int channels) {
  std::vector<std::int16_t> samples(static_cast<size_t>(kFrames * channels));
  for (int f = 0; f < kFrames; ++f) {
    for (int ch = 0; ch < channels; ++ch) {
      const double t = static_cast<double>(f) / kRate;
      const double value = (0.1 + 0.1 * ch) * std::sin(2 * std::numbers::pi * (200.0 + 150.0 * ch) * t);
      samples[static_cast<size_t>(f * channels + ch)] = static_cast<std::int16_t>(std::lrint(value * 32767.0));
    }
  }
  return samples;
}

void putLe(QByteArray& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.append(static_cast<char>((value >> (8 * i)) & 0xff));
}

// A WAV file written field by field: WAVE_FORMAT_EXTENSIBLE with `mask` (plain WAVE_FORMAT_PCM
// without a mask when `mask` is 0), 16 or 24 bits (the 16-bit samples shifted up).
QByteArray wavBytes(const std::vector<std::int16_t>& samples, int channels, std::uint64_t mask, int bits) {
  const int bytesPerSample = bits / 8;
  const int blockAlign = channels * bytesPerSample;
  QByteArray fmt;
  putLe(fmt, mask ? 0xFFFE : 1, 2);
  putLe(fmt, static_cast<std::uint64_t>(channels), 2);
  putLe(fmt, kRate, 4);
  putLe(fmt, static_cast<std::uint64_t>(kRate * blockAlign), 4);
  putLe(fmt, static_cast<std::uint64_t>(blockAlign), 2);
  putLe(fmt, static_cast<std::uint64_t>(bits), 2);
  if (mask) {
    putLe(fmt, 22, 2);                    // extension size
    putLe(fmt, static_cast<std::uint64_t>(bits), 2);  // valid bits
    putLe(fmt, mask, 4);                  // channel mask
    const unsigned char pcmGuid[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    fmt.append(reinterpret_cast<const char*>(pcmGuid), 16);
  }
  QByteArray data;
  for (const std::int16_t s : samples) {
    const std::int32_t value = static_cast<std::int32_t>(s) * (bits == 24 ? 256 : 1);
    putLe(data, static_cast<std::uint32_t>(value), bytesPerSample);
  }
  QByteArray out("RIFF");
  putLe(out, static_cast<std::uint64_t>(4 + 8 + fmt.size() + 8 + data.size()), 4);
  out.append("WAVEfmt ");
  putLe(out, static_cast<std::uint64_t>(fmt.size()), 4);
  out.append(fmt);
  out.append("data");
  putLe(out, static_cast<std::uint64_t>(data.size()), 4);
  out.append(data);
  return out;
}

TEST(ChannelLayout, TheMaskOfTheFramesAndEveryChannelInItsPlace) {
  struct Case {
    const char* name;
    int channels;
    std::uint64_t writtenMask;  // of the WAV we write (0: plain, no mask)
    int bits;
    const char* ffmpegCodec;    // then made into this by ffmpeg; null: the WAV as written
    const char* ffmpegFormat;
    std::uint64_t expectedMask;
  };
  const Case cases[] = {
      {"wav_5_1", 6, k51, 16, nullptr, nullptr, k51},
      {"wav_7_1", 8, k71, 16, nullptr, nullptr, k71},
      // 24-bit, so the sample format is converted, which must leave the channels as they are:
      // FFmpeg's usual layout for four channels has a centre and a back speaker, where quad(side)
      // has two side speakers.
      {"wav_quad_side_24bit", 4, kQuadSide, 24, nullptr, nullptr, kQuadSide},
      {"wav_5_1_side_24bit", 6, k51Side, 24, nullptr, nullptr, k51Side},
      {"wav_quad_side", 4, kQuadSide, 16, nullptr, nullptr, kQuadSide},
      {"wav_5_1_by_ffmpeg", 6, k51, 16, "pcm_s16le", "wav", k51},
      {"flac_5_1", 6, k51, 16, "flac", "flac", k51},
      {"flac_7_1", 8, k71, 16, "flac", "flac", k71},
      {"flac_5_1_24bit", 6, k51, 24, "flac", "flac", k51},
      // A plain WAV says nothing of its speakers.
      {"wav_plain_6_channels", 6, 0, 16, nullptr, nullptr, 0},
      {"wav_plain_stereo", 2, 0, 16, nullptr, nullptr, 0},
  };
  const QString dir = bvx::test::makeTempDir(QStringLiteral("layout"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::int16_t> tones = channelTones(c.channels);
    QString path = dir + QStringLiteral("/") + QString::fromLatin1(c.name) + QStringLiteral(".wav");
    ASSERT_TRUE(bvx::test::writeFileBytes(path, wavBytes(tones, c.channels, c.writtenMask, c.bits)));
    if (c.ffmpegCodec) {
      const QString made = dir + QStringLiteral("/") + QString::fromLatin1(c.name) + QStringLiteral(".made");
      QByteArray err;
      ASSERT_EQ(bvx::test::runProgram(QStringLiteral("ffmpeg"),
                                      {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                                       QStringLiteral("-i"), path, QStringLiteral("-c:a"),
                                       QString::fromLatin1(c.ffmpegCodec), QStringLiteral("-f"),
                                       QString::fromLatin1(c.ffmpegFormat), made},
                                      nullptr, &err),
                0)
          << err.toStdString();
      path = made;
    }
    auto decoder = openOrFail(path);
    ASSERT_TRUE(decoder);
    EXPECT_EQ(decoder->channels(), c.channels);
    EXPECT_EQ(decoder->channelMask(), c.expectedMask);
    const std::vector<std::int16_t> decoded = readToEnd(*decoder);
    ASSERT_EQ(decoded.size(), tones.size());
    const std::int64_t diff = firstDifference(decoded.data(), tones.data(), static_cast<std::int64_t>(tones.size()));
    EXPECT_EQ(diff, -1) << "first difference at frame " << diff / c.channels << ", channel " << diff % c.channels;
  }
}

}  // namespace
