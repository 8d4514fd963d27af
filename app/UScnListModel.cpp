/*
 * Presents K7 records to a Qt view as four text columns while storing only which record each row
 * shows. Fill stamps the serial and version of the data it listed, and Sort and Text go through
 * Current, which refuses data with another stamp. A cell request runs from data through
 * RecordOfRow to Text, which reads one record and keeps its four texts. Sort permutes the row
 * table without changing the number of rows.
 */
#include "UScnListModel.h"

#include <algorithm>

#include "QtPlatform.h"
#include "UK7AsciiWriter.h"
#include "UK7View.h"

namespace {

const char* const kColumnCaptions[] = {"Type", "Date/Time", "Size", "Data"};

}  // namespace

TScnListModel::TScnListModel(TK7File* const* k7, QObject* parent) : QAbstractTableModel(parent), k7_(k7) {}

TScnListModel::~TScnListModel() = default;

// The stamp is compared as well as the pointer, because an edited record list stays at the same
// address. On a mismatch the rows stay counted but their texts come out empty until the next Fill
// or Clear.
const TK7File* TScnListModel::Current() const {
  const TK7File* k7 = *k7_;
  if (!k7 || k7->Serial() != serial_ || k7->Events.Version() != version_) return nullptr;
  return k7;
}

void TScnListModel::Clear() {
  beginResetModel();
  rows_.clear();
  rows_.shrink_to_fit();
  count_ = 0;
  cachedRecord_ = -1;
  endResetModel();
}

void TScnListModel::Fill(bool showINIEvt, bool showScnError) {
  beginResetModel();
  rows_.clear();
  rows_.shrink_to_fit();
  count_ = 0;
  cachedRecord_ = -1;
  const TK7File* k7 = *k7_;
  if (k7) {
    serial_ = k7->Serial();
    version_ = k7->Events.Version();
    const int records = k7->Events.Count();
    // Rows are listed by index only once a record has no row.
    int i = 0;
    while (i < records && ScnListShowsEvent(k7->Events.Info(i), showINIEvt, showScnError)) ++i;
    // With five records and only record 2 filtered out, i stops at 2, rows 0 and 1 are copied, and
    // the loop adds 3 and 4, giving {0, 1, 3, 4}.
    if (i < records) {
      rows_.reserve(static_cast<size_t>(records));
      for (int r = 0; r < i; ++r) rows_.push_back(r);
      for (; i < records; ++i)
        if (ScnListShowsEvent(k7->Events.Info(i), showINIEvt, showScnError)) rows_.push_back(i);
      rows_.shrink_to_fit();
      count_ = static_cast<int>(rows_.size());
    } else {
      count_ = records;
    }
  }
  endResetModel();
}

int TScnListModel::RecordOfRow(int row) const {
  // This test must come first: when the filters reject every record, rows_ is empty too, and only
  // count_ = 0 tells that from the unfiltered list.
  if (row < 0 || row >= count_) return -1;
  return rows_.empty() ? row : rows_[static_cast<size_t>(row)];
}

void TScnListModel::Sort(int sortKey) {
  const TK7File* k7 = Current();
  if (!k7 || count_ == 0) return;
  TEvenement scratch(const_cast<TK7File*>(k7));
  TElementSpares spares;
  // Made for this sort: it keeps value texts made with the options in force now.
  TK7AsciiWriter writer(k7->InstrumentId);
  const std::vector<size_t> order = SortedScnOrder(
      static_cast<size_t>(count_),
      [&](size_t row, int column, TScnSortFields& fields) {
        const int record = RecordOfRow(static_cast<int>(row));
        fields.Present = record >= 0 && record < k7->Events.Count();
        if (!fields.Present) return;
        if (column == 3) {
          ScnDataText(*k7, record, writer, scratch, spares, fields.Text);
          return;
        }
        const TK7RecordInfo info = k7->Events.Info(record);
        fields.Date = info.Date;
        fields.Length = info.Length;
        if (column == 0) fields.Text = ScnSymbolString(info);
      },
      sortKey);
  // The order is complete before this signal, and rows_ changes only between it and layoutChanged,
  // as Qt requires for persistent indexes to be remapped.
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  std::vector<int32_t> sorted(order.size());
  std::vector<int> newRowOf(order.size());
  for (size_t r = 0; r < order.size(); ++r) {
    // RecordOfRow still reads the old table here, so the new one is built aside. An order of {2,
    // 0, 1} puts old row 2 first and makes newRowOf {1, 2, 0}.
    sorted[r] = RecordOfRow(static_cast<int>(order[r]));
    newRowOf[order[r]] = static_cast<int>(r);
  }
  rows_ = std::move(sorted);
  // Selections and the current row follow their records.
  const QModelIndexList before = persistentIndexList();
  QModelIndexList after;
  after.reserve(before.size());
  for (const QModelIndex& index : before)
    after.append(index.isValid() && index.row() < count_
                     ? createIndex(newRowOf[static_cast<size_t>(index.row())], index.column())
                     : QModelIndex());
  changePersistentIndexList(before, after);
  cachedRecord_ = -1;
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

int TScnListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : count_;
}

int TScnListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : 4;
}

QString TScnListModel::Text(int record, int column) const {
  const TK7File* k7 = Current();
  if (!k7 || record < 0 || record >= k7->Events.Count()) return QString();
  // The cache is keyed by record index alone, so Fill and Clear must reset it: the same index may
  // then mean another record.
  if (record != cachedRecord_) {
    if (!scratch_) scratch_ = std::make_unique<TEvenement>(const_cast<TK7File*>(k7));
    const TEvenement& event = k7->Events.Read(record, *scratch_, &spares_);
    for (int c = 0; c < 4; ++c) cached_[c] = ToQString(ScnRowText(event, c));
    cachedRecord_ = record;
  }
  return cached_[column];
}

QVariant TScnListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.column() < 0 || index.column() > 3) return QVariant();
  const int record = RecordOfRow(index.row());
  if (record < 0) return QVariant();
  // The record index is given without consulting Current, so a caller can receive one for data
  // that has since changed.
  if (role == Qt::UserRole && index.column() == 0) return record;
  if (role == Qt::DisplayRole) return Text(record, index.column());
  return QVariant();
}

QVariant TScnListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 4)
    return QString::fromLatin1(kColumnCaptions[section]);
  // Row headers fall through to Qt's default, which numbers sections from 1.
  return QAbstractTableModel::headerData(section, orientation, role);
}
