// Checks that a list shows its texts whole: each column at least as wide as Qt measures its
// cells and its title, and all the columns side by side in the list's viewport.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QHeaderView>
#include <QTreeView>

inline ::testing::AssertionResult ColumnsShowWhole(QTreeView* view) {
  QHeaderView* header = view->header();
  for (int c = 0; c < header->count(); ++c) {
    const int cells = static_cast<QAbstractItemView*>(view)->sizeHintForColumn(c);
    const int needed = std::max(cells, header->sectionSizeHint(c));
    if (header->sectionSize(c) < needed)
      return ::testing::AssertionFailure() << "column " << c << " ("
                                           << view->model()->headerData(c, Qt::Horizontal).toString().toStdString()
                                           << ") is " << header->sectionSize(c) << " wide, needs " << needed;
  }
  if (header->length() > view->viewport()->width())
    return ::testing::AssertionFailure() << "the columns take " << header->length() << ", the list shows "
                                         << view->viewport()->width();
  return ::testing::AssertionSuccess();
}
