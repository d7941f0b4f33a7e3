// TAPEv2Tag over real files: the calls the program relies on, tags read back by an independent
// reader (python3-mutagen) with the decoded sound unchanged, files that cannot be written, and
// saves cut short by the file system.

#include <gtest/gtest.h>

#include "ApeTestFiles.h"
#include "TestSupport.h"
#include "apetag/APEv2Tag.h"

#include <QDir>
#include <QFile>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace bvx::test;

namespace {

QString copyOf(const QString& source, const QString& dir, const QString& name) {
  const QString path = dir + QLatin1Char('/') + name;
  QFile::remove(path);
  return QFile::copy(source, path) ? path : QString();
}

// A short WAV made once per test program; tests work on copies of it.
const QString& plainWav() {
  static const QString path = [] {
    const QString file = makeTempDir(QStringLiteral("wav")) + QStringLiteral("/tone.wav");
    return makeToneFile(file, 0.5) ? file : QString();
  }();
  return path;
}

}  // namespace

TEST(APEv2Tag, TheCallsTheProgramReliesOn) {
  const QString dir = makeTempDir();
  TAPEv2Tag tag;
  EXPECT_EQ(tag.LoadFromFile(dir + QStringLiteral("/missing.mp3")), APE_FILE_ERROR);
  EXPECT_FALSE(tag.Loaded());

  const QString file = copyOf(plainWav(), dir, QStringLiteral("a.wav"));
  ASSERT_FALSE(file.isEmpty());
  EXPECT_EQ(tag.LoadFromFile(file), APE_NO_TAG);

  EXPECT_TRUE(tag.AddTextFrame(QStringLiteral("Title"), QStringLiteral("店内广播 \"一\"")));
  EXPECT_TRUE(tag.AddTextFrame(QStringLiteral("SPONIT"), QStringLiteral("1.22")));
  EXPECT_TRUE(tag.AddTextFrame(QStringLiteral("SPONIT"), QStringLiteral("9")));  // appended anyway
  EXPECT_FALSE(tag.AddTextFrame(QStringLiteral("标题"), QStringLiteral("x")));
  EXPECT_FALSE(tag.AddTextFrame(QStringLiteral("TAG"), QStringLiteral("x")));
  EXPECT_FALSE(tag.AddTextFrame(QStringLiteral("S"), QStringLiteral("x")));
  EXPECT_EQ(tag.FrameCount(), 3);
  ASSERT_EQ(tag.SaveToFile(file), APE_OK);

  TAPEv2Tag back;
  ASSERT_EQ(back.LoadFromFile(file), APE_OK);
  EXPECT_TRUE(back.Loaded());
  EXPECT_EQ(back.Version(), 2000);
  EXPECT_EQ(back.FrameCount(), 3);
  EXPECT_EQ(back.FrameExists(QStringLiteral("SPONIT")), 1);
  EXPECT_EQ(back.FrameExists(QStringLiteral("sponit")), -1);  // case matters here
  EXPECT_EQ(back.FrameExists(QStringLiteral("EPONIT")), -1);
  EXPECT_EQ(back.ReadFrameByNameAsText(QStringLiteral("sponit")), QStringLiteral("1.22"));
  EXPECT_EQ(back.ReadFrameByNameAsText(QStringLiteral("TITLE")), QStringLiteral("店内广播 \"一\""));
  EXPECT_EQ(back.ReadFrameByNameAsText(QStringLiteral("EPONIT")), QString());

  // A load empties the object first, also when it then finds nothing.
  EXPECT_EQ(back.LoadFromFile(plainWav()), APE_NO_TAG);
  EXPECT_EQ(back.FrameCount(), 0);
  EXPECT_FALSE(back.Loaded());

  // An empty tag is a tag that was read, but not a loaded one.
  const QString empty = dir + QStringLiteral("/empty.wav");
  ASSERT_TRUE(writeFileBytes(empty, readFileBytes(plainWav()) + rawApeTag({})));
  EXPECT_EQ(back.LoadFromFile(empty), APE_OK);
  EXPECT_FALSE(back.Loaded());

  back.LoadFromFile(file);
  back.Clear();
  EXPECT_EQ(back.FrameCount(), 0);
  EXPECT_FALSE(back.Loaded());
}

namespace {

struct FormatCase {
  const char* name;
  const char* fileName;
  QStringList extraArgs;
};

}  // namespace

