/*
 * Exercises the logging class against a clock that always returns one fixed moment, so file names
 * and time stamps are predictable. Each test writes through a log and then reads the file back as
 * GBK split on CRLF, or watches lines through the new-line event. The tests cover line format,
 * file naming, batching, failed writes, list operations, the global app log, two processes writing
 * at once, and a home path that is not UTF-8.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "TestSupport.h"
#include "common/FileNames.h"
#include "common/GbkText.h"
#include "log/MyLog.h"

namespace {

// The 125 ms only shows with a format that has "zzz". The default stamp stops at seconds, as
// kCreation shows.
const QDateTime kMoment(QDate(2018, 8, 10), QTime(3, 38, 38, 125));

// Because the clock always returns kMoment, every file is named for 2018-08-10 and every line
// carries the same stamp. An empty name and subfolder give Log/20180810.log.
std::unique_ptr<TMyLog> makeLog(const QString& home, const QString& name = {}, const QString& sub = {}) {
  return std::make_unique<TMyLog>(name, sub, home, [] { return kMoment; });
}

QStringList fileLines(const QString& path) {
  const QString text = FromGbk(bvx::test::readFileBytes(path));
  // A file ending in CRLF splits into one extra empty piece. For example, "a\r\nb\r\n" gives a, b
  // and "", and the empty last piece is dropped.
  QStringList lines = text.split(QStringLiteral("\r\n"));
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

// The first line a newly made log file receives.
const QString kCreation = QStringLiteral("[2018-08-10 03:38:38] - 日志文件建立");

}  // namespace

TEST(MyLog, LineFormatInFileMemoryAndEvent) {
  const QString home = bvx::test::makeTempDir();
  auto log = makeLog(home);
  // In this format "nn" stands for minutes, which gives 03:38:38.125 here.
  log->SetTimeFormat(QStringLiteral("yyyy-mm-dd hh:nn:ss.zzz"));
  QStringList shown;
  log->SetOnNewLogAdd([&](const QString& line, TLogType) { shown << line; });

  struct Case {
    TLogType type;
    const char16_t* message;
    const char16_t* line;
  };
  // The emoji has no GBK form and comes out as "?". The line passed to the event already has the
  // "?", so it matches the file.
  const Case cases[] = {
      {Log_Info, u"软件正在初始化......", u"[2018-08-10 03:38:38.125] [信息] - 软件正在初始化......"},
      {Log_Note, u"n", u"[2018-08-10 03:38:38.125] [注意] - n"},
      {Log_Warn, u"w", u"[2018-08-10 03:38:38.125] [警告] - w"},
      {Log_Error, u"e", u"[2018-08-10 03:38:38.125] [错误] - e"},
      {Log_Info, u"emoji 😀 here", u"[2018-08-10 03:38:38.125] [信息] - emoji ? here"},
  };
  // The file is new, so it starts with the creation line.
  QStringList expected{kCreation};
  for (const Case& c : cases) {
    log->Add(QString::fromUtf16(c.message), c.type);
    expected << QString::fromUtf16(c.line);
    EXPECT_EQ(shown.last(), QString::fromUtf16(c.line));
  }
  log->SetShowTime(false);
  log->Add(QStringLiteral("no time"), Log_Info);
  // With the time switched off, the line begins with the space that normally follows the stamp.
  expected << QStringLiteral(" [信息] - no time");

  EXPECT_EQ(log->LogFile(), home + QStringLiteral("/Log/20180810.log"));
  EXPECT_EQ(fileLines(log->LogFile()), expected);
  // The file is GBK: the marker's first character is 信 = D0 C5.
  EXPECT_TRUE(bvx::test::readFileBytes(log->LogFile()).contains(QByteArray("\xD0\xC5")));
}

TEST(MyLog, FileNamesAndTheCreationLine) {
  const QString home = bvx::test::makeTempDir();
  struct Case {
    const char* name;
    const char* subDir;
    const char* file;
  };
  // "ERROR" maps to the dated name with "Err". A name with an extension is used as given. A
  // trailing slash on the subfolder does not double up.
  const Case cases[] = {
      {"", "", "/Log/20180810.log"},
      {"ERROR", "", "/Log/20180810Err.log"},
      {"custom.txt", "Other", "/Other/custom.txt"},
      {"", "Nested/Deeper/", "/Nested/Deeper/20180810.log"},
  };
  for (const Case& c : cases) {
    auto log = makeLog(home, QString::fromLatin1(c.name), QString::fromLatin1(c.subDir));
    EXPECT_EQ(log->LogFile(), home + QString::fromLatin1(c.file)) << c.name;
    log->Add(QStringLiteral("first"), Log_Info);
  }
  // A second start on the same day appends without a new creation line.
  { makeLog(home)->Add(QStringLiteral("second"), Log_Info); }
  const QStringList lines = fileLines(home + QStringLiteral("/Log/20180810.log"));
  // The second log reuses the day's file, so the three lines are creation, "first" from the
  // default-named case, then "second".
  ASSERT_EQ(lines.size(), 3);
  EXPECT_EQ(lines[0], kCreation);
  EXPECT_TRUE(lines[1].endsWith(QStringLiteral("first")));
  EXPECT_TRUE(lines[2].endsWith(QStringLiteral("second")));
}

TEST(MyLog, BatchesOfFiveAndLastLog) {
  const QString home = bvx::test::makeTempDir();
  auto log = makeLog(home);
  // Lines are held in memory until five are queued, then written together.
  log->SetMaxItemSaveToFile(5);
  for (int i = 1; i <= 12; ++i) {
    log->Add(QStringLiteral("line %1").arg(i), Log_Info);
    const int written = static_cast<int>(fileLines(log->LogFile()).size()) - 1;
    EXPECT_EQ(written, (i / 5) * 5) << i;
    if (i % 5 == 0) {
      EXPECT_TRUE(log->LastLog().isEmpty()) << i;
    } else {
      EXPECT_TRUE(log->LastLog().endsWith(QStringLiteral("line %1").arg(i))) << i;
    }
  }
  // Forces out the two held lines: creation plus 12 gives 13.
  log->SaveLogToFileAndClear();
  EXPECT_EQ(fileLines(log->LogFile()).size(), 13);
  EXPECT_TRUE(log->Empty());
}

TEST(MyLog, UnwritableFileGivesOneErrorLineNeverAChain) {
  const QString home = bvx::test::makeTempDir();
  // A folder where the log file should be: opening it fails even for root.
  QDir().mkpath(home + QStringLiteral("/Log/20180810.log"));
  QStringList shown;
  auto log = makeLog(home);
  // Writing the creation line already failed, so the single held line is the error text, marked as
  // info.
  EXPECT_EQ(log->Count(), 1);
  EXPECT_TRUE(log->LastLog().contains(QStringLiteral("[信息] - 保存日志文件出现错误，错误原因：")));

  // The type is prefixed as a number, so "3[" below is the error line's type followed by its time
  // stamp.
  log->SetOnNewLogAdd([&](const QString& line, TLogType type) { shown << QString::number(type) + line; });
  log->Add(QStringLiteral("lost"), Log_Info);
  // Two events: the line itself, then the error about failing to write it.
  ASSERT_EQ(shown.size(), 2);
  EXPECT_TRUE(shown[0].endsWith(QStringLiteral("lost")));
  EXPECT_TRUE(shown[1].startsWith(QStringLiteral("3[")));
  EXPECT_TRUE(shown[1].contains(QStringLiteral("[错误] - 保存日志文件出现错误，错误原因：")));
  EXPECT_TRUE(log->Empty());  // held lines dropped, the error line too

  // Every later write tries again: one error line per attempt.
  log->Add(QStringLiteral("again"), Log_Info);
  // The retry fails again, adding the line and one more error line.
  EXPECT_EQ(shown.size(), 4);
}

TEST(MyLog, MissingLogFolderThatCannotBeMade) {
  const QString home = bvx::test::makeTempDir();
  // A plain file named Log blocks making the folder.
  bvx::test::writeFileBytes(home + QStringLiteral("/Log"), "a file, not a folder");
  auto log = makeLog(home);
  ASSERT_GE(log->Count(), 1);
  // The first held line reports the error with an info marker.
  EXPECT_TRUE(log->Line(0).contains(QStringLiteral("[信息] - 出现错误，原因：")));
}

TEST(MyLog, ReopensAFileThatWasMissingAtCreation) {
  const QString home = bvx::test::makeTempDir();
  QDir().mkpath(home + QStringLiteral("/Log/20180810.log"));
  auto log = makeLog(home);
  // The log was built while the path was a folder. Removing the folder lets the next write open
  // the file.
  QDir(home + QStringLiteral("/Log/20180810.log")).removeRecursively();
  log->Add(QStringLiteral("now it works"), Log_Info);
  const QStringList lines = fileLines(log->LogFile());
  ASSERT_EQ(lines.size(), 3);  // creation line, the held error line from creation, the new line
  EXPECT_EQ(lines[0], kCreation);
  EXPECT_TRUE(lines[2].endsWith(QStringLiteral("now it works")));
}

TEST(MyLog, SettingLogFileSwitchesFiles) {
  const QString home = bvx::test::makeTempDir();
  auto log = makeLog(home);
  log->SetLogFile(QStringLiteral("20180810.LOG"));  // same name ignoring case: nothing happens
  EXPECT_EQ(log->LogFile(), home + QStringLiteral("/Log/20180810.log"));
  log->SetLogFile(QStringLiteral("other.log"));
  log->Add(QStringLiteral("x"), Log_Info);
  // The switched-to file is new: a creation line plus "x".
  EXPECT_EQ(fileLines(home + QStringLiteral("/Log/other.log")).size(), 2);
}

TEST(MyLog, ListOperationsAndAppLog) {
  const QString home = bvx::test::makeTempDir();
  auto log = makeLog(home);
  // A batch of 100 keeps this handful of lines below the write limit.
  log->SetMaxItemSaveToFile(100);
  int marker = 0;
  log->AddObject(QStringLiteral("a"), &marker);
  log->AddObject(QStringLiteral("b"), nullptr);
  // AddObject pairs a line's text with a pointer, and ObjectByItem finds the pointer by that text.
  EXPECT_EQ(log->ObjectByItem(QStringLiteral("a")), &marker);
  log->Remove(QStringLiteral("a"));
  EXPECT_EQ(log->Count(), 1);
  log->Delete(5);  // out of range: nothing
  log->Clear();
  EXPECT_TRUE(log->Empty());

  AppLogAdd(QStringLiteral("nobody listens"), Log_Info);  // no log set: nothing happens
  // AppLogAdd reaches only the log that was set. Clearing it afterwards keeps the global from
  // pointing at this log once it is destroyed.
  SetAppLog(log.get());
  AppLogAdd(QStringLiteral("through the entry point"), Log_Note);
  SetAppLog(nullptr);
  EXPECT_TRUE(log->LastLog().endsWith(QStringLiteral("[注意] - through the entry point")));
}

TEST(MyLog, TwoProcessesNeverInterleaveInsideALine) {
  const QString home = bvx::test::makeTempDir();
  const int linesPerProcess = 2000;
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Each child builds its own log on the same home. Only one of them may write the creation
      // line (checked below).
      TMyLog log({}, {}, home, [] { return kMoment; });
      const QString payload = QString(200, QLatin1Char(p == 0 ? 'a' : 'b'));
      for (int i = 0; i < linesPerProcess; ++i) log.Add(payload, Log_Info);
      // _exit ends the child without running the exit handlers it inherited from the test process.
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const QStringList lines = fileLines(home + QStringLiteral("/Log/20180810.log"));
  // 2 × 2000 payload lines plus one creation line gives 4001.
  ASSERT_EQ(lines.size(), 2 * linesPerProcess + 1);
  EXPECT_EQ(lines.count(kCreation), 1);
  // The default stamp has no milliseconds.
  const QString prefix = QStringLiteral("[2018-08-10 03:38:38] [信息] - ");
  int a = 0;
  int b = 0;
  for (const QString& line : lines) {
    if (line == kCreation) continue;
    if (line == prefix + QString(200, QLatin1Char('a'))) {
      ++a;
    } else if (line == prefix + QString(200, QLatin1Char('b'))) {
      ++b;
    } else {
      ADD_FAILURE() << "mixed line: " << line.left(80).toStdString();
    }
  }
  EXPECT_EQ(a, linesPerProcess);
  EXPECT_EQ(b, linesPerProcess);
}

TEST(MyLog, AHomeWhoseNameIsNotUtf8KeepsItsLog) {
  // The home folder's name ends in a byte that is not valid UTF-8. DecodeFileName carries that
  // byte into the QString.
  const QString home = bvx::test::makeTempDir() + QLatin1Char('/') + DecodeFileName(QByteArray("caf\xe9"));
  auto log = makeLog(home);
  log->Add(QStringLiteral("软件正在初始化......"), Log_Info);
  const QString file = home + QStringLiteral("/Log/20180810.log");
  EXPECT_EQ(fileLines(file), (QStringList{kCreation, QStringLiteral("[2018-08-10 03:38:38] [信息] - 软件正在初始化......")}));
}
