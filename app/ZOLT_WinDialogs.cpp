// The main window's commands that open the settings dialog, the information windows, the
// coordinate tool and the help, and the record detail that follows the list's selection.
#include <QAction>
#include <QToolButton>

#include "AboutBoxDlg.h"
#include "ConfDlg.h"
#include "ListDecodedScnDlg.h"
#include "ScnInfoDlg.h"
#include "ToolsDlg.h"
#include "TransHistoDlg.h"
#include "UK7File.h"
#include "ZOLT_Win.h"

namespace {

// The commands that only show a window: made with the main window as owner, shown modally,
// their result ignored, freed.
template <class TDialog>
void ShowModal(TZOLTFrm* owner) {
  TDialog dialog(owner);
  dialog.exec();
}

}  // namespace

void TZOLTFrm::ConnectDialogCommands() {
  connect(ConfigBtn, &QToolButton::clicked, this, &TZOLTFrm::ConfigBtnClick);
  connect(GenConfigurationMnu, &QAction::triggered, this, &TZOLTFrm::ConfigBtnClick);
  connect(HistoriqueTransMnu, &QAction::triggered, this, &TZOLTFrm::HistoriqueTransMnuClick);
  connect(ConvertMnu, &QAction::triggered, this, &TZOLTFrm::ConvertMnuClick);
  connect(InformationsScnariosMnu, &QAction::triggered, this, &TZOLTFrm::InformationsScnariosMnuClick);
  connect(AboutMnu, &QAction::triggered, this, &TZOLTFrm::AboutMnuClick);
  connect(IndexMnu, &QAction::triggered, this, &TZOLTFrm::IndexMnuClick);
  connect(this, &TZOLTFrm::RecordDetailRequested, this, &TZOLTFrm::ShowRecordDetail);
  connect(this, &TZOLTFrm::SelectedRecordChanged, this, &TZOLTFrm::FollowRecordDetail);
}

void TZOLTFrm::ConfigBtnClick() {
  TConfFrm dialog(this);
  if (dialog.exec() == QDialog::Accepted) SettingsConfirmed();
}

void TZOLTFrm::HistoriqueTransMnuClick() {
  ShowModal<TTransHistoFrm>(this);
}

void TZOLTFrm::ConvertMnuClick() {
  ShowModal<TToolsFrm>(this);
}

void TZOLTFrm::InformationsScnariosMnuClick() {
  ShowModal<TListDecodedScnFrm>(this);
}

void TZOLTFrm::AboutMnuClick() {
  ShowModal<TAboutBox>(this);
}

void TZOLTFrm::IndexMnuClick() {
  if (HTMLHelp) HTMLHelp->ShowHelpContents();
}

void TZOLTFrm::OpenHelpTopic(int topic) {
  if (HTMLHelp) HTMLHelp->ShowHelpTopic(topic);
}

void TZOLTFrm::ShowRecordDetail(int recordIndex) {
  if (!ScnInfoFrm) ScnInfoFrm = new TScnInfoFrm(this);
  ScnInfoFrm->show();
  ScnInfoFrm->raise();
  FollowRecordDetail(recordIndex);
}

void TZOLTFrm::FollowRecordDetail(int recordIndex) {
  if (!ScnInfoFrm || !ScnInfoFrm->isVisible() || !K7) return;
  if (recordIndex >= 0 && recordIndex < K7->Events.Count()) ScnInfoFrm->SetEvt(K7->Events[recordIndex]);
}
