// The main window: its components, menus and tool bars, construction and destruction,
// the settings side, expert mode and the command line, closing and the key preview.
// The document side (K7 file and record list) lives in ZOLT_WinDoc.cpp.
#include "ZOLT_Win.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSoundEffect>
#include <QStyle>
#include <QTableView>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <QtCharts/QAreaSeries>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "AtomicFile.h"
#include "EditScriptDlg.h"
#include "PalmImportDlg.h"
#include "QtPlatform.h"
#include "QtSerialPort.h"
#include "ScnInfoDlg.h"
#include "UCmdLine.h"
#include "UDialogParts.h"
#include "UK7File.h"
#include "ULedIndicator.h"
#include "UModem.h"
#include "UScnListModel.h"
#include "UStatusConfig.h"
#include "UTransChart.h"
#include "UUtils.h"
#include "UVersionInfo.h"
#include "UZOLT.h"

TZOLTFrm* ZOLTFrm = nullptr;

namespace {

const char* const kSettingsKey = "SOFTWARE\\QUARN Ovrance\\ZOLT Win";

std::unique_ptr<TCustomIniFile> SettingsStore() {
  if (AppContext) return AppContext->GetIniFile();
  return std::make_unique<TRegistryIniFile>(kSettingsKey);
}

std::string SettingsSection() {
  return AppContext ? AppContext->RegBaseSecName() : std::string();
}

std::string ProgramFolder() {
  return AppContext ? AppContext->ProgramDirectory() : ProgramDir();
}

QAction* AddItem(QMenu* menu, const char* name, const char* caption, const QKeySequence& shortcut = {}) {
  QAction* action = menu->addAction(QString::fromLatin1(caption));
  action->setObjectName(QString::fromLatin1(name));
  if (!shortcut.isEmpty()) action->setShortcut(shortcut);
  return action;
}

QAction* AddSeparator(QMenu* menu, const char* name) {
  QAction* action = menu->addSeparator();
  action->setObjectName(QString::fromLatin1(name));
  return action;
}

QMenu* MakeMenu(QWidget* owner, const char* name, const char* caption) {
  auto* menu = new QMenu(QString::fromLatin1(caption), owner);
  menu->setObjectName(QString::fromLatin1(name));
  return menu;
}

QToolButton* MakeButton(QWidget* bar, const char* name, const char* caption) {
  auto* button = new QToolButton(bar);
  button->setObjectName(QString::fromLatin1(name));
  button->setText(QString::fromLatin1(caption));
  button->setAutoRaise(true);  // flat
  bar->layout()->addWidget(button);
  return button;
}

void AddBarSeparator(QWidget* bar) {
  auto* line = new QFrame(bar);
  line->setFrameShape(QFrame::VLine);
  line->setFrameShadow(QFrame::Sunken);
  bar->layout()->addWidget(line);
}

QLabel* MakeLabel(QWidget* parent, const char* name, const char* text = "") {
  auto* label = new QLabel(QString::fromLatin1(text), parent);
  label->setObjectName(QString::fromLatin1(name));
  return label;
}

}  // namespace

bool CanCloseWindow(bool connected, bool k7Modified, const TCloseHooks& hooks) {
  if (connected) {
    if (hooks.AskStopTransmission()) hooks.StopTransmission();
    return false;
  }
  if (!k7Modified) return true;
  switch (hooks.AskSaveChanges()) {
    case mrYes:
      return hooks.Save();
    case mrNo:
      return true;
    default:
      return false;
  }
}

// --- Construction ---------------------------------------------------------------------

TZOLTFrm::TZOLTFrm(QWidget* parent) : QMainWindow(parent) {
  // 1. The components, every field at its start value; the global points here at once.
  ZOLTFrm = this;
  CreateComponents();

  // 2. The window-state store.
  FStatusConfig =
      std::make_unique<TStatusConfig>(AppContext ? AppContext->RegKey : std::string(kSettingsKey));
  // 3. The version text; 4. the random generator of the simulated connection errors.
  ReadFileVersion();
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  // 5. The link side: its task queue now; the transmission list and the modem object come
  //    with their units.
  Link = std::make_unique<TZOLTLink>(std::make_unique<TQtSerialPort>(), this);
  // The download replaces the window's K7 object at every transmission start.
  Link->K7Ref = &K7;
  Link->K7ModifiedRef = &K7Modified;
  // The user scripts run before the first record of every download.
  Link->StartScripts = [this] {
    return AppContext && AppContext->ScriptsList ? AppContext->ScriptsList->StartScripts(*Link) : 0;
  };
  Modem = std::make_unique<TModem>(*Link);
  ConnectDebugPanel();
  K7 = nullptr;
  FK7FileName.clear();
  // 6. Idle tool bars.
  SetConnected(false);
  // 7. and 9.
  K7Modified = false;
  SortState.fill(0);
  // 8. Expert mode off: expert items hidden, debug options cleared.
  SetModeExpert(false);
  SetShowToolBarCaption(true);
  // 10. Settings.
  LoadSettings();
  ApplyLinkSettings();
  // The last scenario received in an earlier run, for the optimisation of the download.
  {
    std::string last;
    if (FStatusConfig->ReadString("LastTransScnStr", last)) Link->Transmissions.SetLastScenarioStr(last);
  }
  // 11. The ".k7" file type. A failure changes nothing else and is said on the error
  // output: a box at every start would stand between the user and the window.
  if (std::string problem; !RegisterFileType(".k7", RunningProgramPath(), 0, &problem)) {
    std::fprintf(stderr, "ZOLT: the \".k7\" file type could not be registered for the desktop: %s\n",
                 problem.c_str());
    std::fflush(stderr);
  }
  // 12. The plug-ins of the plug-ins folder; 13. the help pages beside the program.
  PlugInsList = std::make_unique<TPlugInsList>(this, AppContext ? AppContext->PlugInsDirectory : std::string());
  HTMLHelp = std::make_unique<THTMLHelp>(ProgramHelpFile(ProgramFolder()));
  // 15. With AutoConnect the link opens the port here.
  if (AutoConnect) ConnecterMnuClick();
  AutoRunPlugIn.clear();
  // 17. Extra commands of extended plug-ins, and the context block.
  PlugInsList->PlaceExtraCommands(this);
  SetPlugInContext();
  // 18. The stored placement, and only with it the list columns and the caption choice.
  if (FStatusConfig->LoadFormPlacement(this, "ZOLTFrm")) {
    FStatusConfig->LoadColumns(ScnListView, "ZOLTFrm_ScnCol");
    SetShowToolBarCaption(!FStatusConfig->ReadBool("HideTBCaption", false));
  } else {
    FitFirstWindow();
  }
  // 19.
  ComTasksTimer->start();
}

