/*
 * Lists the records held by a handheld on a serial port and saves the selected ones as K7 files.
 * FCurrentPhase drives the exchange: phase 0 asks for the number of records, phase 1 reads the
 * first block of each, phase 2 waits for the user and phase 3 fetches one record block by block.
 * Received bytes go from the port to engine_, whose result reaches OnPalmReply; that handles the
 * reply by phase and sends the next request. Index is shared by the phases, a row in phase 1 and a
 * block in phase 3, and must be set before a request is made. An error or a malformed reply closes
 * the port and empties the list.
 */
#include "PalmImportDlg.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFont>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QEvent>
#include <algorithm>
#include <cstdio>

#include "AtomicFile.h"
#include "IniFiles.h"
#include "ISerialPort.h"
#include "QtPlatform.h"
#include "QtSerialPort.h"
#include "UComControl.h"
#include "UDialogParts.h"
#include "UInstrument.h"
#include "UK7File.h"
#include "ULedIndicator.h"
#include "UNumbers.h"
#include "UStaPar.h"
#include "UStoreWrites.h"
#include "UUtils.h"
#include "UZOLT.h"

namespace {

constexpr int kBlockSize = 256;
constexpr int kBlocksPerRecord = 128;
// 256 bytes times 128 blocks gives 32768 bytes for one record.
constexpr int kImageSize = kBlockSize * kBlocksPerRecord;
// Record numbers are four hexadecimal digits in the requests.
constexpr int kMaxRecords = 0x10000;

// A hexadecimal digit of either case, or -1.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Builds the request for one block: record 10, block 3 gives "GR000a0003". The masks keep each
// number to four digits, so the ten characters and the ending zero fit the buffer.
std::string RequestText(int record, int block) {
  char text[16];
  std::snprintf(text, sizeof text, "GR%04x%04x", static_cast<unsigned>(record) & 0xFFFF,
                static_cast<unsigned>(block) & 0xFFFF);
  return text;
}

}  // namespace

TRecordDescription::~TRecordDescription() = default;

// Decodes two digits per byte, high digit first, so "0A" gives 10, and fills the whole block
// whatever the reply's length. A missing or unreadable pair gives 0. The result is true only when
// all 256 bytes are 0xFF, which StoreRecordBlock takes as an empty block.
bool HexToBlock(unsigned char* destination, const std::string& reply) {
  bool allFF = true;
  for (size_t i = 0; i < kBlockSize; ++i) {
    int value = 0;
    if (2 * i + 1 < reply.size()) {
      const int high = HexValue(reply[2 * i]), low = HexValue(reply[2 * i + 1]);
      if (high >= 0 && low >= 0) value = high * 16 + low;
    }
    destination[i] = static_cast<unsigned char>(value);
    allFF &= value == 0xFF;
  }
  return allFF;
}

// A block reply is exactly 512 hexadecimal digits. OnPalmReply checks this before using a block,
// so the zeros that HexToBlock puts in for bad digits do not reach a record from there.
bool IsBlockReply(const std::string& reply) {
  if (reply.size() != 2 * kBlockSize) return false;
  for (char c : reply)
    if (HexValue(c) < 0) return false;
  return true;
}

