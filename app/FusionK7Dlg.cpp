/*
 * Merges the K7 files of one folder into a single new file, either whole or limited to a range of
 * days. The dialog collects the folder, the range and the output name into a TK7MergeRequest, and
 * MergeK7Folder does the work on the same thread, reporting its progress through a callback. The
 * first readable file becomes the base in memory, and the following ones are compared with it and
 * merged into it. The output is written once, at the very end, so a refused question leaves an
 * existing output file untouched.
 */
#include "FusionK7Dlg.h"

#include <sys/stat.h>

#include <QApplication>
#include <QDateTimeEdit>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <memory>

#include "AtomicFile.h"
#include "QtPlatform.h"
#include "UDialogParts.h"
#include "UInstrument.h"
#include "UK7File.h"
#include "UUtils.h"
#include "UZOLTSettings.h"

namespace {

// The hourglass for the merge, restored on every way out.
struct TWaitCursor {
  // Qt stacks override cursors, so each one set needs exactly one restore; tying the pair to a
  // scope guarantees it.
  TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
};

// In a TDateTime the whole part counts days and the fraction is the time of day, which lets
// OkBtnClick obtain the day with floor.
TDateTime ToDateTime(const QDateTime& value) {
  const QDate d = value.date();
  const QTime t = value.time();
  TDateTime result = 0;
  TryEncodeDateTime(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec(), result);
  return result;
}

// The same file (links followed): a merge never reads the file it is about to replace.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  // stat fails for an output that doesn't exist yet, and then no source file can be the same one.
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// A K7 file read from disk, or null when it cannot be read or is too short to hold a
// parameter block.
std::unique_ptr<TK7File> ReadK7(const std::string& path) {
  auto k7 = std::make_unique<TK7File>();
  k7->FileName = path;
  // The order matters: ParseData works on the bytes just read, and the instrument is looked up by
  // the id known after parsing.
  if (!ReadFileBytes(path, k7->Data) || !k7->ParseData()) return nullptr;
  k7->SetInstrument(InsList ? InsList->FindById(k7->InstrumentId) : nullptr);
  return k7;
}

// The 16 digits of the instrument id (block bytes 128 to 135).
std::string_view InstrumentDigits(const TK7File& k7) {
  // The block is text with two digits per byte, so byte 128 starts at character 256. The min keeps
  // substr from throwing on a shorter block, which then yields an empty view. The view points into
  // the file object and must not outlive it.
  return std::string_view(k7.ParamBloc).substr(std::min<size_t>(256, k7.ParamBloc.size()), 16);
}
// The digits of bytes 0 to 127, which end just where the instrument id begins.
std::string_view ParameterDigits(const TK7File& k7) { return std::string_view(k7.ParamBloc).substr(0, 256); }

}  // namespace

