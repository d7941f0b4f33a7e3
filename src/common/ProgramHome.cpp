#include "common/ProgramHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

#include "common/Paths.h"

QString ExecutableFolderPath() {
  if (QCoreApplication::instance()) return AppendBackslash(QCoreApplication::applicationDirPath());
  const QFileInfo self(QStringLiteral("/proc/self/exe"));
  return AppendBackslash(QFileInfo(self.symLinkTarget()).absolutePath());
}

QString ProgramHomePath() {
  const QString fromEnv = qEnvironmentVariable("BRONDAVOX_HOME");
  if (!fromEnv.isEmpty()) return AppendBackslash(QDir::cleanPath(QDir(fromEnv).absolutePath()));
  const QString exeFolder = ExecutableFolderPath();
  if (::access(QFile::encodeName(exeFolder).constData(), W_OK) == 0) return exeFolder;
  QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
  if (dataHome.isEmpty()) dataHome = QDir::homePath() + QStringLiteral("/.local/share");
  return AppendBackslash(dataHome) + QStringLiteral("Brondavox/");
}

QString DocumentsBasePath() {
  const QString fromEnv = qEnvironmentVariable("BRONDAVOX_DOCS");
  if (!fromEnv.isEmpty()) return AppendBackslash(QDir::cleanPath(QDir(fromEnv).absolutePath()));
  QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (docs.isEmpty()) docs = QDir::homePath();
  return AppendBackslash(docs);
}
