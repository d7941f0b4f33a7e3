#include "common/MusicFiles.h"

#include <QByteArray>

#include <set>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "common/FileNames.h"
#include "common/Paths.h"

const QStringList& MusicFileMasks() {
  static const QStringList masks{QStringLiteral("*.flac"), QStringLiteral("*.ape"),
                                 QStringLiteral("*.mp3"),  QStringLiteral("*.wav"),
                                 QStringLiteral("*.ogg"),  QStringLiteral("*.s48"),
                                 QStringLiteral("*.wma")};
  return masks;
}

bool MatchesMask(const QString& name, const QString& mask) {
  // Iterative "*" / "?" matching with one step back to the last star: linear for the masks the
  // program uses, and never recursive however many stars a mask holds.
  const auto same = [](QChar a, QChar b) { return a == b || a.toCaseFolded() == b.toCaseFolded(); };
  qsizetype n = 0;
  qsizetype m = 0;
  qsizetype starAt = -1;
  qsizetype resumeAt = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask.at(m) == QLatin1Char('*')) {
      starAt = m++;
      resumeAt = n;
    } else if (m < mask.size() && (mask.at(m) == QLatin1Char('?') || same(mask.at(m), name.at(n)))) {
      ++m;
      ++n;
    } else if (starAt >= 0) {
      m = starAt + 1;
      n = ++resumeAt;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask.at(m) == QLatin1Char('*')) ++m;
  return m == mask.size();
}

namespace {

using FolderId = std::pair<dev_t, ino_t>;

// Folders are listed by their bytes with opendir/readdir: Qt's own listings leave out names that
// are not UTF-8, and a music file with a GBK or Latin-1 name is still music. Only regular files
// (links followed) are found: a FIFO, a socket or a dangling link under a music name is no song.
// Folders already entered in this search are known by device and inode, so a link that points
// back up the tree cannot make the search run forever.
void findInFolder(const QString& folder, const QString& mask, QStringList& list, std::set<FolderId>& visited) {
  const QString base = AppendBackslash(folder);
  DIR* dir = ::opendir(EncodeFileName(base).constData());
  if (dir == nullptr) return;
  const int dirFd = ::dirfd(dir);
  struct stat self {};
  if (::fstat(dirFd, &self) != 0 || !visited.insert({self.st_dev, self.st_ino}).second) {
    ::closedir(dir);
    return;
  }
  QStringList files;
  QStringList folders;
  while (const dirent* entry = ::readdir(dir)) {
    const QByteArray bytes(entry->d_name);
    if (bytes == "." || bytes == "..") continue;
    unsigned char type = entry->d_type;
    if (type != DT_REG && type != DT_DIR) {
      // A link, or a file system that does not tell: look at what the name leads to.
      struct stat info {};
      if (::fstatat(dirFd, entry->d_name, &info, 0) != 0) continue;
      type = S_ISREG(info.st_mode) ? DT_REG : S_ISDIR(info.st_mode) ? DT_DIR : DT_UNKNOWN;
    }
    const QString name = DecodeFileName(bytes);
    if (type == DT_REG) {
      if (MatchesMask(name, mask)) files.append(base + name);
    } else if (type == DT_DIR) {
      if (!name.startsWith(QLatin1Char('.'))) folders.append(base + name);
    }
  }
  ::closedir(dir);
  list += files;
  for (const QString& sub : folders) findInFolder(sub, mask, list, visited);
}

}  // namespace

void FindFilesByMask(const QString& folder, const QString& mask, QStringList& list) {
  if (folder.isEmpty()) return;
  std::set<FolderId> visited;
  findInFolder(folder, mask, list, visited);
}

void FindMusicFiles(const QString& folder, QStringList& list) {
  if (folder.size() < 4) return;
  for (const QString& mask : MusicFileMasks()) FindFilesByMask(folder, mask, list);
}
