// The main window of ZOLT ("ZOLT Win"): menus and tool bars, the settings side, the loaded
// K7 file with its record list, the window state kept between runs, and the components of
// the connection area that the instrument link drives.
#pragma once

#include <QMainWindow>
#include <QSet>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "INotifier.h"
#include "UHTMLHelp.h"
#include "UPlugIns.h"
#include "ZOLTLink.h"
#include "UZOLTSettings.h"

class QAction;
class QCheckBox;
class QDialog;
class QChartView;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSoundEffect;
class QTimer;
class QToolButton;
class QTableView;
class TScnListModel;
class TK7File;
class TLedIndicator;
class TStatusConfig;
class TScnInfoFrm;

// The closing rule of the main window. During a transmission closing is refused (and the
// user may stop the transmission); with unsaved K7 changes the user saves, drops them or
// stays: closing goes on after "Yes" only when the save succeeded.
struct TCloseHooks {
  std::function<bool()> AskStopTransmission;
  std::function<void()> StopTransmission;
  std::function<TModalResult()> AskSaveChanges;
  std::function<bool()> Save;
};
bool CanCloseWindow(bool connected, bool k7Modified, const TCloseHooks& hooks);

class TPlugInsList;
class TModem;

class TZOLTFrm : public QMainWindow, public TZOLTSettings, public IPlugInHost, public ILinkView {
  Q_OBJECT
 public:
  // Builds the window: window-state store, version, settings, ".k7" registration, the
  // stored placement; the task timer starts last. Sets the global ZOLTFrm.
  explicit TZOLTFrm(QWidget* parent = nullptr);
  ~TZOLTFrm() override;  // frees what the window owns (FormDestroy)

  // --- Document (the loaded K7 file) ---------------------------------------------------
  // The K7 data in memory, owned by the window; null until a file is opened or downloaded.
  // The plug-ins reach it through its address, so it stays a plain pointer member.
  TK7File* K7 = nullptr;
  bool K7Modified = false;
  std::array<int, 4> SortState{};  // per column: 0 unsorted, 1 first order, 2 second order

  const std::string& K7FileName() const { return FK7FileName; }
  // Stores the path, shows it in LblFName and sets the caption "ZOLT Win - <file name>"
  // ("ZOLT Win" without a name), followed by the expert marker of "/DEBUG".
  void SetK7FileName(const std::string& path);
  // Replaces the K7 data by the file's and refills the list. False (nothing changes) when
  // the file does not exist or a transmission is running.
  bool LoadK7File(const std::string& path);
  // Refreshes the "K7 file information" labels (also called by the download per record).
  void UpdateK7InfoPanel();
  // Resets the sort state, refreshes the labels and rebuilds the record list.
  void FillScnListView();
  // After a plug-in run: a new K7 object made a copy of the current one (image rebuilt
  // from the records, re-read and re-decoded) replaces it, and the list is refilled.
  void RebuildK7FromCurrent();

  // --- Settings ------------------------------------------------------------------------
  // Over the store of the application context (registry key or "-CONFIG=" INI file).
  bool LoadSettings();
  // Raises EIniFileError when the store cannot be written (the caller reports it).
  bool SaveSettings();
  void SaveDebugSettings();
  // The settings dialog was confirmed (its values are in the fields): save them, refill
  // the list, follow the port state. Reports a store that cannot be written.
  void SettingsConfirmed();
  std::string VersionText;    // the program's product version, "a.b.c.d"; empty without a note
  std::string AutoRunPlugIn;  // the plug-in named by "-RUN="
  void ReadFileVersion();     // from the version note of the running program
  void ReadFileVersion(const std::string& programFile);

  bool ShowToolBarCaption() const { return FShowToolBarCaption; }
  void SetShowToolBarCaption(bool value);
  bool ModeExpert() const { return FModeExpert; }
  // Shows the expert menu items; on: reads the "Debug" options; off: clears them.
  void SetModeExpert(bool value);
  // Shows or hides the RS-232 debug panel of the connection area.
  void ShowDebugPanel(bool show) override;
  // The command line without the program: "/DEBUG", "-RUN=<plug-in>", a K7 file name.
  void SetCmdLine(const std::string& text);

  // --- Link state ------------------------------------------------------------------------
  bool Connected() const { return FConnected; }
  // A transmission runs (true) or not: the tool bars, menus and shortcuts follow; the
  // record list empties when a transmission starts.
  void SetConnected(bool value);
  // Set by the link when it opens or closes the port RS232.
  bool PortIsOpen = false;

