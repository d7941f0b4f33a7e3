#pragma once
// Where the program keeps its own folders (Music/, List/, Log/, Plugins/, DocTitle.ini) and
// where the document folders live. Any thread.

#include <QString>

// The name of the marker file that makes the folder of an executable a portable program home.
QString PortableMarkerName();  // "brondavox-portable"

// The program home, ending in "/": $BRONDAVOX_HOME when set; else the executable's folder when a
// regular file named PortableMarkerName() lies beside the executable (a portable copy, the build
// tree); else $XDG_DATA_HOME/Brondavox/ ($HOME/.local/share/Brondavox/ when XDG_DATA_HOME is not
// set or not absolute). An installed program never writes beside itself, however writable its
// folder is.
QString ProgramHomePath();
// The same rule for an executable in `executableFolder`.
QString ProgramHomePathFor(const QString& executableFolder);

// The base of the document folders, ending in "/": $BRONDAVOX_DOCS when set; else the user's
// documents folder.
QString DocumentsBasePath();

// The folder of the running executable, ending in "/".
QString ExecutableFolderPath();
