#pragma once
// The main window's small pictures, drawn by the program itself in one colour so that each style's
// text colour suits them: transport glyphs, title bar glyphs, the list icons and the product's
// mark. UI thread (they are pixmaps).

#include <QColor>
#include <QIcon>
#include <QPixmap>

enum class TGlyph {
  Play,
  Pause,
  Stop,
  Close,
  Minimise,
  Skin,
  Clock,
  Info,
  Document,
  Music,
  Up,
  Down,
  Add,
  Remove,
  Repeat,
};

// The glyph drawn `sizePx` square in `color` (device pixel ratio 1; the icon scales it).
QPixmap GlyphPixmap(TGlyph glyph, int sizePx, const QColor& color);
QIcon GlyphIcon(TGlyph glyph, int sizePx, const QColor& color);
// The same for a list row, in `selectedColor` when the row is selected.
QIcon ListGlyphIcon(TGlyph glyph, int sizePx, const QColor& color, const QColor& selectedColor);

// The product's mark: a loudspeaker with sound waves on a round blue field.
QPixmap ProductMark(int sizePx);
