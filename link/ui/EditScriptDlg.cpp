/*
 * Builds the script editor's widgets and links them to the script objects. A tree node stores its
 * kind and the address of the script or command it stands for; when the current node changes,
 * ScriptsTreeViewChange sets SelectedScript, SelectedSend and SelectedGet, fills the matching
 * panel and enables the actions that apply. The property handlers test that selection, ask
 * MayChange, and then write the control's value into the object. MayChange refuses while a panel
 * is being filled or the script is busy. Since nodes hold plain addresses, a removed object's node
 * is deleted with it, and an import rebuilds the whole tree.
 */
#include "EditScriptDlg.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QValidator>

#include "AtomicFile.h"
#include "QtPlatform.h"
#include "UNumbers.h"
#include "UScripts.h"
#include "UUtils.h"

namespace {

// Holds a TNodeKind. The enumerators start at 1, so the 0 read from an item without this data
// matches no kind.
constexpr int kKindRole = Qt::UserRole;
// Holds the object's address as a quintptr, without ownership. The root node has no such data and
// reads back as 0.
constexpr int kObjectRole = Qt::UserRole + 1;

// The parent owns the box, so callers keep a plain pointer and do not delete it.
QCheckBox* MakeCheckBox(QWidget* parent, const char* name, const char* caption) {
  auto* box = new QCheckBox(caption, parent);
  box->setObjectName(name);
  return box;
}

// Every field of the editor is one line of the script file: a line break that comes with
// pasted text would cut the value from the file. As the text comes in (typed, pasted or set),
// each run of breaks between words becomes one space, so two pasted lines keep their words
// apart; breaks at either end go ("VER" copied with its line end stays "VER").
class TSingleLineValidator : public QValidator {
 public:
  using QValidator::QValidator;
  // Rewrites the text in place and accepts it, so input is cleaned but not refused. For "A", CR,
  // LF, "B" with the cursor at 4, the run at 1 to 2 becomes one space: the text is "A B" and the
  // cursor goes to 3.
  State validate(QString& input, int& pos) const override {
    const auto isBreak = [&input](qsizetype i) { return input[i] == u'\r' || input[i] == u'\n'; };
    QString out;
    out.reserve(input.size());
    int newPos = pos;
    for (qsizetype i = 0; i < input.size();) {
      // The cursor is carried over as the length of the output written before the character it
      // stood in front of.
      if (i == pos) newPos = static_cast<int>(out.size());
      if (!isBreak(i)) {
        out += input[i++];
        continue;
      }
      const qsizetype start = i;
      while (i < input.size() && isBreak(i)) ++i;
      // A run at the very start (start is 0) or one that reaches the end of the text adds nothing;
      // a run between characters adds one space, whatever its length.
      if (start > 0 && i < input.size()) out += u' ';
      // A cursor inside the run or just behind it has no place of its own in the output, so it
      // lands after the space. In "A", CR, LF, "B", cursor 2 gives 2, just before the "B".
      if (pos > start && pos <= i) newPos = static_cast<int>(out.size());
    }
    // A cursor at the end of the text is not met by the i == pos test in the loop, which stops one
    // position earlier.
    if (pos >= input.size()) newPos = static_cast<int>(out.size());
    if (out != input) {
      input = out;
      pos = newPos;
    }
    return Acceptable;
  }
};

// The edit is the validator's parent, so both are freed together.
QLineEdit* MakeEdit(QWidget* parent, const char* name) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  edit->setValidator(new TSingleLineValidator(edit));
  return edit;
}

// A property panel under the tree: a form without margins.
QFormLayout* MakePanel(QWidget* parent, const char* name, QWidget*& panel) {
  panel = new QWidget(parent);
  panel->setObjectName(name);
  // Constructing the layout with the panel installs it there. AddEditRow and AddCheckRow rely on
  // this: they take the parent of their controls from form->parentWidget().
  auto* form = new QFormLayout(panel);
  form->setContentsMargins(0, 0, 0, 0);
  return form;
}

// addRow makes the label itself and ties it to the edit as its buddy.
QLineEdit* AddEditRow(QFormLayout* form, const char* label, const char* name) {
  QLineEdit* edit = MakeEdit(form->parentWidget(), name);
  form->addRow(label, edit);
  return edit;
}

// A row added without a label spans both columns of the form.
QCheckBox* AddCheckRow(QFormLayout* form, const char* name, const char* caption) {
  QCheckBox* box = MakeCheckBox(form->parentWidget(), name, caption);
  form->addRow(box);
  return box;
}

QAction* MakeItem(QMenu* menu, const char* name, const char* caption) {
  QAction* item = menu->addAction(caption);
  item->setObjectName(name);
  return item;
}

