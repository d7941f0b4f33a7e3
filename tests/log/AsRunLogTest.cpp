// The as-run record: its lines and header, the day files, writers side by side (objects and
// processes), files that cannot be written, the end of the record, and `brondavox-cli asrun`.

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "TestSupport.h"
#include "common/FileNames.h"
#include "log/AsRunLog.h"
#include "log/MyLog.h"

namespace {

// Ten tab-separated columns; each day file must start with this exact line once.
const QString kHeader = QStringLiteral(
    "due\tstart\tend\ttitle\tsguid\toutcome\tspeech_peak_dbfs\tspeech_mean_dbfs\tmusic_peak_dbfs\tmusic_mean_dbfs");
// Entries built by at() fall on this day unless told otherwise, so their lines land in
// asrun-20240305.tsv.
const QDate kDay(2024, 3, 5);
const double kNaN = std::numeric_limits<double>::quiet_NaN();
// Stands for silence; a level of -inf is written as the text -inf.
const double kMinusInf = -std::numeric_limits<double>::infinity();

// Local date-time on kDay by default; ms supplies the milliseconds the line format prints.
QDateTime at(int hour, int minute, int second, int ms = 0, QDate day = kDay) {
  return QDateTime(day, QTime(hour, minute, second, ms));
}

// End is 12 s after start and DueTime stays unset, which the line shows as an empty first column,
// as for a manual start.
TAsRunEntry entryAt(const QDateTime& start, const QString& title) {
  TAsRunEntry entry;
  entry.StartTime = start;
  entry.EndTime = start.addSecs(12);
  entry.Title = title;
  entry.Guid = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");
  return entry;
}

// A file ending in a newline would split into a trailing empty string; dropping it leaves exactly
// one element per line.
QStringList fileLines(const QString& path) {
  QStringList lines = QString::fromUtf8(bvx::test::readFileBytes(path)).split(QLatin1Char('\n'));
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

// An application log of its own for the test, whose lines the test reads.
class CapturedAppLog {
 public:
  CapturedAppLog() : FLog(std::make_unique<TMyLog>(QString(), QString(), bvx::test::makeTempDir(QStringLiteral("applog")))) {
    // The callback and lines() both take FMutex, so reading the captured lines cannot race with a
    // report being added.
    FLog->SetOnNewLogAdd([this](const QString& line, TLogType) {
      std::lock_guard lock(FMutex);
      FLines << line;
    });
    SetAppLog(FLog.get());
  }
  // Runs before the unique_ptr member deletes the log, so the application log never points at a
  // destroyed object.
  ~CapturedAppLog() { SetAppLog(nullptr); }
  QStringList lines() const {
    std::lock_guard lock(FMutex);
    return FLines;
  }

 private:
  std::unique_ptr<TMyLog> FLog;
  mutable std::mutex FMutex;
  QStringList FLines;
};

}  // namespace

TEST(AsRunLog, LinesAndHeader) {
  struct Case {
    const char* name;
    TAsRunEntry entry;
    const char16_t* line;
  };
  // Rounding to one decimal: -3.04 becomes -3.0, -17.96 becomes -18.0, -21.26 becomes -21.3, and
  // -0.04 becomes 0.0 without a minus sign.
  TAsRunEntry timed = entryAt(at(9, 30, 0, 12), QStringLiteral("周末特价"));
  timed.DueTime = at(9, 30, 0);
  timed.EndTime = at(9, 30, 14, 560);
  timed.SpeechPeakDbfs = -3.04;
  timed.SpeechMeanDbfs = -17.96;
  timed.MusicPeakDbfs = -21.26;
  timed.MusicMeanDbfs = -0.04;
  // With no DueTime the first column is empty; Outcome is left at its default, which the first
  // case shows as played.
  TAsRunEntry manual = entryAt(at(9, 31, 5, 7), QStringLiteral("Manual"));
  manual.EndTime = at(9, 31, 6);
  manual.Outcome = TAsRunOutcome::Stopped;
  manual.SpeechPeakDbfs = manual.SpeechMeanDbfs = kMinusInf;
  manual.MusicPeakDbfs = 0.0;
  manual.MusicMeanDbfs = -6.0;
  // Tab, newline, backslash, a control character and U+0085 are each escaped so a title never adds
  // columns or lines; U+0085 comes out as its two UTF-8 bytes in \x form.
  TAsRunEntry missing = entryAt(at(9, 32, 0), QStringLiteral("tab\there\nline\\back\x01\u0085end"));
  missing.DueTime = at(9, 32, 0);
  missing.EndTime = missing.StartTime;
  missing.Guid = QStringLiteral("g\tuid");
  // Failed outcomes leave all four level columns empty rather than printing a number or -inf.
  missing.Outcome = TAsRunOutcome::MissingFile;
  TAsRunEntry openFailed = entryAt(at(9, 33, 0), QStringLiteral("o"));
  openFailed.EndTime = openFailed.StartTime;
  openFailed.Outcome = TAsRunOutcome::OpenFailed;
  TAsRunEntry playFailed = openFailed;
  playFailed.Outcome = TAsRunOutcome::PlayFailed;
  const Case cases[] = {
      {"timed, levels rounded to one decimal", timed,
       u"2024-03-05 09:30:00.000\t2024-03-05 09:30:00.012\t2024-03-05 09:30:14.560\t周末特价\t"
       u"0F8FAD5B-D9CB-469F-A165-70867728950E\tplayed\t-3.0\t-18.0\t-21.3\t0.0"},
      {"manual start: no due time; silence is -inf", manual,
       u"\t2024-03-05 09:31:05.007\t2024-03-05 09:31:06.000\tManual\t0F8FAD5B-D9CB-469F-A165-70867728950E\t"
       u"stopped\t-inf\t-inf\t0.0\t-6.0"},
      {"missing file: escaped title and sGUID, nothing measured", missing,
       u"2024-03-05 09:32:00.000\t2024-03-05 09:32:00.000\t2024-03-05 09:32:00.000\t"
       u"tab\\there\\nline\\\\back\\x01\\xC2\\x85end\tg\\tuid\tmissing file\t\t\t\t"},
      {"open failed", openFailed,
       u"\t2024-03-05 09:33:00.000\t2024-03-05 09:33:00.000\to\t0F8FAD5B-D9CB-469F-A165-70867728950E\topen failed\t\t\t\t"},
      {"play failed", playFailed,
       u"\t2024-03-05 09:33:00.000\t2024-03-05 09:33:00.000\to\t0F8FAD5B-D9CB-469F-A165-70867728950E\tplay failed\t\t\t\t"},
  };
  const QString home = bvx::test::makeTempDir(QStringLiteral("asrun"));
  QStringList expected{kHeader};
  {
    TAsRunLog log(home);
    // Day files live under home/Log, named with the date as yyyyMMdd.
    EXPECT_EQ(log.FilePath(kDay), home + QStringLiteral("/Log/asrun-20240305.tsv"));
    EXPECT_EQ(AsRunFilePath(kDay, home), log.FilePath(kDay));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // AsRunLine gives the same text that Append later writes, without header or newline.
      EXPECT_EQ(AsRunLine(c.entry), QString::fromUtf16(c.line));
      log.Append(c.entry);
      expected << QString::fromUtf16(c.line);
    }
    // Append only queues; Flush writes and reports whether everything reached the file.
    ASSERT_TRUE(log.Flush());
    EXPECT_EQ(fileLines(log.FilePath(kDay)), expected);
  }
  // Another run on the same day appends below, with no second header.
  TAsRunLog again(home);
  // A new object on an existing file must see the header already there and not write it again.
  again.Append(cases[0].entry);
  ASSERT_TRUE(again.Flush());
  expected << QString::fromUtf16(cases[0].line);
  EXPECT_EQ(fileLines(again.FilePath(kDay)), expected);
}

