// WAV files whose data is not plain 16-bit PCM: ADPCM, A-law and mu-law, GSM, G.726, MPEG audio,
// 24-bit and float. Their length is the count a full decode gives, and a seek delivers exactly
// the frames a decode from the start delivers, at every rate and in mono and stereo.

#include <gtest/gtest.h>

#include "DecodeTestSupport.h"
#include "TestSupport.h"

using namespace bvx::test::audio;

namespace {

struct WavCodec {
  const char* name;
  QStringList args;        // ffmpeg's codec options
  QList<int> rates;
  QList<int> channelCounts;
};

struct WavCase {
  std::string name;
  QStringList args;
  int rate;
  int channels;
};

std::vector<WavCase> wavCases() {
  const QList<int> allRates = {8000, 22050, 44100};
  const QList<int> monoStereo = {1, 2};
  const auto codec = [](const char* name) { return QStringList{QStringLiteral("-c:a"), QString::fromLatin1(name)}; };
  const WavCodec codecs[] = {
      // Blocks with their own header (predictor and step): each decodes alone.
      {"ima_adpcm", codec("adpcm_ima_wav"), allRates, monoStereo},
      {"ms_adpcm", codec("adpcm_ms"), allRates, monoStereo},
      // Predictor and step run on through the whole stream.
      {"yamaha_adpcm", codec("adpcm_yamaha"), allRates, monoStereo},
      {"alaw", codec("pcm_alaw"), allRates, monoStereo},
      {"mulaw", codec("pcm_mulaw"), allRates, monoStereo},
      // GSM 6.10 and G.726 are telephone codecs: 8 kHz mono only.
      {"gsm", codec("libgsm_ms"), {8000}, {1}},
      {"g726", codec("g726") << QStringLiteral("-b:a") << QStringLiteral("32k"), {8000}, {1}},
      // MPEG audio in WAV (a recorder's format): our frame index over the data chunk. 8 kHz is
      // MPEG 2.5.
      {"mp3", codec("libmp3lame") << QStringLiteral("-b:a") << QStringLiteral("64k"), allRates, monoStereo},
      {"pcm24", codec("pcm_s24le"), {44100}, monoStereo},
      {"float", codec("pcm_f32le"), {22050}, monoStereo},
  };
  std::vector<WavCase> cases;
  for (const WavCodec& c : codecs) {
    for (const int rate : c.rates) {
      for (const int channels : c.channelCounts) {
        cases.push_back({std::string(c.name) + "_" + std::to_string(rate) + (channels == 1 ? "_mono" : "_stereo"),
                         c.args + QStringList{QStringLiteral("-f"), QStringLiteral("wav")}, rate, channels});
      }
    }
  }
  return cases;
}

// The length is the ffmpeg program's count, a full decode gives its samples, and seeks both ways,
// across block edges (IMA blocks hold 505 to 2041 frames, MS ADPCM 500 to 2036, GSM 320, mp3
// 576 or 1152), to the very start and the very end deliver exactly what the full decode holds.
void expectExactLengthAndSeeks(const QString& path, int channels) {
  auto decoder = openOrFail(path);
  ASSERT_TRUE(decoder);
  EXPECT_EQ(decoder->channels(), channels);
  const std::int64_t length = decoder->lengthFrames();

  std::vector<std::int16_t> reference;
  ASSERT_TRUE(decodeWithFfmpegTool(path, &reference));
  EXPECT_EQ(length, static_cast<std::int64_t>(reference.size()) / channels);
  const std::vector<std::int16_t> whole = readToEnd(*decoder, 1000);
  ASSERT_EQ(static_cast<std::int64_t>(whole.size()), length * channels);
  EXPECT_EQ(firstDifference(whole.data(), reference.data(), std::min<std::int64_t>(whole.size(), reference.size())),
            -1);

  const std::int64_t targets[] = {length / 2 + 7, 1, 319, 320, 321, 505, 506, 0, 1151, 1152, 2041, 2042,
                                  length / 3, length - 1, length, length / 4 + 999, 100, length * 9 / 10};
  std::vector<std::int16_t> got(2048 * static_cast<size_t>(channels));
  for (const std::int64_t target : targets) {
    SCOPED_TRACE("target frame " + std::to_string(target));
    ASSERT_TRUE(decoder->seekToFrame(target));
    EXPECT_EQ(decoder->positionFrames(), target);
    const int frames = decoder->readFrames(got.data(), 2048);
    ASSERT_EQ(frames, std::min<std::int64_t>(2048, length - target));
    const std::int64_t diff = firstDifference(got.data(), whole.data() + target * channels, frames * channels);
    EXPECT_EQ(diff, -1) << "first difference " << diff / channels << " frames after the target";
  }
}

class CompressedWav : public ::testing::TestWithParam<WavCase> {};

TEST_P(CompressedWav, LengthIsTheDecodedCountAndSeeksAreExact) {
  const WavCase& c = GetParam();
  Signal signal(c.rate, c.channels);
  signal.silence(0.3).tone(1.0, 0.5, 440).noise(0.7, 0.3).tone(1.0, 0.4, 1000);
  QString error;
  const QString path = ffmpegFile(signal, c.args, QStringLiteral("wav"), &error);
  ASSERT_FALSE(path.isEmpty()) << error.toStdString();
  expectExactLengthAndSeeks(path, c.channels);
}

INSTANTIATE_TEST_SUITE_P(Decoder, CompressedWav, ::testing::ValuesIn(wavCases()),
                         [](const auto& row) { return row.param.name; });

// Headers written by programs that could not go back to fill them in, or filled in wrongly:
// RF64 (sizes in a ds64 chunk), a data size of 0 or 0xFFFFFFFF (read to the end of the file), a
// byte rate that is not the data's. None of them moves a sample.
TEST(CompressedWav, HeadersThatDoNotSayTheSizeOrTheRate) {
  const QString dir = bvx::test::makeTempDir(QStringLiteral("wavheaders"));
  Signal signal(22050, 2);
  signal.silence(0.3).tone(1.0, 0.5, 440).noise(0.7, 0.3);
  const auto wav = [](const char* codec, bool rf64) {
    QStringList args = {QStringLiteral("-c:a"), QString::fromLatin1(codec)};
    if (rf64) args << QStringLiteral("-rf64") << QStringLiteral("always");
    return args << QStringLiteral("-f") << QStringLiteral("wav");
  };
  // The data chunk's size field and the fmt chunk's byte rate field, found by walking the chunks.
  const auto fieldAt = [](const QByteArray& bytes, const char* chunk, int offsetInChunk) {
    qsizetype at = 12;
    while (at + 8 <= bytes.size()) {
      const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData() + at + 4);
      const quint32 size = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<quint32>(p[3]) << 24);
      if (bytes.mid(at, 4) == chunk) return at + offsetInChunk;
      at += 8 + size + (size & 1);
    }
    return qsizetype{-1};
  };
  struct Case {
    const char* name;
    const char* codec;
    bool rf64;
    const char* chunk;  // the field set to `value`, or null
    int offset;
    quint32 value;
  };
  const Case cases[] = {
      {"rf64_pcm", "pcm_s16le", true, nullptr, 0, 0},
      {"rf64_ima_adpcm", "adpcm_ima_wav", true, nullptr, 0, 0},
      {"data_size_0_pcm", "pcm_s16le", false, "data", 4, 0},
      {"data_size_0_ima_adpcm", "adpcm_ima_wav", false, "data", 4, 0},
      {"data_size_ffffffff_ms_adpcm", "adpcm_ms", false, "data", 4, 0xFFFFFFFFu},
      {"wrong_byte_rate_pcm", "pcm_s16le", false, "fmt ", 16, 12345},
      {"wrong_byte_rate_ima_adpcm", "adpcm_ima_wav", false, "fmt ", 16, 12345},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QString error;
    const QString made = ffmpegFile(signal, wav(c.codec, c.rf64), QStringLiteral("wav"), &error);
    ASSERT_FALSE(made.isEmpty()) << error.toStdString();
    QByteArray bytes = bvx::test::readFileBytes(made);
    if (c.chunk) {
      const qsizetype at = fieldAt(bytes, c.chunk, c.offset);
      ASSERT_GE(at, 0);
      for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((c.value >> (8 * i)) & 0xff);
    }
    const QString path = dir + QStringLiteral("/") + QString::fromLatin1(c.name) + QStringLiteral(".wav");
    ASSERT_TRUE(bvx::test::writeFileBytes(path, bytes));
    expectExactLengthAndSeeks(path, 2);
  }
}

}  // namespace
