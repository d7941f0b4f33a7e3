#pragma once
// The document list as rows without a window, and the operations that move documents between
// "DocList.dat" and the list. A window only shows these rows. UI thread.

#include <QString>

#include <memory>

#include "common/RowList.h"
#include "documents/Records.h"

// One row: caption (the title), one sub-item (the voice name), an icon and its own record.
struct TDocListRow {
  static constexpr int DocImageIndex = 7;

  QString Caption;
  QString SubItem;
  int ImageIndex = DocImageIndex;
  std::unique_ptr<TPeddleItem> Data;  // owned; may be absent
};

class TDocList : public bvx::RowList<TDocListRow> {
 public:
  using RowList::Row;
  TDocListRow& Row(int index) { return mutableRow(index); }
};

// A row made from a record: caption = DocTitle, sub-item = TTSLib, icon 7, a copy of the record.
TDocListRow MakeDocRow(const TPeddleItem& item);

// Empties the list, then fills it with the whole records of the file. False when the name is
// empty, the file cannot be opened (`error` says why, e.g. "not a regular file: <file>") or holds
// no whole record. Only a regular file (links followed) is read.
bool Read_Peddle_List(TDocList& list, const QString& fileName, QString* error = nullptr);

// Why the list file cannot be saved; empty when it can. The list's real file is where a chain of
// links at `fileName` ends (given in `realFile`); it must be a regular file the operator left
// writable (a file without any write permission is refused, even for the superuser), or missing
// in an existing folder other than the root.
QString ListFileProblem(const QString& fileName, QString* realFile = nullptr);

// Writes every row's record to the file, in row order. The new list goes to a temporary file
// beside the real file (through a link: beside its target, and the link stays), reaches the disk
// and then replaces it, keeping its permissions, so a failed or interrupted save leaves the old
// list whole. A list file that may not be written (ListFileProblem) is refused. Errors name the
// list file as given: "<reason>: <fileName>". An empty list deletes the file (logged) and
// returns false.
bool Save_Peddle_List(const TDocList& list, const QString& fileName, QString* error = nullptr);

// Appends a row for the record; the file is not touched.
void Add_Peddle_List(TDocList& list, const TPeddleItem& item);

// The path of a document's own file ("<folder><sGUID><extension>", e.g. ".txt", ".wav"), or an
// empty text when the record's sGUID is not a GUID: such a record stays listed, but no file is
// ever read, written or deleted for it, and a line is logged.
QString DocumentFilePath(const QString& folder, const TPeddleItem& item, const QString& extension);

// ---- the list buttons' operations ----

// "删除文稿", after the operator agreed: removes the selected row's text file (`docFolder`) and audio
// file (`wavFolder`), each only inside its folder, a failure ignored (a file that is already gone,
// say), then the row itself, then saves the list to `listFile` (an emptied list deletes the file).
// False when no row is selected (nothing changes); otherwise true, the row is gone even when
// the save failed, and `saveError` says why the save failed (empty when it did not).
bool Delete_Selected_Doc(TDocList& list, const QString& docFolder, const QString& wavFolder,
                         const QString& listFile, QString* saveError = nullptr);

// "上移文稿" / "下移文稿": the selected row changes places with the row above (`up`) or below, its
// caption, sub-item and record contents moving with it, and the selection follows it. The first
// row does not move up, the last not down, and nothing moves without a selection. The log line
// is written on every press. The list file is not written: the order reaches it at the next save.
// True when a row moved.
bool Move_Selected_Doc(TDocList& list, bool up);
