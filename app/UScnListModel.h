// The rows of the main window's record list: one row per record of the K7 file that the
// filters let through, in file order or in the order of the last column sort. A row's
// texts are made only when the list shows the row, from the record's compact data (its
// object when it has one), so a file of hundreds of thousands of records is listed at once.
#pragma once

#include <QAbstractTableModel>
#include <cstdint>
#include <memory>
#include <vector>

#include "UK7File.h"

class TScnListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  // `k7` is where the window keeps its K7 data: rows read the data there at every look, and
  // show nothing once the data or its record list is no longer the one they were made from.
  explicit TScnListModel(TK7File* const* k7, QObject* parent = nullptr);
  ~TScnListModel() override;

  // Rows for the records that pass the filters (none without K7 data), in file order.
  void Fill(bool showINIEvt, bool showScnError);
  void Clear();
  // Sorts the rows with the list's order for the sort key (column + 256 * state): stable, so
  // rows that compare equal keep their order. Selections follow their rows.
  void Sort(int sortKey);
  // The record index of a row, -1 outside the rows.
  int RecordOfRow(int row) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  // Display texts of columns 0 to 3; the record index under Qt::UserRole of column 0.
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  // The K7 data the rows were made from, or null when it is gone or changed.
  const TK7File* Current() const;
  QString Text(int record, int column) const;

  TK7File* const* k7_;
  uint64_t serial_ = 0;
  uint64_t version_ = 0;
  // Record index per row; empty while every record has a row in file order.
  std::vector<int32_t> rows_;
  int count_ = 0;
  // The last row's texts: a row is drawn one cell after the other.
  mutable int cachedRecord_ = -1;
  mutable QString cached_[4];
  mutable std::unique_ptr<TEvenement> scratch_;
  mutable TElementSpares spares_;
};