// Builds one of the two script dialogs; both are made once, owned by the parent and reused, so a
// later run starts from the state the last one left.
QFileDialog* MakeScriptFileDialog(QWidget* parent, const char* name, QFileDialog::AcceptMode mode) {
  auto* dialog = new QFileDialog(parent);
  dialog->setObjectName(name);
  // Qt wants this option set before the other dialog properties, so it comes first.
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setAcceptMode(mode);
  // Saving must accept a name that does not exist yet; opening must have an existing file.
  dialog->setFileMode(mode == QFileDialog::AcceptSave ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  // A name typed without a suffix when saving gets this one: the preset "Script" becomes
  // "Script.sca".
  dialog->setDefaultSuffix("sca");
  dialog->setNameFilter("ZOLTWin script files (*.sca)");
  dialog->selectFile("Script");
  return dialog;
}

// Gives an empty string when the dialog holds no file.
std::string ChosenFile(const QFileDialog& dialog) {
  const QStringList files = dialog.selectedFiles();
  return files.isEmpty() ? std::string() : PathFromQ(files.first());
}

}  // namespace

// The list is kept by reference and must outlive the dialog. The components come first because
// filling the tree uses the panels and the menu actions; the tree is still empty, so there is
// nothing to clear.
TEditScriptFrm::TEditScriptFrm(TScriptsList& list, QWidget* parent) : QDialog(parent), list_(list) {
  CreateComponents();
  FillScriptsTree(false);
}

TEditScriptFrm::~TEditScriptFrm() = default;

