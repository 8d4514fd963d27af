/*
 * Turns a list of K7 files into ASCII tables, from a dialog that gathers the files, the
 * destination, the period and the base name. OkBtnClick copies the controls into a
 * TK7ConversionJob and hands it to ConvertK7Files on a separate thread, which spreads the files
 * over a pool of workers. The two sides share an atomic step counter, polled for the progress bar,
 * and a result that is read after the thread has been joined. Table names for period 0 are settled
 * before the workers start, because choosing a free name depends on the names already given out.
 */
#include "ConversionASCIIDlg.h"

#include <QApplication>
#include <QButtonGroup>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QThread>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <filesystem>
#include <set>
#include <thread>

#include "AtomicFile.h"
#include "QtPlatform.h"
#include "UDateTime.h"
#include "UDialogParts.h"
#include "UInstrument.h"
#include "UK7File.h"
#include "UParallel.h"
#include "UUtils.h"
#include "UZOLTSettings.h"

namespace {

// True when some file of the folder is a table of this name ("<name>.<type>").
bool TablesExist(const std::string& name) {
  // A name without a folder is looked up in the current one. A folder that cannot be listed gives
  // no value and counts as holding no table of that name.
  std::string folder = ExtractFilePath(name);
  const std::optional<TStringList> found =
      ListFiles(folder.empty() ? std::string("./") : folder, ExtractFileName(name) + ".*", 0);
  return found && !found->empty();
}

}  // namespace

// Runs on one thread before the first table is written. The folder alone can't show the names
// promised to earlier files of the same run, so these are kept in a set as well.
std::vector<std::string> PeriodZeroNames(const TK7ConversionJob& job) {
  std::vector<std::string> names(job.Files.size());
  std::set<std::string> taken;
  const std::string base = job.Prefix + job.Stamp;
  for (size_t i = 0; i < job.Files.size(); ++i) {
    // The slot stays an empty string, which keeps names and files matched by index.
    if (!FileExists(job.Files[i])) continue;
    std::string name = base;
    // Tries the bare name first, then numbered ones. With the base "out/plant03051407" and a table
    // of that name already on disk, the first file gets "out/plant03051407_1" and the second
    // "out/plant03051407_2". A file listed twice gets two names.
    for (int n = 1; taken.count(name) || TablesExist(name); ++n) name = base + "_" + std::to_string(n);
    taken.insert(name);
    names[i] = name;
  }
  return names;
}

TK7ConversionResult ConvertK7Files(const TK7ConversionJob& job, std::atomic<int>& done, unsigned threads) {
  // Stays empty for the other periods, so names may be indexed only when Period is 0.
  const std::vector<std::string> names = job.Period == 0 ? PeriodZeroNames(job) : std::vector<std::string>();
  // Each worker writes only its own file's slots; the messages come out in list order.
  std::vector<std::string> problems(job.Files.size());
  // Chars rather than bools: vector<bool> packs several flags into one byte, and workers setting
  // neighbouring flags would then race.
  std::vector<char> converted(job.Files.size(), 0);
  ParallelForEach(
      job.Files.size(),
      [&](size_t i) {
        const std::string& path = job.Files[i];
        if (!FileExists(path)) return;
        // Read here rather than through the file object's constructor: a worker never
        // shows a message box.
        TK7File k7;
        k7.FileName = path;
        std::string why;
        if (!ReadFileBytes(path, k7.Data, &why)) {
          problems[i] = path + ": " + why;
          // A file that can't be read takes both of its steps at once, so the count still comes to
          // two per existing file.
          done += 2;
          return;
        }
        k7.ParseData();
        // Without an instrument list the file is exported with a null instrument.
        k7.SetInstrument(InsList ? InsList->FindById(k7.InstrumentId) : nullptr);
        ++done;
        const bool ok = job.Period == 0 ? k7.ExportASCII(names[i], job.Header, &why)
                                        : k7.ExportASCIIByPeriod(job.Prefix, job.Period, job.Header, &why);
        if (!ok) problems[i] = path + ": " + why;
        converted[i] = ok ? 1 : 0;
        ++done;
      },
      threads);
  TK7ConversionResult result;
  // Walks the slots by index, so the order of the problems doesn't depend on which worker finished
  // first. Files that were missing add nothing to either field.
  for (size_t i = 0; i < job.Files.size(); ++i) {
    result.Converted += converted[i];
    if (!problems[i].empty()) result.Problems.push_back(problems[i]);
  }
  return result;
}