TZOLTFrm::~TZOLTFrm() {
  // FormDestroy: the window frees what it owns (the Qt children go with the window).
  delete ScnInfoFrm;
  ScnInfoFrm = nullptr;
  ComTasksTimer->stop();
  DeconnectTimer->stop();
  // The modem object unbinds itself from the link; nothing runs the link's queue after it.
  Modem.reset();
  if (Link) {
    Link->SetView(nullptr);  // the widgets go with the window
    Link.reset();
  }
  PlugInsList.reset();
  HTMLHelp.reset();
  delete K7;
  K7 = nullptr;
  FStatusConfig.reset();
  if (ZOLTFrm == this) ZOLTFrm = nullptr;
}

void TZOLTFrm::CreateComponents() {
  setObjectName("ZOLTFrm");
  setWindowTitle("ZOLT Win");
  resize(684, 477);
  CreateMenus();
  CreateToolBars();

  auto* central = new QWidget(this);
  central->setObjectName("ClientArea");
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(2, 2, 2, 2);
  setCentralWidget(central);
  CreateConnectPanel();
  CreateListPanel();
  layout->addWidget(ConnectPanel);
  layout->addWidget(ListScnPanel, 1);

  DeconnectTimer = new QTimer(this);
  DeconnectTimer->setObjectName("DeconnectTimer");
  DeconnectTimer->setInterval(1000);
  connect(DeconnectTimer, &QTimer::timeout, this, &TZOLTFrm::DefaultTimerTimer);
  DeconnectTimer->start();
  ComTasksTimer = new QTimer(this);
  ComTasksTimer->setObjectName("ComTasksTimer");
  ComTasksTimer->setInterval(100);
  connect(ComTasksTimer, &QTimer::timeout, this, &TZOLTFrm::ComTasksTimerTimer);

  OpenDlgK7 = new QFileDialog(this, "Open a K7 file");
  SaveDlgK7 = new QFileDialog(this, "Save the K7 file");
  OpenDlgK7->setObjectName("OpenDlgK7");
  SaveDlgK7->setObjectName("SaveDlgK7");
  for (QFileDialog* dialog : {OpenDlgK7, SaveDlgK7}) {
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setOption(QFileDialog::DontConfirmOverwrite);
    dialog->setDefaultSuffix("K7");
    // Names on Linux are case-sensitive: both spellings of the extension are K7 files.
    dialog->setNameFilter("K7 files (*.K7 *.k7)");
  }
  OpenDlgK7->setFileMode(QFileDialog::ExistingFile);
  OpenDlgK7->setAcceptMode(QFileDialog::AcceptOpen);
  SaveDlgK7->setFileMode(QFileDialog::AnyFile);
  SaveDlgK7->setAcceptMode(QFileDialog::AcceptSave);

  ConnectDialogCommands();
}

