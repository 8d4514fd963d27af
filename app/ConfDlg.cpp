/*
 * Runs the options dialog: it shows the main window's settings, the serial port and the
 * application's folders on five pages, and writes them back on OK. The constructor builds all the
 * widgets and then fills them, so FillControls can rely on every control being there. Handlers
 * work on the controls and on two pieces of dialog state, Separators and SoundFileChosen. OK runs
 * CheckOk, tries to protect a new access code, then calls WriteBack and accepts. Cancel drops the
 * edits, but a port setup already confirmed from the expert page and a ring count clamped while
 * filling stay in force.
 */
#include "ConfDlg.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "AtomicFile.h"
#include "QtPlatform.h"
#include "QtSerialPort.h"
#include "UHTMLHelp.h"
#include "UProtectedText.h"
#include "UUtils.h"
#include "UZOLT.h"
#include "ZOLT_Win.h"

// Replaces the system's port enumeration when it is set; while it is empty, FillControls calls
// EnumComPorts. It is static, so one assignment serves all later dialogs and has to be made before
// the dialog is constructed.
std::function<std::vector<std::string>()> TConfFrm::PortLister;

namespace {

// Speed list: item index and the code of the port's baud-rate list.
constexpr int kSpeedCodes[3] = {4, 7, 9};
// Help topics of the pages, in page order; the expert page has none.
constexpr int kPageHelp[5] = {103, 102, 107, 104, 0};

// Returns the widget it was given with its concrete type, so a control can be created, named and
// assigned to its member in one expression without a cast.
template <class T>
T* Named(T* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

// The caption is read as Latin-1, one character per byte. Keep captions to that character set: a
// letter encoded in two UTF-8 bytes would show as two characters.
QCheckBox* Check(QWidget* parent, const char* name, const char* caption) {
  return Named(new QCheckBox(QString::fromLatin1(caption), parent), name);
}

QPushButton* Button(QWidget* parent, const char* name, const char* caption) {
  return Named(new QPushButton(QString::fromLatin1(caption), parent), name);
}

QGroupBox* Group(QWidget* parent, const char* caption, const char* name = "") {
  return Named(new QGroupBox(QString::fromLatin1(caption), parent), name);
}

// One row of a CheckGroup list. The field is the address of a dialog member, not a check box:
// CheckGroup creates the box and stores its pointer there, so the member is usable once that call
// returns.
struct TCheckSpec {
  QCheckBox** field;
  const char* name;
  const char* caption;
};

// A group of check boxes, one under the other; the layout is returned for what follows them.
QVBoxLayout* CheckGroup(QWidget* page, const char* caption, std::initializer_list<TCheckSpec> boxes) {
  // The page must already have its layout, because the finished group is added through
  // page->layout(), which is null on a page without one. The group itself gets no object name, as
  // no caller passes one here.
  auto* group = Group(page, caption);
  auto* layout = new QVBoxLayout(group);
  for (const TCheckSpec& box : boxes) {
    *box.field = Check(group, box.name, box.caption);
    layout->addWidget(*box.field);
  }
  page->layout()->addWidget(group);
  return layout;
}

// The port component's own setup dialog: port name and speed, applied to the port at once.
class TPortSetupDlg : public QDialog {
 public:
  // The port is held by reference in the OK handler, so it has to outlive the dialog;
  // ShowRSDialogBtnClick runs the dialog modally on its stack for that reason. The ports are just
  // suggestions: the name can also be typed.
  TPortSetupDlg(QWidget* parent, ISerialPort& port, const std::vector<std::string>& ports) : QDialog(parent) {
    setObjectName("PortSetupDlg");
    setWindowTitle("RS-232 configuration");
    auto* form = new QFormLayout(this);
    name_ = Named(new QComboBox(this), "PortNameCmbBx");
    name_->setEditable(true);
    for (const auto& p : ports) AddPathItem(name_, p);
    SetPathText(name_, port.PortName());
    speed_ = Named(new QComboBox(this), "BaudRateCmbBx");
    // Codes start at 1 here, and each item carries its code as data, so OK finds the rate from the
    // data and not from the item's position. The item just added is selected when its rate equals
    // the port's; if none does, the first item stays selected.
    for (int code = 1; code < kBaudRateCodeCount; ++code) {
      speed_->addItem(QString::number(BaudRateOfCode(code)), code);
      if (BaudRateOfCode(code) == port.BaudRate()) speed_->setCurrentIndex(speed_->count() - 1);
    }
    form->addRow("Port", name_);
    form->addRow("Baud rate", speed_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, [this, &port] {
      const std::string name = PathText(name_);
      // An empty or unchanged name leaves the port as it is, open or not. A new name closes the
      // port before renaming it, so a connection is not left running under the other name. The
      // speed below is applied in both cases.
      if (!name.empty() && name != port.PortName()) {
        port.Close();
        port.SetPortName(name);
      }
      port.SetBaudRate(BaudRateOfCode(speed_->currentData().toInt()));
      accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  }

 private:
  QComboBox* name_;
  QComboBox* speed_;
};

}  // namespace

// Builds the sample line from fixed values, with separators in the order list, decimal, date,
// time. With ";", ".", "/" and ":" and the first three flags set, but not forceNumbers, the result
// is "11/12/1998";"09:35:03";3111;1012;25.4;Abs. with the quotes included. With all four flags off
// it is 11/12/98;9:35:3;3111;1012;25.4;Abs.
std::string FormatPreviewLine(bool quoted, bool year4, bool zeros, bool forceNumbers,
                              const std::array<std::string, 4>& separators) {
  const std::string& list = separators[0];
  const std::string& dec = separators[1];
  const std::string& date = separators[2];
  const std::string& time = separators[3];
  const std::string quote = quoted ? "\"" : "";
  std::string line = quote + "11" + date + "12" + date + (year4 ? "1998" : "98") + quote + list;
  line += quote + (zeros ? "09" : "9") + time + "35" + time + (zeros ? "03" : "3") + quote;
  line += list + "3111" + list + "1012" + list + "25" + dec + "4" + list;
  // The last column stands for a value that is text unless numbers are forced: "Abs." then becomes
  // 6513.1 when the decimal separator is a full stop.
  line += forceNumbers ? "6513" + dec + "1" : "Abs.";
  return line;
}

// The order matters: FillControls uses the widgets that CreateComponents makes. The owner must not
// be null and must already have its Link, since the port is read through it at once.
TConfFrm::TConfFrm(TZOLTFrm* owner) : QDialog(owner), owner_(owner) {
  CreateComponents();
  FillControls();
}

// Builds the widgets and connects their signals without reading any setting. The pages are created
// without a parent, and addTab() gives them to the tab widget, which then owns them.
void TConfFrm::CreateComponents() {
  setObjectName("ConfFrm");
  setWindowTitle("ZOLT Options");
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);

  ConfPageControl = Named(new QTabWidget(this), "ConfPageControl");
  CommTabSheet = CreateCommPage();
  FormatTabSheet = CreateFormatPage();
  DiversTabSheet = CreateDiversPage();
  DBaseTabSheet = CreateDataPage();
  DebugTabSheet = CreateDebugPage();
  // The order of the tabs is tied to kPageHelp, which HelpBtnClick indexes with the current tab:
  // index 1, the ASCII format page, opens topic 102. A page that is inserted or moved needs the
  // same change in that table.
  ConfPageControl->addTab(CommTabSheet, "Communication");
  ConfPageControl->addTab(FormatTabSheet, "ASCII format");
  ConfPageControl->addTab(DiversTabSheet, "Misc.");
  ConfPageControl->addTab(DBaseTabSheet, "Data");
  ConfPageControl->addTab(DebugTabSheet, "Expert mode");
  ConfPageControl->setCurrentIndex(0);

  OKBtn = Button(this, "OKBtn", "OK");
  CancelBtn = Button(this, "CancelBtn", "Cancel");
  HelpBtn = Button(this, "HelpBtn", "&Help");
  OKBtn->setDefault(true);
  connect(OKBtn, &QPushButton::clicked, this, &TConfFrm::OkBtnClick);
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);  // Escape as well
  connect(HelpBtn, &QPushButton::clicked, this, &TConfFrm::HelpBtnClick);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(ConfPageControl);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  for (QPushButton* b : {OKBtn, CancelBtn, HelpBtn}) buttons->addWidget(b);
  layout->addLayout(buttons);
  // Ties the dialog's size to what its contents ask for, so the user cannot resize it and it
  // adapts if hiding the modem group changes that size.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  // One file dialog lives as long as the options dialog. It holds the chosen sound between the
  // click on "Choose..." and OK: FillControls preselects the stored file in it, and WriteBack
  // reads the selection from it.
  OpenWavDialog = new QFileDialog(this, "Choose a sound");
  OpenWavDialog->setObjectName("OpenWavDialog");
  OpenWavDialog->setOption(QFileDialog::DontUseNativeDialog);
  OpenWavDialog->setNameFilter("WAV files (*.wav *.WAV)");
  OpenWavDialog->setFileMode(QFileDialog::ExistingFile);
  OpenWavDialog->setAcceptMode(QFileDialog::AcceptOpen);
  OpenWavDialog->setSizeGripEnabled(true);
}

QWidget* TConfFrm::CreateCommPage() {
  auto* page = Named(new QWidget, "CommTabSheet");
  auto* layout = new QVBoxLayout(page);

  auto* link = Group(page, "Link");
  auto* linkForm = new QFormLayout(link);
  TypeComCmbx = Named(new QComboBox(link), "TypeComCmbx");
  TypeComCmbx->addItems({"MODEM", "Serial cable"});
  linkForm->addRow("Communication type", TypeComCmbx);
  AutoConnectChkBx = Check(link, "AutoConnectChkBx", "Automatic connection at start");
  linkForm->addRow(AutoConnectChkBx);
  layout->addWidget(link);

  MODEMParamGrpBx = Group(page, "MODEM parameters", "MODEMParamGrpBx");
  auto* modemForm = new QFormLayout(MODEMParamGrpBx);
  MODEMInitStrEdit = Named(new QLineEdit(MODEMParamGrpBx), "MODEMInitStrEdit");
  modemForm->addRow("Initialization string", MODEMInitStrEdit);
  MODEMNbRingsCmbBx = Named(new QComboBox(MODEMParamGrpBx), "MODEMNbRingsCmbBx");
  // The list starts at one ring, so the index is one less than the count: index 2 means 3 rings.
  // FillControls subtracts that one and WriteBack adds it again.
  for (int i = 1; i <= 7; ++i) MODEMNbRingsCmbBx->addItem(QString::number(i));
  modemForm->addRow("Number of rings before picking-up", MODEMNbRingsCmbBx);
  AutoringChkBx = Check(MODEMParamGrpBx, "AutoringChkBx", "Manual pick-up");
  modemForm->addRow(AutoringChkBx);
  layout->addWidget(MODEMParamGrpBx);

  auto* port = Group(page, "Communication port");
  auto* portForm = new QFormLayout(port);
  // Editable: the ports found, and any device path typed in (a simulator's pseudo-terminal).
  ComNumCmbBx = Named(new QComboBox(port), "ComNumCmbBx");
  ComNumCmbBx->setEditable(true);
  // Pressing Enter on a typed path does not add it to the list. The text itself is what OK reads,
  // so a typed port still counts.
  ComNumCmbBx->setInsertPolicy(QComboBox::NoInsert);
  ComNumCmbBx->setToolTip("Choose COM port where instrument is connected");
  portForm->addRow("Port number", ComNumCmbBx);
  SpeedCmbBx = Named(new QComboBox(port), "SpeedCmbBx");
  // The order has to match kSpeedCodes, which is indexed by item: item 1, "9600", is stored as
  // code 7.
  SpeedCmbBx->addItems({"1200", "9600", "19200"});
  SpeedCmbBx->setToolTip("Select 1200 if \"Serial cable\" , else 9600 or 19200 depending instrument");
  portForm->addRow("Speed (in bauds)", SpeedCmbBx);
  layout->addWidget(port);

  QVBoxLayout* misc =
      CheckGroup(page, "Misc.",
                 {{&StopAfter2FFChkBx, "StopAfter2FFChkBx", "Stop the connection after two empty events"},
                  {&OptimizeTransmissionChkBx, "OptimizeTransmissionChkBx", "Optimize transmissions"},
                  {&SmartSetTimeChkBx, "SmartSetTimeChkBx", "Enable smart update of time"},
                  {&HardSetTimeChkBx, "HardSetTimeChkBx", "Enable direct update of time"}});
  SmartSetTimeChkBx->setToolTip(
      "Enable smart update of instument time from PC time (if supported by instrument)");
  HardSetTimeChkBx->setToolTip("Enable update of instument time from PC time (if supported by instrument)");
  // The instrument takes a direct setting only with its access code: the field stands beside
  // the box that turns that setting on. No length limit or validator: a pasted text that is
  // not a code is refused at OK with the reason, never cut to one silently.
  misc->removeWidget(HardSetTimeChkBx);
  // The box was taken out of the group's layout but is still a child of the group, so its
  // parentWidget() is the group box that CheckGroup made. The label and the field get the same
  // parent and the row goes back in at the end of that layout.
  auto* hardRow = new QHBoxLayout;
  hardRow->addWidget(HardSetTimeChkBx);
  hardRow->addStretch(1);
  auto* codeLabel = Named(new QLabel("Access code", HardSetTimeChkBx->parentWidget()), "TimeAccessCodeLbl");
  hardRow->addWidget(codeLabel);
  TimeAccessCodeEdit = Named(new QLineEdit(HardSetTimeChkBx->parentWidget()), "TimeAccessCodeEdit");
  TimeAccessCodeEdit->setEchoMode(QLineEdit::Password);
  TimeAccessCodeEdit->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhSensitiveData);
  // Eight digits wide for a code of four, which leaves room to see that too much was typed. The
  // width limits the view, not the length of the text.
  TimeAccessCodeEdit->setFixedWidth(TimeAccessCodeEdit->fontMetrics().horizontalAdvance(QString(8, '0')));
  TimeAccessCodeEdit->setToolTip("The instrument's access code for the direct update of time: four digits");
  codeLabel->setBuddy(TimeAccessCodeEdit);
  hardRow->addWidget(TimeAccessCodeEdit);
  misc->addLayout(hardRow);
  layout->addStretch(1);

