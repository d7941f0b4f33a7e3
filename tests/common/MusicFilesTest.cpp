#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "TestSupport.h"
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
