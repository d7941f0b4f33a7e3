#pragma once
// A list of rows without a window: what a list view shows, with a selection and change
// notifications. The document list and the music list are both made of it. UI thread.

#include <functional>
#include <vector>

namespace bvx {

template <typename RowT>
class RowList {
 public:
  int Count() const { return static_cast<int>(FRows.size()); }
  const RowT& Row(int index) const { return FRows.at(static_cast<size_t>(index)); }

  void AppendRow(RowT row) {
    FRows.push_back(std::move(row));
    changed();
  }

  // Deletes a row, and what it owns with it. The selection follows the row it pointed at.
  void DeleteRow(int index) {
    if (index < 0 || index >= Count()) return;
    FRows.erase(FRows.begin() + index);
    if (FSelected == index) {
      FSelected = -1;
    } else if (FSelected > index) {
      --FSelected;
    }
    changed();
  }

  void Clear() {
    FRows.clear();
    FSelected = -1;
    changed();
  }

  // The selected row, -1 for none.
  int Selected() const { return FSelected; }
  void SetSelected(int index) {
    FSelected = (index >= 0 && index < Count()) ? index : -1;
    changed();
  }

  // Changes between BeginUpdate and EndUpdate are announced once, at EndUpdate.
  void BeginUpdate() { ++FUpdating; }
  void EndUpdate() {
    if (FUpdating > 0) --FUpdating;
    if (FUpdating == 0 && FPendingChange) {
      FPendingChange = false;
      if (OnChanged) OnChanged();
    }
  }
  bool Updating() const { return FUpdating > 0; }

  // Raised after every change (or once per update); a window repaints from the rows.
  std::function<void()> OnChanged;

 protected:
  RowT& mutableRow(int index) { return FRows.at(static_cast<size_t>(index)); }
  void changed() {
    if (FUpdating > 0) {
      FPendingChange = true;
    } else if (OnChanged) {
      OnChanged();
    }
  }

 private:
  std::vector<RowT> FRows;
  int FSelected = -1;
  int FUpdating = 0;
  bool FPendingChange = false;
};

}  // namespace bvx
