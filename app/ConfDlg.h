// "ZOLT Options": the general settings of the workstation on five pages (communication,
// ASCII format with its preview, misc., data, expert mode). It works on its own controls and
// writes the values back into the main window, the application context and the serial port
// only when "OK" passes its checks; saving them is the caller's job.
#pragma once

#include <QDialog>
#include <array>
#include <functional>
#include <string>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QWidget;
class TZOLTFrm;

// The preview line of the ASCII format for the four check boxes and the working separators,
// in the dialog's order: list, decimal, date, time.
std::string FormatPreviewLine(bool quoted, bool year4, bool zeros, bool forceNumbers,
                              const std::array<std::string, 4>& separators);

class TConfFrm : public QDialog {
  Q_OBJECT
 public:
  // Fills every control from the main window, the application context and the port.
  explicit TConfFrm(TZOLTFrm* owner);

  // Replaceable for tests: the system's serial ports, the file dialog of the sound and the
  // folder chooser (given the edit's text, returns the chosen folder or "" when cancelled).
  static std::function<std::vector<std::string>()> PortLister;
  std::function<bool(QFileDialog&)> RunFileDialog;
  std::function<std::string(const std::string&)> ChooseDirectory;

  static constexpr char SepChars[8] = {';', ',', ' ', '.', '\t', '|', '/', ':'};
  // Working copies: 0 list, 1 decimal, 2 date, 3 time (the items of SepCmbBx).
  std::array<std::string, 4> Separators;
  bool UpdatingSepButtons = false;
  bool SoundFileChosen = false;

  // Components (objectName = the member's name).
  QTabWidget* ConfPageControl;
  QWidget *CommTabSheet, *FormatTabSheet, *DiversTabSheet, *DBaseTabSheet, *DebugTabSheet;
  QPushButton *OKBtn, *CancelBtn, *HelpBtn;
  QComboBox *TypeComCmbx, *MODEMNbRingsCmbBx, *ComNumCmbBx, *SpeedCmbBx, *SepCmbBx;
  QCheckBox *AutoConnectChkBx, *AutoringChkBx, *StopAfter2FFChkBx, *OptimizeTransmissionChkBx,
      *SmartSetTimeChkBx, *HardSetTimeChkBx;
  // The access code of the direct clock setting: four decimal digits, or empty; masked.
  QLineEdit* TimeAccessCodeEdit;
  QGroupBox* MODEMParamGrpBx;
  QLineEdit* MODEMInitStrEdit;
  QCheckBox *Year4DigitsChkBx, *QuotedDateTimeChkBx, *ShowZeroDateChkBx, *AddASCIIHeaderChkBx,
      *ForceDisplayDecimalValueChkBx;
  std::array<QRadioButton*, 8> SepButtons{};
  QLabel* LabelTestFormat;
  QCheckBox *ShowINIChkBx, *ShowScnErrorChkBx, *ConfirmWriteChkBx, *WriteTransReportChkBx,
      *SoundEndTransChkBx;
  QLineEdit *PlugInsDirectoryEdit, *PARDirectoryEdit, *OutPutDirEdt, *BaseASCIINameEdit;
  QPushButton *BrowseForPlugInsDirectory, *BrowseForPARDirectoryEdit, *BrowseOutPutDirEdt, *ChooseSoundBtn,
      *ShowRSDialogBtn;
  QFileDialog* OpenWavDialog;
  QCheckBox *AutoEnregChkBx, *CreateASCIIFilesChkBx;
  QLabel *BaseNameLbl, *HappyLabel;
  QGroupBox* ASCIIPeriodRadioGrp;
  QButtonGroup* ASCIIPeriodButtons;
  QCheckBox *MakeTransLogFileChkBx, *DebugModemEchoOnChkBx, *MakeCnxErrorsChkBx, *SeeRS232DebugPanelChkBx;

  int ASCIIPeriodIndex() const;

 public slots:
  void OkBtnClick();
  void AutoEnregChkBxClick();
  void UpdateFormatVisu();
  void TypeComCmbxChange();
  void HelpBtnClick();
  void SepCmbBxChange();
  void SepBtnClick(int tag);
  void ChooseSoundBtnClick();
  void ShowRSDialogBtnClick();
  void BrowseForPlugInsDirectoryClick();
  void BrowseForPARDirectoryEditClick();
  void BrowseOutPutDirEdtClick();

 private:
  void CreateComponents();
  QWidget* CreateCommPage();
  QWidget* CreateFormatPage();
  QWidget* CreateDiversPage();
  QWidget* CreateDataPage();
  QWidget* CreateDebugPage();
  void FillControls();
  void ShowCurrentSeparator();
  void Browse(QLineEdit* edit);
  // True when OK may close the dialog (the three refusals).
  bool CheckOk();
  void WriteBack();

  TZOLTFrm* owner_;
};
