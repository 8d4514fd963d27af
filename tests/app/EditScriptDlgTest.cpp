// The script editor on the offscreen platform: its tree and pop-up menus, the property
// panels writing into the list's objects at once, the menu commands, the exchange files,
// the transaction viewer, OK and Cancel, and scripts that a run holds.
#include "EditScriptDlg.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include "AtomicFile.h"
#include "FileChoosers.h"
#include "TestSupport.h"
#include "UScripts.h"

namespace {

class EditScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(QApplication::instance(), nullptr);
    list.FileName = dir / "Scripts.lst";
    for (const char* name : {"Alpha", "Beta", "Gamma"}) {
      auto script = std::make_unique<TScript>();
      script->Name = name;
      list.Add(std::move(script));
    }
    auto send = std::make_unique<TScriptSendCommand>();
    send->Cmd = "VER";
    list.Items(0)->AddCommand(std::move(send));
    list.Items(0)->AddCommand(std::make_unique<TScriptSendCommand>());
    list.Items(0)->AddCommand(std::make_unique<TScriptGetCommand>());
    list.Modified = false;
    frm = std::make_unique<TEditScriptFrm>(list);
  }

  QTreeWidgetItem* Node(const void* object) const { return frm->NodeOf(object); }
  void Select(const void* object) { frm->ScriptsTreeView->setCurrentItem(Node(object)); }
  void Select(QTreeWidgetItem* item) { frm->ScriptsTreeView->setCurrentItem(item); }
  static void Type(QLineEdit* edit, const QString& text) { edit->setText(text); }
  void Choose(const std::string& file) {
    frm->RunFileDialog = [file](QFileDialog& dialog) {
      dialog.selectFile(QString::fromStdString(file));
      return true;
    };
  }
  QStringList Texts(const QTreeWidgetItem* parent) const {
    QStringList texts;
    for (int i = 0; i < parent->childCount(); ++i) texts << parent->child(i)->text(0);
    return texts;
  }

  TTempDir dir;
  TRecordingNotifier notifier;
  TScriptsList list;
  std::unique_ptr<TEditScriptFrm> frm;
};

TEST_F(EditScriptTest, TreeAndPopUpMenus) {
  EXPECT_EQ(frm->windowTitle(), "Scripts edition");
  ASSERT_NE(frm->RootNode, nullptr);
  EXPECT_EQ(frm->RootNode->text(0), "Scripts list");
  EXPECT_TRUE(frm->RootNode->isExpanded());
  EXPECT_EQ(Texts(frm->RootNode), (QStringList{"Alpha", "Beta", "Gamma"}));
  EXPECT_EQ(Texts(Node(list.Items(0))), (QStringList{"Send VER", "Send <empty>", "Reception"}));

  EXPECT_EQ(frm->ScriptsTreeViewMouseDown(QPoint(-1, -1), false), nullptr);  // nothing selected
  Select(frm->RootNode);
  EXPECT_EQ(frm->ScriptsTreeViewMouseDown(QPoint(-1, -1), false), frm->Scr_MainItemPopupMenu);
  Select(list.Items(1));
  EXPECT_EQ(frm->ScriptsTreeViewMouseDown(QPoint(-1, -1), false), frm->Scr_ScrItemPopupMenu);
  Select(list.Items(0)->Items(2));
  EXPECT_EQ(frm->ScriptsTreeViewMouseDown(QPoint(-1, -1), false), frm->Scr_CmdItemPopupMenu);
  QStringList items;
  for (QAction* a : frm->Scr_ScrItemPopupMenu->actions()) items << (a->isSeparator() ? "-" : a->text());
  EXPECT_EQ(items, (QStringList{"Remove the script", "Export the script...", "-", "Add a SEND command",
                                "Add a RECEIVE command"}));
}

