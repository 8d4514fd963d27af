/*
 * Fills a tree with one row per transmission and keeps each entry's list index in its row, so that
 * sorting can move the rows and still find the data. A header click flips the state of its column,
 * packs both into one key and sorts through CompareTransmissions. Saving goes to the list and not
 * to the rows, so the file keeps the list order whatever the sort. The dialog holds a pointer to
 * the list of the owner's Link, not a copy, so that list must outlive it.
 */
#include "TransHistoDlg.h"

#include <unistd.h>

#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "AtomicFile.h"
#include "QtPlatform.h"
#include "UDateTime.h"
#include "UDialogParts.h"
#include "UHTMLHelp.h"
#include "UStatusConfig.h"
#include "UTransmission.h"
#include "UUtils.h"
#include "ZOLT_Win.h"

namespace {

// Needed because a comparison result is an int: a difference of 0.04 converted directly would
// become 0 and make two different times equal.
template <class T>
int Sign(T v) {
  return v > 0 ? 1 : v < 0 ? -1 : 0;
}

// Texts that differ only in case compare equal, so the stable sort leaves their rows in the order
// they had.
int CompareTextNoCase(const std::string& a, const std::string& b) {
  const std::string la = LowerCase(a), lb = LowerCase(b);
  return la < lb ? -1 : la > lb ? 1 : 0;
}

}  // namespace

// The key is unpacked as it was packed: 514 is column 2 in state 2, since 514 = 2 + 256 x 2. A
// state other than 1 or 2, or an unknown column, makes all rows equal. Numbers and dates are
// subtracted as y - x, so state 1 puts the largest first; only the text column starts ascending.
int CompareTransmissions(const TTransmission& a, const TTransmission& b, int sortKey) {
  const int column = sortKey % 256;
  const int state = sortKey / 256;
  if (state != 1 && state != 2) return 0;
  // State 1 is the first order of the column; state 2 turns it round.
  const TTransmission& x = state == 1 ? a : b;
  const TTransmission& y = state == 1 ? b : a;
  switch (column) {
    case 0:
      return Sign(y.StartTime - x.StartTime);  // latest first
    case 1:
      return Sign(y.Duration() - x.Duration());
    case 2:
      return Sign(y.ErrorCount - x.ErrorCount);
    case 3:
      return CompareTextNoCase(x.EndTransmissionText(), y.EndTransmissionText());  // a to z
    case 4:
      return Sign(y.ScnCount - x.ScnCount);
    case 5:
      return Sign(y.Bytes - x.Bytes);
    case 6:
      // Speeds closer than one character per second compare equal.
      return static_cast<int>(std::trunc(y.TransmissionSpeed() - x.TransmissionSpeed()));
    case 7:
      return static_cast<int>(std::trunc(y.MaxSpeed - x.MaxSpeed));
    default:
      return 0;
  }
}

bool SaveTransmissionHistory(const TTransmissionList& list, const std::string& fileName, std::string* error) {
  // Deleting the old file and appending to it would keep its lines where the folder forbids
  // the deletion but the file may be written: the history replaces it in one write instead.
  if (list.Count() == 0) {
    std::string why;
    // A file that does not exist already is the wanted result, so ENOENT counts as success. errno
    // is read directly after the call, before other code can change it.
    if (DeleteFile(fileName, &why) || errno == ENOENT) return true;
    if (error) *error = why;
    return false;
  }
  std::string text;
  // The whole text is collected first, because the write replaces the file in one go; each line,
  // the last included, ends with CR LF.
  for (const auto& t : list.Items()) text += t->ReportLine() + "\r\n";
  return WriteFileAtomic(fileName, text, error);
}

