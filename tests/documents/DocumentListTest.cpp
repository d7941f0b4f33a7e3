#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>

#include "TestSupport.h"
#include "common/FileNames.h"
#include "documents/DocumentList.h"
#include "documents/PeddleItemStream.h"
#include "log/MyLog.h"

namespace {

TPeddleItem makeItem(int n) {
  TPeddleItem item;
  item.SetsGUID(QStringLiteral("0F8FAD5B-D9CB-469F-A165-7086772895%1").arg(n, 2, 10, QLatin1Char('0')));
  item.SetDocTitle(QStringLiteral("文稿 %1").arg(n));
  item.SetTTSLib(QStringLiteral("voice %1").arg(n));
  item.SetSpeed(n);
  return item;
}

QByteArray recordsBytes(int count) {
  QByteArray bytes;
  for (int i = 0; i < count; ++i) bytes += makeItem(i).toBytes();
  return bytes;
}

// A log in the test's own home that collects what AppLogAdd reports.
struct CapturedLog {
  CapturedLog() : log({}, {}, bvx::test::makeTempDir(QStringLiteral("log"))) {
    log.SetOnNewLogAdd([this](const QString& line, TLogType) { lines << line; });
    SetAppLog(&log);
  }
  ~CapturedLog() { SetAppLog(nullptr); }
  bool has(const QString& text) const {
    for (const QString& line : lines) {
      if (line.endsWith(QStringLiteral(" - ") + text)) return true;
    }
    return false;
  }
  TMyLog log;
  QStringList lines;
};

}  // namespace

TEST(DocumentListFile, ReadsTheWholeRecords) {
  const QString dir = bvx::test::makeTempDir();
  QByteArray random(5000, '\0');
  QRandomGenerator gen(20261215);
  for (auto& b : random) b = static_cast<char>(gen.bounded(256));
  struct Case {
    const char* name;
    QByteArray content;
    bool result;
    int rows;
  };
  const Case cases[] = {
      {"three records", recordsBytes(3), true, 3},
      {"three records and a partial tail", recordsBytes(3) + QByteArray(100, 'x'), true, 3},
      {"empty file", QByteArray(), false, 0},
      {"shorter than one record", QByteArray(2143, 'x'), false, 0},
      {"random bytes", random, true, 2},
  };
  for (const Case& c : cases) {
    const QString path = dir + QStringLiteral("/DocList.dat");
    ASSERT_TRUE(bvx::test::writeFileBytes(path, c.content));
    TDocList list;
    Add_Peddle_List(list, makeItem(99));  // reading starts from an empty list
    QString error;
    EXPECT_EQ(Read_Peddle_List(list, path, &error), c.result) << c.name;
    EXPECT_TRUE(error.isEmpty()) << c.name;
    ASSERT_EQ(list.Count(), c.rows) << c.name;
    for (int i = 0; i < c.rows; ++i) {
      const TDocListRow& row = list.Row(i);
      ASSERT_TRUE(row.Data) << c.name;
      EXPECT_EQ(row.Data->toBytes(), c.content.mid(i * 2144, 2144)) << c.name;
      EXPECT_EQ(row.Caption, row.Data->DocTitle()) << c.name;
      EXPECT_EQ(row.SubItem, row.Data->TTSLib()) << c.name;
      EXPECT_EQ(row.ImageIndex, 7) << c.name;
    }
  }
}

TEST(DocumentListFile, OpenFailuresReachTheCaller) {
  TDocList list;
  QString error;
  EXPECT_FALSE(Read_Peddle_List(list, QString(), &error));
  EXPECT_FALSE(Read_Peddle_List(list, QStringLiteral("/no/such/DocList.dat"), &error));
  EXPECT_FALSE(error.isEmpty());
  error.clear();
  Add_Peddle_List(list, makeItem(1));
  EXPECT_FALSE(Save_Peddle_List(list, QStringLiteral("/no/such/folder/DocList.dat"), &error));
  EXPECT_FALSE(error.isEmpty());
}

