#pragma once
// A private X display for a test: Xvfb on the first free display number from 70, without a window
// manager, gone with the object. usable() is false (and reason() says why) where Xvfb is not
// installed or does not start, so the test can skip.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <sys/stat.h>

namespace bvx::test {

class XvfbDisplay {
 public:
  XvfbDisplay() {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) {
      FReason = QStringLiteral("Xvfb is not installed");
      return;
    }
    for (int number = 70; number < 200 && FName.isEmpty(); ++number) {
      const QByteArray socket = "/tmp/.X11-unix/X" + QByteArray::number(number);
      const QByteArray lock = "/tmp/.X" + QByteArray::number(number) + "-lock";
      struct stat info {};
      if (::stat(socket.constData(), &info) == 0 || ::stat(lock.constData(), &info) == 0) continue;
      FServer.setProgram(xvfb);
      FServer.setArguments({QStringLiteral(":%1").arg(number), QStringLiteral("-screen"), QStringLiteral("0"),
                            QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
      FServer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
      FServer.start();
      if (!FServer.waitForStarted(5000)) break;
      // Ready once its socket is there and the lock names our server: another test may have won
      // the number meanwhile, and then the socket is that one's while ours is still on its way out.
      QElapsedTimer waited;
      waited.start();
      while (waited.elapsed() < 10000 && FServer.state() == QProcess::Running && !ours(socket, lock)) {
        QThread::msleep(20);
      }
      if (FServer.state() == QProcess::Running && ours(socket, lock)) {
        FName = QStringLiteral(":%1").arg(number);
      } else {
        FServer.kill();
        FServer.waitForFinished(2000);
      }
    }
    if (FName.isEmpty() && FReason.isEmpty()) FReason = QStringLiteral("Xvfb did not start");
  }
  ~XvfbDisplay() {
    if (FServer.state() != QProcess::NotRunning) {
      FServer.terminate();
      if (!FServer.waitForFinished(5000)) {
        FServer.kill();
        FServer.waitForFinished(2000);
      }
    }
  }
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  bool usable() const { return !FName.isEmpty(); }
  QString reason() const { return FReason; }
  QString name() const { return FName; }  // ":N", for DISPLAY

  // Runs xdotool on this display; false when it failed or is not installed.
  bool xdotool(const QStringList& args) const {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (program.isEmpty()) return false;
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), FName);
    process.setProcessEnvironment(environment);
    process.start(program, args);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
  }

 private:
  // Xvfb writes its process id into the lock of the display it holds.
  bool ours(const QByteArray& socket, const QByteArray& lock) const {
    struct stat info {};
    if (::stat(socket.constData(), &info) != 0) return false;
    QFile file(QString::fromLatin1(lock));
    if (!file.open(QIODevice::ReadOnly)) return false;
    return file.readAll().trimmed().toLongLong() == FServer.processId();
  }

  QProcess FServer;
  QString FName;
  QString FReason;
};

}  // namespace bvx::test
