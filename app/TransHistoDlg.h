// "Transmission historic": this run's transmissions in a list that sorts by any column, and
// their report lines saved into a text file.
#pragma once

#include <QDialog>
#include <array>
#include <functional>
#include <string>

class QFileDialog;
class QLabel;
class QPushButton;
class QTreeWidget;
class TTransmission;
class TTransmissionList;
class TZOLTFrm;

// Order of two rows for a sort key (column + 256 x state); < 0 puts a first.
int CompareTransmissions(const TTransmission& a, const TTransmission& b, int sortKey);
// Replaces the file by one report line per transmission, in list order, written whole: the
// file holds just the history, or the save is refused (false, why in `error`) and the old
// file stays as it was. An empty list leaves no file.
bool SaveTransmissionHistory(const TTransmissionList& list, const std::string& fileName,
                             std::string* error = nullptr);

class TTransHistoFrm : public QDialog {
  Q_OBJECT
 public:
  explicit TTransHistoFrm(TZOLTFrm* owner);

  const TTransmissionList* Transmissions;
  std::array<int, 8> SortState{};
  // Replaceable run of the save dialog (tests choose the file themselves).
  std::function<bool(QFileDialog&)> RunFileDialog;

  QLabel* NbTransLbl;
  QTreeWidget* TransListView;
  QWidget* BottomPanel;
  QPushButton *SaveBtn, *OKBtn, *CancelBtn, *HelpBtn;
  QFileDialog* SaveDialog;

 public slots:
  void SaveBtnClick();
  void TransListViewColumnClick(int column);
  void HelpBtnClick();

 protected:
  void done(int result) override;  // FormClose: the placement and the column widths

 private:
  TZOLTFrm* owner_;
};
