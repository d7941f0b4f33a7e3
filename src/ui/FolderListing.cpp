/*
 * Lists the entries of one folder for the editor's folder views, and builds the fixed top of its
 * tree. The folder is read through the C library on the encoded bytes of its name, and each entry
 * is sorted into a folder or a file. The entries come back sorted, folders first. FolderTreeRoots
 * uses the desktop, home and root folders.
 */
#include "ui/FolderListing.h"

#include <QCollator>
#include <QDir>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>

#include <dirent.h>
#include <sys/stat.h>

#include "common/FileNames.h"

namespace {

// Strips trailing slashes but keeps a lone root: "/home/a//" becomes "/home/a", and "///" becomes
// "/".
QString withoutTrailingSlash(QString path) {
  while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
  return path;
}

}  // namespace

bool ListFolderEntries(const QString& folder, bool foldersOnly, QList<TFolderEntry>* entries, QString* error) {
  // Cleared before anything else, so every failing return leaves the caller an empty list.
  entries->clear();
  const QString base = withoutTrailingSlash(folder);
  // Qt's listings leave out names that are not UTF-8; a text file on a stick written by another
  // system may have such a name and is still the operator's text.
  DIR* dir = ::opendir(EncodeFileName(base.isEmpty() ? QStringLiteral("/") : base).constData());
  if (dir == nullptr) {
    if (error) *error = FileErrorText(errno);
    return false;
  }
  const int dirFd = ::dirfd(dir);
  // The root gets no second slash, so its children read "/etc" rather than "//etc".
  const QString prefix = base == QLatin1String("/") ? base : base + QLatin1Char('/');
  QList<TFolderEntry> folders;
  QList<TFolderEntry> files;
  while (const dirent* entry = ::readdir(dir)) {
    // Also drops the "." and ".." entries every directory lists.
    if (entry->d_name[0] == '.') continue;
    bool isFolder = entry->d_type == DT_DIR;
    // Only links and entries whose type the file system does not report are looked up. fstatat
    // with flag 0 follows a link, so a dangling one fails and counts as a file.
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      struct stat info {};
      isFolder = ::fstatat(dirFd, entry->d_name, &info, 0) == 0 && S_ISDIR(info.st_mode);
    }
    if (foldersOnly && !isFolder) continue;
    TFolderEntry item;
    item.Name = DecodeFileName(QByteArray(entry->d_name));
    item.Path = prefix + item.Name;
    item.IsFolder = isFolder;
    (isFolder ? folders : files).append(item);
  }
  ::closedir(dir);
  QCollator collator;
  // Numeric mode compares digit runs by value, so "Track 2" sorts before "Track 10".
  collator.setNumericMode(true);
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  const auto byName = [&collator](const TFolderEntry& a, const TFolderEntry& b) {
    return collator.compare(a.Name, b.Name) < 0;
  };
  std::sort(folders.begin(), folders.end(), byName);
  std::sort(files.begin(), files.end(), byName);
  *entries = folders + files;
  return true;
}

QList<TFolderEntry> FolderTreeRoots() {
  QList<TFolderEntry> roots;
  const QString home = withoutTrailingSlash(QDir::homePath());
  const QString desktop = withoutTrailingSlash(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));
  // The desktop is left out when it is unset, is the home folder itself, or is not an existing
  // directory.
  if (!desktop.isEmpty() && desktop != home && StatFile(desktop).kind == FileStatus::Directory)
    roots.append({QStringLiteral("桌面"), desktop, true});
  if (!home.isEmpty()) roots.append({QStringLiteral("主文件夹"), home, true});
  roots.append({QStringLiteral("计算机"), QStringLiteral("/"), true});
  return roots;
}
