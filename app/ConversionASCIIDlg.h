// The conversion of a list of K7 files into ASCII tables, with the period and naming options
// of the automatic tables; the files are converted on every core at once.
#pragma once

#include <QDialog>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

class QButtonGroup;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class TZOLTSettings;

// One conversion run over files on disk.
struct TK7ConversionJob {
  std::vector<std::string> Files;  // in list order; a missing file is skipped
  std::string Prefix;              // destination folder and base name
  int Period = 0;                  // 0 to 5 (none, hourly, daily, monthly, yearly, infinite)
  bool Header = false;
  std::string Stamp;  // period 0: the time stamp of the run's table names ("mmddhhnn")
};

struct TK7ConversionResult {
  int Converted = 0;                  // files read and exported
  std::vector<std::string> Problems;  // one line per file that could not be read or written
};

// Period 0: the table name of each file of the run ("" for a file that does not exist):
// prefix + stamp, then "_1", "_2"... so that no two files of the run, and no tables already
// in the folder, share a name.
std::vector<std::string> PeriodZeroNames(const TK7ConversionJob& job);

// Converts the files of the job on up to `threads` threads (0: every core). `done` rises by
// one when a file has been read and by one when its tables are written: twice the number of
// existing files at the end. Nothing here shows a message.
TK7ConversionResult ConvertK7Files(const TK7ConversionJob& job, std::atomic<int>& done, unsigned threads = 0);

class TConversionASCIIFrm : public QDialog {
  Q_OBJECT
 public:
  // Starts from the main window's settings: destination, period, base name, header.
  TConversionASCIIFrm(QWidget* owner, const TZOLTSettings& settings);

  // Replaceable run of the open dialog (tests choose the files themselves).
  std::function<bool(QFileDialog&)> RunFileDialog;
  int ItemIndex() const;  // the period chosen
  void SetItemIndex(int index);
  QStringList ListedFiles() const;
  void AddFiles(const QStringList& files);

  QGroupBox* K7FilesToConvertGrpBx;
  QTreeWidget* K7ListView;
  QPushButton *AddK7Btn, *SupprK7Btn;
  QGroupBox* ConversionParamsGrpBox;
  QLabel* OutPutDirLbl;
  QLineEdit* OutPutDirEdt;
  QGroupBox* ASCIIPeriodRadioGrp;
  QButtonGroup* PeriodButtons;
  QLabel* LblBaseName;
  QLineEdit* BaseASCIINameEdit;
  QGroupBox* ProgressConversionGrpBx;
  QProgressBar* ConvProgressBar;
  QPushButton *OKBtn, *CancelBtn, *HelpBtn;

 signals:
  void HelpTopicRequested(int topic);

 public slots:
  void AddK7BtnClick();
  void SupprK7BtnClick();
  void OutPutDirEdtExit();
  void OkBtnClick();
  void HelpBtnClick();

 private:
  bool AddASCIIHeader;
};