  // Connected after the items are in the list: adding the first item changes the current index,
  // and the handler would then run before MODEMParamGrpBx exists. FillControls calls the handler
  // itself for the initial state.
  connect(TypeComCmbx, qOverload<int>(&QComboBox::currentIndexChanged), this, &TConfFrm::TypeComCmbxChange);
  connect(AutoConnectChkBx, &QCheckBox::clicked, this, &TConfFrm::AutoEnregChkBxClick);
  return page;
}

QWidget* TConfFrm::CreateFormatPage() {
  auto* page = Named(new QWidget, "FormatTabSheet");
  auto* layout = new QVBoxLayout(page);

  CheckGroup(page, "Data",
             {{&Year4DigitsChkBx, "Year4DigitsChkBx", "Display years on four digits"},
              {&QuotedDateTimeChkBx, "QuotedDateTimeChkBx", "Dates and times between quotes"},
              {&ShowZeroDateChkBx, "ShowZeroDateChkBx", "Dates and times with not significant zeros"},
              {&AddASCIIHeaderChkBx, "AddASCIIHeaderChkBx",
               "Add a description header at the beginning of each file"},
              {&ForceDisplayDecimalValueChkBx, "ForceDisplayDecimalValueChkBx",
               "Always display data with numbers"}});
  // These four boxes are the ones FormatPreviewLine takes into account. The header box is left out
  // because the sample line shows no header.
  for (QCheckBox* c :
       {Year4DigitsChkBx, QuotedDateTimeChkBx, ShowZeroDateChkBx, ForceDisplayDecimalValueChkBx})
    connect(c, &QCheckBox::clicked, this, &TConfFrm::UpdateFormatVisu);

  auto* seps = Group(page, "Separators");
  auto* sepLayout = new QVBoxLayout(seps);
  SepCmbBx = Named(new QComboBox(seps), "SepCmbBx");
  SepCmbBx->addItems({"List separator", "Decimal separator", "Date separator", "Time separator"});
  sepLayout->addWidget(SepCmbBx);
  auto* grid = new QGridLayout;
  // Captions by tag. SepChars is indexed with the same tag, so both must keep one order, or a
  // button would set another character than the one it names.
  const char* const captions[8] = {";  semicolon",  ",  comma", "   space", ".  full stop",
                                   "-> tabulation", "|  bar",   "/  slash", ":  colon"};
  auto* group = new QButtonGroup(this);
  // Object names count from 1 and tags from 0, so SepBtn6 has tag 5. The grid fills column by
  // column with four buttons in each: tag 5, the bar, lands in row 1 of column 1.
  for (int tag = 0; tag < 8; ++tag) {
    const std::string name = "SepBtn" + std::to_string(tag + 1);
    SepButtons[tag] = Named(new QRadioButton(QString::fromLatin1(captions[tag]), seps), name.c_str());
    group->addButton(SepButtons[tag], tag);  // the id is the button's Tag
    grid->addWidget(SepButtons[tag], tag % 4, tag / 4);
  }
  sepLayout->addLayout(grid);
  layout->addWidget(seps);
  connect(SepCmbBx, qOverload<int>(&QComboBox::currentIndexChanged), this, &TConfFrm::SepCmbBxChange);
  connect(group, &QButtonGroup::idClicked, this, &TConfFrm::SepBtnClick);

  auto* test = Group(page, "Selection test");
  auto* testLayout = new QVBoxLayout(test);
  LabelTestFormat = Named(new QLabel(test), "LabelTestFormat");
  QFont font("Comic Sans MS");
  font.setPixelSize(13);
  font.setBold(true);
  LabelTestFormat->setFont(font);
  // Without this the label would guess the format from the text and could take it for markup; the
  // sample has to appear character by character.
  LabelTestFormat->setTextFormat(Qt::PlainText);
  testLayout->addWidget(LabelTestFormat);
  layout->addWidget(test);
  layout->addStretch(1);
  return page;
}