// Builds the controls, wires the buttons, and fills in the settings last, since SetPathText and
// SetItemIndex need the widgets to exist.
TConversionASCIIFrm::TConversionASCIIFrm(QWidget* owner, const TZOLTSettings& settings)
    : QDialog(owner), AddASCIIHeader(settings.AddASCIIHeader) {
  setObjectName("ConversionASCIIFrm");
  setWindowTitle("Convert K7 files to ASCII files");
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  resize(455, 391);

  K7FilesToConvertGrpBx = new QGroupBox("K7 files to convert", this);
  K7FilesToConvertGrpBx->setObjectName("K7FilesToConvertGrpBx");
  K7ListView = new QTreeWidget(K7FilesToConvertGrpBx);
  K7ListView->setObjectName("K7ListView");
  K7ListView->setColumnCount(1);
  K7ListView->setHeaderHidden(true);
  K7ListView->setRootIsDecorated(false);
  K7ListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
  K7ListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  K7ListView->setColumnWidth(0, 313);
  AddK7Btn = new QPushButton("Add...", K7FilesToConvertGrpBx);
  AddK7Btn->setObjectName("AddK7Btn");
  SupprK7Btn = new QPushButton("Remove", K7FilesToConvertGrpBx);
  SupprK7Btn->setObjectName("SupprK7Btn");
  auto* fileButtons = new QVBoxLayout;
  fileButtons->addWidget(AddK7Btn);
  fileButtons->addWidget(SupprK7Btn);
  fileButtons->addStretch();
  auto* filesLayout = new QHBoxLayout(K7FilesToConvertGrpBx);
  filesLayout->addWidget(K7ListView, 1);
  filesLayout->addLayout(fileButtons);

  ConversionParamsGrpBox = new QGroupBox("Conversion parameters", this);
  ConversionParamsGrpBox->setObjectName("ConversionParamsGrpBox");
  OutPutDirLbl = new QLabel("Destination directory", ConversionParamsGrpBox);
  OutPutDirLbl->setObjectName("OutPutDirLbl");
  OutPutDirEdt = new QLineEdit(ConversionParamsGrpBox);
  OutPutDirEdt->setObjectName("OutPutDirEdt");
  ASCIIPeriodRadioGrp = new QGroupBox("Files period", ConversionParamsGrpBox);
  ASCIIPeriodRadioGrp->setObjectName("ASCIIPeriodRadioGrp");
  PeriodButtons = new QButtonGroup(this);
  auto* periodLayout = new QGridLayout(ASCIIPeriodRadioGrp);
  const char* const periods[] = {"None", "Hourly", "Daily", "Monthly", "Yearly", "Infinite"};
  for (int i = 0; i < 6; ++i) {
    auto* button = new QRadioButton(periods[i], ASCIIPeriodRadioGrp);
    // The button's id is its place in the list above and becomes the job's Period: "Daily" is 2,
    // and "Infinite" is the 5 tested in OkBtnClick. Reordering the captions would change the
    // meaning of the stored settings.
    PeriodButtons->addButton(button, i);
    // Three columns, filled column by column as a radio group does.
    periodLayout->addWidget(button, i % 2, i / 2);
  }
  LblBaseName = new QLabel("ASCII files base name", ConversionParamsGrpBox);
  LblBaseName->setObjectName("LblBaseName");
  BaseASCIINameEdit = new QLineEdit(ConversionParamsGrpBox);
  BaseASCIINameEdit->setObjectName("BaseASCIINameEdit");
  auto* paramsLayout = new QGridLayout(ConversionParamsGrpBox);
  paramsLayout->addWidget(OutPutDirLbl, 0, 0);
  paramsLayout->addWidget(OutPutDirEdt, 0, 1);
  paramsLayout->addWidget(ASCIIPeriodRadioGrp, 1, 0, 1, 2);
  paramsLayout->addWidget(LblBaseName, 2, 0);
  paramsLayout->addWidget(BaseASCIINameEdit, 2, 1);

  ConvProgressBar = MakeProgressBox(this, "ProgressConversionGrpBx", "Conversion progress", "ConvProgressBar", &ProgressConversionGrpBx);
  const TDialogButtons buttons = MakeDialogButtons(this, true);
  OKBtn = buttons.OKBtn;
  CancelBtn = buttons.CancelBtn;
  HelpBtn = buttons.HelpBtn;

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(K7FilesToConvertGrpBx, 1);
  layout->addWidget(ConversionParamsGrpBox);
  layout->addWidget(ProgressConversionGrpBx);
  layout->addLayout(buttons.Row);

  connect(AddK7Btn, &QPushButton::clicked, this, &TConversionASCIIFrm::AddK7BtnClick);
  connect(SupprK7Btn, &QPushButton::clicked, this, &TConversionASCIIFrm::SupprK7BtnClick);
  connect(OKBtn, &QPushButton::clicked, this, &TConversionASCIIFrm::OkBtnClick);
  connect(HelpBtn, &QPushButton::clicked, this, &TConversionASCIIFrm::HelpBtnClick);

  SetPathText(OutPutDirEdt, settings.AutoRecordPath);
  SetItemIndex(settings.ASCIIPeriod);
  SetPathText(BaseASCIINameEdit, settings.BaseASCIIName);
}

// Gives -1 while no button is checked.
int TConversionASCIIFrm::ItemIndex() const { return PeriodButtons->checkedId(); }