void TZOLTFrm::CreateMenus() {
  FileMnu = MakeMenu(this, "FileMnu", "&File");
  OpenMnu = AddItem(FileMnu, "OpenMnu", "&Open...", QKeySequence(Qt::CTRL | Qt::Key_O));
  SaveMnu = AddItem(FileMnu, "SaveMnu", "Save", QKeySequence(Qt::CTRL | Qt::Key_S));
  SaveAsMnu = AddItem(FileMnu, "SaveAsMnu", "Save as...");
  N5 = AddSeparator(FileMnu, "N5");
  ConvertirASCIIMnu = AddItem(FileMnu, "ConvertirASCIIMnu", "Convert in ASCII...");
  FusionnerK7Mnu = AddItem(FileMnu, "FusionnerK7Mnu", "Merge the K7 files...");
  N2 = AddSeparator(FileMnu, "N2");
  ImportFromPalmMnu = AddItem(FileMnu, "ImportFromPalmMnu", "Import from Palm...");
  N1 = AddSeparator(FileMnu, "N1");
  QuitterMnu = AddItem(FileMnu, "QuitterMnu", "&Quit");

  ToolsMnu = MakeMenu(this, "ToolsMnu", "Tools");
  ConnecterMnu = AddItem(ToolsMnu, "ConnecterMnu", "Connect / Disconnect");
  HistoriqueTransMnu = AddItem(ToolsMnu, "HistoriqueTransMnu", "Transmissions historic...");
  N4 = AddSeparator(ToolsMnu, "N4");
  VisuParamMnu = AddItem(ToolsMnu, "VisuParamMnu", "Parameters edition...");
  ConvertMnu = AddItem(ToolsMnu, "ConvertMnu", "Conversion tools...");
  ScriptsEditMnu = AddItem(ToolsMnu, "ScriptsEditMnu", "Scripts edition...");
  DEBUGInfoK7Mnu = AddItem(ToolsMnu, "DEBUGInfoK7Mnu", "K7 information...");
  DEBUGInfoInsMnu = AddItem(ToolsMnu, "DEBUGInfoInsMnu", "Instrument information...");
  Nouveau1 = AddSeparator(ToolsMnu, "Nouveau1");
  GenConfigurationMnu = AddItem(ToolsMnu, "GenConfigurationMnu", "General setup");

  MesureMnu = MakeMenu(this, "MesureMnu", "Measurement");
  SupprimerSelectionMnu = AddItem(MesureMnu, "SupprimerSelectionMnu", "Delete the measurements");
  WatchMesDetailsMnu = AddItem(MesureMnu, "WatchMesDetailsMnu", "Measurement detail...");
  EnregisterASCIIMnu = AddItem(MesureMnu, "EnregisterASCIIMnu", "Save the ASCII files");
  N3 = AddSeparator(MesureMnu, "N3");
  InformationsScnariosMnu =
      AddItem(MesureMnu, "InformationsScnariosMnu", "Information about the scenarios...");

  TraitementsMnu = MakeMenu(this, "TraitementsMnu", "&Processing");
  TraitementsMnu->menuAction()->setVisible(false);

  HelpMnu = MakeMenu(this, "HelpMnu", "&Help");
  IndexMnu = AddItem(HelpMnu, "IndexMnu", "Help &Summary", QKeySequence(Qt::Key_F1));
  AboutMnu = AddItem(HelpMnu, "AboutMnu", "&About...");

  EvtItemPopupMenu = MakeMenu(this, "EvtItemPopupMenu", "");
  WatchDetailsMnu = AddItem(EvtItemPopupMenu, "WatchDetailsMnu", "See details");
  EvtItemPopupMenu->setDefaultAction(WatchDetailsMnu);
  SupprimerEvtTab = AddItem(EvtItemPopupMenu, "SupprimerEvtTab", "&Suppress");

  ToolBarMnu = MakeMenu(this, "ToolBarMnu", "");
  SeeEtiquettesTextMnu = AddItem(ToolBarMnu, "SeeEtiquettesTextMnu", "Text labels");
  SeeEtiquettesTextMnu->setCheckable(true);

  // The menus drop down from tool buttons, never from a visible menu bar: the actions with
  // shortcuts also belong to the window so that their keys work, and only while enabled.
  addAction(OpenMnu);
  addAction(SaveMnu);
  addAction(IndexMnu);

  connect(OpenMnu, &QAction::triggered, this, &TZOLTFrm::OpenMnuClick);
  connect(SaveMnu, &QAction::triggered, this, &TZOLTFrm::SaveMnuClick);
  connect(SaveAsMnu, &QAction::triggered, this, &TZOLTFrm::SaveAsMnuClick);
  connect(QuitterMnu, &QAction::triggered, this, &TZOLTFrm::QuitterMnuClick);
  connect(ConnecterMnu, &QAction::triggered, this, &TZOLTFrm::ConnecterMnuClick);
  connect(ScriptsEditMnu, &QAction::triggered, this, &TZOLTFrm::ScriptsEditMnuClick);
  connect(ImportFromPalmMnu, &QAction::triggered, this, &TZOLTFrm::ImportFromPalmMnuClick);
  connect(DEBUGInfoK7Mnu, &QAction::triggered, this, &TZOLTFrm::DEBUGInfoK7MnuClick);
  connect(DEBUGInfoInsMnu, &QAction::triggered, this, &TZOLTFrm::DEBUGInfoInsMnuClick);
  connect(SupprimerSelectionMnu, &QAction::triggered, this, &TZOLTFrm::SupprimerEvtTabClick);
  connect(VisuParamMnu, &QAction::triggered, this, &TZOLTFrm::VisuParamMnuClick);
  connect(ConvertirASCIIMnu, &QAction::triggered, this, &TZOLTFrm::ConvertirASCIIMnuClick);
  connect(FusionnerK7Mnu, &QAction::triggered, this, &TZOLTFrm::FusionnerK7MnuClick);
  connect(SupprimerEvtTab, &QAction::triggered, this, &TZOLTFrm::SupprimerEvtTabClick);
  connect(WatchMesDetailsMnu, &QAction::triggered, this, &TZOLTFrm::ScnListViewDblClick);
  connect(WatchDetailsMnu, &QAction::triggered, this, &TZOLTFrm::ScnListViewDblClick);
  connect(EnregisterASCIIMnu, &QAction::triggered, this, &TZOLTFrm::SaveAsciiBtnClick);
  connect(SeeEtiquettesTextMnu, &QAction::triggered, this, &TZOLTFrm::SeeEtiquettesTextMnuClick);
}

