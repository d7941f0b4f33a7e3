#include "app/Folders.h"

#include "common/FileNames.h"
#include "common/Paths.h"
#include "common/ProgramHome.h"

void Init_Folders(TAppFolders& vars, const QString& programHome, const QString& documentsBase) {
  vars.SysPublicDocPath = documentsBase.isEmpty() ? DocumentsBasePath() : AppendBackslash(documentsBase);
  vars.AppPath = programHome.isEmpty() ? ProgramHomePath() : AppendBackslash(programHome);
  vars.AppDocPath = vars.SysPublicDocPath + QStringLiteral("Hawkora/TXT/");
  vars.AppWavPath = vars.SysPublicDocPath + QStringLiteral("Hawkora/WAV/");
  vars.AppMp3Path = vars.AppPath + QStringLiteral("Music/");
  vars.AppListPath = vars.AppPath + QStringLiteral("List/");
  vars.AppListDoc = vars.AppListPath + QStringLiteral("DocList.dat");
  for (const QString& folder : {vars.AppDocPath, vars.AppWavPath, vars.AppMp3Path, vars.AppListPath}) {
    MakeFolders(folder);
  }
}