TEST(AsRunLog, EachLineGoesToTheFileOfItsStartDay) {
  const QString home = bvx::test::makeTempDir(QStringLiteral("asrun"));
  const QDate next = kDay.addDays(1);
  TAsRunLog log(home);
  // Started before midnight and ended after it: the start day's file.
  TAsRunEntry late = entryAt(at(23, 59, 59, 900), QStringLiteral("late"));
  late.DueTime = at(23, 59, 59);
  log.Append(late);
  // Entries after midnight open the next day's file, which gets its own header.
  log.Append(entryAt(at(0, 0, 0, 100, next), QStringLiteral("early")));
  log.Append(entryAt(at(0, 0, 30, 0, next), QStringLiteral("later")));
  ASSERT_TRUE(log.Flush());
  const QStringList first = fileLines(log.FilePath(kDay));
  const QStringList second = fileLines(log.FilePath(next));
  ASSERT_EQ(first.size(), 2);
  EXPECT_EQ(first[0], kHeader);
  // The end column keeps its real date, 00:00:11.900 of the next day, while the line stays in the
  // start day's file.
  EXPECT_TRUE(first[1].startsWith(QStringLiteral("2024-03-05 23:59:59.000\t2024-03-05 23:59:59.900\t2024-03-06 00:00:11.900\tlate\t")));
  ASSERT_EQ(second.size(), 3);
  EXPECT_EQ(second[0], kHeader);
  EXPECT_TRUE(second[1].contains(QStringLiteral("\tearly\t")));
  EXPECT_TRUE(second[2].contains(QStringLiteral("\tlater\t")));
}