void TZOLTFrm::CreateToolBars() {
  CoolBar1 = new QWidget(this);
  CoolBar1->setObjectName("CoolBar1");
  auto* bands = new QVBoxLayout(CoolBar1);
  bands->setContentsMargins(2, 2, 2, 2);
  bands->setSpacing(1);

  // Band 1: the main menu as a row of buttons that drop their menus down.
  MainMenuToolBar = new QWidget(CoolBar1);
  MainMenuToolBar->setObjectName("MainMenuToolBar");
  auto* row1 = new QHBoxLayout(MainMenuToolBar);
  row1->setContentsMargins(0, 0, 0, 0);
  row1->setSpacing(0);
  const std::pair<QToolButton**, std::pair<const char*, QMenu*>> menuButtons[] = {
      {&FileMnuBtn, {"FileMnuBtn", FileMnu}},
      {&ToolsMnuBtn, {"ToolsMnuBtn", ToolsMnu}},
      {&MesureMnuBtn, {"MesureMnuBtn", MesureMnu}},
      {&TraitementsMnuBtn, {"TraitementsMnuBtn", TraitementsMnu}},
      {&HelpMnuBtn, {"HelpMnuBtn", HelpMnu}},
  };
  for (const auto& [field, entry] : menuButtons) {
    QToolButton* button = MakeButton(MainMenuToolBar, entry.first, "");
    button->setText(entry.second->title());
    button->setMenu(entry.second);
    button->setPopupMode(QToolButton::InstantPopup);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setStyleSheet("QToolButton::menu-indicator { image: none; width: 0px; }");
    *field = button;
  }
  TraitementsMnuBtn->setVisible(false);
  row1->addStretch(1);

  // Band 2: the command buttons, captions under their icons.
  UpToolBar = new QWidget(CoolBar1);
  UpToolBar->setObjectName("UpToolBar");
  auto* row2 = new QHBoxLayout(UpToolBar);
  row2->setContentsMargins(0, 0, 0, 0);
  row2->setSpacing(0);
  UpToolBar->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(UpToolBar, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { ToolBarMnu->popup(UpToolBar->mapToGlobal(at)); });
  struct ButtonSpec {
    QToolButton** field;
    const char* name;
    const char* caption;
    const char* hint;
    QStyle::StandardPixmap icon;
    bool separatorAfter;
  };
  const ButtonSpec buttons[] = {
      {&OuvrirFichierBtn, "OuvrirFichierBtn", "Open", "Open a K7 file", QStyle::SP_DialogOpenButton, false},
      {&EnregistrerFichierBtn, "EnregistrerFichierBtn", "Save", "Save the K7 file",
       QStyle::SP_DialogSaveButton, true},
      {&PalmBtn, "PalmBtn", "Palm", "", QStyle::SP_ComputerIcon, true},
      {&SaveAsciiBtn, "SaveAsciiBtn", "ASCII", "Save the ASCII files", QStyle::SP_FileDialogDetailedView,
       false},
      {&WriteParamBtn, "WriteParamBtn", "Wrt Param.", "Save the parameters file", QStyle::SP_FileIcon, false},
      {&VisuParametersBtn, "VisuParametersBtn", "Parameters", "Parameters edition",
       QStyle::SP_FileDialogContentsView, true},
      {&ConfigBtn, "ConfigBtn", "Configuration", "General configuration", QStyle::SP_FileDialogListView,
       true},
      {&ConnectBtn, "ConnectBtn", "Connect", "Connect the link", QStyle::SP_DriveNetIcon, false},
      {&StopTransBtn, "StopTransBtn", "Stop", "End the communication", QStyle::SP_BrowserStop, false},
  };
  for (const ButtonSpec& b : buttons) {
    QToolButton* button = MakeButton(UpToolBar, b.name, b.caption);
    button->setIcon(style()->standardIcon(b.icon));
    button->setIconSize(QSize(20, 20));
    button->setMinimumHeight(36);
    if (*b.hint) {
      button->setToolTip(QString::fromLatin1(b.hint));
      button->setStatusTip(QString::fromLatin1(b.hint));
    }
    *b.field = button;
    if (b.separatorAfter) AddBarSeparator(UpToolBar);
  }
  ConnectBtn->setCheckable(true);
  row2->addStretch(1);

  connect(OuvrirFichierBtn, &QToolButton::clicked, this, &TZOLTFrm::OpenMnuClick);
  connect(EnregistrerFichierBtn, &QToolButton::clicked, this, &TZOLTFrm::SaveMnuClick);
  connect(SaveAsciiBtn, &QToolButton::clicked, this, &TZOLTFrm::SaveAsciiBtnClick);
  connect(WriteParamBtn, &QToolButton::clicked, this, &TZOLTFrm::WriteParamBtnClick);
  connect(VisuParametersBtn, &QToolButton::clicked, this, &TZOLTFrm::VisuParamMnuClick);
  connect(ConnectBtn, &QToolButton::clicked, this, &TZOLTFrm::ConnectBtnClick);
  connect(StopTransBtn, &QToolButton::clicked, this, &TZOLTFrm::StopTransBtnClick);
  connect(PalmBtn, &QToolButton::clicked, this, &TZOLTFrm::ImportFromPalmMnuClick);

  bands->addWidget(MainMenuToolBar);
  bands->addWidget(UpToolBar);
  setMenuWidget(CoolBar1);
}

void TZOLTFrm::CreateConnectPanel() {
  ConnectPanel = new QWidget(this);
  ConnectPanel->setObjectName("ConnectPanel");
  auto* outer = new QVBoxLayout(ConnectPanel);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* groups = new QHBoxLayout();
  outer->addLayout(groups);

  DlgCommGrpBx = new QGroupBox("Communication dialog", ConnectPanel);
  DlgCommGrpBx->setObjectName("DlgCommGrpBx");
  auto* memoLayout = new QVBoxLayout(DlgCommGrpBx);
  DlgModemMemo = new QPlainTextEdit(DlgCommGrpBx);
  DlgModemMemo->setObjectName("DlgModemMemo");
  DlgModemMemo->setReadOnly(true);
  // The memo only ever receives lines and drops its oldest ones: an undo history would keep
  // every line ever shown (and everything removed) for the life of an unattended station.
  DlgModemMemo->setUndoRedoEnabled(false);
  DlgModemMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memoLayout->addWidget(DlgModemMemo);
  groups->addWidget(DlgCommGrpBx, 1);

  TransStatGrpBx = new QGroupBox("Transmission status", ConnectPanel);
  TransStatGrpBx->setObjectName("TransStatGrpBx");
  auto* stat = new QGridLayout(TransStatGrpBx);
  DataProgressBar = new QProgressBar(TransStatGrpBx);
  DataProgressBar->setObjectName("DataProgressBar");
  DataProgressBar->setValue(0);
  LblStartTrans = MakeLabel(TransStatGrpBx, "LblStartTrans");
  CpsTransLbl = MakeLabel(TransStatGrpBx, "CpsTransLbl");
  LblReceivedCharStat = MakeLabel(TransStatGrpBx, "LblReceivedCharStat");
  LblTimeTrans = MakeLabel(TransStatGrpBx, "LblTimeTrans");
  TransLedLed = new TLedIndicator(TransStatGrpBx);
  TransLedLed->setObjectName("TransLedLed");
  TransmissionChart = new QChartView(TransStatGrpBx);
  SetUpTransChart(TransmissionChart);
  TransmissionChart->setObjectName("TransmissionChart");
  TransmissionChart->setMinimumSize(160, 70);
  stat->addWidget(DataProgressBar, 0, 0, 1, 3);
  stat->addWidget(LblStartTrans, 1, 0);
  stat->addWidget(LblTimeTrans, 1, 1);
  stat->addWidget(TransLedLed, 1, 2);
  stat->addWidget(CpsTransLbl, 2, 0);
  stat->addWidget(LblReceivedCharStat, 2, 1);
  stat->addWidget(TransmissionChart, 3, 0, 1, 3);
  groups->addWidget(TransStatGrpBx);

  SendRSPanel = new QWidget(ConnectPanel);
  SendRSPanel->setObjectName("SendRSPanel");
  auto* debug = new QHBoxLayout(SendRSPanel);
  debug->setContentsMargins(2, 2, 2, 2);
  SendRSEdit = new QLineEdit(SendRSPanel);
  SendRSEdit->setObjectName("SendRSEdit");
  SendCRLFChkBx = new QCheckBox("CR LF", SendRSPanel);
  SendCRLFChkBx->setObjectName("SendCRLFChkBx");
  SendRSBtn = new QPushButton("Send", SendRSPanel);
  SendRSBtn->setObjectName("SendRSBtn");
  SeeDialogRSChkBx = new QCheckBox("Edit RS-232 dialog", SendRSPanel);
  SeeDialogRSChkBx->setObjectName("SeeDialogRSChkBx");
  ViewRSLogBtn = new QPushButton("Edit RS Log...", SendRSPanel);
  ViewRSLogBtn->setObjectName("ViewRSLogBtn");
  DeleteRSLogBtn = new QPushButton("Delete", SendRSPanel);
  DeleteRSLogBtn->setObjectName("DeleteRSLogBtn");
  DeleteRSLogBtn->setToolTip("Delete the RS-232 log file");
  InactiveReplyChkBx = new QCheckBox("Inactive reply", SendRSPanel);
  InactiveReplyChkBx->setObjectName("InactiveReplyChkBx");
  for (QWidget* w : std::initializer_list<QWidget*>{SendRSEdit, SendCRLFChkBx, SendRSBtn, SeeDialogRSChkBx,
                                                    ViewRSLogBtn, DeleteRSLogBtn, InactiveReplyChkBx})
    debug->addWidget(w);
  SendRSPanel->setVisible(false);
  outer->addWidget(SendRSPanel);
  ConnectPanel->setVisible(false);
}

