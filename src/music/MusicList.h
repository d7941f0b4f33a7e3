#pragma once
// The music list as rows without a window: what the main window's music list shows, one row per
// music file. A window only shows these rows. UI thread.

#include <QString>

#include <memory>

#include "common/RowList.h"
#include "documents/Records.h"

// One row: caption (the file name without its folder), one sub-item (the length text), a picture
// (-1 none; the playing track shows picture 2 of the list's images), and a record of its own,
// freed with the row.
struct TMusicListRow {
  QString Caption;
  QString SubItem;
  int ImageIndex = -1;
  std::unique_ptr<TBGMItem> Data;  // owned; may be absent
};

class TMusicList : public bvx::RowList<TMusicListRow> {
 public:
  // Sets a row's picture; an index outside the rows does nothing.
  void SetImageIndex(int index, int imageIndex) {
    if (index < 0 || index >= Count() || Row(index).ImageIndex == imageIndex) return;
    mutableRow(index).ImageIndex = imageIndex;
    changed();
  }

  // The two columns: "音乐列表" (width 240) and "时长" (centred, width 68).
  static QString CaptionColumnTitle();
  static QString DurationColumnTitle();
};
