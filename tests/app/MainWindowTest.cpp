// The main window on the offscreen platform: its menus and tool bars, the commands while a
// transmission runs, a sample file opened, listed, sorted, trimmed and saved, the exports,
// closing, the window state at the next start, the command line and the version text.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include "K7Builder.h"
#include "ScnListAccess.h"
#include <QtCharts/QChartView>
#include <cstdlib>
#include <random>
#include <set>
#include <stdexcept>

#include "AtomicFile.h"
#include "CommandLine.h"
#include "EditScriptDlg.h"
#include "IniFiles.h"
#include "TRegistryStore.h"
#include "TestProbe.h"
#include "TestSupport.h"
#include "UK7File.h"
#include "UEditStaParams.h"
#include "UK7View.h"
#include "UUtils.h"
#include "UNumbers.h"
#include "UStatusConfig.h"
#include "UUtils.h"
#include "UVersionInfo.h"
#include "UZOLT.h"
#include "ZOLT_Win.h"

namespace {

const std::string kKey = "SOFTWARE\\QUARN Ovrance\\ZOLT Win";
const std::string kSamples = std::string(ZOLT_SOURCE_DIR) + "/data/samples/";

void EnsureApplication() {
  ASSERT_NE(QApplication::instance(), nullptr);
}

std::vector<std::pair<QString, QString>> Items(const QMenu* menu) {
  std::vector<std::pair<QString, QString>> items;
  for (const QAction* a : menu->actions())
    items.emplace_back(a->objectName(), a->isSeparator() ? "-" : a->text());
  return items;
}

using P = std::pair<QString, QString>;

// A window-state store whose writes all fail.
class TBrokenStore : public TIniFile {
 public:
  using TIniFile::TIniFile;
  void WriteString(const std::string&, const std::string&, const std::string&) override {
    throw EIniFileError("the registry file cannot be replaced");
  }
};

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApplication();
    savedCwd_ = GetCurrentDir();
    savedSeparator_ = DecimalSeparator;
    ASSERT_EQ(::chdir(cwd_.Path().c_str()), 0);
    SetCommandLine({program_ / "zolt"});
    ASSERT_TRUE(TRegistryStore().WriteString(kKey, "PARDirectory", CopyShippedPar(cwd_ / "Par")));
    context_ = std::make_unique<TZOLT>(program_.Path() + "/");
  }
  void TearDown() override {
    context_.reset();
    TRegistryStore().DeleteKey(kKey);
    SetCommandLine(std::vector<std::string>{});
    DecimalSeparator = savedSeparator_;
    ASSERT_EQ(::chdir(savedCwd_.c_str()), 0);
  }

  // Puts a test plug-in into the plug-ins folder beside the program and makes the
  // application context anew, which finds it there.
  void InstallPlugIn(const std::string& name) {
    ASSERT_EQ(::mkdir((program_ / "PlugIns").c_str(), 0755), 0);
    WriteFile(program_ / ("PlugIns/" + name), ReadFile(std::string(ZOLT_TEST_PLUGINS_DIR) + "/" + name));
    context_.reset();
    context_ = std::make_unique<TZOLT>(program_.Path() + "/");
  }
  std::unique_ptr<TZOLTFrm> MakeWindow() {
    auto window = std::make_unique<TZOLTFrm>();
    window->show();
    return window;
  }
  std::string CopySample(const std::string& name) {
    const std::string target = cwd_ / name;
    WriteFile(target, ReadFile(kSamples + name));
    return target;
  }
  static void ChooseOnce(TZOLTFrm& w, const std::string& file, int* calls = nullptr) {
    w.RunFileDialog = [file, calls](QFileDialog& dialog) {
      if (calls) ++*calls;
      dialog.selectFile(QString::fromStdString(file));
      return true;
    };
  }
  static int ExpectedRows(const TZOLTFrm& w) {
    int rows = 0;
    for (const auto& e : w.K7->Events.Items) rows += ScnListShowsEvent(*e, w.ShowINIEvt, w.ShowScnError);
    return rows;
  }
  static const TEvenement* RecordOfRow(const TZOLTFrm& w, int row) {
    return w.K7->Events[ScnRow(w.ScnListView, row)->data(0, Qt::UserRole).toInt()];
  }

  TTempDir cwd_, program_;
  TRecordingNotifier notifier_;
  std::unique_ptr<TZOLT> context_;

 private:
  std::string savedCwd_;
  char savedSeparator_ = '.';
};

}  // namespace

