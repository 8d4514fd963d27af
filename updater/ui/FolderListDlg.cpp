/*
 * Shows the values under InstallDirsKey of the registry store as rows of name and folder, and
 * writes each change back at once, so the Close button has nothing left to save. LoadFolderList
 * rebuilds the rows from the store, and relocating or deleting ends with it. A rename is handled
 * in place, by RegListViewEdited, when the list reports a changed name. updating_ is set while the
 * code itself changes rows, so that those changes are not taken for the user's edits.
 */
#include "FolderListDlg.h"

#include <QApplication>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "AtomicFile.h"
#include "QtPlatform.h"
#include "TRegistryStore.h"
#include "UQuarnUpg.h"
#include "UUtils.h"

TFolderListFrm::TFolderListFrm(std::shared_ptr<TRegistryStore> store, QWidget* parent)
    : QDialog(parent), store_(std::move(store)) {
  setObjectName("FolderListFrm");
  setWindowTitle("Installation folders");
  auto* layout = new QHBoxLayout(this);
  RegListView = new QTreeWidget(this);
  RegListView->setObjectName("RegListView");
  RegListView->setColumnCount(2);
  RegListView->setHeaderLabels({"Name", "Folder"});
  RegListView->setColumnWidth(0, 100);
  RegListView->setColumnWidth(1, 180);
  RegListView->setRootIsDecorated(false);
  // Editing starts only through editItem, from the Add and Rename buttons, since a double click
  // chooses a folder instead.
  RegListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  RegListView->setSortingEnabled(true);
  RegListView->sortByColumn(0, Qt::AscendingOrder);
  layout->addWidget(RegListView, 1);

  auto* buttons = new QVBoxLayout;
  auto button = [&](const char* name, const char* caption) {
    auto* b = new QPushButton(caption, this);
    b->setObjectName(name);
    // Keeps Enter in the dialog from pressing one of these buttons, which QDialog would otherwise
    // do.
    b->setAutoDefault(false);
    buttons->addWidget(b);
    return b;
  };
  AddBtn = button("AddBtn", "Add");
  RenBtn = button("RenBtn", "Rename");
  SupprBtn = button("SupprBtn", "Delete");
  LocalizeBtn = button("LocalizeBtn", "Localize");
  buttons->addStretch();
  OKBtn = button("OKBtn", "Close");
  layout->addLayout(buttons);

  ChooseFolder = [this](const QString& start) {
    return QFileDialog::getExistingDirectory(this, "Installation folders", start);
  };
  connect(AddBtn, &QPushButton::clicked, this, [this] { AddBtnClick(); });
  connect(RenBtn, &QPushButton::clicked, this, [this] { RenBtnClick(); });
  connect(SupprBtn, &QPushButton::clicked, this, [this] { SupprBtnClick(); });
  connect(LocalizeBtn, &QPushButton::clicked, this, [this] { LocalizeBtnClick(); });
  connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(RegListView, &QTreeWidget::itemSelectionChanged, this, [this] { RegListViewChange(); });
  connect(RegListView, &QTreeWidget::itemDoubleClicked, this, [this] { LocalizeBtnClick(); });
  // The signal also comes when code sets a text, an icon or row data, hence the test of updating_.
  // Only the name column is edited by the user.
  connect(RegListView, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
    if (!updating_ && column == 0) RegListViewEdited(item);
  });
  LoadFolderList();
}

// Keeps the exact bytes of name and folder beside the displayed text, because converting the text
// back need not give the same bytes. The callers set updating_ around it.
QTreeWidgetItem* TFolderListFrm::AddRow(const std::string& name, const std::string& folder, bool isNew) {
  auto* item = new QTreeWidgetItem;
  // Shown as the workstation shows names: UTF-8 (a Windows export in UTF-16 is read as
  // UTF-8) where it is, Windows-1252 (a REGEDIT4 export) elsewhere.
  item->setText(0, TextToQ(name));
  item->setText(1, PathToQ(folder));
  item->setData(0, NewRowRole, isNew);
  item->setData(0, StoredNameRole, isNew ? QString() : item->text(0));
  item->setData(0, BytesRole, QByteArray::fromStdString(name));
  item->setData(1, BytesRole, QByteArray::fromStdString(folder));
  item->setFlags(item->flags() | Qt::ItemIsEditable);
  // A row without a folder counts as missing, so a freshly added one carries the warning icon.
  const bool exists = !folder.empty() && DirectoryExists(folder);
  item->setIcon(0, style()->standardIcon(exists ? QStyle::SP_DirIcon : QStyle::SP_MessageBoxWarning));
  item->setData(1, Qt::UserRole, exists ? 0 : 1);  // the picture: 0 found, 1 missing
  RegListView->addTopLevelItem(item);
  return item;
}