TEST(APEv2Tag, TagsAreReadBackIndependentlyAndTheSoundIsUnchanged) {
  if (mutagenPython().isEmpty()) GTEST_SKIP() << "python3-mutagen is not installed";
  const QString dir = makeTempDir();
  const std::vector<FormatCase> cases = {
      {"mp3 with an ID3v1 tag", "id3.mp3",
       {QStringLiteral("-write_id3v1"), QStringLiteral("1"), QStringLiteral("-metadata"),
        QStringLiteral("title=Old title")}},
      {"mp3", "plain.mp3", {}},
      {"flac", "a.flac", {}},
      {"wav", "a.wav", {}},
      {"ogg", "a.ogg", {}},
      {"ape", "a.ape", {}},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    const QString file = dir + QLatin1Char('/') + QString::fromUtf8(c.fileName);
    ASSERT_TRUE(makeToneFile(file, 1.0, c.extraArgs));
    const QByteArray original = readFileBytes(file);
    const bool hasId3v1 = original.size() > 128 && original.right(128).startsWith("TAG");
    const QByteArray audio = hasId3v1 ? original.left(original.size() - 128) : original;
    const QByteArray pcmBefore = decodedPcmMd5(file);
    ASSERT_FALSE(pcmBefore.isEmpty());

    TAPEv2Tag tag;
    ASSERT_EQ(tag.LoadFromFile(file), APE_NO_TAG);
    tag.AddTextFrame(QStringLiteral("Title"), QStringLiteral("背景音乐 №1"));
    tag.AddTextFrame(QStringLiteral("SPONIT"), QStringLiteral("1.22"));
    tag.AddTextFrame(QStringLiteral("EPONIT"), QStringLiteral("197.53"));
    tag.AddTextFrame(QStringLiteral("LENGTH"), QStringLiteral("200"));
    ASSERT_EQ(tag.SaveToFile(file), APE_OK);

    bool ok = false;
    QList<ApeItemSeen> seen = readTagIndependently(file, &ok);
    ASSERT_TRUE(ok);
    QStringList seenText;
    for (const ApeItemSeen& item : seen) seenText << item.key + QLatin1Char('=') + item.value;
    seenText.sort();
    EXPECT_EQ(seenText, (QStringList{QStringLiteral("EPONIT=197.53"), QStringLiteral("LENGTH=200"),
                                     QStringLiteral("SPONIT=1.22"), QStringLiteral("Title=背景音乐 №1")}));
    const QByteArray tagged = readFileBytes(file);
    EXPECT_TRUE(tagged.startsWith(audio));
    if (hasId3v1) {
      EXPECT_EQ(tagged.right(128), original.right(128));
    }
    EXPECT_EQ(decodedPcmMd5(file), pcmBefore);

    // Saving no items takes the tag away and gives back the very file we started with.
    TAPEv2Tag none;
    ASSERT_EQ(none.SaveToFile(file), APE_OK);
    EXPECT_EQ(readFileBytes(file), original);

    // The other way round: an item added by the independent writer (a binary one) is read by the
    // kit and survives its next save byte for byte; the tag is replaced, never stacked. (The
    // independent writer itself drops an ID3v1 tag it finds, so the sound is what is compared.)
    ASSERT_EQ(tag.SaveToFile(file), APE_OK);
    ASSERT_TRUE(writeTagIndependently(file, {QStringLiteral("Cover:b=00ff10fe")}));
    ASSERT_EQ(tag.LoadFromFile(file), APE_OK);
    EXPECT_EQ(tag.FrameCount(), 5);
    const int cover = tag.FrameExists(QStringLiteral("Cover"));
    ASSERT_GE(cover, 0);
    EXPECT_TRUE(tag.Frame(cover).IsBinary());
    EXPECT_EQ(tag.Frame(cover).Value, QByteArray::fromHex("00ff10fe"));
    EXPECT_EQ(tag.ReadFrameByNameAsText(QStringLiteral("cover")), QString());
    tag.AddTextFrame(QStringLiteral("Comment"), QStringLiteral("x"));
    ASSERT_EQ(tag.SaveToFile(file), APE_OK);
    seen = readTagIndependently(file, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(seen.size(), 6);
    for (const ApeItemSeen& item : seen) {
      if (item.key == QStringLiteral("Cover")) {
        EXPECT_EQ(item.value, QStringLiteral("00ff10fe"));
      }
    }
    EXPECT_EQ(readFileBytes(file).count("APETAGEX"), 2);  // one header, one footer
    EXPECT_TRUE(readFileBytes(file).startsWith(audio));
    EXPECT_EQ(decodedPcmMd5(file), pcmBefore);
  }
}

TEST(APEv2Tag, OlderTagsAreReplacedWhateverTheirForm) {
  const QString dir = makeTempDir();
  const QByteArray audio = readFileBytes(plainWav());
  struct Case {
    const char* name;
    QByteArray tail;
  };
  const std::vector<Case> cases = {
      {"APEv1 tag", rawApeTag({{"Title", "Old"}}, 1000, false)},
      {"tag without a header", rawApeTag({{"Title", "Old"}}, 2000, false)},
      {"tag before ID3v1", rawApeTag({{"Title", "Old"}}) + rawId3v1("Old")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString file = dir + QStringLiteral("/f.wav");
    ASSERT_TRUE(writeFileBytes(file, audio + c.tail));
    TAPEv2Tag tag;
    ASSERT_EQ(tag.LoadFromFile(file), APE_OK);
    EXPECT_EQ(tag.ReadFrameByNameAsText(QStringLiteral("title")), QStringLiteral("Old"));
    tag.AddTextFrame(QStringLiteral("SPONIT"), QStringLiteral("0"));
    ASSERT_EQ(tag.SaveToFile(file), APE_OK);
    const QByteArray id3 = c.tail.endsWith(rawId3v1("Old")) ? rawId3v1("Old") : QByteArray();
    EXPECT_EQ(readFileBytes(file),
              audio + rawApeTag({{"Title", "Old"}, {"SPONIT", "0"}}) + id3);
  }
}

TEST(APEv2Tag, FilesThatCannotBeWrittenAreLeftAsTheyAre) {
  const QString dir = makeTempDir();
  const QString locked = copyOf(plainWav(), dir, QStringLiteral("locked.wav"));
  const QByteArray before = readFileBytes(locked);
  TAPEv2Tag tag;
  tag.AddTextFrame(QStringLiteral("SPONIT"), QStringLiteral("1"));

  const int holder = ::open(QFile::encodeName(locked).constData(), O_RDONLY);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  EXPECT_EQ(tag.SaveToFile(locked), APE_LOCKED);
  ::close(holder);
  EXPECT_EQ(readFileBytes(locked), before);
  EXPECT_EQ(tag.SaveToFile(locked), APE_OK);  // once the other writer is gone

  EXPECT_EQ(tag.SaveToFile(dir + QStringLiteral("/missing.wav")), APE_FILE_ERROR);
  EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/missing.wav")));
  EXPECT_EQ(tag.SaveToFile(dir), APE_WRITE_ERROR);
  EXPECT_EQ(tag.LoadFromFile(dir), APE_FILE_ERROR);

  // A FIFO under a music name is refused at once instead of waiting for a writer.
  const QString fifo = dir + QStringLiteral("/pipe.mp3");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  EXPECT_EQ(tag.LoadFromFile(fifo), APE_FILE_ERROR);
  EXPECT_NE(tag.SaveToFile(fifo), APE_OK);

  if (::geteuid() != 0) {  // the superuser writes read-only files anyway
    const QString readOnly = copyOf(plainWav(), dir, QStringLiteral("ro.wav"));
    QFile::setPermissions(readOnly, QFileDevice::ReadOwner);
    EXPECT_EQ(tag.SaveToFile(readOnly), APE_WRITE_ERROR);
    EXPECT_EQ(readFileBytes(readOnly), before);
  }
}

TEST(APEv2Tag, AwkwardFileNames) {
  const QString dir = makeTempDir();
  for (const QString& name : {QStringLiteral("with space.wav"), QStringLiteral("quote's \"x\".wav"),
                              QStringLiteral("中文歌曲.wav"), QStringLiteral("new\nline.wav"),
                              QStringLiteral("-dash.wav")}) {
    SCOPED_TRACE(name.toStdString());
    const QString file = copyOf(plainWav(), dir, name);
    ASSERT_FALSE(file.isEmpty());
    TAPEv2Tag tag;
    tag.AddTextFrame(QStringLiteral("SPONIT"), QStringLiteral("2"));
    ASSERT_EQ(tag.SaveToFile(file), APE_OK);
    ASSERT_EQ(tag.LoadFromFile(file), APE_OK);
    EXPECT_EQ(tag.ReadFrameByNameAsText(QStringLiteral("SPONIT")), QStringLiteral("2"));
  }
}

namespace {

// Files a save may meet, each with the items that make its tag grow by more than a page, so that
// the new tag needs new room on the disk.
struct GrowCase {
  const char* name;
  QByteArray before;
};

std::vector<GrowCase> growCases() {
  const QByteArray audio = readFileBytes(plainWav());
  const QByteArray id3 = rawId3v1("Keep me");
  return {
      {"untagged with ID3v1", audio + id3},
      {"tagged with ID3v1", audio + rawApeTag({{"Title", "T"}, {"Artist", "店"}}) + id3},
      {"tagged without ID3v1", audio + rawApeTag({{"Title", "T"}})},
      {"untagged", audio},
  };
}

void addGrowingItems(TAPEv2Tag& tag) {
  tag.AddTextFrame(QStringLiteral("SPONIT"), QStringLiteral("1.22"));
  tag.AddTextFrame(QStringLiteral("EPONIT"), QStringLiteral("197.53"));
  tag.AddTextFrame(QStringLiteral("LENGTH"), QStringLiteral("200"));
  tag.AddTextFrame(QStringLiteral("Comment"), QString(6000, QLatin1Char('c')));
}

}  // namespace

// A disk that is full: the save needs room the disk does not have, finds out before it writes a
// byte, and leaves the file byte for byte as it was. Once there is room, the same save succeeds.
TEST(APEv2Tag, ASaveOnAFullDiskLeavesTheFileByteForByte) {
  SmallTmpfs disk(1024);
  if (!disk.usable()) GTEST_SKIP() << disk.reason().toStdString();
  for (const GrowCase& c : growCases()) {
    SCOPED_TRACE(c.name);
    const QString file = disk.path() + QStringLiteral("/song.wav");
    ASSERT_TRUE(writeFileBytes(file, c.before));
    ASSERT_TRUE(disk.fill());
    TAPEv2Tag tag;
    tag.LoadFromFile(file);
    addGrowingItems(tag);
    EXPECT_EQ(tag.SaveToFile(file), APE_NO_SPACE);
    EXPECT_EQ(tag.LastError(), QStringLiteral("no space left"));
    EXPECT_EQ(readFileBytes(file), c.before);

    ASSERT_TRUE(QFile::remove(disk.path() + QStringLiteral("/filler")));
    ASSERT_EQ(tag.SaveToFile(file), APE_OK);
    EXPECT_TRUE(tag.LastError().isEmpty());
    const QByteArray after = readFileBytes(file);
    EXPECT_TRUE(after.startsWith(readFileBytes(plainWav())));
    if (c.before.endsWith(rawId3v1("Keep me"))) {
      EXPECT_TRUE(after.endsWith(rawId3v1("Keep me")));
    }
    TAPEv2Tag back;
    ASSERT_EQ(back.LoadFromFile(file), APE_OK);
    EXPECT_EQ(back.FrameCount(), tag.FrameCount());
    QFile::remove(file);
  }
}

// A write cut short after the room was reserved (here by a file size limit, in a child process so
// the limit touches nothing else): the save reports the failure and puts the old end of the file
// back, so the audio, the old APEv2 tag and the ID3v1 tag are whole, byte for byte.
TEST(APEv2Tag, ASaveCutShortPutsTheOldTagBack) {
  const QString dir = makeTempDir();
  int cutShort = 0;
  for (const GrowCase& c : growCases()) {
    for (int extraBytes : {0, 1, 100, 200, 3000, 20000}) {
      SCOPED_TRACE(std::string(c.name) + " +" + std::to_string(extraBytes));
      const QString file = dir + QStringLiteral("/cut.wav");
      ASSERT_TRUE(writeFileBytes(file, c.before));
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlim_t limit = static_cast<rlim_t>(c.before.size() + extraBytes);
        const struct rlimit fileLimit {limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &fileLimit);
        TAPEv2Tag tag;
        tag.LoadFromFile(file);
        addGrowingItems(tag);
        const int result = tag.SaveToFile(file);
        _exit(result == APE_WRITE_ERROR && tag.LastError() != QStringLiteral("file too large") ? 100 : result);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status));
      const int result = WEXITSTATUS(status);
      if (result == APE_OK) {
        TAPEv2Tag back;
        ASSERT_EQ(back.LoadFromFile(file), APE_OK);
        EXPECT_EQ(back.ReadFrameByNameAsText(QStringLiteral("EPONIT")), QStringLiteral("197.53"));
        continue;
      }
      ++cutShort;
      EXPECT_EQ(result, int{APE_WRITE_ERROR}) << "100: the reason was not the size limit";
      EXPECT_EQ(readFileBytes(file), c.before);
    }
  }
  EXPECT_GT(cutShort, 12);  // the limit really did cut most of them short
}
