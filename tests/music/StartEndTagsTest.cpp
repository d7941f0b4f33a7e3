// Start and end point tags: the number texts, and Tag_Music_File's three cases on real files
// measured by the real engine.

#include <gtest/gtest.h>

#include <QFile>
#include <QLocale>
#include <QThread>

#include <functional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ApeTestFiles.h"
#include "AudioFiles.h"
#include "MusicTestSupport.h"
#include "TestSupport.h"
#include "apetag/APEv2Tag.h"
#include "music/StartEndTags.h"

using namespace bvx::test;
using bvx::test::audio::AudioType;
using bvx::test::audio::Signal;

namespace {

// Both locales live at namespace scope because the case table further down holds them by
// reference; kPoint writes a decimal point and kComma writes a decimal comma.
const QLocale kPoint(QLocale::C);
const QLocale kComma(QLocale::German, QLocale::Germany);

// Sets the process's default locale for the life of the object.
class DefaultLocale {
 public:
  // FSaved is initialised from the current default before the body replaces it, so the destructor
  // restores whatever was the default before this object existed.
  explicit DefaultLocale(const QLocale& locale) : FSaved(QLocale()) { QLocale::setDefault(locale); }
  ~DefaultLocale() { QLocale::setDefault(FSaved); }

 private:
  QLocale FSaved;
};

}  // namespace

// The table shows that up to 15 significant digits are kept, that exponent form appears for 1e-6
// and for 1e15 but not for 0.00001 or 123456789012345, and that exponent form reads the same in
// both locales.
TEST(StartEndTags, NumbersAreWrittenInTheGeneralFormat) {
  struct Case {
    double value;
    const char* point;
    const char* comma;
  };
  const Case cases[] = {
      {1.22, "1.22", "1,22"},
      {197.53, "197.53", "197,53"},
      {3, "3", "3"},
      {0, "0", "0"},
      {0.1 + 0.2, "0.3", "0,3"},  // 15 significant digits hide the binary noise
      {1234.5, "1234.5", "1234,5"},  // no thousands separator
      {-2.5, "-2.5", "-2,5"},
      {0.00001, "0.00001", "0,00001"},
      {0.000001, "1E-6", "1E-6"},
      {123456789012345.0, "123456789012345", "123456789012345"},
      {1e15, "1E15", "1E15"},
      {2.0 / 3.0, "0.666666666666667", "0,666666666666667"},
  };
  for (const Case& c : cases) {
    // The trace labels any failure with the point form of the case, since the value alone would
    // print with binary noise.
    SCOPED_TRACE(c.point);
    EXPECT_EQ(SecondsToText(c.value, kPoint), QString::fromLatin1(c.point));
    EXPECT_EQ(SecondsToText(c.value, kComma), QString::fromLatin1(c.comma));
  }
}