// The two folder fields show AppContext's directories, not settings of the window. Without an
// AppContext they stay empty and WriteBack ignores them.
QWidget* TConfFrm::CreateDiversPage() {
  auto* page = Named(new QWidget, "DiversTabSheet");
  auto* layout = new QVBoxLayout(page);

  CheckGroup(page, "Data list display",
             {{&ShowINIChkBx, "ShowINIChkBx", "Display empty scenarios (.INI)"},
              {&ShowScnErrorChkBx, "ShowScnErrorChkBx", "Display scenarios with errors"}});
  CheckGroup(page, "Files options",
             {{&ConfirmWriteChkBx, "ConfirmWriteChkBx", "Confirm before overwriting files"},
              {&WriteTransReportChkBx, "WriteTransReportChkBx", "Write transmissions report"}});

  auto* dirs = Group(page, "Directories");
  auto* dirGrid = new QGridLayout(dirs);
  PlugInsDirectoryEdit = Named(new QLineEdit(dirs), "PlugInsDirectoryEdit");
  BrowseForPlugInsDirectory = Button(dirs, "BrowseForPlugInsDirectory", "Browse...");
  PARDirectoryEdit = Named(new QLineEdit(dirs), "PARDirectoryEdit");
  BrowseForPARDirectoryEdit = Button(dirs, "BrowseForPARDirectoryEdit", "Browse...");
  dirGrid->addWidget(new QLabel("Plug-ins", dirs), 0, 0);
  dirGrid->addWidget(PlugInsDirectoryEdit, 0, 1);
  dirGrid->addWidget(BrowseForPlugInsDirectory, 0, 2);
  dirGrid->addWidget(new QLabel("Configuration", dirs), 1, 0);
  dirGrid->addWidget(PARDirectoryEdit, 1, 1);
  dirGrid->addWidget(BrowseForPARDirectoryEdit, 1, 2);
  PlugInsDirectoryEdit->setMinimumWidth(260);
  layout->addWidget(dirs);
  connect(BrowseForPlugInsDirectory, &QPushButton::clicked, this, &TConfFrm::BrowseForPlugInsDirectoryClick);
  connect(BrowseForPARDirectoryEdit, &QPushButton::clicked, this, &TConfFrm::BrowseForPARDirectoryEditClick);

  auto* sounds = Group(page, "Sounds");
  auto* soundLayout = new QHBoxLayout(sounds);
  SoundEndTransChkBx = Check(sounds, "SoundEndTransChkBx", "Play a sound at the end of the transfer");
  ChooseSoundBtn = Button(sounds, "ChooseSoundBtn", "Choose...");
  soundLayout->addWidget(SoundEndTransChkBx);
  soundLayout->addStretch(1);
  soundLayout->addWidget(ChooseSoundBtn);
  layout->addWidget(sounds);
  layout->addStretch(1);
  connect(ChooseSoundBtn, &QPushButton::clicked, this, &TConfFrm::ChooseSoundBtnClick);
  return page;
}

