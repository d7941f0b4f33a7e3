#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TestSupport.h"
#include "common/FileNames.h"

TEST(FileNames, EveryByteOfANameComesBack) {
  struct Case {
    const char* name;
    QByteArray bytes;
  };
  const Case cases[] = {
      {"ascii", QByteArray("music/a b.mp3")},
      {"utf-8 chinese", QByteArray("\xe9\x9f\xb3\xe4\xb9\x90.mp3")},
      {"gbk chinese", QByteArray("\xc4\xe3\xba\xc3.mp3")},
      {"latin-1", QByteArray("caf\xe9.wav")},
      {"lone continuation bytes", QByteArray("\x80\xbf")},
      {"overlong slash", QByteArray("\xc0\xaf")},
      {"encoded surrogate", QByteArray("\xed\xb2\x80")},
      {"cut sequence at the end", QByteArray("ab\xe9\x9f")},
      {"four-byte emoji", QByteArray("\xf0\x9f\x8e\xb5.ogg")},
      {"bytes 0x80..0xff", [] {
         QByteArray all;
         for (int b = 0x80; b <= 0xFF; ++b) all.append(static_cast<char>(b));
         return all;
       }()},
  };
  for (const Case& c : cases) {
    const QString text = DecodeFileName(c.bytes);
    EXPECT_EQ(EncodeFileName(text), c.bytes) << c.name;
  }
  // Valid UTF-8 reads as the text it spells.
  EXPECT_EQ(DecodeFileName(QByteArray("\xe9\x9f\xb3\xe4\xb9\x90")), QString::fromUtf8("音乐"));
  EXPECT_EQ(EncodeFileName(QString::fromUtf8("音乐🎵")), QByteArray("\xe9\x9f\xb3\xe4\xb9\x90\xf0\x9f\x8e\xb5"));
}

TEST(FileNames, StatAndOpenTellWhatAPathNames) {
  const QString dir = bvx::test::makeTempDir(QStringLiteral("names"));
  const QString gbk = dir + QLatin1Char('/') + DecodeFileName(QByteArray("\xc4\xe3\xba\xc3.txt"));
  const QByteArray gbkBytes = EncodeFileName(gbk);
  {
    const int fd = ::open(gbkBytes.constData(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "hello", 5), 5);
    ::close(fd);
  }
  const QString fifo = dir + QStringLiteral("/fifo");
  ASSERT_EQ(::mkfifo(EncodeFileName(fifo).constData(), 0644), 0);
  const QString dangling = dir + QStringLiteral("/dangling");
  ASSERT_EQ(::symlink("nowhere", EncodeFileName(dangling).constData()), 0);
  const QString link = dir + QStringLiteral("/link");
  ASSERT_EQ(::symlink(gbkBytes.constData(), EncodeFileName(link).constData()), 0);

  struct Case {
    const char* name;
    QString path;
    FileStatus::Kind kind;
    const char* problem;
  };
  const Case cases[] = {
      {"gbk-named file", gbk, FileStatus::Regular, ""},
      {"link to it", link, FileStatus::Regular, ""},
      {"folder", dir, FileStatus::Directory, "is a directory"},
      {"fifo", fifo, FileStatus::Fifo, "not a regular file"},
      {"dangling link", dangling, FileStatus::Missing, "no such file"},
      {"missing", dir + QStringLiteral("/none"), FileStatus::Missing, "no such file"},
      {"empty", QString(), FileStatus::Missing, "no such file"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StatFile(c.path).kind, c.kind) << c.name;
    EXPECT_EQ(ReadableFileProblem(c.path), QString::fromLatin1(c.problem)) << c.name;
    QFile file;
    QString error;
    const bool opened = OpenFileByName(file, c.path, QIODevice::ReadOnly, &error);
    EXPECT_EQ(opened, c.kind == FileStatus::Regular) << c.name;
    if (opened) EXPECT_EQ(file.readAll(), QByteArray("hello")) << c.name;
    else EXPECT_EQ(error, QString::fromLatin1(c.problem)) << c.name;
  }
  EXPECT_EQ(StatFile(gbk).sizeBytes, 5);
  EXPECT_EQ(StatFile(gbk).inode, StatFile(link).inode);
}