// Called once, from the constructor. The tree's change signal is connected early, while its
// handler needs the panels and actions made further down, so no node may be added or made current
// before this method has ended.
void TEditScriptFrm::CreateComponents() {
  setObjectName("EditScriptFrm");
  setWindowTitle("Scripts edition");
  resize(406, 336);

  auto* layout = new QVBoxLayout(this);
  StartScriptGrBx = new QGroupBox("Scripts at start", this);
  StartScriptGrBx->setObjectName("StartScriptGrBx");
  layout->addWidget(StartScriptGrBx, 1);
  auto* group = new QVBoxLayout(StartScriptGrBx);

  ScriptsTreeView = new QTreeWidget(StartScriptGrBx);
  ScriptsTreeView->setObjectName("ScriptsTreeView");
  ScriptsTreeView->setHeaderHidden(true);
  ScriptsTreeView->setColumnCount(1);
  ScriptsTreeView->setSelectionBehavior(QAbstractItemView::SelectRows);
  ScriptsTreeView->setSelectionMode(QAbstractItemView::SingleSelection);
  ScriptsTreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // With this policy the tree reports a right click through customContextMenuRequested, with the
  // position in viewport coordinates, as itemAt expects it.
  ScriptsTreeView->setContextMenuPolicy(Qt::CustomContextMenu);
  // The property panels share the box with the tree: the tree keeps room for a few scripts.
  ScriptsTreeView->setMinimumHeight(120);
  group->addWidget(ScriptsTreeView, 1);
  connect(ScriptsTreeView, &QTreeWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { ScriptsTreeViewMouseDown(pos); });
  // The signal's two items are dropped: the handler asks the tree for its current item instead.
  connect(ScriptsTreeView, &QTreeWidget::currentItemChanged, this, [this] { ScriptsTreeViewChange(); });

  // The script's properties.
  QFormLayout* form = MakePanel(StartScriptGrBx, "ScriptPropertyPanel", ScriptPropertyPanel);
  ScriptNameEdit = AddEditRow(form, "Name", "ScriptNameEdit");
  StateRadioGroup = new QGroupBox("Send", ScriptPropertyPanel);
  StateRadioGroup->setObjectName("StateRadioGroup");
  auto* states = new QHBoxLayout(StateRadioGroup);
  StateButtons = new QButtonGroup(StateRadioGroup);
  // The ids follow the order of the captions and are the very values kept in ScriptActivation.
  // Reordering the captions would change what the scripts' values mean.
  int id = 0;
  for (const char* caption : {"Active", "Once", "Inactive"}) {
    auto* button = new QRadioButton(caption, StateRadioGroup);
    button->setObjectName(QString("StateRadioGroup") + caption);
    StateButtons->addButton(button, id++);
    states->addWidget(button);
  }
  form->addRow(StateRadioGroup);
  SaveTransactionChkBx = AddCheckRow(form, "SaveTransactionChkBx", "Record the transaction in a file");
  auto* fileRow = new QHBoxLayout;
  SaveTransactionFileEdit = MakeEdit(ScriptPropertyPanel, "SaveTransactionFileEdit");
  WatchTransactionFileBtn = new QPushButton("Edit...", ScriptPropertyPanel);
  WatchTransactionFileBtn->setObjectName("WatchTransactionFileBtn");
  WatchTransactionFileBtn->setAutoDefault(false);
  fileRow->addWidget(SaveTransactionFileEdit, 1);
  fileRow->addWidget(WatchTransactionFileBtn);
  form->addRow(fileRow);

  // A send command's properties.
  form = MakePanel(StartScriptGrBx, "ScriptSendCommandPropertyPanel", ScriptSendCommandPropertyPanel);
  SndCmdEdit = AddEditRow(form, "Command to send", "SndCmdEdit");
  AddSTXETBChkBx = AddCheckRow(form, "AddSTXETBChkBx", "Add STX and ETB");
  AddCheckSumChkBx = AddCheckRow(form, "AddCheckSumChkBx", "Add a checksum");

  // A receive command's properties.
  form = MakePanel(StartScriptGrBx, "ScriptGetCommandPropertyPanel", ScriptGetCommandPropertyPanel);
  SndTimeOutEdit = AddEditRow(form, "Timeout (in 1/10 s)", "SndTimeOutEdit");
  WaitEndOfTimeoutChkBx = AddCheckRow(form, "WaitEndOfTimeoutChkBx", "Always wait the end of the TimeOut");
  ETXETBTrameChkBx = AddCheckRow(form, "ETXETBTrameChkBx", "Frame with ETX ETX format");
  AnalyseChecksumChkBx = AddCheckRow(form, "AnalyseChecksumChkBx", "Checksum analysis");

  for (QWidget* panel : {ScriptPropertyPanel, ScriptSendCommandPropertyPanel, ScriptGetCommandPropertyPanel})
    group->addWidget(panel);
  // A hidden panel takes no room in the layout, so the tree has the box to itself until a script
  // or command is selected.
  for (QWidget* panel : {ScriptPropertyPanel, ScriptSendCommandPropertyPanel, ScriptGetCommandPropertyPanel})
    panel->hide();

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  OKBtn = new QPushButton("OK", this);
  OKBtn->setObjectName("OKBtn");
  CancelBtn = new QPushButton("Cancel", this);
  CancelBtn->setObjectName("CancelBtn");
  // In a QDialog, Enter typed in a field presses an auto-default button. With the property off
  // here and on the "Edit..." button, Enter in a field does not close the editor.
  OKBtn->setAutoDefault(false);
  CancelBtn->setAutoDefault(false);
  buttons->addWidget(OKBtn);
  buttons->addWidget(CancelBtn);
  layout->addLayout(buttons);
  connect(OKBtn, &QPushButton::clicked, this, &TEditScriptFrm::OkBtnClick);
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);

  Scr_MainItemPopupMenu = new QMenu(this);
  Scr_MainItemPopupMenu->setObjectName("Scr_MainItemPopupMenu");
  NewScriptMnu = MakeItem(Scr_MainItemPopupMenu, "NewScriptMnu", "New script");
  ImportScriptMnu = MakeItem(Scr_MainItemPopupMenu, "ImportScriptMnu", "Import a script...");
  Scr_ScrItemPopupMenu = new QMenu(this);
  Scr_ScrItemPopupMenu->setObjectName("Scr_ScrItemPopupMenu");
  SupprScriptMnu = MakeItem(Scr_ScrItemPopupMenu, "SupprScriptMnu", "Remove the script");
  ExportScriptMnu = MakeItem(Scr_ScrItemPopupMenu, "ExportScriptMnu", "Export the script...");
  Scr_ScrItemPopupMenu->addSeparator();
  AddSendCommandMnu = MakeItem(Scr_ScrItemPopupMenu, "AddSendCommandMnu", "Add a SEND command");
  AddReceiveCommandMnu = MakeItem(Scr_ScrItemPopupMenu, "AddReceiveCommandMnu", "Add a RECEIVE command");
  Scr_CmdItemPopupMenu = new QMenu(this);
  Scr_CmdItemPopupMenu->setObjectName("Scr_CmdItemPopupMenu");
  SupprScriptCommandMnu = MakeItem(Scr_CmdItemPopupMenu, "SupprScriptCommandMnu", "Suppress");

  ScriptsMenuBar = new QMenuBar(this);
  ScriptsMenuBar->setObjectName("ScriptsMenuBar");
  ScriptMnu = ScriptsMenuBar->addMenu("&Script");
  ScriptMnu->setObjectName("ScriptMnu");
  // The menu bar takes the same QAction objects as the pop-up menus, so one connection and one
  // setEnabled serve both places.
  ScriptMnu->addActions({NewScriptMnu, ImportScriptMnu, ExportScriptMnu});
  ScriptMnu->addSeparator();
  ScriptMnu->addAction(SupprScriptMnu);
  CommandMnu = ScriptsMenuBar->addMenu("&Command");
  CommandMnu->setObjectName("CommandMnu");
  CommandMnu->addActions({AddSendCommandMnu, AddReceiveCommandMnu});
  CommandMnu->addSeparator();
  CommandMnu->addAction(SupprScriptCommandMnu);
  layout->setMenuBar(ScriptsMenuBar);

  ExportScriptDialog = MakeScriptFileDialog(this, "ExportScriptDialog", QFileDialog::AcceptSave);
  ImportScriptDialog = MakeScriptFileDialog(this, "ImportScriptDialog", QFileDialog::AcceptOpen);

  connect(NewScriptMnu, &QAction::triggered, this, &TEditScriptFrm::NewScriptMnuClick);
  connect(ImportScriptMnu, &QAction::triggered, this, &TEditScriptFrm::ImportScriptMnuClick);
  connect(SupprScriptMnu, &QAction::triggered, this, &TEditScriptFrm::SupprScriptMnuClick);
  connect(ExportScriptMnu, &QAction::triggered, this, &TEditScriptFrm::ExportScriptMnuClick);
  // Both add actions share one handler; the flag picks the type of the new command.
  connect(AddSendCommandMnu, &QAction::triggered, this, [this] { AddSendCommandMnuClick(false); });
  connect(AddReceiveCommandMnu, &QAction::triggered, this, [this] { AddSendCommandMnuClick(true); });
  connect(SupprScriptCommandMnu, &QAction::triggered, this, &TEditScriptFrm::SupprScriptCommandMnuClick);
  // textChanged also fires when the program calls setText, so the handlers of the edits depend on
  // filling_ to ignore a panel being filled. The check boxes and radio buttons use click signals,
  // which setChecked does not emit.
  connect(ScriptNameEdit, &QLineEdit::textChanged, this, &TEditScriptFrm::ScriptNameEditChange);
  connect(StateButtons, &QButtonGroup::idClicked, this, &TEditScriptFrm::StateRadioGroupClick);
  connect(SaveTransactionChkBx, &QCheckBox::clicked, this, &TEditScriptFrm::SaveTransactionChkBxClick);
  connect(SaveTransactionFileEdit, &QLineEdit::textChanged, this, &TEditScriptFrm::SaveTransactionFileEditChange);
  connect(WatchTransactionFileBtn, &QPushButton::clicked, this, &TEditScriptFrm::WatchTransactionFileBtnClick);
  connect(SndCmdEdit, &QLineEdit::textChanged, this, &TEditScriptFrm::SndCmdEditChange);
  connect(AddSTXETBChkBx, &QCheckBox::clicked, this, &TEditScriptFrm::AddSTXETBChkBxClick);
  connect(AddCheckSumChkBx, &QCheckBox::clicked, this, &TEditScriptFrm::AddCheckSumChkBxClick);
  connect(SndTimeOutEdit, &QLineEdit::textChanged, this, &TEditScriptFrm::SndTimeOutEditChange);
  connect(ETXETBTrameChkBx, &QCheckBox::clicked, this, &TEditScriptFrm::ETXETBTrameChkBxClick);
  connect(AnalyseChecksumChkBx, &QCheckBox::clicked, this, &TEditScriptFrm::AnalyseChecksumChkBxClick);
  connect(WaitEndOfTimeoutChkBx, &QCheckBox::clicked, this, &TEditScriptFrm::WaitEndOfTimeoutChkBxClick);
}

