#include "ZOLTLink.h"

#include <cerrno>
#include <cstdio>
#include <random>
#include <utility>

#include "AtomicFile.h"
#include "INotifier.h"
#include "TRegistryStore.h"
#include "UK7File.h"
#include "URS232Trace.h"
#include "UUtils.h"

namespace {

// Handlers always get a readable buffer, also for an empty block.
const unsigned char kNoBytes[1] = {0};

std::string_view AsText(const unsigned char* buffer, int count) {
  return std::string_view(reinterpret_cast<const char*>(buffer), static_cast<size_t>(count));
}

}  // namespace

TZOLTLink::TZOLTLink(std::unique_ptr<ISerialPort> port, ILinkView* view)
    : K7Ref(&ownK7_), K7ModifiedRef(&ownK7Modified_), ComTasks(*this), port_(std::move(port)), view_(view) {
  Random = [engine = std::make_shared<std::mt19937>(std::random_device{}())] {
    return static_cast<int>((*engine)() & 0x7FFFFFFF);
  };
  port_->SetOnReceive([this](const unsigned char* data, int count) { RS232RxChar(data, count); });
  port_->SetOnLinkLost([this](const std::string& reason) { PortLost(reason); });
}

TZOLTLink::~TZOLTLink() {
  // No received data may reach a link that is going.
  port_->SetOnReceive(nullptr);
  port_->SetOnLinkLost(nullptr);
  port_->Close();
  delete ownK7_;
}

// Connection ------------------------------------------------------------------------------

void TZOLTLink::ConnecterMnuClick() {
  ConnectBtnClick(!ConnectBtnDown);
}

void TZOLTLink::ConnectBtnClick(bool down) {
  // Closing (or losing) the port under a transmission ends it, and keeps its records.
  EndInterruptedTransmission();
  SetConnected(false);

  std::string openError;
  bool openFailed = false;
  if (down) {
    if (!port_->IsOpen()) openFailed = !port_->Open(openError);
  } else {
    port_->Close();
  }

  ConnectBtnDown = port_->IsOpen();
  if (view_) view_->SetConnectButtonDown(ConnectBtnDown);

  if (ConnectBtnDown) {
    traceFailed_ = false;
    StoreWritten(PortLockStore);
    if (view_) {
      view_->ShowDebugPanel(ModeExpert && SeeRS232DebugPanel);
      view_->SetConnectPanelVisible(true);
    }
    AddCommMessage(port_->PortName() + ": active communication port");
    if (DebugModemEchoOn) AddCommMessage("Debug Mode ECHO ON.");
    // The download engine takes the line at once: an instrument on a cable may send its first
    // block before the task timer's next tick.
    if (ComTasks.Count() == 0) ComTasks.ProcessTasks();
    if (TypeCom == 0) {
      if (QueueModemInitialize) QueueModemInitialize();
    } else if (!AutoConnect && !AutoRecord) {
      AddCommMessage("Select the PC scenario on the instrument.");
    }
    return;
  }

  if (view_) {
    view_->ShowDebugPanel(false);
    // The panel stays in sight when it has to say why the port did not open.
    view_->SetConnectPanelVisible(openFailed);
  }
  ComTasks.CancelAbortableTasks();
  if (openFailed) {
    AddCommError(port_->PortName() + ": the port cannot be opened: " + openError);
    // A lock file that will not go by itself stops every call: the operator of an unattended
    // station learns it from a notice, said once until the port opens again.
    if (const std::string notice = port_->OpenNotice(); !notice.empty())
      StoreNotWritten(PortLockStore, notice);
  }
}

void TZOLTLink::PortLost(const std::string& reason) {
  ConnectBtnClick(false);
  AddCommError(port_->PortName() + ": the port was lost: " + reason);
  if (view_) view_->SetConnectPanelVisible(true);
}

// Receive and send --------------------------------------------------------------------------

void TZOLTLink::RS232RxChar(const unsigned char* Buffer, int Count) {
  RS232ReceiveData(this, Buffer, Count);
}

void TZOLTLink::RS232ReceiveData(void* Sender, const unsigned char* Buffer, int Count) {
  if (Count <= 0 || !Buffer) {
    Buffer = kNoBytes;
    Count = 0;
  }
  InactivityCount = 0;
  if (Count > 0 && Connected) {
    if (view_) view_->SetTransLed(true);
    StatChars += Count;
  }
  if (Count > 0 && MakeTransLogFile) WriteRS232Log(Buffer, Count, "-REC-");
  if (Count > 0 && ShowRSDialog) AddCommMessage("-REC- " + BytesToText(Buffer, Count, false));
  // Modem emulation: what arrives goes back, so an instrument on a cable hears the modem.
  if (DebugModemEchoOn && !Connected) SendToInstrument(Buffer, Count);

  if (!receiveHandler_ || InactiveReply) return;
  // An empty block only matters to the download when it must end or repeat a record.
  if (Count == 0 && !StopRequest && phase != 6) return;
  // The handler may install another one while it runs: it runs from its own copy.
  TReceiveHandler handler = receiveHandler_;
  handler(Sender, Buffer, Count);
}

