#pragma once
// The program's looks: six style sheets over the Fusion style ("Glow", "Onyx Blue", "Windows10",
// "Windows10 Blue", "Windows10 Dark", "Windows10 SlateGray") and the plain look "Windows". Built
// once; the choice is never stored, every start uses "Onyx Blue". UI thread.

#include <QString>
#include <QStringList>

namespace bvx::ui {

inline constexpr char kStartStyleName[] = "Onyx Blue";

// Every style's name in the order the skin menu lists them.
QStringList StyleNames();

// Applies the named style to the whole application. False (and nothing changes) for a name that
// is not one of StyleNames().
bool ApplyStyle(const QString& styleName);

// The name of the style in force ("Windows" before any was applied).
QString ActiveStyleName();

}  // namespace bvx::ui
