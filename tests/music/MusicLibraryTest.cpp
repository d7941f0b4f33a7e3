// The music folder and its list: filling, copying files and folders in (each copy tagged), deleting
// one or all, with every log line, on real files and the real probing engine.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include "ApeTestFiles.h"
#include "AudioFiles.h"
#include "MusicTestSupport.h"
#include "TestSupport.h"
#include "apetag/APEv2Tag.h"
#include "common/FileNames.h"
#include "common/MusicFiles.h"
#include "music/MusicLibrary.h"
#include "music/StartEndTags.h"

using namespace bvx::test;
using bvx::test::audio::AudioType;

// Readable failures.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
QT_END_NAMESPACE
using bvx::test::audio::Signal;

namespace {

QString tone(AudioType type, double seconds) {
  QString error;
  const QString path = bvx::test::audio::audioFile(type, Signal().tone(seconds), &error);
  EXPECT_FALSE(path.isEmpty()) << error.toStdString();
  return path;
}

bool hasStartPoint(const QString& file) {
  TAPEv2Tag tag;
  return tag.LoadFromFile(file) == APE_OK && tag.FrameExists(QStringLiteral("SPONIT")) >= 0;
}

QStringList captions(const TMusicList& view) {
  QStringList out;
  for (int i = 0; i < view.Count(); ++i) out << view.Row(i).Caption + QLatin1Char('|') + view.Row(i).SubItem;
  return out;
}

// The main window's music state over a fresh music folder.
struct Library {
  TMusicList view;
  QStringList musicList;
  QStringList randomList;
  std::unique_ptr<TBAudioEngine> player = makeProbingEngine();
  QString folder = makeTempDir(QStringLiteral("Music")) + QLatin1Char('/');
  TMusicLibraryState state{view, musicList, randomList, player.get(), folder, true};
};

}  // namespace

TEST(MusicLibrary, TheListShowsEachFileWithItsLengthInScanOrder) {
  Library lib;
  ASSERT_FALSE(copyTo(tone(AudioType::Wav, 2.0), lib.folder, QStringLiteral("b.wav")).isEmpty());
  ASSERT_FALSE(copyTo(tone(AudioType::Mp3Lame, 65.0), lib.folder + QStringLiteral("sub"), QStringLiteral("a.mp3")).isEmpty());
  ASSERT_TRUE(writeFileBytes(lib.folder + QStringLiteral("broken.flac"), "not a flac file"));
  int announcements = 0;
  lib.view.OnChanged = [&] { ++announcements; };

  Rescan_Music_Folder(lib.view, lib.folder, lib.musicList, lib.player.get());
  // The flac mask comes first, then mp3, then wav; a file that cannot be opened still gets a row.
  EXPECT_EQ(captions(lib.view), (QStringList{QStringLiteral("broken.flac|00:00"),
                                             QStringLiteral("a.mp3|01:05"), QStringLiteral("b.wav|00:02")}));
  ASSERT_EQ(lib.musicList.size(), 3);
  for (int i = 0; i < lib.view.Count(); ++i) {
    const TBGMItem* record = lib.view.Row(i).Data.get();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->FileName, lib.musicList[i]);
    EXPECT_EQ(record->Caption, lib.view.Row(i).Caption);
    EXPECT_EQ(record->Duration, lib.view.Row(i).SubItem);
  }
  EXPECT_EQ(announcements, 2);  // emptied, then the whole fill at once

  // A FIFO under a music name gets its row without blocking the fill.
  const QString fifo = lib.folder + QStringLiteral("pipe.wav");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  EXPECT_EQ(Get_Music_Duration(lib.player.get(), fifo), QStringLiteral("00:00"));
  QFile::remove(fifo);

  // Without a probing engine every length reads "00:00"; an empty folder gives an empty list.
  Fill_Music_List(lib.view, lib.musicList, nullptr);
  EXPECT_EQ(lib.view.Row(2).SubItem, QStringLiteral("00:00"));
  Rescan_Music_Folder(lib.view, makeTempDir(QStringLiteral("empty")), lib.musicList, lib.player.get());
  EXPECT_EQ(lib.view.Count(), 0);
  EXPECT_TRUE(lib.musicList.isEmpty());
}

