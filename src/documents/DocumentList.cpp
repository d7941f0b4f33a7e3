#include "documents/DocumentList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <fcntl.h>
#include <unistd.h>

#include "common/Guid.h"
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
  const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

bool Save_Peddle_List(const TDocList& list, const QString& fileName, QString* error) {
  if (fileName.isEmpty()) return false;
  if (list.Count() == 0) {
    if (QFile::remove(fileName)) {
      AppLogAdd(QStringLiteral("删除文稿列表"), Log_Info);
    } else {
      AppLogAdd(QStringLiteral("删除文稿列表失败"), Log_Info);
    }
    return false;
  }

  const QFileInfo target(fileName);
  const QString tempName = target.absolutePath() + QStringLiteral("/.") + target.fileName() +
                           QStringLiteral(".") + QUuid::createUuid().toString(QUuid::Id128).left(12) +
                           QStringLiteral(".tmp");
  bool ok = true;
  {
    TPeddleItemStream stream(tempName, TPeddleItemStream::Create);
    if (!stream.IsOpen()) {
      if (error) *error = stream.ErrorText();
      return false;
    }
    for (int i = 0; i < list.Count() && ok; ++i) {
      const TDocListRow& row = list.Row(i);
      if (!row.Data) continue;
      ok = stream.WriteRec(*row.Data) == TPeddleItem::Size;
    }
    ok = ok && stream.Flush();
    if (!ok && error) *error = stream.ErrorText();
    stream.Close();
  }
  if (ok && ::rename(QFile::encodeName(tempName).constData(), QFile::encodeName(fileName).constData()) != 0) {
    ok = false;
    if (error) *error = QStringLiteral("无法替换文件: ") + fileName;
  }
  if (!ok) {
    QFile::remove(tempName);
    return false;
  }
  syncFolder(target.absolutePath());
  return true;
}

void Add_Peddle_List(TDocList& list, const TPeddleItem& item) {
  list.BeginUpdate();
  list.AppendRow(MakeDocRow(item));
  list.EndUpdate();
}

QString DocumentFilePath(const QString& folder, const TPeddleItem& item, const QString& extension) {
  const QString id = item.sGUID();
  if (!IsGuidString(id)) {
    AppLogAdd(QStringLiteral("文稿标识无效，不读写其文件：") + id, Log_Warn);
    return {};
  }
  QString base = folder;
  if (!base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
  return base + id + extension;
}
