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