TEST(AsRunLog, WritersSideBySideNeverMixInsideALine) {
  const QString home = bvx::test::makeTempDir(QStringLiteral("asrun"));
  // Each title carries 3000 repeated characters, so any interleaving of writes would cut a title
  // or a field count.
  constexpr int kLinesEach = 300;
  // Two other processes and two objects in this one, all starting on a file that does not exist
  // yet: one header, and every line whole.
  std::vector<std::unique_ptr<QProcess>> children;
  for (const char* tag : {"P", "Q"}) {
    auto child = std::make_unique<QProcess>();
    // The helper writer gets home, a tag and a line count; its lines are checked below by that
    // tag, like those of A and B.
    child->start(QStringLiteral(ASRUN_WRITER_PATH), {home, QString::fromLatin1(tag), QString::number(kLinesEach)});
    children.push_back(std::move(child));
  }
  const QDateTime start = at(10, 0, 0);
  {
    TAsRunLog a(home);
    TAsRunLog b(home);
    for (int i = 0; i < kLinesEach; ++i) {
      // A and B alternate per index, so both objects hold queued lines for the same file at the
      // same time.
      for (auto [log, tag] : {std::pair{&a, QStringLiteral("A")}, std::pair{&b, QStringLiteral("B")}}) {
        TAsRunEntry entry = entryAt(start.addSecs(i), tag + QStringLiteral("-") + QString::number(i) + QStringLiteral("-") + QString(3000, tag.at(0)));
        entry.Guid = tag;
        log->Append(entry);
      }
    }
    EXPECT_TRUE(a.Flush());
    EXPECT_TRUE(b.Flush());
  }
  for (auto& child : children) {
    // Sixty seconds for each child to finish its 300 lines.
    ASSERT_TRUE(child->waitForFinished(60000));
    EXPECT_EQ(child->exitCode(), 0) << child->readAllStandardError().toStdString();
  }

  const QStringList lines = fileLines(AsRunFilePath(kDay, home));
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_EQ(lines.first(), kHeader);
  std::map<QString, int> nextIndex;
  // After the single header, every line must split into exactly ten fields and a three-part title.
  for (qsizetype n = 1; n < lines.size(); ++n) {
    const QStringList fields = lines[n].split(QLatin1Char('\t'));
    ASSERT_EQ(fields.size(), 10) << "line " << n;
    // The Guid column carries the writer's tag and the title is tag-index-filler, so a line
    // spliced from two writers fails one of these checks.
    const QString tag = fields[4];
    const QStringList title = fields[3].split(QLatin1Char('-'));
    ASSERT_EQ(title.size(), 3) << "line " << n;
    ASSERT_EQ(title[0], tag) << "line " << n;
    ASSERT_EQ(title[2], QString(3000, tag.at(0))) << "line " << n;
    // Each writer's lines arrive whole and in its own order.
    ASSERT_EQ(title[1].toInt(), nextIndex[tag]) << "line " << n;
    ++nextIndex[tag];
  }
  // 300 lines from each of the four writers, none lost or repeated.
  for (const char* tag : {"A", "B", "P", "Q"}) EXPECT_EQ(nextIndex[QString::fromLatin1(tag)], kLinesEach) << tag;
}

