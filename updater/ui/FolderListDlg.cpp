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
  RegListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  RegListView->setSortingEnabled(true);
  RegListView->sortByColumn(0, Qt::AscendingOrder);
  layout->addWidget(RegListView, 1);

  auto* buttons = new QVBoxLayout;
  auto button = [&](const char* name, const char* caption) {
    auto* b = new QPushButton(caption, this);
    b->setObjectName(name);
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
  connect(RegListView, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
    if (!updating_ && column == 0) RegListViewEdited(item);
  });
  LoadFolderList();
}

QTreeWidgetItem* TFolderListFrm::AddRow(const QString& name, const QString& folder, bool isNew) {
  auto* item = new QTreeWidgetItem;
  item->setText(0, name);
  item->setText(1, folder);
  item->setData(0, NewRowRole, isNew);
  item->setData(0, StoredNameRole, isNew ? QString() : name);
  item->setFlags(item->flags() | Qt::ItemIsEditable);
  const bool exists = !folder.isEmpty() && DirectoryExists(PathFromQ(folder));
  item->setIcon(0, style()->standardIcon(exists ? QStyle::SP_DirIcon : QStyle::SP_MessageBoxWarning));
  item->setData(1, Qt::UserRole, exists ? 0 : 1);  // the picture: 0 found, 1 missing
  RegListView->addTopLevelItem(item);
  return item;
}

std::string TFolderListFrm::StoredName(const QTreeWidgetItem* item) {
  const QVariant bytes = item->data(0, StoredBytesRole);
  return bytes.isValid() ? bytes.toByteArray().toStdString() : FromQString(item->data(0, StoredNameRole).toString());
}

void TFolderListFrm::LoadFolderList() {
  updating_ = true;
  RegListView->clear();
  for (const auto& name : store_->ValueNames(InstallDirsKey))
    AddRow(ToQString(name), PathToQ(store_->ReadString(InstallDirsKey, name).value_or("")), false)
        ->setData(0, StoredBytesRole, QByteArray::fromStdString(name));
  updating_ = false;
  RegListViewChange();
}

void TFolderListFrm::RegListViewChange() {
  const bool selected = RegListView->currentItem() && RegListView->currentItem()->isSelected();
  RenBtn->setEnabled(selected);
  SupprBtn->setEnabled(selected);
  LocalizeBtn->setEnabled(selected);
}

void TFolderListFrm::RegListViewEdited(QTreeWidgetItem* item) {
  const bool isNew = item->data(0, NewRowRole).toBool();
  const QString oldName = isNew ? QString("New") : item->data(0, StoredNameRole).toString();
  const std::string newName = FromQString(item->text(0));
  auto keepOldName = [&] {
    updating_ = true;
    item->setText(0, oldName);
    updating_ = false;
  };
  if (!isNew && item->text(0) == oldName) return;
  if (!ValidInstallDirName(newName)) {
    ShowWarning("A folder name can't be empty or hold \"/\" or \"\\\"!");
    keepOldName();
    return;
  }
  for (int i = 0; i < RegListView->topLevelItemCount(); ++i) {
    QTreeWidgetItem* other = RegListView->topLevelItem(i);
    if (other != item && SameText(FromQString(other->text(0)), newName)) {
      ShowWarning("A folder with that name already exists!");
      keepOldName();
      return;
    }
  }
  // A row that was never stored has nothing to delete: a stored value that happens to carry
  // the new row's placeholder name belongs to another row.
  // The folder moves to the new name as it was stored, byte for byte.
  std::string folder = PathFromQ(item->text(1));
  if (!isNew) {
    if (auto stored = store_->ReadString(InstallDirsKey, StoredName(item))) folder = *stored;
    store_->DeleteValue(InstallDirsKey, StoredName(item));
  }
  if (!store_->WriteString(InstallDirsKey, newName, folder))
    ShowWarning("The installation folders could not be saved.");
  updating_ = true;
  item->setData(0, NewRowRole, false);
  item->setData(0, StoredNameRole, item->text(0));
  item->setData(0, StoredBytesRole, QByteArray::fromStdString(newName));
  updating_ = false;
}

void TFolderListFrm::LocalizeBtnClick() {
  QTreeWidgetItem* item = RegListView->currentItem();
  if (!item) return;
  const QString folder = ChooseFolder(item->text(1));
  if (folder.isEmpty()) return;
  const std::string name = item->data(0, NewRowRole).toBool() ? FromQString(item->text(0)) : StoredName(item);
  if (!store_->WriteString(InstallDirsKey, name, PathFromQ(folder)))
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
  if (!item->data(0, NewRowRole).toBool())
    store_->DeleteValue(InstallDirsKey, StoredName(item));
  LoadFolderList();
}

void TFolderListFrm::AddBtnClick() {
  updating_ = true;
  QTreeWidgetItem* item = AddRow("New", QString(), true);
  updating_ = false;
  RegListView->setCurrentItem(item);
  RegListView->editItem(item, 0);
}
