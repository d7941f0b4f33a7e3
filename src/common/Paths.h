#pragma once
// Path helpers. Any thread.

#include <QString>

// The path unchanged when it ends in the platform separator, else the path followed by it.
// An empty path stays empty: it names no folder, and must never turn into the root of the file
// system. Callers treat an empty folder as an error (IsUsableFolder).
QString AppendBackslash(const QString& path);

// True for a folder that operations may write into: not empty, and not the root of the file
// system (nothing of the program ever lands in "/").
bool IsUsableFolder(const QString& folder);

// True for "." and "..".
bool IsDotFolder(const QString& folderName);