void TZOLTFrm::FitFirstWindow() {
  // Laid out as while connected: the connection panel stands above the list.
  const bool panelHidden = ConnectPanel->isHidden();
  ConnectPanel->setVisible(true);
  centralWidget()->layout()->activate();
  QSize wanted = sizeHint();
  ConnectPanel->setVisible(!panelHidden);
  // Room for the list's columns, the data texts of a sun scenario (about a hundred
  // characters) in whole, and this many records below the panel.
  constexpr int kRecordsShown = 16;
  constexpr int kDataCharacters = 100;
  QHeaderView* columns = ScnListView->horizontalHeader();
  const int data = std::max(columns->sectionSize(3),
                            ScnListView->fontMetrics().horizontalAdvance(QString(kDataCharacters, '0')));
  const QSize list = ScnListView->sizeHint();
  const int frame = 2 * ScnListView->frameWidth();
  const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, ScnListView);
  const int listWidth = columns->length() - columns->sectionSize(3) + data + frame + bar;
  const int listHeight = columns->sizeHint().height() +
                         kRecordsShown * ScnListView->verticalHeader()->defaultSectionSize() + frame + bar;
  wanted += QSize(std::max(0, listWidth - list.width()), std::max(0, listHeight - list.height()));
  // Never smaller than designed, never larger than the screen.
  resize(wanted.expandedTo(size()).boundedTo(ScreenRoom(this)));
}

void TZOLTFrm::CreateListPanel() {
  ListScnPanel = new QWidget(this);
  ListScnPanel->setObjectName("ListScnPanel");
  auto* panel = new QVBoxLayout(ListScnPanel);
  panel->setContentsMargins(0, 0, 0, 0);
  InfoK7FileGrpbx = new QGroupBox("K7 file information", ListScnPanel);
  InfoK7FileGrpbx->setObjectName("InfoK7FileGrpbx");
  auto* group = new QVBoxLayout(InfoK7FileGrpbx);
  auto* labels = new QGridLayout();
  group->addLayout(labels);
  LblFName = MakeLabel(InfoK7FileGrpbx, "LblFName");
  LblFName->setTextInteractionFlags(Qt::TextSelectableByMouse);
  TailleLbl = MakeLabel(InfoK7FileGrpbx, "TailleLbl", "-");
  LblScnNum = MakeLabel(InfoK7FileGrpbx, "LblScnNum", "-");
  LblInstruName = MakeLabel(InfoK7FileGrpbx, "LblInstruName", "-");
  LblPCDate = MakeLabel(InfoK7FileGrpbx, "LblPCDate", "-");
  LblInstDate = MakeLabel(InfoK7FileGrpbx, "LblInstDate", "-");
  // The path has a line of its own; the other labels stand two by two below it.
  struct Place {
    const char* caption;
    QLabel* label;
    int row, column, span;
  };
  const Place places[] = {{"File:", LblFName, 0, 0, 3},     {"Size:", TailleLbl, 1, 0, 1},
                          {"Records:", LblScnNum, 1, 2, 1}, {"Instrument:", LblInstruName, 2, 0, 1},
                          {"PC date:", LblPCDate, 2, 2, 1}, {"Instrument date:", LblInstDate, 3, 2, 1}};
  for (const Place& p : places) {
    labels->addWidget(new QLabel(QString::fromLatin1(p.caption), InfoK7FileGrpbx), p.row, p.column);
    labels->addWidget(p.label, p.row, p.column + 1, 1, p.span);
  }
  LblFName->setMinimumWidth(1);
  labels->setColumnStretch(1, 1);
  labels->setColumnStretch(3, 1);

  ScnListView = new QTableView(InfoK7FileGrpbx);
  ScnListView->setObjectName("ScnListView");
  ScnListModel = new TScnListModel(&K7, ScnListView);
  ScnListView->setModel(ScnListModel);
  // A report view: one line a record, no grid, no row numbers.
  ScnListView->setShowGrid(false);
  ScnListView->setWordWrap(false);
  ScnListView->verticalHeader()->hide();
  ScnListView->verticalHeader()->setMinimumSectionSize(1);
  ScnListView->verticalHeader()->setDefaultSectionSize(ScnListView->fontMetrics().height() + 4);
  ScnListView->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  ScnListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
  ScnListView->setSelectionBehavior(QAbstractItemView::SelectRows);
  ScnListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ScnListView->setSortingEnabled(false);
  ScnListView->horizontalHeader()->setSectionsClickable(true);
  ScnListView->horizontalHeader()->setHighlightSections(false);
  ScnListView->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // The Data column takes the width that is left: a wide window shows whole data texts.
  ScnListView->horizontalHeader()->setStretchLastSection(true);
  // The designed widths, widened where this desktop's font needs more room for a whole
  // date and time.
  const int dateWidth = ScnListView->fontMetrics().horizontalAdvance("00/00/0000 00:00:00") + 16;
  const int widths[4] = {40, std::max(110, dateWidth), 40, 330};
  for (int i = 0; i < 4; ++i) ScnListView->setColumnWidth(i, widths[i]);
  ScnListView->setContextMenuPolicy(Qt::CustomContextMenu);
  ScnListView->installEventFilter(this);
  connect(ScnListView, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { EvtItemPopupMenu->popup(ScnListView->viewport()->mapToGlobal(at)); });
  connect(ScnListView->horizontalHeader(), &QHeaderView::sectionClicked, this, &TZOLTFrm::ScnListViewColumnClick);
  // A double click on a row asks for its detail; one on no row says what to do first (the
  // view reports only double clicks on rows, so the rest is watched on its viewport).
  connect(ScnListView, &QAbstractItemView::doubleClicked, this, [this] { ScnListViewDblClick(); });
  ScnListView->viewport()->installEventFilter(this);
  connect(ScnListView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { ScnListViewChange(); });
  group->addWidget(ScnListView, 1);
  panel->addWidget(InfoK7FileGrpbx, 1);

  // The end-of-transmission sound; the link side plays it.
  KLEVWinMediaPlayer = new QSoundEffect(this);
  KLEVWinMediaPlayer->setObjectName("KLEVWinMediaPlayer");
}