TEST(MusicLibrary, AddingFilesCopiesTagsAndLogsEach) {
  Library lib;
  LogCapture log;
  const QString source = makeTempDir(QStringLiteral("src"));
  const QString a = copyTo(tone(AudioType::Wav, 2.0), source, QStringLiteral("歌 one.wav"));
  const QString b = copyTo(tone(AudioType::Mp3Lame, 3.0), source, QStringLiteral("two's.mp3"));
  const QString missing = source + QStringLiteral("/gone.ogg");

  MI_AddFileToListClick(lib.state, {a, missing, b});
  EXPECT_EQ(log.Messages(),
            (QStringList{QStringLiteral("拷贝文件：%1 到音乐库成功！").arg(a),
                         QStringLiteral("拷贝文件：%1 到音乐库失败").arg(missing),
                         QStringLiteral("拷贝文件：%1 到音乐库成功！").arg(b),
                         QStringLiteral("总计拷贝了：2 个文件到音乐库")}));
  EXPECT_EQ(captions(lib.view), (QStringList{QStringLiteral("two's.mp3|00:03"), QStringLiteral("歌 one.wav|00:02")}));
  EXPECT_TRUE(hasStartPoint(lib.folder + QStringLiteral("歌 one.wav")));
  EXPECT_TRUE(hasStartPoint(lib.folder + QStringLiteral("two's.mp3")));
  EXPECT_FALSE(hasStartPoint(a));  // the source is never written

  // The same name again replaces the file; the row shows the new length and the new copy is
  // measured again, since it came without "SPONIT".
  const QString longer = copyTo(tone(AudioType::Wav, 4.0), makeTempDir(QStringLiteral("src2")), QStringLiteral("歌 one.wav"));
  MI_AddFileToListClick(lib.state, {longer});
  EXPECT_EQ(captions(lib.view), (QStringList{QStringLiteral("two's.mp3|00:03"), QStringLiteral("歌 one.wav|00:04")}));
  EXPECT_TRUE(hasStartPoint(lib.folder + QStringLiteral("歌 one.wav")));

  // A cancelled dialog (nothing chosen) copies and logs nothing.
  log.Clear();
  EXPECT_FALSE(Add_Files_To_Music(lib.folder, {}, lib.player.get()));
  EXPECT_TRUE(log.Messages().isEmpty());
}

TEST(MusicLibrary, AddingAFolderFlattensItAndCountsWhatWasCopied) {
  Library lib;
  LogCapture log;
  const QString source = makeTempDir(QStringLiteral("album"));
  const QString first = copyTo(tone(AudioType::Wav, 1.0), source, QStringLiteral("1.wav"));
  const QString second = copyTo(tone(AudioType::Mp3Lame, 1.0), source + QStringLiteral("/cd 2"), QStringLiteral("2.mp3"));
  const QString third = copyTo(tone(AudioType::Flac, 1.0), source + QStringLiteral("/cd 2"), QStringLiteral("3.flac"));
  // The music folder holds a folder of that name, so the third file cannot be copied.
  ASSERT_TRUE(QDir().mkpath(lib.folder + QStringLiteral("3.flac")));

  MI_AddDirFileToListClick(lib.state, source);
  EXPECT_EQ(log.Messages(),
            (QStringList{QStringLiteral("拷贝文件：%1 到音乐库失败").arg(third),
                         QStringLiteral("拷贝文件：%1 到音乐库成功！").arg(second),
                         QStringLiteral("拷贝文件：%1 到音乐库成功！").arg(first),
                         QStringLiteral("总计拷贝了：2 个文件到音乐库")}));
  EXPECT_EQ(lib.musicList, (QStringList{lib.folder + QStringLiteral("2.mp3"), lib.folder + QStringLiteral("1.wav")}));
  EXPECT_EQ(lib.view.Count(), 2);

  // Nothing chosen, the root of the file system, or a folder without music: nothing, silently.
  log.Clear();
  EXPECT_FALSE(Add_Dir_To_Music(lib.folder, QString(), lib.player.get()));
  EXPECT_FALSE(Add_Dir_To_Music(lib.folder, QStringLiteral("/"), lib.player.get()));
  EXPECT_FALSE(Add_Dir_To_Music(lib.folder, makeTempDir(QStringLiteral("nomusic")), lib.player.get()));
  EXPECT_TRUE(log.Messages().isEmpty());
}

