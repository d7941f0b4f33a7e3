#pragma once
// The folders and files of the program: where the documents, the music and the lists live. The
// start-up fills them (Init_Folders); everything after reads them. Plain values, any thread.

#include <QString>

struct TAppFolders {
  QString AppPath;           // the program home, ending in "/"
  QString SysPublicDocPath;  // base of the two document folders, ending in "/"
  QString AppDocPath;        // one text file per document
  QString AppWavPath;        // one WAV file per document
  QString AppMp3Path;        // background music
  QString AppListPath;       // list files
  QString AppListDoc;        // the document list file
};