// --- Commands and their states ------------------------------------------------------

QAction* TZOLTFrm::FindMenuItem(const QString& name) const {
  for (QMenu* menu : findChildren<QMenu*>()) {
    if (menu->objectName() == name) return menu->menuAction();
    for (QAction* action : menu->actions())
      if (action->objectName() == name) return action;
  }
  return nullptr;
}

QMenu* TZOLTFrm::FindMenu(const QString& name) const {
  return findChild<QMenu*>(name);
}

void TZOLTFrm::SetCommandAvailable(QObject* command, bool available) {
  if (!command) return;
  if (available)
    unavailable_.remove(command);
  else
    unavailable_.insert(command);
  UpdateCommandStates();
}

void TZOLTFrm::UpdateCommandStates() {
  // While a transmission runs the menus cannot be reached: their actions go off with their
  // buttons, so no shortcut can open or save a file under the download.
  const bool idle = !FConnected;
  for (QToolButton* button : MainMenuToolBar->findChildren<QToolButton*>()) button->setEnabled(idle);
  for (QMenu* menu : {FileMnu, ToolsMnu, MesureMnu, TraitementsMnu, HelpMnu, EvtItemPopupMenu})
    for (QAction* action : menu->actions())
      if (!action->isSeparator()) action->setEnabled(idle && CommandAvailable(action));
  for (QToolButton* button : UpToolBar->findChildren<QToolButton*>()) {
    const bool wanted = button == StopTransBtn ? !idle : idle;
    button->setEnabled(wanted && CommandAvailable(button));
  }
}

void TZOLTFrm::SetConnected(bool value) {
  FConnected = value;
  // The link side keeps its transmission record here (start time, simulated errors, the
  // record handed to the transmission list and "LastTransScnStr").
  UpdateCommandStates();
  if (value && ScnListModel->rowCount() > 0) ScnListModel->Clear();
  TransLedLed->SetActive(!value);
}

void TZOLTFrm::SetShowToolBarCaption(bool value) {
  FShowToolBarCaption = value;
  for (QToolButton* button : UpToolBar->findChildren<QToolButton*>())
    button->setToolButtonStyle(value ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonIconOnly);
  SeeEtiquettesTextMnu->setChecked(value);
}

void TZOLTFrm::SeeEtiquettesTextMnuClick() {
  SetShowToolBarCaption(!FShowToolBarCaption);
}

void TZOLTFrm::QuitterMnuClick() {
  close();
}

// --- Settings ---------------------------------------------------------------------------

bool TZOLTFrm::LoadSettings() {
  auto store = SettingsStore();
  LoadSettingsFrom(*store, SettingsSection(), ProgramFolder());
  return true;
}

bool TZOLTFrm::SaveSettings() {
  auto store = SettingsStore();
  // The debug options are tried even when the others could not be stored.
  const std::string failure = WriteEach(
      {[&] {
         SaveSettingsTo(*store, SettingsSection(), AppContext ? AppContext->PARDirectory : std::string(),
                        AppContext ? AppContext->PlugInsDirectory : std::string());
       },
       [this] {
         if (FModeExpert) SaveDebugSettings();
       }});
  if (!failure.empty()) throw EIniFileError(failure);
  return true;
}

void TZOLTFrm::SaveDebugSettings() {
  auto store = SettingsStore();
  SaveDebugSettingsTo(*store);
}

void TZOLTFrm::SettingsConfirmed() {
  // The new settings are in force at once, whatever becomes of their store; a store that
  // cannot be written is said without holding anything back (a call may come meanwhile).
  FillScnListView();
  SetPlugInContext();
  ApplyLinkSettings();
  ConnectBtn->setChecked(PortIsOpen);
  ConnectPanel->setVisible(PortIsOpen);
  ShowDebugPanel(PortIsOpen && FModeExpert && SeeRS232DebugPanel);
  const std::string failure = WriteEach({[this] { SaveSettings(); }});
  if (!failure.empty())
    Notifier().Notice("The settings could not be saved:\n" + failure +
                      "\nThey are in force until the program ends.");
}

void TZOLTFrm::RunAutoPlugIn() {
  if (!AutoRunPlugIn.empty()) {
    const std::string name = AutoRunPlugIn;
    AutoRunPlugIn.clear();
    // A failing plug-in is reported here: the task must end whatever the plug-in did, or
    // the queue would wait behind it for good.
    try {
      // A name that matches no plug-in would otherwise start nothing without a word. It is
      // said without waiting for the user: the task queue (and with it the automatic
      // download of an unattended station) goes on.
      if (TPlugIns* p = FindPlugInByName(PlugInsList.get(), name)) {
        ExecutePlugIn(p);
      } else {
        const std::string folder = AppContext ? AppContext->PlugInsDirectory : std::string();
        Notifier().Notice("No plug-in named \"" + name + "\" was found" + (folder.empty() ? "." : " in " + folder));
      }
    } catch (const std::exception& e) {
      ShowWarning(e.what());
    } catch (...) {
      ShowWarning("The plug-in " + name + " failed.");
    }
  }
  Link->ComTasks.EndCurrentTask();
}