TEST(MusicLibrary, DeletingTheSelectedRow) {
  Library lib;
  for (const char* name : {"a.wav", "b.wav", "c.wav"})
    copyTo(tone(AudioType::Wav, 1.0), lib.folder, QString::fromLatin1(name));
  Rescan_Music_Folder(lib.view, lib.folder, lib.musicList, lib.player.get());
  ASSERT_EQ(lib.view.Count(), 3);
  lib.randomList = lib.musicList;
  LogCapture log;

  EXPECT_FALSE(Delete_Selected_Music(lib.view, true, lib.randomList, lib.folder));  // none selected

  const int b = lib.musicList.indexOf(lib.folder + QStringLiteral("b.wav"));
  lib.view.SetSelected(b);
  MI_DeleteFileClick(lib.state);
  EXPECT_FALSE(QFile::exists(lib.folder + QStringLiteral("b.wav")));
  EXPECT_EQ(log.Messages(), QStringList{QStringLiteral("删除文件：b.wav 成功")});
  EXPECT_EQ(lib.view.Count(), 2);
  EXPECT_FALSE(lib.randomList.contains(lib.folder + QStringLiteral("b.wav")));
  EXPECT_EQ(lib.randomList.size(), 2);

  // A file already gone: the failure is logged, the row goes and does not come back. Outside
  // random mode the random pool is left alone.
  log.Clear();
  const int a = lib.musicList.indexOf(lib.folder + QStringLiteral("a.wav"));
  QFile::remove(lib.folder + QStringLiteral("a.wav"));
  lib.view.SetSelected(a);
  lib.state.RandomMode = false;
  MI_DeleteFileClick(lib.state);
  EXPECT_EQ(log.Messages(), QStringList{QStringLiteral("删除文件：a.wav 失败")});
  EXPECT_EQ(captions(lib.view), QStringList{QStringLiteral("c.wav|00:01")});
  EXPECT_EQ(lib.randomList.size(), 2);

  // A row without a record is simply removed.
  TMusicListRow bare;
  bare.Caption = QStringLiteral("bare");
  lib.view.AppendRow(std::move(bare));
  lib.view.SetSelected(1);
  EXPECT_TRUE(Delete_Selected_Music(lib.view, true, lib.randomList, lib.folder));
  EXPECT_EQ(lib.view.Count(), 1);
}

TEST(MusicLibrary, DeletingAllAsksFirst) {
  Library lib;
  for (const char* name : {"a.wav", "b.wav"}) copyTo(tone(AudioType::Wav, 1.0), lib.folder, QString::fromLatin1(name));
  LogCapture log;
  int asked = 0;

  // An empty list asks nothing.
  MI_DeleteAllFileClick(lib.state, [&] { ++asked; return true; });
  EXPECT_EQ(asked, 0);

  // Declined: every file and row stays, but the path list is emptied all the same.
  Rescan_Music_Folder(lib.view, lib.folder, lib.musicList, lib.player.get());
  MI_DeleteAllFileClick(lib.state, [&] { ++asked; return false; });
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(lib.view.Count(), 2);
  EXPECT_TRUE(lib.musicList.isEmpty());
  EXPECT_TRUE(QFile::exists(lib.folder + QStringLiteral("a.wav")));
  EXPECT_TRUE(log.Messages().isEmpty());

  // Agreed: each file deleted and logged, a missing one logged as failed, then the total.
  QFile::remove(lib.folder + QStringLiteral("b.wav"));
  lib.randomList = {lib.folder + QStringLiteral("a.wav")};
  QStringList expected;
  for (int i = 0; i < lib.view.Count(); ++i) {
    const QString caption = lib.view.Row(i).Caption;
    expected << QStringLiteral("删除文件：") + caption +
                    (caption == QStringLiteral("b.wav") ? QStringLiteral(" 失败") : QString());
  }
  expected << QStringLiteral("总计删除：1 个文件");
  MI_DeleteAllFileClick(lib.state, [&] { ++asked; return true; });
  EXPECT_EQ(log.Messages(), expected);
  EXPECT_EQ(lib.view.Count(), 0);
  EXPECT_FALSE(QFile::exists(lib.folder + QStringLiteral("a.wav")));
  EXPECT_EQ(lib.randomList.size(), 1);  // not touched here
  EXPECT_EQ(DeleteAllQuestionText(), QStringLiteral("确定删除所有文件吗？"));
  EXPECT_EQ(DeleteAllQuestionCaption(), QStringLiteral("请确认"));
}