void TConversionASCIIFrm::SetItemIndex(int index) {
  // An index without a button leaves the current choice as it is.
  if (QAbstractButton* button = PeriodButtons->button(index)) button->setChecked(true);
}

QStringList TConversionASCIIFrm::ListedFiles() const {
  QStringList files;
  for (int i = 0; i < K7ListView->topLevelItemCount(); ++i) files << K7ListView->topLevelItem(i)->text(0);
  return files;
}

void TConversionASCIIFrm::AddFiles(const QStringList& files) {
  for (const QString& file : files) K7ListView->addTopLevelItem(new QTreeWidgetItem(QStringList{file}));
}

void TConversionASCIIFrm::AddK7BtnClick() {
  QFileDialog dialog(this);
  dialog.setObjectName("OpenK7Dialog");
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFiles);
  // Names on Linux are case-sensitive: both spellings of the extension are K7 files.
  dialog.setNameFilters({"K7 files (*.K7 *.k7)", "All the files (*)"});
  dialog.selectFile("K7");
  const bool accepted = RunFileDialog ? RunFileDialog(dialog) : dialog.exec() == QDialog::Accepted;
  if (!accepted) return;
  QStringList files;
  // Absolute paths keep the list valid if the current folder changes before the conversion.
  for (const QString& file : dialog.selectedFiles()) files << QFileInfo(file).absoluteFilePath();
  AddFiles(files);
}

void TConversionASCIIFrm::SupprK7BtnClick() {
  const QList<QTreeWidgetItem*> selected = K7ListView->selectedItems();
  if (selected.isEmpty()) {
    ShowWarning("Select first the files you want to remove from the list.");
    return;
  }
  // Deleting a QTreeWidgetItem also takes it out of its tree. The selection was copied into a list
  // of its own, so it isn't disturbed by the removals.
  qDeleteAll(selected);
}

// Completes the destination and offers to create it. OkBtnClick calls it before reading the edit,
// because the job's prefix relies on the separator added here.
void TConversionASCIIFrm::OutPutDirEdtExit() {
  std::string folder = PathText(OutPutDirEdt);
  if (folder.empty()) return;  // the current folder: nothing to create
  folder = AddBackslash(folder);
  SetPathText(OutPutDirEdt, folder);
  if (DirectoryExists(folder)) return;
  if (!AskYesNo("The directory doesn't exists.\nDo you want to create it ?")) return;
  std::error_code ec;
  // The error_code form reports failure without throwing; success is judged by looking for the
  // folder again.
  std::filesystem::create_directories(folder, ec);
  if (!DirectoryExists(folder)) ShowWarning("Unable to create the directory");
}

void TConversionASCIIFrm::OkBtnClick() {
  OutPutDirEdtExit();
  // 5 is the infinite period. The other periods accept an empty base name.
  if (ItemIndex() == 5 && BaseASCIINameEdit->text().isEmpty()) {
    ShowWarning("You must give a base name if you choose to build files with an infinite period");
    return;
  }
  TK7ConversionJob job;
  for (const QString& file : ListedFiles()) job.Files.push_back(PathFromQ(file));
  // Plain joining, which works because the folder now ends with a separator: "/data/out/" and
  // "plant" give "/data/out/plant". An empty folder leaves the base name alone, meaning the
  // current folder.
  job.Prefix = PathText(OutPutDirEdt) + PathText(BaseASCIINameEdit);
  job.Period = ItemIndex();
  job.Header = AddASCIIHeader;
  job.Stamp = FormatDateTime("mmddhhnn", Now());
  // Two steps per file, one for reading and one for writing. With 3 files the total is 6, and one
  // finished file brings the bar to 2 * 100 / 6 = 33.
  const int total = 2 * static_cast<int>(job.Files.size());

  QApplication::setOverrideCursor(Qt::WaitCursor);
  std::atomic<int> done{0};
  std::atomic<bool> finished{false};
  TK7ConversionResult result;
  // The files are converted by a pool of threads; this thread keeps the progress bar and
  // the window drawn meanwhile, without taking the user's input.
  std::thread runner([&] {
    result = ConvertK7Files(job, done, 0);
    finished = true;
  });
  auto showProgress = [&] {
    // The test avoids a division by zero when the list is empty.
    if (total > 0) ConvProgressBar->setValue(done * 100 / total);
  };
  while (!finished) {
    showProgress();
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
    // processEvents returns at once when nothing is pending; the pause keeps this loop from
    // occupying a core that the workers could use.
    QThread::msleep(15);
  }
  runner.join();
  // Draws the steps counted since the last pass of the loop.
  showProgress();
  QApplication::restoreOverrideCursor();
  if (!result.Problems.empty()) {
    std::string text = "Some files could not be converted:";
    for (const std::string& line : result.Problems) text += "\n" + line;
    ShowWarning(text);
    // The dialog stays open with the user's list, to try again once the cause is mended.
    return;
  }
  accept();
}

void TConversionASCIIFrm::HelpBtnClick() {
  emit HelpTopicRequested(105);
}
