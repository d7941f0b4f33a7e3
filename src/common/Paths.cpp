#include "common/Paths.h"

#include <QDir>

#include "common/FileNames.h"

QString AppendBackslash(const QString& path) {
  if (path.isEmpty() || path.endsWith(QLatin1Char('/'))) return path;
  return path + QLatin1Char('/');
}

bool IsDotFolder(const QString& folderName) {
  return folderName == QLatin1String(".") || folderName == QLatin1String("..");
}

bool IsUsableFolder(const QString& folder) {
  if (folder.isEmpty()) return false;
  // "/", "//", "/./" and the like all name the root; so does a link to it.
  const QString canonical = CanonicalPath(folder);
  const QString plain = QDir::cleanPath(folder);
  return plain != QLatin1String("/") && canonical != QLatin1String("/");
}
