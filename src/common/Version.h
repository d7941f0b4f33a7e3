#pragma once
// The program's version. Any thread.

#include <QString>

// "major.minor.release.build" as compiled in from the build's version; "8.0.0.1" when the build
// carries none.
QString GetAppVersionText();
