#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TestSupport.h"
#include "common/FileNames.h"
#include "common/MusicFiles.h"

namespace {

void touch(const QString& path) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

}  // namespace

TEST(MusicFiles, MasksInOrderAcrossTheWholeTree) {
  const QString root = bvx::test::makeTempDir(QStringLiteral("music"));
  touch(root + QStringLiteral("/a.mp3"));
  touch(root + QStringLiteral("/z.flac"));
  touch(root + QStringLiteral("/sub/b.FLAC"));
  touch(root + QStringLiteral("/sub/c.Mp3"));
  touch(root + QStringLiteral("/sub/deeper/d.wma"));
  touch(root + QStringLiteral("/e.ape"));
  touch(root + QStringLiteral("/notes.txt"));
  touch(root + QStringLiteral("/x.mp3.bak"));

  QStringList found;
  FindMusicFiles(root, found);
  const QStringList expected{root + QStringLiteral("/z.flac"), root + QStringLiteral("/sub/b.FLAC"),
                             root + QStringLiteral("/e.ape"),  root + QStringLiteral("/a.mp3"),
                             root + QStringLiteral("/sub/c.Mp3"), root + QStringLiteral("/sub/deeper/d.wma")};
  EXPECT_EQ(found, expected);
}

TEST(MusicFiles, HiddenFilesFoundHiddenFoldersSkipped) {
  const QString root = bvx::test::makeTempDir(QStringLiteral("hidden"));
  touch(root + QStringLiteral("/.secret.mp3"));
  touch(root + QStringLiteral("/.cache/in-hidden.mp3"));
  QStringList found;
  FindMusicFiles(root, found);
  EXPECT_EQ(found, QStringList{root + QStringLiteral("/.secret.mp3")});
}

TEST(MusicFiles, ShortFolderTextMissingFolderAndLinkLoops) {
  QStringList found{QStringLiteral("kept")};
  FindMusicFiles(QStringLiteral("/tm"), found);  // too short: a bare root gives nothing
  FindMusicFiles(QString(), found);
  FindMusicFiles(QStringLiteral("/no/such/folder"), found);
  EXPECT_EQ(found, QStringList{QStringLiteral("kept")});  // the list is never cleared

  const QString root = bvx::test::makeTempDir(QStringLiteral("loop"));
  touch(root + QStringLiteral("/sub/song.ogg"));
  ASSERT_TRUE(QFile::link(root, root + QStringLiteral("/sub/back-to-top")));
  QStringList looped;
  FindMusicFiles(root, looped);
  EXPECT_EQ(looped, QStringList{root + QStringLiteral("/sub/song.ogg")});
}

TEST(MusicFiles, OnlyRegularFilesAreFoundWhateverTheBytesOfTheirNames) {
  const QString root = bvx::test::makeTempDir(QStringLiteral("kinds"));
  const QString elsewhere = bvx::test::makeTempDir(QStringLiteral("elsewhere"));
  touch(elsewhere + QStringLiteral("/real.mp3"));
  const QString gbk = root + QLatin1Char('/') + DecodeFileName(QByteArray("\xc4\xe3\xba\xc3.mp3"));
  const QString latin = root + QStringLiteral("/sub/") + DecodeFileName(QByteArray("caf\xe9.MP3"));
  const QString gbkFolder = root + QLatin1Char('/') + DecodeFileName(QByteArray("\xd2\xf4\xc0\xd6"));
  QDir().mkpath(root + QStringLiteral("/sub"));
  for (const QString& path : {gbk, latin}) {
    const int fd = ::open(EncodeFileName(path).constData(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  ASSERT_EQ(::mkdir(EncodeFileName(gbkFolder).constData(), 0755), 0);
  const QString inGbkFolder = gbkFolder + QStringLiteral("/in.mp3");
  ASSERT_EQ(::close(::open(EncodeFileName(inGbkFolder).constData(), O_CREAT | O_WRONLY, 0644)), 0);
  ASSERT_EQ(::mkfifo(EncodeFileName(root + QStringLiteral("/pipe.mp3")).constData(), 0644), 0);
  ASSERT_TRUE(QFile::link(root + QStringLiteral("/nowhere.mp3"), root + QStringLiteral("/dangling.mp3")));
  ASSERT_TRUE(QFile::link(elsewhere + QStringLiteral("/real.mp3"), root + QStringLiteral("/linked.mp3")));
  QDir().mkpath(root + QStringLiteral("/folder.mp3"));

  QStringList found;
  FindMusicFiles(root, found);
  found.sort();
  QStringList expected{gbk, latin, inGbkFolder, root + QStringLiteral("/linked.mp3")};
  expected.sort();
  EXPECT_EQ(found, expected);
  for (const QString& path : found) EXPECT_TRUE(StatFile(path).isRegular()) << path.toStdString();
}

TEST(MusicFiles, MasksMatchAsTheFileSystemsStarPatterns) {
  struct Case {
    const char* name;
    const char* mask;
    bool matches;
  };
  const Case cases[] = {
      {"song.mp3", "*.mp3", true},     {"SONG.MP3", "*.mp3", true},   {"song.mp3.bak", "*.mp3", false},
      {".mp3", "*.mp3", true},         {"mp3", "*.mp3", false},       {"a.flac", "*.fla?", true},
      {"a.fla", "*.fla?", false},      {"x.mp3", "*", true},          {"", "*", true},
      {"ab.mp3", "a*b*.mp3", true},    {"a.b.c.mp3", "*.*.mp3", true}, {"abc", "a**c", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchesMask(QString::fromLatin1(c.name), QString::fromLatin1(c.mask)), c.matches)
        << c.name << " ~ " << c.mask;
  }
  // Letters outside ASCII too, and a name whose bytes are not UTF-8.
  EXPECT_TRUE(MatchesMask(QStringLiteral("ÉTÉ.MP3"), QStringLiteral("été.*")));
  EXPECT_TRUE(MatchesMask(DecodeFileName(QByteArray("caf\xe9.mp3")), QStringLiteral("*.mp3")));
}
