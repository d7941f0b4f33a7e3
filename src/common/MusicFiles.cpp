#include "common/MusicFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include "common/Paths.h"

const QStringList& MusicFileMasks() {
  static const QStringList masks{QStringLiteral("*.flac"), QStringLiteral("*.ape"),
                                 QStringLiteral("*.mp3"),  QStringLiteral("*.wav"),
                                 QStringLiteral("*.ogg"),  QStringLiteral("*.s48"),
                                 QStringLiteral("*.wma")};
  return masks;
}

namespace {

// Folders already entered in this search, by their real path, so that a link that points back
// up the tree cannot make the search run forever.
void findInFolder(const QString& folder, const QString& mask, QStringList& list,
                  QSet<QString>& visited) {
  const QString base = AppendBackslash(folder);
  const QString real = QFileInfo(base).canonicalFilePath();
  if (real.isEmpty() || visited.contains(real)) return;
  visited.insert(real);

  QDir dir(base);
  dir.setSorting(QDir::Unsorted);
  dir.setNameFilters({mask});
  dir.setFilter(QDir::Files | QDir::Hidden | QDir::System);
  for (const QString& name : dir.entryList()) list.append(base + name);

  QDir subs(base);
  subs.setSorting(QDir::Unsorted);
  subs.setFilter(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString& name : subs.entryList()) {
    if (IsDotFolder(name) || name.startsWith(QLatin1Char('.'))) continue;
    findInFolder(base + name, mask, list, visited);
  }
}

}  // namespace

void FindFilesByMask(const QString& folder, const QString& mask, QStringList& list) {
  QSet<QString> visited;
  findInFolder(folder, mask, list, visited);
}

void FindMusicFiles(const QString& folder, QStringList& list) {
  if (folder.size() < 4) return;
  for (const QString& mask : MusicFileMasks()) FindFilesByMask(folder, mask, list);
}