TEST(AsRunLog, AFileThatCannotBeWrittenIsReportedOnceAndItsLinesKept) {
  struct Case {
    const char* name;
    std::function<bool(const QString& path)> block;  // puts the obstacle in place; false: skip
    std::function<void(const QString& path)> clear;
    const char* reason;
  };
  // rmdir and unlink take the encoded byte form of the path.
  const auto removeFolder = [](const QString& path) { ::rmdir(EncodeFileName(path).constData()); };
  const auto removeFile = [](const QString& path) { ::unlink(EncodeFileName(path).constData()); };
  const Case cases[] = {
      {"a folder under the file's name", [](const QString& path) { return MakeFolders(path); }, removeFolder,
       "is a directory"},
      {"a FIFO under the file's name",
       [](const QString& path) {
         MakeFolders(FolderPart(path));
         // A FIFO is not a regular file, and the log must refuse it.
         return ::mkfifo(EncodeFileName(path).constData(), 0644) == 0;
       },
       removeFile, "not a regular file"},
      {"a dangling link under the file's name",
       [](const QString& path) {
         MakeFolders(FolderPart(path));
         // The link target does not exist, so the name is taken but leads nowhere.
         return ::symlink("/nonexistent-brondavox/x", EncodeFileName(path).constData()) == 0;
       },
       removeFile, "no such file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture per case, so reports from one case are not counted in the next.
    CapturedAppLog appLog;
    const QString home = bvx::test::makeTempDir(QStringLiteral("asrun"));
    const QString path = AsRunFilePath(kDay, home);
    ASSERT_TRUE(c.block(path));
    TAsRunLog log(home);
    log.Append(entryAt(at(11, 0, 0), QStringLiteral("one")));
    // Both flushes fail, yet only the first failure may be reported; both entries stay queued.
    EXPECT_FALSE(log.Flush());
    log.Append(entryAt(at(11, 1, 0), QStringLiteral("two")));
    EXPECT_FALSE(log.Flush());
    QStringList reports;
    for (const QString& line : appLog.lines()) {
      // Only report lines bearing the as-run marker text are counted.
      if (line.contains(QStringLiteral("播出记录"))) reports << line;
    }
    ASSERT_EQ(reports.size(), 1) << "one failure, one report";
    EXPECT_TRUE(reports[0].contains(QString::fromLatin1(c.reason)));
    EXPECT_TRUE(reports[0].contains(path));

    // Once the name is free again the held lines are written, in order.
    c.clear(path);
    // Three lines: the header, written now because the file is new, then one and two.
    EXPECT_TRUE(log.Flush());
    const QStringList lines = fileLines(path);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[1].contains(QStringLiteral("\tone\t")));
    EXPECT_TRUE(lines[2].contains(QStringLiteral("\ttwo\t")));
  }
}

TEST(AsRunLog, AFullDiskIsReportedAndTheLinesWrittenLater) {
  // A small tmpfs of its own; when one cannot be made, the test is skipped with the reason.
  bvx::test::SmallTmpfs disk(64);
  if (!disk.usable()) GTEST_SKIP() << disk.reason().toStdString();
  CapturedAppLog appLog;
  const QString home = disk.path();
  TAsRunLog log(home);
  log.Append(entryAt(at(12, 0, 0), QStringLiteral("before")));
  ASSERT_TRUE(log.Flush());
  ASSERT_TRUE(disk.fill());
  // A large line that cannot be written while the disk is full and must be held.
  log.Append(entryAt(at(12, 1, 0), QStringLiteral("while full ") + QString(10000, QLatin1Char('x'))));
  EXPECT_FALSE(log.Flush());
  bool reported = false;
  // The report has to carry the system's reason text.
  for (const QString& line : appLog.lines()) reported = reported || line.contains(QStringLiteral("no space left"));
  EXPECT_TRUE(reported);
  // Room again: the held line follows on a line of its own.
  const QStringList names = QDir(home).entryList(QDir::Files);
  // Frees space by removing the files directly in home, leaving the day file under Log.
  for (const QString& name : names) {
    if (name != QLatin1String("Log")) QFile::remove(home + QLatin1Char('/') + name);
  }
  ASSERT_TRUE(log.Flush());
  const QStringList lines = fileLines(log.FilePath(kDay));
  ASSERT_GE(lines.size(), 3);
  EXPECT_TRUE(lines[1].contains(QStringLiteral("\tbefore\t")));
  EXPECT_TRUE(lines.last().contains(QStringLiteral("\twhile full x")));
  // Ten fields prove the held entry was written complete.
  EXPECT_EQ(lines.last().split(QLatin1Char('\t')).size(), 10);
}

TEST(AsRunLog, WhatIsQueuedIsWrittenBeforeTheRecordEnds) {
  const QString home = bvx::test::makeTempDir(QStringLiteral("asrun"));
  {
    TAsRunLog log(home);
    // 200 entries are queued with no explicit Flush; leaving the scope must write them all.
    for (int i = 0; i < 200; ++i) log.Append(entryAt(at(13, 0, 0).addSecs(i), QString::number(i)));
  }
  const QStringList lines = fileLines(AsRunFilePath(kDay, home));
  // The header plus 200 lines, the last one titled 199.
  ASSERT_EQ(lines.size(), 201);
  EXPECT_TRUE(lines.last().contains(QStringLiteral("\t199\t")));
}