// Returns false when the folder can't be listed, the user refuses a question, no file could be
// read, or saving fails.
bool MergeK7Folder(const TK7MergeRequest& request, const std::function<void(int)>& progress) {
  const std::string folder = AddBackslash(request.Folder);
  const std::optional<TStringList> names =
      request.Folder.empty() ? std::nullopt : ListFiles(folder, "*.K7", 0);
  if (!names) return false;
  TDateTime endOfDay = 0;
  TryEncodeTime(23, 59, 59, 0, endOfDay);
  // Stretches the range to the last second of the end day. For day 45001 the limit is about
  // 45001.99999, so a record at 45001.75 is kept and one at 45002 is not.
  const TDateTime last = request.ToDay + endOfDay;
  std::unique_ptr<TK7File> merged;
  bool instrumentAccepted = false, parametersAccepted = false;
  std::vector<std::string> unreadable;
  const int count = static_cast<int>(names->size());
  for (int i = 0; i < count; ++i) {
    const std::string path = folder + (*names)[static_cast<size_t>(i)];
    // A result saved earlier in the source folder would otherwise be merged into its own
    // replacement. Comparing the names comes first and spares the disk access.
    if (path == request.OutputFile || SameFile(path, request.OutputFile)) {
      if (progress) progress(i * 100 / count);
      continue;
    }
    std::unique_ptr<TK7File> k7 = ReadK7(path);
    if (!k7) {
      unreadable.push_back(path);
    } else if (!merged) {
      merged = std::move(k7);
      // The base file never goes through MergeFromDateRange, so its records are filtered here. The
      // condition lists what is kept and is negated, since RemoveIf drops the records for which it
      // is true. The lambda's i is a record index, not the file index of the loop.
      if (request.Between) {
        TK7Records& records = merged->Events;
        records.RemoveIf([&](int i) {
          const TK7RecordInfo e = records.Info(i);
          return !(e.Date >= request.FromDay && e.Date <= last && e.Decoded && !e.Empty && e.Length >= 1 &&
                   e.Complete);
        });
      }
    } else {
      // One yes covers the rest of the run, so the user isn't asked again for each file.
      if (!instrumentAccepted && !SameText(InstrumentDigits(*merged), InstrumentDigits(*k7))) {
        if (!AskYesNo("K7 files come from different instruments, do you want to continue ?")) {
          ShowWarning("Merge cancelled");
          return false;
        }
        instrumentAccepted = true;
      }
      // Accepting different instruments also silences this question.
      if (!parametersAccepted && !instrumentAccepted && !SameText(ParameterDigits(*merged), ParameterDigits(*k7))) {
        if (!AskYesNo("K7 files don't have same parameters, do you want to continue ?")) {
          ShowWarning("Merge cancelled");
          return false;
        }
        parametersAccepted = true;
      }
      if (request.Between)
        merged->MergeFromDateRange(*k7, request.FromDay, request.ToDay);
      else
        merged->MergeFrom(*k7);
    }
    if (progress) progress(i * 100 / count);
  }
  // Unreadable files don't stop the merge; they are gathered and reported together after the loop.
  if (!unreadable.empty()) {
    std::string text = "These files could not be read as K7 files and were not merged:";
    for (const std::string& path : unreadable) text += "\n" + path;
    ShowWarning(text);
  }
  if (!merged) return false;
  // Records are dropped before the data is rebuilt, and the rebuild comes before saving, so each
  // step works on the outcome of the previous one.
  merged->RemoveInvalid();
  merged->RebuildData();
  std::string error;
  if (!merged->SaveToFile(request.OutputFile, &error)) {
    ShowWarning("The K7 file could not be written:\n" + request.OutputFile + "\n" + error);
    return false;
  }
  return true;
}

TFusionK7Frm::TFusionK7Frm(QWidget* owner, const TZOLTSettings& settings) : QDialog(owner) {
  setObjectName("FusionK7Frm");
  setWindowTitle("K7 files merging");
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  resize(296, 270);

  K7FilesSourceGrpBx = new QGroupBox("K7 source files", this);
  K7FilesSourceGrpBx->setObjectName("K7FilesSourceGrpBx");
  DirectoryLbl = new QLabel("Directory", K7FilesSourceGrpBx);
  DirectoryLbl->setObjectName("DirectoryLbl");
  EdtK7SrcDirectory = new QLineEdit(K7FilesSourceGrpBx);
  EdtK7SrcDirectory->setObjectName("EdtK7SrcDirectory");
  BrowseEdtK7SrcDirectory = new QPushButton("...", K7FilesSourceGrpBx);
  BrowseEdtK7SrcDirectory->setObjectName("BrowseEdtK7SrcDirectory");
  BrowseEdtK7SrcDirectory->setFixedWidth(28);
  auto* sourceLayout = new QHBoxLayout(K7FilesSourceGrpBx);
  sourceLayout->addWidget(DirectoryLbl);
  sourceLayout->addWidget(EdtK7SrcDirectory, 1);
  sourceLayout->addWidget(BrowseEdtK7SrcDirectory);

  FusionTypeGrpBx = new QGroupBox("Merging type", this);
  FusionTypeGrpBx->setObjectName("FusionTypeGrpBx");
  TotalFuzBtn = new QRadioButton("Full", FusionTypeGrpBx);
  TotalFuzBtn->setObjectName("TotalFuzBtn");
  FuzBornedBtn = new QRadioButton("Between two dates", FusionTypeGrpBx);
  FuzBornedBtn->setObjectName("FuzBornedBtn");
  TotalFuzBtn->setChecked(true);
  StartDateLbl = new QLabel("Start date", FusionTypeGrpBx);
  StartDateLbl->setObjectName("StartDateLbl");
  EndDateLbl = new QLabel("End date", FusionTypeGrpBx);
  EndDateLbl->setObjectName("EndDateLbl");
  // One instant for both pickers, so untouched dates never count as an end before the start.
  const QDateTime now = QDateTime::currentDateTime();
  auto makePicker = [&](const char* name) {
    auto* picker = new QDateTimeEdit(now, FusionTypeGrpBx);
    picker->setObjectName(name);
    picker->setCalendarPopup(true);
    // The workstation's short date format.
    picker->setDisplayFormat("dd/MM/yyyy");
    return picker;
  };
  StartDateTime = makePicker("StartDateTime");
  EndDateTime = makePicker("EndDateTime");
  auto* typeLayout = new QGridLayout(FusionTypeGrpBx);
  typeLayout->addWidget(TotalFuzBtn, 0, 0, 1, 2);
  typeLayout->addWidget(FuzBornedBtn, 1, 0, 1, 2);
  typeLayout->addWidget(StartDateLbl, 2, 0);
  typeLayout->addWidget(StartDateTime, 2, 1);
  typeLayout->addWidget(EndDateLbl, 3, 0);
  typeLayout->addWidget(EndDateTime, 3, 1);

  ConvProgressBar = MakeProgressBox(this, "FuzProgressionGrpBx", "Merging progress", "ConvProgressBar", &FuzProgressionGrpBx);
  const TDialogButtons buttons = MakeDialogButtons(this, false);
  OKBtn = buttons.OKBtn;
  CancelBtn = buttons.CancelBtn;
  HelpBtn = buttons.HelpBtn;

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(K7FilesSourceGrpBx);
  layout->addWidget(FusionTypeGrpBx);
  layout->addWidget(FuzProgressionGrpBx);
  layout->addLayout(buttons.Row);

  // Both buttons share a slot because clicked comes only from the button pressed; the slot reads
  // the state instead of the sender.
  connect(TotalFuzBtn, &QRadioButton::clicked, this, &TFusionK7Frm::FuzBornedBtnClick);
  connect(FuzBornedBtn, &QRadioButton::clicked, this, &TFusionK7Frm::FuzBornedBtnClick);
  connect(BrowseEdtK7SrcDirectory, &QPushButton::clicked, this, &TFusionK7Frm::BrowseEdtK7SrcDirectoryClick);
  connect(OKBtn, &QPushButton::clicked, this, &TFusionK7Frm::OkBtnClick);
  connect(HelpBtn, &QPushButton::clicked, this, &TFusionK7Frm::HelpBtnClick);

  SetPathText(EdtK7SrcDirectory, settings.AutoRecordPath);
  // setChecked doesn't emit clicked, so the pickers are brought in line with the initial choice by
  // hand.
  FuzBornedBtnClick();
}

