#pragma once
// What the editor's folder tree and file list show: the entries of one folder, listed by their
// bytes so that a name that is not UTF-8 is shown and opened like any other. Any thread.

#include <QList>
#include <QString>

struct TFolderEntry {
  QString Name;      // as DecodeFileName gives it
  QString Path;      // the folder's path + "/" + Name
  bool IsFolder = false;  // a folder, or a link that leads to one
};

// The entries of `folder`: folders first, then files, each part in the order of the operator's
// language; names that begin with "." are left out, as the desktop's own file manager leaves them
// out. `foldersOnly` leaves the files out too. A link counts as what it leads to; a dangling link
// is a file (opening it says why it cannot be read). False with a reason (FileErrorText) when the
// folder cannot be read; `entries` is then empty.
bool ListFolderEntries(const QString& folder, bool foldersOnly, QList<TFolderEntry>* entries, QString* error = nullptr);

// The top of the folder tree, in order: the desktop folder (when there is one apart from the home
// folder), the home folder and the root of the file system. Each entry is a folder; `Name` is
// the caption the tree shows ("桌面", "主文件夹", "计算机").
QList<TFolderEntry> FolderTreeRoots();