TEST(AsRunLog, CommandLinePrintsADay) {
  const QString home = bvx::test::makeTempDir(QStringLiteral("asrun"));
  {
    TAsRunLog log(home);
    TAsRunEntry entry = entryAt(at(9, 0, 0, 250), QStringLiteral("周末\t特价\\八折"));
    entry.DueTime = at(9, 0, 0);
    entry.SpeechPeakDbfs = -1.0;
    entry.SpeechMeanDbfs = -12.34;
    log.Append(entry);
    // Stamped with the current time so the run without a date, which prints today's file, finds
    // it.
    log.Append(entryAt(QDateTime::currentDateTime(), QStringLiteral("today")));
    ASSERT_TRUE(log.Flush());
  }
  const QString cli = QStringLiteral(BRONDAVOX_CLI_PATH);
  // The command finds the home folder through BRONDAVOX_HOME; the old value is put back at the
  // end.
  const QByteArray savedHome = qgetenv("BRONDAVOX_HOME");
  qputenv("BRONDAVOX_HOME", EncodeFileName(home));
  struct Run {
    int status = 0;
    QByteArray out;
    QByteArray err;
  };
  const auto run = [&](const QStringList& args) {
    Run result;
    // runProgram returns the exit status and fills the two byte buffers with standard output and
    // standard error.
    result.status = bvx::test::runProgram(cli, QStringList{QStringLiteral("asrun")} + args, &result.out, &result.err);
    return result;
  };

  const Run day = run({QStringLiteral("2024-03-05")});
  EXPECT_EQ(day.status, 0) << day.err.toStdString();
  // For a valid day the output is the day file byte for byte.
  EXPECT_EQ(day.out, bvx::test::readFileBytes(AsRunFilePath(kDay, home)));
  EXPECT_TRUE(day.out.contains("\t\xE5\x91\xA8\xE6\x9C\xAB\\t\xE7\x89\xB9\xE4\xBB\xB7\\\\\xE5\x85\xAB\xE6\x8A\x98\t"));

  const Run today = run({});
  EXPECT_EQ(today.status, 0) << today.err.toStdString();
  // Without a date the command prints today's file, header first.
  EXPECT_TRUE(today.out.startsWith(QByteArray(kHeader.toUtf8() + "\n")));
  EXPECT_TRUE(today.out.contains("\ttoday\t"));

  // A damaged line (bytes that are not UTF-8, a raw control character) is escaped, not passed on.
  const QDate damagedDay(2024, 3, 7);
  ASSERT_TRUE(MakeFolders(home + QStringLiteral("/Log")));
  // Written by hand, bypassing TAsRunLog: a byte that is not UTF-8 and an escape sequence inside
  // the first field.
  ASSERT_TRUE(bvx::test::writeFileBytes(AsRunFilePath(damagedDay, home), kHeader.toUtf8() + "\nbad\xFF\x1B[2J\tx\n"));
  const Run damaged = run({QStringLiteral("2024-03-07")});
  EXPECT_EQ(damaged.status, 0);
  // Each bad byte becomes \x with two hex digits, while the tab between fields stays raw.
  EXPECT_EQ(damaged.out, kHeader.toUtf8() + "\nbad\\xFF\\x1B[2J\tx\n");

  struct Failure {
    const char* name;
    QStringList args;
    const char* reason;
  };
  // A directory sits where the day file for 2024-03-08 would be.
  ASSERT_TRUE(MakeFolders(AsRunFilePath(QDate(2024, 3, 8), home)));
  const Failure failures[] = {
      {"a day without a file", {QStringLiteral("2024-03-06")}, "no as-run record for 2024-03-06"},
      {"no such date", {QStringLiteral("2024-02-30")}, "invalid date"},
      {"not a date", {QStringLiteral("yesterday")}, "invalid date"},
      {"a date without its zeros", {QStringLiteral("2024-3-5")}, "invalid date"},
      {"two dates", {QStringLiteral("2024-03-05"), QStringLiteral("2024-03-06")}, "usage"},
      {"a folder under the day's name", {QStringLiteral("2024-03-08")}, "is a directory"},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.name);
    const Run failed = run(f.args);
    // Every failure exits non-zero, prints nothing on standard output and names its reason on
    // standard error.
    EXPECT_NE(failed.status, 0);
    EXPECT_TRUE(failed.out.isEmpty());
    EXPECT_TRUE(failed.err.contains(f.reason)) << failed.err.toStdString();
  }
  qputenv("BRONDAVOX_HOME", savedHome);
}