// Lays out a grid of three columns: text, field, browse button. The recording box, the ASCII box
// and the period group each span all three.
QWidget* TConfFrm::CreateDataPage() {
  auto* page = Named(new QWidget, "DBaseTabSheet");
  auto* layout = new QVBoxLayout(page);
  auto* store = Group(page, "Automatic data storage");
  auto* grid = new QGridLayout(store);
  AutoEnregChkBx = Check(store, "AutoEnregChkBx", "Activate automatic K7 recording");
  grid->addWidget(AutoEnregChkBx, 0, 0, 1, 3);
  OutPutDirEdt = Named(new QLineEdit(store), "OutPutDirEdt");
  OutPutDirEdt->setMinimumWidth(260);
  BrowseOutPutDirEdt = Button(store, "BrowseOutPutDirEdt", "Browse...");
  grid->addWidget(new QLabel("In directory", store), 1, 0);
  grid->addWidget(OutPutDirEdt, 1, 1);
  grid->addWidget(BrowseOutPutDirEdt, 1, 2);
  CreateASCIIFilesChkBx = Check(store, "CreateASCIIFilesChkBx", "ASCII files creation");
  grid->addWidget(CreateASCIIFilesChkBx, 2, 0, 1, 3);

  ASCIIPeriodRadioGrp = Group(store, "Files period", "ASCIIPeriodRadioGrp");
  auto* periods = new QGridLayout(ASCIIPeriodRadioGrp);
  ASCIIPeriodButtons = new QButtonGroup(this);
  // The position of a caption is its button id and also the period value stored in the window, 0
  // for "None" to 5 for "Infinite". Reordering the captions would change the meaning of stored
  // settings and of the test for 5 in CheckOk.
  const char* const captions[6] = {"None", "Hourly", "Daily", "Monthly", "Yearly", "Infinite"};
  for (int i = 0; i < 6; ++i) {
    auto* b = new QRadioButton(captions[i], ASCIIPeriodRadioGrp);
    ASCIIPeriodButtons->addButton(b, i);
    periods->addWidget(b, i % 3, i / 3);  // two columns
  }
  grid->addWidget(ASCIIPeriodRadioGrp, 3, 0, 1, 3);
  BaseNameLbl = Named(new QLabel("Base name", store), "BaseNameLbl");
  BaseASCIINameEdit = Named(new QLineEdit(store), "BaseASCIINameEdit");
  grid->addWidget(BaseNameLbl, 4, 0);
  grid->addWidget(BaseASCIINameEdit, 4, 1);
  layout->addWidget(store);
  layout->addStretch(1);
  connect(AutoEnregChkBx, &QCheckBox::clicked, this, &TConfFrm::AutoEnregChkBxClick);
  connect(BrowseOutPutDirEdt, &QPushButton::clicked, this, &TConfFrm::BrowseOutPutDirEdtClick);
  return page;
}

