#include "music/MusicList.h"

QString TMusicList::CaptionColumnTitle() { return QStringLiteral("音乐列表"); }
QString TMusicList::DurationColumnTitle() { return QStringLiteral("时长"); }

void TMusicList::AppendRow(TMusicListRow row) {
  FRows.push_back(std::move(row));
  changed();
}

void TMusicList::DeleteRow(int index) {
  if (index < 0 || index >= Count()) return;
  FRows.erase(FRows.begin() + index);
  if (FSelected == index) {
    FSelected = -1;
  } else if (FSelected > index) {
    --FSelected;
  }
  changed();
}

void TMusicList::Clear() {
  FRows.clear();
  FSelected = -1;
  changed();
}

void TMusicList::SetSelected(int index) {
  FSelected = (index >= 0 && index < Count()) ? index : -1;
  changed();
}

void TMusicList::EndUpdate() {
  if (FUpdating > 0) --FUpdating;
  if (FUpdating == 0 && FPendingChange) {
    FPendingChange = false;
    if (OnChanged) OnChanged();
  }
}

void TMusicList::changed() {
  if (FUpdating > 0) {
    FPendingChange = true;
    return;
  }
  if (OnChanged) OnChanged();
}