// Tree -----------------------------------------------------------------------------------

void TEditScriptFrm::FillScriptsTree(bool clear) {
  // The references are cleared by hand because the tree's signals are blocked below, so
  // ShowSelection does not run during the rebuild.
  SelectedScript = nullptr;
  SelectedSend = nullptr;
  SelectedGet = nullptr;
  // Clearing the tree can change its current item. Unblocked, that would run the selection handler
  // on a half rebuilt tree.
  const QSignalBlocker block(ScriptsTreeView);
  // This deletes the old root node too; RootNode is set again below before anything uses it.
  if (clear) ScriptsTreeView->clear();
  for (QWidget* panel : {ScriptPropertyPanel, ScriptSendCommandPropertyPanel, ScriptGetCommandPropertyPanel})
    panel->hide();
  RootNode = new QTreeWidgetItem(ScriptsTreeView, QStringList("Scripts list"));
  RootNode->setData(0, kKindRole, nkRoot);
  for (int i = 0; i < list_.Count(); ++i) AddScriptNode(list_.Items(i));
  RootNode->setExpanded(true);
  // With the references null, this leaves only "New script" and "Import a script..." enabled.
  UpdateCommands();
}

// Appends the script under the root with its commands as children, in the script's own order. The
// node keeps the script's address, so it must not stay in the tree after the script is gone.
QTreeWidgetItem* TEditScriptFrm::AddScriptNode(TScript* script) {
  auto* node = new QTreeWidgetItem(RootNode, QStringList(ToQString(script->Name)));
  node->setData(0, kKindRole, nkScript);
  node->setData(0, kObjectRole, QVariant::fromValue(reinterpret_cast<quintptr>(script)));
  for (int j = 0; j < script->Count(); ++j) AddCommandNode(node, script->Items(j));
  return node;
}

