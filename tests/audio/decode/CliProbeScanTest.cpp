// brondavox-cli probe and scan: their records, error records with their reasons, names that are
// not UTF-8, and the exit status.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QThread>

#include "DecodeTestSupport.h"
#include "TestSupport.h"
#include "common/FileNames.h"

using namespace bvx::test::audio;

extern char** environ;

namespace {

const QString kCli = QStringLiteral(BRONDAVOX_CLI_PATH);

struct CliRun {
  int status;
  QStringList lines;
};

// Runs the tool with its arguments as bytes (EncodeFileName), so that a name that is not UTF-8
// reaches it unchanged, as from a shell. A run that has not ended after 20 s is killed and
// gives the status -2: a command must never wait on a FIFO.
CliRun runCli(const QStringList& args) {
  const QString outPath = bvx::test::makeTempDir(QStringLiteral("cli")) + QStringLiteral("/out");
  std::vector<QByteArray> bytes = {EncodeFileName(kCli)};
  for (const QString& arg : args) bytes.push_back(EncodeFileName(arg));
  std::vector<char*> argv;
  for (QByteArray& b : bytes) argv.push_back(b.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const QByteArray out = EncodeFileName(outPath);
  posix_spawn_file_actions_addopen(&actions, 1, out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {-1, {}};
  int status = -2;
  int waited = 0;
  for (int ms = 0; ms < 20000 && waited == 0; ms += 10) {
    waited = ::waitpid(pid, &status, WNOHANG);
    if (waited == 0) QThread::msleep(10);
  }
  if (waited == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    status = -2;
  } else {
    status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  QStringList lines = QString::fromUtf8(bvx::test::readFileBytes(outPath)).split(QLatin1Char('\n'));
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return {status, lines};
}

// The files whose records both commands print, and what each command gives for them.
struct Named {
  QString path;
  QString printed;  // the path as the tool prints it
};

struct ErrorFiles {
  Named text, missing, folder, fifo, unreadable;
  bool root = false;  // root reads anything: no "permission denied" to see
};

ErrorFiles makeErrorFiles(const QString& dir) {
  ErrorFiles f;
  f.text = {makeTextFileNamed(dir, QStringLiteral("notes.mp3")), {}};
  f.missing = {dir + QStringLiteral("/missing.flac"), {}};
  f.folder = {dir + QStringLiteral("/album.mp3"), {}};
  QDir().mkpath(f.folder.path);
  f.fifo = {dir + QStringLiteral("/pipe.wav"), {}};
  ::mkfifo(EncodeFileName(f.fifo.path).constData(), 0600);
  f.unreadable = {dir + QStringLiteral("/locked.wav"), {}};
  writeWavFile(f.unreadable.path, Signal().tone(1.0, 0.1).render(), 44100, 2);
  ::chmod(EncodeFileName(f.unreadable.path).constData(), 0);
  f.root = ::geteuid() == 0;
  for (Named* n : {&f.text, &f.missing, &f.folder, &f.fifo, &f.unreadable}) n->printed = n->path;
  return f;
}

QStringList errorRecords(const ErrorFiles& f) {
  QStringList lines = {
      f.text.printed + QStringLiteral("\terror\t不支持的文件格式"),
      f.missing.printed + QStringLiteral("\terror\t不能打开文件 (no such file)"),
      f.folder.printed + QStringLiteral("\terror\t不能打开文件 (is a directory)"),
      f.fifo.printed + QStringLiteral("\terror\t不能打开文件 (not a regular file)"),
  };
  if (!f.root) lines.append(f.unreadable.printed + QStringLiteral("\terror\t不能打开文件 (permission denied)"));
  return lines;
}

QStringList errorArgs(const ErrorFiles& f) {
  QStringList args = {f.text.path, f.missing.path, f.folder.path, f.fifo.path};
  if (!f.root) args.append(f.unreadable.path);
  return args;
}

// A GBK name (音乐) and a Latin-1 name (Café), neither valid UTF-8: printed with the bytes as
// "\xNN".
const QByteArray kGbkName("\xD2\xF4\xC0\xD6.wav");
const QByteArray kLatin1Name("Caf\xE9.wav");
const QString kGbkPrinted = QStringLiteral("\\xD2\\xF4\\xC0\\xD6.wav");
const QString kLatin1Printed = QStringLiteral("Caf\\xE9.wav");

TEST(CliProbe, PrintsLengthsAndErrorRecords) {
  const QString dir = bvx::test::makeTempDir(QStringLiteral("probe"));
  // 185.4567 s at 8 kHz mono: 1483654 frames, 185.45675 s, which rounds (halves to even) to
  // 185.457.
  const QString longFile = dir + QStringLiteral("/long.wav");
  ASSERT_TRUE(writeWavFile(longFile, Signal(8000, 1).tone(185.4567, 0.1).render(), 8000, 1));
  const QString tabbed = dir + QStringLiteral("/a\tb.wav");
  ASSERT_TRUE(writeWavFile(tabbed, Signal().tone(10.0, 0.1).render(), 44100, 2));
  const QString gbk = copyToByteName(tabbed, dir, kGbkName);
  const QString latin1 = copyToByteName(tabbed, dir, kLatin1Name);
  ASSERT_FALSE(gbk.isEmpty() || latin1.isEmpty());
  const ErrorFiles bad = makeErrorFiles(dir);

  const CliRun run = runCli(QStringList{QStringLiteral("probe"), longFile, tabbed, gbk, latin1} + errorArgs(bad));
  EXPECT_EQ(run.status, 1);  // one or more files failed
  const QStringList expected = QStringList{
      longFile + QStringLiteral("\t2967308\t185.457\t03:05\t00:03:05"),
      dir + QStringLiteral("/a\\tb.wav\t1764000\t10.000\t00:10\t00:00:10"),
      dir + QStringLiteral("/") + kGbkPrinted + QStringLiteral("\t1764000\t10.000\t00:10\t00:00:10"),
      dir + QStringLiteral("/") + kLatin1Printed + QStringLiteral("\t1764000\t10.000\t00:10\t00:00:10"),
  } + errorRecords(bad);
  EXPECT_EQ(run.lines, expected);

  EXPECT_EQ(runCli({QStringLiteral("probe"), longFile}).status, 0);
  EXPECT_EQ(runCli({QStringLiteral("probe")}).status, 2);
}

TEST(CliScan, PrintsTheFiguresAndErrorRecords) {
  const QString dir = bvx::test::makeTempDir(QStringLiteral("scan"));
  const QString file = fileOrFail(AudioType::Mp3Lame, Signal().silence(0.5).tone(9.5, 0.1));
  const QString gbk = copyToByteName(file, dir, kGbkName);
  const QString latin1 = copyToByteName(file, dir, kLatin1Name);
  ASSERT_FALSE(gbk.isEmpty() || latin1.isEmpty());
  const QString empty = makeEmptyFile(dir, QStringLiteral("empty.ogg"));
  const ErrorFiles bad = makeErrorFiles(dir);

  const CliRun run = runCli(QStringList{QStringLiteral("scan"), file, gbk, latin1, empty} + errorArgs(bad));
  EXPECT_EQ(run.status, 1);
  const QStringList expected = QStringList{
      file + QStringLiteral("\t0.50\t9.99\t9.99"),
      dir + QStringLiteral("/") + kGbkPrinted + QStringLiteral("\t0.50\t9.99\t9.99"),
      dir + QStringLiteral("/") + kLatin1Printed + QStringLiteral("\t0.50\t9.99\t9.99"),
      empty + QStringLiteral("\terror\t不支持的文件格式"),
  } + errorRecords(bad);
  EXPECT_EQ(run.lines, expected);
  EXPECT_EQ(runCli({QStringLiteral("scan"), file}).status, 0);
  EXPECT_EQ(runCli({QStringLiteral("scan")}).status, 2);
}

}  // namespace
