/*
 * Shows one station parameter and takes a new value for it. The constructor fills the fields from
 * the record it is given, and OkBtnClick passes the edited text back to that same record, whose
 * own FromText decides whether the value is acceptable. The record is held by pointer and must
 * outlive the dialog.
 */
#include "EditOneParamDlg.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <string>

#include "QtPlatform.h"
#include "UStaPar.h"
#include "UUtils.h"

TEditOneParamFrm::TEditOneParamFrm(QWidget* owner, TParValue* param) : QDialog(owner), Param(param) {
  setObjectName("EditOneParamFrm");
  setWindowTitle("Parameter edition");
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  resize(283, 204);

  ParamNameLbl = new QLabel("Parameter's name", this);
  ParamNameLbl->setObjectName("ParamNameLbl");
  ParamNameEdit = new QLineEdit(this);
  ParamNameEdit->setObjectName("ParamNameEdit");
  ParamNameEdit->setReadOnly(true);
  ParamNameEdit->setBackgroundRole(QPalette::Button);
  // Keeps the name out of the tab order; its text is for reading.
  ParamNameEdit->setFocusPolicy(Qt::NoFocus);
  ParamValLbl = new QLabel("Value", this);
  ParamValLbl->setObjectName("ParamValLbl");
  ParamValEdit = new QLineEdit(this);
  ParamValEdit->setObjectName("ParamValEdit");
  InfoParamGrpBx = new QGroupBox("Information about the parameter", this);
  InfoParamGrpBx->setObjectName("InfoParamGrpBx");
  LblInformation = new QLabel("No information available", InfoParamGrpBx);
  LblInformation->setObjectName("LblInformation");
  LblInformation->setAlignment(Qt::AlignCenter);
  LblInformation->setWordWrap(true);
  auto* infoLayout = new QVBoxLayout(InfoParamGrpBx);
  infoLayout->addWidget(LblInformation);
  OKBtn = new QPushButton("OK", this);
  OKBtn->setObjectName("OKBtn");
  OKBtn->setDefault(true);
  CancelBtn = new QPushButton("Cancel", this);
  CancelBtn->setObjectName("CancelBtn");

  auto* grid = new QGridLayout;
  grid->addWidget(ParamNameLbl, 0, 0);
  grid->addWidget(ParamNameEdit, 0, 1);
  grid->addWidget(ParamValLbl, 1, 0);
  grid->addWidget(ParamValEdit, 1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(OKBtn);
  buttons->addWidget(CancelBtn);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(InfoParamGrpBx, 1);
  layout->addLayout(buttons);
  setTabOrder(ParamValEdit, OKBtn);
  setTabOrder(OKBtn, CancelBtn);
  // Typing goes straight to the value when the dialog opens.
  ParamValEdit->setFocus();

  // With a null record the fields stay blank, the information label keeps its default text, and OK
  // does nothing.
  if (Param) {
    ParamNameEdit->setText(ToQString(Param->Name));
    LblInformation->setText(ToQString(Param->Description));
    SetFieldText(ParamValEdit, Param->ToText());
  }
  connect(OKBtn, &QPushButton::clicked, this, &TEditOneParamFrm::OkBtnClick);
  // Escape rejects the dialog through QDialog's own key handling.
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

void TEditOneParamFrm::OkBtnClick() {
  if (!Param) return;
  // Checking and storing happen in this one call, so there is no separate write after it. Any code
  // other than parOk keeps the dialog open for another try.
  const int32_t code = Param->FromText(FieldText(ParamValEdit));
  if (code != parOk) {
    ShowWarning(std::to_string(code));
    return;
  }
  accept();
}
