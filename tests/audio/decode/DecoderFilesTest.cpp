// The decoder on files as they are found in a music folder: tags before and after the audio,
// files that are not audio, cut short, or changed while they are read.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "DecodeTestSupport.h"
#include "TestSupport.h"
#include "audio/decode/SilenceScan.h"

using namespace bvx::test::audio;
using bvx::audio::Decoder;

namespace {

void putLe32(QByteArray& out, quint32 value) {
  for (int i = 0; i < 4; ++i) out.append(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Bytes that look like the start of MPEG and ADTS frames, as a picture's bytes may.
QByteArray syncLookalikes(int bytes) {
  QByteArray out;
  const char pattern[] = {'\xFF', '\xFB', '\x90', '\x64', '\xFF', '\xF1', '\x50', '\x80', '\x2E', '\x7F', '\xFC'};
  while (out.size() < bytes) out.append(pattern, sizeof pattern);
  out.truncate(bytes);
  return out;
}

// An APEv2 tag with header and footer, as the music library writes its start and end points,
// plus a binary item full of frame-like bytes.
QByteArray apeTag() {
  QByteArray items;
  int count = 0;
  const auto item = [&](const QByteArray& key, const QByteArray& value, quint32 flags) {
    putLe32(items, static_cast<quint32>(value.size()));
    putLe32(items, flags);
    items.append(key);
    items.append('\0');
    items.append(value);
    ++count;
  };
  item("SPONIT", "1.22", 0);
  item("EPONIT", "190.99", 0);
  item("LENGTH", "199.99", 0);
  item("Cover Art (Front)", "cover.jpg" + QByteArray(1, '\0') + syncLookalikes(3000), 2);
  const auto block = [&](quint32 flags) {
    QByteArray b("APETAGEX");
    putLe32(b, 2000);
    putLe32(b, static_cast<quint32>(items.size() + 32));
    putLe32(b, static_cast<quint32>(count));
    putLe32(b, flags);
    b.append(8, '\0');
    return b;
  };
  return block(0xA0000000u) + items + block(0x80000000u);
}

QByteArray id3v1Tag() {
  QByteArray tag("TAG");
  tag.append(QByteArray("Title").leftJustified(30, '\0'));
  tag.append(QByteArray(125 - 30, '\0'));
  return tag;
}

// An ID3v2.3 tag of about `bytes` with a picture frame of frame-like bytes.
QByteArray id3v2Tag(int bytes) {
  const QByteArray picture = syncLookalikes(bytes);
  QByteArray frame("APIC");
  const quint32 size = static_cast<quint32>(picture.size());
  frame.append(static_cast<char>(size >> 24)).append(static_cast<char>(size >> 16));
  frame.append(static_cast<char>(size >> 8)).append(static_cast<char>(size));
  frame.append(2, '\0');
  frame.append(picture);
  QByteArray tag("ID3\x03\x00\x00", 6);
  const quint32 total = static_cast<quint32>(frame.size());
  for (int shift : {21, 14, 7, 0}) tag.append(static_cast<char>((total >> shift) & 0x7F));
  return tag + frame;
}

Signal shortSignal() { return Signal().silence(0.3).tone(2.0, 0.4, 660).noise(0.7, 0.2); }

class TaggedFiles : public ::testing::TestWithParam<AudioType> {};

TEST_P(TaggedFiles, TagsAroundTheAudioChangeNeitherLengthNorSamples) {
  const AudioType type = GetParam();
  const QString path = fileOrFail(type, shortSignal());
  ASSERT_FALSE(path.isEmpty());
  auto plain = openOrFail(path);
  ASSERT_TRUE(plain);
  const std::vector<std::int16_t> expected = readToEnd(*plain);

  const QByteArray audio = bvx::test::readFileBytes(path);
  struct Variant {
    const char* name;
    QByteArray bytes;
  };
  std::vector<Variant> variants = {{"ape_tag_at_the_end", audio + apeTag()},
                                   {"ape_and_id3v1_tags_at_the_end", audio + apeTag() + id3v1Tag()}};
  const bool framed = type == AudioType::Mp3Lame || type == AudioType::Mp3NoXing ||
                      type == AudioType::Mp3LameCbr || type == AudioType::Aac;
  if (framed) {
    // Frame streams also carry ID3v2 tags in front, with pictures far larger than a frame.
    variants.push_back({"big_id3v2_tag_in_front", id3v2Tag(200000) + audio + apeTag() + id3v1Tag()});
  }
  const QString dir = bvx::test::makeTempDir(QStringLiteral("tags"));
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    const QString tagged = dir + QStringLiteral("/") + QString::fromLatin1(v.name) + QStringLiteral(".") +
                           typeExtension(type);
    ASSERT_TRUE(bvx::test::writeFileBytes(tagged, v.bytes));
    auto decoder = openOrFail(tagged);
    ASSERT_TRUE(decoder);
    EXPECT_EQ(decoder->lengthFrames(), plain->lengthFrames());
    EXPECT_TRUE(readToEnd(*decoder) == expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Decoder, TaggedFiles, ::testing::ValuesIn(allAudioTypes()), typeTestName);

TEST(DecoderFiles, WhatIsNotAudioFailsWithTheRightCode) {
  const QString dir = bvx::test::makeTempDir(QStringLiteral("bad"));
  QByteArray noise(20000, '\0');
  for (int i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919 + 13) % 251);
  bvx::test::writeFileBytes(dir + QStringLiteral("/noise.ogg"), noise);
  bvx::test::writeFileBytes(dir + QStringLiteral("/riff-header-only.wav"), QByteArray("RIFF\x24\x00\x00\x00WAVEfmt ", 16));
  struct Case {
    const char* name;
    QString path;
    int error;
  };
  const Case cases[] = {
      {"missing", dir + QStringLiteral("/missing.mp3"), bvx::audio::AE_FILEOPEN},
      {"folder", dir, bvx::audio::AE_FILEOPEN},
      {"folder_named_like_music", [&] {
         const QString d = dir + QStringLiteral("/album.mp3");
         QDir().mkpath(d);
         return d;
       }(), bvx::audio::AE_FILEOPEN},
      {"empty_file", makeEmptyFile(dir, QStringLiteral("empty.mp3")), bvx::audio::AE_FILEFORM},
      {"text_named_mp3", makeTextFileNamed(dir, QStringLiteral("text.mp3")), bvx::audio::AE_FILEFORM},
      {"text_named_wav", makeTextFileNamed(dir, QStringLiteral("text.wav")), bvx::audio::AE_FILEFORM},
      {"text_named_aac", makeTextFileNamed(dir, QStringLiteral("text.aac")), bvx::audio::AE_FILEFORM},
      {"noise_named_ogg", dir + QStringLiteral("/noise.ogg"), bvx::audio::AE_FILEFORM},
      {"wav_header_cut_short", dir + QStringLiteral("/riff-header-only.wav"), bvx::audio::AE_FILEFORM},
      {"empty_name", QString(), bvx::audio::AE_FILEOPEN},
      // A pipe under a music name would block a reader forever.
      {"pipe_named_mp3", [&] {
         const QString fifo = dir + QStringLiteral("/pipe.mp3");
         ::mkfifo(QFile::encodeName(fifo).constData(), 0600);
         return fifo;
       }(), bvx::audio::AE_FILEOPEN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int error = -100;
    EXPECT_FALSE(Decoder::open(c.path, &error));
    EXPECT_EQ(error, c.error);
  }
}

class CutFiles : public ::testing::TestWithParam<AudioType> {};

TEST_P(CutFiles, AFileCutShortDecodesWhatItHoldsOrFailsCleanly) {
  const AudioType type = GetParam();
  const QString path = fileOrFail(type, shortSignal());
  ASSERT_FALSE(path.isEmpty());
  const qint64 size = QFileInfo(path).size();
  const QString dir = bvx::test::makeTempDir(QStringLiteral("cut"));
  for (const qint64 keep : {size / 2, qint64{600}, qint64{40}}) {
    SCOPED_TRACE("kept " + std::to_string(keep) + " of " + std::to_string(size) + " bytes");
    const QString cut = makeTruncatedCopy(path, dir, QStringLiteral("cut%1.").arg(keep) + typeExtension(type), keep);
    int error = -100;
    auto decoder = Decoder::open(cut, &error);
    if (!decoder) {
      EXPECT_TRUE(error == bvx::audio::AE_FILEFORM || error == bvx::audio::AE_CODEC) << error;
      continue;
    }
    const std::vector<std::int16_t> got = readToEnd(*decoder);
    const std::int64_t frames = static_cast<std::int64_t>(got.size()) / decoder->channels();
    // A header's length is checked against what the file holds: every type stays exact.
    EXPECT_EQ(frames, decoder->lengthFrames());
    // Seeking stays safe on what is left.
    EXPECT_TRUE(decoder->seekToFrame(decoder->lengthFrames() / 2));
    std::vector<std::int16_t> buffer(1024 * static_cast<size_t>(decoder->channels()));
    EXPECT_GE(decoder->readFrames(buffer.data(), 1024), -1);
  }
}

INSTANTIATE_TEST_SUITE_P(Decoder, CutFiles, ::testing::ValuesIn(allAudioTypes()), typeTestName);

TEST(DecoderFiles, AFileThatChangesWhileReadEndsTheStreamWithoutHarm) {
  const QString dir = bvx::test::makeTempDir(QStringLiteral("vanish"));
  for (const AudioType type : {AudioType::Mp3Lame, AudioType::Flac, AudioType::Ogg, AudioType::Wma}) {
    SCOPED_TRACE(typeName(type).toStdString());
    const QString source = fileOrFail(type, shortSignal());
    const QString path = dir + QStringLiteral("/playing.") + typeExtension(type);
    QFile::remove(path);
    ASSERT_TRUE(QFile::copy(source, path));
    auto decoder = openOrFail(path);
    ASSERT_TRUE(decoder);
    std::vector<std::int16_t> buffer(4096 * static_cast<size_t>(decoder->channels()));
    ASSERT_EQ(decoder->readFrames(buffer.data(), 4096), 4096);

    // Deleted: what is open stays readable.
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_EQ(decoder->readFrames(buffer.data(), 4096), 4096);

    // Cut short under the reader: the stream ends or reports a failure, and seeking back to
    // what is still there works.
    QFile again(path);
    ASSERT_TRUE(QFile::copy(source, path));
    auto second = openOrFail(path);
    ASSERT_TRUE(second);
    ASSERT_EQ(second->readFrames(buffer.data(), 4096), 4096);
    ASSERT_TRUE(again.resize(2000));
    int result = 1;
    for (int i = 0; i < 1000 && result > 0; ++i) result = second->readFrames(buffer.data(), 4096);
    EXPECT_LE(result, 0);
    // Going back may fail on a file that lost its headers; it must not crash or hang.
    if (second->seekToFrame(0)) {
      EXPECT_GE(second->readFrames(buffer.data(), 4096), -1);
    }
  }
}

TEST(DecoderFiles, NamesThatAreNotUtf8OpenAndScan) {
  // Drives filled on other systems: GBK names (音乐/你好), Latin-1 names (Café), in folders named
  // the same way. Every byte of the name reaches the system unchanged.
  const QString dir = bvx::test::makeTempDir(QStringLiteral("names"));
  struct Name {
    const char* name;
    QByteArray bytes;
  };
  const Name names[] = {{"gbk", QByteArray("\xD2\xF4\xC0\xD6/\xC4\xE3\xBA\xC3.")},
                        {"latin1", QByteArray("Caf\xE9/Caf\xE9 cr\xE8me.")}};
  const Signal signal = Signal().silence(0.5).tone(2.0, 0.3);
  for (const AudioType type : {AudioType::Wav, AudioType::Mp3Lame, AudioType::Flac, AudioType::Ogg}) {
    const QString source = fileOrFail(type, signal);
    auto original = openOrFail(source);
    ASSERT_TRUE(original);
    double sourceStart = 0;
    double sourceEnded = 0;
    double sourceDuration = 0;
    ASSERT_TRUE(bvx::audio::ScanSilence(source, sourceStart, sourceEnded, sourceDuration));
    for (const Name& n : names) {
      SCOPED_TRACE(typeName(type).toStdString() + " " + n.name);
      const QString path = copyToByteName(source, dir, n.bytes + typeExtension(type).toLatin1());
      ASSERT_FALSE(path.isEmpty());
      ASSERT_NE(path.toUtf8(), EncodeFileName(path));  // really not UTF-8
      auto decoder = openOrFail(path);
      ASSERT_TRUE(decoder);
      EXPECT_EQ(decoder->lengthFrames(), original->lengthFrames());
      double start = 0;
      double ended = 0;
      double duration = 0;
      ASSERT_TRUE(bvx::audio::ScanSilence(path, start, ended, duration));
      EXPECT_EQ(start, sourceStart);
      EXPECT_EQ(ended, sourceEnded);
      EXPECT_EQ(duration, sourceDuration);
    }
  }
}

TEST(DecoderFiles, S48IsOpenedByItsContentNotItsName) {
  const QString dir = bvx::test::makeTempDir(QStringLiteral("s48"));
  for (const AudioType type : {AudioType::Wav, AudioType::Flac, AudioType::Mp3Lame, AudioType::Wma}) {
    SCOPED_TRACE(typeName(type).toStdString());
    const QString source = fileOrFail(type, shortSignal());
    const QString path = dir + QStringLiteral("/") + typeName(type) + QStringLiteral(".s48");
    ASSERT_TRUE(QFile::copy(source, path));
    auto original = openOrFail(source);
    auto renamed = openOrFail(path);
    ASSERT_TRUE(original && renamed);
    EXPECT_EQ(renamed->lengthFrames(), original->lengthFrames());
    EXPECT_TRUE(readToEnd(*renamed) == readToEnd(*original));
  }
}

}  // namespace
