#pragma once
// The 32×32 pictures of the voices, addressed by `TSpeechInfo.ImageIndex` (0..12), drawn by the
// program itself. UI thread (they are pixmaps).

#include <QPixmap>

inline constexpr int kVoicePictureCount = 13;
inline constexpr int kVoicePictureSizePx = 32;

// The picture of the index; an index outside 0..12 gives picture 0.
QPixmap VoicePicture(int imageIndex);