// The page is built, filled and read back even when expert mode is off; FillControls just hides
// its tab. OK therefore returns the stored expert settings unchanged for a user who does not see
// them.
QWidget* TConfFrm::CreateDebugPage() {
  auto* page = Named(new QWidget, "DebugTabSheet");
  auto* layout = new QVBoxLayout(page);
  QVBoxLayout* comm =
      CheckGroup(page, "Communication",
                 {{&MakeTransLogFileChkBx, "MakeTransLogFileChkBx", "Create LOG transmissions file"},
                  {&DebugModemEchoOnChkBx, "DebugModemEchoOnChkBx", "Emulate modem ECHO and CONNECT"},
                  {&MakeCnxErrorsChkBx, "MakeCnxErrorsChkBx", "Error mode (Connection randomly stopped)"},
                  {&SeeRS232DebugPanelChkBx, "SeeRS232DebugPanelChkBx", "View the RS-232 control panel"}});
  // The layout's parentWidget() is the group box made inside CheckGroup, which keeps this button
  // in the same frame as the boxes.
  ShowRSDialogBtn = Button(comm->parentWidget(), "ShowRSDialogBtn", "Display the RS-232 config...");
  comm->addWidget(ShowRSDialogBtn, 0, Qt::AlignLeft);
  HappyLabel = Named(new QLabel("Happy debugging !", page), "HappyLabel");
  QFont font("Arial");
  font.setPixelSize(37);
  font.setBold(true);
  HappyLabel->setFont(font);
  HappyLabel->setAlignment(Qt::AlignCenter);
  layout->addWidget(HappyLabel, 1);
  connect(ShowRSDialogBtn, &QPushButton::clicked, this, &TConfFrm::ShowRSDialogBtnClick);
  return page;
}

// --- Filling ------------------------------------------------------------------------------