void TZOLTFrm::ScriptsEditMnuClick() {
  if (!AppContext || !AppContext->ScriptsList) return;
  TEditScriptFrm dialog(*AppContext->ScriptsList, this);
  dialog.exec();
}

void TZOLTFrm::ImportFromPalmMnuClick() {
  TPalmImportFrm dialog(this, nullptr, FModeExpert);
  dialog.AddCommError = [this](const std::string& text) { Link->AddCommError(text); };
  dialog.ShowHelp = [this](int topic) { OpenHelpTopic(topic); };
  dialog.exec();
}

void TZOLTFrm::SetPlugInContext() {
  if (PlugInsList) PlugInsList->SetPlugInContext();
}

std::string TZOLTFrm::HostPARDirectory() const { return AppContext ? AppContext->PARDirectory : std::string(); }

void TZOLTFrm::ReadFileVersion() {
  ReadFileVersion(RunningProgramPath());
}

void TZOLTFrm::ReadFileVersion(const std::string& programFile) {
  VersionText.clear();
  if (auto info = ReadVersionNote(programFile)) VersionText = VersionToText(info->ProductVersion);
}

// --- Expert mode and command line -----------------------------------------------------

void TZOLTFrm::SetModeExpert(bool value) {
  FModeExpert = value;
  if (PlugInsList) PlugInsList->SetModeExpert(value);
  for (QAction* item : {DEBUGInfoK7Mnu, DEBUGInfoInsMnu, ScriptsEditMnu, N3, InformationsScnariosMnu})
    item->setVisible(value);
  if (!value) {
    DebugModemEchoOn = MakeTransLogFile = MakeCnxErrors = SeeRS232DebugPanel = false;
  } else {
    auto store = SettingsStore();
    if (!LoadDebugSettingsFrom(*store)) {
      try {
        SaveDebugSettingsTo(*store);
      } catch (...) {
        // The options stay in force for this run.
      }
    }
    ShowDebugPanel(PortIsOpen && FModeExpert && SeeRS232DebugPanel);
  }
  ApplyLinkSettings();
}

void TZOLTFrm::ShowDebugPanel(bool show) {
  if (SendRSPanel->isHidden() != show) return;
  // The connection area's layout makes room for the panel, so the rest keeps its size.
  SendRSPanel->setVisible(show);
}

void TZOLTFrm::SetCmdLine(const std::string& text) {
  const TCmdLineParts parts = ParseCmdLine(text);
  if (parts.Debug) {
    SetModeExpert(true);
    // The marker stays in the caption whatever file the window shows later.
    captionMarker_ = " [D " + VersionText + "]";
    UpdateCaption();
    QApplication::setApplicationName(windowTitle());
  }
  for (const std::string& plugIn : parts.RunPlugIns) {
    AutoRunPlugIn = plugIn;
    // The plug-in runs once the window stands, when the task timer next serves the queue.
    auto task = std::make_unique<TComTask>();
    task->Name = "Automatic plug-in start";
    task->SetTimeOut(0);
    task->OnStart = [this](TComTask*) { RunAutoPlugIn(); };
    Link->ComTasks.Add(std::move(task));
  }
  const std::string& name = parts.FileName;
  if (name.empty()) return;
  if (FileExists(name) && !K7 && !FConnected) {
    SetK7FileName(name);
    try {
      LoadK7File(name);
    } catch (...) {
      // A load error leaves the window without data, as opening does.
    }
  } else {
    ShowWarning(name + "\nUnable to load the file.");
  }
}

// --- Closing and keys -----------------------------------------------------------------

void TZOLTFrm::FormCloseQuery(bool& canClose) {
  TCloseHooks hooks;
  hooks.AskStopTransmission = [] {
    return AskYesNo(
        "You can't quit ZOLTWin during a transmission, would you like to stop the transmission ?");
  };
  hooks.StopTransmission = [this] { StopTransBtnClick(); };
  hooks.AskSaveChanges = [] {
    return AskYesNoCancel("Do you want to save the K7 file modifications before exiting the program ?");
  };
  hooks.Save = [this] { return SaveMnuClick(); };
  canClose = CanCloseWindow(FConnected, K7Modified, hooks);
  if (!canClose) return;

  ComTasksTimer->stop();
  DeconnectTimer->stop();
  // The window state is a convenience: every value is tried, and a store that cannot be
  // written is said (unless it was said already) once the close is otherwise done. The box
  // waits for the user, as a notice would go with the window.
  if (FStatusConfig)
    Link->WriteWindowState({[this] { FStatusConfig->SaveFormPlacement(this, "ZOLTFrm"); },
                            [this] { FStatusConfig->SaveColumns(ScnListView, "ZOLTFrm_ScnCol"); },
                            [this] { FStatusConfig->WriteBool("HideTBCaption", !FShowToolBarCaption); }},
                           true);
  // The link side removes the port's received-data handler here.
}

bool TZOLTFrm::SaveBeforeTermination() {
  // A transmission that runs ends as when its line is lost: what it received is kept, saved
  // as at any end, and reported.
  Link->EndInterruptedTransmission();
  std::string text;
  const bool saved = Link->SaveUnsavedDownloadAtEnd(text);
  if (text.empty()) return true;
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  return saved;
}

void TZOLTFrm::closeEvent(QCloseEvent* event) {
  bool canClose = true;
  FormCloseQuery(canClose);
  if (canClose)
    event->accept();
  else
    event->ignore();
}

bool TZOLTFrm::FormKeyDown(int key, Qt::KeyboardModifiers modifiers) {
  QAction* action = nullptr;
  if (key == Qt::Key_F1)
    action = IndexMnu;
  else if (key == Qt::Key_O && (modifiers & Qt::ControlModifier))
    action = OpenMnu;
  else if (key == Qt::Key_S && (modifiers & Qt::ControlModifier))
    action = SaveMnu;
  if (!action) return false;
  // The same rule as the shortcut: a disabled command does nothing.
  if (action->isEnabled()) action->trigger();
  return true;
}

void TZOLTFrm::keyPressEvent(QKeyEvent* event) {
  if (!FormKeyDown(event->key(), event->modifiers())) QMainWindow::keyPressEvent(event);
}

