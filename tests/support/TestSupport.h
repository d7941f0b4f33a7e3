#pragma once
// Helpers shared by every test program: private homes, fixture generation, command running.

#include <QByteArray>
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

// Whole-file helpers for fixtures, by the name's bytes (names need not be UTF-8).
QByteArray readFileBytes(const QString& path);
bool writeFileBytes(const QString& path, const QByteArray& bytes);

}  // namespace bvx::test
