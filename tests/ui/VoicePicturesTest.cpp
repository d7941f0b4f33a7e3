// The voice pictures: thirteen distinct 32×32 portraits, and a safe picture for any index.

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QSet>

#include "ui/VoicePictures.h"

TEST(VoicePictures, ThirteenDistinctOpaquePortraits) {
  QSet<QByteArray> seen;
  for (int index = 0; index < kVoicePictureCount; ++index) {
    const QImage image = VoicePicture(index).toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.size(), QSize(kVoicePictureSizePx, kVoicePictureSizePx)) << index;
    // The face fills the middle of the badge.
    EXPECT_EQ(qAlpha(image.pixel(16, 16)), 255) << index;
    seen.insert(QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()));
  }
  EXPECT_EQ(seen.size(), kVoicePictureCount);
}

TEST(VoicePictures, IndexOutsideTheListGivesTheFirst) {
  const QImage first = VoicePicture(0).toImage();
  for (int index : {-1, kVoicePictureCount, 1000}) EXPECT_EQ(VoicePicture(index).toImage(), first) << index;
}

TEST(VoicePictures, SheetForTheEye) {
  // All thirteen side by side, enlarged, beside the other screenshots.
  QImage sheet(kVoicePictureCount * 36 * 3, 36 * 3, QImage::Format_ARGB32);
  sheet.fill(Qt::white);
  QPainter painter(&sheet);
  for (int index = 0; index < kVoicePictureCount; ++index)
    painter.drawPixmap(QRect(index * 108 + 6, 6, 96, 96), VoicePicture(index));
  painter.end();
  QDir().mkpath(QStringLiteral(BRONDAVOX_SCREENSHOT_DIR));
  EXPECT_TRUE(sheet.save(QStringLiteral(BRONDAVOX_SCREENSHOT_DIR "/voice-pictures.png")));
}
