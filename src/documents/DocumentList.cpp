#include "documents/DocumentList.h"

#include <QUuid>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/FileNames.h"
#include "common/Guid.h"
#include "common/Paths.h"
#include "documents/PeddleItemStream.h"
#include "log/MyLog.h"

TDocListRow MakeDocRow(const TPeddleItem& item) {
  TDocListRow row;
  row.Caption = item.DocTitle();
  row.SubItem = item.TTSLib();
  row.ImageIndex = TDocListRow::DocImageIndex;
  row.Data = std::make_unique<TPeddleItem>(item);
  return row;
}

bool Read_Peddle_List(TDocList& list, const QString& fileName, QString* error) {
  list.Clear();
  if (fileName.isEmpty()) return false;
  // Opened by its bytes and only as a regular file: a FIFO named DocList.dat is refused at once
  // instead of holding the program at its start.
  TPeddleItemStream stream(fileName, TPeddleItemStream::OpenRead);
  if (!stream.IsOpen()) {
    if (error) *error = stream.ErrorText();
    return false;
  }
  const std::int64_t count = stream.NumRecs();
  if (count == 0) return false;
  TPeddleItem record;
  list.BeginUpdate();
  for (std::int64_t r = 1; r <= count; ++r) {
    if (stream.ReadRec(record) != TPeddleItem::Size) {
      if (error) *error = stream.ErrorText();
      list.EndUpdate();
      return false;
    }
    list.AppendRow(MakeDocRow(record));
    stream.SeekRec(static_cast<std::int32_t>(r), TPeddleItemStream::FromBeginning);
  }
  list.EndUpdate();
  return true;
}