void TZOLTLink::SendToInstrument(const unsigned char* Buffer, int Count) {
  if (Count <= 0 || !Buffer) return;
  port_->Write(Buffer, Count);
  if (MakeTransLogFile) WriteRS232Log(Buffer, Count, "-SND-");
  if (ShowRSDialog) AddCommMessage("-SND- " + BytesToText(Buffer, Count, false));
}

void TZOLTLink::SendToInstrument(std::string_view bytes) {
  SendToInstrument(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
}

void TZOLTLink::SendEndCommands() {
  SendToInstrument("ZT");
  // The pause counts from the moment "ZT" has left the port, not from when it was queued.
  port_->Drain();
  Delay(100, false);
  SendToInstrument("Z");
}

void TZOLTLink::WriteRS232Log(const unsigned char* Buffer, int Count, std::string_view Tag) {
  // A trace that cannot be written stops until the next connection: each attempt waits for
  // the file, and the protocols' timing must not pay that on every block.
  if (traceFailed_) return;
  const std::string bytes = MaskAccessCode(AsText(Buffer, Count), TimeAccessCode);
  if (AppendLineToFile(RS232LogFileName, RS232LogLine(Now(), Tag, bytes), false)) return;
  traceFailed_ = true;
  AddCommError(RS232LogFileName + ": the serial trace cannot be written; it stops until the next connection.");
}

// Dialogue memo ------------------------------------------------------------------------------

void TZOLTLink::AddCommMessage(const std::string& Text) {
  if (!view_) return;
  const std::string text = MaskAccessCode(Text, TimeAccessCode);
  // A text with line breaks makes several memo lines.
  size_t start = 0;
  while (true) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    DlgModemMemo.push_back(line);
    view_->MemoAppend(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  DlgModemMemoChange();
}

void TZOLTLink::AddCommError(const std::string& Text) {
  AddCommMessage("ERROR: " + Text);
}

void TZOLTLink::StoreNotWritten(const std::string& store, const std::string& text, bool wait) {
  if (!StoreFailures.Failed(store)) return;
  AddCommError(text);
  if (wait)
    Notifier().Warning(text);
  else
    Notifier().Notice(text);
}

void TZOLTLink::WriteWindowState(std::initializer_list<std::function<void()>> writes, bool wait) {
  const std::string failure = WriteEach(writes);
  if (failure.empty()) {
    StoreWritten(WindowStateStore);
    return;
  }
  // The window state always lives in the per-user registry, whatever holds the settings.
  StoreNotWritten(WindowStateStore,
                  "The window state cannot be stored in " + TRegistryStore::DefaultPath() + " (" + failure +
                      "): the workstation goes on without it.",
                  wait);
}

void TZOLTLink::DlgModemMemoChange() {
  const int lines = static_cast<int>(DlgModemMemo.size());
  if (lines <= kMemoMaxLines) return;
  const int removed = lines - kMemoKeptLines;
  DlgModemMemo.erase(DlgModemMemo.begin(), DlgModemMemo.begin() + removed);
  if (view_) view_->MemoRemoveFirst(removed);
}

// Debug panel -----------------------------------------------------------------------------------

void TZOLTLink::SendRSBtnClick(const std::string& text, bool sendCRLF) {
  std::string bytes = CaretTextToBytes(text);
  if (sendCRLF) bytes += "\r\n";
  if (bytes.empty()) return;
  if (ShowRSDialog) AddCommMessage("-SND- " + BytesToText(bytes, false));
  // A caret "@" stands for NUL: what follows it is not sent.
  SendToInstrument(std::string_view(bytes).substr(0, bytes.find('\0')));
}

void TZOLTLink::ViewRSLogBtnClick() {
  if (!FileExists(RS232LogFileName)) return;
  // Without a program to show it the click would do nothing visible.
  if (!OpenDocument(RS232LogFileName))
    ShowWarning("No program was found to show the serial trace " + RS232LogFileName +
                ".\nInstall a text editor, or open the file with one.");
}

// The name is removed from the folder that was judged, as a save reaches its folder: a folder of
// the path swapped for a link meanwhile leads the deletion nowhere. A trace that stays is said.
void TZOLTLink::DeleteRSLogBtnClick() {
  if (!FileExists(RS232LogFileName)) return;
  std::string why;
  if (!DeleteFile(RS232LogFileName, &why) && errno != ENOENT)
    ShowWarning("The serial trace " + RS232LogFileName + " cannot be deleted (" + why + ").");
}

// Task queue ------------------------------------------------------------------------------------

void TZOLTLink::ComTasksTimerTimer() {
  ComTasks.TickTasks();
  ComTasks.ProcessTasks();
}

void TZOLTLink::InstallDefaultReceiveHandler() {
  receiveHandler_ = [this](void* Sender, const unsigned char* Buffer, int Count) {
    DefaultReceiveHandler(Sender, Buffer, Count);
  };
  defaultInstalled_ = true;
}

void TZOLTLink::InstallReceiveHandler(TReceiveHandler handler) {
  receiveHandler_ = std::move(handler);
  defaultInstalled_ = false;
}