void TConfFrm::FillControls() {
  TZOLTFrm& w = *owner_;
  ISerialPort& port = w.Link->RS232();
  // 1. The ports of the system; the fixed list when they cannot be listed.
  std::vector<std::string> ports;
  // A failing enumeration must not keep the dialog from opening. An exception leaves an empty
  // list, which is then treated like a system without ports: the fallback names are offered.
  try {
    ports = PortLister ? PortLister() : EnumComPorts();
  } catch (...) {
    ports.clear();
  }
  if (ports.empty()) ports = FallbackComPortNames();
  for (const auto& p : ports) AddPathItem(ComNumCmbBx, p);
  // 2. Separators, by name.
  SepCmbBx->setCurrentIndex(0);
  // The index into this array is the item of SepCmbBx: 0 list, 1 decimal, 2 date, 3 time. The
  // preview, the radio buttons and WriteBack depend on that order. It is a working copy, so Cancel
  // leaves the window's separators alone.
  Separators = {w.SepList, w.SepDec, w.SepDate, w.SepTime};
  // 3. The port's name, without case.
  ComNumCmbBx->setCurrentIndex(-1);
  const std::string current = port.PortName();
  // The first name that matches without case is selected, and the field then shows the list's
  // spelling. If the port is "com3" and the list has "COM3", OK writes "COM3".
  for (int i = 0; i < ComNumCmbBx->count(); ++i)
    if (SameText(PathItem(ComNumCmbBx, i), current)) {
      ComNumCmbBx->setCurrentIndex(i);
      break;
    }
  // The list is editable: a port that the enumeration does not find (a pseudo-terminal, a
  // by-id path) stays as typed text, so that OK keeps it; an empty name must be chosen.
  if (ComNumCmbBx->currentIndex() < 0) SetPathText(ComNumCmbBx, current);
  // 4.
  AutoEnregChkBx->setChecked(w.AutoRecord);
  SetPathText(OutPutDirEdt, w.AutoRecordPath);
  // 5. Any link type but the modem is the cable: a stored value outside the list still
  //    selects one of the two, so OK never writes an undefined type back.
  TypeComCmbx->setCurrentIndex(w.TypeCom == 0 ? 0 : 1);
  // 6.
  AutoConnectChkBx->setChecked(w.AutoConnect);
  ShowINIChkBx->setChecked(w.ShowINIEvt);
  ShowScnErrorChkBx->setChecked(w.ShowScnError);
  Year4DigitsChkBx->setChecked(w.Year4Digits);
  ConfirmWriteChkBx->setChecked(w.ConfirmWrite);
  QuotedDateTimeChkBx->setChecked(w.QuotedDateTime);
  ShowZeroDateChkBx->setChecked(w.ShowZeroDate);
  ForceDisplayDecimalValueChkBx->setChecked(w.ForceDisplayDecimalValue);
  StopAfter2FFChkBx->setChecked(w.StopAfter2FF);
  OptimizeTransmissionChkBx->setChecked(w.OptimizeTransmission);
  SmartSetTimeChkBx->setChecked(w.SmartSetTime);
  HardSetTimeChkBx->setChecked(w.HardSetTime);
  TimeAccessCodeEdit->setText(QString::fromLatin1(w.TimeAccessCode));
  CreateASCIIFilesChkBx->setChecked(w.CreateASCIIFiles);
  // 7. A period outside the list selects "None".
  const int period = w.ASCIIPeriod >= 0 && w.ASCIIPeriod <= 5 ? w.ASCIIPeriod : 0;
  ASCIIPeriodButtons->button(period)->setChecked(true);
  SetPathText(BaseASCIINameEdit, w.BaseASCIIName);
  SetFieldText(MODEMInitStrEdit, w.MODEMInitStr);
  AutoringChkBx->setChecked(w.AutoRing);
  // 8.
  if (AppContext) {
    SetPathText(PARDirectoryEdit, AppContext->PARDirectory);
    SetPathText(PlugInsDirectoryEdit, AppContext->PlugInsDirectory);
  }
  // 9. The ring count is clamped in the window itself, also when the dialog is cancelled.
  if (w.MODEMNbRings < 1 || w.MODEMNbRings > 7) {
    // Clamping has to come before the index is computed below: a count of 0 would give index -1
    // and no selection, and 9 would give an index past the last item. Here 0 becomes 1 and 9
    // becomes 7.
    w.SetMODEMNbRings(std::clamp(w.MODEMNbRings, 1, 7));
    w.ApplyLinkSettings();  // the modem object takes the clamped count
  }
  MODEMNbRingsCmbBx->setCurrentIndex(w.MODEMNbRings - 1);
  // 10.
  WriteTransReportChkBx->setChecked(w.WriteTransReport);
  AddASCIIHeaderChkBx->setChecked(w.AddASCIIHeader);
  SoundEndTransChkBx->setChecked(w.SoundEndTrans);
  OpenWavDialog->selectFile(PathToQ(w.SoundEndTransFile));
  // 11. The port's speed; a speed outside the list shows 19200, the speed OK gives it.
  const int code = BaudCodeFromRate(port.BaudRate());
  SpeedCmbBx->setCurrentIndex(code == kSpeedCodes[0] ? 0 : code == kSpeedCodes[1] ? 1 : 2);
  // 12.
  UpdateFormatVisu();
  // Called by hand because the signals do not cover filling: setChecked() does not emit clicked(),
  // and the link type emits no change when its index was already 0, as it is for a modem.
  TypeComCmbxChange();
  AutoEnregChkBxClick();
  // 13.
  ConfPageControl->setTabVisible(ConfPageControl->indexOf(DebugTabSheet), w.ModeExpert());
  // 14.
  ShowCurrentSeparator();
  // The file preselected above does not count as a choice. While this flag is false, WriteBack
  // leaves the stored sound file as it is.
  SoundFileChosen = false;
  // 15.
  DebugModemEchoOnChkBx->setChecked(w.DebugModemEchoOn);
  MakeTransLogFileChkBx->setChecked(w.MakeTransLogFile);
  MakeCnxErrorsChkBx->setChecked(w.MakeCnxErrors);
  SeeRS232DebugPanelChkBx->setChecked(w.SeeRS232DebugPanel);
  // 16.
  if (AppContext && !AppContext->AltConfigFile.empty())
    setWindowTitle(windowTitle() + " (" + PathToQ(ExtractFileName(AppContext->AltConfigFile)) + ")");
}

// --- Handlers ----------------------------------------------------------------------------

void TConfFrm::AutoEnregChkBxClick() {
  // Greys the fields without clearing them. WriteBack reads them whether they are enabled or not,
  // so switching recording off does not lose the folder, period or base name.
  const bool on = AutoEnregChkBx->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{OutPutDirEdt, CreateASCIIFilesChkBx, BaseNameLbl,
                                                    ASCIIPeriodRadioGrp, BaseASCIINameEdit})
    w->setEnabled(on);
}

// Index 0 is the modem. The hidden group keeps its values, and OK still writes them for a cable
// link.
void TConfFrm::TypeComCmbxChange() {
  MODEMParamGrpBx->setVisible(TypeComCmbx->currentIndex() == 0);
}

// Reads the controls and the dialog's own Separators, not the window's settings, so the sample
// reflects edits that OK has not applied yet.
void TConfFrm::UpdateFormatVisu() {
  LabelTestFormat->setText(ToQString(FormatPreviewLine(
      QuotedDateTimeChkBx->isChecked(), Year4DigitsChkBx->isChecked(), ShowZeroDateChkBx->isChecked(),
      ForceDisplayDecimalValueChkBx->isChecked(), Separators)));
}

// Checks the radio button that belongs to the separator selected in the list. An empty or longer
// separator, or one that is not in SepChars, checks no button; Separators keeps it, and OK writes
// it back unchanged unless a button is clicked.
void TConfFrm::ShowCurrentSeparator() {
  const int item = SepCmbBx->currentIndex();
  if (item < 0) return;
  // While this is set, SepBtnClick returns at once, so showing a separator cannot be taken for the
  // user choosing one.
  UpdatingSepButtons = true;
  const std::string& sep = Separators[static_cast<size_t>(item)];
  if (sep.size() == 1)
    for (int tag = 0; tag < 8; ++tag)
      if (SepChars[tag] == sep[0]) {
        SepButtons[tag]->setChecked(true);
        break;
      }
  UpdatingSepButtons = false;
}

void TConfFrm::SepCmbBxChange() {
  ShowCurrentSeparator();
}

// Stores the clicked character for the selected kind and redraws the sample. With item 1 selected,
// a click on tag 3 puts SepChars[3] into Separators[1], the decimal separator. Both indices are
// checked before either array is used.
void TConfFrm::SepBtnClick(int tag) {
  const int item = SepCmbBx->currentIndex();
  if (UpdatingSepButtons || item < 0 || tag < 0 || tag > 7) return;
  Separators[static_cast<size_t>(item)] = std::string(1, SepChars[tag]);
  UpdateFormatVisu();
}