TEST_F(EditScriptTest, PanelsWriteIntoTheSelectedObjectsAtOnce) {
  TScript* alpha = list.Items(0);
  Select(alpha);
  EXPECT_EQ(frm->SelectedScript, alpha);
  EXPECT_TRUE(frm->ScriptPropertyPanel->isVisibleTo(frm.get()));
  EXPECT_FALSE(frm->ScriptSendCommandPropertyPanel->isVisibleTo(frm.get()));
  EXPECT_FALSE(frm->SaveTransactionFileEdit->isEnabled());
  Type(frm->ScriptNameEdit, "Clock, 100%");
  EXPECT_EQ(alpha->Name, "Clock, 100%");
  EXPECT_EQ(Node(alpha)->text(0), "Clock, 100%");
  frm->StateButtons->button(1)->click();
  EXPECT_EQ(alpha->ScriptActivation, saOnce);
  frm->SaveTransactionChkBx->click();
  EXPECT_TRUE(alpha->SaveTransaction);
  EXPECT_TRUE(frm->SaveTransactionFileEdit->isEnabled());
  EXPECT_TRUE(frm->WatchTransactionFileBtn->isEnabled());
  Type(frm->SaveTransactionFileEdit, "log.txt");
  EXPECT_EQ(alpha->SaveTransactionFile, "log.txt");
  EXPECT_TRUE(list.Modified);

  auto* send = static_cast<TScriptSendCommand*>(alpha->Items(1));
  Select(send);
  EXPECT_EQ(frm->SelectedScript, alpha);
  EXPECT_EQ(frm->SelectedSend, send);
  EXPECT_FALSE(frm->ScriptPropertyPanel->isVisibleTo(frm.get()));
  EXPECT_TRUE(frm->ScriptSendCommandPropertyPanel->isVisibleTo(frm.get()));
  Type(frm->SndCmdEdit, "%DATEPC");
  EXPECT_EQ(send->Cmd, "%DATEPC");
  EXPECT_EQ(Node(send)->text(0), "Send %DATEPC");
  frm->AddSTXETBChkBx->click();
  frm->AddCheckSumChkBx->click();
  EXPECT_FALSE(send->IsSTXETB);
  EXPECT_FALSE(send->IsCheckSum);

  auto* get = static_cast<TScriptGetCommand*>(alpha->Items(2));
  Select(get);
  EXPECT_EQ(frm->SelectedGet, get);
  EXPECT_EQ(frm->SndTimeOutEdit->text(), "10");
  Type(frm->SndTimeOutEdit, "25");
  EXPECT_EQ(get->TimeOut, 25);
  Type(frm->SndTimeOutEdit, "abc");
  EXPECT_EQ(get->TimeOut, 10);
  // Unticking the frame turns checksum analysis off; ticking it again leaves it off.
  frm->ETXETBTrameChkBx->click();
  EXPECT_FALSE(get->ETXETBTrame);
  EXPECT_FALSE(get->AnalyseChecksum);
  EXPECT_FALSE(frm->AnalyseChecksumChkBx->isChecked());
  EXPECT_FALSE(frm->AnalyseChecksumChkBx->isEnabled());
  frm->ETXETBTrameChkBx->click();
  EXPECT_TRUE(get->ETXETBTrame);
  EXPECT_TRUE(frm->AnalyseChecksumChkBx->isEnabled());
  EXPECT_FALSE(frm->AnalyseChecksumChkBx->isChecked());
  EXPECT_FALSE(get->AnalyseChecksum);
  frm->WaitEndOfTimeoutChkBx->click();
  EXPECT_TRUE(get->WaitEndOfTimeout);

  // Coming back to the script shows it as it now is.
  Select(alpha);
  EXPECT_EQ(frm->ScriptNameEdit->text(), "Clock, 100%");
  EXPECT_TRUE(frm->StateButtons->button(1)->isChecked());
  EXPECT_EQ(frm->SelectedGet, nullptr);
}

TEST_F(EditScriptTest, MenuCommandsAndCancelKeepTheChangesWithoutWritingTheFile) {
  frm->NewScriptMnuClick();
  ASSERT_EQ(list.Count(), 4);
  TScript* added = list.Items(3);
  EXPECT_EQ(added->Name, "Script 4");
  EXPECT_EQ(added->ScriptActivation, saActive);
  EXPECT_EQ(added->SaveTransactionFile, "ScriptResult.txt");
  EXPECT_EQ(Texts(frm->RootNode).last(), "Script 4");
  EXPECT_EQ(frm->ScriptsTreeView->currentItem(), nullptr);  // not selected

  Select(added);
  frm->AddSendCommandMnu->trigger();
  frm->AddReceiveCommandMnu->trigger();
  ASSERT_EQ(added->Count(), 2);
  EXPECT_EQ(Texts(Node(added)), (QStringList{"Send <empty>", "Reception"}));
  Select(added->Items(0));
  frm->SupprScriptCommandMnu->trigger();
  ASSERT_EQ(added->Count(), 1);
  EXPECT_EQ(added->Items(0)->TypeCmd, ctReceive);
  EXPECT_EQ(Texts(Node(added)), QStringList{"Reception"});

  TScript* beta = list.Items(1);
  Select(beta);
  frm->SupprScriptMnu->trigger();
  EXPECT_EQ(list.IndexOf(beta), -1);
  EXPECT_EQ(Texts(frm->RootNode), (QStringList{"Alpha", "Gamma", "Script 4"}));
  frm->CancelBtn->click();
  EXPECT_EQ(frm->result(), QDialog::Rejected);
  EXPECT_EQ(list.Count(), 3);
  EXPECT_TRUE(list.Modified);  // written when the program ends
  EXPECT_FALSE(FileExists(dir / "Scripts.lst"));
  EXPECT_TRUE(notifier.boxes.empty());
}

