#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QSettings>

#include <sys/stat.h>

#include "TestSupport.h"
#include "app/ExitPassword.h"
#include "app/PlayPolicyStore.h"
#include "common/FileNames.h"

namespace {

struct TRun {
  int exitCode = -1;
  QByteArray out;
  QByteArray err;
};

TRun setPassword(const QByteArray& input, const QStringList& extra = {}) {
  QProcess process;
  process.start(QStringLiteral(BRONDAVOX_CLI_PATH), QStringList{QStringLiteral("set-password")} + extra);
  TRun run;
  if (!process.waitForStarted(10000)) return run;
  process.write(input);
  process.closeWriteChannel();
  if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) return run;
  run.exitCode = process.exitCode();
  run.out = process.readAllStandardOutput();
  run.err = process.readAllStandardError();
  return run;
}

}  // namespace

TEST(CliSetPassword, SetsAndClearsWithoutPrintingIt) {
  QSettings(QStringLiteral("Orvane"), QStringLiteral("Hawkora")).clear();
  struct Case {
    const char* name;
    QByteArray input;
    QString matches;
  };
  const Case cases[] = {
      {"a line", "geheim 店\n", QStringLiteral("geheim 店")},
      {"a Windows line end", "crlf\r\n", QStringLiteral("crlf")},
      {"the last line without its newline", "no-newline", QStringLiteral("no-newline")},
      {"only the first line counts", "first\nsecond\n", QStringLiteral("first")},
      {"an empty line clears it", "\n", QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TRun run = setPassword(c.input);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.isEmpty());
    EXPECT_TRUE(ExitPasswordMatches(c.matches));
    EXPECT_FALSE(ExitPasswordMatches(QStringLiteral("second")));
    if (!c.matches.isEmpty()) {
      EXPECT_FALSE(ExitPasswordMatches(QString()));
      EXPECT_FALSE(bvx::test::readFileBytes(PlayPolicyStorePath()).contains(c.matches.toUtf8()));
    }
  }
}

TEST(CliSetPassword, RefusesWhatTheBoxCouldNeverTakeAndKeepsTheOldPassword) {
  QSettings(QStringLiteral("Orvane"), QStringLiteral("Hawkora")).clear();
  ASSERT_EQ(setPassword("keep\n").exitCode, 0);
  struct Case {
    const char* name;
    QByteArray input;
    QStringList args;
    int exitCode;
    const char* error;
  };
  const Case cases[] = {
      {"no line at all", QByteArray(), {}, 2, "no password line on standard input"},
      {"longer than the box takes", QByteArray(256, 'a') + '\n', {}, 2, "longer than 255 characters"},
      {"far longer than any line", QByteArray(200000, 'a'), {}, 2, "longer than 255 characters"},
      {"not UTF-8", "caf\xe9\n", {}, 2, "not UTF-8"},
      {"a control character", "tab\there\n", {}, 2, "control character"},
      {"an argument", "x\n", {QStringLiteral("secret")}, 2, "usage: set-password"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TRun run = setPassword(c.input, c.args);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_TRUE(run.err.contains(c.error)) << run.err.toStdString();
    EXPECT_TRUE(run.out.isEmpty());
    EXPECT_TRUE(ExitPasswordMatches(QStringLiteral("keep")));
  }
  // 255 characters, each more than one byte, is still a password the box can take.
  const QString longest(255, QChar(0x5E97));
  EXPECT_EQ(setPassword(longest.toUtf8() + '\n').exitCode, 0);
  EXPECT_TRUE(ExitPasswordMatches(longest));
}

TEST(CliSetPassword, AStoreThatCannotBeWrittenIsAnError) {
  const QString store = PlayPolicyStorePath();
  QFile::remove(store);
  ASSERT_TRUE(MakeFolders(FolderPart(store)));
  ASSERT_EQ(::mkfifo(EncodeFileName(store).constData(), 0600), 0);
  const TRun run = setPassword("x\n");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(run.err.contains("not a regular file")) << run.err.toStdString();
  EXPECT_FALSE(run.err.contains("x\n"));
  EXPECT_EQ(StatFile(store).kind, FileStatus::Fifo);
  QFile::remove(store);
}
