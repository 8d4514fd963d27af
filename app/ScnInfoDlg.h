// The record detail: the decoded values of the record selected in the main window's list, in
// a small window that stays on top and follows the selection; a record that cannot be shown
// gets a problem text instead, and expert mode adds the record's frame text.
#pragma once

#include <QWidget>
#include <string>

class QLabel;
class QListWidget;
class QPlainTextEdit;
class TEvenement;
class TZOLTFrm;

// The problem text of a record; empty when its values can be shown.
std::string ScnProblemText(const TEvenement& event);

class TScnInfoFrm : public QWidget {
  Q_OBJECT
 public:
  explicit TScnInfoFrm(TZOLTFrm* owner);

  // Shows the record: copies what it shows, never reads the record afterwards.
  void SetEvt(const TEvenement* event);

  QWidget* ErrorPanel;
  QLabel *StopImage, *ProblemInfoLbl;
  QListWidget* MesListView;
  QWidget* DebugPanel;
  QPlainTextEdit* HexaMemo;

 private:
  TZOLTFrm* owner_;
};
