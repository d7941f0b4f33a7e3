#pragma once
// Path helpers. Any thread.

#include <QString>

// The path unchanged when it ends in the platform separator, else the path followed by it.
// An empty path gives the separator alone.
QString AppendBackslash(const QString& path);

// True for "." and "..".
bool IsDotFolder(const QString& folderName);