TEST(MusicList, RowsSelectionAndAnnouncements) {
  TMusicList view;
  int announced = 0;
  view.OnChanged = [&] { ++announced; };
  view.BeginUpdate();
  for (const char* name : {"a", "b", "c"}) {
    TMusicListRow row;
    row.Caption = QString::fromLatin1(name);
    view.AppendRow(std::move(row));
  }
  EXPECT_EQ(announced, 0);
  view.EndUpdate();
  EXPECT_EQ(announced, 1);
  view.SetSelected(2);
  view.DeleteRow(0);
  EXPECT_EQ(view.Selected(), 1);  // still "c"
  view.DeleteRow(1);
  EXPECT_EQ(view.Selected(), -1);
  view.SetSelected(5);
  EXPECT_EQ(view.Selected(), -1);
  EXPECT_EQ(TMusicList::CaptionColumnTitle(), QStringLiteral("音乐列表"));
  EXPECT_EQ(TMusicList::DurationColumnTitle(), QStringLiteral("时长"));
}

namespace {

// A file copied to a path given by its bytes (the name need not be UTF-8).
QString copyBytes(const QString& source, const QString& target) {
  return writeFileBytes(target, readFileBytes(source)) ? target : QString();
}

QString rowFile(const TMusicList& view, const QString& caption) {
  for (int i = 0; i < view.Count(); ++i)
    if (view.Row(i).Caption == caption) return view.Row(i).Data->FileName;
  return {};
}

}  // namespace

// A link in the music folder may lead out of it. Such rows are listed and play, but the tag pass
// never writes them and the delete commands never remove them: "删除全部" must not reach the
// operator's originals elsewhere.
TEST(MusicLibrary, FilesReachedThroughLinksOutOfTheFolderAreListedButLeftAlone) {
  Library lib;
  const QString wav = tone(AudioType::Wav, 1.0);
  const QString elsewhere = makeTempDir(QStringLiteral("originals"));
  ASSERT_FALSE(copyTo(wav, elsewhere, QStringLiteral("album.wav")).isEmpty());
  ASSERT_FALSE(copyTo(wav, elsewhere, QStringLiteral("single.wav")).isEmpty());
  ASSERT_FALSE(copyTo(wav, lib.folder, QStringLiteral("own.wav")).isEmpty());
  ASSERT_FALSE(copyTo(wav, lib.folder + QStringLiteral("sub"), QStringLiteral("deeper.wav")).isEmpty());
  ASSERT_TRUE(QFile::link(elsewhere, lib.folder + QStringLiteral("linked-folder")));
  ASSERT_TRUE(QFile::link(elsewhere + QStringLiteral("/single.wav"), lib.folder + QStringLiteral("linked-file.wav")));
  // A link inside to a file inside that is no row of its own (its name is no music name).
  ASSERT_FALSE(copyTo(wav, lib.folder + QStringLiteral("sub"), QStringLiteral("data.bin")).isEmpty());
  ASSERT_TRUE(QFile::link(lib.folder + QStringLiteral("sub/data.bin"), lib.folder + QStringLiteral("inner-link.wav")));
  const QByteArray original = readFileBytes(wav);

  struct Case {
    const char* caption;  // the row
    QString realFile;     // the file behind it
    bool inside;
  };
  const Case cases[] = {
      {"own.wav", lib.folder + QStringLiteral("own.wav"), true},
      {"deeper.wav", lib.folder + QStringLiteral("sub/deeper.wav"), true},
      {"inner-link.wav", lib.folder + QStringLiteral("sub/data.bin"), true},
      {"album.wav", elsewhere + QStringLiteral("/album.wav"), false},
      {"linked-file.wav", elsewhere + QStringLiteral("/single.wav"), false},
  };
  Rescan_Music_Folder(lib.view, lib.folder, lib.musicList, lib.player.get());
  for (const Case& c : cases) EXPECT_FALSE(rowFile(lib.view, QString::fromLatin1(c.caption)).isEmpty()) << c.caption;
  EXPECT_EQ(lib.view.Count(), 6);  // single.wav twice: by its own link and through the linked folder

  // The tag pass over the folder.
  Tag_Music_Files(*lib.player, lib.musicList, lib.folder);
  for (const Case& c : cases) {
    if (c.inside) {
      EXPECT_TRUE(hasStartPoint(c.realFile)) << c.caption;
    } else {
      EXPECT_EQ(readFileBytes(c.realFile), original) << c.caption;
    }
  }
  QString reason;
  EXPECT_EQ(Tag_Music_File(*lib.player, lib.folder + QStringLiteral("linked-file.wav"), lib.folder, &reason),
            TTagOutcome::Outside);
  EXPECT_EQ(reason, QStringLiteral("outside the music folder"));

  // Deleting one outside row: a failure, logged as such; the original stays.
  LogCapture log;
  lib.view.SetSelected(lib.musicList.indexOf(rowFile(lib.view, QStringLiteral("album.wav"))));
  MI_DeleteFileClick(lib.state);
  EXPECT_EQ(log.Messages(), QStringList{QStringLiteral("删除文件：album.wav 失败")});
  EXPECT_TRUE(StatFile(elsewhere + QStringLiteral("/album.wav")).isRegular());

  // Deleting all: the rows inside go, the originals elsewhere stay. The link inside goes as a
  // link; the file it points to stays.
  log.Clear();
  QStringList expected;
  for (int i = 0; i < lib.view.Count(); ++i) {
    const QString caption = lib.view.Row(i).Caption;
    const bool outside = !IsInsideFolder(lib.view.Row(i).Data->FileName, lib.folder);
    expected << QStringLiteral("删除文件：") + caption + (outside ? QStringLiteral(" 失败") : QString());
  }
  expected << QStringLiteral("总计删除：3 个文件");
  MI_DeleteAllFileClick(lib.state, [] { return true; });
  EXPECT_EQ(log.Messages(), expected);
  EXPECT_EQ(readFileBytes(elsewhere + QStringLiteral("/album.wav")), original);
  EXPECT_EQ(readFileBytes(elsewhere + QStringLiteral("/single.wav")), original);
  EXPECT_FALSE(StatFile(lib.folder + QStringLiteral("own.wav")).isRegular());
  EXPECT_TRUE(StatFile(lib.folder + QStringLiteral("sub/data.bin")).isRegular());
}