TPalmImportFrm::TPalmImportFrm(QWidget* parent, std::unique_ptr<ISerialPort> port, bool modeExpert,
                               TCustomIniFile* settings, const std::string& section)
    : QDialog(parent), port_(std::move(port)), settings_(settings), section_(section) {
  // A caller may pass its own port; without one the dialog opens real serial ports.
  if (!port_) port_ = std::make_unique<TQtSerialPort>();
  port_->SetBaudRate(115200);
  port_->SetPortName("ttyS0");
  if (AppContext) ParDirectory = AppContext->PARDirectory;
  CreateComponents();
  // Must come before FillComPortList, which checks the loaded index against the ports it lists.
  LoadPalmSettings();
  DebugMemo->setVisible(modeExpert);
  // The memo is 120 high; without it the window is 394 high instead of 514.
  if (!modeExpert) resize(width(), 514 - 120);
  // Whole column titles ("Country"), in a window as wide as they need.
  const int columns = FitColumnsToContents(DataListView);
  WhenShown(this, [this, columns] { WidenForColumns(this, DataListView, columns); });
  FillComPortList();
  // The engine works on *port_, so the port must exist before it and outlive it. The port's
  // callbacks are set afterwards because they use the engine.
  engine_ = std::make_unique<TComControl>(*port_);
  engine_->OnResult = [this](int32_t result) { OnPalmReply(result); };
  port_->SetOnReceive([this](const unsigned char* bytes, int count) { PalmComRxChar(bytes, count); });
  // A handheld unplugged: the engine finds the port closed at its resend and says so.
  port_->SetOnLinkLost([this](const std::string&) { UpdateLamp(); });
  // Puts the controls in the disconnected state: empty list, phase -1, port choice enabled.
  SetConnected(false);
  // Started last, because each tick uses engine_.
  EngineTimer->start();
}

TPalmImportFrm::~TPalmImportFrm() {
  // FormDestroy.
  EngineTimer->stop();
  port_->SetOnReceive(nullptr);
  port_->SetOnLinkLost(nullptr);
  ClosePort();
  SetConnected(false);
  SavePalmSettings();
  // The engine refers to the port, so it is released while port_ is still there.
  engine_.reset();
}

