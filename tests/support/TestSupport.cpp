#include "TestSupport.h"

#include "common/FileNames.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QUuid>

namespace bvx::test {

QString sandboxRoot() { return QString::fromLocal8Bit(qgetenv("BRONDAVOX_TEST_SANDBOX")); }

QString makeTempDir(const QString& hint) {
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
  if (!process.waitForFinished(timeoutMs)) {
    process.kill();
    process.waitForFinished();
    return -1;
  }
  if (out) *out = process.readAllStandardOutput();
  if (err) *err = process.readAllStandardError();
  return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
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

}  // namespace bvx::test