// The parent must be the node of the script that owns the command: ShowSelection finds the script
// through node->parent().
QTreeWidgetItem* TEditScriptFrm::AddCommandNode(QTreeWidgetItem* parent, TScriptCommand* command) {
  auto* node = new QTreeWidgetItem(parent, QStringList(ToQString(command->GetCaption())));
  node->setData(0, kKindRole, nkCommand);
  node->setData(0, kObjectRole, QVariant::fromValue(reinterpret_cast<quintptr>(command)));
  return node;
}

// A null item gives 0, which is no enumerator, so the switches on the kind do nothing for it.
TEditScriptFrm::TNodeKind TEditScriptFrm::KindOf(const QTreeWidgetItem* item) const {
  return static_cast<TNodeKind>(item ? item->data(0, kKindRole).toInt() : 0);
}

// Walks the whole tree and compares stored addresses without dereferencing them. The test on
// object matters for null: the root node also reads as 0 and would otherwise be found.
QTreeWidgetItem* TEditScriptFrm::NodeOf(const void* object) const {
  for (QTreeWidgetItemIterator it(ScriptsTreeView); *it; ++it)
    if ((*it)->data(0, kObjectRole).value<quintptr>() == reinterpret_cast<quintptr>(object) && object) return *it;
  return nullptr;
}

QMenu* TEditScriptFrm::ScriptsTreeViewMouseDown(const QPoint& pos, bool exec) {
  // Making the clicked node current runs ScriptsTreeViewChange at once, so the actions have the
  // right enabled state before the menu opens. A click beside the nodes keeps the current one and
  // offers its menu.
  if (QTreeWidgetItem* under = ScriptsTreeView->itemAt(pos)) ScriptsTreeView->setCurrentItem(under);
  QMenu* menu = nullptr;
  switch (KindOf(ScriptsTreeView->currentItem())) {
    case nkRoot:
      menu = Scr_MainItemPopupMenu;
      break;
    case nkScript:
      menu = Scr_ScrItemPopupMenu;
      break;
    case nkCommand:
      menu = Scr_CmdItemPopupMenu;
      break;
  }
  // The menu is null when the tree has no current node.
  if (menu && exec) menu->exec(ScriptsTreeView->viewport()->mapToGlobal(pos));
  return menu;
}

// The order matters: UpdateCommands reads the references that ShowSelection sets.
void TEditScriptFrm::ScriptsTreeViewChange() {
  ShowSelection();
  UpdateCommands();
}

void TEditScriptFrm::UpdateCommands() {
  // SelectedScript is also set while one of its commands is selected, so a selected script node
  // means that neither command reference is set. With a send command selected, exporting and
  // suppressing are enabled, while removing the script and adding commands are not.
  const bool script = SelectedScript && !SelectedSend && !SelectedGet;
  ExportScriptMnu->setEnabled(SelectedScript != nullptr);
  SupprScriptMnu->setEnabled(script);
  AddSendCommandMnu->setEnabled(script);
  AddReceiveCommandMnu->setEnabled(script);
  SupprScriptCommandMnu->setEnabled(SelectedSend || SelectedGet);
}

void TEditScriptFrm::ShowSelection() {
  for (QWidget* panel : {ScriptPropertyPanel, ScriptSendCommandPropertyPanel, ScriptGetCommandPropertyPanel})
    panel->hide();
  // Cleared before the node is examined, so the early returns below leave nothing selected and no
  // panel shown.
  SelectedScript = nullptr;
  SelectedSend = nullptr;
  SelectedGet = nullptr;
  QTreeWidgetItem* node = ScriptsTreeView->currentItem();
  const auto object = node ? node->data(0, kObjectRole).value<quintptr>() : 0;
  switch (KindOf(node)) {
    case nkScript: {
      auto* script = reinterpret_cast<TScript*>(object);
      // The address is used only if the list still holds that script; otherwise the node selects
      // nothing.
      if (list_.IndexOf(script) < 0) return;
      SelectedScript = script;
      FillScriptPanel();
      ScriptPropertyPanel->show();
      break;
    }
    case nkCommand: {
      // The command's owner comes from the parent node and is checked in the list first, since the
      // next check calls a method on it.
      auto* script = reinterpret_cast<TScript*>(node->parent()->data(0, kObjectRole).value<quintptr>());
      if (list_.IndexOf(script) < 0) return;
      auto* command = reinterpret_cast<TScriptCommand*>(object);
      if (script->IndexOf(command) < 0) return;
      SelectedScript = script;
      // TypeCmd decides the cast: ctSend stands for TScriptSendCommand, and any other value is
      // taken as TScriptGetCommand. A further command type would need its own branch here.
      if (command->TypeCmd == ctSend) {
        SelectedSend = static_cast<TScriptSendCommand*>(command);
        FillSendPanel();
        ScriptSendCommandPropertyPanel->show();
      } else {
        SelectedGet = static_cast<TScriptGetCommand*>(command);
        FillGetPanel();
        ScriptGetCommandPropertyPanel->show();
      }
      break;
    }
    default:
      break;
  }
}

