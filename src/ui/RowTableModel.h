#pragma once
// A table model over one of the core's row lists (documents, music, voices): the view asks, the
// list answers, so the rows live in one place only. UI thread.

#include <QAbstractTableModel>
#include <QStringList>

#include <functional>

class TRowTableModel : public QAbstractTableModel {
 public:
  using RowCountFn = std::function<int()>;
  // The value of one cell for one role; an invalid QVariant when the cell has none.
  using CellFn = std::function<QVariant(int row, int column, int role)>;

  TRowTableModel(QStringList columnTitles, RowCountFn rowCount, CellFn cell, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // Column alignment (default: left, vertically centred).
  void SetColumnAlignment(int column, Qt::Alignment alignment);

  // The list changed: a list of the same length repaints in place (the view keeps its scroll
  // position); another length resets the model.
  void Refresh();

 private:
  QStringList FTitles;
  RowCountFn FRowCount;
  CellFn FCell;
  QList<Qt::Alignment> FAlignments;
  int FShownRows = 0;
};
