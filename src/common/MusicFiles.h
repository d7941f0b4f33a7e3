#pragma once
// The recursive search for music files. Any thread; touches nothing but the list it is given.

#include <QStringList>

// The seven masks of the music search, in the order in which they are searched.
const QStringList& MusicFileMasks();

// Appends the full path of every file in the folder and its subfolders whose name matches the
// mask ("*" patterns, case-insensitive). A folder's own files come before those of its
// subfolders; entries come in the file system's order. Hidden files are found; hidden folders
// are not entered. A folder that cannot be listed is skipped.
void FindFilesByMask(const QString& folder, const QString& mask, QStringList& list);

// Nothing when the folder text is shorter than 4 characters; otherwise FindFilesByMask once per
// music mask, in mask order, into the same list. The list is not cleared first.
void FindMusicFiles(const QString& folder, QStringList& list);
