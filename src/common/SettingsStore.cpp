#include "common/SettingsStore.h"

#include <QSettings>
#include <QStandardPaths>

#include <cerrno>

#include "common/FileNames.h"

bool ReadSettingsText(const QString& name, QString* value, QString* error) {
  value->clear();
  const auto fail = [&](const QString& reason) {
    if (error) *error = reason;
    return false;
  };
  // QSettings reads the file the moment it is opened: a FIFO under its name would hold the caller.
  const QString path = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                       QStringLiteral("/Orvane/Hawkora.conf");
  const FileStatus status = StatFile(path);
  switch (status.kind) {
    case FileStatus::Missing:
      if (status.errorNumber == ENOENT || status.errorNumber == ENOTDIR) return true;
      return fail(FileErrorText(status.errorNumber) + QStringLiteral(": ") + path);
    case FileStatus::Directory: return fail(FileErrorText(EISDIR) + QStringLiteral(": ") + path);
    case FileStatus::Fifo:
    case FileStatus::Other: return fail(QStringLiteral("not a regular file: ") + path);
    case FileStatus::Regular: break;
  }
  QSettings settings(QStringLiteral("Orvane"), QStringLiteral("Hawkora"));
  if (settings.status() != QSettings::NoError) return fail(QStringLiteral("unreadable settings file: ") + path);
  *value = settings.value(name).toString().trimmed();
  return true;
}
