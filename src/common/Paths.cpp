#include "common/Paths.h"

QString AppendBackslash(const QString& path) {
  if (path.endsWith(QLatin1Char('/'))) return path;
  return path + QLatin1Char('/');
}

bool IsDotFolder(const QString& folderName) {
  return folderName == QLatin1String(".") || folderName == QLatin1String("..");
}