TEST_F(MainWindowTest, MenusToolBarsAndComponents) {
  auto w = MakeWindow();
  EXPECT_EQ(w->objectName(), "ZOLTFrm");
  EXPECT_EQ(w->windowTitle(), "ZOLT Win");
  EXPECT_EQ(ZOLTFrm, w.get());

  EXPECT_EQ(Items(w->FileMnu), (std::vector<P>{{"OpenMnu", "&Open..."},
                                               {"SaveMnu", "Save"},
                                               {"SaveAsMnu", "Save as..."},
                                               {"N5", "-"},
                                               {"ConvertirASCIIMnu", "Convert in ASCII..."},
                                               {"FusionnerK7Mnu", "Merge the K7 files..."},
                                               {"N2", "-"},
                                               {"ImportFromPalmMnu", "Import from Palm..."},
                                               {"N1", "-"},
                                               {"QuitterMnu", "&Quit"}}));
  EXPECT_EQ(Items(w->ToolsMnu), (std::vector<P>{{"ConnecterMnu", "Connect / Disconnect"},
                                                {"HistoriqueTransMnu", "Transmissions historic..."},
                                                {"N4", "-"},
                                                {"VisuParamMnu", "Parameters edition..."},
                                                {"ConvertMnu", "Conversion tools..."},
                                                {"ScriptsEditMnu", "Scripts edition..."},
                                                {"DEBUGInfoK7Mnu", "K7 information..."},
                                                {"DEBUGInfoInsMnu", "Instrument information..."},
                                                {"Nouveau1", "-"},
                                                {"GenConfigurationMnu", "General setup"}}));
  EXPECT_EQ(Items(w->MesureMnu),
            (std::vector<P>{{"SupprimerSelectionMnu", "Delete the measurements"},
                            {"WatchMesDetailsMnu", "Measurement detail..."},
                            {"EnregisterASCIIMnu", "Save the ASCII files"},
                            {"N3", "-"},
                            {"InformationsScnariosMnu", "Information about the scenarios..."}}));
  EXPECT_TRUE(w->TraitementsMnu->actions().isEmpty());
  EXPECT_EQ(Items(w->HelpMnu), (std::vector<P>{{"IndexMnu", "Help &Summary"}, {"AboutMnu", "&About..."}}));
  EXPECT_EQ(Items(w->EvtItemPopupMenu),
            (std::vector<P>{{"WatchDetailsMnu", "See details"}, {"SupprimerEvtTab", "&Suppress"}}));
  EXPECT_EQ(w->EvtItemPopupMenu->defaultAction(), w->WatchDetailsMnu);
  EXPECT_EQ(Items(w->ToolBarMnu), (std::vector<P>{{"SeeEtiquettesTextMnu", "Text labels"}}));
  EXPECT_EQ(w->OpenMnu->shortcut(), QKeySequence("Ctrl+O"));
  EXPECT_EQ(w->SaveMnu->shortcut(), QKeySequence("Ctrl+S"));
  EXPECT_EQ(w->IndexMnu->shortcut(), QKeySequence("F1"));

  // The main menu is a row of buttons dropping the menus down; Processing waits for a plug-in.
  std::vector<P> menuButtons;
  for (QToolButton* b : w->MainMenuToolBar->findChildren<QToolButton*>())
    menuButtons.emplace_back(b->objectName(), b->menu() ? b->menu()->objectName() : "");
  EXPECT_EQ(menuButtons, (std::vector<P>{{"FileMnuBtn", "FileMnu"},
                                         {"ToolsMnuBtn", "ToolsMnu"},
                                         {"MesureMnuBtn", "MesureMnu"},
                                         {"TraitementsMnuBtn", "TraitementsMnu"},
                                         {"HelpMnuBtn", "HelpMnu"}}));
  EXPECT_EQ(w->FileMnuBtn->text(), "&File");
  EXPECT_EQ(w->TraitementsMnuBtn->text(), "&Processing");
  EXPECT_FALSE(w->TraitementsMnuBtn->isVisible());
  EXPECT_TRUE(w->HelpMnuBtn->isVisible());

  std::vector<std::tuple<QString, QString, QString>> buttons;
  for (QToolButton* b : w->UpToolBar->findChildren<QToolButton*>())
    buttons.emplace_back(b->objectName(), b->text(), b->toolTip());
  EXPECT_EQ(buttons, (std::vector<std::tuple<QString, QString, QString>>{
                         {"OuvrirFichierBtn", "Open", "Open a K7 file"},
                         {"EnregistrerFichierBtn", "Save", "Save the K7 file"},
                         {"PalmBtn", "Palm", ""},
                         {"SaveAsciiBtn", "ASCII", "Save the ASCII files"},
                         {"WriteParamBtn", "Wrt Param.", "Save the parameters file"},
                         {"VisuParametersBtn", "Parameters", "Parameters edition"},
                         {"ConfigBtn", "Configuration", "General configuration"},
                         {"ConnectBtn", "Connect", "Connect the link"},
                         {"StopTransBtn", "Stop", "End the communication"}}));
  EXPECT_TRUE(w->ConnectBtn->isCheckable());
  EXPECT_EQ(w->OuvrirFichierBtn->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
  EXPECT_TRUE(w->SeeEtiquettesTextMnu->isChecked());
  w->SeeEtiquettesTextMnu->trigger();
  EXPECT_FALSE(w->ShowToolBarCaption());
  EXPECT_FALSE(w->SeeEtiquettesTextMnu->isChecked());
  EXPECT_EQ(w->OuvrirFichierBtn->toolButtonStyle(), Qt::ToolButtonIconOnly);

  // Expert items show only in expert mode.
  for (QAction* a :
       {w->ScriptsEditMnu, w->DEBUGInfoK7Mnu, w->DEBUGInfoInsMnu, w->N3, w->InformationsScnariosMnu})
    EXPECT_FALSE(a->isVisible()) << a->objectName().toStdString();
  w->SetModeExpert(true);
  for (QAction* a :
       {w->ScriptsEditMnu, w->DEBUGInfoK7Mnu, w->DEBUGInfoInsMnu, w->N3, w->InformationsScnariosMnu})
    EXPECT_TRUE(a->isVisible()) << a->objectName().toStdString();
  EXPECT_TRUE(w->SeeRS232DebugPanel);  // absent from "Debug": on

  // Commands whose dialogs come later are there and off; the document commands are on.
  for (QObject* c : std::initializer_list<QObject*>{
           w->OpenMnu, w->SaveMnu, w->SaveAsMnu, w->OuvrirFichierBtn, w->SaveAsciiBtn, w->WriteParamBtn,
           w->SupprimerEvtTab, w->QuitterMnu, w->PalmBtn, w->ImportFromPalmMnu, w->ConvertirASCIIMnu,
           w->FusionnerK7Mnu, w->VisuParamMnu, w->VisuParametersBtn, w->AboutMnu, w->IndexMnu, w->ConfigBtn,
           w->GenConfigurationMnu, w->HistoriqueTransMnu, w->ConvertMnu, w->InformationsScnariosMnu,
           w->WatchMesDetailsMnu, w->WatchDetailsMnu})
    EXPECT_TRUE(c->property("enabled").toBool()) << c->objectName().toStdString();

  // Accessors for the plug-in host, and the link's components.
  EXPECT_EQ(w->FindMenuItem("SaveAsMnu"), w->SaveAsMnu);
  EXPECT_EQ(w->FindMenuItem("TraitementsMnu"), w->TraitementsMnu->menuAction());
  EXPECT_EQ(w->FindMenu("TraitementsMnu"), w->TraitementsMnu);
  EXPECT_EQ(w->FindMenuItem("NoSuchItem"), nullptr);
  EXPECT_FALSE(w->ConnectPanel->isVisible());
  EXPECT_NE(w->findChild<QChartView*>("TransmissionChart"), nullptr);
  EXPECT_EQ(w->findChild<QGroupBox*>("InfoK7FileGrpbx")->title(), "K7 file information");
  EXPECT_EQ(w->findChild<QGroupBox*>("DlgCommGrpBx")->title(), "Communication dialog");
  EXPECT_EQ(w->findChild<QGroupBox*>("TransStatGrpBx")->title(), "Transmission status");
  QStringList headers;
  for (int i = 0; i < 4; ++i) headers << ScnHeaderText(w->ScnListView, i);
  EXPECT_EQ(headers, (QStringList{"Type", "Date/Time", "Size", "Data"}));
  EXPECT_GE(w->ScnListView->columnWidth(3), 330);  // at least its design width: it takes what is left
}

TEST_F(MainWindowTest, ATransmissionTurnsTheCommandsAndTheirShortcutsOff) {
  auto w = MakeWindow();
  const std::string file = CopySample("SP000123_20070325.k7");
  ASSERT_TRUE(w->LoadK7File(file));
  ASSERT_GT(ScnRowCount(w->ScnListView), 0);
  TK7File* filling = w->K7;

  w->SetConnected(true);
  EXPECT_EQ(ScnRowCount(w->ScnListView), 0);
  for (QToolButton* b : w->MainMenuToolBar->findChildren<QToolButton*>()) EXPECT_FALSE(b->isEnabled());
  for (QAction* a :
       {w->OpenMnu, w->SaveMnu, w->SaveAsMnu, w->QuitterMnu, w->SupprimerEvtTab, w->EnregisterASCIIMnu})
    EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
  for (QToolButton* b : {w->OuvrirFichierBtn, w->EnregistrerFichierBtn, w->SaveAsciiBtn, w->WriteParamBtn})
    EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();

  // Neither the key nor the action nor a direct load frees the file being filled.
  int dialogs = 0;
  ChooseOnce(*w, file, &dialogs);
  EXPECT_TRUE(w->FormKeyDown(Qt::Key_O, Qt::ControlModifier));
  w->OpenMnu->trigger();
  EXPECT_FALSE(w->LoadK7File(file));
  EXPECT_EQ(dialogs, 0);
  EXPECT_EQ(w->K7, filling);
  // The button handler itself refuses too.
  w->OpenMnuClick();
  EXPECT_EQ(dialogs, 0);
  EXPECT_EQ(w->K7, filling);
  EXPECT_EQ(notifier_.Texts("warning").size(), 1u);

  // Stop is on exactly while a transmission runs.
  EXPECT_TRUE(w->StopTransBtn->isEnabled());
  w->SetConnected(false);
  EXPECT_FALSE(w->StopTransBtn->isEnabled());
  EXPECT_TRUE(w->OpenMnu->isEnabled());
  EXPECT_TRUE(w->FileMnuBtn->isEnabled());
  EXPECT_TRUE(w->AboutMnu->isEnabled());

  // A transmission that starts while the open dialog is up still wins.
  w->RunFileDialog = [&](QFileDialog& dialog) {
    dialog.selectFile(QString::fromStdString(file));
    w->SetConnected(true);
    return true;
  };
  w->OpenMnuClick();
  EXPECT_EQ(w->K7, filling);
}

TEST_F(MainWindowTest, OpenListSortDeleteAndSaveASampleFile) {
  auto w = MakeWindow();
  const std::string file = CopySample("SP000123_20070325.k7");
  const std::string original = ReadFile(file);
  int dialogs = 0;
  ChooseOnce(*w, file, &dialogs);
  w->OpenMnuClick();
  ASSERT_EQ(dialogs, 1);
  ASSERT_NE(w->K7, nullptr);
  EXPECT_EQ(w->K7FileName(), file);
  EXPECT_EQ(w->windowTitle(), "ZOLT Win - SP000123_20070325.k7");
  EXPECT_EQ(w->LblFName->text().toStdString(), file);
  EXPECT_EQ(w->TailleLbl->text().toStdString(), std::to_string(original.size()) + " bytes");
  EXPECT_EQ(w->LblScnNum->text().toStdString(), std::to_string(w->K7->NbEvt()) + " scenarios");
  EXPECT_FALSE(w->K7Modified);
  std::string folder;
  ASSERT_TRUE(w->StatusConfig()->ReadString("OpenK7FileDir", folder));
  EXPECT_EQ(folder, cwd_.Path() + "/");

  const int rows = ScnRowCount(w->ScnListView);
  ASSERT_EQ(rows, ExpectedRows(*w));
  ASSERT_GE(rows, 6);
  for (int r = 0; r < rows; ++r) {
    const TScnRowTexts texts = ScnRowTexts(*RecordOfRow(*w, r));
    ASSERT_EQ(ScnRow(w->ScnListView, r)->text(1).toStdString(), texts.DateTime);
    ASSERT_EQ(ScnRow(w->ScnListView, r)->text(3).toStdString(), texts.Data);
  }

  // Newest first, then oldest first; the rows keep their records.
  w->ScnListViewColumnClick(1);
  EXPECT_EQ(w->SortState[1], 1);
  for (int r = 1; r < rows; ++r) EXPECT_GE(RecordOfRow(*w, r - 1)->Date, RecordOfRow(*w, r)->Date);
  for (int r = 0; r < rows; ++r)
    ASSERT_EQ(ScnRow(w->ScnListView, r)->text(1).toStdString(),
              ScnRowTexts(*RecordOfRow(*w, r)).DateTime);
  w->ScnListViewColumnClick(1);
  EXPECT_EQ(w->SortState[1], 2);
  for (int r = 1; r < rows; ++r) EXPECT_LE(RecordOfRow(*w, r - 1)->Date, RecordOfRow(*w, r)->Date);
  w->ScnListViewColumnClick(1);
  EXPECT_EQ(w->SortState[1], 1);

  // Delete three rows of the sorted list.
  std::set<std::string> gone;
  size_t goneBytes = 0, allBytes = 0;
  for (int r : {0, 2, 5}) {
    const TScnListRow item = ScnRow(w->ScnListView, r);
    item->setSelected(true);
    gone.insert(RecordOfRow(*w, r)->Evt);
    goneBytes += static_cast<size_t>(RecordOfRow(*w, r)->Length);
  }
  for (const auto& e : w->K7->Events.Items) allBytes += static_cast<size_t>(e->Length);
  const int records = w->K7->Events.Count();
  w->SupprimerEvtTabClick();
  EXPECT_EQ(w->K7->Events.Count(), records - 3);
  for (const auto& e : w->K7->Events.Items) EXPECT_EQ(gone.count(e->Evt), 0u);
  // The image is rebuilt from the block and the records that are left.
  const size_t image = 256 + allBytes - goneBytes;
  EXPECT_EQ(w->K7->Data.size(), image);
  EXPECT_LT(image, original.size());
  EXPECT_TRUE(w->K7Modified);
  EXPECT_EQ(w->SortState, (std::array<int, 4>{0, 0, 0, 0}));
  EXPECT_EQ(ScnRowCount(w->ScnListView), rows - 3);
  for (int r = 1; r < rows - 3; ++r)  // back in file order
    EXPECT_LT(ScnRow(w->ScnListView, r - 1)->data(0, Qt::UserRole).toInt(),
              ScnRow(w->ScnListView, r)->data(0, Qt::UserRole).toInt());

  // Nothing selected: a warning, nothing deleted.
  w->ScnListView->clearSelection();
  w->SupprimerEvtTabClick();
  EXPECT_EQ(notifier_.Texts("warning"),
            std::vector<std::string>{"Select first one or several measurements in the list"});

  // Save over the file after saying Yes to the overwrite question.
  notifier_.answers.push_back(mrYes);
  EXPECT_TRUE(w->SaveMnuClick());
  EXPECT_EQ(notifier_.Texts("yesno"),
            std::vector<std::string>{"The file already exists.\nDo you want to replace it ?"});
  EXPECT_FALSE(w->K7Modified);
  TK7File reread(file);
  EXPECT_EQ(reread.Events.Count(), records - 3);
  EXPECT_EQ(ReadFile(file).size(), image);
}

TEST_F(MainWindowTest, ASaveThatWritesNothingKeepsTheChanges) {
  auto w = MakeWindow();
  const std::string file = CopySample("SP800001_20070324.k7");
  ASSERT_TRUE(w->LoadK7File(file));
  w->SetK7FileName(file);
  w->K7Modified = true;

  // "No" to the overwrite question: nothing written, the changes are still unsaved.
  const std::string before = ReadFile(file);
  notifier_.answers.push_back(mrNo);
  EXPECT_FALSE(w->SaveMnuClick());
  EXPECT_TRUE(w->K7Modified);

  // A write that fails is said and keeps the flag.
  WriteFile(cwd_ / "plain", "x");
  w->SetK7FileName(cwd_ / "plain/sub/site.k7");
  EXPECT_FALSE(w->SaveMnuClick());
  EXPECT_TRUE(w->K7Modified);
  ASSERT_EQ(notifier_.Texts("warning").size(), 1u);
  EXPECT_EQ(notifier_.Texts("warning")[0].rfind("The K7 file could not be written:", 0), 0u);

  // Save as onto a new name writes it, remembers its folder and follows in the caption.
  const std::string copy = cwd_ / "copy.K7";
  ChooseOnce(*w, copy);
  EXPECT_TRUE(w->SaveAsMnuClick());
  EXPECT_FALSE(w->K7Modified);
  EXPECT_EQ(w->K7FileName(), copy);
  EXPECT_EQ(w->windowTitle(), "ZOLT Win - copy.K7");
  EXPECT_EQ(ReadFile(copy), before);
  std::string folder;
  ASSERT_TRUE(w->StatusConfig()->ReadString("SaveK7FileDir", folder));
  EXPECT_EQ(folder, cwd_.Path() + "/");

  // Without data there is nothing to save.
  auto empty = MakeWindow();
  EXPECT_FALSE(empty->SaveMnuClick());
  EXPECT_EQ(notifier_.Texts("warning").back(), "No data in memory");
}

TEST_F(MainWindowTest, AsciiTablesAndTheParameterDump) {
  auto w = MakeWindow();
  w->SaveAsciiBtnClick();
  EXPECT_EQ(notifier_.Texts("warning"), std::vector<std::string>{"No data in memory"});
  w->WriteParamBtnClick();
  EXPECT_EQ(notifier_.Texts("warning").back(), "No data in memory");

  const std::string file = CopySample("SP000123_20070325.k7");
  ASSERT_TRUE(w->LoadK7File(file));
  w->SaveAsciiBtnClick();
  EXPECT_EQ(notifier_.Texts("warning").back(), "The K7 file doesn't have a name");
  w->SetK7FileName(file);
  w->SaveAsciiBtnClick();
  EXPECT_EQ(notifier_.Texts("info"), std::vector<std::string>{"The ASCII files were created successfully."});
  EXPECT_TRUE(FileExists(cwd_ / "SP000123_20070325.NSU"));

  w->WriteParamBtnClick();
  EXPECT_EQ(notifier_.Texts("info").back(), "The parameters file was created successfully");
  const std::string dump = ReadFile(cwd_ / "SP000123_20070325_PAR.TXT");
  EXPECT_NE(dump.find(" = "), std::string::npos);
  EXPECT_EQ(dump.substr(dump.size() - 2), "\r\n");

  // ASCII tables that cannot be written are not reported as written.
  WriteFile(cwd_ / "plain", "x");
  w->SetK7FileName(cwd_ / "plain/site.k7");
  w->SaveAsciiBtnClick();
  EXPECT_EQ(notifier_.Texts("info").size(), 2u);
  EXPECT_EQ(notifier_.Texts("warning").back().rfind("The ASCII files could not be written", 0), 0u);
}

// Started where no definition files are: the start says so once, and the ASCII command says
// that nothing was written instead of reporting success.
TEST_F(MainWindowTest, WithoutDefinitionFilesNoTableIsReportedAsWritten) {
  context_.reset();
  TTempDir emptyPar;
  ASSERT_TRUE(TRegistryStore().WriteString(kKey, "PARDirectory", emptyPar.Path()));
  context_ = std::make_unique<TZOLT>(program_.Path() + "/");
  ASSERT_EQ(notifier_.Texts("warning").size(), 1u);
  EXPECT_EQ(notifier_.Texts("warning")[0].rfind("No definition files were found in the PAR folder " +
                                                    emptyPar.Path() + "/",
                                                0),
            0u);
  auto w = MakeWindow();
  const std::string file = CopySample("SP000123_20070325.k7");
  ASSERT_TRUE(w->LoadK7File(file));
  w->SetK7FileName(file);
  w->SaveAsciiBtnClick();
  EXPECT_TRUE(notifier_.Texts("info").empty());
  ASSERT_EQ(notifier_.Texts("warning").size(), 2u);
  EXPECT_EQ(notifier_.Texts("warning")[1].rfind("No ASCII table was written", 0), 0u);
  EXPECT_TRUE(ListFiles(cwd_.Path(), "SP000123_20070325.*", 0)->size() == 1u);
}

// A file nothing can be read from is said when it is opened, as an empty one is: random
// bytes, an empty file, a parameter block without records. A K7 file opens without a word.
TEST_F(MainWindowTest, FilesNothingCouldBeReadFromAreSaid) {
  std::mt19937 random(24);
  std::string noise(5000, '\0');
  for (char& c : noise) c = static_cast<char>(random() & 0xFF);
  const std::pair<const char*, std::string> files[] = {
      {"noise.k7", noise}, {"empty.k7", ""}, {"block.k7", k7::ParamBlock(1, "SP000123")}};
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    notifier_.boxes.clear();
    auto w = MakeWindow();
    const std::string file = cwd_ / name;
    WriteFile(file, bytes);
    ChooseOnce(*w, file);
    w->OpenMnuClick();
    ASSERT_NE(w->K7, nullptr);
    EXPECT_EQ(w->K7FileName(), file);
    EXPECT_EQ(notifier_.Texts("warning"), std::vector<std::string>{NoRecordReadText(file)});
  }
  notifier_.boxes.clear();
  auto w = MakeWindow();
  ChooseOnce(*w, CopySample("SP000123_20070325.k7"));
  w->OpenMnuClick();
  ASSERT_NE(w->K7, nullptr);
  EXPECT_GT(w->K7->NbEvt(), 0);
  EXPECT_TRUE(notifier_.boxes.empty());
}