TTransHistoFrm::TTransHistoFrm(TZOLTFrm* owner) : QDialog(owner), owner_(owner) {
  setObjectName("TransHistoFrm");
  setWindowTitle("Transmission historic");
  resize(600, 340);
  // Null without an owner or a link; the dialog then opens with a count of 0, and sorting and
  // saving do nothing.
  Transmissions = owner && owner->Link ? &owner->Link->Transmissions : nullptr;

  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  auto* caption = new QLabel("Number of transmissions :", this);
  caption->setObjectName("NbTransmissionsLbl");
  NbTransLbl = new QLabel(this);
  NbTransLbl->setObjectName("NbTransLbl");
  top->addWidget(caption);
  top->addWidget(NbTransLbl);
  top->addStretch(1);
  layout->addLayout(top);

  TransListView = new QTreeWidget(this);
  TransListView->setObjectName("TransListView");
  TransListView->setRootIsDecorated(false);
  TransListView->setSelectionBehavior(QAbstractItemView::SelectRows);
  TransListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  TransListView->setHeaderLabels(
      {"Date / Time", "Duration", "Errors", "End Trans.", "Scenarios", "Bytes", "Speed", "Max spd."});
  const int widths[8] = {105, 70, 45, 70, 60, 50, 75, 75};
  // Measured with the font in use, so a full date and time fits; 105 is only the minimum for this
  // column.
  const int dateWidth = TransListView->fontMetrics().horizontalAdvance("00/00/0000 00:00:00") + 12;
  for (int i = 0; i < 8; ++i)
    TransListView->setColumnWidth(i, i == 0 ? std::max(widths[0], dateWidth) : widths[i]);
  TransListView->header()->setSectionsClickable(true);
  TransListView->header()->setStretchLastSection(false);
  connect(TransListView->header(), &QHeaderView::sectionClicked, this,
          &TTransHistoFrm::TransListViewColumnClick);
  layout->addWidget(TransListView, 1);

  // The buttons keep to the right, 8 pixels apart: "Save...", "OK", "Cancel", "&Help".
  BottomPanel = new QWidget(this);
  BottomPanel->setObjectName("BottomPanel");
  auto* bottom = new QHBoxLayout(BottomPanel);
  bottom->setContentsMargins(0, 0, 8, 0);
  bottom->setSpacing(8);
  bottom->addStretch(1);
  SaveBtn = new QPushButton("Save...", BottomPanel);
  OKBtn = new QPushButton("OK", BottomPanel);
  CancelBtn = new QPushButton("Cancel", BottomPanel);
  HelpBtn = new QPushButton("&Help", BottomPanel);
  SaveBtn->setObjectName("SaveBtn");
  OKBtn->setObjectName("OKBtn");
  CancelBtn->setObjectName("CancelBtn");
  HelpBtn->setObjectName("HelpBtn");
  for (QPushButton* b : {SaveBtn, OKBtn, CancelBtn, HelpBtn}) bottom->addWidget(b);
  connect(SaveBtn, &QPushButton::clicked, this, &TTransHistoFrm::SaveBtnClick);
  connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
  connect(HelpBtn, &QPushButton::clicked, this, &TTransHistoFrm::HelpBtnClick);
  layout->addWidget(BottomPanel);

  SaveDialog = new QFileDialog(this, "Save the transmission historic");
  SaveDialog->setObjectName("SaveDialog");
  SaveDialog->setOption(QFileDialog::DontUseNativeDialog);
  SaveDialog->setAcceptMode(QFileDialog::AcceptSave);
  SaveDialog->setFileMode(QFileDialog::AnyFile);
  // Added when the user types a name without extension, so the suggested "Transmission" is saved
  // as Transmission.txt.
  SaveDialog->setDefaultSuffix("txt");
  SaveDialog->setNameFilter("Text files (*.txt)");
  SaveDialog->selectFile("Transmission");

  const int count = Transmissions ? Transmissions->Count() : 0;
  NbTransLbl->setText(QString::number(count));
  for (int i = 0; i < count; ++i) {
    const TTransmission& t = *(*Transmissions)[i];
    auto* row = new QTreeWidgetItem(
        QStringList{ToQString(FormatDateTime(ShortDateFormat, t.StartTime) + " " +
                              FormatDateTime(LongTimeFormat, t.StartTime)),
                    ToQString(FormatDateTime("hh:mm:ss", t.Duration())), QString::number(t.ErrorCount),
                    ToQString(t.EndTransmissionText()), QString::number(t.ScnCount), QString::number(t.Bytes),
                    ToQString(t.TransmissionSpeedStr()), ToQString(t.MaxTransmissionSpeedStr())});
    // The index refers to the Transmissions list, not to the row's place in the view, and
    // therefore stays right after sorting.
    row->setData(0, Qt::UserRole, i);
    TransListView->addTopLevelItem(row);
  }
  SortState.fill(0);
  // Whole speeds and dates: the columns and the window take what their texts need; a
  // stored placement and stored widths win.
  FitColumnsToContents(TransListView);
  bool placed = false;
  if (TStatusConfig* status = owner ? owner->StatusConfig() : nullptr) {
    placed = status->LoadFormPlacement(this, "TransHistoFrm");
    status->LoadColumns(TransListView, "TransHistoFrm_Col");
  }
  // Only without a stored placement, so a size chosen by the user is kept. The header length is
  // read inside the callback and so includes any stored column widths.
  if (!placed) WhenShown(this, [this] { WidenForColumns(this, TransListView, TransListView->header()->length()); });
}

