// The document side of the main window: the loaded K7 file, its path and caption, opening
// and saving, the ASCII export and the station-parameter dump, the information panel and
// the record list with its sorting and deletion.
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QItemSelectionModel>
#include <QTableView>
#include <algorithm>

#include "AtomicFile.h"
#include "ConversionASCIIDlg.h"
#include "FusionK7Dlg.h"
#include "UDialogParts.h"
#include "UEditStaParams.h"
#include "QtPlatform.h"
#include "UInstrument.h"
#include "UK7File.h"
#include "UK7View.h"
#include "UScnListModel.h"
#include "UStaPar.h"
#include "UStatusConfig.h"
#include "UUtils.h"
#include "UZOLT.h"
#include "ZOLT_Win.h"

namespace {

// The station parameters of the K7 data, or null after a warning: no data, or the
// decoder's error.
std::unique_ptr<TParamsList> DecodeStationParams(const TK7File* k7, TDecodQuarn& decoder) {
  if (!k7) {
    ShowWarning("No data in memory");
    return nullptr;
  }
  std::unique_ptr<TParamsList> params = decoder.Decode(k7->ParamBloc, k7->InstrumentId);
  if (!params) ShowWarning(decoder.ErrorString());
  return params;
}

// The hourglass for a long operation, restored on every way out.
struct TWaitCursor {
  TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

void TZOLTFrm::SetK7FileName(const std::string& path) {
  FK7FileName = path;
  LblFName->setText(PathToQ(path));
  UpdateCaption();
}

void TZOLTFrm::UpdateCaption() {
  // A document without a name (a download not saved yet) leaves no dangling " - ".
  QString caption = "ZOLT Win";
  if (!FK7FileName.empty()) caption += " - " + PathToQ(ExtractFileName(FK7FileName));
  setWindowTitle(caption + TextToQ(captionMarker_));
}

bool TZOLTFrm::LoadK7File(const std::string& path) {
  // The download fills K7 while a transmission runs: it is never freed under it.
  if (FConnected || !FileExists(path)) return false;
  delete K7;
  K7 = nullptr;
  K7 = new TK7File(path);
  Link->ForgetUnsavedDownload();
  FillScnListView();
  // A file that was read but gave nothing to list is no K7 file of an instrument known
  // here, or holds no record. A file that could not be read was already said, and so were
  // missing scenario definitions (at start-up), without which no file has a record to list.
  const bool read = K7->TooShort || !K7->Data.empty();
  if (read && ScnList && ScnList->Count() > 0 && K7->ExportableCount() == 0) ShowWarning(NoRecordReadText(path));
  return true;
}

void TZOLTFrm::RebuildK7FromCurrent() {
  HostRebuildK7();
  FillScnListView();
}

void TZOLTFrm::UpdateK7InfoPanel() {
  const TK7InfoTexts t = K7InfoTexts(K7);
  TailleLbl->setText(ToQString(t.Size));
  LblScnNum->setText(ToQString(t.ScnNum));
  LblInstruName->setText(TextToQ(t.InstruName));
  LblPCDate->setText(ToQString(t.PCDate));
  LblInstDate->setText(ToQString(t.InstDate));
}

void TZOLTFrm::FillScnListView() {
  SortState.fill(0);
  UpdateK7InfoPanel();
  if (!K7) {
    ScnListModel->Clear();
    TailleLbl->setText("-");
    LblScnNum->setText("-");
    return;
  }
  ScnListModel->Fill(ShowINIEvt, ShowScnError);
}

// --- Open and save ----------------------------------------------------------------------

std::optional<std::string> TZOLTFrm::ChooseFile(QFileDialog& dialog, const char* dirKey) {
  std::string folder;
  if (FStatusConfig && FStatusConfig->ReadString(dirKey, folder)) dialog.setDirectory(DialogFolder(folder));
  const bool accepted = RunFileDialog ? RunFileDialog(dialog) : dialog.exec() == QDialog::Accepted;
  if (!accepted) return std::nullopt;
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty() || files.first().isEmpty()) return std::nullopt;
  return PathFromQ(files.first());
}

void TZOLTFrm::RememberFolder(const char* key, const std::string& fileName) {
  if (!FStatusConfig) return;
  // Only the dialog's starting folder would be lost.
  Link->WriteWindowState({[&] { FStatusConfig->WriteString(key, ExtractFilePath(fileName)); }});
}

void TZOLTFrm::OpenMnuClick() {
  const char* const busy = "A transmission is running: the K7 file cannot be opened now.";
  if (FConnected) {
    ShowWarning(busy);
    return;
  }
  const std::optional<std::string> chosen = ChooseFile(*OpenDlgK7, "OpenK7FileDir");
  if (!chosen) return;
  // A transmission may have started while the dialog was open.
  if (FConnected) {
    ShowWarning(busy);
    return;
  }
  if (K7Modified &&
      !AskYesNo("The current K7 file was modified but not saved, do you want to continue and to loose the "
                "modifications ?"))
    return;
  SetK7FileName(*chosen);
  RememberFolder("OpenK7FileDir", *chosen);
  {
    TWaitCursor wait;
    try {
      LoadK7File(FK7FileName);
    } catch (...) {
      // Dropped: the window shows what could be read.
    }
  }
  K7Modified = false;
}

bool TZOLTFrm::WriteK7(const std::string& fileName) {
  if (FileExists(fileName) && ConfirmWrite &&
      !AskYesNo("The file already exists.\nDo you want to replace it ?"))
    return false;
  std::string error;
  if (!K7->SaveToFile(fileName, &error)) {
    ShowWarning("The K7 file could not be written:\n" + fileName + "\n" + error);
    return false;
  }
  K7Modified = false;
  Link->ForgetUnsavedDownload();
  return true;
}

bool TZOLTFrm::SaveMnuClick() {
  if (!K7) {
    ShowWarning("No data in memory");
    return false;
  }
  if (FK7FileName.empty()) return SaveAsMnuClick();
  return WriteK7(FK7FileName);
}

bool TZOLTFrm::SaveAsMnuClick() {
  if (!K7) {
    ShowWarning("No data in memory");
    return false;
  }
  const std::optional<std::string> chosen = ChooseFile(*SaveDlgK7, "SaveK7FileDir");
  if (!chosen) return false;
  RememberFolder("SaveK7FileDir", *chosen);
  SetK7FileName(*chosen);
  return WriteK7(*chosen);
}

// --- Exports ------------------------------------------------------------------------------

void TZOLTFrm::SaveAsciiBtnClick() {
  if (!K7) {
    ShowWarning("No data in memory");
    return;
  }
  if (K7->NbEvt() == 0) {
    ShowWarning("No valid scenario in the K7 file");
    return;
  }
  if (FK7FileName.empty()) {
    ShowWarning("The K7 file doesn't have a name");
    return;
  }
  // Tables hold the records whose scenario type is known: without one nothing is written,
  // and saying "created" would hide it.
  if (K7->ExportableCount() == 0) {
    ShowWarning("No ASCII table was written: no record of the K7 file has a known scenario type.\n"
                "Check that the PAR folder " + (AppContext ? AppContext->PARDirectory : std::string()) +
                " holds the definition files (ScnList.dat, ScnElList.dat).");
    return;
  }
  std::string error;
  bool written = false;
  {
    TWaitCursor wait;
    written = K7->ExportASCII(FK7FileName, AddASCIIHeader, &error);
  }
  if (written)
    ShowInfo("The ASCII files were created successfully.");
  else
    ShowWarning("The ASCII files could not be written:\n" + error);
}

void TZOLTFrm::WriteParamBtnClick() {
  TDecodQuarn decoder(AppContext ? AppContext->PARDirectory : std::string());
  const std::unique_ptr<TParamsList> params = DecodeStationParams(K7, decoder);
  if (!params) return;
  const std::string fileName = ParDumpFileName(FK7FileName);
  std::string error;
  if (!WriteFileAtomic(fileName, ParDumpText(*params), &error)) {
    ShowWarning("The parameters file could not be written:\n" + fileName + "\n" + error);
    return;
  }
  ShowInfo("The parameters file was created successfully");
}

void TZOLTFrm::VisuParamMnuClick() {
  TDecodQuarn decoder(AppContext ? AppContext->PARDirectory : std::string());
  const std::unique_ptr<TParamsList> params = DecodeStationParams(K7, decoder);
  if (!params) return;
  TEditStaParamsFrm editor(this);
  connect(&editor, &TEditStaParamsFrm::HelpTopicRequested, this, &TZOLTFrm::OpenHelpTopic);
  editor.SetParams(params.get(), K7->ParamBloc, FModeExpert);
  editor.ParFileNameLbl->setText(PathToQ(decoder.ParFileName + " => " + decoder.UsedParFile));
  const int result = RunModalDialog ? RunModalDialog(editor) : editor.exec();
  // A transmission may have replaced the file while the editor was open.
  if (result != QDialog::Accepted || !K7) return;
  K7->ApplyParamTemplate(editor.ParamTemplate());
  K7Modified = true;
}

void TZOLTFrm::ConvertirASCIIMnuClick() {
  TConversionASCIIFrm dialog(this, *this);
  connect(&dialog, &TConversionASCIIFrm::HelpTopicRequested, this, &TZOLTFrm::OpenHelpTopic);
  RunModalDialog ? RunModalDialog(dialog) : dialog.exec();
}

void TZOLTFrm::FusionnerK7MnuClick() {
  TFusionK7Frm dialog(this, *this);
  connect(&dialog, &TFusionK7Frm::HelpTopicRequested, this, &TZOLTFrm::OpenHelpTopic);
  RunModalDialog ? RunModalDialog(dialog) : dialog.exec();
}

void TZOLTFrm::DEBUGInfoK7MnuClick() {
  if (!K7) {
    ShowWarning("No data in memory");
    return;
  }
  const auto type = static_cast<uint8_t>(K7->InstrumentType);
  std::string text = "Type: " + std::to_string(K7->InstrumentType) + " (0x" + ByteToHex(type) + ")\n" +
                     "InstruDef: " + K7->InstrumentId + "\n" + "Param: ";
  for (size_t at = 0; at < K7->ParamBloc.size(); at += 80) text += "\n" + K7->ParamBloc.substr(at, 80);
  ShowInfo(text);
}

void TZOLTFrm::DEBUGInfoInsMnuClick() {
  if (!K7) {
    ShowWarning("No data in memory");
    return;
  }
  if (!K7->Instrument) {
    ShowWarning("Instrument not defined!");
    return;
  }
  std::string text = "Filters :\n";
  for (const auto& filter : K7->Instrument->Filters)
    text += filter->Caption() + " Number:" + std::to_string(filter->Number) +
            " Physic:" + std::to_string(filter->Physic) + "\n";
  ShowInfo(text);
}

// --- Record list ----------------------------------------------------------------------------

std::vector<int> TZOLTFrm::SelectedRecordIndices() const {
  // In row order, from the first row.
  std::vector<int> rows;
  for (const QModelIndex& index : ScnListView->selectionModel()->selectedRows()) rows.push_back(index.row());
  std::sort(rows.begin(), rows.end());
  std::vector<int> indices;
  indices.reserve(rows.size());
  for (int row : rows) indices.push_back(ScnListModel->RecordOfRow(row));
  return indices;
}

void TZOLTFrm::ScnListViewColumnClick(int column) {
  if (column < 0 || column >= static_cast<int>(SortState.size()) || !K7) return;
  SortState[column] = NextSortState(SortState[column]);
  // Rows keep their record index and their selection through the sort.
  ScnListModel->Sort(column + 256 * SortState[column]);
}

void TZOLTFrm::ScnListViewDblClick() {
  // The record-detail window comes with the information windows; until then the command
  // stays off.
  if (!WatchMesDetailsMnu->isEnabled()) return;
  const std::vector<int> selected = SelectedRecordIndices();
  if (selected.empty()) {
    ShowWarning("Select first one or several measurements in the list");
    return;
  }
  emit RecordDetailRequested(selected.front());
}

void TZOLTFrm::ScnListViewChange() {
  const std::vector<int> selected = SelectedRecordIndices();
  if (!selected.empty()) emit SelectedRecordChanged(selected.front());
}

void TZOLTFrm::ScnListViewKeyDown(QKeyEvent* event) {
  if (event->key() == Qt::Key_Delete && SupprimerEvtTab->isEnabled()) SupprimerEvtTabClick();
}

void TZOLTFrm::SupprimerEvtTabClick() {
  if (!K7 || !ScnListView->selectionModel()->hasSelection()) {
    ShowWarning("Select first one or several measurements in the list");
    return;
  }
  // The records of the selected rows, noted from the last row to the first.
  std::vector<int> noted = SelectedRecordIndices();
  std::reverse(noted.begin(), noted.end());
  ScnListModel->Clear();
  DeleteEventsByIndex(*K7, noted);
  K7->RebuildData();
  K7Modified = true;
  FillScnListView();
}
