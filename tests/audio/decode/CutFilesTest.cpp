// Files whose header states their length, cut short: FLAC, Monkey's Audio, WavPack, TTA, ALAC
// and AAC in MP4, WAV (PCM and ADPCM) whose data size is larger than the file. The length is
// what the cut file decodes to (the ffmpeg program's count), never the header's, and the
// samples are those ffmpeg decodes; the silence scan, whose length the music library stores,
// follows.

#include <gtest/gtest.h>

#include "DecodeTestSupport.h"
#include "TestSupport.h"
#include "audio/decode/SilenceScan.h"

using namespace bvx::test::audio;

namespace {

struct StatedType {
  const char* name;
  AudioType fixture;  // made by the fixtures when `args` is empty
  QStringList args;   // else by ffmpeg with these options
  const char* extension;
  // The whole file decodes to the signal's own length; ADPCM fills its last block up, and that
  // is decoded (by ffmpeg as by us).
  bool signalLength = true;
};

Signal cutSignal() { return Signal().silence(0.3).tone(2.0, 0.4, 660).noise(1.7, 0.2); }

QString makeStated(const StatedType& t, QString* error) {
  if (t.args.isEmpty()) return audioFile(t.fixture, cutSignal(), error);
  return ffmpegFile(cutSignal(), t.args, QString::fromLatin1(t.extension), error);
}

QStringList ffmpegArgs(const char* codec, const char* format) {
  QStringList args = {QStringLiteral("-c:a"), QString::fromLatin1(codec), QStringLiteral("-f"),
                      QString::fromLatin1(format)};
  // The sample table before the media data, as a download or a copy that stopped early has it.
  if (QString::fromLatin1(format) == QStringLiteral("ipod")) args << QStringLiteral("-movflags") << QStringLiteral("+faststart");
  return args;
}

class CutStatedFiles : public ::testing::TestWithParam<StatedType> {};

TEST_P(CutStatedFiles, LengthIsWhatTheCutFileDecodesTo) {
  const StatedType& t = GetParam();
  QString error;
  const QString whole = makeStated(t, &error);
  ASSERT_FALSE(whole.isEmpty()) << error.toStdString();
  {
    // The whole file: its header is true.
    auto decoder = openOrFail(whole);
    ASSERT_TRUE(decoder);
    EXPECT_EQ(decoder->lengthFrames(), t.signalLength ? cutSignal().frames() : ffmpegDecodedFrames(whole));
  }
  const qint64 size = bvx::test::readFileBytes(whole).size();
  const QString dir = bvx::test::makeTempDir(QStringLiteral("cut"));
  for (const int percent : {99, 90, 50, 25}) {
    SCOPED_TRACE("cut to " + std::to_string(percent) + "%");
    const QString cut = makeTruncatedCopy(whole, dir, QStringLiteral("cut%1.").arg(percent) + QString::fromLatin1(t.extension),
                                          size * percent / 100);
    std::vector<std::int16_t> reference;
    int channels = 0;
    ASSERT_TRUE(decodeWithFfmpegTool(cut, &reference, nullptr, &channels));
    const std::int64_t referenceFrames = static_cast<std::int64_t>(reference.size()) / channels;
    ASSERT_GT(referenceFrames, 0);
    ASSERT_LT(referenceFrames, cutSignal().frames());

    auto decoder = openOrFail(cut);
    ASSERT_TRUE(decoder);
    EXPECT_EQ(decoder->lengthFrames(), referenceFrames);
    const std::vector<std::int16_t> ours = readToEnd(*decoder);
    ASSERT_EQ(ours.size(), reference.size());
    EXPECT_EQ(firstDifference(ours.data(), reference.data(), static_cast<std::int64_t>(ours.size())), -1);
    // The last frames are there to seek to.
    const std::int64_t near = std::max<std::int64_t>(0, decoder->lengthFrames() - 100);
    ASSERT_TRUE(decoder->seekToFrame(near));
    std::vector<std::int16_t> tail(200 * static_cast<size_t>(channels));
    EXPECT_EQ(decoder->readFrames(tail.data(), 200), decoder->lengthFrames() - near);

    // The scan measures the cut file: the length it gives the tag lies within the last 20 ms.
    double start = 0;
    double ended = 0;
    double duration = 0;
    ASSERT_TRUE(bvx::audio::ScanSilence(cut, start, ended, duration));
    const double seconds = static_cast<double>(referenceFrames) / decoder->sampleRate();
    EXPECT_LE(duration, seconds);
    EXPECT_GE(duration, seconds - 0.02);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Decoder, CutStatedFiles,
    ::testing::Values(StatedType{"flac", AudioType::Flac, {}, "flac"}, StatedType{"ape", AudioType::Ape, {}, "ape"},
                      StatedType{"wavpack", AudioType::Wav, ffmpegArgs("wavpack", "wv"), "wv"},
                      StatedType{"tta", AudioType::Wav, ffmpegArgs("tta", "tta"), "tta"},
                      StatedType{"alac_m4a", AudioType::Wav, ffmpegArgs("alac", "ipod"), "m4a"},
                      StatedType{"aac_m4a", AudioType::Wav, ffmpegArgs("aac", "ipod"), "m4a"},
                      StatedType{"wav_pcm", AudioType::Wav, {}, "wav"},
                      StatedType{"wav_ima_adpcm", AudioType::Wav, ffmpegArgs("adpcm_ima_wav", "wav"), "wav", false},
                      StatedType{"wav_ms_adpcm", AudioType::Wav, ffmpegArgs("adpcm_ms", "wav"), "wav", false}),
    [](const auto& row) { return std::string(row.param.name); });

// A chunk after the data (a LIST or id3 chunk some editors append) is not audio: the data ends
// where its header says, though the file goes on.
TEST(DecoderFiles, AChunkAfterTheWavDataIsNotPlayed) {
  const QString dir = bvx::test::makeTempDir(QStringLiteral("chunk"));
  struct Case {
    const char* name;
    Signal signal;
    QStringList args;  // empty: plain PCM
  };
  const Case cases[] = {{"pcm", cutSignal(), {}},
                        {"ima_adpcm", cutSignal(), ffmpegArgs("adpcm_ima_wav", "wav")},
                        {"gsm", Signal(8000, 1).tone(2.0, 0.3), ffmpegArgs("libgsm_ms", "wav")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QString error;
    const QString source = c.args.isEmpty() ? audioFile(AudioType::Wav, c.signal, &error)
                                            : ffmpegFile(c.signal, c.args, QStringLiteral("wav"), &error);
    ASSERT_FALSE(source.isEmpty()) << error.toStdString();
    auto plain = openOrFail(source);
    ASSERT_TRUE(plain);
    const std::vector<std::int16_t> expected = readToEnd(*plain);

    // A LIST chunk of 64 KiB of bytes that would decode to noise, the RIFF size grown to hold it.
    QByteArray bytes = bvx::test::readFileBytes(source);
    if (bytes.size() % 2) bytes.append('\0');
    QByteArray chunk("LIST");
    const quint32 chunkBytes = 65536;
    for (int i = 0; i < 4; ++i) chunk.append(static_cast<char>((chunkBytes >> (8 * i)) & 0xff));
    for (quint32 i = 0; i < chunkBytes; ++i) chunk.append(static_cast<char>((i * 7919u + 13u) % 251u));
    bytes += chunk;
    const quint32 riffBytes = static_cast<quint32>(bytes.size() - 8);
    for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<char>((riffBytes >> (8 * i)) & 0xff);
    const QString path = dir + QStringLiteral("/") + QString::fromLatin1(c.name) + QStringLiteral(".wav");
    ASSERT_TRUE(bvx::test::writeFileBytes(path, bytes));

    auto decoder = openOrFail(path);
    ASSERT_TRUE(decoder);
    EXPECT_EQ(decoder->lengthFrames(), plain->lengthFrames());
    EXPECT_EQ(decoder->lengthFrames(), ffmpegDecodedFrames(path));
    EXPECT_TRUE(readToEnd(*decoder) == expected);
  }
}

}  // namespace