void TEditScriptFrm::FillScriptPanel() {
  // Setting the text below fires the edits' change handlers. With the flag up MayChange turns them
  // away; without it, merely selecting a script would mark the list as modified.
  filling_ = true;
  SetFieldText(ScriptNameEdit, SelectedScript->Name);
  // button() returns null for an id that no button has. A value of 1 checks "Once"; a value of 7
  // takes the other branch.
  if (QAbstractButton* state = StateButtons->button(SelectedScript->ScriptActivation)) {
    state->setChecked(true);
  } else {
    // A value outside the three items shows none of them.
    StateButtons->setExclusive(false);
    // An exclusive group does not let its checked button be unchecked, so this works only while
    // exclusivity is off.
    for (QAbstractButton* b : StateButtons->buttons()) b->setChecked(false);
    StateButtons->setExclusive(true);
  }
  SaveTransactionChkBx->setChecked(SelectedScript->SaveTransaction);
  SetPathText(SaveTransactionFileEdit, SelectedScript->SaveTransactionFile);
  SaveTransactionFileEdit->setEnabled(SelectedScript->SaveTransaction);
  WatchTransactionFileBtn->setEnabled(SelectedScript->SaveTransaction);
  // A busy script can still be read, but its panel is disabled as a whole. This is decided when
  // the panel is filled; a script that becomes busy later is caught by MayChange.
  ScriptPropertyPanel->setEnabled(!SelectedScript->Busy());
  filling_ = false;
}

// Needs SelectedScript as well as SelectedSend, because it is the script that is busy, not the
// command.
void TEditScriptFrm::FillSendPanel() {
  filling_ = true;
  AddSTXETBChkBx->setChecked(SelectedSend->IsSTXETB);
  AddCheckSumChkBx->setChecked(SelectedSend->IsCheckSum);
  SetFieldText(SndCmdEdit, SelectedSend->Cmd);
  ScriptSendCommandPropertyPanel->setEnabled(!SelectedScript->Busy());
  filling_ = false;
}

void TEditScriptFrm::FillGetPanel() {
  filling_ = true;
  SndTimeOutEdit->setText(QString::number(SelectedGet->TimeOut));
  ETXETBTrameChkBx->setChecked(SelectedGet->ETXETBTrame);
  AnalyseChecksumChkBx->setChecked(SelectedGet->AnalyseChecksum);
  // Checksum analysis can be chosen only for replies in the frame format, so its box follows the
  // frame box, here and in ETXETBTrameChkBxClick.
  AnalyseChecksumChkBx->setEnabled(SelectedGet->ETXETBTrame);
  WaitEndOfTimeoutChkBx->setChecked(SelectedGet->WaitEndOfTimeout);
  ScriptGetCommandPropertyPanel->setEnabled(!SelectedScript->Busy());
  filling_ = false;
}

// The gate for the property handlers. A yes also sets list_.Modified, so a handler must test its
// own selection first and write its value right after.
bool TEditScriptFrm::MayChange() {
  if (filling_ || !SelectedScript) return false;
  if (!SelectedScript->Busy()) {
    list_.Modified = true;
    return true;
  }
  // The download started while the editor was open: the script waits in the task queue or
  // runs. The controls go back to what the script holds.
  ShowWarning("The script " + SelectedScript->Name + " is running: it cannot be changed now.");
  // SelectedScript is set for commands too, so the command references are tested first. The refill
  // raises filling_, so the text it sets does not come back here and repeat the warning.
  if (SelectedSend)
    FillSendPanel();
  else if (SelectedGet)
    FillGetPanel();
  else
    FillScriptPanel();
  return false;
}

// Menu commands --------------------------------------------------------------------------

void TEditScriptFrm::NewScriptMnuClick() {
  auto script = std::make_unique<TScript>();
  // The number is the count plus one: with two scripts in the list the new one is "Script 3".
  script->Name = "Script " + std::to_string(list_.Count() + 1);
  // The list takes ownership, and the pointer that Add returns is the one the new node keeps. The
  // current selection stays as it is.
  AddScriptNode(list_.Add(std::move(script)));
}

void TEditScriptFrm::ImportScriptMnuClick() {
  const bool accepted = RunFileDialog ? RunFileDialog(*ImportScriptDialog)
                                      : ImportScriptDialog->exec() == QDialog::Accepted;
  if (!accepted) return;
  // Without a script the list and the tree stay as they were.
  std::unique_ptr<TScript> script = ImportScript(ChosenFile(*ImportScriptDialog));
  if (!script) return;
  list_.Add(std::move(script));
  // The whole tree is built again, which also drops the selection.
  FillScriptsTree(true);
}

