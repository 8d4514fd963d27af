// The link side of the main window without its widgets: the serial port, the receive path,
// the serial trace, the dialogue memo, the RS-232 debug panel, the communication task queue,
// the download of the instrument's memory with its clock check and the transmissions. The window owns one TZOLTLink, copies its settings into the public fields, forwards
// its timer ticks and button clicks, and shows what the link reports through ILinkView.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <vector>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include "ISerialPort.h"
#include "UComTasks.h"
#include "UDateTime.h"
#include "UStoreWrites.h"
#include "UTransmission.h"

class TEvenement;
class TK7File;

// The states of the download (`phase`); 5 is not used. The frame phases 0, 8, 10 to 13
// collect framed replies.
enum TTransPhase : int32_t {
  tpWaitParams = 0,
  tpParamsReady = 1,
  tpStartData = 2,
  tpReceiveRecord = 3,
  tpNextRecord = 4,
  tpRepeatRecord = 6,
  tpAskInstrumentDate = 7,
  tpWaitInstrumentDate = 8,
  tpEndOfData = 9,
  tpWaitClock = 10,
  tpWaitTimeEcho = 11,
  tpTimeSync = 12,
  tpReadNewDate = 13,
  tpTimeDone = 99,
};

// Whole milliseconds from one date-time to another, rounded (a date-time difference is a
// fraction of a day and is never exact).
inline int64_t MillisecondsBetween(TDateTime from, TDateTime to) {
  return static_cast<int64_t>(std::llround((to - from) * MSecsPerDay));
}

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

  // The download's calls on the document side and the transfer panel. The K7 object itself
  // is reached through TZOLTLink::K7Ref.
  virtual void UpdateK7InfoPanel() {}
  virtual void FillScnListView() {}
  virtual void SetK7FileName(const std::string& path) { (void)path; }
  virtual void SetProgress(int percent) { (void)percent; }                // DataProgressBar, 0..100
  virtual void SetStartTransLabel(const std::string& text) { (void)text; }  // LblStartTrans
  // Plays the end-of-transmission sound file (it exists); a failure is ignored.
  virtual void PlaySound(const std::string& fileName) { (void)fileName; }
  // The window-state store's "LastTransScnStr".
  virtual void StoreLastTransScnStr(const std::string& text) { (void)text; }

  // The "Transmission status" panel, refreshed by the 1 s timer.
  virtual void SetSpeedText(const std::string& text) { (void)text; }          // CpsTransLbl
  virtual void SetReceivedCharsText(const std::string& text) { (void)text; }  // LblReceivedCharStat
  virtual void SetDurationText(const std::string& text) { (void)text; }       // LblTimeTrans
  // TransmissionChart: its series is cleared, then gets these values, oldest first (none:
  // the chart stays empty).
  virtual void SetSpeedChart(const std::vector<int32_t>& values) { (void)values; }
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
  bool StopAfter2FF = true;
  bool OptimizeTransmission = false;
  bool SmartSetTime = true;
  bool HardSetTime = false;
  bool MakeCnxErrors = false;
  bool AutoRing = false;      // the workstation answers the rings itself
  int32_t MODEMNbRings = 2;   // rings before the modem answers by itself
  std::string AutoRecordPath;  // ends with "/" unless empty
  std::string BaseASCIIName;
  bool CreateASCIIFiles = false;
  int ASCIIPeriod = 0;
  bool AddASCIIHeader = false;
  bool WriteTransReport = false;
  bool SoundEndTrans = false;
  std::string SoundEndTransFile;
  // Access code of the hard clock setting; it never reaches the trace or the memo.
  std::string TimeAccessCode;
  // The serial trace, a relative name: it lies in the current directory.
  std::string RS232LogFileName = "ZOLTWIN.LOG";
  // The transmission report, a relative name as well.
  std::string TransmissionLogFileName = "Transmission.log";

  // The K7 data: the window owns the object and gives the address of its pointer (the
  // plug-ins reach it the same way); the download replaces the object at every transmission
  // start. Without a window the link keeps its own.
  TK7File** K7Ref;
  bool* K7ModifiedRef;
  TK7File* K7() const { return *K7Ref; }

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
  int32_t StatTicks = 0;        // seconds counted in the current transmission
  int32_t RetriesLeft = 3;      // time-out retries left
  int32_t RingCount = 0;        // modem rings since the last pick-up
  TDateTime LastRingTime = 0;   // local time of the last "RING" line
  int32_t ConnectSpeed = 0;     // bauds of the modem's "CONNECT" line

  // Download -------------------------------------------------------------------------------
  std::string ReplyBuffer;              // text of a framed reply being received
  TEvenement* CurrentEvent = nullptr;   // the record being received (see pendingEvent_)
  int32_t BadRecordCount = 0;           // consecutive bad copies of the current record
  int32_t EmptyRecordCount = 0;         // consecutive empty records received
  int32_t AdjacentCopyCount = 0;        // consecutive copies of the record just before

  // Transfer statistics and time-outs (the 1 s timer) ----------------------------------------
  static constexpr int kStatSlots = 30;
  int32_t StatLastChars = 0;                      // StatChars at the previous tick
  std::array<int32_t, kStatSlots> StatHistory{};  // characters of each of the last 30 ticks
  int32_t StatIndex = 0;                          // next slot of the ring
  int32_t InactivityLimit = 4;                    // silent ticks tolerated; 0: no time-out
  // Ticks of this transmission since a communication task last ran: the slow-link rule
  // judges only a ring of speed slots that no task (a script, the modem) filled.
  int32_t StatTaskFreeTicks = 0;

  // Clock -------------------------------------------------------------------------------------
  TDateTime TimeRequestSent = 0;  // local; 0: no reply delay being measured
  TDateTime RoundTrip = 0;        // the last reply delay under 30 s; kept between transmissions
  TDateTime TimeSetTarget = 0;    // UTC time of the last hard setting; 0 after a smart step
  std::string ExpectedTimeEcho;

  // Transmissions -----------------------------------------------------------------------------
  std::unique_ptr<TTransmission> Transmission;  // the running one, until the list takes it
  TTransmissionList Transmissions;
  bool ErrorMode = false;  // the draw of the latest transmission chose a simulated error
  int32_t ErrorNumber = 0;
  // A draw for the simulated errors (replaceable by tests).
  std::function<int()> Random;
  // The dialogue memo's lines (the view shows the same lines).
  std::deque<std::string> DlgModemMemo;
  // Queues the modem's initialisation task; set by the modem object.
  std::function<void()> QueueModemInitialize;
  // Queues the modem's hang-up task; set by the modem object.
  std::function<void()> QueueModemDisconnect;
  // The modem's lines while no transmission runs ("RING", "NO CARRIER", "CONNECT"); set by
  // the modem object, which calls StartModemTransmission on "CONNECT".
  std::function<void(const std::string& text)> ModemLines;
  // Forgets the modem's unfinished reply line (a transmission starts or ends); set by the
  // modem object.
  std::function<void()> ClearModemPending;
  // Starts the user scripts before the first record; the number of scripts queued.
  std::function<int()> StartScripts;

  TComTaskList ComTasks;

  // Connection ----------------------------------------------------------------------------
  // Menu item "Connect / Disconnect": toggles the button and acts on it.
  void ConnecterMnuClick();
  // ConnectBtn clicked; `down` is the button's new state: open or close the port.
  void ConnectBtnClick(bool down);
  void SetConnected(bool Value);
  // A modem reported "CONNECT" with its speed: the transmission starts.
  void StartModemTransmission(int speed);
  // Stop button: the first press ends the transmission once no record is half received,
  // the second at once.
  void StopTransBtnClick();
  // End commands, automatic save, report, end sound.
  void EndOfTransmission();
  // The port closed or went away during a transmission: it ends without end commands, and
  // what was received is kept (rebuilt, saved automatically when asked, listed).
  void EndInterruptedTransmission();
  void PlayEndTransSound();
  // Fills the running transmission's record from the K7 file.
  void CollectTransmissionScenarios();
  // The automatic K7 name for this moment: path, base name, month, day, hour, minute, and
  // "_1", "_2"... when a file of that name exists.
  std::string AutoRecordFileName(const std::string& folder) const;
  // A download that no folder took at the end of its transmission is kept in memory under
  // its automatic name until it is saved or the window loads another file; no call replaces
  // it (the call is refused), and the 1 s timer tries the folders again now and then. At the
  // end of the program, it and any other records only memory holds (a download kept for the
  // user to save, a K7 file edited and not saved) are saved in the home folder under the
  // automatic name: true when they were saved there; `text` says what became of them
  // (nothing is said when memory holds nothing unsaved).
  bool SaveUnsavedDownloadAtEnd(std::string& text);
  // Seconds between two tries of the 1 s timer to save a download that no folder took.
  static constexpr int kUnsavedRetryTicks = 30;
  // The window loaded another file, or saved the records itself.
  void ForgetUnsavedDownload() {
    unsavedDownload_.clear();
    refusalNoticed_ = false;
  }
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

  // Stores that cannot be written (the window state, the transmission report, a script's
  // record file): the work goes on exactly as after a good write. The failure is said once,
  // an error line in the memo and a notice that does not hold the link back (`wait`: an
  // ordinary warning, for a window that is going and would take a notice with it), and said
  // again only after a write to that store succeeded.
  void StoreNotWritten(const std::string& store, const std::string& text, bool wait = false);
  void StoreWritten(const std::string& store) { StoreFailures.Succeeded(store); }
  TStoreFailures StoreFailures;
  // The window-state store (placements, columns, "LastTransScnStr") under the rule above:
  // runs the writes, each on its own, and says a failure once.
  static constexpr const char* WindowStateStore = "window state";
  // A lock file that keeps the serial port closed is said under the same rule.
  static constexpr const char* PortLockStore = "serial port lock file";
  void WriteWindowState(std::initializer_list<std::function<void()>> writes, bool wait = false);

  // Debug panel -----------------------------------------------------------------------------
  // SendRSBtn: the edit box's text with its caret escapes, CR LF added when asked.
  void SendRSBtnClick(const std::string& text, bool sendCRLF);
  void SeeDialogRSChkBxClick(bool checked) { ShowRSDialog = checked; }
  void InactiveReplyChkBxClick(bool checked) { InactiveReply = checked; }
  void ViewRSLogBtnClick();
  void DeleteRSLogBtnClick();

  // The 1 s timer: transfer statistics, the slow-link end, the ring watchdog and the
  // inactivity retries.
  void DefaultTimerTimer();

  // Task queue --------------------------------------------------------------------------
  // The 100 ms timer of the queue.
  void ComTasksTimerTimer();

  // The download engine's receive handler: where received data goes while no task runs.
  void DefaultReceiveHandler(void* Sender, const unsigned char* Buffer, int Count) override;
  // Works on ReplyBuffer: one framed reply of the frame phases.
  void ProcessReplyFrame();
  // Reads a time reply; the bad-format error line and 0 when it cannot be read.
  TDateTime ParseInstrumentDateTime(const std::string& Text, bool& SecondsPresent);

  // IComTaskHost
  bool DefaultReceiveHandlerInstalled() const override { return defaultInstalled_; }
  void InstallDefaultReceiveHandler() override;
  void InstallReceiveHandler(TReceiveHandler handler) override;
  bool ExpertMode() const override { return ModeExpert; }
  // The draw of the latest transmission chose simulated error `number`.
  bool SimulatedErrorInForce(int number) const { return SimulatedErrorInForce() && ErrorNumber == number; }

  // The memo keeps its last lines once it passes this many.
  static constexpr int kMemoMaxLines = 300;
  static constexpr int kMemoKeptLines = 50;

 private:
  void DlgModemMemoChange();
  // The common start of both links; `savedAside` names the file that took the records which
  // were in memory, when it lies where the user did not choose.
  void StartTransmission(const std::string& savedAside);
  // Before a call replaces the K7 object: records only memory holds are saved under the
  // automatic name in the download folder, else in the home folder. False when no folder
  // takes them: the call must be refused (said in the memo and a notice), the records kept.
  bool SaveRecordsBeforeCall(std::string& savedAside);
  void KeepReceivedRecords();  // image rebuilt, instrument bound, automatic save and tables
  void FinishTransmission();   // counters and the record being received cleared, list refilled
  void ProcessRecordLines(const std::string& text);
  void HandleTimeReply(const std::string& content);
  void CheckInstrumentClock(TDateTime t, bool secondsPresent, bool readable);
  void HandleTimeEcho(const std::string& content);
  // A parameter-block reply ("S", ten characters, the block) that carries a block at all.
  void SendTimeRequest();
  void SetPhase(int32_t value) { phase = value; }
  bool SimulatedErrorInForce() const { return MakeCnxErrors && ErrorMode; }
  void SimulatedEnd();
  // Saves the K7 data under the name; on failure `reason` says why, and so does the memo
  // when `sayFailure`.
  bool SaveDownloadedK7(const std::string& fileName, std::string* reason = nullptr, bool sayFailure = true);
  // The user's home folder with its "/" (empty without HOME).
  static std::string HomeFolder();
  // Saves the K7 data under the automatic name in the home folder.
  bool SaveInHomeFolder(std::string& name, std::string& reason, bool sayFailure = true);
  // The 1 s timer's try to save a download that no folder took (every kUnsavedRetryTicks).
  void RetryUnsavedDownload();
  // The automatic save into the download folder failed: the home folder, else memory.
  // True when the records were saved.
  bool SaveRefusedDownload(const std::string& name, const std::string& reason);

  TK7File* ownK7_ = nullptr;     // the K7 object when no window gives one
  bool ownK7Modified_ = false;
  std::unique_ptr<TEvenement> pendingEvent_;  // the record being received, before the K7 takes it
  TK7File* downloadedK7_ = nullptr;           // the K7 object the last transmission filled
  std::string unsavedDownload_;               // its automatic name, while no folder took it
  int unsavedRetryTicks_ = 0;                 // seconds since the timer last tried to save it
  // A refused call was said in a notice: the next ones, while nothing changed, go to the memo
  // only (an instrument that calls every few minutes would pile up boxes nobody reads).
  bool refusalNoticed_ = false;
  int64_t timeRequestSentMs_ = -1;           // monotonic twin of TimeRequestSent
  bool repeatAsked_ = false;                  // the record being received answers "uT"
  // The texts of the decoded records this transmission appended: a copy can only be the
  // record just appended, so the file is searched for one only when its text is already here.
  std::unordered_set<std::string> receivedTexts_;

  std::unique_ptr<ISerialPort> port_;
  ILinkView* view_;
  TReceiveHandler receiveHandler_;
  bool defaultInstalled_ = false;
  bool traceFailed_ = false;
};