void TConfFrm::HelpBtnClick() {
  // The clamp keeps an index of -1 (no current page) inside the table. Topic 0, the expert page,
  // opens nothing, and neither does a missing help object.
  const int topic = kPageHelp[std::clamp(ConfPageControl->currentIndex(), 0, 4)];
  if (topic != 0 && owner_->HTMLHelp) owner_->HTMLHelp->ShowHelpTopic(topic);
}

// The last run decides: cancelling the file dialog after an earlier choice resets the flag, and OK
// then keeps the stored file. RunFileDialog, when set, takes the place of exec() and returns
// whether a file was accepted.
void TConfFrm::ChooseSoundBtnClick() {
  SoundFileChosen =
      RunFileDialog ? RunFileDialog(*OpenWavDialog) : OpenWavDialog->exec() == QDialog::Accepted;
  // value(0) gives an empty string for an empty list, so this covers both no file and an empty
  // name.
  if (SoundFileChosen && OpenWavDialog->selectedFiles().value(0).isEmpty()) SoundFileChosen = false;
}

// Offers the ports already in the list instead of enumerating them again. Once the setup dialog is
// accepted the port itself has changed, and cancelling the options dialog afterwards does not undo
// it.
void TConfFrm::ShowRSDialogBtnClick() {
  std::vector<std::string> ports;
  for (int i = 0; i < ComNumCmbBx->count(); ++i) ports.push_back(PathItem(ComNumCmbBx, i));
  ISerialPort& port = owner_->Link->RS232();
  TPortSetupDlg dialog(this, port, ports);
  if (dialog.exec() != QDialog::Accepted) return;
  // The component's settings changed at once; the page shows them from now on.
  SetPathText(ComNumCmbBx, port.PortName());
  const int code = BaudCodeFromRate(port.BaudRate());
  // The setup dialog offers more rates than this page. One outside the three, 4800 for instance,
  // leaves the speed item as it was, unlike FillControls, which shows 19200 for it.
  if (code == kSpeedCodes[0] || code == kSpeedCodes[1] || code == kSpeedCodes[2])
    SpeedCmbBx->setCurrentIndex(code == kSpeedCodes[0] ? 0 : code == kSpeedCodes[1] ? 1 : 2);
}

// Shared by the three folder fields. The current text is the starting folder, and an empty result
// means the choice was cancelled, so the field keeps its text. ChooseDirectory, when set, replaces
// Qt's folder dialog.
void TConfFrm::Browse(QLineEdit* edit) {
  const std::string start = PathText(edit);
  std::string chosen;
  if (ChooseDirectory) {
    chosen = ChooseDirectory(start);
  } else {
    chosen = PathFromQ(QFileDialog::getExistingDirectory(this, "Choose a folder", DialogFolder(start),
                                                         QFileDialog::DontUseNativeDialog));
  }
  if (!chosen.empty()) SetPathText(edit, chosen);
}

void TConfFrm::BrowseForPlugInsDirectoryClick() {
  Browse(PlugInsDirectoryEdit);
}
void TConfFrm::BrowseForPARDirectoryEditClick() {
  Browse(PARDirectoryEdit);
}
void TConfFrm::BrowseOutPutDirEdtClick() {
  Browse(OutPutDirEdt);
}

// checkedId() is -1 when no button is checked; that is turned into 0, "None", so callers get a
// value from 0 to 5.
int TConfFrm::ASCIIPeriodIndex() const {
  return std::max(0, ASCIIPeriodButtons->checkedId());
}

// --- OK ------------------------------------------------------------------------------------

bool TConfFrm::CheckOk() {
  // The editable list: the selected port is the text shown, a listed one or a typed path.
  if (ComNumCmbBx->currentText().trimmed().isEmpty()) {
    // A name made of blanks counts as empty. The checks stop at the first one that fails, and none
    // of them writes to the window or the port.
    ShowWarning("Choose a correct communication port!");
    return false;
  }
  if (OptimizeTransmissionChkBx->isChecked() && !AutoEnregChkBx->isChecked()) {
    switch (AskYesNoCancel(
        "You have selected the option \"Optimize transmissions\" without activating the automatic K7 "
        "recording.\nThe transmissions optimization can prevent transfer of scenarios transmitted during the "
        "previous acquisitions.\nDo you really want to activate that optimization ?")) {
      case mrYes:
        break;
      case mrNo:
        // "No" drops the optimization and goes on with the other checks. The box stays cleared
        // even if a later check keeps the dialog open.
        OptimizeTransmissionChkBx->setChecked(false);
        break;
      // Cancel, or closing the question, counts as neither answer: the dialog stays open on the
      // page with the option, and the option stays ticked.
      default:
        ConfPageControl->setCurrentWidget(CommTabSheet);
        return false;
    }
  }
  // An empty code passes. Any other text is tested even when the box for the direct update is not
  // ticked, because WriteBack stores the field in either case.
  if (const QString code = TimeAccessCodeEdit->text();
      !code.isEmpty() && !TZOLTSettings::IsAccessCode(code.toStdString())) {
    // The page is shown first, so the field is visible when it takes the focus; OK may have been
    // pressed on another page.
    ConfPageControl->setCurrentWidget(CommTabSheet);
    TimeAccessCodeEdit->setFocus();
    ShowWarning("The access code of the direct update of time must be four digits (0 to 9), or empty "
                "when the instrument's clock is not set directly.");
    return false;
  }
  // Period 5 is "Infinite". The test does not depend on automatic recording being switched on, so
  // the name is required even while its field is greyed.
  if (ASCIIPeriodIndex() == 5 && BaseASCIINameEdit->text().isEmpty()) {
    ConfPageControl->setCurrentWidget(DBaseTabSheet);
    ShowWarning("You must give a base name if you choose to build files with an infinite period");
    return false;
  }
  return true;
}

