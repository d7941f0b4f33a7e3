#pragma once
// The music folder and the music list: filling the list with each file's name and length,
// copying files and whole folders into the music folder (each copy measured and tagged), deleting
// files, and rescanning after each change. The dialogs belong to the window; these operations take
// what the operator chose. UI thread; the window runs the long copy and delete loops as jobs on a
// thread of their own (MusicFileJob.h), over the same per-file steps.

#include <QString>
#include <QStringList>

#include <functional>

#include "documents/Records.h"
#include "music/MusicList.h"

class TBAudioEngine;

// ---- the list ----

// The length text of a file: the probing engine's DurationString ("nn:ss") when it can open the
// file (it is closed again), else "00:00".
QString Get_Music_Duration(TBAudioEngine* player, const QString& AFileName);

// Rebuilds the view from the paths, in order: caption = the file name, sub-item = its length text
// (at most 8 characters), data = a record of its own. The view is hidden while it is filled.
void Fill_Music_List(TMusicList& view, const QStringList& paths, TBAudioEngine* player);

// The same with the length texts already measured (one per path, in order; a missing one shows
// "00:00"), so a thread of its own can do the measuring and the view is filled at once.
void Fill_Music_List_Measured(TMusicList& view, const QStringList& paths, const QStringList& durations);

// Empties the paths, scans the folder into them (the seven music masks, subfolders included) and
// fills the view from them.
void Rescan_Music_Folder(TMusicList& view, const QString& folder, QStringList& paths,
                         TBAudioEngine* player);

// ---- one file at a time: plain steps, on the thread that owns `player` ----

// Copies `source` to `target` through a temporary file beside the target that then takes its
// place: a copy that fails (a full disk) leaves what was there, never half a file; a link under
// the target's name is replaced, not written through. Names byte for byte. Only a regular file
// (links followed) is copied. False with a reason (FileErrorText) in `reason` when given.
bool Copy_File_Replacing(const QString& source, const QString& target, QString* reason = nullptr);

// Steps 1 to 4 of copying one file in: copies it into `folder` (replacing a file of that name),
// tags the copy with the probing engine (when given) and logs "拷贝文件：%s 到音乐库成功！" or
// "拷贝文件：%s 到音乐库失败". An empty folder or the root of the file system is never written: the
// copy fails. True when copied.
bool Copy_File_To_Music(const QString& folder, const QString& source, TBAudioEngine* player);

// Deletes a row's file, but only when it lies inside the music folder (every link followed): a
// row reached through a link to a folder elsewhere stays listed and is never deleted. True when
// the file was removed.
bool Delete_Music_File(const TBGMItem& record, const QString& musicFolder);

// One row of "删除所有项": Delete_Music_File, logged "删除文件：" + caption, or with " 失败" when the
// file was not removed. True when it was.
bool Delete_Music_Row(const QString& caption, const QString& fileName, const QString& musicFolder);

// The closing lines of a copy and of a delete-all: "总计拷贝了：%d 个文件到音乐库", "总计删除：%d 个文件".
void Log_Music_Copy_Total(int count);
void Log_Music_Delete_Total(int count);

// ---- copying in ----

// Copies the chosen files, in order, into `folder` (a file of the same name is replaced), tags
// each copy with the probing engine and logs each file and the total. An empty choice is a
// cancelled dialog. True when at least one file was copied.
bool Add_Files_To_Music(const QString& folder, const QStringList& chosenFiles,
                        TBAudioEngine* player);

// Scans the chosen folder (subfolders included) and copies every music file found straight into
// `folder` as Add_Files_To_Music does; a later file of the same name replaces an earlier one.
// False without a message when nothing was chosen, the choice is the root of a file system, or
// the scan finds nothing.
bool Add_Dir_To_Music(const QString& folder, const QString& chosenDir, TBAudioEngine* player);

// The filter of the file dialog the window shows for Add_Files_To_Music.
QString AddMusicFileFilter();  // "支持的音乐文件类型|*.mp3;*.wma;*.wav;*.ogg;*.flac;*.ape"
QString AddMusicDirTitle();    // "选择目录"

// ---- deleting ----

// Deletes the selected row's file (Delete_Music_File, logged; a file outside `musicFolder` is
// logged as a failure), removes the row and, when the music plays in random mode (the
// scheduler's PLAYMODE_LIST_RANDOM), the path from the random pool. False when there is no row or
// none is selected.
bool Delete_Selected_Music(TMusicList& view, bool randomMode, QStringList& randomList, const QString& musicFolder);

// After `confirm` agrees, deletes the file of every row that has a record (Delete_Music_File, each
// logged), removes all rows and logs the total. False when the list is empty (nothing is asked) or
// `confirm` declines. The random pool is not touched.
bool Delete_All_Music(TMusicList& view, const std::function<bool()>& confirm, const QString& musicFolder);

// The question the window asks before Delete_All_Music: text and caption.
QString DeleteAllQuestionText();     // "确定删除所有文件吗？"
QString DeleteAllQuestionCaption();  // "请确认"

// ---- the window's handlers, without the window ----

// What the music list's handlers work on; all of it belongs to the main window.
struct TMusicLibraryState {
  TMusicList& View;            // scLV_Music
  QStringList& MusicList;      // full paths, one per row
  QStringList& RandomList;     // the random pool of the music sequencing
  TBAudioEngine* Player_Info;  // the probing engine (may be null: lengths show "00:00")
  QString AppMp3Path;          // the music folder
  bool RandomMode = true;       // the music plays in random mode (PLAYMODE_LIST_RANDOM)
};

// "添加文件": Add_Files_To_Music, then a rescan when at least one file was copied.
void MI_AddFileToListClick(TMusicLibraryState& state, const QStringList& chosenFiles);
// "添加目录": Add_Dir_To_Music, then a rescan when at least one file was copied.
void MI_AddDirFileToListClick(TMusicLibraryState& state, const QString& chosenDir);
// "删除选中项": Delete_Selected_Music, then a rescan when it returned true.
void MI_DeleteFileClick(TMusicLibraryState& state);
// "删除所有项": Delete_All_Music, then the path list is emptied (also when declined).
void MI_DeleteAllFileClick(TMusicLibraryState& state, const std::function<bool()>& confirm);