TEST(FileNames, RemovalsStayInsideTheirFolder) {
  const QString root = bvx::test::makeTempDir(QStringLiteral("inside"));
  const QString music = root + QStringLiteral("/Music");
  const QString elsewhere = root + QStringLiteral("/originals");
  QDir().mkpath(music + QStringLiteral("/sub"));
  QDir().mkpath(elsewhere);
  const auto make = [](const QString& path) {
    const int fd = ::open(EncodeFileName(path).constData(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  };
  const auto link = [](const QString& target, const QString& at) {
    ASSERT_EQ(::symlink(EncodeFileName(target).constData(), EncodeFileName(at).constData()), 0);
  };
  const QString gbkName = DecodeFileName(QByteArray("\xc4\xe3\xba\xc3.mp3"));
  make(music + QStringLiteral("/a.mp3"));
  make(music + QStringLiteral("/") + gbkName);
  make(music + QStringLiteral("/sub/b.mp3"));
  make(music + QStringLiteral("/sub/kept.mp3"));
  make(elsewhere + QStringLiteral("/original.mp3"));
  link(elsewhere, music + QStringLiteral("/linked-folder"));
  link(elsewhere + QStringLiteral("/original.mp3"), music + QStringLiteral("/linked-file.mp3"));
  link(QStringLiteral("sub/kept.mp3"), music + QStringLiteral("/inner-link.mp3"));
  link(music + QStringLiteral("/sub"), root + QStringLiteral("/outer-link"));

  struct Case {
    const char* name;
    QString path;
    bool removed;
    const char* reason;
    QString gone;  // what the removal took away
  };
  const Case cases[] = {
      {"a file", music + QStringLiteral("/a.mp3"), true, "", music + QStringLiteral("/a.mp3")},
      {"a GBK-named file", music + QStringLiteral("/") + gbkName, true, "", music + QStringLiteral("/") + gbkName},
      {"a file of a subfolder reached through a link from outside", root + QStringLiteral("/outer-link/b.mp3"), true, "",
       music + QStringLiteral("/sub/b.mp3")},
      {"a link inside to a file inside: the link goes, the file stays", music + QStringLiteral("/inner-link.mp3"), true, "",
       music + QStringLiteral("/inner-link.mp3")},
      {"through a linked folder", music + QStringLiteral("/linked-folder/original.mp3"), false, "outside the folder", {}},
      {"a link to a file elsewhere", music + QStringLiteral("/linked-file.mp3"), false, "outside the folder", {}},
      {"a folder", music + QStringLiteral("/sub"), false, "is a directory", {}},
      {"missing", music + QStringLiteral("/none.mp3"), false, "no such file", {}},
      {"outside altogether", elsewhere + QStringLiteral("/original.mp3"), false, "outside the folder", {}},
  };
  for (const Case& c : cases) {
    QString reason;
    EXPECT_EQ(RemoveFileInside(c.path, music + QLatin1Char('/'), &reason), c.removed) << c.name;
    EXPECT_EQ(reason, c.removed ? QString() : QString::fromLatin1(c.reason)) << c.name;
    if (!c.gone.isEmpty()) {
      EXPECT_EQ(StatFile(c.gone).kind, FileStatus::Missing) << c.name;
    }
  }
  EXPECT_TRUE(StatFile(elsewhere + QStringLiteral("/original.mp3")).isRegular());
  EXPECT_TRUE(StatFile(music + QStringLiteral("/sub/kept.mp3")).isRegular());
  EXPECT_FALSE(RemoveFileInside(music + QStringLiteral("/x.mp3"), QString()));

  EXPECT_TRUE(IsInsideFolder(root + QStringLiteral("/outer-link/kept.mp3"), music));
  EXPECT_FALSE(IsInsideFolder(music + QStringLiteral("/linked-folder/original.mp3"), music));
  EXPECT_FALSE(IsWithinFolder(root + QStringLiteral("/Music2/x"), music));
  EXPECT_TRUE(IsWithinFolder(music, music + QLatin1Char('/')));
  EXPECT_EQ(FollowLinks(root + QStringLiteral("/outer-link")), music + QStringLiteral("/sub"));
  EXPECT_EQ(FollowLinks(music + QStringLiteral("/a.mp3")), music + QStringLiteral("/a.mp3"));
  link(root + QStringLiteral("/loop-b"), root + QStringLiteral("/loop-a"));
  link(root + QStringLiteral("/loop-a"), root + QStringLiteral("/loop-b"));
  EXPECT_TRUE(FollowLinks(root + QStringLiteral("/loop-a")).isEmpty());
}

TEST(FileNames, AnOpenedFileStaysTheFileThatWasOpened) {
  const QString dir = bvx::test::makeTempDir(QStringLiteral("opened"));
  const QString latin = dir + QLatin1Char('/') + DecodeFileName(QByteArray("caf\xe9.wav"));
  {
    const int fd = ::open(EncodeFileName(latin).constData(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "first", 5), 5);
    ::close(fd);
  }
  OpenedFile file(latin);
  ASSERT_TRUE(file.isOpen()) << file.error().toStdString();
  EXPECT_EQ(file.realPath(), latin);
  EXPECT_TRUE(file.accessPath().startsWith(QStringLiteral("/proc/self/fd/")));
  EXPECT_TRUE(SameFile(file.status(), StatFile(latin)));

  // The name now leads to another file; the opened one is still reached and told apart.
  const QString other = dir + QStringLiteral("/other.wav");
  ASSERT_TRUE(bvx::test::writeFileBytes(other, "second"));
  ASSERT_EQ(::rename(EncodeFileName(other).constData(), EncodeFileName(latin).constData()), 0);
  EXPECT_FALSE(SameFile(file.status(), StatFile(latin)));
  QFile again;
  ASSERT_TRUE(OpenFileByName(again, file.accessPath(), QIODevice::ReadOnly));
  EXPECT_EQ(again.readAll(), QByteArray("first"));

  const QString fifo = dir + QStringLiteral("/fifo");
  ASSERT_EQ(::mkfifo(EncodeFileName(fifo).constData(), 0644), 0);
  const struct {
    const char* name;
    QString path;
    const char* error;
  } refused[] = {
      {"fifo", fifo, "not a regular file"},
      {"folder", dir, "is a directory"},
      {"missing", dir + QStringLiteral("/none"), "no such file"},
  };
  for (const auto& c : refused) {
    OpenedFile bad(c.path);
    EXPECT_FALSE(bad.isOpen()) << c.name;
    EXPECT_EQ(bad.error(), QString::fromLatin1(c.error)) << c.name;
  }
}