void TPalmImportFrm::CreateComponents() {
  setObjectName("PalmImportFrm");
  setWindowTitle("Import from Palm");
  resize(350, 514);
  auto* layout = new QVBoxLayout(this);

  PalmCommGrpBx = new QGroupBox("Palm transfert", this);
  PalmCommGrpBx->setObjectName("PalmCommGrpBx");
  auto* comm = new QVBoxLayout(PalmCommGrpBx);
  auto* portRow = new QHBoxLayout;
  CommPortLbl = new QLabel("Communication port", PalmCommGrpBx);
  CommPortLbl->setObjectName("CommPortLbl");
  CommPortCmbBx = new QComboBox(PalmCommGrpBx);
  CommPortCmbBx->setObjectName("CommPortCmbBx");
  // The ports found and any device path typed in (a simulator's pseudo-terminal).
  CommPortCmbBx->setEditable(true);
  CommPortCmbBx->setInsertPolicy(QComboBox::NoInsert);
  PalmConnectBtn = new QPushButton("Connection", PalmCommGrpBx);
  PalmConnectBtn->setObjectName("PalmConnectBtn");
  PalmConnectBtn->setAutoDefault(false);
  ComConnectLed = new TLedIndicator(PalmCommGrpBx);
  ComConnectLed->setObjectName("ComConnectLed");
  ComConnectLed->setToolTip("Connection check");
  portRow->addWidget(CommPortLbl);
  portRow->addWidget(CommPortCmbBx, 1);
  comm->addLayout(portRow);
  auto* stateRow = new QHBoxLayout;
  stateRow->addWidget(PalmConnectBtn);
  stateRow->addWidget(ComConnectLed);
  StatusLbl2 = new QLabel("Status :", PalmCommGrpBx);
  StatusLbl2->setObjectName("StatusLbl2");
  StatusLbl = new QLabel(PalmCommGrpBx);
  StatusLbl->setObjectName("StatusLbl");
  QFont bold = StatusLbl->font();
  bold.setBold(true);
  StatusLbl->setFont(bold);
  stateRow->addWidget(StatusLbl2);
  stateRow->addWidget(StatusLbl, 1);
  comm->addLayout(stateRow);
  layout->addWidget(PalmCommGrpBx);

  DataGrpBx = new QGroupBox("Available data files", this);
  DataGrpBx->setObjectName("DataGrpBx");
  auto* data = new QVBoxLayout(DataGrpBx);
  DataListView = new QTreeWidget(DataGrpBx);
  DataListView->setObjectName("DataListView");
  DataListView->setRootIsDecorated(false);
  DataListView->setSelectionBehavior(QAbstractItemView::SelectRows);
  DataListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
  DataListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  DataListView->setHeaderLabels({QString::fromUtf8("N\u00B0"), "Country", "District", "Instrument type"});
  const int widths[] = {48, 48, 48, 150};
  for (int i = 0; i < 4; ++i) DataListView->setColumnWidth(i, widths[i]);
  data->addWidget(DataListView, 1);
  SaveBtn = new QPushButton("Save...", DataGrpBx);
  SaveBtn->setObjectName("SaveBtn");
  SaveBtn->setAutoDefault(false);
  data->addWidget(SaveBtn, 0, Qt::AlignRight);
  layout->addWidget(DataGrpBx, 1);

  auto* buttons = new QHBoxLayout;
  OKBtn = new QPushButton("OK", this);
  OKBtn->setObjectName("OKBtn");
  CancelBtn = new QPushButton("Cancel", this);
  CancelBtn->setObjectName("CancelBtn");
  HelpBtn = new QPushButton("&Help", this);
  HelpBtn->setObjectName("HelpBtn");
  for (QPushButton* b : {OKBtn, CancelBtn, HelpBtn}) b->setAutoDefault(false);
  buttons->addStretch(1);
  buttons->addWidget(OKBtn);
  buttons->addWidget(CancelBtn);
  buttons->addWidget(HelpBtn);
  layout->addLayout(buttons);

  DebugMemo = new QPlainTextEdit(this);
  DebugMemo->setObjectName("DebugMemo");
  DebugMemo->setReadOnly(true);
  DebugMemo->setFont(QFont("Courier New"));
  DebugMemo->setFixedHeight(120);
  // Mouse events of a text edit go to its viewport, so the filter must be installed there and not
  // on the memo itself.
  DebugMemo->viewport()->installEventFilter(this);
  layout->addWidget(DebugMemo);

  SaveK7Dialog = new QFileDialog(this, "Save the record");
  SaveK7Dialog->setObjectName("SaveK7Dialog");
  SaveK7Dialog->setOption(QFileDialog::DontUseNativeDialog);
  SaveK7Dialog->setAcceptMode(QFileDialog::AcceptSave);
  SaveK7Dialog->setFileMode(QFileDialog::AnyFile);
  SaveK7Dialog->setNameFilters({"K7 files (*.K7 *.k7)", "All the files (*)"});

  EngineTimer = new QTimer(this);
  EngineTimer->setObjectName("EngineTimer");
  EngineTimer->setInterval(100);
  // Ten times a second the engine gets its tick and the lamp is read again from the port, so a
  // port closed elsewhere also shows.
  connect(EngineTimer, &QTimer::timeout, this, [this] {
    engine_->TimerTick();
    UpdateLamp();
  });
  connect(PalmConnectBtn, &QPushButton::clicked, this, &TPalmImportFrm::PalmConnectBtnClick);
  connect(CommPortCmbBx, &QComboBox::currentIndexChanged, this, &TPalmImportFrm::CommPortCmbBxChange);
  connect(SaveBtn, &QPushButton::clicked, this, &TPalmImportFrm::SaveBtnClick);
  connect(HelpBtn, &QPushButton::clicked, this, &TPalmImportFrm::HelpBtnClick);
  // OK and Cancel differ only in the dialog's result: the destructor stores the port and the
  // folder in either case.
  connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

// Settings and port list ---------------------------------------------------------------------

template <class F>
void TPalmImportFrm::WithSettings(F use) {
  // Settings that cannot be read leave the defaults; the dialog closes whatever the store does.
  try {
    // Keeps a store obtained here alive until use has returned; a store given to the constructor
    // stays the caller's.
    std::unique_ptr<TCustomIniFile> own;
    TCustomIniFile* store = settings_;
    std::string section = section_;
    // The constructor's store comes first, then the one from AppContext. With neither, use is not
    // called and the values stay as they are.
    if (!store && AppContext) {
      own = AppContext->GetIniFile();
      store = own.get();
      section = AppContext->RegBaseSecName();
    }
    if (store) use(*store, section);
  } catch (...) {
  }
}

void TPalmImportFrm::LoadPalmSettings() {
  WithSettings([this](TCustomIniFile& store, const std::string& section) {
    // The index is taken as it is stored; FillComPortList brings it into range.
    ComPortIndex = store.ReadInteger(section, "DefaultPalmCom", 0);
    OutDir = store.ReadString(section, "DefaultPalmOutDir", "");
  });
}

void TPalmImportFrm::SavePalmSettings() {
  // Each value is tried on its own; a store that cannot be written is said without holding
  // the dialog's close back.
  std::string failure;
  // The text stays empty when there is no store to write to, so that case gives no message.
  WithSettings([&](TCustomIniFile& store, const std::string& section) {
    failure = WriteEach({[&] { store.WriteInteger(section, "DefaultPalmCom", ComPortIndex); },
                         [&] { store.WriteString(section, "DefaultPalmOutDir", OutDir); }});
  });
  if (failure.empty()) return;
  const std::string text = "The handheld import's port and folder could not be stored (" + failure + ").";
  if (AddCommError) AddCommError(text);
  Notifier().Notice(text);
}

void TPalmImportFrm::FillComPortList() {
  // Clearing and filling the box would run CommPortCmbBxChange and overwrite ComPortIndex before
  // it is used at the end.
  const QSignalBlocker block(CommPortCmbBx);
  CommPortCmbBx->clear();
  // "ttyS0" .. "ttyS15" stand where the handheld's settings count "COM1" .. "COM16", so the
  // stored index keeps its meaning; ports found besides them follow.
  std::vector<std::string> listed = FallbackComPortNames();
  for (const std::string& name : listed) AddPathItem(CommPortCmbBx, name);
  for (const std::string& name : EnumComPorts())
    if (std::find(listed.begin(), listed.end(), name) == listed.end()) {
      // Each added name also joins the list that is searched, so a port found twice is shown once.
      AddPathItem(CommPortCmbBx, name);
      listed.push_back(name);
    }
  // A stored index can point past the end when an extra port is no longer found: with 16 entries,
  // index 16 falls back to 0.
  if (ComPortIndex < 0 || ComPortIndex >= CommPortCmbBx->count()) ComPortIndex = 0;
  CommPortCmbBx->setCurrentIndex(ComPortIndex);
}

void TPalmImportFrm::CommPortCmbBxChange() {
  // An index of -1 means no entry is current; the last valid one is then kept for the settings.
  if (CommPortCmbBx->currentIndex() >= 0) ComPortIndex = CommPortCmbBx->currentIndex();
}

void TPalmImportFrm::UpdateLamp() {
  ComConnectLed->SetActive(port_->IsOpen());
}

// State --------------------------------------------------------------------------------------

void TPalmImportFrm::SetConnected(bool value) {
  FConnected = value;
  // SaveBtn is a child of this group, so its own state is set after this call.
  EnableChildren(DataGrpBx, true, value);
  // The port cannot be changed while it is in use.
  CommPortCmbBx->setEnabled(!value);
  if (value) {
    PalmConnectBtn->setText("Deconnection");
  } else {
    // The rows belong to the handheld that was connected, so they go with the connection. Phase -1
    // below also drops a record image in progress.
    ResetRecordList(0);
    PalmConnectBtn->setText("Connection");
    SetCurrentPhase(-1);
  }
  // Save... only once the list is complete.
  SaveBtn->setEnabled(value && FCurrentPhase == 2);
  UpdateLamp();
}

// Sets the phase together with what depends on it: the status text, the record image and the Save
// button. The texts show Index + 1, so Index must be up to date before the call.
void TPalmImportFrm::SetCurrentPhase(int32_t value) {
  FCurrentPhase = value;
  switch (value) {
    case -1:
      StatusLbl->setText("Not connected!");
      break;
    case 0:
      StatusLbl->setText("Retrieving the record number...");
      break;
    case 1:
      StatusLbl->setText("Getting info for record #" + QString::number(Index + 1) + "...");
      break;
    case 2:
      StatusLbl->setText("Waiting...");
      break;
    case 3:
      StatusLbl->setText(QString::fromUtf8("Saving the record... Block n\u00B0") + QString::number(Index + 1));
      break;
    default:
      StatusLbl->setText("");
      break;
  }
  // The image exists only in phase 3. Leaving that phase drops it, so an interrupted record leaves
  // nothing behind for the next one.
  if (value != 3) {
    Image.reset();
  } else if (!Image) {
    // Made when the first block is requested and kept for the following ones. It starts as all
    // 0xFF, so the blocks that are not fetched read as empty.
    Image = std::make_unique<TK7File>();
    Image->Data.assign(kImageSize, '\xFF');
    Image->Size = kImageSize;
  }
  SaveBtn->setEnabled(value == 2 && FConnected);
}

int TPalmImportFrm::RowCount() const {
  return static_cast<int>(rows_.size());
}

// Gives null for a row outside the list.
TRecordDescription* TPalmImportFrm::Description(int row) const {
  return row >= 0 && row < RowCount() ? rows_[static_cast<size_t>(row)].get() : nullptr;
}

// Connection -----------------------------------------------------------------------------------

void TPalmImportFrm::ClosePort() {
  // A request still on the line is abandoned with it: no error is reported for it later.
  if (engine_) engine_->Cancel();
  if (port_->IsOpen()) port_->Close();
  UpdateLamp();
}

// Connects or disconnects, depending on the current state.
void TPalmImportFrm::PalmConnectBtnClick() {
  if (!FConnected) {
    port_->SetPortName(PathText(CommPortCmbBx));
    std::string error;
    // A port that cannot be opened leaves the dialog not connected, without a message.
    if (port_->IsOpen() || port_->Open(error)) {
      // The handheld's line runs with DTR and RTS off (opening the port raises them).
      port_->SetDTR(false);
      port_->SetRTS(false);
      // Set before the request, so the reply is read as the number of records.
      SetCurrentPhase(0);
      Request("RC");
    }
  } else {
    ClosePort();
  }
  // The port's real state decides: after a failed open this returns the phase to -1 and the button
  // to "Connection".
  SetConnected(port_->IsOpen());
}

// Returns without the answer, which comes later through OnPalmReply. The phase must be right
// before the call, as it tells how the reply is read.
void TPalmImportFrm::Request(const std::string& command) {
  engine_->SetFrameCommand(command);
  engine_->SendFrame();
}

void TPalmImportFrm::PalmComRxChar(const unsigned char* bytes, int count) {
  engine_->ReceiveFrameData(bytes, count);
  // The text is built only while the memo is visible, which it is only in expert mode.
  if (DebugMemo->isVisible()) DebugMemo->appendPlainText(ToQString(BytesToText(bytes, count, false)));
}

bool TPalmImportFrm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == DebugMemo->viewport() && event->type() == QEvent::MouseButtonDblClick) {
    DebugMemoDblClick();
    // The event ends here, so the double click clears the memo without also selecting a word in
    // it.
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void TPalmImportFrm::DebugMemoDblClick() {
  DebugMemo->clear();
}

void TPalmImportFrm::showEvent(QShowEvent* event) {
  // Help only where the window gives a help viewer.
  HelpBtn->setEnabled(static_cast<bool>(ShowHelp));
  QDialog::showEvent(event);
}

void TPalmImportFrm::HelpBtnClick() {
  if (ShowHelp) ShowHelp(112);
}

// Ends the session for an engine error or an unusable reply. The code goes to AddCommError where
// one is set; the user sees the status and the emptied list.
void TPalmImportFrm::CommunicationError(int32_t code) {
  if (AddCommError) AddCommError("Communication problem with the Palm (Error code : " + std::to_string(code) + ")");
  // The port closes with the connection: the next "Connection" starts afresh.
  ClosePort();
  SetConnected(false);
}

void TPalmImportFrm::OnPalmReply(int32_t result) {
  // Negative results are error codes; with any other, the engine's Reply is used.
  if (result < 0) {
    CommunicationError(result);
    return;
  }
  // A copy, because the handling below can send the next request through the same engine.
  const std::string reply = engine_->Reply;
  // Index is the block just asked in phase 3.
  switch (FCurrentPhase) {
    case 0: {
      int32_t count = 0;
      // A reply that is no number counts as 0 and ends in the "No record" message.
      if (!TryStrToInt(reply, count)) count = 0;
      // More than 65536 records could not be told apart by the four digits of a request.
      if (count > kMaxRecords) {
        CommunicationError(kBadReply);
        return;
      }
      ResetRecordList(std::max(count, 0));
      if (count <= 0) {
        ShowWarning("No record available in the connected Palm!");
        ClosePort();
        SetConnected(false);
        return;
      }
      Index = 0;
      RequestRecordInfo();
      break;
    }
    case 1:
      if (!IsBlockReply(reply)) {
        CommunicationError(kBadReply);
        return;
      }
      if (TRecordDescription* row = Description(Index)) SetRecordInfo(*row, reply);
      ++Index;
      // With three rows, Index goes through 0, 1 and 2; at 3 the list is complete and phase 2
      // enables Save.
      if (Index < RowCount()) {
        RequestRecordInfo();
      } else {
        SetCurrentPhase(2);
        // The listed texts in whole (instrument names are long).
        const int columns = FitColumnsToContents(DataListView);
        WhenShown(this, [this, columns] { WidenForColumns(this, DataListView, columns); });
      }
      break;
    case 3: {
      if (!IsBlockReply(reply)) {
        CommunicationError(kBadReply);
        return;
      }
      // The result is the next block to ask for, -1 when the record is done, or -2 when its file
      // could not be written. With -2 neither branch runs, so no further request goes out.
      const int32_t next = StoreRecordBlock(reply);
      if (next == -1) {
        SaveBtnClick();  // the next selected row
      } else if (next >= 0) {
        Index = next;
        RequestRecordBlock();
      }
      break;
    }
    default:
      break;
  }
}

void TPalmImportFrm::RequestRecordInfo() {
  SetCurrentPhase(1);
  // Block 0 alone holds what the list shows, so the other blocks are read only when a record is
  // saved.
  Request(RequestText(Index, 0));
}

void TPalmImportFrm::RequestRecordBlock() {
  SetCurrentPhase(3);
  // The record number is the row's position in the list, so the rows must stay in the handheld's
  // order. The third row and block 5 give "GR00020005".
  Request(RequestText(DataListView->indexOfTopLevelItem(CurrentItem), Index));
}

// Records --------------------------------------------------------------------------------------

void TPalmImportFrm::ResetRecordList(int count) {
  // Clearing the tree deletes its items, so the pointer to one of them is dropped first.
  CurrentItem = nullptr;
  DataListView->setUpdatesEnabled(false);
  DataListView->clear();
  rows_.clear();
  for (int i = 0; i < count; ++i) {
    auto row = std::make_unique<TRecordDescription>();
    // The tree owns the item and the description only points to it. Both are added in step, so
    // rows_[i] describes the top-level item i. The question marks stay until the record's first
    // block is decoded.
    row->Item = new QTreeWidgetItem(DataListView, QStringList{"?", "", "?", "?"});
    rows_.push_back(std::move(row));
  }
  DataListView->setUpdatesEnabled(true);
}

// Fills one row from the record's first block. The instrument is looked up by the id found in that
// block; without a list of instruments it is set to null.
void TPalmImportFrm::SetRecordInfo(TRecordDescription& description, const std::string& reply) {
  description.K7 = std::make_unique<TK7File>();
  TK7File& k7 = *description.K7;
  k7.SetParamBloc(reply);
  k7.SetInstrument(InsList ? InsList->FindById(k7.InstrumentId) : nullptr);
  description.Item->setText(3, TextToQ(k7.InstruName()));
  TDecodQuarn decoder(ParDirectory);
  std::unique_ptr<TParamsList> params = decoder.Decode(reply, k7.InstrumentId);
  // The instrument is shown already; the other three columns keep their placeholders.
  if (!params) return;
  const std::pair<const char*, int> columns[] = {{"NNUM", 0}, {"NCOU", 1}, {"NDIS", 2}};
  for (const auto& [name, column] : columns)
    if (const TParValue* value = params->FindByNameID(name)) description.Item->setText(column, ToQString(value->ToText()));
}

// A record number "12/A" on 5 March gives "P12A_0503.k7"; a row still showing "?" gives
// "P_0503.k7".
std::string TPalmImportFrm::ProposedFileName(int row, TDateTime today) const {
  std::string number;
  if (const TRecordDescription* d = Description(row))
    for (char c : FromQString(d->Item->text(0)))
      // The number comes from the handheld: only what is safe in a file name is kept.
      if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_')
        number += c;
  return "P" + number + "_" + FormatDateTime("ddmm", today) + ".k7";
}

void TPalmImportFrm::SaveBtnClick() {
  // 1. The first selected row.
  QTreeWidgetItem* row = nullptr;
  // Also called after each saved record. Saved rows are deselected, so the first selected row is
  // the next one to save, and the run ends when none is left.
  for (int i = 0; i < DataListView->topLevelItemCount() && !row; ++i)
    if (DataListView->topLevelItem(i)->isSelected()) row = DataListView->topLevelItem(i);
  if (!row) {
    SetCurrentPhase(2);
    return;
  }
  // 2. The file.
  CurrentItem = row;
  SaveK7Dialog->setDirectory(DialogFolder(OutDir));
  SaveK7Dialog->selectFile(PathToQ(ProposedFileName(DataListView->indexOfTopLevelItem(row), Now())));
  const bool accepted = RunFileDialog ? RunFileDialog(*SaveK7Dialog) : SaveK7Dialog->exec() == QDialog::Accepted;
  const QStringList files = SaveK7Dialog->selectedFiles();
  // Cancelling ends the whole run and not just this record; the rows not yet saved stay selected.
  if (!accepted || files.isEmpty()) {
    SetCurrentPhase(2);
    return;
  }
  saveFileName_ = PathFromQ(files.first());
  // The folder is proposed for the next file and stored when the dialog is destroyed.
  OutDir = ExtractFilePath(saveFileName_);
  Index = 0;
  RequestRecordBlock();
}

int32_t TPalmImportFrm::StoreRecordBlock(const std::string& reply) {
  if (!Image) return -1;
  auto* data = reinterpret_cast<unsigned char*>(Image->Data.data());
  // The last block, 127, starts at 32512 and ends exactly at the image's 32768 bytes.
  const bool empty = HexToBlock(data + static_cast<size_t>(Index) * kBlockSize, reply);
  // Counts empty blocks in a row. The first block does not count, even when empty, and a block
  // with data sets the count back to 0.
  if (Index == 0)
    EmptyBlocks = 0;
  else
    EmptyBlocks = empty ? EmptyBlocks + 1 : 0;
  const int32_t next = Index + 1;
  // Goes on until block 127 or two empty blocks in a row: if blocks 5 and 6 are empty, 7 is not
  // asked for, and the rest of the image keeps its 0xFF filling.
  if (next < kBlocksPerRecord && EmptyBlocks < 2) return next;

  std::string error;
  if (!Image->SaveToFile(saveFileName_, &error)) {
    // The row stays selected; the saves stop here so it is not asked again and again.
    ShowWarning("The record could not be saved in " + saveFileName_ + ":\n" + error);
    SetCurrentPhase(2);
    CurrentItem = nullptr;
    return -2;
  }
  // Deselecting the saved row is what lets SaveBtnClick move on to the next; left selected, the
  // same record would be asked for again.
  if (CurrentItem) CurrentItem->setSelected(false);
  // Leaving phase 3 releases the image, so the next record starts from a fresh one.
  SetCurrentPhase(2);
  return -1;
}