TEST_F(EditScriptTest, OkWritesTheList) {
  Select(list.Items(2));
  frm->SupprScriptMnu->trigger();
  frm->OKBtn->click();
  EXPECT_EQ(frm->result(), QDialog::Accepted);
  TScriptsList saved;
  ASSERT_TRUE(saved.LoadFromFile(dir / "Scripts.lst"));
  ASSERT_EQ(saved.Count(), 2);
  EXPECT_EQ(saved.Items(1)->Name, "Beta");
  EXPECT_FALSE(list.Modified);
}

TEST_F(EditScriptTest, AnImportedScriptNeverKeepsOkFromWritingTheUsersOtherChanges) {
  using namespace std::string_literals;
  // A lone CR and a NUL are read from a "*.sca" as they stand: OK writes them back with
  // everything else.
  WriteFile(dir / "odd.sca", "[Def]\r\nCount=1\r\nName=Odd\rone\r\n[DefCmd0]\r\nTypeCmd=1\r\nCmd=A\0B\rC\r\n"s);
  Choose(dir / "odd.sca");
  frm->ImportScriptMnu->trigger();
  Select(list.Items(1));
  Type(frm->ScriptNameEdit, "Beta changed");
  frm->OKBtn->click();
  EXPECT_TRUE(notifier.boxes.empty());
  TScriptsList saved;
  ASSERT_TRUE(saved.LoadFromFile(dir / "Scripts.lst"));
  ASSERT_EQ(saved.Count(), 4);
  EXPECT_EQ(saved.Items(1)->Name, "Beta changed");
  EXPECT_EQ(saved.Items(3)->Name, "Odd\rone");
  EXPECT_EQ(static_cast<TScriptSendCommand*>(saved.Items(3)->Items(0))->Cmd, "A\0B\rC"s);

  // A value the file cannot hold (a line break set in the list itself) is said by OK, the
  // rest is written, and the editor stays open so that it can be mended.
  list.Items(2)->Name = "Gam\nma";
  TEditScriptFrm again(list);
  again.ScriptsTreeView->setCurrentItem(again.NodeOf(list.Items(0)));
  again.ScriptNameEdit->setText("Alpha changed");
  again.OKBtn->click();
  ASSERT_EQ(notifier.Texts("warning").size(), 1u);
  EXPECT_NE(notifier.Texts("warning")[0].find("[Scr2] Name"), std::string::npos);
  EXPECT_NE(again.result(), QDialog::Accepted);
  TScriptsList rest;
  ASSERT_TRUE(rest.LoadFromFile(dir / "Scripts.lst"));
  ASSERT_EQ(rest.Count(), 4);
  EXPECT_EQ(rest.Items(0)->Name, "Alpha changed");
  EXPECT_EQ(rest.Items(2)->Name, "");
  EXPECT_EQ(rest.Items(3)->Name, "Odd\rone");
  again.ScriptsTreeView->setCurrentItem(again.NodeOf(list.Items(2)));
  again.ScriptNameEdit->setText("Gamma mended");
  again.OKBtn->click();
  EXPECT_EQ(again.result(), QDialog::Accepted);
  EXPECT_EQ(notifier.Texts("warning").size(), 1u);
}