  // --- Link -----------------------------------------------------------------------------
  // The link side: serial port, receive path, download, task queue. It reports through the
  // ILinkView methods below and reads the settings that ApplyLinkSettings copies in.
  std::unique_ptr<TZOLTLink> Link;
  // The modem in front of the port on a modem link; made after the link, gone before it.
  std::unique_ptr<TModem> Modem;
  void ApplyLinkSettings();
  void ConnectDebugPanel();
  void MemoAppend(const std::string& line) override;
  void MemoRemoveFirst(int count) override;
  void SetConnectPanelVisible(bool visible) override;
  void SetConnectButtonDown(bool down) override;
  void SetTransLed(bool on) override;
  void ConnectedChanged(bool connected) override;
  // The download's calls (UpdateK7InfoPanel, FillScnListView and SetK7FileName are the
  // document side's own methods).
  void SetProgress(int percent) override;
  void SetStartTransLabel(const std::string& text) override;
  void PlaySound(const std::string& fileName) override;
  void StoreLastTransScnStr(const std::string& text) override;
  void SetSpeedText(const std::string& text) override;
  void SetReceivedCharsText(const std::string& text) override;
  void SetDurationText(const std::string& text) override;
  void SetSpeedChart(const std::vector<int32_t>& values) override;

  // --- Plug-ins -------------------------------------------------------------------------
  // The plug-ins found in the plug-ins folder at construction, with their context block.
  std::unique_ptr<TPlugInsList> PlugInsList;
  // Fills the plug-ins' context block from the window's state.
  void SetPlugInContext();
  // Start handler of the "Automatic plug-in start" task queued by "-RUN=".
  void RunAutoPlugIn();
  QMenu* HostProcessingMenu() override { return TraitementsMnu; }
  QToolButton* HostProcessingButton() override { return TraitementsMnuBtn; }
  bool HostModeExpert() const override { return FModeExpert; }
  bool HostConfirmWrite() const override { return ConfirmWrite; }
  void* HostSerialPort() override { return Link ? &Link->RS232() : nullptr; }
  TK7File** HostK7Ref() override { return &K7; }
  std::string HostPARDirectory() const override;
  bool HostTransmissionInProgress() const override { return FConnected; }
  void HostHideMainForm() override { hide(); }
  void HostShowMainForm() override { show(); }
  bool HostCloseMainForm() override { return close(); }
  void HostRefillRecordList() override { FillScnListView(); }

  // --- Commands ------------------------------------------------------------------------
  // A menu action or tool button by its objectName (menus included as their menu actions);
  // null when there is none.
  QAction* FindMenuItem(const QString& name) const;
  QMenu* FindMenu(const QString& name) const;
  // Commands whose dialog is not in this build stay disabled; the unit that brings the
  // dialog connects its handler and makes the command available.
  void SetCommandAvailable(QObject* command, bool available);
  bool CommandAvailable(QObject* command) const { return !unavailable_.contains(command); }
  // Replaceable run of the file dialogs (tests choose the file themselves).
  std::function<bool(QFileDialog&)> RunFileDialog;
  // Replaceable modal run of the command dialogs (tests drive the dialog themselves).
  std::function<int(QDialog&)> RunModalDialog;

  // --- Information windows, settings dialog and help -------------------------------------
  std::unique_ptr<THTMLHelp> HTMLHelp;  // the pages of the "help" folder beside the program
  TScnInfoFrm* ScnInfoFrm = nullptr;    // the record detail, made on first use

  TStatusConfig* StatusConfig() const { return FStatusConfig.get(); }
  // Replaces the window-state store (a test store, or one on another key).
  void SetStatusConfig(std::unique_ptr<TStatusConfig> config);

  // --- Components (objectName = the member's name) ------------------------------------
  QWidget* CoolBar1;
  QWidget* MainMenuToolBar;
  QToolButton *FileMnuBtn, *ToolsMnuBtn, *MesureMnuBtn, *TraitementsMnuBtn, *HelpMnuBtn;
  QWidget* UpToolBar;
  QToolButton *OuvrirFichierBtn, *EnregistrerFichierBtn, *PalmBtn, *SaveAsciiBtn, *WriteParamBtn,
      *VisuParametersBtn, *ConfigBtn, *ConnectBtn, *StopTransBtn;
  QWidget* ConnectPanel;
  QGroupBox* DlgCommGrpBx;
  QPlainTextEdit* DlgModemMemo;
  QGroupBox* TransStatGrpBx;
  QProgressBar* DataProgressBar;
  QLabel *LblStartTrans, *CpsTransLbl, *LblReceivedCharStat, *LblTimeTrans;
  TLedIndicator* TransLedLed;
  QChartView* TransmissionChart;
  QWidget* SendRSPanel;
  QLineEdit* SendRSEdit;
  QCheckBox *SendCRLFChkBx, *SeeDialogRSChkBx, *InactiveReplyChkBx;
  QPushButton *SendRSBtn, *ViewRSLogBtn, *DeleteRSLogBtn;
  QWidget* ListScnPanel;
  QGroupBox* InfoK7FileGrpbx;
  QLabel *LblFName, *TailleLbl, *LblScnNum, *LblInstruName, *LblPCDate, *LblInstDate;
  // The record list (a report view over the K7 file's records) and its rows.
  QTableView* ScnListView;
  TScnListModel* ScnListModel;
  QSoundEffect* KLEVWinMediaPlayer;
  QTimer *DeconnectTimer, *ComTasksTimer;
  QFileDialog *OpenDlgK7, *SaveDlgK7;
  QMenu *FileMnu, *ToolsMnu, *MesureMnu, *TraitementsMnu, *HelpMnu;
  QAction *OpenMnu, *SaveMnu, *SaveAsMnu, *N5, *ConvertirASCIIMnu, *FusionnerK7Mnu, *N2, *ImportFromPalmMnu,
      *N1, *QuitterMnu;
  QAction *ConnecterMnu, *HistoriqueTransMnu, *N4, *VisuParamMnu, *ConvertMnu, *ScriptsEditMnu,
      *DEBUGInfoK7Mnu, *DEBUGInfoInsMnu, *Nouveau1, *GenConfigurationMnu;
  QAction *SupprimerSelectionMnu, *WatchMesDetailsMnu, *EnregisterASCIIMnu, *N3, *InformationsScnariosMnu;
  QAction *IndexMnu, *AboutMnu;
  QMenu* EvtItemPopupMenu;
  QAction *WatchDetailsMnu, *SupprimerEvtTab;
  QMenu* ToolBarMnu;
  QAction* SeeEtiquettesTextMnu;

