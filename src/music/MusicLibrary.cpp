#include "music/MusicLibrary.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "audio/BAudioEngine.h"
#include "common/MusicFiles.h"
#include "common/Paths.h"
#include "log/MyLog.h"
#include "music/StartEndTags.h"

namespace {

// Keeps the window alive during long copies and deletes: the log view repaints and the operator
// can go on using the window between files.
void processPendingEvents() {
  if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

// Copies through a temporary file in the target's folder that then takes the target's place, so
// a copy that fails half-way leaves the file that was there (or none), never half a file.
bool copyReplacing(const QString& source, const QString& target) {
  QFile in(source);
  if (!in.open(QIODevice::ReadOnly)) return false;
  QSaveFile out(target);
  if (!out.open(QIODevice::WriteOnly)) return false;
  QByteArray buffer(1 << 20, Qt::Uninitialized);
  for (;;) {
    const qint64 got = in.read(buffer.data(), buffer.size());
    if (got < 0) {
      out.cancelWriting();
      return false;
    }
    if (got == 0) break;
    if (out.write(buffer.constData(), got) != got) {
      out.cancelWriting();
      return false;
    }
  }
  return out.commit();
}

// Steps 1 to 5 of the copy of one file: copy, tag, log, keep the window alive.
bool copyOneIntoMusic(const QString& folder, const QString& source, TBAudioEngine* player) {
  const QString target = AppendBackslash(folder) + QFileInfo(source).fileName();
  const bool copied = QFileInfo(source).isFile() && copyReplacing(source, target);
  if (copied) {
    if (player) Tag_Music_File(*player, target);
    AppLogAdd(QStringLiteral("拷贝文件：%1 到音乐库成功！").arg(source), Log_Info);
  } else {
    AppLogAdd(QStringLiteral("拷贝文件：%1 到音乐库失败").arg(source), Log_Info);
  }
  processPendingEvents();
  return copied;
}

int copyAllIntoMusic(const QString& folder, const QStringList& sources, TBAudioEngine* player) {
  int count = 0;
  for (const QString& source : sources)
    if (copyOneIntoMusic(folder, source, player)) ++count;
  AppLogAdd(QStringLiteral("总计拷贝了：%1 个文件到音乐库").arg(count), Log_Info);
  return count;
}

}  // namespace

QString Get_Music_Duration(TBAudioEngine* player, const QString& AFileName) {
  // A FIFO or device under a music name would block the window in the decoder's open.
  if (!player || !QFileInfo(AFileName).isFile() || !player->Open(AFileName)) return QStringLiteral("00:00");
  const QString text = player->DurationString();
  player->Close();
  return text;
}

void Fill_Music_List(TMusicList& view, const QStringList& paths, TBAudioEngine* player) {
  view.Clear();
  if (paths.isEmpty()) return;
  view.BeginUpdate();
  for (const QString& path : paths) {
    auto record = std::make_unique<TBGMItem>();
    record->SetCaption(QFileInfo(path).fileName());
    record->SetDuration(Get_Music_Duration(player, path));
    record->SetFileName(path);
    TMusicListRow row;
    row.Caption = record->Caption;
    row.SubItem = record->Duration;
    row.Data = std::move(record);
    view.AppendRow(std::move(row));
  }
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
  if (chosenDir.isEmpty() || QDir(chosenDir).isRoot()) return false;
  QStringList found;
  FindMusicFiles(chosenDir, found);
  if (found.isEmpty()) return false;
  return copyAllIntoMusic(folder, found, player) > 0;
}

QString AddMusicFileFilter() {
  return QStringLiteral("支持的音乐文件类型|*.mp3;*.wma;*.wav;*.ogg;*.flac;*.ape");
}
QString AddMusicDirTitle() { return QStringLiteral("选择目录"); }

bool Delete_Selected_Music(TMusicList& view, bool randomMode, QStringList& randomList) {
  const int index = view.Selected();
  if (view.Count() == 0 || index < 0) return false;
  const TBGMItem* record = view.Row(index).Data.get();
  if (!record) {
    view.DeleteRow(index);
    return true;
  }
  const QString caption = record->Caption;
  const QString fileName = record->FileName;
  if (QFile::remove(fileName)) {
    AppLogAdd(QStringLiteral("删除文件：") + caption + QStringLiteral(" 成功"), Log_Info);
  } else {
    AppLogAdd(QStringLiteral("删除文件：") + caption + QStringLiteral(" 失败"), Log_Info);
  }
  view.DeleteRow(index);
  if (randomMode && !randomList.isEmpty()) randomList.removeOne(fileName);
  return true;
}

bool Delete_All_Music(TMusicList& view, const std::function<bool()>& confirm) {
  if (view.Count() == 0) return false;
  if (!confirm || !confirm()) return false;
  int count = 0;
  for (int i = 0; i < view.Count(); ++i) {
    const TBGMItem* record = view.Row(i).Data.get();
    if (!record) continue;
    if (QFile::remove(record->FileName)) {
      ++count;
      AppLogAdd(QStringLiteral("删除文件：") + record->Caption, Log_Info);
    } else {
      AppLogAdd(QStringLiteral("删除文件：") + record->Caption + QStringLiteral(" 失败"), Log_Info);
    }
    processPendingEvents();
  }
  view.Clear();
  AppLogAdd(QStringLiteral("总计删除：") + QString::number(count) + QStringLiteral(" 个文件"), Log_Info);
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
  if (Delete_Selected_Music(state.View, state.RandomMode, state.RandomList))
    Rescan_Music_Folder(state.View, state.AppMp3Path, state.MusicList, state.Player_Info);
}

void MI_DeleteAllFileClick(TMusicLibraryState& state, const std::function<bool()>& confirm) {
  Delete_All_Music(state.View, confirm);
  state.MusicList.clear();
}
