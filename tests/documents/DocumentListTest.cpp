#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "TestSupport.h"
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
    _exit(saved ? 1 : (error.isEmpty() ? 2 : 0));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the save must fail with an error text";
  EXPECT_EQ(bvx::test::readFileBytes(path), old);
  EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden).size(), 1);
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