// Names in GBK or Latin-1 bytes, as drives filled by other systems hold them: listed, copied in,
// tagged (on the copy and by the pass) and deleted like any other.
TEST(MusicLibrary, NamesThatAreNotUtf8AreListedCopiedTaggedAndDeleted) {
  Library lib;
  LogCapture log;
  const QString source = makeTempDir(QStringLiteral("odd-names"));
  struct Case {
    const char* name;
    QByteArray bytes;
  };
  const Case cases[] = {
      {"gbk", QByteArray("\xb5\xea\xb8\xe8.wav")},       // 店歌 in GBK
      {"latin-1", QByteArray("chanson d'\xe9t\xe9.wav")},  // été in Latin-1
  };
  QStringList sources;
  for (const Case& c : cases) {
    sources << copyBytes(tone(AudioType::Wav, 2.0), source + QLatin1Char('/') + DecodeFileName(c.bytes));
    ASSERT_FALSE(sources.last().isEmpty()) << c.name;
  }
  MI_AddFileToListClick(lib.state, sources);
  EXPECT_EQ(log.Messages().last(), QStringLiteral("总计拷贝了：2 个文件到音乐库"));
  ASSERT_EQ(lib.view.Count(), 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString copied = lib.folder + DecodeFileName(c.bytes);
    EXPECT_EQ(rowFile(lib.view, DecodeFileName(c.bytes)), copied);
    EXPECT_TRUE(hasStartPoint(copied));
    EXPECT_FALSE(hasStartPoint(source + QLatin1Char('/') + DecodeFileName(c.bytes)));
  }
  EXPECT_EQ(lib.view.Row(0).SubItem, QStringLiteral("00:02"));

  // The start-up pass tags them too.
  const QString second = makeTempDir(QStringLiteral("Music2")) + QLatin1Char('/');
  for (const Case& c : cases) ASSERT_FALSE(copyBytes(sources.first(), second + DecodeFileName(c.bytes)).isEmpty());
  QStringList found;
  EXPECT_EQ(Start_SacnFile_Add_APETag(*lib.player, second, found), 2);
  for (const Case& c : cases) EXPECT_TRUE(hasStartPoint(second + DecodeFileName(c.bytes))) << c.name;

  // Deleting one, then the other.
  log.Clear();
  lib.view.SetSelected(0);
  const QString first = lib.view.Row(0).Data->FileName;
  MI_DeleteFileClick(lib.state);
  EXPECT_EQ(StatFile(first).kind, FileStatus::Missing);
  EXPECT_TRUE(log.Messages().first().endsWith(QStringLiteral(" 成功")));
  MI_DeleteAllFileClick(lib.state, [] { return true; });
  EXPECT_EQ(log.Messages().last(), QStringLiteral("总计删除：1 个文件"));
  QStringList left;
  FindMusicFiles(lib.folder, left);
  EXPECT_TRUE(left.isEmpty());
}