bool TFusionK7Frm::RunDialog(QFileDialog& dialog) {
  return RunFileDialog ? RunFileDialog(dialog) : dialog.exec() == QDialog::Accepted;
}

void TFusionK7Frm::FuzBornedBtnClick() {
  const bool between = FuzBornedBtn->isChecked();
  StartDateTime->setEnabled(between);
  EndDateTime->setEnabled(between);
}

void TFusionK7Frm::BrowseEdtK7SrcDirectoryClick() {
  QFileDialog dialog(this);
  dialog.setObjectName("BrowseDialog");
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  dialog.setDirectory(DialogFolder(PathText(EdtK7SrcDirectory)));
  // Cancelling keeps the folder already typed.
  if (!RunDialog(dialog) || dialog.selectedFiles().isEmpty()) return;
  EdtK7SrcDirectory->setText(dialog.selectedFiles().first());
}

void TFusionK7Frm::OkBtnClick() {
  const TDateTime start = ToDateTime(StartDateTime->dateTime());
  const TDateTime end = ToDateTime(EndDateTime->dateTime());
  TK7MergeRequest request;
  request.Between = FuzBornedBtn->isChecked();
  // The request carries whole days: 45000.6 becomes 45000. The time of day hidden behind the date
  // format plays no part in the range.
  request.FromDay = std::floor(start);
  request.ToDay = std::floor(end);
  // The dates matter only for a merge between two dates. Equal ones are accepted and cover that
  // single day.
  if (request.Between && end < start) {
    ShowWarning("The beginning date is bigger than the ending date");
    return;
  }
  QFileDialog dialog(this);
  SetUpSaveDialog(dialog, "K7SaveDialog", "K7", "K7 files (*.K7 *.k7)", "Merging");
  dialog.setWindowTitle("Record the merging result");
  // Cancelling the choice of the output closes this dialog too, with nothing merged.
  if (!RunDialog(dialog) || dialog.selectedFiles().isEmpty()) {
    accept();
    return;
  }
  request.OutputFile = PathFromQ(dialog.selectedFiles().first());
  request.Folder = PathText(EdtK7SrcDirectory);
  {
    // The inner block ends before accept, so the normal cursor is back when the dialog closes.
    TWaitCursor wait;
    MergeK7Folder(request, [this](int percent) {
      ConvProgressBar->setValue(percent);
      // The merge runs inside this click, where a queued paint would have to wait; repaint draws
      // at once.
      repaint();
    });
  }
  accept();
}

void TFusionK7Frm::HelpBtnClick() {
  emit HelpTopicRequested(109);
}
