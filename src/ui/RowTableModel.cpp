/*
 * Presents a row list kept elsewhere as a flat Qt table, reached only through two callbacks: one
 * gives the row count and one answers each cell, while titles and column alignments live here. The
 * row count views see is cached in FShownRows, read at construction and again in Refresh, so
 * callers must call Refresh after the list changes.
 */
#include "ui/RowTableModel.h"

TRowTableModel::TRowTableModel(QStringList columnTitles, RowCountFn rowCount, CellFn cell, QObject* parent)
    : QAbstractTableModel(parent),
      FTitles(std::move(columnTitles)),
      FRowCount(std::move(rowCount)),
      FCell(std::move(cell)),
      FAlignments(FTitles.size(), Qt::AlignLeft | Qt::AlignVCenter) {
  FShownRows = FRowCount();
}

// Answers from the cached count, not the live list, so a new length reaches views only through
// Refresh's reset.
int TRowTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : FShownRows; }

int TRowTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(FTitles.size());
}

QVariant TRowTableModel::data(const QModelIndex& index, int role) const {
  // The list may have shrunk since the view last asked; a row past its end shows nothing.
  if (!index.isValid() || index.row() >= FRowCount()) return {};
  if (role == Qt::TextAlignmentRole) return QVariant::fromValue(FAlignments.value(index.column()));
  return FCell(index.row(), index.column(), role);
}

QVariant TRowTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= FTitles.size()) return {};
  if (role == Qt::DisplayRole) return FTitles[section];
  if (role == Qt::TextAlignmentRole) return QVariant::fromValue(FAlignments.value(section));
  return {};
}

Qt::ItemFlags TRowTableModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

void TRowTableModel::SetColumnAlignment(int column, Qt::Alignment alignment) {
  if (column >= 0 && column < FAlignments.size()) FAlignments[column] = alignment;
}

void TRowTableModel::Refresh() {
  const int rows = FRowCount();
  if (rows == FShownRows) {
    // Same length gives one dataChanged over the whole table; for example, 5 rows by 3 columns
    // spans (0,0) to (4,2). An empty list emits nothing.
    if (rows > 0) emit dataChanged(index(0, 0), index(rows - 1, columnCount() - 1));
    return;
  }
  beginResetModel();
  FShownRows = rows;
  endResetModel();
}
