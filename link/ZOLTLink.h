// The link side of the main window without its widgets: the serial port, the receive path,
// the serial trace, the dialogue memo, the RS-232 debug panel and the communication task
// queue. The window owns one TZOLTLink, copies its settings into the public fields, forwards
// its timer ticks and button clicks, and shows what the link reports through ILinkView.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ISerialPort.h"
#include "UComTasks.h"
#include "UDateTime.h"

// What the link asks of the main window's widgets.
class ILinkView {
 public:
  virtual ~ILinkView() = default;
  // DlgModemMemo: one line more at the end, the view following it.
  virtual void MemoAppend(const std::string& line) = 0;
  // DlgModemMemo: the `count` oldest lines go, the view stays at the end.
  virtual void MemoRemoveFirst(int count) = 0;
  virtual void SetConnectPanelVisible(bool visible) = 0;  // ConnectPanel
  virtual void SetConnectButtonDown(bool down) = 0;       // ConnectBtn
  virtual void ShowDebugPanel(bool show) = 0;             // SendRSPanel, through the window
  virtual void SetTransLed(bool on) = 0;                  // TransLedLed
  // A transmission started (true) or ended: the tool buttons and menus follow, the record
  // list empties at a start, the reception lamp goes off at a start and on at an end.
  virtual void ConnectedChanged(bool connected) = 0;
};

class TZOLTLink : public IComTaskHost {
 public:
  // The link owns the port; the view may be null (nothing is shown then) and is not owned.
  explicit TZOLTLink(std::unique_ptr<ISerialPort> port, ILinkView* view = nullptr);
  ~TZOLTLink() override;
  TZOLTLink(const TZOLTLink&) = delete;
  TZOLTLink& operator=(const TZOLTLink&) = delete;

  ISerialPort& RS232() { return *port_; }
  void SetView(ILinkView* view) { view_ = view; }

  // Settings the window copies in -------------------------------------------------------
  int TypeCom = 1;  // 0 = modem link, any other value = direct cable
  bool AutoConnect = false;
  bool AutoRecord = false;
  bool ModeExpert = false;
  bool MakeTransLogFile = false;
  bool DebugModemEchoOn = false;
  bool SeeRS232DebugPanel = false;
  // Access code of the hard clock setting; it never reaches the trace or the memo.
  std::string TimeAccessCode;
  // The serial trace, a relative name: it lies in the current directory.
  std::string RS232LogFileName = "ZOLTWIN.LOG";

  // State of the link -------------------------------------------------------------------
  bool ShowRSDialog = false;   // received and sent bytes are shown in the memo
  bool InactiveReply = false;  // received blocks reach no receive handler
  bool ConnectBtnDown = false;
  int32_t phase = 0;       // state of the download
  bool Connected = false;  // a transmission is running
  bool StopRequest = false;
  bool ForcedStop = false;
  TDateTime TransferStart = 0;
  int32_t InactivityCount = 0;  // seconds without received data
  int32_t StatChars = 0;        // characters received in the current transmission
  // The dialogue memo's lines (the view shows the same lines).
  std::deque<std::string> DlgModemMemo;
  // Queues the modem's initialisation task; set by the modem object.
  std::function<void()> QueueModemInitialize;

  TComTaskList ComTasks;

  // Connection ----------------------------------------------------------------------------
  // Menu item "Connect / Disconnect": toggles the button and acts on it.
  void ConnecterMnuClick();
  // ConnectBtn clicked; `down` is the button's new state: open or close the port.
  void ConnectBtnClick(bool down);
  void SetConnected(bool Value);
  // The device went away while open: the link closes as if the button were released.
  void PortLost(const std::string& reason);

  // Receive and send ----------------------------------------------------------------------
  void RS232RxChar(const unsigned char* Buffer, int Count);
  // The single entry of received data (Count 0: a wake-up for the download).
  void RS232ReceiveData(void* Sender, const unsigned char* Buffer, int Count);
  void SendToInstrument(const unsigned char* Buffer, int Count);
  void SendToInstrument(std::string_view bytes);
  // The end of a transmission on the line: "ZT", a 100 ms pause without event processing, "Z".
  void SendEndCommands();
  void WriteRS232Log(const unsigned char* Buffer, int Count, std::string_view Tag);
  bool HasReceiveHandler() const { return static_cast<bool>(receiveHandler_); }

  // Dialogue memo ---------------------------------------------------------------------------
  void AddCommMessage(const std::string& Text) override;
  void AddCommError(const std::string& Text);

  // Debug panel -----------------------------------------------------------------------------
  // SendRSBtn: the edit box's text with its caret escapes, CR LF added when asked.
  void SendRSBtnClick(const std::string& text, bool sendCRLF);
  void SeeDialogRSChkBxClick(bool checked) { ShowRSDialog = checked; }
  void InactiveReplyChkBxClick(bool checked) { InactiveReply = checked; }
  void ViewRSLogBtnClick();
  void DeleteRSLogBtnClick();

  // Task queue --------------------------------------------------------------------------
  // The 100 ms timer of the queue.
  void ComTasksTimerTimer();

  // The download engine's receive handler: where received data goes while no task runs.
  void DefaultReceiveHandler(void* Sender, const unsigned char* Buffer, int Count) override;

  // IComTaskHost
  bool DefaultReceiveHandlerInstalled() const override { return defaultInstalled_; }
  void InstallDefaultReceiveHandler() override;
  void InstallReceiveHandler(TReceiveHandler handler) override;
  bool ExpertMode() const override { return ModeExpert; }

  // The memo keeps its last lines once it passes this many.
  static constexpr int kMemoMaxLines = 300;
  static constexpr int kMemoKeptLines = 50;

 private:
  void DlgModemMemoChange();

  std::unique_ptr<ISerialPort> port_;
  ILinkView* view_;
  TReceiveHandler receiveHandler_;
  bool defaultInstalled_ = false;
  bool traceFailed_ = false;
};
