#pragma once
// Where the program keeps its own folders (Music/, List/, Log/, Plugins/, DocTitle.ini) and
// where the document folders live. Any thread.

#include <QString>

// The program home, ending in "/": $BRONDAVOX_HOME when set; else the executable's folder when
// it is writable (a build tree, a portable copy); else $XDG_DATA_HOME/Brondavox/.
QString ProgramHomePath();

// The base of the document folders, ending in "/": $BRONDAVOX_DOCS when set; else the user's
// documents folder.
QString DocumentsBasePath();

// The folder of the running executable, ending in "/".
QString ExecutableFolderPath();