// A wide window shows whole data texts: the Data column takes the width that is left.
TEST_F(MainWindowTest, DataColumnTakesTheWidthThatIsLeft) {
  auto w = MakeWindow();
  for (const int width : {1400, 900}) {
    w->resize(width, 700);
    QApplication::processEvents();
    const QTableView* list = w->ScnListView;
    const int others = list->columnWidth(0) + list->columnWidth(1) + list->columnWidth(2);
    EXPECT_GE(list->columnWidth(3), list->viewport()->width() - others - 1) << width;
  }
  w->resize(1400, 700);
  QApplication::processEvents();
  EXPECT_GT(w->ScnListView->columnWidth(3), 330 + 400);
}

TEST_F(MainWindowTest, ClosingAsksAboutUnsavedChanges) {
  auto w = MakeWindow();
  ASSERT_TRUE(w->LoadK7File(CopySample("SP000123_20070325.k7")));
  w->K7Modified = true;  // a name-less K7: saving goes through Save as

  notifier_.answers.push_back(mrCancel);
  EXPECT_FALSE(w->close());
  // "Yes", then the Save as dialog is cancelled: nothing saved, the window stays.
  w->RunFileDialog = [](QFileDialog&) { return false; };
  notifier_.answers.push_back(mrYes);
  EXPECT_FALSE(w->close());
  EXPECT_TRUE(w->isVisible());
  EXPECT_FALSE(TRegistryStore().Read(kKey + "\\Status", "ZOLTFrm_Left"));

  notifier_.answers.push_back(mrNo);
  EXPECT_TRUE(w->close());
  EXPECT_EQ(notifier_.Texts("yesnocancel").size(), 3u);
  EXPECT_TRUE(TRegistryStore().Read(kKey + "\\Status", "ZOLTFrm_Left"));
}

