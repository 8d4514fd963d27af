// "Information about the scenarios": the scenario definitions known to the program, each
// with its values, as a tree.
#pragma once

#include <QDialog>

class QLabel;
class QTreeWidget;

class TListDecodedScnFrm : public QDialog {
  Q_OBJECT
 public:
  explicit TListDecodedScnFrm(QWidget* owner = nullptr);
  void FillScenarioTree();

  QLabel* NbScnLbl;
  QTreeWidget* ListScnView;
};