// A list that cannot be written (a read-only install, a folder gone): OK says why and the
// editor stays open with every edit, so the user can export the scripts or try again.
TEST_F(EditScriptTest, OkThatCannotWriteTheListKeepsTheEditorOpenWithItsEdits) {
  const struct {
    const char* what;
    std::function<std::string(const TTempDir&)> place;
  } cases[] = {
      {"folder missing", [](const TTempDir& d) { return d / "gone/Scripts.lst"; }},
      {"a folder in the file's place",
       [](const TTempDir& d) {
         std::filesystem::create_directories(d / "busy/Scripts.lst");
         return d / "busy/Scripts.lst";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    notifier.boxes.clear();
    list.FileName = c.place(dir);
    TEditScriptFrm editor(list);
    const int before = list.Count();
    editor.ScriptsTreeView->setCurrentItem(editor.RootNode);
    editor.NewScriptMnu->trigger();
    editor.OKBtn->click();
    ASSERT_EQ(notifier.Texts("warning").size(), 1u);
    EXPECT_NE(notifier.Texts("warning")[0].find("Unable to"), std::string::npos);
    EXPECT_NE(editor.result(), QDialog::Accepted);
    EXPECT_EQ(list.Count(), before + 1);
    EXPECT_EQ(editor.RootNode->childCount(), before + 1);
    // Somewhere it can be written, the same OK closes the editor.
    list.FileName = dir / "Scripts.lst";
    editor.OKBtn->click();
    EXPECT_EQ(editor.result(), QDialog::Accepted);
    TScriptsList saved;
    ASSERT_TRUE(saved.LoadFromFile(dir / "Scripts.lst"));
    EXPECT_EQ(saved.Count(), before + 1);
  }
}

// The one-line fields are lines of the script file: the line breaks of a text typed, pasted
// or set become one space between words, and go at its ends, so "VER" pasted with its CR LF
// is sent as "VER" and two pasted lines keep their words apart.
// Selecting a script and a command, then OK, writes their texts back with the bytes they had,
// also bytes that Windows-1252 leaves undefined.
TEST_F(EditScriptTest, TextsNobodyChangedKeepTheirBytes) {
  TScript* alpha = list.Items(0);
  auto* send = static_cast<TScriptSendCommand*>(alpha->Items(0));
  alpha->Name = "Clock \x81\xB0";
  send->Cmd = "AT\x8D\x90Z";
  frm = std::make_unique<TEditScriptFrm>(list);
  Select(alpha);
  Select(send);
  Type(frm->SndCmdEdit, frm->SndCmdEdit->text() + "1");
  Type(frm->SndCmdEdit, frm->SndCmdEdit->text().chopped(1));  // and undone
  Select(alpha);
  frm->OkBtnClick();
  EXPECT_EQ(alpha->Name, "Clock \x81\xB0");
  EXPECT_EQ(send->Cmd, "AT\x8D\x90Z");
  TScriptsList read;
  ASSERT_TRUE(read.LoadFromFile(list.FileName));
  EXPECT_EQ(read.Items(0)->Name, "Clock \x81\xB0");
  EXPECT_EQ(static_cast<TScriptSendCommand*>(read.Items(0)->Items(0))->Cmd, "AT\x8D\x90Z");
}

TEST_F(EditScriptTest, OneLineFieldsTurnLineBreaksIntoASpaceAsTheyAreEntered) {
  TScript* alpha = list.Items(0);
  auto* send = static_cast<TScriptSendCommand*>(alpha->Items(0));
  auto* get = static_cast<TScriptGetCommand*>(alpha->Items(2));
  alpha->SaveTransaction = true;
  const struct {
    const char* what;
    const void* select;
    QLineEdit* TEditScriptFrm::*field;
    std::function<std::string()> stored;
  } fields[] = {
      {"command", send, &TEditScriptFrm::SndCmdEdit, [send] { return send->Cmd; }},
      {"script name", alpha, &TEditScriptFrm::ScriptNameEdit, [alpha] { return alpha->Name; }},
      {"transaction file", alpha, &TEditScriptFrm::SaveTransactionFileEdit,
       [alpha] { return alpha->SaveTransactionFile; }},
      {"time-out", get, &TEditScriptFrm::SndTimeOutEdit, [get] { return std::to_string(get->TimeOut); }},
  };
  const struct {
    const char* how;
    std::function<void(QLineEdit*, const QString&)> enter;
  } ways[] = {
      {"set", [](QLineEdit* e, const QString& t) { e->setText(t); }},
      {"typed at the end", [](QLineEdit* e, const QString& t) { e->clear(); e->insert(t); }},
      {"pasted",
       [](QLineEdit* e, const QString& t) {
         e->clear();
         QApplication::clipboard()->setText(t);
         e->paste();
       }},
  };
  const struct {
    QString entered, shown;
  } texts[] = {
      {"Line one\nLine two", "Line one Line two"},
      {"1\r\n2\n", "1 2"},
      {"a\r\r\n\nb", "a b"},
      {"\r\nVER\r\n", "VER"},
      {"\n\r\n", ""},
      {"\r\n12\r\n", "12"},
  };
  for (const auto& f : fields) {
    const bool number = f.field == &TEditScriptFrm::SndTimeOutEdit;
    for (const auto& w : ways) {
      for (const auto& t : texts) {
        SCOPED_TRACE(std::string(f.what) + ", " + w.how + ", " + t.entered.toStdString());
        if (number && t.shown != "12") continue;  // a number holds no words
        Select(f.select);
        QLineEdit* edit = frm.get()->*f.field;
        w.enter(edit, t.entered);
        EXPECT_EQ(edit->text(), t.shown);
        EXPECT_EQ(f.stored(), t.shown.toStdString());
      }
      if (number) continue;
      // Typed into the middle of a value: the rest stays where it was, the cursor after it.
      QLineEdit* edit = frm.get()->*f.field;
      edit->setText("12");
      edit->setCursorPosition(1);
      edit->insert("\r\n3");
      EXPECT_EQ(edit->text(), "1 32");
      EXPECT_EQ(edit->cursorPosition(), 3);
      EXPECT_EQ(f.stored(), "1 32");
    }
  }
  EXPECT_EQ(Node(send)->text(0), "Send 1 32");
  EXPECT_TRUE(notifier.boxes.empty());
}

TEST_F(EditScriptTest, ExportReplacesTheFileAndImportAppendsAndRebuildsTheTree) {
  WriteFile(dir / "old.sca", "[Stale]\r\nKey=1\r\n");
  Select(list.Items(0));
  Choose(dir / "old.sca");
  frm->ExportScriptMnu->trigger();
  const std::string text = ReadFile(dir / "old.sca");
  EXPECT_EQ(text.find("Stale"), std::string::npos);
  EXPECT_EQ(text.rfind("[Def]\r\nCount=3\r\nName=Alpha\r\n", 0), 0u);

  Choose(dir / "old.sca");
  frm->ImportScriptMnu->trigger();
  ASSERT_EQ(list.Count(), 4);
  EXPECT_EQ(list.Items(3)->Name, "Alpha");
  EXPECT_EQ(Texts(frm->RootNode), (QStringList{"Alpha", "Beta", "Gamma", "Alpha"}));
  EXPECT_EQ(Texts(Node(list.Items(3))), (QStringList{"Send VER", "Send <empty>", "Reception"}));
  EXPECT_EQ(frm->SelectedScript, nullptr);

  Choose(dir / "none.sca");
  frm->ImportScriptMnu->trigger();
  EXPECT_EQ(list.Count(), 4);
  EXPECT_EQ(frm->ImportScriptDialog->defaultSuffix(), "sca");
  EXPECT_EQ(frm->ExportScriptDialog->nameFilters(), QStringList{"ZOLTWin script files (*.sca)"});
}

// The commands of the pop-up menus also stand in a menu bar, shown without a right click and
// enabled when the selection lets them act; export and import work from there.
TEST_F(EditScriptTest, MenuBarShowsTheCommandsWithoutARightClick) {
  frm->show();
  ASSERT_TRUE(frm->ScriptsMenuBar->isVisible());
  auto captions = [](const QList<QAction*>& actions) {
    QStringList texts;
    for (QAction* a : actions) texts << (a->isSeparator() ? "-" : a->text());
    return texts;
  };
  EXPECT_EQ(captions(frm->ScriptsMenuBar->actions()), (QStringList{"&Script", "&Command"}));
  EXPECT_EQ(captions(frm->ScriptMnu->actions()),
            (QStringList{"New script", "Import a script...", "Export the script...", "-", "Remove the script"}));
  EXPECT_EQ(captions(frm->CommandMnu->actions()),
            (QStringList{"Add a SEND command", "Add a RECEIVE command", "-", "Suppress"}));

  const std::vector<QAction*> commands = {frm->NewScriptMnu,      frm->ImportScriptMnu,      frm->ExportScriptMnu,
                                          frm->SupprScriptMnu,    frm->AddSendCommandMnu,    frm->AddReceiveCommandMnu,
                                          frm->SupprScriptCommandMnu};
  auto enabled = [&] {
    std::vector<bool> on;
    for (QAction* a : commands) on.push_back(a->isEnabled());
    return on;
  };
  EXPECT_EQ(enabled(), (std::vector<bool>{true, true, false, false, false, false, false}));  // nothing selected
  struct Case {
    QTreeWidgetItem* node;
    std::vector<bool> on;
  } cases[] = {
      {frm->RootNode, {true, true, false, false, false, false, false}},
      {Node(list.Items(1)), {true, true, true, true, true, true, false}},
      {Node(list.Items(0)->Items(2)), {true, true, true, false, false, false, true}},
  };
  for (const Case& c : cases) {
    Select(c.node);
    EXPECT_EQ(enabled(), c.on) << c.node->text(0).toStdString();
  }

  auto item = [&](QMenu* menu, const QString& caption) -> QAction* {
    for (QAction* a : menu->actions())
      if (a->text() == caption) return a;
    return nullptr;
  };
  Select(list.Items(1));
  Choose(dir / "beta.sca");
  ASSERT_NE(item(frm->ScriptMnu, "Export the script..."), nullptr);
  item(frm->ScriptMnu, "Export the script...")->trigger();
  EXPECT_EQ(ReadFile(dir / "beta.sca").rfind("[Def]\r\nCount=0\r\nName=Beta\r\n", 0), 0u);
  item(frm->ScriptMnu, "Import a script...")->trigger();
  ASSERT_EQ(list.Count(), 4);
  EXPECT_EQ(list.Items(3)->Name, "Beta");
  EXPECT_EQ(Texts(frm->RootNode), (QStringList{"Alpha", "Beta", "Gamma", "Beta"}));
  // The rebuilt tree has no selection: the commands that need one are off again.
  EXPECT_EQ(enabled(), (std::vector<bool>{true, true, false, false, false, false, false}));
}

TEST_F(EditScriptTest, TransactionFileIsShownReadOnlyAndAMissingOneIsSaid) {
  TScript* alpha = list.Items(0);
  alpha->SaveTransaction = true;
  alpha->SaveTransactionFile = dir / "missing.txt";
  Select(alpha);
  int shown = 0;
  QString content;
  bool readOnly = false;
  frm->RunViewer = [&](QDialog& viewer) {
    ++shown;
    auto* memo = viewer.findChild<QPlainTextEdit*>("TransactionFileMemo");
    ASSERT_NE(memo, nullptr);
    content = memo->toPlainText();
    readOnly = memo->isReadOnly();
  };
  frm->WatchTransactionFileBtn->click();
  EXPECT_EQ(notifier.Texts("warning"), std::vector<std::string>{"Unable to load the file."});
  EXPECT_EQ(shown, 0);

  WriteFile(dir / "result.txt", "15/03/2023,13:00:00,Reply: \x02OK\x17\r\n");
  Type(frm->SaveTransactionFileEdit, QString::fromStdString(dir / "result.txt"));
  frm->WatchTransactionFileBtn->click();
  EXPECT_EQ(shown, 1);
  EXPECT_TRUE(readOnly);
  EXPECT_EQ(content, "15/03/2023,13:00:00,Reply: <02>OK<17>\n");
}

// A folder whose name holds accents: the exported script, the imported one and the
// transaction file are at exactly the chosen path, and nothing else is created.
TEST_F(EditScriptTest, ExchangeAndTransactionFilesInAnAccentedFolder) {
  const std::string root = dir / "root", folder = root + "/" + kAccentedFolderName;
  std::filesystem::create_directories(folder);
  Select(list.Items(0));
  Choose(folder + "/Alpha.sca");
  frm->ExportScriptMnu->trigger();
  EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"Alpha.sca"});

  Choose(folder + "/Alpha.sca");
  frm->ImportScriptMnu->trigger();
  ASSERT_EQ(list.Count(), 4);
  EXPECT_EQ(list.Items(3)->Name, "Alpha");

  // The transaction file named in the field is the file the runs write and the viewer shows.
  TScript* alpha = list.Items(0);
  alpha->SaveTransaction = true;
  Select(alpha);
  const std::string result = folder + "/result.txt";
  Type(frm->SaveTransactionFileEdit, QString::fromStdString(result));
  EXPECT_EQ(alpha->SaveTransactionFile, result);
  WriteFile(alpha->SaveTransactionFile, "Reply: OK\r\n");
  QString title;
  frm->RunViewer = [&](QDialog& viewer) { title = viewer.windowTitle(); };
  frm->WatchTransactionFileBtn->click();
  EXPECT_EQ(title, QString::fromStdString(result));
  EXPECT_TRUE(notifier.boxes.empty());
  // Shown again as it was typed.
  Select(list.Items(1));
  Select(alpha);
  EXPECT_EQ(frm->SaveTransactionFileEdit->text(), QString::fromStdString(result));

  EXPECT_EQ(FolderEntries(root), std::vector<std::string>{kAccentedFolderName});
  EXPECT_EQ(FolderEntries(folder), (std::vector<std::string>{"Alpha.sca", "result.txt"}));
}