TEST(DocumentListFile, SaveWritesRowsInOrderAndReadsBackByteForByte) {
  const QString path = bvx::test::makeTempDir() + QStringLiteral("/DocList.dat");
  TDocList list;
  TPeddleItem full = makeItem(1);
  full.SetDocTitle(QString(40, QChar(u'满')));  // fills the field: no terminator
  Add_Peddle_List(list, full);
  Add_Peddle_List(list, makeItem(2));
  TDocListRow empty;  // a row without a record is skipped
  list.AppendRow(std::move(empty));
  ASSERT_TRUE(Save_Peddle_List(list, path));
  const QByteArray bytes = bvx::test::readFileBytes(path);
  ASSERT_EQ(bytes.size(), 4288);
  EXPECT_EQ(bytes.left(2144), full.toBytes());

  TDocList back;
  ASSERT_TRUE(Read_Peddle_List(back, path));
  ASSERT_EQ(back.Count(), 2);
  EXPECT_EQ(back.Row(0).Caption, QString(40, QChar(u'满')));
  EXPECT_EQ(back.Row(1).SubItem, QStringLiteral("voice 2"));
  EXPECT_EQ(*back.Row(0).Data, full);
  EXPECT_EQ(*back.Row(1).Data, makeItem(2));
  // No temporary file is left behind.
  EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST(DocumentListFile, SavingAnEmptyListDeletesTheFile) {
  CapturedLog log;
  const QString path = bvx::test::makeTempDir() + QStringLiteral("/DocList.dat");
  ASSERT_TRUE(bvx::test::writeFileBytes(path, recordsBytes(1)));
  TDocList list;
  EXPECT_FALSE(Save_Peddle_List(list, path));
  EXPECT_FALSE(QFile::exists(path));
  EXPECT_TRUE(log.has(QStringLiteral("删除文稿列表")));
  EXPECT_FALSE(Save_Peddle_List(list, path));  // already gone: the deletion fails
  EXPECT_TRUE(log.has(QStringLiteral("删除文稿列表失败")));
}

TEST(DocumentListFile, AFailedSaveKeepsTheOldList) {
  const QString path = bvx::test::makeTempDir() + QStringLiteral("/DocList.dat");
  const QByteArray old = recordsBytes(2);
  ASSERT_TRUE(bvx::test::writeFileBytes(path, old));
  // A child process whose file size limit lets only part of the new list reach the disk: the
  // write fails part-way, as on a full disk, even for root.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{3000, 3000};
    setrlimit(RLIMIT_FSIZE, &limit);
    TDocList list;
    for (int i = 0; i < 5; ++i) Add_Peddle_List(list, makeItem(10 + i));
    QString error;
    const bool saved = Save_Peddle_List(list, path, &error);
    // The error names the list, not the temporary file, and says why.
    const bool named = error == QStringLiteral("file too large: ") + path;
    _exit(saved ? 1 : (named ? 0 : 2));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the save must fail with an error that names the list file";
  EXPECT_EQ(bvx::test::readFileBytes(path), old);
  EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

namespace {

QStringList filesIn(const QString& dir) {
  return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

}  // namespace

// What may stand under the list file's name, and what a save does with it.
TEST(DocumentListFile, ASaveWritesOnlyARegularFileTheOperatorLeftWritable) {
  const QString root = bvx::test::makeTempDir(QStringLiteral("targets"));
  const QString elsewhere = bvx::test::makeTempDir(QStringLiteral("shared"));
  const QByteArray old = recordsBytes(1);
  TDocList list;
  Add_Peddle_List(list, makeItem(5));
  Add_Peddle_List(list, makeItem(6));
  const QByteArray saved = recordsBytes(0) + makeItem(5).toBytes() + makeItem(6).toBytes();

  struct Case {
    const char* name;
    std::function<void(const QString& path)> make;
    const char* error;     // empty: the save succeeds
    QString realFile;      // where the list ends up (empty: at the name)
    bool stillALink;
  };
  const Case cases[] = {
      {"missing", [](const QString&) {}, "", {}, false},
      {"a writable list", [&](const QString& p) { bvx::test::writeFileBytes(p, old); }, "", {}, false},
      {"a list without write permission",
       [&](const QString& p) {
         bvx::test::writeFileBytes(p, old);
         ::chmod(QFile::encodeName(p).constData(), 0444);
       },
       "permission denied", {}, false},
      {"a link to a list elsewhere",
       [&](const QString& p) {
         bvx::test::writeFileBytes(elsewhere + QStringLiteral("/real.dat"), old);
         QFile::link(elsewhere + QStringLiteral("/real.dat"), p);
       },
       "", elsewhere + QStringLiteral("/real.dat"), true},
      {"a link to a list still to be made",
       [&](const QString& p) { QFile::link(elsewhere + QStringLiteral("/later.dat"), p); }, "",
       elsewhere + QStringLiteral("/later.dat"), true},
      {"a link to a read-only list",
       [&](const QString& p) {
         bvx::test::writeFileBytes(elsewhere + QStringLiteral("/ro.dat"), old);
         ::chmod(QFile::encodeName(elsewhere + QStringLiteral("/ro.dat")).constData(), 0444);
         QFile::link(elsewhere + QStringLiteral("/ro.dat"), p);
       },
       "permission denied", {}, true},
      {"a FIFO", [](const QString& p) { ::mkfifo(QFile::encodeName(p).constData(), 0600); }, "not a regular file", {},
       false},
      {"a folder", [](const QString& p) { QDir().mkpath(p); }, "is a directory", {}, false},
      {"a link to a device", [](const QString& p) { QFile::link(QStringLiteral("/dev/null"), p); }, "not a regular file",
       {}, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString dir = root + QStringLiteral("/%1").arg(n++);
    QDir().mkpath(dir);
    const QString path = dir + QStringLiteral("/DocList.dat");
    c.make(path);
    const QStringList before = filesIn(dir);
    const QByteArray beforeBytes = StatFile(path).isRegular() ? bvx::test::readFileBytes(path) : QByteArray();
    QString error;
    const bool ok = Save_Peddle_List(list, path, &error);
    if (*c.error == 0) {
      EXPECT_TRUE(ok) << error.toStdString();
      const QString real = c.realFile.isEmpty() ? path : c.realFile;
      EXPECT_EQ(bvx::test::readFileBytes(real), saved);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(error, QString::fromLatin1(c.error) + QStringLiteral(": ") + path);
      EXPECT_EQ(filesIn(dir), before);
      if (!beforeBytes.isEmpty()) {
        EXPECT_EQ(bvx::test::readFileBytes(path), beforeBytes);
      }
    }
    EXPECT_EQ(QFileInfo(path).isSymLink(), c.stillALink);
    // No temporary file is left beside the name or the real list.
    for (const QString& name : filesIn(dir) + filesIn(elsewhere)) EXPECT_FALSE(name.endsWith(QStringLiteral(".tmp"))) << name.toStdString();
  }

  // The permissions of a list survive its save.
  const QString kept = root + QStringLiteral("/kept.dat");
  ASSERT_TRUE(bvx::test::writeFileBytes(kept, old));
  ::chmod(QFile::encodeName(kept).constData(), 0640);
  ASSERT_TRUE(Save_Peddle_List(list, kept));
  EXPECT_EQ(StatFile(kept).permissions, 0640u);

  // An empty list removes the list the link points to; the link stays, ready for the next save.
  CapturedLog log;
  const QString link = root + QStringLiteral("/3/DocList.dat");
  TDocList empty;
  EXPECT_FALSE(Save_Peddle_List(empty, link));
  EXPECT_TRUE(log.has(QStringLiteral("删除文稿列表")));
  EXPECT_EQ(StatFile(elsewhere + QStringLiteral("/real.dat")).kind, FileStatus::Missing);
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  // A read-only list is not deleted either.
  EXPECT_FALSE(Save_Peddle_List(empty, root + QStringLiteral("/2/DocList.dat")));
  EXPECT_TRUE(log.has(QStringLiteral("删除文稿列表失败")));
  EXPECT_TRUE(StatFile(root + QStringLiteral("/2/DocList.dat")).isRegular());
}

TEST(DocumentListFile, ReadingTakesOnlyARegularFile) {
  const QString dir = bvx::test::makeTempDir(QStringLiteral("reads"));
  const QString fifo = dir + QStringLiteral("/fifo.dat");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString gbk = dir + QLatin1Char('/') + DecodeFileName(QByteArray("\xce\xc4\xb8\xe5.dat"));
  ASSERT_TRUE(bvx::test::writeFileBytes(gbk, recordsBytes(2)));
  const QString link = dir + QStringLiteral("/link.dat");
  ASSERT_EQ(::symlink(EncodeFileName(gbk).constData(), QFile::encodeName(link).constData()), 0);
  struct Case {
    const char* name;
    QString path;
    int rows;
    const char* error;
  };
  const Case cases[] = {
      {"a FIFO is refused at once", fifo, 0, "not a regular file"},
      {"a folder", dir, 0, "is a directory"},
      {"a GBK-named list", gbk, 2, ""},
      {"a link to it", link, 2, ""},
  };
  for (const Case& c : cases) {
    TDocList list;
    QString error;
    Read_Peddle_List(list, c.path, &error);
    EXPECT_EQ(list.Count(), c.rows) << c.name;
    EXPECT_EQ(error, *c.error ? QString::fromLatin1(c.error) + QStringLiteral(": ") + c.path : QString()) << c.name;
  }
}

TEST(DocumentListFile, ASaveOnAFullDiskKeepsTheOldList) {
  bvx::test::SmallTmpfs disk(256);
  if (!disk.usable()) GTEST_SKIP() << disk.reason().toStdString();
  const QString path = disk.path() + QStringLiteral("/DocList.dat");
  const QByteArray old = recordsBytes(2);
  ASSERT_TRUE(bvx::test::writeFileBytes(path, old));
  ASSERT_TRUE(disk.fill());
  TDocList list;
  for (int i = 0; i < 5; ++i) Add_Peddle_List(list, makeItem(20 + i));
  QString error;
  EXPECT_FALSE(Save_Peddle_List(list, path, &error));
  EXPECT_EQ(error, QStringLiteral("no space left: ") + path);
  EXPECT_EQ(bvx::test::readFileBytes(path), old);
  EXPECT_EQ(filesIn(disk.path()), (QStringList{QStringLiteral("DocList.dat"), QStringLiteral("filler")}));
}

TEST(PeddleItemStream, RecordOperationsAndTheirErrors) {
  const QString path = bvx::test::makeTempDir() + QStringLiteral("/s.dat");
  TPeddleItemStream stream(path, TPeddleItemStream::Create);
  ASSERT_TRUE(stream.IsOpen());
  EXPECT_EQ(stream.RecordSize(), 2144);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(stream.AppendRec(makeItem(i)), 2144);
  EXPECT_EQ(stream.NumRecs(), 3);

  TPeddleItem rec;
  ASSERT_TRUE(stream.First());
  EXPECT_EQ(stream.CurRec(), 1);
  EXPECT_EQ(stream.ReadRec(rec), 2144);
  EXPECT_EQ(rec, makeItem(0));
  EXPECT_EQ(stream.CurRec(), 1);  // a read stays on the record it read
  EXPECT_FALSE(stream.PrevRec());
  EXPECT_EQ(stream.ErrorText(), QStringLiteral("不能读文件开始之前"));
  EXPECT_TRUE(stream.NextRec());
  EXPECT_TRUE(stream.NextRec());
  EXPECT_EQ(stream.CurRec(), 3);
  EXPECT_FALSE(stream.NextRec());
  EXPECT_EQ(stream.ErrorText(), QStringLiteral("不能读文件结束之后!"));
  EXPECT_FALSE(stream.SetCurRec(0));
  EXPECT_EQ(stream.ErrorText(), QStringLiteral("不能在文件开始之前!"));
  EXPECT_TRUE(stream.SetCurRec(2));
  EXPECT_EQ(stream.ReadRec(rec), 2144);
  EXPECT_EQ(rec, makeItem(1));
  EXPECT_EQ(stream.SeekRec(-1, TPeddleItemStream::FromEnd), 2 * 2144);
  EXPECT_EQ(stream.SeekRec(1, TPeddleItemStream::FromCurrent), 3 * 2144);
  EXPECT_EQ(stream.SeekRec(-5, TPeddleItemStream::FromCurrent), -1);
  ASSERT_TRUE(stream.Last());
  EXPECT_EQ(stream.CurRec(), 3);
  EXPECT_EQ(stream.WriteRec(makeItem(7)), 2144);
  ASSERT_TRUE(stream.Last());
  EXPECT_EQ(stream.ReadRec(rec), 2144);
  EXPECT_EQ(rec, makeItem(7));
}

TEST(DocumentFiles, OnlyAGuidNamesAFile) {
  CapturedLog log;
  struct Case {
    const char* name;
    const char* guid;
    const char* path;
  };
  const Case cases[] = {
      {"GUID", "0F8FAD5B-D9CB-469F-A165-70867728950E", "/docs/TXT/0F8FAD5B-D9CB-469F-A165-70867728950E.txt"},
      {"parent path", "../../x", ""},
      {"absolute path", "/etc/passwd", ""},
      {"GUID with a path inside", "../0F8FAD5B-D9CB-469F-A165-708677289", ""},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    TPeddleItem item;
    item.SetsGUID(QString::fromLatin1(c.guid));
    EXPECT_EQ(DocumentFilePath(QStringLiteral("/docs/TXT/"), item, QStringLiteral(".txt")),
              QString::fromLatin1(c.path))
        << c.name;
  }
  EXPECT_TRUE(log.has(QStringLiteral("文稿标识无效，不读写其文件：../../x")));
  // An empty folder names no file (it would be one in the current folder).
  EXPECT_EQ(DocumentFilePath(QString(), makeItem(1), QStringLiteral(".txt")), QString());

  // Such a record is still listed and kept by a save.
  const QString path = bvx::test::makeTempDir() + QStringLiteral("/DocList.dat");
  TPeddleItem odd = makeItem(1);
  odd.SetsGUID(QStringLiteral("../../x"));
  TDocList list;
  Add_Peddle_List(list, odd);
  ASSERT_TRUE(Save_Peddle_List(list, path));
  TDocList back;
  ASSERT_TRUE(Read_Peddle_List(back, path));
  ASSERT_EQ(back.Count(), 1);
  EXPECT_EQ(back.Row(0).Data->sGUID(), QStringLiteral("../../x"));
}

TEST(DocumentList, RowsSelectionAndUpdates) {
  TDocList list;
  int changes = 0;
  list.OnChanged = [&] { ++changes; };
  list.BeginUpdate();
  for (int i = 0; i < 3; ++i) list.AppendRow(MakeDocRow(makeItem(i)));
  list.EndUpdate();
  EXPECT_EQ(changes, 1);
  list.SetSelected(2);
  list.DeleteRow(0);
  EXPECT_EQ(list.Selected(), 1);  // the selection stays on its row
  list.DeleteRow(1);
  EXPECT_EQ(list.Selected(), -1);
  list.SetSelected(9);
  EXPECT_EQ(list.Selected(), -1);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Row(0).Caption, QStringLiteral("文稿 1"));
}

namespace {

TDocList listOf(int count) {
  TDocList list;
  for (int i = 0; i < count; ++i) Add_Peddle_List(list, makeItem(i));
  return list;
}

QStringList captions(const TDocList& list) {
  QStringList result;
  for (int i = 0; i < list.Count(); ++i) result << list.Row(i).Caption;
  return result;
}

}  // namespace

TEST(DocumentListButtons, MoveUpAndDown) {
  struct Case {
    const char* name;
    int selected;
    QList<bool> presses;  // true = up
    QStringList order;
    int selectedAfter;
    int movedCount;
  };
  const QString a = makeItem(0).DocTitle(), b = makeItem(1).DocTitle(), c = makeItem(2).DocTitle();
  const QList<Case> cases = {
      {"second up twice: first, the second press moves nothing", 1, {true, true}, {b, a, c}, 0, 1},
      {"last down moves nothing", 2, {false}, {a, b, c}, 2, 0},
      {"first down then up comes back", 0, {false, true}, {a, b, c}, 0, 2},
      {"nothing selected moves nothing", -1, {true, false}, {a, b, c}, -1, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    CapturedLog log;
    TDocList list = listOf(3);
    list.SetSelected(test.selected);
    int moved = 0;
    for (bool up : test.presses) moved += Move_Selected_Doc(list, up) ? 1 : 0;
    EXPECT_EQ(captions(list), test.order);
    EXPECT_EQ(list.Selected(), test.selectedAfter);
    EXPECT_EQ(moved, test.movedCount);
    // Every press logs, also when nothing moved.
    EXPECT_EQ(log.lines.size(), test.presses.size());
    for (int i = 0; i < test.presses.size(); ++i) {
      EXPECT_TRUE(log.lines[i].endsWith(test.presses[i] ? QStringLiteral(" - 上移文稿") : QStringLiteral(" - 下移文稿")));
    }
    // Each record moved with its caption and voice.
    for (int i = 0; i < list.Count(); ++i) {
      EXPECT_EQ(list.Row(i).Data->DocTitle(), list.Row(i).Caption);
      EXPECT_EQ(list.Row(i).Data->TTSLib(), list.Row(i).SubItem);
    }
  }
}

TEST(DocumentListButtons, AMoveKeepsARowWithoutARecordWithoutOne) {
  CapturedLog log;
  TDocList list = listOf(2);
  list.Row(0).Data.reset();
  list.SetSelected(1);
  EXPECT_TRUE(Move_Selected_Doc(list, true));
  EXPECT_EQ(captions(list), (QStringList{makeItem(1).DocTitle(), makeItem(0).DocTitle()}));
  EXPECT_FALSE(list.Row(0).Data);
  EXPECT_EQ(*list.Row(1).Data, TPeddleItem());
}

TEST(DocumentListButtons, DeleteRemovesTheFilesTheRowAndSaves) {
  CapturedLog log;
  const QString root = bvx::test::makeTempDir();
  const QString txt = root + QStringLiteral("/TXT/"), wav = root + QStringLiteral("/WAV/");
  QDir().mkpath(txt);
  QDir().mkpath(wav);
  const QString listFile = root + QStringLiteral("/DocList.dat");
  TDocList list = listOf(2);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(bvx::test::writeFileBytes(DocumentFilePath(txt, makeItem(i), QStringLiteral(".txt")), "text"));
    ASSERT_TRUE(bvx::test::writeFileBytes(DocumentFilePath(wav, makeItem(i), QStringLiteral(".wav")), "RIFF"));
  }
  ASSERT_TRUE(Save_Peddle_List(list, listFile));

  QString error;
  EXPECT_FALSE(Delete_Selected_Doc(list, txt, wav, listFile, &error)) << "nothing selected";
  EXPECT_EQ(list.Count(), 2);

  list.SetSelected(0);
  // The text file is already gone: ignored.
  ASSERT_TRUE(QFile::remove(DocumentFilePath(txt, makeItem(0), QStringLiteral(".txt"))));
  EXPECT_TRUE(Delete_Selected_Doc(list, txt, wav, listFile, &error));
  EXPECT_TRUE(error.isEmpty()) << error.toStdString();
  EXPECT_FALSE(QFile::exists(DocumentFilePath(wav, makeItem(0), QStringLiteral(".wav"))));
  EXPECT_TRUE(QFile::exists(DocumentFilePath(wav, makeItem(1), QStringLiteral(".wav"))));
  TDocList back;
  ASSERT_TRUE(Read_Peddle_List(back, listFile));
  EXPECT_EQ(captions(back), QStringList{makeItem(1).DocTitle()});

  // The only document: its files and the list file go.
  list.SetSelected(0);
  EXPECT_TRUE(Delete_Selected_Doc(list, txt, wav, listFile, &error));
  EXPECT_EQ(list.Count(), 0);
  EXPECT_FALSE(QFile::exists(DocumentFilePath(txt, makeItem(1), QStringLiteral(".txt"))));
  EXPECT_FALSE(QFile::exists(DocumentFilePath(wav, makeItem(1), QStringLiteral(".wav"))));
  EXPECT_FALSE(QFile::exists(listFile));
  EXPECT_TRUE(log.has(QStringLiteral("删除文稿列表")));
}

TEST(DocumentListButtons, ARowStaysDeletedWhenTheListCannotBeSaved) {
  CapturedLog log;
  const QString root = bvx::test::makeTempDir();
  // A folder under the list file's name cannot be replaced by the list.
  const QString listFile = root + QStringLiteral("/DocList.dat");
  QDir().mkpath(listFile);
  TDocList list = listOf(2);
  list.SetSelected(1);
  QString error;
  EXPECT_TRUE(Delete_Selected_Doc(list, root, root, listFile, &error));
  EXPECT_EQ(list.Count(), 1);
  EXPECT_FALSE(error.isEmpty());
}