void TTransHistoFrm::TransListViewColumnClick(int column) {
  if (column < 0 || column > 7 || !Transmissions) return;
  // The first click on a column gives state 1, later ones alternate between 2 and 1. Each column
  // remembers its own state, so coming back to a column after sorting by another one turns its
  // last order round.
  SortState[column] = SortState[column] == 1 ? 2 : 1;
  const int sortKey = column + 256 * SortState[column];
  // Taking the items out passes their ownership to this function, so every one must be added again
  // below or it would leak.
  std::vector<QTreeWidgetItem*> rows;
  while (TransListView->topLevelItemCount() > 0) rows.push_back(TransListView->takeTopLevelItem(0));
  // Gives null when the stored index lies outside the list; the comparison then treats that row as
  // equal to any other.
  auto transmissionOf = [this](QTreeWidgetItem* row) -> const TTransmission* {
    const int index = row->data(0, Qt::UserRole).toInt();
    return index >= 0 && index < Transmissions->Count() ? (*Transmissions)[index] : nullptr;
  };
  // Stable, so rows that tie keep the order of the previous sort: sorting by date and then by
  // errors leaves equal error counts in date order.
  std::stable_sort(rows.begin(), rows.end(), [&](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    const TTransmission* ta = transmissionOf(a);
    const TTransmission* tb = transmissionOf(b);
    return ta && tb && CompareTransmissions(*ta, *tb, sortKey) < 0;
  });
  for (QTreeWidgetItem* row : rows) TransListView->addTopLevelItem(row);
}

void TTransHistoFrm::SaveBtnClick() {
  const bool accepted = RunFileDialog ? RunFileDialog(*SaveDialog) : SaveDialog->exec() == QDialog::Accepted;
  // The file name is read only after the dialog was accepted, and an empty selection counts as a
  // cancel.
  if (!accepted || SaveDialog->selectedFiles().isEmpty() || !Transmissions) return;
  const std::string fileName = PathFromQ(SaveDialog->selectedFiles().first());
  std::string error;
  if (!SaveTransmissionHistory(*Transmissions, fileName, &error))
    ShowWarning("The transmission historic could not be written:\n" + fileName +
                (error.empty() ? "" : "\n" + error));
}

void TTransHistoFrm::HelpBtnClick() {
  if (owner_ && owner_->HTMLHelp) owner_->HTMLHelp->ShowHelpTopic(110);
}

// OK, Cancel and closing the window all end here, so the layout is stored even after Cancel. It is
// read before QDialog::done hides the window. Placement and column widths are passed as two
// separate actions.
void TTransHistoFrm::done(int result) {
  if (TStatusConfig* status = owner_ ? owner_->StatusConfig() : nullptr) {
    // Only a convenience: a store that cannot be written never keeps the window open; it is
    // said once, with the main window's other window-state failures.
    owner_->Link->WriteWindowState({[&] { status->SaveFormPlacement(this, "TransHistoFrm"); },
                                    [&] { status->SaveColumns(TransListView, "TransHistoFrm_Col"); }});
  }
  QDialog::done(result);
}
