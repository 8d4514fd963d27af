// The install folders of the applications, shared with their installers: listed with a
// mark for folders that do not exist, added, renamed, relocated and deleted.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <string>

class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class TRegistryStore;

class TFolderListFrm : public QDialog {
  Q_OBJECT
 public:
  explicit TFolderListFrm(std::shared_ptr<TRegistryStore> store, QWidget* parent = nullptr);

  QTreeWidget* RegListView;
  QPushButton* AddBtn;
  QPushButton* RenBtn;
  QPushButton* SupprBtn;
  QPushButton* LocalizeBtn;
  QPushButton* OKBtn;

  // The folder chooser (a test answers in its place): start folder in, chosen folder out,
  // empty when the user cancels.
  std::function<QString(const QString&)> ChooseFolder;

  void LoadFolderList();
  void RegListViewChange();
  void RegListViewEdited(QTreeWidgetItem* item);
  void LocalizeBtnClick();
  void RenBtnClick();
  void SupprBtnClick();
  void AddBtnClick();

  // Row data: whether the row is stored yet, and the name it is stored under, as shown and as
  // the bytes of the store (a name the text cannot give back byte for byte still names it).
  static constexpr int NewRowRole = Qt::UserRole;
  static constexpr int StoredNameRole = Qt::UserRole + 1;
  static constexpr int StoredBytesRole = Qt::UserRole + 2;

 private:
  QTreeWidgetItem* AddRow(const QString& name, const QString& folder, bool isNew);
  // The name a stored row is stored under.
  static std::string StoredName(const QTreeWidgetItem* item);
  std::shared_ptr<TRegistryStore> store_;
  bool updating_ = false;
};
