// The script editor: a tree of the user scripts and their commands, with the properties of
// the selected one beside it. It works on the objects of the script list itself, so every
// change counts at once, for the next download too; OK also writes the list's file.
#pragma once

#include <QDialog>
#include <functional>

class QButtonGroup;
class QCheckBox;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QAction;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;
class TScript;
class TScriptCommand;
class TScriptGetCommand;
class TScriptSendCommand;
class TScriptsList;

class TEditScriptFrm : public QDialog {
  Q_OBJECT

 public:
  explicit TEditScriptFrm(TScriptsList& list, QWidget* parent = nullptr);
  ~TEditScriptFrm() override;

  // Node kinds, kept in each tree node's data with the object it stands for.
  enum TNodeKind { nkRoot = 1, nkScript = 2, nkCommand = 3 };

  QTreeWidgetItem* RootNode = nullptr;
  TScript* SelectedScript = nullptr;
  TScriptSendCommand* SelectedSend = nullptr;
  TScriptGetCommand* SelectedGet = nullptr;

  // The tree node of a script or command (null when there is none).
  QTreeWidgetItem* NodeOf(const void* object) const;
  // Replaceable run of the file dialogs and the transaction viewer (tests act themselves).
  std::function<bool(QFileDialog&)> RunFileDialog;
  std::function<void(QDialog&)> RunViewer;

  // Components (objectName = the member's name).
  QGroupBox* StartScriptGrBx;
  QTreeWidget* ScriptsTreeView;
  QWidget *ScriptPropertyPanel, *ScriptSendCommandPropertyPanel, *ScriptGetCommandPropertyPanel;
  QLineEdit* ScriptNameEdit;
  QGroupBox* StateRadioGroup;
  QButtonGroup* StateButtons;  // ids 0 Active, 1 Once, 2 Inactive
  QCheckBox* SaveTransactionChkBx;
  QLineEdit* SaveTransactionFileEdit;
  QPushButton* WatchTransactionFileBtn;
  QLineEdit* SndCmdEdit;
  QCheckBox *AddSTXETBChkBx, *AddCheckSumChkBx;
  QLineEdit* SndTimeOutEdit;
  QCheckBox *WaitEndOfTimeoutChkBx, *ETXETBTrameChkBx, *AnalyseChecksumChkBx;
  QPushButton *OKBtn, *CancelBtn;
  QMenu *Scr_MainItemPopupMenu, *Scr_ScrItemPopupMenu, *Scr_CmdItemPopupMenu;
  // The same commands in a menu bar, where they show without a right click; each is
  // enabled when the selection lets it act.
  QMenuBar* ScriptsMenuBar;
  QMenu *ScriptMnu, *CommandMnu;
  QAction *NewScriptMnu, *ImportScriptMnu, *SupprScriptMnu, *ExportScriptMnu, *AddSendCommandMnu,
      *AddReceiveCommandMnu, *SupprScriptCommandMnu;
  QFileDialog *ExportScriptDialog, *ImportScriptDialog;

 public slots:
  // The pop-up menu of the selected node's kind at `pos` (viewport coordinates); returns it
  // without running it when `exec` is false (tests look at it).
  QMenu* ScriptsTreeViewMouseDown(const QPoint& pos, bool exec = true);
  void ScriptsTreeViewChange();
  void NewScriptMnuClick();
  void ImportScriptMnuClick();
  void SupprScriptMnuClick();
  void ExportScriptMnuClick();
  void AddSendCommandMnuClick(bool receive);
  void SupprScriptCommandMnuClick();
  void ScriptNameEditChange();
  void StateRadioGroupClick();
  void SaveTransactionChkBxClick();
  void SaveTransactionFileEditChange();
  void WatchTransactionFileBtnClick();
  void SndCmdEditChange();
  void AddSTXETBChkBxClick();
  void AddCheckSumChkBxClick();
  void SndTimeOutEditChange();
  void ETXETBTrameChkBxClick();
  void AnalyseChecksumChkBxClick();
  void WaitEndOfTimeoutChkBxClick();
  void OkBtnClick();

 private:
  void CreateComponents();
  void FillScriptsTree(bool clear);
  QTreeWidgetItem* AddScriptNode(TScript* script);
  QTreeWidgetItem* AddCommandNode(QTreeWidgetItem* parent, TScriptCommand* command);
  TNodeKind KindOf(const QTreeWidgetItem* item) const;
  // The selected script may be changed: a script whose task is queued or running may not
  // (the warning says so and the panel shows the script as it is).
  bool MayChange();
  void FillScriptPanel();
  void FillSendPanel();
  void FillGetPanel();
  // The panel and the references of the selected node.
  void ShowSelection();
  // Enables the commands that the selection lets act.
  void UpdateCommands();
  void ShowTransactionFile(const std::string& fileName);

  TScriptsList& list_;
  bool filling_ = false;  // panels being filled: their change handlers do nothing
};