TEST(StartEndTags, NumberTextsAreReadWithTheLocalesSeparator) {
  struct Case {
    const char* text;
    const QLocale& locale;
    double value;
    bool ok;
  };
  // The failing rows expect 0, so a failed read must return 0. The other locale's separator is
  // rejected rather than skipped, surrounding spaces are accepted, and "inf" does not count as a
  // number.
  const Case cases[] = {
      {"1.22", kPoint, 1.22, true},   {"1,22", kComma, 1.22, true},  {"197.53", kPoint, 197.53, true},
      {" 3 ", kPoint, 3, true},       {"0", kComma, 0, true},        {"1E-6", kPoint, 1e-6, true},
      {"1,22", kPoint, 0, false},     {"1.22", kComma, 0, false},    {"abc", kPoint, 0, false},
      {"", kPoint, 0, false},         {"inf", kPoint, 0, false},     {"1.2.3", kPoint, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // ok starts as the opposite of the expected flag, so the check passes only if TextToSeconds
    // actually writes it.
    bool ok = !c.ok;
    EXPECT_DOUBLE_EQ(TextToSeconds(QString::fromLatin1(c.text), c.locale, &ok), c.value);
    EXPECT_EQ(ok, c.ok);
  }
}

namespace {

// 1 s of silence, 3 s of tone, 1 s of silence: the scan finds about 1 and 4 of 5 seconds.
Signal quietEnds() { return Signal().silence(1.0).tone(3.0).silence(1.0); }

// Each call makes a new copy of the generated file, so tags written by an earlier step never carry
// over. EXPECT is used instead of ASSERT because gtest's ASSERT macros only work in void
// functions; if generation fails, the copy fails too and an empty path is returned.
QString freshCopy(AudioType type, const QString& dir, const QString& name) {
  QString error;
  const QString source = bvx::test::audio::audioFile(type, quietEnds(), &error);
  EXPECT_FALSE(source.isEmpty()) << error.toStdString();
  return copyTo(source, dir, name);
}

// Gives one "Name=Text" entry per frame, in the tag's own order, or an empty list when no tag
// loads, so a missing tag shows up as a mismatch.
QStringList itemsOf(const QString& file) {
  TAPEv2Tag tag;
  QStringList items;
  if (tag.LoadFromFile(file) != APE_OK) return items;
  for (const TAPEv2Frame& frame : tag.Frames())
    items << QString::fromLatin1(frame.Name) + QLatin1Char('=') + frame.Text();
  return items;
}

// The three values are kept as the texts SecondsToText makes in the default locale, because the
// tests compare tag items with these exact strings.
struct Measured {
  QString start, ended, length;
};

Measured measure(TBAudioEngine& player, const QString& file) {
  double start = 0, ended = 0, duration = 0;
  // The three values start at 0, so any value the engine leaves unwritten shows up as "0".
  player.Read_Media_Wave(file, start, ended, duration);
  return {SecondsToText(start), SecondsToText(ended), SecondsToText(duration)};
}

}  // namespace

// The fixture is measured once, then case.wav is rewritten from each case's bytes before
// Tag_Music_File runs on it.
TEST(StartEndTags, TagMusicFileCoversEveryCase) {
  const QString dir = makeTempDir();
  auto player = makeProbingEngine();
  const QString wav = freshCopy(AudioType::Wav, dir, QStringLiteral("scan.wav"));
  const Measured m = measure(*player, wav);
  // The scan itself is checked elsewhere; here it must simply have found the quiet ends.
  EXPECT_NEAR(TextToSeconds(m.start, QLocale()), 1.0, 0.1);
  EXPECT_NEAR(TextToSeconds(m.ended, QLocale()), 4.0, 0.1);
  EXPECT_NEAR(TextToSeconds(m.length, QLocale()), 5.0, 0.05);
  // Expected items in order: SPONIT, then EPONIT, then LENGTH. When the file already has a tag,
  // these come after its existing items.
  const QStringList three{QStringLiteral("SPONIT=") + m.start, QStringLiteral("EPONIT=") + m.ended,
                          QStringLiteral("LENGTH=") + m.length};

  const QByteArray audio = readFileBytes(wav);
  struct Case {
    const char* name;
    QByteArray bytes;  // the file before
    TTagOutcome outcome;
    QStringList itemsAfter;  // empty: the file must be unchanged
  };
  // An absent, empty or broken tag all end as Tagged with exactly the three items. A tag with
  // other items gets Appended and keeps them first. Any SPONIT item, even without EPONIT, counts
  // as AlreadyTagged, and the name match is case-sensitive. Non-audio or empty bytes give
  // OpenFailed.
  const std::vector<Case> cases = {
      {"no tag", audio, TTagOutcome::Tagged, three},
      {"an empty tag", audio + rawApeTag({}), TTagOutcome::Tagged, three},
      {"a broken tag", audio + rawApeBlock(2000, 999999, 3, 0), TTagOutcome::Tagged, three},
      {"a tag holding only a title", audio + rawApeTag({{"Title", "店歌"}}), TTagOutcome::Appended,
       QStringList{QStringLiteral("Title=店歌")} + three},
      {"SPONIT without EPONIT", audio + rawApeTag({{"SPONIT", "2.5"}}), TTagOutcome::AlreadyTagged, {}},
      {"all three already", audio + rawApeTag({{"SPONIT", "1"}, {"EPONIT", "2"}, {"LENGTH", "3"}}),
       TTagOutcome::AlreadyTagged, {}},
      {"lower-case sponit is another item", audio + rawApeTag({{"sponit", "7"}}),
       TTagOutcome::Appended, QStringList{QStringLiteral("sponit=7")} + three},
      {"not audio", QByteArray("just some text, not music\n"), TTagOutcome::OpenFailed, {}},
      {"zero-length file", QByteArray(), TTagOutcome::OpenFailed, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString file = dir + QStringLiteral("/case.wav");
    ASSERT_TRUE(writeFileBytes(file, c.bytes));
    EXPECT_EQ(Tag_Music_File(*player, file), c.outcome);
    const QByteArray after = readFileBytes(file);
    // An empty itemsAfter means the outcome must leave every byte as it was.
    if (c.itemsAfter.isEmpty()) {
      EXPECT_EQ(after, c.bytes);
      continue;
    }
    // The audio bytes must stay untouched at the front, with the tag written after them.
    EXPECT_TRUE(after.startsWith(audio));
    EXPECT_EQ(itemsOf(file), c.itemsAfter);
    // A second pass finds "SPONIT" and leaves the file alone.
    EXPECT_EQ(Tag_Music_File(*player, file), TTagOutcome::AlreadyTagged);
    EXPECT_EQ(readFileBytes(file), after);
  }
  // A missing name and a FIFO both give Missing. Opening a FIFO for reading would block with no
  // writer, so the non-file case must be turned away before any open.
  EXPECT_EQ(Tag_Music_File(*player, dir + QStringLiteral("/missing.wav")), TTagOutcome::Missing);
  const QString fifo = dir + QStringLiteral("/pipe.wav");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  EXPECT_EQ(Tag_Music_File(*player, fifo), TTagOutcome::Missing);  // not a file: never opened
  EXPECT_FALSE(player->APETAG()->Loaded());  // the engine's Close emptied it
}

// For each format, the tag must hold exactly the measured texts and the decoded PCM digest must
// not change, so the tag write did not touch the audio.
TEST(StartEndTags, EveryMusicTypeIsTaggedAndStillPlaysTheSame) {
  const QString dir = makeTempDir();
  auto player = makeProbingEngine();
  // The outside check with mutagen runs only when a Python with mutagen is found; without one it
  // is skipped without failing.
  const bool independent = !mutagenPython().isEmpty();
  for (AudioType type : {AudioType::Mp3Lame, AudioType::Flac, AudioType::Ogg, AudioType::Wma,
                         AudioType::Ape, AudioType::S48}) {
    const QString name = bvx::test::audio::typeName(type);
    SCOPED_TRACE(name.toStdString());
    const QString file = freshCopy(type, dir, QStringLiteral("f.") + bvx::test::audio::typeExtension(type));
    ASSERT_FALSE(file.isEmpty());
    const QByteArray pcmBefore = decodedPcmMd5(file);
    const Measured m = measure(*player, file);
    ASSERT_EQ(Tag_Music_File(*player, file), TTagOutcome::Tagged);
    EXPECT_EQ(itemsOf(file), (QStringList{QStringLiteral("SPONIT=") + m.start,
                                          QStringLiteral("EPONIT=") + m.ended,
                                          QStringLiteral("LENGTH=") + m.length}));
    EXPECT_EQ(decodedPcmMd5(file), pcmBefore);
    if (independent) {
      bool ok = false;
      const QList<ApeItemSeen> seen = readTagIndependently(file, &ok);
      ASSERT_TRUE(ok);
      EXPECT_EQ(seen.size(), 3);
    }
  }
}

TEST(StartEndTags, ACommaLocaleWritesAndReadsCommas) {
  // Tag_Music_File and the one-argument TextToSeconds take the process default, which this object
  // sets for the whole test.
  const DefaultLocale comma(kComma);
  const QString dir = makeTempDir();
  auto player = makeProbingEngine();
  QString error;
  const QString source = bvx::test::audio::audioFile(
      AudioType::Wav, Signal().silence(1.25).tone(3.0).silence(1.0), &error);
  ASSERT_FALSE(source.isEmpty()) << error.toStdString();
  const QString file = copyTo(source, dir, QStringLiteral("komma.wav"));
  ASSERT_EQ(Tag_Music_File(*player, file), TTagOutcome::Tagged);
  TAPEv2Tag tag;
  ASSERT_EQ(tag.LoadFromFile(file), APE_OK);
  const QString start = tag.ReadFrameByNameAsText(QStringLiteral("SPONIT"));
  EXPECT_TRUE(start.contains(QLatin1Char(','))) << start.toStdString();
  EXPECT_FALSE(start.contains(QLatin1Char('.')));
  bool ok = false;
  EXPECT_NEAR(TextToSeconds(start, QLocale(), &ok), 1.25, 0.1);
  EXPECT_TRUE(ok);
  EXPECT_NEAR(TextToSeconds(tag.ReadFrameByNameAsText(QStringLiteral("LENGTH"))), 5.25, 0.05);
}

TEST(StartEndTags, AFileThatCannotBeWrittenIsLeftAndLogged) {
  const QString dir = makeTempDir();
  auto player = makeProbingEngine();
  const QString file = freshCopy(AudioType::Wav, dir, QStringLiteral("busy.wav"));
  const QByteArray before = readFileBytes(file);
  LogCapture log;

  // A read-only descriptor is enough for flock. Because the lock sits on a separate open file
  // description, the later open inside Tag_Music_File conflicts with it even within the same
  // process.
  const int holder = ::open(QFile::encodeName(file).constData(), O_RDONLY);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  EXPECT_EQ(Tag_Music_File(*player, file), TTagOutcome::WriteFailed);
  ::close(holder);
  EXPECT_EQ(readFileBytes(file), before);
  // LogCapture strips the info marker, so this must be the whole message, and only one message may
  // have been logged.
  EXPECT_EQ(log.Messages(),
            QStringList{QStringLiteral("写入起止点标签失败：") + file + QStringLiteral("（文件被占用）")});
  // Untagged, so the next pass tries again, and then succeeds.
  EXPECT_EQ(Tag_Music_File(*player, file), TTagOutcome::Tagged);
}

// A file replaced or rewritten while it is being measured must not get the points measured on
// the file that was there before: the save checks that the name still holds that very file.
TEST(StartEndTags, AFileReplacedWhileMeasuredKeepsItsOwnBytes) {
  const QString dir = makeTempDir();
  auto player = makeProbingEngine();
  QString error;
  // This file is a 2 s tone with no quiet ends, so its bytes and measured points differ from the
  // quietEnds copy.
  const QString other = bvx::test::audio::audioFile(AudioType::Wav, Signal().tone(2.0), &error);
  ASSERT_FALSE(other.isEmpty()) << error.toStdString();
  struct Case {
    const char* name;
    std::function<void(const QString& file)> change;
  };
  const Case cases[] = {
      {"replaced by another file", [&](const QString& file) {
         // The new bytes go to a sibling file first and are then renamed over the original, so the
         // name ends up pointing to a different file.
         const QString next = file + QStringLiteral(".next");
         ASSERT_TRUE(writeFileBytes(next, readFileBytes(other)));
         ASSERT_EQ(::rename(QFile::encodeName(next).constData(), QFile::encodeName(file).constData()), 0);
       }},
      {"rewritten in place, same size", [](const QString& file) {
         QThread::msleep(20);  // past the file system's clock tick, as a later rewrite would be
         const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY);
         ASSERT_GE(fd, 0);
         // Overwrites 4 bytes at offset 1000, so the size stays the same and only the content and
         // modification time differ.
         ASSERT_EQ(::pwrite(fd, "\x7f\x7f\x7f\x7f", 4, 1000), 4);
         ::close(fd);
       }},
      {"grown in place", [](const QString& file) {
         // Appends 4 bytes, so the size grows.
         const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_APPEND);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::write(fd, "more", 4), 4);
         ::close(fd);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString file = freshCopy(AudioType::Wav, dir, QStringLiteral("changing.wav"));
    QByteArray changed;
    // The hook runs when the engine opens the file to measure it, so the change lands between the
    // measurement and the save. changed records what the file holds after the change.
    player->OnOpenMedia = [&](TBAudioEngine*, const QString&) {
      c.change(file);
      changed = readFileBytes(file);
    };
    LogCapture log;
    QString reason;
    EXPECT_EQ(Tag_Music_File(*player, file, dir, &reason), TTagOutcome::Changed);
    // The hook is cleared before the next pass so that pass does not change the file again.
    player->OnOpenMedia = nullptr;
    EXPECT_EQ(reason, QStringLiteral("changed while it was measured"));
    // The refused save must leave the file exactly as the change left it.
    EXPECT_EQ(readFileBytes(file), changed);
    EXPECT_EQ(log.Messages(), QStringList{QStringLiteral("写入起止点标签失败：") + file +
                                          QStringLiteral("（文件在测量时被替换或改写）")});
    // The next pass measures the file that is there now.
    EXPECT_EQ(Tag_Music_File(*player, file, dir), TTagOutcome::Tagged);
    // The tag is added after the audio, so the retagged file still begins with the changed bytes.
    EXPECT_TRUE(readFileBytes(file).startsWith(changed));
  }
}