// Copies the controls to the window, the port and AppContext. It does no validation of its own and
// expects CheckOk to have returned true, which ensures a port text that is not blank and a code
// that is empty or well formed.
void TConfFrm::WriteBack() {
  TZOLTFrm& w = *owner_;
  ISerialPort& port = w.Link->RS232();
  // 4. A new port name closes the port (case counts).
  const std::string portName = PathText(ComNumCmbBx);
  if (portName != port.PortName()) {
    // An open port is disconnected through Link while it still has its old name; the rename comes
    // after that. An unchanged name skips both steps and leaves a running connection alone.
    if (port.IsOpen()) w.Link->ConnectBtnClick(false);
    port.SetPortName(portName);
  }
  w.PortNum = portName;
  // 5.
  w.AutoRecord = AutoEnregChkBx->isChecked();
  w.AutoConnect = AutoConnectChkBx->isChecked();
  w.ShowINIEvt = ShowINIChkBx->isChecked();
  w.ShowScnError = ShowScnErrorChkBx->isChecked();
  w.SetYear4Digits(Year4DigitsChkBx->isChecked());
  w.SetQuotedDateTime(QuotedDateTimeChkBx->isChecked());
  w.SetForceDisplayDecimalValue(ForceDisplayDecimalValueChkBx->isChecked());
  w.ConfirmWrite = ConfirmWriteChkBx->isChecked();
  // 6. Folders end with "/" unless empty.
  w.AutoRecordPath = AddBackslash(PathText(OutPutDirEdt));
  w.BaseASCIIName = PathText(BaseASCIINameEdit);
  w.SetShowZeroDate(ShowZeroDateChkBx->isChecked());
  w.StopAfter2FF = StopAfter2FFChkBx->isChecked();
  w.HardSetTime = HardSetTimeChkBx->isChecked();
  w.SmartSetTime = SmartSetTimeChkBx->isChecked();
  // The window gets the plain text for use in this run; an emptied field clears the code.
  // OkBtnClick has to compare the old value with the new one before this assignment.
  w.TimeAccessCode = TimeAccessCodeEdit->text().toStdString();
  w.CreateASCIIFiles = CreateASCIIFilesChkBx->isChecked();
  w.OptimizeTransmission = OptimizeTransmissionChkBx->isChecked();
  if (AppContext) {
    AppContext->PARDirectory = AddBackslash(PathText(PARDirectoryEdit));
    AppContext->PlugInsDirectory = AddBackslash(PathText(PlugInsDirectoryEdit));
  }
  w.SetMODEMInitStr(FieldText(MODEMInitStrEdit));
  w.ASCIIPeriod = ASCIIPeriodIndex();
  w.WriteTransReport = WriteTransReportChkBx->isChecked();
  w.AddASCIIHeader = AddASCIIHeaderChkBx->isChecked();
  w.AutoRing = AutoringChkBx->isChecked();
  w.SoundEndTrans = SoundEndTransChkBx->isChecked();
  // Both conditions are needed: the dialog has the stored file preselected, so a selection alone
  // does not show that the user chose one, and first() must not be called on an empty list.
  if (SoundFileChosen && !OpenWavDialog->selectedFiles().isEmpty())
    w.SoundEndTransFile = PathFromQ(OpenWavDialog->selectedFiles().first());
  // 7. Both lists always have a selection.
  w.TypeCom = std::max(0, TypeComCmbx->currentIndex());
  w.SetMODEMNbRings(std::max(0, MODEMNbRingsCmbBx->currentIndex()) + 1);
  // 8.
  const int speedItem = SpeedCmbBx->currentIndex();
  // The window stores the code, not the rate: "1200" is saved as 4, "9600" as 7. Anything but
  // items 0 and 1 gives 9, the code for 19200.
  w.Speed = speedItem == 0 ? kSpeedCodes[0] : speedItem == 1 ? kSpeedCodes[1] : kSpeedCodes[2];
  // 9. The dialog keeps list, decimal, date, time; the window's setter takes its own indices.
  w.SetSeparator(0, Separators[0]);
  w.SetSeparator(1, Separators[1]);
  // The last two indices cross: the setter has time at 2 and date at 3, while Separators has date
  // at 2 and time at 3. Passing the index straight through would swap "/" and ":" in dates and
  // times.
  w.SetSeparator(3, Separators[2]);
  w.SetSeparator(2, Separators[3]);
  // 10.
  w.DebugModemEchoOn = DebugModemEchoOnChkBx->isChecked();
  w.MakeTransLogFile = MakeTransLogFileChkBx->isChecked();
  w.MakeCnxErrors = MakeCnxErrorsChkBx->isChecked();
  w.SeeRS232DebugPanel = SeeRS232DebugPanelChkBx->isChecked();
}

void TConfFrm::OkBtnClick() {
  if (!CheckOk()) return;  // the dialog stays open with every edit kept
  // A new code is kept only protected for this user; without this user's key it is used
  // for this run and not stored, and the value stored before (perhaps another user's code
  // in a settings file they share) stays.
  const std::string code = TimeAccessCodeEdit->text().toStdString();
  std::string stored, reason;
  // Runs before WriteBack, which overwrites the code compared here. An empty or unchanged code
  // skips the attempt, so the same code does not bring the warning again at the next OK. The
  // protected text is not used further here; the call tells whether protection works and, if not,
  // why.
  if (!code.empty() && code != owner_->TimeAccessCode && !ProtectText(code, stored, reason))
    ShowWarning("The access code cannot be stored: " + reason +
                ".\nIt is used until ZOLT ends; the value stored before is kept.");
  // The settings are written before accept() ends the dialog, so code waiting for exec() to return
  // finds them already updated.
  WriteBack();
  accept();
}
