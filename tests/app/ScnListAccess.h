// The main window's record list seen row by row, as the tests read and select its rows.
#pragma once

#include <QAbstractItemModel>
#include <QItemSelectionModel>
#include <QTableView>

// One row of the list: its texts, its record index (Qt::UserRole of column 0), its
// selection. `row->text(1)` reads as it does on a list item.
class TScnListRow {
 public:
  TScnListRow(QTableView* view, int row) : view_(view), row_(row) {}
  const TScnListRow* operator->() const { return this; }
  QString text(int column) const { return view_->model()->index(row_, column).data().toString(); }
  QVariant data(int column, int role) const { return view_->model()->index(row_, column).data(role); }
  void setSelected(bool selected) const {
    view_->selectionModel()->select(view_->model()->index(row_, 0),
                                    (selected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) |
                                        QItemSelectionModel::Rows);
  }
  bool isSelected() const { return view_->selectionModel()->isRowSelected(row_, QModelIndex()); }

 private:
  QTableView* view_;
  int row_;
};

inline int ScnRowCount(const QTableView* view) { return view->model()->rowCount(); }
inline TScnListRow ScnRow(QTableView* view, int row) { return TScnListRow(view, row); }
inline QString ScnHeaderText(const QTableView* view, int column) {
  return view->model()->headerData(column, Qt::Horizontal).toString();
}
