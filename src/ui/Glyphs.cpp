/*
 * Paints the program's one-colour glyphs and its product mark with QPainter into transparent
 * pixmaps. drawGlyph draws on a 24-unit grid, and GlyphPixmap scales the painter so that one unit
 * becomes sizePx/24 pixels. GlyphIcon and ListGlyphIcon stack several such pixmaps into one QIcon:
 * normal, double size, disabled, and for lists selected. ProductMark paints on its own 100-unit
 * grid. Nothing is cached; each call paints afresh.
 */
#include "ui/Glyphs.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>

namespace {

// Every glyph is drawn on a 24-unit grid and scaled, so they share one weight of line.
void drawGlyph(QPainter& p, TGlyph glyph, const QColor& color) {
  // The width is in grid units, so it scales with the pixmap: at 18 px one unit is 0.75 px, and
  // the line is about 1.65 px wide.
  QPen pen(color, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  switch (glyph) {
    case TGlyph::Play: {
      QPainterPath path;
      path.moveTo(8, 5);
      path.lineTo(19, 12);
      path.lineTo(8, 19);
      path.closeSubpath();
      // The triangle is filled and also outlined by the round pen, which softens its corners.
      p.setBrush(color);
      p.drawPath(path);
      break;
    }
    case TGlyph::Pause:
      // The bars are filled without an outline, so their edges sit exactly on the given
      // rectangles.
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      p.drawRoundedRect(QRectF(6.5, 5, 4, 14), 1, 1);
      p.drawRoundedRect(QRectF(13.5, 5, 4, 14), 1, 1);
      break;
    case TGlyph::Stop:
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      p.drawRoundedRect(QRectF(6, 6, 12, 12), 1.5, 1.5);
      break;
    case TGlyph::Close:
      p.drawLine(QPointF(7, 7), QPointF(17, 17));
      p.drawLine(QPointF(17, 7), QPointF(7, 17));
      break;
    case TGlyph::Minimise:
      p.drawLine(QPointF(6, 16), QPointF(18, 16));
      break;
    case TGlyph::Skin: {
      // A painter's palette with three dabs of colour in the glyph's own colour.
      QPainterPath path;
      path.moveTo(12, 4);
      path.cubicTo(18, 4, 21, 8, 21, 12);
      path.cubicTo(21, 15, 18, 15, 16, 15);
      path.cubicTo(14, 15, 14, 17, 15, 18);
      path.cubicTo(16, 20, 14, 21, 12, 21);
      path.cubicTo(7, 21, 3, 17, 3, 12);
      path.cubicTo(3, 7, 7, 4, 12, 4);
      // The outline is thinner than the shared pen, so the three dabs inside stay readable at
      // small sizes.
      p.setPen(QPen(color, 1.8));
      p.drawPath(path);
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      p.drawEllipse(QPointF(8, 11), 1.6, 1.6);
      p.drawEllipse(QPointF(11.5, 8), 1.6, 1.6);
      p.drawEllipse(QPointF(16, 9), 1.6, 1.6);
      break;
    }
    case TGlyph::Clock:
      // A dial with one hand at twelve and one towards four.
      p.drawEllipse(QPointF(12, 12), 8.5, 8.5);
      p.drawLine(QPointF(12, 12), QPointF(12, 7));
      p.drawLine(QPointF(12, 12), QPointF(15.5, 14));
      break;
    case TGlyph::Info:
      p.drawEllipse(QPointF(12, 12), 8.5, 8.5);
      p.drawLine(QPointF(12, 11), QPointF(12, 16.5));
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      p.drawEllipse(QPointF(12, 7.8), 1.3, 1.3);
      break;
    case TGlyph::Document: {
      QPainterPath page;
      page.moveTo(6, 3);
      page.lineTo(14, 3);
      page.lineTo(19, 8);
      page.lineTo(19, 21);
      page.lineTo(6, 21);
      page.closeSubpath();
      p.setPen(QPen(color, 1.6));
      p.drawPath(page);
      // These two lines draw the folded corner cut off the page's top right.
      p.drawLine(QPointF(14, 3), QPointF(14, 8));
      p.drawLine(QPointF(14, 8), QPointF(19, 8));
      p.drawLine(QPointF(9, 12), QPointF(16, 12));
      p.drawLine(QPointF(9, 15), QPointF(16, 15));
      p.drawLine(QPointF(9, 18), QPointF(14, 18));
      break;
    }
    case TGlyph::Music:
      p.setPen(QPen(color, 2));
      p.drawLine(QPointF(9, 17), QPointF(9, 5));
      p.drawLine(QPointF(9, 5), QPointF(19, 3));
      p.drawLine(QPointF(19, 3), QPointF(19, 15));
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      p.drawEllipse(QPointF(6.5, 17.5), 3, 2.5);
      p.drawEllipse(QPointF(16.5, 15.5), 3, 2.5);
      break;
    case TGlyph::Up:
      p.drawLine(QPointF(12, 19), QPointF(12, 6));
      p.drawLine(QPointF(6.5, 11), QPointF(12, 5.5));
      p.drawLine(QPointF(17.5, 11), QPointF(12, 5.5));
      break;
    case TGlyph::Down:
      p.drawLine(QPointF(12, 5), QPointF(12, 18));
      p.drawLine(QPointF(6.5, 13), QPointF(12, 18.5));
      p.drawLine(QPointF(17.5, 13), QPointF(12, 18.5));
      break;
    case TGlyph::Add:
      p.drawLine(QPointF(12, 5), QPointF(12, 19));
      p.drawLine(QPointF(5, 12), QPointF(19, 12));
      break;
    case TGlyph::Remove:
      p.drawLine(QPointF(5, 12), QPointF(19, 12));
      break;
    case TGlyph::Repeat: {
      // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock. The
      // arc starts at 30° and runs 300°, leaving a 60° gap on the right for the head.
      p.drawArc(QRectF(5, 5, 14, 14), 30 * 16, 300 * 16);
      QPainterPath head;
      // The head sits at the arc's start on the circle of radius 7 around (12, 12): x = 12 + 7·cos
      // 30° ≈ 18.06 and y = 12 − 7·sin 30° = 8.5.
      const double x = 12 + 7 * std::cos(30.0 * M_PI / 180.0), y = 12 - 7 * std::sin(30.0 * M_PI / 180.0);
      head.moveTo(x + 1.5, y - 4.5);
      head.lineTo(x + 0.5, y + 0.5);
      head.lineTo(x - 4.5, y - 1);
      p.drawPath(head);
      break;
    }
  }
}

}  // namespace

QPixmap GlyphPixmap(TGlyph glyph, int sizePx, const QColor& color) {
  QPixmap pixmap(sizePx, sizePx);
  // A new QPixmap has undefined content, so it is cleared before the glyph is painted over it.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // Maps the 24-unit grid onto the pixmap: sizePx 18 gives a scale of 0.75 and sizePx 40 gives
  // about 1.67.
  p.scale(sizePx / 24.0, sizePx / 24.0);
  drawGlyph(p, glyph, color);
  return pixmap;
}

QIcon GlyphIcon(TGlyph glyph, int sizePx, const QColor& color) {
  QIcon icon;
  icon.addPixmap(GlyphPixmap(glyph, sizePx, color));
  // A double-size copy lets QIcon pick a sharp pixmap on high-density screens instead of enlarging
  // the small one.
  icon.addPixmap(GlyphPixmap(glyph, sizePx * 2, color));
  QColor muted = color;
  // The disabled state is the same glyph at 35% opacity, so it stays in the control's own colour.
  muted.setAlphaF(0.35);
  icon.addPixmap(GlyphPixmap(glyph, sizePx, muted), QIcon::Disabled);
  return icon;
}

QIcon ListGlyphIcon(TGlyph glyph, int sizePx, const QColor& color, const QColor& selectedColor) {
  QIcon icon = GlyphIcon(glyph, sizePx, color);
  // Selected-mode pixmaps are added on top of GlyphIcon's set, so a selected row draws the glyph
  // in the highlight text colour.
  icon.addPixmap(GlyphPixmap(glyph, sizePx, selectedColor), QIcon::Selected);
  icon.addPixmap(GlyphPixmap(glyph, sizePx * 2, selectedColor), QIcon::Selected);
  return icon;
}

QPixmap ProductMark(int sizePx) {
  QPixmap pixmap(sizePx, sizePx);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(sizePx / 100.0, sizePx / 100.0);
  // The light centre sits up and to the left of the disc's middle at (50, 50), which shades the
  // field towards the lower right.
  QRadialGradient field(QPointF(38, 30), 70);
  field.setColorAt(0, QColor(0x5a, 0xb0, 0xf0));
  field.setColorAt(1, QColor(0x14, 0x4f, 0x96));
  p.setPen(Qt::NoPen);
  p.setBrush(field);
  p.drawEllipse(QRectF(2, 2, 96, 96));
  // The loudspeaker.
  QPainterPath speaker;
  speaker.moveTo(24, 40);
  speaker.lineTo(36, 40);
  speaker.lineTo(52, 26);
  speaker.lineTo(52, 74);
  speaker.lineTo(36, 60);
  speaker.lineTo(24, 60);
  speaker.closeSubpath();
  p.setBrush(Qt::white);
  p.drawPath(speaker);
  // Its waves.
  p.setBrush(Qt::NoBrush);
  // Three arcs, with radii 10, 19 and 28 and alpha 255, 195 and 135, each from −45° to +45° around
  // (56, 50). They open to the right of the speaker and fade outwards.
  for (int i = 0; i < 3; ++i) {
    QPen pen(QColor(255, 255, 255, 255 - i * 60), 5, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    const double r = 10 + i * 9;
    p.drawArc(QRectF(56 - r, 50 - r, 2 * r, 2 * r), -45 * 16, 90 * 16);
  }
  return pixmap;
}