TEST_F(MainWindowTest, ATransmissionKeepsTheWindowOpen) {
  auto w = MakeWindow();
  w->SetConnected(true);
  notifier_.answers.push_back(mrYes);
  EXPECT_FALSE(w->close());
  EXPECT_EQ(notifier_.Texts("yesno"),
            std::vector<std::string>{
                "You can't quit ZOLTWin during a transmission, would you like to stop the transmission ?"});
  w->SetConnected(false);
  EXPECT_TRUE(w->close());
}

TEST_F(MainWindowTest, AWindowStateStoreThatFailsNeverStopsClosing) {
  auto w = MakeWindow();
  w->SetStatusConfig(std::make_unique<TStatusConfig>(std::make_unique<TBrokenStore>(cwd_ / "status.ini")));
  EXPECT_TRUE(w->close());
  ASSERT_EQ(notifier_.Texts("warning").size(), 1u);
  EXPECT_NE(notifier_.Texts("warning")[0].find("the registry file cannot be replaced"), std::string::npos);
  EXPECT_FALSE(w->ComTasksTimer->isActive());
  EXPECT_FALSE(w->DeconnectTimer->isActive());
}

TEST_F(MainWindowTest, TheWindowComesBackAsItWasLeft) {
  {
    auto w = MakeWindow();
    EXPECT_TRUE(w->ComTasksTimer->isActive());
    w->setWindowState(Qt::WindowNoState);
    w->move(25, 35);
    w->resize(700, 500);
    w->ScnListView->setColumnWidth(2, 77);
    w->SetShowToolBarCaption(false);
    ASSERT_TRUE(w->close());
  }
  auto again = MakeWindow();
  EXPECT_EQ(again->pos(), QPoint(25, 35));
  EXPECT_EQ(again->size(), QSize(700, 500));
  EXPECT_EQ(again->ScnListView->columnWidth(2), 77);
  EXPECT_FALSE(again->ShowToolBarCaption());
  EXPECT_FALSE(again->SeeEtiquettesTextMnu->isChecked());
}

