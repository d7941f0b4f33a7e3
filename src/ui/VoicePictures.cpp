/*
 * Paints the voice portraits itself from a fixed parameter table and caches each one as a pixmap.
 * VoicePicture clamps the index, then checks a function-static array and draws the portrait on
 * first use. drawPortrait paints back to front: gradient badge, clip to the badge, hair behind,
 * shoulders and neck, face, hair on top, eyes and other features, and finally the rim with the
 * clip removed.
 */
#include "ui/VoicePictures.h"

#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <array>

namespace {

// Selects both the hair drawn behind the face and the crown drawn over it. Grey also adds a beard
// and drops the smile.
enum class Hair { Short, Long, Bun, Pigtails, Grey, Cap };

// One portrait: who speaks, drawn as a small head-and-shoulders badge so the voices tell apart at
// a glance in a list.
struct TPortrait {
  // Used with QColor::fromHsv for the badge gradient and the rim.
  int backgroundHue;   // 0..359
  Hair hair;
  QRgb hairColour;
  QRgb skinColour;
  QRgb shirtColour;
  bool child;          // a smaller, rounder face lower in the frame
  bool glasses;
};

// Opaque ARGB values: the top byte 0xff is full alpha.
constexpr QRgb kBlack = 0xff2b2522;
constexpr QRgb kBrown = 0xff6b4226;
constexpr QRgb kAuburn = 0xff8e3b22;
constexpr QRgb kGrey = 0xffb9b9b9;
constexpr QRgb kSkinLight = 0xfff6d7bd;
constexpr QRgb kSkinWarm = 0xffeec09b;
constexpr QRgb kSkinTan = 0xffd9a47c;

// By picture index: the online voices' announcers, then the others of the rating table.
const std::array<TPortrait, kVoicePictureCount> kPortraits = {{
    {200, Hair::Long, kBlack, kSkinLight, 0xff3d7cc9, false, false},      // 0
    {330, Hair::Bun, kBrown, kSkinLight, 0xffd0567e, false, false},       // 1
    {210, Hair::Short, kBlack, kSkinWarm, 0xff2f4f7f, false, false},      // 2
    {15, Hair::Long, kAuburn, kSkinLight, 0xffe07b39, false, false},      // 3
    {160, Hair::Short, kBrown, kSkinTan, 0xff2e7d5b, false, true},        // 4
    {35, Hair::Grey, kGrey, kSkinTan, 0xff7a5230, false, false},          // 5
    {300, Hair::Pigtails, kBlack, kSkinLight, 0xffb455c8, true, false},   // 6
    {95, Hair::Cap, 0xffe0463c, kSkinWarm, 0xfff2b134, true, false},      // 7
    {185, Hair::Short, kBlack, kSkinWarm, 0xff3c8d93, false, true},       // 8
    {270, Hair::Long, kBrown, kSkinLight, 0xff6b5bd2, false, true},       // 9
    {350, Hair::Bun, kBlack, kSkinWarm, 0xffc8454f, false, false},        // 10
    {230, Hair::Grey, 0xff8d8d8d, kSkinWarm, 0xff4a5a78, false, true},    // 11
    {55, Hair::Pigtails, kBrown, kSkinWarm, 0xff4fa34a, true, false},     // 12
}};

QImage drawPortrait(const TPortrait& p) {
  const int sizePx = kVoicePictureSizePx;
  // Filled transparent so the corners outside the rounded badge stay see-through on any style.
  QImage image(sizePx, sizePx, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);

  // Badge.
  QLinearGradient background(0, 0, 0, sizePx);
  // The top is light and pale (saturation 70, value 250), the bottom deeper (150, 205).
  background.setColorAt(0, QColor::fromHsv(p.backgroundHue, 70, 250));
  background.setColorAt(1, QColor::fromHsv(p.backgroundHue, 150, 205));
  painter.setBrush(background);
  // Offsetting by 0.5 with size 31 puts the edge on pixel centres, so the rim drawn later on the
  // same rectangle lands crisply.
  painter.drawRoundedRect(QRectF(0.5, 0.5, sizePx - 1, sizePx - 1), 7, 7);
  // From here on everything stays inside the badge. For example, the adult shoulders ellipse
  // (centre y 33.5, radius 10) would reach y 43.5 but is cut at the frame.
  painter.setClipPath([&] {
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0.5, 0.5, sizePx - 1, sizePx - 1), 7, 7);
    return clip;
  }());

  // A child's face is smaller and its centre sits 2 px lower.
  const qreal headRadius = p.child ? 7.0 : 7.5;
  const QPointF head(16, p.child ? 15.5 : 13.5);

  // Long hair falls behind the shoulders and the face.
  painter.setBrush(QColor(p.hairColour));
  if (p.hair == Hair::Long) {
    // For an adult this spans x 7 to 25 and y 5 to 24, so it frames the face and falls behind the
    // shoulders drawn next.
    painter.drawRoundedRect(QRectF(head.x() - headRadius - 1.5, head.y() - headRadius - 1, 2 * headRadius + 3, 19),
                            6, 6);
  }
  if (p.hair == Hair::Pigtails) {
    painter.drawEllipse(QPointF(head.x() - headRadius - 1.5, head.y() + 1), 3.2, 4.2);
    painter.drawEllipse(QPointF(head.x() + headRadius + 1.5, head.y() + 1), 3.2, 4.2);
  }
  // The bun sits on top of the head, just above the face's upper edge.
  if (p.hair == Hair::Bun) painter.drawEllipse(QPointF(head.x(), head.y() - headRadius - 1.5), 3.8, 3.2);

  // Shoulders.
  painter.setBrush(QColor(p.shirtColour));
  painter.drawEllipse(QPointF(16, p.child ? 35 : 33.5), 12.5, 10);
  painter.setBrush(QColor(p.skinColour).darker(108));
  // A 4×4 neck just under the face, slightly darker than the skin. It starts 2 px inside the face
  // so no gap shows.
  painter.drawRect(QRectF(14, head.y() + headRadius - 2, 4, 4));

  // Face.
  painter.setBrush(QColor(p.skinColour));
  // The face is drawn over the neck and the back hair, and is 0.5 px taller than wide.
  painter.drawEllipse(head, headRadius, headRadius + 0.5);

  // Hair on top of the face: a cap of hair over the forehead.
  painter.setBrush(QColor(p.hairColour));
  // Chord angles are in sixteenths of a degree: 20*16 with span 140*16 covers the top arc from 20°
  // to 160°.
  const QRectF crown(head.x() - headRadius - 0.6, head.y() - headRadius - 1.2, 2 * headRadius + 1.2, 2 * headRadius);
  switch (p.hair) {
    case Hair::Short:
    case Hair::Long:
    case Hair::Bun:
    case Hair::Pigtails:
      painter.drawChord(crown, 20 * 16, 140 * 16);
      break;
    case Hair::Grey:
      painter.drawChord(crown, 30 * 16, 120 * 16);
      // A beard for the elder voices.
      painter.drawChord(QRectF(head.x() - 5.5, head.y() - 1, 11, 10), 200 * 16, 140 * 16);
      break;
    case Hair::Cap:
      // The cap covers the full upper half, slightly enlarged, plus a brim bar reaching to the
      // right of centre.
      painter.drawChord(crown.adjusted(-0.5, -0.5, 0.5, 0), 0, 180 * 16);
      painter.drawRoundedRect(QRectF(head.x() - 2, head.y() - 3.5, headRadius + 5, 2.2), 1, 1);
      break;
  }

  // Eyes and smile.
  const QColor ink(0x3a, 0x2a, 0x22);
  painter.setBrush(ink);
  const qreal eyeY = head.y() + 0.5;
  painter.drawEllipse(QPointF(head.x() - 2.8, eyeY), 0.9, 1.1);
  painter.drawEllipse(QPointF(head.x() + 2.8, eyeY), 0.9, 1.1);
  QPen line(ink, 0.9);
  line.setCapStyle(Qt::RoundCap);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(line);
  // Grey portraits get no smile line, since the beard chord covers that area.
  if (p.hair != Hair::Grey) painter.drawArc(QRectF(head.x() - 2.5, head.y() + 1.5, 5, 3.5), 200 * 16, 140 * 16);
  if (p.glasses) {
    // The glasses are rings around the same eye centres, joined by a short bridge.
    painter.drawEllipse(QPointF(head.x() - 2.8, eyeY), 2.1, 1.8);
    painter.drawEllipse(QPointF(head.x() + 2.8, eyeY), 2.1, 1.8);
    painter.drawLine(QPointF(head.x() - 0.7, eyeY), QPointF(head.x() + 0.7, eyeY));
  }
  if (p.child) {
    // Rosy cheeks.
    painter.setPen(Qt::NoPen);
    // Alpha 110 lets the skin show through the cheeks.
    painter.setBrush(QColor(240, 120, 120, 110));
    painter.drawEllipse(QPointF(head.x() - 4.4, head.y() + 2.6), 1.5, 1);
    painter.drawEllipse(QPointF(head.x() + 4.4, head.y() + 2.6), 1.5, 1);
  }

  // A thin rim keeps the badge crisp on light and dark styles alike.
  painter.setClipping(false);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(QColor::fromHsv(p.backgroundHue, 160, 150, 200), 1));
  painter.drawRoundedRect(QRectF(0.5, 0.5, sizePx - 1, sizePx - 1), 7, 7);
  return image;
}

}  // namespace

QPixmap VoicePicture(int imageIndex) {
  // Drawn once each; pixmaps belong to the UI thread, so a plain cache is enough.
  static std::array<QPixmap, kVoicePictureCount> cache;
  // Any out-of-range index, such as -1 or 13, shows portrait 0 instead of failing.
  if (imageIndex < 0 || imageIndex >= kVoicePictureCount) imageIndex = 0;
  QPixmap& picture = cache[static_cast<size_t>(imageIndex)];
  // A null pixmap marks a slot not yet drawn, so each portrait is drawn at most once per run.
  if (picture.isNull()) picture = QPixmap::fromImage(drawPortrait(kPortraits[static_cast<size_t>(imageIndex)]));
  return picture;
}