void TEditScriptFrm::SupprScriptMnuClick() {
  TScript* script = SelectedScript;
  if (!script || SelectedSend || SelectedGet) return;
  // The node is looked up while the script still exists.
  QTreeWidgetItem* node = NodeOf(script);
  // When Remove refuses, the script is still in the list, so its name can be used in the message.
  if (!list_.Remove(script)) {
    ShowWarning("The script " + script->Name + " is running: it cannot be removed now.");
    return;
  }
  // Cleared before the node is deleted, not after: deleting the current node can make another one
  // current, and ShowSelection then sets the new selection, which must not be wiped.
  SelectedScript = nullptr;
  // Deleting the node deletes its command nodes and takes it out of the tree.
  delete node;
}

void TEditScriptFrm::ExportScriptMnuClick() {
  // With a command selected, the script that owns it is exported. Nothing is changed, so a busy
  // script may be exported too.
  if (!SelectedScript) return;
  const bool accepted = RunFileDialog ? RunFileDialog(*ExportScriptDialog)
                                      : ExportScriptDialog->exec() == QDialog::Accepted;
  if (!accepted) return;
  std::string error;
  if (!ExportScript(*SelectedScript, ChosenFile(*ExportScriptDialog), &error)) ShowWarning(error);
}

void TEditScriptFrm::AddSendCommandMnuClick(bool receive) {
  if (!SelectedScript || SelectedSend || SelectedGet) return;
  // There is no panel value to put back, so Busy() is asked directly instead of through MayChange,
  // and Modified is set by hand below.
  if (SelectedScript->Busy()) {
    ShowWarning("The script " + SelectedScript->Name + " is running: it cannot be changed now.");
    return;
  }
  std::unique_ptr<TScriptCommand> command;
  if (receive)
    command = std::make_unique<TScriptGetCommand>();
  else
    command = std::make_unique<TScriptSendCommand>();
  // Ownership moves to the script; the returned pointer identifies the command in the tree.
  TScriptCommand* added = SelectedScript->AddCommand(std::move(command));
  list_.Modified = true;
  if (QTreeWidgetItem* node = NodeOf(SelectedScript)) AddCommandNode(node, added);
}

void TEditScriptFrm::SupprScriptCommandMnuClick() {
  // At most one of the two references is set. The cast gives both branches of the expression the
  // common base type.
  TScriptCommand* command = SelectedSend ? static_cast<TScriptCommand*>(SelectedSend) : SelectedGet;
  if (!command || !SelectedScript) return;
  if (SelectedScript->Busy()) {
    ShowWarning("The script " + SelectedScript->Name + " is running: it cannot be changed now.");
    return;
  }
  // The order is: find the node, drop the references, remove the command, delete the node. By the
  // time the tree moves to another node, no member refers to the removed command, and
  // ShowSelection can set the new selection.
  QTreeWidgetItem* node = NodeOf(command);
  SelectedSend = nullptr;
  SelectedGet = nullptr;
  SelectedScript->RemoveCommand(command);
  list_.Modified = true;
  delete node;
}

// Property editing -----------------------------------------------------------------------

void TEditScriptFrm::ScriptNameEditChange() {
  // Runs at each change of the text. The selection is tested before MayChange, which would
  // otherwise mark the list as modified for nothing.
  if (SelectedSend || SelectedGet || !MayChange()) return;
  SelectedScript->Name = FieldText(ScriptNameEdit);
  if (QTreeWidgetItem* node = NodeOf(SelectedScript)) node->setText(0, ScriptNameEdit->text());
}

void TEditScriptFrm::StateRadioGroupClick() {
  if (SelectedSend || SelectedGet || !MayChange()) return;
  // The signal comes from a click on one of the buttons, so one is checked and the id is 0, 1 or
  // 2, which fits the byte.
  SelectedScript->ScriptActivation = static_cast<uint8_t>(StateButtons->checkedId());
}

void TEditScriptFrm::SaveTransactionChkBxClick() {
  if (SelectedSend || SelectedGet || !MayChange()) return;
  SelectedScript->SaveTransaction = SaveTransactionChkBx->isChecked();
  // Clearing the box disables the file name and its button but keeps the name in the script, ready
  // for when the box is checked again.
  SaveTransactionFileEdit->setEnabled(SelectedScript->SaveTransaction);
  WatchTransactionFileBtn->setEnabled(SelectedScript->SaveTransaction);
}

void TEditScriptFrm::SaveTransactionFileEditChange() {
  if (SelectedSend || SelectedGet || !MayChange()) return;
  SelectedScript->SaveTransactionFile = PathText(SaveTransactionFileEdit);
}

void TEditScriptFrm::WatchTransactionFileBtnClick() {
  // The name is read from the field. Nothing is changed here, so MayChange is not asked.
  const std::string fileName = PathText(SaveTransactionFileEdit);
  if (!FileExists(fileName)) {
    ShowWarning("Unable to load the file.");
    return;
  }
  ShowTransactionFile(fileName);
}

