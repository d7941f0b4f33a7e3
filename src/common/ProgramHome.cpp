#include "common/ProgramHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include "common/FileNames.h"
#include "common/Paths.h"

namespace {

// An environment value byte for byte: a home below a folder whose name is not UTF-8 must still
// be found.
QString environmentPath(const char* name) { return DecodeFileName(qgetenv(name)); }

QString absoluteFolder(const QString& path) {
  return AppendBackslash(QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::currentPath() + QLatin1Char('/') + path));
}

}  // namespace

QString PortableMarkerName() { return QStringLiteral("brondavox-portable"); }

QString ExecutableFolderPath() {
  const QString self = FollowLinks(QStringLiteral("/proc/self/exe"));
  if (!self.isEmpty() && self != QLatin1String("/proc/self/exe")) return FolderPart(self);
  if (QCoreApplication::instance()) return AppendBackslash(QCoreApplication::applicationDirPath());
  return {};
}

QString ProgramHomePathFor(const QString& executableFolder) {
  const QString fromEnv = environmentPath("BRONDAVOX_HOME");
  if (!fromEnv.isEmpty()) return absoluteFolder(fromEnv);
  // Only a copy that says so keeps its files beside itself: a writable program folder alone
  // (/usr/bin when running as root) is no home.
  if (!executableFolder.isEmpty() &&
      StatFile(AppendBackslash(executableFolder) + PortableMarkerName()).isRegular()) {
    return AppendBackslash(executableFolder);
  }
  QString dataHome = environmentPath("XDG_DATA_HOME");
  if (!QDir::isAbsolutePath(dataHome)) {
    QString home = environmentPath("HOME");
    if (home.isEmpty()) home = QDir::homePath();
    dataHome = AppendBackslash(home) + QStringLiteral(".local/share");
  }
  return AppendBackslash(QDir::cleanPath(dataHome)) + QStringLiteral("Brondavox/");
}

QString ProgramHomePath() { return ProgramHomePathFor(ExecutableFolderPath()); }

QString DocumentsBasePath() {
  const QString fromEnv = environmentPath("BRONDAVOX_DOCS");
  if (!fromEnv.isEmpty()) return absoluteFolder(fromEnv);
  QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (docs.isEmpty()) docs = QDir::homePath();
  return AppendBackslash(docs);
}
