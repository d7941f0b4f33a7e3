#include "music/MusicList.h"

QString TMusicList::CaptionColumnTitle() { return QStringLiteral("音乐列表"); }
QString TMusicList::DurationColumnTitle() { return QStringLiteral("时长"); }