namespace {

// Makes a rename durable: the folder's entry reaches the disk too.
void syncFolder(const QString& folder) {
  const int fd = ::open(EncodeFileName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The operator's own protection counts: a list without any write permission is not replaced,
// not even by the superuser, for whom the system would allow it.
bool mayWrite(const QString& path, const FileStatus& status) {
  return (status.permissions & 0222u) != 0 && ::access(EncodeFileName(path).constData(), W_OK) == 0;
}

}  // namespace

QString ListFileProblem(const QString& fileName, QString* realFile) {
  // A link is written through: the list lives where the link points, and the link stays.
  int problem = 0;
  const QString target = FollowLinks(fileName, &problem);
  if (target.isEmpty()) return FileErrorText(problem);
  if (realFile != nullptr) *realFile = target;
  if (!IsUsableFolder(FolderPart(target))) return QStringLiteral("not in a folder of its own");
  const FileStatus status = StatFile(target);
  switch (status.kind) {
    case FileStatus::Missing:
      return status.errorNumber == ENOENT ? QString() : FileErrorText(status.errorNumber);
    case FileStatus::Directory: return FileErrorText(EISDIR);
    case FileStatus::Fifo:
    case FileStatus::Other: return QStringLiteral("not a regular file");
    case FileStatus::Regular: break;
  }
  if (!mayWrite(target, status)) return FileErrorText(EACCES);
  return {};
}

bool Save_Peddle_List(const TDocList& list, const QString& fileName, QString* error) {
  if (fileName.isEmpty()) return false;
  const auto fail = [&](const QString& reason) {
    if (error) *error = reason + QStringLiteral(": ") + fileName;
    return false;
  };
  QString target;
  const QString problem = ListFileProblem(fileName, &target);
  if (list.Count() == 0) {
    // The list file itself goes (through a link: its target), never a folder or a device.
    const bool removed = problem.isEmpty() && StatFile(target).isRegular() &&
                         ::unlink(EncodeFileName(target).constData()) == 0;
    AppLogAdd(removed ? QStringLiteral("删除文稿列表") : QStringLiteral("删除文稿列表失败"), Log_Info);
    if (!removed && error) *error = (problem.isEmpty() ? FileErrorText(ENOENT) : problem) + QStringLiteral(": ") + fileName;
    return false;
  }
  if (!problem.isEmpty()) return fail(problem);
  const FileStatus old = StatFile(target);

  // The new list goes to a temporary file beside the real one, reaches the disk, then takes its
  // place in one step: a failed save leaves the old list whole.
  const QString tempName = FolderPart(target) + QLatin1Char('.') + FileNamePart(target) + QLatin1Char('.') +
                           QUuid::createUuid().toString(QUuid::Id128).left(12) + QStringLiteral(".tmp");
  bool ok = true;
  QString reason;
  {
    TPeddleItemStream stream(tempName, TPeddleItemStream::CreateNew);
    if (!stream.IsOpen()) return fail(stream.ErrorReason());
    if (old.isRegular()) {
      // The new file keeps the old one's permissions (and owner, where the system lets us).
      ::fchmod(stream.Handle(), static_cast<mode_t>(old.permissions));
      if (::geteuid() == 0) (void)::fchown(stream.Handle(), old.ownerId, old.groupId);
    }
    for (int i = 0; i < list.Count() && ok; ++i) {
      const TDocListRow& row = list.Row(i);
      if (!row.Data) continue;
      ok = stream.WriteRec(*row.Data) == TPeddleItem::Size;
    }
    ok = ok && stream.Flush();
    if (!ok) reason = stream.ErrorReason();
    stream.Close();
  }
  if (ok && ::rename(EncodeFileName(tempName).constData(), EncodeFileName(target).constData()) != 0) {
    ok = false;
    reason = FileErrorText(errno);
  }
  if (!ok) {
    ::unlink(EncodeFileName(tempName).constData());
    return fail(reason);
  }
  syncFolder(FolderPart(target));
  return true;
}

void Add_Peddle_List(TDocList& list, const TPeddleItem& item) {
  list.BeginUpdate();
  list.AppendRow(MakeDocRow(item));
  list.EndUpdate();
}

QString DocumentFilePath(const QString& folder, const TPeddleItem& item, const QString& extension) {
  // An empty folder would name a file in the current folder.
  if (folder.isEmpty()) return {};
  const QString id = item.sGUID();
  if (!IsGuidString(id)) {
    AppLogAdd(QStringLiteral("文稿标识无效，不读写其文件：") + id, Log_Warn);
    return {};
  }
  QString base = folder;
  if (!base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
  return base + id + extension;
}

namespace {

// A document file that is not there is no failure: the operator deletes a document whose
// synthesis never finished.
void removeDocumentFile(const QString& path, const QString& folder) {
  if (path.isEmpty()) return;
  if (StatFile(path).kind == FileStatus::Missing && FollowLinks(path) == path) return;
  QString error;
  if (!RemoveFileInside(path, folder, &error)) {
    AppLogAdd(QStringLiteral("删除文稿文件失败：") + error + QStringLiteral(": ") + path, Log_Warn);
  }
}

}  // namespace

bool Delete_Selected_Doc(TDocList& list, const QString& docFolder, const QString& wavFolder,
                         const QString& listFile, QString* saveError) {
  if (saveError) saveError->clear();
  const int index = list.Selected();
  if (index < 0 || index >= list.Count()) return false;
  if (const TPeddleItem* item = list.Row(index).Data.get()) {
    removeDocumentFile(DocumentFilePath(docFolder, *item, QStringLiteral(".txt")), docFolder);
    removeDocumentFile(DocumentFilePath(wavFolder, *item, QStringLiteral(".wav")), wavFolder);
  }
  list.DeleteRow(index);
  QString error;
  // An emptied list deletes its file and reports false with no reason: that is not a failure.
  if (!Save_Peddle_List(list, listFile, &error) && saveError) *saveError = error;
  return true;
}

bool Move_Selected_Doc(TDocList& list, bool up) {
  const int index = list.Selected();
  const int neighbour = up ? index - 1 : index + 1;
  bool moved = false;
  if (index >= 0 && index < list.Count() && neighbour >= 0 && neighbour < list.Count()) {
    list.BeginUpdate();
    TDocListRow& selected = list.Row(index);
    TDocListRow& other = list.Row(neighbour);
    // Each row keeps its own record block; only the contents change places, and a row without a
    // record stays without one.
    const TPeddleItem selectedItem = selected.Data ? *selected.Data : TPeddleItem();
    const TPeddleItem otherItem = other.Data ? *other.Data : TPeddleItem();
    std::swap(selected.Caption, other.Caption);
    std::swap(selected.SubItem, other.SubItem);
    if (selected.Data) *selected.Data = otherItem;
    if (other.Data) *other.Data = selectedItem;
    list.SetSelected(neighbour);
    list.EndUpdate();
    moved = true;
  }
  AppLogAdd(up ? QStringLiteral("上移文稿") : QStringLiteral("下移文稿"), Log_Info);
  return moved;
}
