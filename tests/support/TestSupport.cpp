/*
 * Gives tests folders under the sandbox named by BRONDAVOX_TEST_SANDBOX, two ways of running a
 * program with a timeout, file helpers that go by the name's bytes, and a size-limited tmpfs.
 * runProgram goes through QProcess. runProgramBytes forks and execs directly so argument bytes
 * pass unchanged, sends output to files in a fresh folder and polls waitpid. Both return -1 for a
 * failed start, a timeout or a death by signal.
 */
#include "TestSupport.h"

#include "common/FileNames.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QElapsedTimer>
#include <QThread>
#include <QUuid>

#include <csignal>
#include <vector>

#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace bvx::test {

QString sandboxRoot() { return QString::fromLocal8Bit(qgetenv("BRONDAVOX_TEST_SANDBOX")); }

QString makeTempDir(const QString& hint) {
  // Eight hex digits of a random UUID keep the folders of separate calls apart.
  const QString path = sandboxRoot() + QStringLiteral("/") + hint + QStringLiteral("-") +
                       QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
  QDir().mkpath(path);
  return path;
}

int runProgram(const QString& program, const QStringList& args, QByteArray* out, QByteArray* err,
               int timeoutMs) {
  QProcess process;
  process.start(program, args);
  if (!process.waitForStarted(timeoutMs)) return -1;
  process.closeWriteChannel();
  // The timeout applies to starting and to finishing separately, so a call can wait almost twice
  // timeoutMs; a program still running is killed and reaped.
  if (!process.waitForFinished(timeoutMs)) {
    process.kill();
    process.waitForFinished();
    return -1;
  }
  if (out) *out = process.readAllStandardOutput();
  if (err) *err = process.readAllStandardError();
  return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

int runProgramBytes(const QString& program, const QList<QByteArray>& args, QByteArray* out, QByteArray* err,
                    int timeoutMs) {
  const QString dir = makeTempDir(QStringLiteral("run"));
  // Files rather than pipes: nothing is read until the child ends, and a full pipe would stall it.
  const QByteArray outFile = QFile::encodeName(dir + QStringLiteral("/out"));
  const QByteArray errFile = QFile::encodeName(dir + QStringLiteral("/err"));
  const QByteArray path = QFile::encodeName(program);
  QList<QByteArray> argv{path};
  argv += args;
  std::vector<char*> pointers;
  // The pointers are built before fork, so the child only opens files, duplicates descriptors and
  // execs.
  for (QByteArray& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int o = ::open(outFile.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(errFile.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // 127 also reports a failed exec below; _exit skips exit handlers and the stdio buffers the
    // child inherited.
    if (in < 0 || o < 0 || e < 0) _exit(127);
    ::dup2(in, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    ::execv(path.constData(), pointers.data());
    _exit(127);
  }
  int status = 0;
  QElapsedTimer clock;
  clock.start();
  // Polled every 5 ms; on timeout the child gets SIGKILL and is reaped so it leaves no zombie.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (clock.elapsed() > timeoutMs) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    QThread::msleep(5);
  }
  if (out) *out = readFileBytes(QFile::decodeName(outFile));
  if (err) *err = readFileBytes(QFile::decodeName(errFile));
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// By the name's bytes, so fixtures may carry names that are not UTF-8.
QByteArray readFileBytes(const QString& path) {
  QFile file;
  if (!OpenFileByName(file, path, QIODevice::ReadOnly)) return {};
  return file.readAll();
}

bool writeFileBytes(const QString& path, const QByteArray& bytes) {
  QFile file;
  if (!OpenFileByName(file, path, QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  return file.write(bytes) == bytes.size() && file.flush();
}

SmallTmpfs::SmallTmpfs(int sizeKiB) : FPath(makeTempDir(QStringLiteral("tmpfs"))) {
  // E.g. sizeKiB 64 gives "size=64k,mode=0700"; on failure FMounted stays false and FReason
  // carries the errno text.
  const QByteArray options = "size=" + QByteArray::number(sizeKiB) + "k,mode=0700";
  if (::mount("tmpfs", QFile::encodeName(FPath).constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) == 0) {
    FMounted = true;
  } else {
    FReason = QStringLiteral("a tmpfs cannot be mounted here: ") + QString::fromLocal8Bit(std::strerror(errno));
  }
}

SmallTmpfs::~SmallTmpfs() {
  // MNT_DETACH lets the unmount go through even while a file on the tmpfs is still open.
  if (FMounted) ::umount2(QFile::encodeName(FPath).constData(), MNT_DETACH);
}

bool SmallTmpfs::fill() {
  const QByteArray filler = QFile::encodeName(FPath + QStringLiteral("/filler"));
  const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd < 0) return false;
  const QByteArray block(4096, 'f');
  bool full = false;
  // Appends 4096-byte blocks until a write fails with ENOSPC, a short write near the end leaving
  // the next one to fail; any other error, or 2^20 blocks (4 GiB) without filling, gives false.
  for (int i = 0; i < 1 << 20 && !full; ++i) {
    if (::write(fd, block.constData(), static_cast<size_t>(block.size())) < 0) {
      if (errno != ENOSPC) break;
      full = true;
    }
  }
  ::close(fd);
  return full;
}

}  // namespace bvx::test