TEST_F(MainWindowTest, CommandLineOpensAFileAndSwitchesExpertMode) {
  const std::string dir = cwd_ / "my data";
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  const std::string file = dir + "/site  one.k7";  // two blanks inside
  WriteFile(file, ReadFile(kSamples + "SP000123_20070325.k7"));
  {
    auto w = MakeWindow();
    w->SetCmdLine("-CONFIG=x.ini /debug \"" + file + "\" ignored /other");
    EXPECT_TRUE(w->ModeExpert());
    ASSERT_NE(w->K7, nullptr);
    EXPECT_EQ(w->K7FileName(), file);
    EXPECT_TRUE(notifier_.boxes.empty());
  }
  {
    auto w = MakeWindow();
    w->SetCmdLine(cwd_ / "my data/site  one.k7");  // unquoted: the fields are joined again
    EXPECT_EQ(w->K7FileName(), file);
    EXPECT_FALSE(w->ModeExpert());
    // A second name while a file is loaded, and a missing file: the warning, nothing loaded.
    TK7File* loaded = w->K7;
    w->SetCmdLine(file);
    EXPECT_EQ(w->K7, loaded);
    EXPECT_EQ(notifier_.Texts("warning"), std::vector<std::string>{file + "\nUnable to load the file."});
  }
  auto w = MakeWindow();
  w->SetCmdLine("   ");
  w->SetCmdLine("-RUN=holbrin");
  EXPECT_EQ(w->AutoRunPlugIn, "holbrin");
  EXPECT_EQ(w->K7, nullptr);
  EXPECT_EQ(notifier_.boxes.size(), 1u);
}

TEST_F(MainWindowTest, MemoLinesShowAccentedNamesBesideTheDegreeSign) {
  auto w = MakeWindow();
  w->Link->AddCommMessage("Saved in /d/Donn\xC3\xA9" "es/12172327.K7 at 25 \xB0" "C");
  EXPECT_EQ(w->DlgModemMemo->document()->lastBlock().text(),
            QString::fromUtf8("Saved in /d/Données/12172327.K7 at 25 °C"));
}

// A remembered folder that is empty (set by hand, or by an earlier version) opens the file
// dialogs in the current folder, not at the file-system root; a relative one below it.
TEST_F(MainWindowTest, AnEmptyRememberedFolderOpensTheFileDialogsInTheCurrentFolder) {
  ASSERT_EQ(::mkdir((cwd_ / "sub").c_str(), 0755), 0);
  auto w = MakeWindow();
  ASSERT_NE(w->StatusConfig(), nullptr);
  for (const std::string folder : {"", "sub/"}) {
    SCOPED_TRACE(folder);
    w->StatusConfig()->WriteString("OpenK7FileDir", folder);
    QString opened, typed;
    w->RunFileDialog = [&](QFileDialog& dialog) {
      opened = dialog.directory().absolutePath();
      dialog.selectFile("typed.k7");
      typed = dialog.selectedFiles().value(0);
      return false;
    };
    w->OpenMnuClick();
    const std::string expected = folder.empty() ? cwd_.Path() : cwd_ / "sub";
    EXPECT_EQ(opened, QString::fromStdString(expected));
    EXPECT_EQ(typed, QString::fromStdString(expected + "/typed.k7"));
  }
}

TEST_F(MainWindowTest, VersionTextComesFromTheProgramsNote) {
  auto w = MakeWindow();
  w->ReadFileVersion(cwd_ / "missing");
  EXPECT_EQ(w->VersionText, "");
  WriteFile(cwd_ / "not-elf", std::string(200, 'x'));
  w->ReadFileVersion(cwd_ / "not-elf");
  EXPECT_EQ(w->VersionText, "");
  const std::string program = std::string(ZOLT_BIN_DIR) + "/zolt";
  if (!FileExists(program)) GTEST_SKIP() << "zolt is not built";
  w->ReadFileVersion(program);
  const auto info = ReadVersionNote(program);
  ASSERT_TRUE(info);
  EXPECT_EQ(w->VersionText, VersionToText(info->ProductVersion));
  EXPECT_EQ(std::count(w->VersionText.begin(), w->VersionText.end(), '.'), 3);
  // The test program itself carries no note.
  EXPECT_FALSE(ReadVersionNote(RunningProgramPath()));
}

namespace {

// Pixels of `rect` (window coordinates) in the picture, counted by whether they have `colour`.
struct TPixels {
  int with = 0, without = 0;
};
TPixels CountPixels(const QImage& picture, const QRect& rect, QRgb colour) {
  TPixels n;
  const qreal ratio = picture.devicePixelRatio();
  const QRect scaled(QPoint(qRound(rect.left() * ratio), qRound(rect.top() * ratio)), rect.size() * ratio);
  for (int y = scaled.top(); y <= scaled.bottom(); ++y)
    for (int x = scaled.left(); x <= scaled.right(); ++x) {
      if (!picture.valid(x, y)) continue;
      (picture.pixel(x, y) == colour ? n.with : n.without) += 1;
    }
  return n;
}

}  // namespace

