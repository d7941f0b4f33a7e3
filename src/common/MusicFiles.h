#pragma once
// The recursive search for music files. Any thread; touches nothing but the list it is given.

#include <QStringList>

// The seven masks of the music search, in the order in which they are searched.
const QStringList& MusicFileMasks();

// True when the name matches the mask: "*" stands for any run of characters, "?" for one; letters
// match regardless of case.
bool MatchesMask(const QString& name, const QString& mask);

// Appends the full path of every regular file (links followed) in the folder and its subfolders
// whose name matches the mask. Names come byte for byte (FileNames.h), so a name that is not
// UTF-8 is found too. A folder's own files come before those of its subfolders; entries come in
// the file system's order. Hidden files are found; hidden folders are not entered. FIFOs, devices
// and dangling links are not files. A folder that cannot be listed, or an empty folder text, is
// skipped.
void FindFilesByMask(const QString& folder, const QString& mask, QStringList& list);

// Nothing when the folder text is shorter than 4 characters; otherwise FindFilesByMask once per
// music mask, in mask order, into the same list. The list is not cleared first.
void FindMusicFiles(const QString& folder, QStringList& list);
