#pragma once
// The start-up's folders: where the program keeps its files, made when missing. UI thread.

#include <QString>

#include "common/AppFolders.h"

// Sets the seven paths from the program home and the documents base (or the given ones), then
// creates AppDocPath, AppWavPath, AppMp3Path and AppListPath, in this order, with any missing
// parents. A folder that cannot be created is not reported here: the steps that use it report
// their own failures.
void Init_Folders(TAppFolders& folders, const QString& programHome = {}, const QString& documentsBase = {});