// A transaction file named on a Windows workstation (a Windows-1252 byte in its name) is
// shown as that text, "Edit..." opens that very file, and the name is written back as it was.
TEST_F(EditScriptTest, ATransactionFileNameThatIsNotUtf8IsShownOpenedAndKept) {
  TScript* alpha = list.Items(0);
  alpha->SaveTransaction = true;
  const std::string name = dir / "R\xE9sultat.txt";
  alpha->SaveTransactionFile = name;
  WriteFile(name, "Reply: OK\r\n");
  Select(alpha);
  EXPECT_EQ(frm->SaveTransactionFileEdit->text(), QString::fromStdString(dir / "R\u00E9sultat.txt"));
  QString content;
  frm->RunViewer = [&](QDialog& viewer) {
    content = viewer.findChild<QPlainTextEdit*>("TransactionFileMemo")->toPlainText();
  };
  frm->WatchTransactionFileBtn->click();
  EXPECT_TRUE(notifier.boxes.empty());
  EXPECT_EQ(content, "Reply: OK\n");
  Select(list.Items(1));
  Select(alpha);
  frm->OKBtn->click();
  TScriptsList saved;
  ASSERT_TRUE(saved.LoadFromFile(dir / "Scripts.lst"));
  EXPECT_EQ(saved.Items(0)->SaveTransactionFile, name);
  // Typed over, the name is the text shown, in the system's spelling.
  Select(alpha);
  Type(frm->SaveTransactionFileEdit, QString::fromStdString(dir / "R\u00E9sultat 2.txt"));
  EXPECT_EQ(alpha->SaveTransactionFile, dir / "R\xC3\xA9sultat 2.txt");
}