// A picture of the window with a sample file shows that file: its path in the information
// panel, its records as text in the list, the selected record highlighted; the same window
// without the file shows none of it.
TEST_F(MainWindowTest, PictureOfASampleFile) {
  auto w = MakeWindow();
  QApplication::processEvents();
  QTableView* list = w->ScnListView;
  const QRgb base = list->palette().color(QPalette::Active, QPalette::Base).rgb();
  const QRgb highlight = list->palette().color(QPalette::Active, QPalette::Highlight).rgb();
  const int rowHeight = list->verticalHeader()->defaultSectionSize();
  // The places of the first rows and of the file's path, in the window.
  auto rowRect = [&](int row) {
    const QRect inList(0, row * rowHeight, std::min(list->viewport()->width(), list->horizontalHeader()->length()),
                       rowHeight);
    return QRect(list->viewport()->mapTo(w.get(), inList.topLeft()), inList.size());
  };
  auto pathRect = [&] { return QRect(w->LblFName->mapTo(w.get(), QPoint(0, 0)), w->LblFName->size()); };
  const QImage empty = w->grab().toImage();
  ASSERT_FALSE(empty.isNull());
  for (int row : {0, 1, 2}) EXPECT_EQ(CountPixels(empty, rowRect(row), base).without, 0) << row;

  const std::string file = CopySample("SP000123_20070325.k7");
  ASSERT_TRUE(w->LoadK7File(file));
  w->SetK7FileName(file);
  ScnRow(list, 1)->setSelected(true);
  list->setFocus();
  QApplication::processEvents();
  const QImage picture = w->grab().toImage();
  ASSERT_FALSE(picture.isNull());
  EXPECT_EQ(picture.size(), w->size() * picture.devicePixelRatio());
  // Record texts on the list's ground, the selected record on the highlight.
  for (int row : {0, 2}) {
    const TPixels p = CountPixels(picture, rowRect(row), base);
    EXPECT_GT(p.with, p.without) << row;
    EXPECT_GT(p.without, 20) << "no text drawn in row " << row;
    EXPECT_EQ(CountPixels(picture, rowRect(row), highlight).with, 0) << row;
  }
  const TPixels selected = CountPixels(picture, rowRect(1), highlight);
  EXPECT_GT(selected.with, selected.without);
  EXPECT_GT(selected.without, 20) << "no text drawn on the highlight";
  // The path is written where the empty window had no text.
  const QRgb ground = picture.pixel(pathRect().bottomRight() * picture.devicePixelRatio());
  EXPECT_GT(CountPixels(picture, pathRect(), ground).without, CountPixels(empty, pathRect(), ground).without + 20);
  EXPECT_EQ(w->LblFName->text().toStdString(), file);
  // ZOLT_SCREENSHOT=<file.png> keeps the picture (run under xvfb-run for real fonts).
  if (const char* out = std::getenv("ZOLT_SCREENSHOT")) {
    EXPECT_TRUE(picture.save(QString::fromLocal8Bit(out)));
  }
}

TEST_F(MainWindowTest, APlugInRunRebuildsTheK7ObjectAndTheExpertInformationShowsIt) {
  auto w = MakeWindow();
  w->DEBUGInfoK7MnuClick();
  EXPECT_EQ(notifier_.Texts("warning"), std::vector<std::string>{"No data in memory"});
  ASSERT_TRUE(w->LoadK7File(CopySample("SP000123_20070325.k7")));
  const TK7File* before = w->K7;
  const int records = w->K7->Events.Count();
  const int rows = ScnRowCount(w->ScnListView);
  w->ScnListViewColumnClick(0);
  w->RebuildK7FromCurrent();
  ASSERT_NE(w->K7, nullptr);
  EXPECT_NE(w->K7, before);
  EXPECT_EQ(w->K7->Events.Count(), records);
  EXPECT_EQ(ScnRowCount(w->ScnListView), rows);
  EXPECT_EQ(w->SortState[0], 0);

  w->DEBUGInfoK7MnuClick();
  ASSERT_EQ(notifier_.Texts("info").size(), 1u);
  const std::string info = notifier_.Texts("info")[0];
  EXPECT_EQ(info.rfind("Type: ", 0), 0u);
  EXPECT_NE(info.find("\nInstruDef: SP000123\nParam: \n" + w->K7->ParamBloc.substr(0, 80) + "\n"),
            std::string::npos);
  EXPECT_EQ(std::count(info.begin(), info.end(), '\n'), 2 + 7);  // 512 digits: six lines of 80, one of 32
  w->DEBUGInfoInsMnuClick();
  ASSERT_EQ(notifier_.Texts("info").size(), 2u);
  EXPECT_EQ(notifier_.Texts("info")[1].rfind("Filters :\n", 0), 0u);
  EXPECT_NE(notifier_.Texts("info")[1].find(" Number:1 Physic:"), std::string::npos);
}

// The window lists the plug-ins of the plug-ins folder beside the program in its
// "&Processing" menu and fills their context block.
TEST_F(MainWindowTest, PlugInsOfTheProgramFolderAppearInTheProcessingMenu) {
  ASSERT_NO_FATAL_FAILURE(InstallPlugIn("plain.so"));
  auto w = MakeWindow();
  ASSERT_EQ(w->PlugInsList->Count(), 1);
  ASSERT_EQ(w->TraitementsMnu->actions().size(), 1);
  EXPECT_EQ(w->TraitementsMnu->actions()[0]->text().toStdString(), w->PlugInsList->Items[0]->Caption);
  EXPECT_TRUE(w->TraitementsMnu->menuAction()->isVisible());
  EXPECT_EQ(w->PlugInsList->Context.Version, 2);
  EXPECT_EQ(w->PlugInsList->Context.K7FileRef, &w->K7);
  w->SetModeExpert(true);
  EXPECT_EQ(w->PlugInsList->Context.ModeExpert, 1);
}

// "-RUN=" queues one task that runs the named plug-in once the task timer serves the queue;
// a second "-RUN=" task finds the name taken and only ends.
TEST_F(MainWindowTest, RunOptionRunsThePlugInOnceFromTheTaskQueue) {
  ASSERT_NO_FATAL_FAILURE(InstallPlugIn("plain.so"));
  auto w = MakeWindow();
  w->SetCmdLine("-RUN=other.so -RUN=PLAIN");
  EXPECT_EQ(w->AutoRunPlugIn, "PLAIN");
  ASSERT_EQ(w->Link->ComTasks.Count(), 2);
  EXPECT_EQ(w->Link->ComTasks.Items(0)->Name, "Automatic plug-in start");
  auto probeOf = reinterpret_cast<TTestProbe* (*)()>(::dlsym(w->PlugInsList->Items[0]->hLib, TestProbeName));
  ASSERT_NE(probeOf, nullptr);
  TTestProbe* probe = probeOf();
  w->Link->ComTasksTimerTimer();  // first task: runs "PLAIN" and ends
  EXPECT_EQ(w->AutoRunPlugIn, "");
  EXPECT_EQ(probe->ExecCalls, 1);
  for (int tick = 0; tick < 3; ++tick) w->Link->ComTasksTimerTimer();
  EXPECT_EQ(w->Link->ComTasks.Count(), 0);
  EXPECT_EQ(probe->ExecCalls, 1);
}