 public slots:
  // Document commands.
  void OpenMnuClick();
  bool SaveMnuClick();    // true when the file was written
  bool SaveAsMnuClick();  // true when the file was written
  void SaveAsciiBtnClick();
  void WriteParamBtnClick();
  void VisuParamMnuClick();
  void ConvertirASCIIMnuClick();
  void FusionnerK7MnuClick();
  void SupprimerEvtTabClick();
  void ScnListViewColumnClick(int column);
  void ScnListViewDblClick();
  void DEBUGInfoK7MnuClick();
  void DEBUGInfoInsMnuClick();
  // The settings dialog and the windows that only show something (ZOLT_WinDialogs.cpp).
  void ConfigBtnClick();
  void HistoriqueTransMnuClick();
  void ConvertMnuClick();
  void InformationsScnariosMnuClick();
  void AboutMnuClick();
  void IndexMnuClick();
  // A dialog's help button: its page in the help window.
  void OpenHelpTopic(int topic);
  void ShowRecordDetail(int recordIndex);
  void FollowRecordDetail(int recordIndex);
  // The script editor on the application's script list.
  void ScriptsEditMnuClick();
  // The handheld import on its own serial port.
  void ImportFromPalmMnuClick();
  // Window commands.
  void QuitterMnuClick();
  void SeeEtiquettesTextMnuClick();
  // The key preview: F1, Ctrl+O and Ctrl+S run their menu actions when those are enabled.
  bool FormKeyDown(int key, Qt::KeyboardModifiers modifiers);
  // The closing decision and what an accepted close stores and stops.
  void FormCloseQuery(bool& canClose);
  // The program is asked to end without a close (SIGTERM: the system shuts down, the session
  // ends): nobody can be asked. A running transmission ends as when its line is lost, and a
  // download that no folder took is tried once more in the home folder; what became of it is
  // said on the standard error. True when nothing is lost.
  bool SaveBeforeTermination();
  // Link side: the port, the Stop button and the two timers (the link side connects here).
  void ConnecterMnuClick();
  void ConnectBtnClick();
  void StopTransBtnClick();
  void DefaultTimerTimer();
  void ComTasksTimerTimer();

 signals:
  // The record-detail window follows these: a detail request for the selected records
  // (first selected record index) and a change of the selected record.
  void RecordDetailRequested(int recordIndex);
  void SelectedRecordChanged(int recordIndex);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateComponents();
  void CreateMenus();
  void CreateToolBars();
  void CreateConnectPanel();
  void CreateListPanel();
  // The size of a first start, before any placement was stored: the tool bars, the
  // connection panel and the list's columns in full, and a screenful of records below the
  // panel, as far as the screen has room.
  void FitFirstWindow();
  void ConnectDialogCommands();
  void UpdateCommandStates();
  void ScnListViewKeyDown(QKeyEvent* event);
  void ScnListViewChange();
  bool WriteK7(const std::string& fileName);
  std::optional<std::string> ChooseFile(QFileDialog& dialog, const char* dirKey);
  void RememberFolder(const char* key, const std::string& fileName);
  std::vector<int> SelectedRecordIndices() const;
  void UpdateCaption();

  std::unique_ptr<TStatusConfig> FStatusConfig;
  std::string FK7FileName;
  bool FConnected = false;
  bool FModeExpert = false;
  bool FShowToolBarCaption = true;
  QSet<QObject*> unavailable_;
  bool closing_ = false;
  std::string captionMarker_;  // " [D <version>]" after "/DEBUG"
};

extern TZOLTFrm* ZOLTFrm;