TEST_F(EditScriptTest, AScriptThatARunHoldsCanBeNeitherChangedNorRemoved) {
  TScript* alpha = list.Items(0);
  Select(alpha);
  // The download queues the script while the editor is open.
  std::shared_ptr<void> run = alpha->RunToken();
  Type(frm->ScriptNameEdit, "X");
  EXPECT_EQ(alpha->Name, "Alpha");
  EXPECT_EQ(frm->ScriptNameEdit->text(), "Alpha");
  EXPECT_FALSE(frm->ScriptPropertyPanel->isEnabled());
  frm->SupprScriptMnu->trigger();
  EXPECT_EQ(list.IndexOf(alpha), 0);
  frm->AddSendCommandMnu->trigger();
  EXPECT_EQ(alpha->Count(), 3);
  Select(alpha->Items(0));
  EXPECT_FALSE(frm->ScriptSendCommandPropertyPanel->isEnabled());
  frm->SupprScriptCommandMnu->trigger();
  EXPECT_EQ(alpha->Count(), 3);
  EXPECT_EQ(notifier.Texts("warning"),
            (std::vector<std::string>{"The script Alpha is running: it cannot be changed now.",
                                      "The script Alpha is running: it cannot be removed now.",
                                      "The script Alpha is running: it cannot be changed now.",
                                      "The script Alpha is running: it cannot be changed now."}));

  // Once the run is over the script is free again.
  run.reset();
  Select(alpha);
  EXPECT_TRUE(frm->ScriptPropertyPanel->isEnabled());
  frm->SupprScriptMnu->trigger();
  EXPECT_EQ(list.IndexOf(alpha), -1);
}

}  // namespace