bool TZOLTFrm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ScnListView && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Delete) {
      ScnListViewKeyDown(key);
      return true;
    }
  }
  if (watched == ScnListView->viewport() && event->type() == QEvent::MouseButtonDblClick &&
      !ScnListView->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint()).isValid())
    ScnListViewDblClick();
  return QMainWindow::eventFilter(watched, event);
}

void TZOLTFrm::SetStatusConfig(std::unique_ptr<TStatusConfig> config) {
  FStatusConfig = std::move(config);
}

// --- Link side --------------------------------------------------------------------------

void TZOLTFrm::ConnecterMnuClick() {
  if (!Link->RS232().IsOpen()) Link->RS232().SetPortName(PortNum);
  Link->ConnecterMnuClick();
}

void TZOLTFrm::ConnectBtnClick() {
  // The port opens with the settings in force now.
  if (!Link->RS232().IsOpen()) Link->RS232().SetPortName(PortNum);
  Link->ConnectBtnClick(ConnectBtn->isChecked());
}

void TZOLTFrm::StopTransBtnClick() { Link->StopTransBtnClick(); }

void TZOLTFrm::DefaultTimerTimer() { Link->DefaultTimerTimer(); }

void TZOLTFrm::ComTasksTimerTimer() { Link->ComTasksTimerTimer(); }

void TZOLTFrm::ConnectDebugPanel() {
  connect(SendRSBtn, &QPushButton::clicked, this,
          [this] { Link->SendRSBtnClick(FromQString(SendRSEdit->text()), SendCRLFChkBx->isChecked()); });
  connect(SeeDialogRSChkBx, &QCheckBox::toggled, this, [this](bool on) { Link->SeeDialogRSChkBxClick(on); });
  connect(InactiveReplyChkBx, &QCheckBox::toggled, this, [this](bool on) { Link->InactiveReplyChkBxClick(on); });
  connect(ViewRSLogBtn, &QPushButton::clicked, this, [this] { Link->ViewRSLogBtnClick(); });
  connect(DeleteRSLogBtn, &QPushButton::clicked, this, [this] { Link->DeleteRSLogBtnClick(); });
}

void TZOLTFrm::ApplyLinkSettings() {
  if (!Link) return;
  // A new speed applies at once, also to an open port; a new port name at the next opening.
  if (!Link->RS232().IsOpen()) Link->RS232().SetPortName(PortNum);
  Link->RS232().SetBaudRate(BaudRateFromCode(Speed));
  Link->TypeCom = TypeCom;
  Link->AutoConnect = AutoConnect;
  Link->AutoRecord = AutoRecord;
  Link->ModeExpert = FModeExpert;
  Link->MakeTransLogFile = MakeTransLogFile;
  Link->DebugModemEchoOn = DebugModemEchoOn;
  Link->SeeRS232DebugPanel = SeeRS232DebugPanel;
  Link->TimeAccessCode = TimeAccessCode;
  Link->StopAfter2FF = StopAfter2FF;
  Link->OptimizeTransmission = OptimizeTransmission;
  Link->SmartSetTime = SmartSetTime;
  Link->HardSetTime = HardSetTime;
  Link->MakeCnxErrors = MakeCnxErrors;
  Link->AutoRecordPath = AutoRecordPath;
  Link->BaseASCIIName = BaseASCIIName;
  Link->CreateASCIIFiles = CreateASCIIFiles;
  Link->ASCIIPeriod = ASCIIPeriod;
  Link->AddASCIIHeader = AddASCIIHeader;
  Link->WriteTransReport = WriteTransReport;
  Link->SoundEndTrans = SoundEndTrans;
  Link->SoundEndTransFile = SoundEndTransFile;
  Link->AutoRing = AutoRing;
  Link->MODEMNbRings = MODEMNbRings;
  if (Modem) {
    Modem->SetInitStr(MODEMInitStr);
    Modem->NbRings = MODEMNbRings;
  }
}

void TZOLTFrm::MemoAppend(const std::string& line) {
  DlgModemMemo->appendPlainText(TextToQ(line));
  DlgModemMemo->moveCursor(QTextCursor::End);
  DlgModemMemo->ensureCursorVisible();
}

void TZOLTFrm::MemoRemoveFirst(int count) {
  // The lines that stay are written anew rather than the oldest cut out: a document keeps
  // the text cut out of it in its buffer until a large amount has gathered, which a station
  // would carry from one download to the next.
  QStringList kept;
  for (QTextBlock block = DlgModemMemo->document()->findBlockByNumber(count); block.isValid(); block = block.next())
    kept << block.text();
  DlgModemMemo->setPlainText(kept.join('\n'));
  DlgModemMemo->moveCursor(QTextCursor::End);
  DlgModemMemo->ensureCursorVisible();
}

void TZOLTFrm::SetConnectPanelVisible(bool visible) { ConnectPanel->setVisible(visible); }

void TZOLTFrm::SetConnectButtonDown(bool down) {
  ConnectBtn->setChecked(down);
  PortIsOpen = down;
}

void TZOLTFrm::SetTransLed(bool on) { TransLedLed->SetActive(on); }

void TZOLTFrm::ConnectedChanged(bool connected) { SetConnected(connected); }

void TZOLTFrm::SetProgress(int percent) { DataProgressBar->setValue(percent); }

void TZOLTFrm::SetStartTransLabel(const std::string& text) { LblStartTrans->setText(TextToQ(text)); }

void TZOLTFrm::PlaySound(const std::string& fileName) {
  // A sound that cannot be played is simply not heard.
  KLEVWinMediaPlayer->setSource(QUrl::fromLocalFile(PathToQ(fileName)));
  KLEVWinMediaPlayer->play();
}

void TZOLTFrm::StoreLastTransScnStr(const std::string& text) {
  if (FStatusConfig) FStatusConfig->WriteString("LastTransScnStr", text);
}

void TZOLTFrm::SetSpeedText(const std::string& text) { CpsTransLbl->setText(ToQString(text)); }

void TZOLTFrm::SetReceivedCharsText(const std::string& text) { LblReceivedCharStat->setText(ToQString(text)); }

void TZOLTFrm::SetDurationText(const std::string& text) { LblTimeTrans->setText(ToQString(text)); }

void TZOLTFrm::SetSpeedChart(const std::vector<int32_t>& values) { ShowTransChart(TransmissionChart, values); }
