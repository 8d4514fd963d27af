// The editor of one station parameter's value: its name, its description and the value
// text, checked against the parameter's limits when the user confirms.
#pragma once

#include <QDialog>

struct TParValue;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TEditOneParamFrm : public QDialog {
  Q_OBJECT
 public:
  // The dialog for one record, not owned; the record changes only when OK is accepted.
  TEditOneParamFrm(QWidget* owner, TParValue* param);

  QLabel* ParamNameLbl;
  QLineEdit* ParamNameEdit;
  QLabel* ParamValLbl;
  QLineEdit* ParamValEdit;
  QGroupBox* InfoParamGrpBx;
  QLabel* LblInformation;
  QPushButton* OKBtn;
  QPushButton* CancelBtn;

 public slots:
  // Takes the text into the record and closes with OK; a refused text leaves the dialog
  // open, as typed, after a warning that shows the refusal's number.
  void OkBtnClick();

 private:
  TParValue* Param;
};
