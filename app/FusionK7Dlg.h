// The merge of every K7 file of a folder into one new K7 file, whole or limited to a range
// of days, after checking that the files come from one instrument with one parameter set.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

#include "UDateTime.h"

class QDateTimeEdit;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class TZOLTSettings;

struct TK7MergeRequest {
  std::string Folder;      // the K7 files of this folder ("*.K7", letters without case)
  bool Between = false;    // only the records from FromDay to ToDay + 23:59:59
  TDateTime FromDay = 0;   // midnight of the first day
  TDateTime ToDay = 0;     // midnight of the last day
  std::string OutputFile;  // never one of the sources, even when it lies in the folder
};

// Merges the folder's files as the merge dialog does, asking through the message boxes
// when instruments or parameters differ, and calls progress(i x 100 / n) after each file.
// The first file that reads as a K7 file is the base and gives the parameter block.
// True when the merged file was written; a failed write and files that could not be read
// are reported.
bool MergeK7Folder(const TK7MergeRequest& request, const std::function<void(int)>& progress);

class TFusionK7Frm : public QDialog {
  Q_OBJECT
 public:
  TFusionK7Frm(QWidget* owner, const TZOLTSettings& settings);

  // Replaceable run of the file dialogs: the folder choice ("BrowseDialog") and the save
  // dialog ("K7SaveDialog"). Tests choose the answers themselves.
  std::function<bool(QFileDialog&)> RunFileDialog;

  QGroupBox* K7FilesSourceGrpBx;
  QLabel* DirectoryLbl;
  QLineEdit* EdtK7SrcDirectory;
  QPushButton* BrowseEdtK7SrcDirectory;
  QGroupBox* FusionTypeGrpBx;
  QRadioButton *TotalFuzBtn, *FuzBornedBtn;
  QLabel *StartDateLbl, *EndDateLbl;
  QDateTimeEdit *StartDateTime, *EndDateTime;
  QGroupBox* FuzProgressionGrpBx;
  QProgressBar* ConvProgressBar;
  QPushButton *OKBtn, *CancelBtn, *HelpBtn;

 signals:
  void HelpTopicRequested(int topic);

 public slots:
  void FuzBornedBtnClick();
  void BrowseEdtK7SrcDirectoryClick();
  void OkBtnClick();
  void HelpBtnClick();

 private:
  bool RunDialog(QFileDialog& dialog);
};
