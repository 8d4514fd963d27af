/*
 * Shows a snapshot of the global ScnList in a two-level tree: a top row for each scenario type
 * and, below it, a child row for each of its items. The constructor builds the widgets first, then
 * calls FillScenarioTree and sets the count, since both write into widgets that must already
 * exist. OK and Cancel do nothing but close the dialog with different results.
 */
#include "ListDecodedScnDlg.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "QtPlatform.h"
#include "UArtwork.h"
#include "UK7File.h"

TListDecodedScnFrm::TListDecodedScnFrm(QWidget* owner) : QDialog(owner) {
  setObjectName("ListDecodedScnFrm");
  setWindowTitle("Information about the scenarios");
  resize(420, 480);
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  auto* caption = new QLabel("Number of scenario :", this);
  caption->setObjectName("Dlg_NbDecodedScnLbl");
  NbScnLbl = new QLabel("-", this);
  NbScnLbl->setObjectName("NbScnLbl");
  top->addWidget(caption);
  top->addWidget(NbScnLbl);
  top->addStretch(1);
  layout->addLayout(top);

  ListScnView = new QTreeWidget(this);
  ListScnView->setObjectName("ListScnView");
  ListScnView->setHeaderHidden(true);
  ListScnView->setIndentation(19);
  ListScnView->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListScnView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  layout->addWidget(ListScnView, 1);

  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton("OK", QDialogButtonBox::AcceptRole)->setObjectName("OKBtn");
  buttons->addButton("Cancel", QDialogButtonBox::RejectRole)->setObjectName("CancelBtn");
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);

  FillScenarioTree();
  // The count comes from ScnList itself, not from the tree; a null list replaces the "-"
  // placeholder by 0.
  NbScnLbl->setText(QString::number(ScnList ? ScnList->Count() : 0));
}

// Can be called again: the old rows are deleted first, and a null ScnList leaves the tree empty.
void TListDecodedScnFrm::FillScenarioTree() {
  ListScnView->clear();
  if (!ScnList) return;
  QList<QTreeWidgetItem*> nodes;
  for (const auto& type : ScnList->Items) {
    auto* node = new QTreeWidgetItem(QStringList{ToQString(type->Label)});
    node->setIcon(0, LittleLogo(kScenarioLogoIndex));
    for (const auto& item : type->Items) {
      auto* child = new QTreeWidgetItem(node, QStringList{ToQString(item->Caption())});
      // An item without a value description keeps its row but gets no icon.
      if (item->ValueDesc) child->setIcon(0, LittleLogo(item->ValueDesc->ImageIndex));
    }
    nodes.append(node);
  }
  // The finished nodes go in with one call, and the tree then owns them and their children.
  ListScnView->addTopLevelItems(nodes);  // not expanded
}