// The bytes to address the store with; the displayed text may differ from them.
std::string TFolderListFrm::RowName(const QTreeWidgetItem* item) {
  return item->data(0, BytesRole).toByteArray().toStdString();
}

std::string TFolderListFrm::RowFolder(const QTreeWidgetItem* item) {
  return item->data(1, BytesRole).toByteArray().toStdString();
}

// Reads everything again, so a new row that was not stored yet disappears, and the selection with
// it; the buttons are therefore updated at the end.
void TFolderListFrm::LoadFolderList() {
  updating_ = true;
  RegListView->clear();
  for (const auto& name : store_->ValueNames(InstallDirsKey))
    AddRow(name, store_->ReadString(InstallDirsKey, name).value_or(""), false);
  updating_ = false;
  RegListViewChange();
}

void TFolderListFrm::RegListViewChange() {
  // The current row can be unselected, so both are checked.
  const bool selected = RegListView->currentItem() && RegListView->currentItem()->isSelected();
  RenBtn->setEnabled(selected);
  SupprBtn->setEnabled(selected);
  LocalizeBtn->setEnabled(selected);
}

// Checks the name typed by the user and moves the stored value to it: renaming "A" to "B" deletes
// the value A and writes B with the same folder. A refused name is put back and the store is left
// alone.
void TFolderListFrm::RegListViewEdited(QTreeWidgetItem* item) {
  const bool isNew = item->data(0, NewRowRole).toBool();
  const QString oldName = isNew ? QString("New") : item->data(0, StoredNameRole).toString();
  const std::string newName = FromQString(item->text(0));
  auto keepOldName = [&] {
    // Without the flag, putting the old text back would run this method again.
    updating_ = true;
    item->setText(0, oldName);
    updating_ = false;
  };
  // Only for stored rows: a new one goes on even under its placeholder name, because it still has
  // to be written.
  if (!isNew && item->text(0) == oldName) return;
  if (!ValidInstallDirName(newName)) {
    ShowWarning("A folder name can't be empty or hold \"/\" or \"\\\"!");
    keepOldName();
    return;
  }
  // Names are the same when they show the same, whatever bytes each was stored with.
  for (int i = 0; i < RegListView->topLevelItemCount(); ++i) {
    QTreeWidgetItem* other = RegListView->topLevelItem(i);
    if (other != item &&
        SameText(other->text(0).toUtf8().toStdString(), item->text(0).toUtf8().toStdString())) {
      ShowWarning("A folder with that name already exists!");
      keepOldName();
      return;
    }
  }
  // A row that was never stored has nothing to delete: a stored value that happens to carry
  // the new row's placeholder name belongs to another row.
  if (!isNew) store_->DeleteValue(InstallDirsKey, RowName(item));
  // Takes the folder from the row's bytes, so a rename leaves it exactly as it was read.
  if (!store_->WriteString(InstallDirsKey, newName, RowFolder(item)))
    ShowWarning("The installation folders could not be saved.");
  updating_ = true;
  item->setText(0, TextToQ(newName));  // as it was stored
  item->setData(0, NewRowRole, false);
  // Brings the row data in line with the new name, so that the next rename starts from it and
  // deletes that value.
  item->setData(0, StoredNameRole, item->text(0));
  item->setData(0, BytesRole, QByteArray::fromStdString(newName));
  updating_ = false;
}

// Also runs on a double click. The new folder is written under the row's unchanged name, and the
// reload then checks again whether the folder exists and sets the icon.
void TFolderListFrm::LocalizeBtnClick() {
  QTreeWidgetItem* item = RegListView->currentItem();
  if (!item) return;
  const QString folder = ChooseFolder(item->text(1));
  if (folder.isEmpty()) return;
  if (!store_->WriteString(InstallDirsKey, RowName(item), PathFromQ(folder)))
    ShowWarning("The installation folders could not be saved.");
  LoadFolderList();
}

void TFolderListFrm::RenBtnClick() {
  if (QTreeWidgetItem* item = RegListView->currentItem()) RegListView->editItem(item, 0);
}

void TFolderListFrm::SupprBtnClick() {
  QTreeWidgetItem* item = RegListView->currentItem();
  if (!item) return;
  if (!AskYesNo("Do you really want to delete that folder?")) return;
  // A new row has no value of its own in the store, so for it the reload alone removes the row.
  if (!item->data(0, NewRowRole).toBool() && !store_->DeleteValue(InstallDirsKey, RowName(item)))
    ShowWarning("The installation folders could not be saved.");
  LoadFolderList();
}

void TFolderListFrm::AddBtnClick() {
  updating_ = true;
  QTreeWidgetItem* item = AddRow("New", std::string(), true);
  // Reset before the editor opens, so that the name typed there reaches RegListViewEdited. Adding
  // the row stores nothing; accepting a changed name does, with an empty folder until one is
  // chosen.
  updating_ = false;
  RegListView->setCurrentItem(item);
  RegListView->editItem(item, 0);
}