TEST(MusicLibrary, CopiesNeverLandInTheRootOrTheCurrentFolderAndNeverLeaveHalfAFile) {
  const QString wav = tone(AudioType::Wav, 1.0);
  const QString dir = makeTempDir(QStringLiteral("copies"));
  const QString elsewhere = makeTempDir(QStringLiteral("elsewhere"));
  ASSERT_TRUE(writeFileBytes(elsewhere + QStringLiteral("/kept.wav"), "original"));
  ASSERT_TRUE(QFile::link(elsewhere + QStringLiteral("/kept.wav"), dir + QStringLiteral("/link.wav")));
  ASSERT_TRUE(QDir().mkpath(dir + QStringLiteral("/folder.wav")));
  const QString fifo = dir + QStringLiteral("/pipe.wav");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

  struct Case {
    const char* name;
    QString source;
    QString target;
    bool copied;
    const char* reason;
  };
  const Case cases[] = {
      {"a plain copy", wav, dir + QStringLiteral("/new.wav"), true, ""},
      {"over a link: the link is replaced, its target kept", wav, dir + QStringLiteral("/link.wav"), true, ""},
      {"over a folder", wav, dir + QStringLiteral("/folder.wav"), false, "is a directory"},
      {"from a FIFO", fifo, dir + QStringLiteral("/from-fifo.wav"), false, "not a regular file"},
      {"from a folder", dir, dir + QStringLiteral("/from-folder.wav"), false, "is a directory"},
      {"from nothing", dir + QStringLiteral("/gone.wav"), dir + QStringLiteral("/x.wav"), false, "no such file"},
  };
  for (const Case& c : cases) {
    QString reason;
    EXPECT_EQ(Copy_File_Replacing(c.source, c.target, &reason), c.copied) << c.name;
    EXPECT_EQ(reason, QString::fromLatin1(c.reason)) << c.name;
    if (c.copied) {
      EXPECT_EQ(readFileBytes(c.target), readFileBytes(wav)) << c.name;
    }
  }
  EXPECT_EQ(readFileBytes(elsewhere + QStringLiteral("/kept.wav")), QByteArray("original"));

  // An empty music folder is an error, never the current folder or the root.
  LogCapture log;
  const QString cwd = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(dir));
  EXPECT_FALSE(Add_Files_To_Music(QString(), {wav}, nullptr));
  EXPECT_FALSE(Add_Files_To_Music(QStringLiteral("/"), {wav}, nullptr));
  QDir::setCurrent(cwd);
  const QString name = FileNamePart(wav);
  EXPECT_EQ(StatFile(dir + QLatin1Char('/') + name).kind, FileStatus::Missing);
  EXPECT_EQ(StatFile(QStringLiteral("/") + name).kind, FileStatus::Missing);
  EXPECT_EQ(log.Messages(), (QStringList{QStringLiteral("拷贝文件：%1 到音乐库失败").arg(wav),
                                         QStringLiteral("总计拷贝了：0 个文件到音乐库"),
                                         QStringLiteral("拷贝文件：%1 到音乐库失败").arg(wav),
                                         QStringLiteral("总计拷贝了：0 个文件到音乐库")}));

  // A full disk: the copy fails, the file that was there stays, no temporary file is left.
  SmallTmpfs disk(512);
  if (!disk.usable()) GTEST_SKIP() << disk.reason().toStdString();
  const QString target = disk.path() + QStringLiteral("/song.wav");
  ASSERT_TRUE(writeFileBytes(target, "the old song"));
  ASSERT_TRUE(disk.fill());
  QString reason;
  EXPECT_FALSE(Copy_File_Replacing(wav, target, &reason));
  EXPECT_EQ(reason, QStringLiteral("no space left"));
  EXPECT_EQ(readFileBytes(target), QByteArray("the old song"));
  EXPECT_EQ(QDir(disk.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);  // the song and the filler
}
