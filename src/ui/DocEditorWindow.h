#pragma once
// What the main window asks of the document editor window: show it modally for a new document or
// for the copy of a row's record. The editor window is made once at start-up, hidden, and reused.
// UI thread.

#include "documents/Records.h"

class TDocEditorWindow {
 public:
  virtual ~TDocEditorWindow() = default;
  // "新建文稿": a blank record, the caption "新建文稿"; returns when the window closed.
  virtual void ShowNewDocument() = 0;
  // "编辑文稿": a copy of the row's record, the caption "编辑文稿"; returns when the window closed.
  virtual void ShowEditDocument(const TPeddleItem& item) = 0;
};
