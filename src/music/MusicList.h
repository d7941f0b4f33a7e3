#pragma once
// The music list as rows without a window: what the main window's music list shows, one row per
// music file. A window only shows these rows. UI thread.

#include <QString>

#include <functional>
#include <memory>
#include <vector>

#include "documents/Records.h"

// One row: caption (the file name without its folder), one sub-item (the length text), no icon,
// and a record of its own, freed with the row.
struct TMusicListRow {
  QString Caption;
  QString SubItem;
  std::unique_ptr<TBGMItem> Data;  // owned; may be absent
};

class TMusicList {
 public:
  // The two columns: "音乐列表" (width 240) and "时长" (centred, width 68).
  static QString CaptionColumnTitle();
  static QString DurationColumnTitle();

  int Count() const { return static_cast<int>(FRows.size()); }
  const TMusicListRow& Row(int index) const { return FRows.at(static_cast<size_t>(index)); }

  void AppendRow(TMusicListRow row);
  // Deletes a row; its record goes with it. The selection follows the rows it pointed at.
  void DeleteRow(int index);
  void Clear();

  // The selected row, -1 for none.
  int Selected() const { return FSelected; }
  void SetSelected(int index);

  // While the list is being filled it is hidden: changes are announced once, at EndUpdate.
  void BeginUpdate() { ++FUpdating; }
  void EndUpdate();
  bool Updating() const { return FUpdating > 0; }

  // Raised after every change (or once per update); a window repaints from the rows.
  std::function<void()> OnChanged;

 private:
  void changed();

  std::vector<TMusicListRow> FRows;
  int FSelected = -1;
  int FUpdating = 0;
  bool FPendingChange = false;
};