void TEditScriptFrm::ShowTransactionFile(const std::string& fileName) {
  // The record is text the instrument sent: it is shown here, never handed to whatever
  // program the desktop would choose for its name.
  std::string bytes;
  // The whole file is read before the window is built, so a failed read shows just the warning.
  if (!ReadFileBytes(fileName, bytes)) {
    ShowWarning("Unable to load the file.");
    return;
  }
  // The viewer lives on the stack and is gone with its children when this method returns, so
  // RunViewer must not keep the reference.
  QDialog viewer(this);
  viewer.setObjectName("TransactionFileFrm");
  viewer.setWindowTitle(PathToQ(fileName));
  viewer.resize(560, 400);
  auto* layout = new QVBoxLayout(&viewer);
  auto* text = new QPlainTextEdit(&viewer);
  text->setObjectName("TransactionFileMemo");
  text->setReadOnly(true);
  text->setLineWrapMode(QPlainTextEdit::NoWrap);
  // Control bytes of the frames are shown as <xx>, as the serial trace shows them.
  std::string shown;
  // The byte is taken as unsigned: where plain char is signed, values from 0x80 up would be
  // negative and pass for control bytes.
  for (unsigned char c : bytes) {
    // Carriage returns are dropped, so CR LF gives a single line break. The bytes 02 41 0D 0A are
    // shown as "<02>A" and a new line.
    if (c == '\r') continue;
    if (c < 0x20 && c != '\n' && c != '\t')
      shown += "<" + ByteToHex(c) + ">";
    else
      shown += static_cast<char>(c);
  }
  text->setPlainText(TextToQ(shown));
  layout->addWidget(text);
  auto* close = new QPushButton("Close", &viewer);
  close->setObjectName("CloseBtn");
  connect(close, &QPushButton::clicked, &viewer, &QDialog::accept);
  layout->addWidget(close, 0, Qt::AlignRight);
  if (RunViewer)
    RunViewer(viewer);
  else
    viewer.exec();
}

void TEditScriptFrm::SndCmdEditChange() {
  if (!SelectedSend || !MayChange()) return;
  SelectedSend->Cmd = FieldText(SndCmdEdit);
  // The caption is asked again after Cmd is set, so the node follows the text as it is typed.
  if (QTreeWidgetItem* node = NodeOf(SelectedSend)) node->setText(0, ToQString(SelectedSend->GetCaption()));
}

void TEditScriptFrm::AddSTXETBChkBxClick() {
  if (!SelectedSend || !MayChange()) return;
  SelectedSend->IsSTXETB = AddSTXETBChkBx->isChecked();
}

void TEditScriptFrm::AddCheckSumChkBxClick() {
  if (!SelectedSend || !MayChange()) return;
  SelectedSend->IsCheckSum = AddCheckSumChkBx->isChecked();
}

void TEditScriptFrm::SndTimeOutEditChange() {
  if (!SelectedGet || !MayChange()) return;
  int32_t value = 0;
  // Text that is no integer, such as a field just emptied, stores the default while the field
  // keeps what was typed. A value of 12 stands for 1.2 seconds.
  SelectedGet->TimeOut = TryStrToInt(FromQString(SndTimeOutEdit->text()), value) ? value
                                                                               : TScriptGetCommand::kDefaultTimeOut;
}

void TEditScriptFrm::ETXETBTrameChkBxClick() {
  if (!SelectedGet || !MayChange()) return;
  SelectedGet->ETXETBTrame = ETXETBTrameChkBx->isChecked();
  AnalyseChecksumChkBx->setEnabled(SelectedGet->ETXETBTrame);
  // Without the frame format there is no checksum to analyse, so that option is cleared too and
  // stays clear if the frame box is checked again. setChecked does not emit clicked, so the field
  // is written here as well.
  if (!SelectedGet->ETXETBTrame) {
    AnalyseChecksumChkBx->setChecked(false);
    SelectedGet->AnalyseChecksum = false;
  }
}

void TEditScriptFrm::AnalyseChecksumChkBxClick() {
  if (!SelectedGet || !MayChange()) return;
  SelectedGet->AnalyseChecksum = AnalyseChecksumChkBx->isChecked();
}

void TEditScriptFrm::WaitEndOfTimeoutChkBxClick() {
  if (!SelectedGet || !MayChange()) return;
  SelectedGet->WaitEndOfTimeout = WaitEndOfTimeoutChkBx->isChecked();
}

void TEditScriptFrm::OkBtnClick() {
  std::string error;
  // The changes are in the list already. A file that cannot be written is said and the
  // editor stays open with them, so that the user can export the scripts or try again;
  // Cancel keeps them in the list, which is tried again when the program ends.
  if (!list_.SaveToFile(&error)) {
    ShowWarning(error);
    return;
  }
  accept();
}