// A "-RUN=" name that matches no plug-in says so and its task ends; a name that matches (any
// case, a ".dll" name for its ".so" module) runs the plug-in without a word; "-RUN=" alone
// asks for nothing.
TEST_F(MainWindowTest, RunOptionSaysWhenNoPlugInHasTheName) {
  ASSERT_NO_FATAL_FAILURE(InstallPlugIn("plain.so"));
  auto w = MakeWindow();
  auto probeOf = reinterpret_cast<TTestProbe* (*)()>(::dlsym(w->PlugInsList->Items[0]->hLib, TestProbeName));
  ASSERT_NE(probeOf, nullptr);
  TTestProbe* probe = probeOf();
  const std::string folder = context_->PlugInsDirectory;
  ASSERT_FALSE(folder.empty());
  struct Case {
    const char* option;
    int runs;
    std::vector<std::string> warnings;
  } cases[] = {
      {"-RUN=nosuch", 0, {"No plug-in named \"nosuch\" was found in " + folder}},
      {"-RUN=plain.txt", 0, {"No plug-in named \"plain.txt\" was found in " + folder}},
      {"-RUN=PLAIN.DLL", 1, {}},
      {"-RUN=", 0, {}},
  };
  for (const Case& c : cases) {
    notifier_.boxes.clear();
    probe->ExecCalls = 0;
    w->SetCmdLine(c.option);
    w->Link->ComTasksTimerTimer();
    EXPECT_EQ(probe->ExecCalls, c.runs) << c.option;
    EXPECT_EQ(notifier_.Texts("notice"), c.warnings) << c.option;  // said without holding the queue
    EXPECT_TRUE(notifier_.Texts("warning").empty()) << c.option;
    EXPECT_EQ(w->Link->ComTasks.Count(), 0) << c.option;
  }
}

namespace {

// Loads the extended test plug-in ahead of the window's scan (which then gets the same
// module) and sets the header it will hand out; the handle stays open for the test.
TTestProbe* PrepareExtended(const std::string& path, int execResult, bool hide, bool close) {
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return nullptr;
  TTestProbe* probe = reinterpret_cast<TTestProbeProc>(::dlsym(handle, TestProbeName))();
  probe->Header.HideMainForm = hide ? 1 : 0;
  probe->Header.CloseAfterRun = close ? 1 : 0;
  probe->ExecResult = execResult;
  return probe;
}

// Runs the extended plug-in on the window inside the application's event loop; returns
// exec's result (7 when the loop had to be ended from outside).
int RunExtendedInTheEventLoop(TZOLTFrm& w) {
  QTimer::singleShot(20, &w, [&w] { ExecutePlugInByName(w.PlugInsList.get(), "extended"); });
  QTimer::singleShot(3000, qApp, [] { QCoreApplication::exit(7); });
  return QApplication::exec();
}

}  // namespace

// A plug-in that hides the window and closes it after its run ends the application, as
// closing the window always does; one that shows dialogs of its own while the window is
// hidden does not end it.
TEST_F(MainWindowTest, HiddenWindowDuringAPlugInRun) {
  ASSERT_NO_FATAL_FAILURE(InstallPlugIn("extended.so"));
  const std::string module = program_ / "PlugIns/extended.so";
  {
    TTestProbe* probe = PrepareExtended(module, -1, true, false);
    ASSERT_NE(probe, nullptr);
    int secondDialog = -1;
    probe->OnExecuteData = &secondDialog;
    probe->OnExecute = [](void* result) {
      {
        QDialog d;
        QTimer::singleShot(20, &d, [&d] { d.accept(); });
        d.exec();
      }
      QCoreApplication::processEvents();
      QDialog d2;
      QTimer::singleShot(20, &d2, [&d2] { d2.accept(); });
      *static_cast<int*>(result) = d2.exec();
    };
    auto w = MakeWindow();
    EXPECT_EQ(RunExtendedInTheEventLoop(*w), 7) << "the application ended in the middle of the run";
    probe->OnExecute = nullptr;
    EXPECT_EQ(secondDialog, QDialog::Accepted);
    EXPECT_TRUE(w->isVisible());
  }
  {
    // The module is loaded once per process: the second window's scan gets new flags.
    TTestProbe* probe = PrepareExtended(module, 0, true, true);
    ASSERT_NE(probe, nullptr);
    auto w = MakeWindow();
    EXPECT_EQ(RunExtendedInTheEventLoop(*w), 0) << "the closed window left the application running";
    EXPECT_FALSE(w->isVisible());
  }
}

// A "-RUN=" plug-in that fails is reported and its task ends, so the queue goes on.
TEST_F(MainWindowTest, RunOptionPlugInThatFailsEndsItsTask) {
  ASSERT_NO_FATAL_FAILURE(InstallPlugIn("plain.so"));
  auto w = MakeWindow();
  w->SetCmdLine("-RUN=plain");
  auto probeOf = reinterpret_cast<TTestProbe* (*)()>(::dlsym(w->PlugInsList->Items[0]->hLib, TestProbeName));
  TTestProbe* probe = probeOf();
  probe->OnExecute = [](void*) { throw std::runtime_error("plug-in failure"); };
  probe->ExecCalls = 0;
  w->Link->ComTasksTimerTimer();
  probe->OnExecute = nullptr;
  EXPECT_EQ(probe->ExecCalls, 1);
  EXPECT_EQ(notifier_.Texts("warning"), std::vector<std::string>{"plug-in failure"});
  EXPECT_EQ(w->Link->ComTasks.Current(), nullptr);
  EXPECT_EQ(w->Link->ComTasks.Count(), 0);
}

TEST_F(MainWindowTest, ScriptsEditionOpensTheEditorOnTheApplicationsListAndDownloadsRunIt) {
  auto script = std::make_unique<TScript>();
  script->Name = "Lamp";
  script->AddCommand(std::make_unique<TScriptSendCommand>());
  context_->ScriptsList->Add(std::move(script));
  auto w = MakeWindow();
  w->SetModeExpert(true);
  EXPECT_TRUE(w->ScriptsEditMnu->isEnabled());
  QString title;
  int scripts = -1;
  QTimer::singleShot(0, [&] {
    if (auto* editor = qobject_cast<TEditScriptFrm*>(QApplication::activeModalWidget())) {
      title = editor->windowTitle();
      scripts = editor->RootNode->childCount();
      editor->reject();
    }
  });
  w->ScriptsEditMnu->trigger();
  EXPECT_EQ(title, "Scripts edition");
  EXPECT_EQ(scripts, 1);
  // The download's hook queues the application's scripts.
  ASSERT_TRUE(w->Link->StartScripts);
  EXPECT_EQ(w->Link->StartScripts(), 1);
  context_->ScriptsList->Modified = false;  // nothing to write when the context goes
}

