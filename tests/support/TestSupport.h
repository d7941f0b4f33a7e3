#pragma once
// Helpers shared by every test program: private homes, fixture generation, command running.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace bvx::test {

// The folder that this test program's private homes live under (created by the test main).
QString sandboxRoot();

// A fresh empty folder below the sandbox, unique per call.
QString makeTempDir(const QString& hint = QStringLiteral("t"));

// Runs a program and waits for it; returns its exit code (-1 when it could not start).
// Standard output and error are captured into the given arrays when they are not null.
int runProgram(const QString& program, const QStringList& args, QByteArray* out = nullptr,
               QByteArray* err = nullptr, int timeoutMs = 120000);

// The same with arguments given as bytes (names that are not UTF-8 reach the program unchanged,
// which QProcess cannot do).
int runProgramBytes(const QString& program, const QList<QByteArray>& args, QByteArray* out = nullptr,
                    QByteArray* err = nullptr, int timeoutMs = 120000);

// Whole-file helpers for fixtures, by the name's bytes (names need not be UTF-8).
QByteArray readFileBytes(const QString& path);
bool writeFileBytes(const QString& path, const QByteArray& bytes);

// A small tmpfs of its own, mounted below the sandbox for the life of the object, to fill a disk
// for real. Mounting needs the right to mount (root); without it the object is not usable and
// reason() says why, so the test skips.
class SmallTmpfs {
 public:
  explicit SmallTmpfs(int sizeKiB);
  ~SmallTmpfs();
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  bool usable() const { return FMounted; }
  QString reason() const { return FReason; }
  QString path() const { return FPath; }
  // Fills the rest of the disk with a file of its own, so that nothing more fits; true when the
  // disk is then full.
  bool fill();

 private:
  QString FPath;
  bool FMounted = false;
  QString FReason;
};

}  // namespace bvx::test
