#include "music/MusicLibrary.h"

#include <QUuid>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "audio/BAudioEngine.h"
#include "common/FileNames.h"
#include "common/MusicFiles.h"
#include "common/Paths.h"
#include "log/MyLog.h"
#include "music/StartEndTags.h"

namespace {

bool writeAll(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t put = ::write(fd, data, length);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    length -= static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace

bool Copy_File_Replacing(const QString& source, const QString& target, QString* reason) {
  const auto fail = [reason](const QString& text) {
    if (reason != nullptr) *reason = text;
    return false;
  };
  // Names go to the system byte for byte (FileNames.h): a GBK or Latin-1 name is copied as it is.
  const OpenedFile in(source);
  if (!in.isOpen()) return fail(in.error());
  // Copies through a temporary file in the target's folder that then takes the target's place,
  // so a copy that fails half-way (a full disk) leaves the file that was there (or none), never
  // half a file; a link under the target's name is replaced, never written through.
  const QString temp = FolderPart(target) + QLatin1Char('.') + FileNamePart(target) + QLatin1Char('.') +
                       QUuid::createUuid().toString(QUuid::Id128).left(12) + QStringLiteral(".part");
  const QByteArray tempBytes = EncodeFileName(temp);
  const int out = ::open(tempBytes.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (out < 0) return fail(FileErrorText(errno));
  QByteArray buffer(1 << 20, Qt::Uninitialized);
  int problem = 0;
  for (;;) {
    const ssize_t got = ::read(in.descriptor(), buffer.data(), static_cast<std::size_t>(buffer.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      problem = errno;
      break;
    }
    if (got == 0) break;
    if (!writeAll(out, buffer.constData(), static_cast<std::size_t>(got))) {
      problem = errno;
      break;
    }
  }
  if (problem == 0 && ::fsync(out) != 0) problem = errno;
  if (::close(out) != 0 && problem == 0) problem = errno;
  if (problem == 0 && ::rename(tempBytes.constData(), EncodeFileName(target).constData()) != 0) problem = errno;
  if (problem != 0) {
    ::unlink(tempBytes.constData());
    return fail(FileErrorText(problem));
  }
  return true;
}

bool Copy_File_To_Music(const QString& folder, const QString& source, TBAudioEngine* player) {
  // An empty folder would put the copy in the current folder, and the root is never written.
  const bool copied = IsUsableFolder(folder) && Copy_File_Replacing(source, AppendBackslash(folder) + FileNamePart(source));
  if (copied) {
    if (player) Tag_Music_File(*player, AppendBackslash(folder) + FileNamePart(source), folder);
    AppLogAdd(QStringLiteral("拷贝文件：%1 到音乐库成功！").arg(source), Log_Info);
  } else {
    AppLogAdd(QStringLiteral("拷贝文件：%1 到音乐库失败").arg(source), Log_Info);
  }
  return copied;
}

bool Delete_Music_File(const TBGMItem& record, const QString& musicFolder) {
  return RemoveFileInside(record.FileName, musicFolder);
}

bool Delete_Music_Row(const QString& caption, const QString& fileName, const QString& musicFolder) {
  const bool deleted = RemoveFileInside(fileName, musicFolder);
  AppLogAdd(QStringLiteral("删除文件：") + caption + (deleted ? QString() : QStringLiteral(" 失败")), Log_Info);
  return deleted;
}

void Log_Music_Copy_Total(int count) {
  AppLogAdd(QStringLiteral("总计拷贝了：%1 个文件到音乐库").arg(count), Log_Info);
}

void Log_Music_Delete_Total(int count) {
  AppLogAdd(QStringLiteral("总计删除：") + QString::number(count) + QStringLiteral(" 个文件"), Log_Info);
}

namespace {

int copyAllIntoMusic(const QString& folder, const QStringList& sources, TBAudioEngine* player) {
  int count = 0;
  for (const QString& source : sources)
    if (Copy_File_To_Music(folder, source, player)) ++count;
  Log_Music_Copy_Total(count);
  return count;
}

// A row of the music list with its own record: the file's name, its duration text, its path.
void appendMusicRow(TMusicList& view, const QString& path, const QString& duration) {
  auto record = std::make_unique<TBGMItem>();
  record->SetCaption(FileNamePart(path));
  record->SetDuration(duration);
  record->SetFileName(path);
  TMusicListRow row;
  row.Caption = record->Caption;
  row.SubItem = record->Duration;
  row.Data = std::move(record);
  view.AppendRow(std::move(row));
}

}  // namespace

QString Get_Music_Duration(TBAudioEngine* player, const QString& AFileName) {
  if (!player) return QStringLiteral("00:00");
  // Opened here by its bytes: a FIFO or device under a music name is refused at once instead of
  // blocking the window in the decoder's open, and the engine reaches a name in any bytes.
  const OpenedFile file(AFileName);
  if (!file.isOpen() || !player->Open(file.accessPath())) return QStringLiteral("00:00");
  const QString text = player->DurationString();
  player->Close();
  return text;
}

void Fill_Music_List(TMusicList& view, const QStringList& paths, TBAudioEngine* player) {
  view.Clear();
  if (paths.isEmpty()) return;
  view.BeginUpdate();
  for (const QString& path : paths) appendMusicRow(view, path, Get_Music_Duration(player, path));
  view.EndUpdate();
}

void Fill_Music_List_Measured(TMusicList& view, const QStringList& paths, const QStringList& durations) {
  view.Clear();
  if (paths.isEmpty()) return;
  view.BeginUpdate();
  for (qsizetype i = 0; i < paths.size(); ++i)
    appendMusicRow(view, paths[i], i < durations.size() ? durations[i] : QStringLiteral("00:00"));
  view.EndUpdate();
}

void Rescan_Music_Folder(TMusicList& view, const QString& folder, QStringList& paths,
                         TBAudioEngine* player) {
  paths.clear();
  FindMusicFiles(folder, paths);
  Fill_Music_List(view, paths, player);
}

bool Add_Files_To_Music(const QString& folder, const QStringList& chosenFiles,
                        TBAudioEngine* player) {
  if (chosenFiles.isEmpty()) return false;
  return copyAllIntoMusic(folder, chosenFiles, player) > 0;
}

bool Add_Dir_To_Music(const QString& folder, const QString& chosenDir, TBAudioEngine* player) {
  // Nothing chosen, or the root of the file system (a drive's root there): nothing, silently.
  if (!IsUsableFolder(chosenDir)) return false;
  QStringList found;
  FindMusicFiles(chosenDir, found);
  if (found.isEmpty()) return false;
  return copyAllIntoMusic(folder, found, player) > 0;
}

QString AddMusicFileFilter() {
  return QStringLiteral("支持的音乐文件类型|*.mp3;*.wma;*.wav;*.ogg;*.flac;*.ape");
}
QString AddMusicDirTitle() { return QStringLiteral("选择目录"); }

bool Delete_Selected_Music(TMusicList& view, bool randomMode, QStringList& randomList, const QString& musicFolder) {
  const int index = view.Selected();
  if (view.Count() == 0 || index < 0) return false;
  const TBGMItem* record = view.Row(index).Data.get();
  if (!record) {
    view.DeleteRow(index);
    return true;
  }
  const QString caption = record->Caption;
  const QString fileName = record->FileName;
  if (Delete_Music_File(*record, musicFolder)) {
    AppLogAdd(QStringLiteral("删除文件：") + caption + QStringLiteral(" 成功"), Log_Info);
  } else {
    AppLogAdd(QStringLiteral("删除文件：") + caption + QStringLiteral(" 失败"), Log_Info);
  }
  view.DeleteRow(index);
  if (randomMode && !randomList.isEmpty()) randomList.removeOne(fileName);
  return true;
}

bool Delete_All_Music(TMusicList& view, const std::function<bool()>& confirm, const QString& musicFolder) {
  if (view.Count() == 0) return false;
  if (!confirm || !confirm()) return false;
  int count = 0;
  for (int i = 0; i < view.Count(); ++i) {
    const TBGMItem* record = view.Row(i).Data.get();
    if (record && Delete_Music_Row(record->Caption, record->FileName, musicFolder)) ++count;
  }
  view.Clear();
  Log_Music_Delete_Total(count);
  return true;
}

QString DeleteAllQuestionText() { return QStringLiteral("确定删除所有文件吗？"); }
QString DeleteAllQuestionCaption() { return QStringLiteral("请确认"); }

void MI_AddFileToListClick(TMusicLibraryState& state, const QStringList& chosenFiles) {
  if (Add_Files_To_Music(state.AppMp3Path, chosenFiles, state.Player_Info))
    Rescan_Music_Folder(state.View, state.AppMp3Path, state.MusicList, state.Player_Info);
}

void MI_AddDirFileToListClick(TMusicLibraryState& state, const QString& chosenDir) {
  if (Add_Dir_To_Music(state.AppMp3Path, chosenDir, state.Player_Info))
    Rescan_Music_Folder(state.View, state.AppMp3Path, state.MusicList, state.Player_Info);
}

void MI_DeleteFileClick(TMusicLibraryState& state) {
  if (Delete_Selected_Music(state.View, state.RandomMode, state.RandomList, state.AppMp3Path))
    Rescan_Music_Folder(state.View, state.AppMp3Path, state.MusicList, state.Player_Info);
}

void MI_DeleteAllFileClick(TMusicLibraryState& state, const std::function<bool()>& confirm) {
  Delete_All_Music(state.View, confirm, state.AppMp3Path);
  state.MusicList.clear();
}