namespace {

// The parameter editor of the loaded file: OK without a change leaves the block as it was
// (the bits no parameter describes included) and marks the file changed; Cancel changes
// nothing; an edited yes/no value lands in its bit.
TEST_F(MainWindowTest, ParameterEditorRoundTrip) {
  auto w = MakeWindow();
  ASSERT_TRUE(w->LoadK7File(CopySample("SP000123_20070325.k7")));
  const std::string block = w->K7->ParamBloc;
  const std::string image = w->K7->Data;
  int shown = 0;
  std::function<void(TEditStaParamsFrm&)> act = [](TEditStaParamsFrm& editor) { editor.OkBtnClick(); };
  w->RunModalDialog = [&](QDialog& dialog) {
    ++shown;
    auto* editor = dynamic_cast<TEditStaParamsFrm*>(&dialog);
    EXPECT_NE(editor, nullptr);
    if (!editor) return static_cast<int>(QDialog::Rejected);
    EXPECT_NE(editor->ParFileNameLbl->text().indexOf(" => "), -1);
    EXPECT_GT(editor->ParListView->topLevelItemCount(), 10);
    act(*editor);
    return editor->result();
  };
  w->VisuParamMnuClick();
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(w->K7->ParamBloc, block);
  EXPECT_EQ(w->K7->Data.substr(0, 256), image.substr(0, 256));
  EXPECT_TRUE(w->K7Modified);

  w->K7Modified = false;
  act = [](TEditStaParamsFrm& editor) { editor.reject(); };
  w->VisuParametersBtn->click();
  EXPECT_EQ(shown, 2);
  EXPECT_FALSE(w->K7Modified);

  // Toggle the first yes/no parameter: exactly one bit of the block changes.
  act = [](TEditStaParamsFrm& editor) {
    for (int i = 0; i < editor.ParListView->topLevelItemCount(); ++i) {
      QTreeWidgetItem* row = editor.ParListView->topLevelItem(i);
      if (row->text(1) != "Yes" && row->text(1) != "No") continue;
      editor.ParListView->setCurrentItem(row);
      row->setSelected(true);
      editor.ParListViewDblClick();
      break;
    }
    editor.OkBtnClick();
  };
  TRecordingNotifier answers;
  answers.answers.assign(3, mrYes);  // a system parameter's question
  w->VisuParamMnu->trigger();
  int changedBits = 0;
  for (size_t i = 0; i < block.size(); ++i)
    changedBits += __builtin_popcount(static_cast<unsigned>(HexDigitValue(block[i]) ^ HexDigitValue(w->K7->ParamBloc[i])));
  EXPECT_EQ(changedBits, 1);
  EXPECT_TRUE(w->K7Modified);

  // Without a file: the usual warning, no editor.
  delete w->K7;
  w->K7 = nullptr;
  w->VisuParamMnuClick();
  EXPECT_EQ(shown, 3);
  EXPECT_EQ(answers.Texts("warning"), std::vector<std::string>{"No data in memory"});
}

}  // namespace

namespace {

// The window lists a file without making its records' objects (not even for the rows it
// draws), and a column click orders the rows as a stable sort with the pairwise comparison
// orders their records, with and without the rows of records in error, the selected
// records staying selected.
TEST_F(MainWindowTest, ListingAndSortingLeaveTheRecordsCompact) {
  auto w = MakeWindow();
  w->show();
  // A sample with a record in error and one of no scenario type among its first records.
  std::string image = ReadFile(kSamples + "SP800001_20070324.k7");
  image.insert(256, k7::TRecordBuilder(0x40, 18).Date(2007, 3, 24, 0, 0, 0).EndMarker(0xFD).Bytes() +
                        k7::TRecordBuilder(0x33, 12).Date(2007, 3, 24, 5, 0, 0).Bytes());
  const std::string file = cwd_ / "damaged.k7";
  WriteFile(file, image);
  for (const bool showErrors : {true, false}) {
    SCOPED_TRACE(showErrors);
    w->ShowScnError = showErrors;
    ASSERT_TRUE(w->LoadK7File(file));
    QApplication::processEvents();
    const TK7File& k7 = *w->K7;
    for (int i = 0; i < k7.Events.Count(); ++i) ASSERT_FALSE(k7.Events.IsMade(i)) << i;
    const int rows = ScnRowCount(w->ScnListView);
    ASSERT_GE(rows, 10);
    ASSERT_EQ(rows, k7.Events.Count() - (showErrors ? 0 : 2));
    ASSERT_EQ(rows, ExpectedRows(*w));
    auto recordsOfRows = [&] {
      std::vector<int> records;
      for (int r = 0; r < rows; ++r) records.push_back(ScnRow(w->ScnListView, r)->data(0, Qt::UserRole).toInt());
      return records;
    };
    ScnRow(w->ScnListView, 1)->setSelected(true);
    ScnRow(w->ScnListView, 3)->setSelected(true);
    const std::vector<int> selected = {recordsOfRows()[1], recordsOfRows()[3]};
    for (int column = 0; column < 4; ++column)
      for (int state = 1; state <= 2; ++state) {
        const int key = column + 256 * state;
        std::vector<int> expected = recordsOfRows();
        std::stable_sort(expected.begin(), expected.end(), [&](int a, int b) {
          return CompareScnEvents(*k7.Events[a], *k7.Events[b], key) < 0;
        });
        w->ScnListViewColumnClick(column);
        ASSERT_EQ(w->SortState[column], state);
        EXPECT_EQ(recordsOfRows(), expected) << "key " << key;
        std::vector<int> stillSelected;
        for (int r = 0; r < rows; ++r)
          if (ScnRow(w->ScnListView, r)->isSelected()) stillSelected.push_back(recordsOfRows()[r]);
        std::sort(stillSelected.begin(), stillSelected.end());
        EXPECT_EQ(stillSelected, selected) << "key " << key;
        for (int r = 0; r < rows; ++r)
          ASSERT_EQ(ScnRow(w->ScnListView, r)->text(3).toStdString(),
                    ScnRowTexts(*k7.Events[recordsOfRows()[r]]).Data);
      }
  }
}

// Rows make their texts from the window's current records: a record taken out of the list
// behind the rows' back shows an empty row, never another record's texts or freed memory.
TEST_F(MainWindowTest, RowsReadTheCurrentRecords) {
  auto w = MakeWindow();
  ASSERT_TRUE(w->LoadK7File(CopySample("SP000123_20070325.k7")));
  const int index = ScnRow(w->ScnListView, 0)->data(0, Qt::UserRole).toInt();
  const std::string type = w->K7->Events[index]->SymbolString();
  EXPECT_EQ(ScnRow(w->ScnListView, 0)->text(0).toStdString(), type);
  w->K7->Events.Delete(index);
  EXPECT_TRUE(ScnRow(w->ScnListView, 0)->text(0).isEmpty());
  TK7File* old = w->K7;
  w->K7 = nullptr;
  EXPECT_TRUE(ScnRow(w->ScnListView, 1)->text(3).isEmpty());
  w->K7 = old;
  w->FillScnListView();
  EXPECT_FALSE(ScnRow(w->ScnListView, 0)->text(0).isEmpty());
}

}  // namespace
