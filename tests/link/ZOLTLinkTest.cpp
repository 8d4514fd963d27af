// The link side of the main window with a fake port and a recording view: connection, the
// receive gate, the serial trace, the memo and the debug panel.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "AtomicFile.h"
#include "LinkFakes.h"
#include "TestSupport.h"
#include "UUtils.h"
#include "ZOLTLink.h"

namespace {

// Drives one TZOLTLink from both ends. Bytes come in through a fake serial port and go out through
// it, while a recording view collects memo lines, panel states and the LED. A tested call leaves
// its marks in up to four places: the port's writes, the trace file in a temporary folder, the
// view, and the reply handler of the current task. Such a handler works only once its task has
// been added and then started by ProcessTasks or a timer tick. Time comes from a fake clock, so
// trace stamps and pauses can be compared exactly.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      // A last line without its CR LF gets a marker, so a trace cut short cannot compare equal to
      // a complete one.
      lines.push_back(text.substr(start) + "<no CR LF>");
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Member order matters here: view and port are declared before link, so they are initialised
// before the link's constructor uses them, and view is destroyed after the link that holds its
// address.
class ZOLTLinkTest : public ::testing::Test {
 protected:
  // The raw pointer is kept for the tests to feed and inspect the port, while the unique_ptr hands
  // ownership to the link. It stays valid only as long as the link does.
  ZOLTLinkTest() : port(new TFakePort), link(std::unique_ptr<ISerialPort>(port), &view) {
    link.RS232LogFileName = dir / "ZOLTWIN.LOG";
  }

  // A running task whose reply handler records what reaches it.
  void InstallRecordingTask() {
    auto task = std::make_unique<TComTask>();
    task->Name = "recorder";
    // The block is copied with its explicit length, so NUL bytes inside it would be kept.
    task->OnReply = [this](void*, const unsigned char* b, int c) {
      received.push_back(std::string(reinterpret_cast<const char*>(b), static_cast<size_t>(c)));
    };
    link.ComTasks.Add(std::move(task));
    // Add only queues the task. This call makes it the current one, and until then its OnReply
    // receives nothing.
    link.ComTasks.ProcessTasks();
  }

  TFakeClock clock;  // 15/03/2023 13:00:00 local
  TTempDir dir;
  TFakeView view;
  TFakePort* port;  // owned by the link
  TZOLTLink link;
  std::vector<std::string> received;
};

// The receive gate ---------------------------------------------------------------------------

struct TGateCase {
  bool handler;
  bool inactiveReply;
  // Length handed to the receive call; 0 stands for an empty block.
  int count;
  bool stopRequest;
  int phase;
  // Expected result: whether OnReply is called for this combination.
  bool reachesHandler;
};

// A block with data passes when there is a handler and InactiveReply is off. An empty block needs,
// in addition, a stop request or phase 6. For example, count 0 without a stop request is held back
// in phase 3 and passed on in phase 6.
TEST(ZOLTLinkReceiveGate, EmptyBlocksReachTheHandlerOnlyToEndOrRepeat) {
  const TGateCase cases[] = {
      {true, false, 3, false, 3, true}, {true, false, 0, false, 3, false},  {true, false, 0, false, 6, true},
      {true, false, 0, true, 0, true},  {true, false, 0, true, 6, true},    {true, true, 3, false, 3, false},
      {true, true, 0, true, 6, false},  {false, false, 3, false, 3, false}, {false, false, 0, true, 6, false},
  };
  for (const auto& c : cases) {
    TFakeView caseView;
    auto* casePort = new TFakePort;
    // A new link for each row keeps phase, flags and tasks of one case out of the next.
    TZOLTLink caseLink(std::unique_ptr<ISerialPort>(casePort), &caseView);
    std::vector<int> counts;
    if (c.handler) {
      auto task = std::make_unique<TComTask>();
      task->OnReply = [&](void*, const unsigned char*, int count) { counts.push_back(count); };
      caseLink.ComTasks.Add(std::move(task));
      caseLink.ComTasks.ProcessTasks();
    }
    caseLink.InactiveReply = c.inactiveReply;
    caseLink.StopRequest = c.stopRequest;
    caseLink.phase = c.phase;
    // Starts from a value other than 0, so that the reset checked below is visible.
    caseLink.InactivityCount = 7;
    // Calls the receive routine directly instead of through the port. The buffer holds "abc" even
    // when the count is 0, so only the count tells the block is empty.
    caseLink.RS232ReceiveData(&caseLink, reinterpret_cast<const unsigned char*>("abc"), c.count);
    SCOPED_TRACE(testing::Message() << "handler " << c.handler << " inactive " << c.inactiveReply << " count "
                                    << c.count << " stop " << c.stopRequest << " phase " << c.phase);
    EXPECT_EQ(counts.size(), c.reachesHandler ? 1u : 0u);
    if (!counts.empty()) {
      EXPECT_EQ(counts[0], c.count);
    }
    EXPECT_EQ(caseLink.InactivityCount, 0);  // every call resets it, also an empty or gated one
  }
}

// One block has to leave its mark in the LED, the character count, the trace file, the memo and
// the handler.
TEST_F(ZOLTLinkTest, ReceivedDataIsCountedTracedShownAndPassedOn) {
  InstallRecordingTask();
  link.MakeTransLogFile = true;
  link.ShowRSDialog = true;
  link.Connected = true;
  // The count is added to, not set: the block has 5 bytes (02, S, 1, 2, 17), so 10 becomes 15.
  link.StatChars = 10;
  view.memo.clear();

  port->Receive(std::string("\x02S12\x17"));
  EXPECT_TRUE(view.led);
  EXPECT_EQ(link.StatChars, 15);
  // Control bytes are written as two hex digits in angle brackets, and the stamp is the fake
  // clock's start time.
  EXPECT_EQ(ReadFile(link.RS232LogFileName), "15/03/2023,13:00:00,-REC-,<02>S12<17>\r\n");
  EXPECT_EQ(view.memo.back(), "-REC- " + BytesToText(std::string("\x02S12\x17"), false));
  EXPECT_EQ(received, std::vector<std::string>{std::string("\x02S12\x17")});
  EXPECT_TRUE(port->written.empty());  // no echo during a transmission
}

// InactiveReply cuts off the task's handler only; counting, the LED and the trace come before that
// gate or beside it and go on.
TEST_F(ZOLTLinkTest, InactiveReplyStillCountsTracesAndShows) {
  InstallRecordingTask();
  link.InactiveReply = true;
  link.MakeTransLogFile = true;
  link.Connected = true;
  port->Receive("HELLO");
  EXPECT_TRUE(received.empty());
  EXPECT_EQ(link.StatChars, 5);
  EXPECT_TRUE(view.led);
  EXPECT_EQ(Lines(ReadFile(link.RS232LogFileName)).size(), 1u);
}

// Connected is left false here, and that alone keeps the count at 0 and the LED off.
TEST_F(ZOLTLinkTest, NothingIsCountedOutsideATransmission) {
  port->Receive("abc");
  EXPECT_EQ(link.StatChars, 0);
  EXPECT_FALSE(view.led);
}

TEST_F(ZOLTLinkTest, ModemEmulationEchoesOutsideATransmissionBeforeTheHandlerSeesTheBlock) {
  link.DebugModemEchoOn = true;
  link.MakeTransLogFile = true;
  auto task = std::make_unique<TComTask>();
  task->OnReply = [this](void*, const unsigned char*, int) {
    // Records what the port had written at the moment the handler ran, which proves the order:
    // with the echo sent later, the text would end after "echoed: ".
    received.push_back("echoed: " + port->written);
  };
  link.ComTasks.Add(std::move(task));
  link.ComTasks.ProcessTasks();

  port->Receive("ATZ\r");
  EXPECT_EQ(port->written, "ATZ\r");
  EXPECT_EQ(received, std::vector<std::string>{"echoed: ATZ\r"});
  // The trace shows the same order, the received block first and then its echo as a sent one.
  EXPECT_EQ(
      Lines(ReadFile(link.RS232LogFileName)),
      (std::vector<std::string>{"15/03/2023,13:00:00,-REC-,ATZ<0d>", "15/03/2023,13:00:00,-SND-,ATZ<0d>"}));

  // Echo mode is still on, but during a transmission it must not answer the instrument, so the
  // written bytes stay as they were.
  link.Connected = true;
  port->Receive("1234");
  EXPECT_EQ(port->written, "ATZ\r");
}

// The receive handler may end its task, and so replace itself, while it runs.
TEST_F(ZOLTLinkTest, ReplyHandlerThatEndsItsTaskRunsToItsEnd) {
  auto task = std::make_unique<TComTask>();
  // Captured by copy, so it lives inside the handler object. If ending the task destroyed the
  // handler while it runs, the use of tail after that call would read freed memory.
  const std::string tail = " after the end";
  task->OnReply = [this, tail](void*, const unsigned char*, int) {
    link.ComTasks.EndCurrentTask();
    received.push_back("handled" + tail);
  };
  link.ComTasks.Add(std::move(task));
  link.ComTasks.ProcessTasks();
  port->Receive("OK");
  EXPECT_EQ(received, std::vector<std::string>{"handled after the end"});
  // With no other task queued, ending the current one puts the default handler back.
  EXPECT_TRUE(link.DefaultReceiveHandlerInstalled());
}

// Sending and the trace -------------------------------------------------------------------

TEST_F(ZOLTLinkTest, SendWritesTracesAndShows) {
  link.MakeTransLogFile = true;
  link.ShowRSDialog = true;
  // A line already in the file shows that the trace is appended to and not started afresh.
  WriteFile(link.RS232LogFileName, "earlier line\r\n");
  link.SendToInstrument("aT");
  clock.Advance(2000);
  // Bytes from 0x80 up check that they go out unchanged and that the trace writes them in hex as
  // unsigned values.
  link.SendToInstrument(std::string("\x02\x80\xff", 3));
  EXPECT_EQ(port->writes, (std::vector<std::string>{"aT", std::string("\x02\x80\xff", 3)}));
  EXPECT_EQ(Lines(ReadFile(link.RS232LogFileName)),
            (std::vector<std::string>{"earlier line", "15/03/2023,13:00:00,-SND-,aT",
                                      "15/03/2023,13:00:02,-SND-,<02><80><ff>"}));
  EXPECT_EQ(view.memo, (std::vector<std::string>{
                           "-SND- aT", "-SND- " + BytesToText(std::string("\x02\x80\xff", 3), false)}));
}

// Deleting the serial trace removes the name from the folder that was judged, as a save reaches
// its folder: another user's link as a folder of the path never leads it to the user's file,
// and a trace that stays is said. The user's own trace goes.
TEST_F(ZOLTLinkTest, DeletingTheTraceNeverFollowsAnotherUsersLink) {
  TRecordingNotifier notifier;
  const std::string priv = dir / "private";
  ASSERT_EQ(::mkdir(priv.c_str(), 0755), 0);
  WriteFile(priv + "/ZOLTWIN.LOG", "the user's trace\r\n");
  const std::string his = dir / "his";
  ASSERT_EQ(::mkdir(his.c_str(), 0777), 0);
  // Giving a folder to another user needs root rights; without them the ASSERT ends the test here.
  ASSERT_EQ(::chown(his.c_str(), kOtherUid, kOtherUid), 0);
  PlantLink(priv, his + "/folder", kOtherUid);
  link.RS232LogFileName = his + "/folder/ZOLTWIN.LOG";
  link.DeleteRSLogBtnClick();
  // The path ends in the private folder when the link is followed, so a deletion through it would
  // have removed this file.
  EXPECT_EQ(ReadFile(priv + "/ZOLTWIN.LOG"), "the user's trace\r\n");
  ASSERT_EQ(notifier.Texts("warning").size(), 1u);
  EXPECT_NE(notifier.Texts("warning")[0].find("another user"), std::string::npos)
      << notifier.Texts("warning")[0];
  link.RS232LogFileName = dir / "ZOLTWIN.LOG";
  WriteFile(link.RS232LogFileName, "trace\r\n");
  link.DeleteRSLogBtnClick();
  EXPECT_FALSE(FileExists(link.RS232LogFileName));
  // Still the one warning from the first half: a deletion that succeeds says nothing.
  EXPECT_EQ(notifier.Texts("warning").size(), 1u);
}

// Neither the trace setting nor the dialog setting is switched on, so traffic in both directions
// leaves no file and no memo line.
TEST_F(ZOLTLinkTest, NoTraceFileWithoutTheSetting) {
  link.SendToInstrument("HT");
  port->Receive("x");
  EXPECT_FALSE(FileExists(link.RS232LogFileName));
  EXPECT_TRUE(view.memo.empty());
}

TEST_F(ZOLTLinkTest, TraceThatCannotBeWrittenStopsUntilTheNextConnection) {
  TFakeClock clock;  // the file's retries wait on this clock
  link.MakeTransLogFile = true;
  // The parent folder does not exist, so the trace file cannot be created.
  link.RS232LogFileName = dir / "missing-folder/ZOLTWIN.LOG";
  link.SendToInstrument("HT");
  port->Receive("abc");
  EXPECT_EQ(port->written, "HT");
  // Two blocks were due for the trace, yet there is one line: the first failure switches the trace
  // off. Sending itself is not held up, as the port's bytes show.
  EXPECT_EQ(view.memo, std::vector<std::string>{"ERROR: " + link.RS232LogFileName +
                                                ": the serial trace cannot be written; it stops until the next "
                                                "connection."});
  // Later blocks neither wait for the file nor repeat the line.
  const int64_t before = clock.MonotonicMs();
  // Any wait for a retry would move the fake clock, so an unchanged time means the file was not
  // tried again.
  link.SendToInstrument("jT");
  port->Receive("def");
  EXPECT_EQ(clock.MonotonicMs(), before);
  EXPECT_EQ(view.memo.size(), 1u);
  // A new connection tries again.
  link.RS232LogFileName = dir / "ZOLTWIN.LOG";
  // The trace is taken up again by connecting, not by the corrected file name alone, hence the
  // close and the new opening before the next send.
  link.ConnectBtnClick(false);
  link.ConnectBtnClick(true);
  link.SendToInstrument("aT");
  EXPECT_NE(ReadFile(link.RS232LogFileName).find("aT"), std::string::npos);
}

TEST_F(ZOLTLinkTest, AccessCodeIsMaskedInTraceAndMemoButSentWhole) {
  link.MakeTransLogFile = true;
  link.ShowRSDialog = true;
  // The mask looks for this value, so it has to be set before anything is sent or shown.
  link.TimeAccessCode = "4321";
  link.SendToInstrument("R4321120000150324T");
  link.AddCommMessage("Hard setting R4321120000150324T sent");
  // The instrument needs the real code; masking touches only the text that is kept or displayed,
  // with one asterisk for each of the four digits.
  EXPECT_EQ(port->written, "R4321120000150324T");
  EXPECT_EQ(ReadFile(link.RS232LogFileName), "15/03/2023,13:00:00,-SND-,R****120000150324T\r\n");
  EXPECT_EQ(view.memo,
            (std::vector<std::string>{"-SND- R****120000150324T", "Hard setting R****120000150324T sent"}));
  EXPECT_EQ(link.DlgModemMemo.back(), "Hard setting R****120000150324T sent");
}

TEST_F(ZOLTLinkTest, EndCommandsArePausedBy100msWithoutEventProcessing) {
  int processed = 0;
  // Counts how often pending events are processed. The count must stay 0, since an event handled
  // during the pause could send something between the two commands.
  SetProcessMessagesHook([&](int) { ++processed; });
  link.SendEndCommands();
  // The hook refers to a local variable and has to go before the test returns.
  SetProcessMessagesHook(nullptr);
  EXPECT_EQ(port->writes, (std::vector<std::string>{"ZT", "Z"}));
  // Guards the two index accesses on the next line.
  ASSERT_EQ(port->writeTimes.size(), 2u);
  EXPECT_GE(port->writeTimes[1] - port->writeTimes[0], 100);
  EXPECT_EQ(port->drains, 1);  // "ZT" has left the port before the pause starts
  EXPECT_EQ(processed, 0);
}

// The memo ------------------------------------------------------------------------------------

TEST_F(ZOLTLinkTest, MemoKeepsItsLast50LinesOncePast300) {
  // Exactly 300 lines are still allowed; the cut comes with the next one.
  for (int i = 1; i <= 300; ++i) link.AddCommMessage("line " + std::to_string(i));
  EXPECT_EQ(link.DlgModemMemo.size(), 300u);
  EXPECT_TRUE(view.removed.empty());
  link.AddCommError("line 301");
  ASSERT_EQ(link.DlgModemMemo.size(), 50u);
  EXPECT_EQ(link.DlgModemMemo.front(), "line 252");
  EXPECT_EQ(link.DlgModemMemo.back(), "ERROR: line 301");
  EXPECT_EQ(view.removed, std::vector<int>{251});
  // The link and the view each hold the lines, and both copies must agree after the cut.
  EXPECT_EQ(std::vector<std::string>(link.DlgModemMemo.begin(), link.DlgModemMemo.end()), view.memo);
}

// CR LF and a bare LF both end a line, and no CR is left at the end of "first".
TEST_F(ZOLTLinkTest, MemoTextWithLineBreaksMakesSeveralLines) {
  link.AddCommMessage("first\r\nsecond\nthird");
  EXPECT_EQ(view.memo, (std::vector<std::string>{"first", "second", "third"}));
}

// A null view is allowed: messages and errors are then dropped instead of being kept in the link's
// own memo.
TEST(ZOLTLinkWithoutWindow, MemoLinesGoNowhere) {
  TZOLTLink link(std::make_unique<TFakePort>(), nullptr);
  link.AddCommMessage("nobody reads this");
  link.AddCommError("nor this");
  EXPECT_TRUE(link.DlgModemMemo.empty());
}

// Connecting --------------------------------------------------------------------------------

TEST_F(ZOLTLinkTest, OpeningOnACableInstallsTheDownloadHandlerAtOnce) {
  // The debug panel is shown when both this and the next setting are on.
  link.ModeExpert = true;
  link.SeeRS232DebugPanel = true;
  link.DebugModemEchoOn = true;
  link.ConnectBtnClick(true);
  EXPECT_TRUE(port->IsOpen());
  EXPECT_TRUE(link.ConnectBtnDown);
  EXPECT_TRUE(view.connectButtonDown);
  EXPECT_TRUE(view.connectPanel);
  EXPECT_TRUE(view.debugPanel);
  EXPECT_TRUE(link.DefaultReceiveHandlerInstalled());  // before any tick of the task timer
  EXPECT_EQ(view.memo, (std::vector<std::string>{"ttyS0: active communication port", "Debug Mode ECHO ON.",
                                                 "Default task installed",
                                                 "Select the PC scenario on the instrument."}));
}

TEST_F(ZOLTLinkTest, OpeningWithAutoConnectOrAutoRecordAsksNothingOfTheOperator) {
  // On the same cable, this setting leaves out the default task's two memo lines.
  link.AutoRecord = true;
  link.ConnectBtnClick(true);
  EXPECT_EQ(view.memo, std::vector<std::string>{"ttyS0: active communication port"});
  EXPECT_FALSE(view.debugPanel);
}

TEST_F(ZOLTLinkTest, OpeningOnAModemQueuesItsInitialisation) {
  // Type 0 selects the modem path. The other tests leave the type alone and get the cable path,
  // which installs the default handler.
  link.TypeCom = 0;
  int initialisations = 0;
  link.QueueModemInitialize = [&] { ++initialisations; };
  link.ConnectBtnClick(true);
  EXPECT_EQ(initialisations, 1);
  EXPECT_EQ(view.memo, std::vector<std::string>{"ttyS0: active communication port"});
}

TEST_F(ZOLTLinkTest, PortThatCannotOpenSaysWhy) {
  // A text in openError makes the fake port refuse to open, and the link passes it on in the memo.
  port->openError =
      "permission denied on /dev/ttyS0 (add the user to the group \"dialout\" and log in again)";
  link.ModeExpert = link.SeeRS232DebugPanel = true;
  link.ConnectBtnClick(true);
  EXPECT_FALSE(port->IsOpen());
  EXPECT_FALSE(link.ConnectBtnDown);
  EXPECT_FALSE(view.connectButtonDown);
  EXPECT_FALSE(view.debugPanel);
  EXPECT_TRUE(view.connectPanel);  // the memo that says why is in sight
  EXPECT_EQ(view.memo,
            std::vector<std::string>{"ERROR: ttyS0: the port cannot be opened: " + port->openError});
}

// A lock file that keeps the port closed (another user's, or one whose process is gone) is said
// in a notice as well as in the memo, so that the operator of an unattended station sees it:
// once while it lasts, and again when it comes back after the port opened.
TEST_F(ZOLTLinkTest, APortLockThatWillNotGoBySelfIsSaidInANoticeOnce) {
  TRecordingNotifier notifier;
  port->openError = "/dev/ttyS0 is in use by another program";
  port->openNotice =
      "The serial port /dev/ttyS0 cannot be opened: its lock file /run/lock/LCK..ttyS0 belongs to "
      "another user, uid 12345, and names process 99, which no longer runs.";
  for (int attempt = 0; attempt < 3; ++attempt) link.ConnectBtnClick(true);
  EXPECT_EQ(notifier.Texts("notice"), std::vector<std::string>{port->openNotice});
  // Three failed attempts give three error lines, and the notice adds a fourth directly after the
  // first of them.
  ASSERT_EQ(view.memo.size(), 4u);
  EXPECT_EQ(view.memo[1], "ERROR: " + port->openNotice);
  // The notice text stays set while the port opens. The opening is what makes the link forget that
  // it has already been said, so the next failure says it a second time.
  port->openError.clear();
  link.ConnectBtnClick(true);
  ASSERT_TRUE(port->IsOpen());
  link.ConnectBtnClick(false);
  port->openError = "/dev/ttyS0 is in use by another program";
  link.ConnectBtnClick(true);
  EXPECT_EQ(notifier.Texts("notice").size(), 2u);
  // A port in use by another program of the user has nothing more to say than the memo line.
  port->openNotice.clear();
  link.ConnectBtnClick(false);
  link.ConnectBtnClick(true);
  EXPECT_EQ(notifier.Texts("notice").size(), 2u);
}

TEST_F(ZOLTLinkTest, ClosingEndsTheTransmissionHidesThePanelsAndCancelsAbortableTasks) {
  link.ModeExpert = link.SeeRS232DebugPanel = true;
  link.ConnectBtnClick(true);
  // Goes through the setter rather than the field, so that the view is told and its list of states
  // can be checked after closing.
  link.SetConnected(true);
  auto abortable = std::make_unique<TComTask>();
  abortable->Abortable = true;
  abortable->Name = "Modem initialize";
  link.ComTasks.Add(std::move(abortable));
  // Makes the abortable task the current one before the second is queued, so closing has one
  // running task to cancel and one waiting task to keep.
  link.ComTasks.ProcessTasks();
  auto plugIn = std::make_unique<TComTask>();
  plugIn->Name = "Automatic plug-in start";
  link.ComTasks.Add(std::move(plugIn));

  link.ConnecterMnuClick();  // the menu item toggles the button: down -> up
  EXPECT_FALSE(port->IsOpen());
  EXPECT_FALSE(link.Connected);
  EXPECT_EQ(view.connectedStates.back(), false);
  EXPECT_FALSE(view.connectButtonDown);
  EXPECT_FALSE(view.connectPanel);
  EXPECT_FALSE(view.debugPanel);
  // The abortable task is gone and the waiting one has moved up without a further ProcessTasks
  // call by the test.
  ASSERT_NE(link.ComTasks.Current(), nullptr);
  EXPECT_EQ(link.ComTasks.Current()->Name, "Automatic plug-in start");

  link.ConnecterMnuClick();
  EXPECT_TRUE(port->IsOpen());
}

TEST_F(ZOLTLinkTest, LostPortClosesTheLinkAndSaysWhy) {
  link.ConnectBtnClick(true);
  // Drops the lines from opening, so that the comparison below sees only what the loss added.
  view.memo.clear();
  port->Lose("/dev/ttyUSB0 disappeared from the system");
  EXPECT_FALSE(link.ConnectBtnDown);
  EXPECT_FALSE(view.connectButtonDown);
  // Unlike a closing by the operator, a loss leaves this panel open, because its memo holds the
  // reason.
  EXPECT_TRUE(view.connectPanel);
  EXPECT_EQ(view.memo, std::vector<std::string>{
                           "ERROR: ttyS0: the port was lost: /dev/ttyUSB0 disappeared from the system"});
}

// Task timer ------------------------------------------------------------------------------------

TEST_F(ZOLTLinkTest, FirstTickInstallsTheDefaultHandlerAndLaterTicksStartQueuedTasks) {
  // A new link has no receive handler; the first tick or an opening on a cable installs one.
  EXPECT_FALSE(link.HasReceiveHandler());
  link.ComTasksTimerTimer();
  EXPECT_TRUE(link.DefaultReceiveHandlerInstalled());

  int starts = 0;
  auto task = std::make_unique<TComTask>();
  task->Name = "Automatic plug-in start";
  task->OnStart = [&](TComTask*) {
    ++starts;
    // The task ends itself inside its own start, so the default handler must be back when the tick
    // returns.
    link.ComTasks.EndCurrentTask();
  };
  link.ComTasks.Add(std::move(task));
  EXPECT_EQ(starts, 0);
  link.ComTasksTimerTimer();
  EXPECT_EQ(starts, 1);
  EXPECT_TRUE(link.DefaultReceiveHandlerInstalled());
}

TEST_F(ZOLTLinkTest, TimerTicksCountTheRunningTaskDown) {
  auto task = std::make_unique<TComTask>();
  // The tick that starts the task does not use up the time-out: with 2, the first tick starts it,
  // the second passes quietly and the third fires.
  task->SetTimeOut(2);
  int timeOuts = 0;
  task->OnTimeOut = [&](TComTask*) { ++timeOuts; };
  link.ComTasks.Add(std::move(task));
  link.ComTasksTimerTimer();  // starts it
  link.ComTasksTimerTimer();
  EXPECT_EQ(timeOuts, 0);
  link.ComTasksTimerTimer();
  EXPECT_EQ(timeOuts, 1);
}

// Debug panel --------------------------------------------------------------------------------

TEST_F(ZOLTLinkTest, DebugPanelSendsCaretTextWithOptionalCRLF) {
  link.SendRSBtnClick("^B1^W", false);
  link.SendRSBtnClick("^B1^W", true);
  // A caret and a letter make one control byte, so ^B is 02 and ^W is 17. The literals are split
  // because "\x021" would be read as a single, longer hex escape.
  EXPECT_EQ(port->writes, (std::vector<std::string>{"\x02"
                                                    "1"
                                                    "\x17",
                                                    "\x02"
                                                    "1"
                                                    "\x17\r\n"}));
  // Empty text without CR LF causes no write at all, not even an empty one.
  link.SendRSBtnClick("", false);
  EXPECT_EQ(port->writes.size(), 2u);
}

TEST_F(ZOLTLinkTest, DebugPanelShowsItsLineTwiceWhenTheDialogIsShown) {
  link.SeeDialogRSChkBxClick(true);
  link.SendRSBtnClick("HT", false);
  // SendToInstrument shows its own line, and the panel adds another for the same text.
  EXPECT_EQ(view.memo, (std::vector<std::string>{"-SND- HT", "-SND- HT"}));
}

TEST_F(ZOLTLinkTest, DebugPanelHasNoLengthLimit) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "jT^M";
  link.SendRSBtnClick(text, true);
  ASSERT_EQ(port->writes.size(), 1u);
  // Each "jT^M" becomes 3 bytes, so 300 of them plus CR LF make 902 bytes, which must go out in
  // one write.
  EXPECT_EQ(port->writes[0].size(), 300u * 3 + 2);
}

TEST_F(ZOLTLinkTest, DebugPanelSendsUpToTheFirstNul) {
  link.SeeDialogRSChkBxClick(true);
  link.SendRSBtnClick("ab^@cd", false);
  EXPECT_EQ(port->written, "ab");
  // The panel's own line shows the whole text including the NUL, though only "ab" was sent. The
  // length 5 is given because the string would otherwise end at the NUL.
  EXPECT_EQ(view.memo.front(), "-SND- " + BytesToText(std::string("ab\0cd", 5), false));
  port->writes.clear();
  // Nothing stands before the NUL, so there is nothing to write.
  link.SendRSBtnClick("^@cd", false);
  EXPECT_TRUE(port->writes.empty());
}

TEST_F(ZOLTLinkTest, DebugPanelCheckBoxes) {
  link.InactiveReplyChkBxClick(true);
  EXPECT_TRUE(link.InactiveReply);
  link.InactiveReplyChkBxClick(false);
  EXPECT_FALSE(link.InactiveReply);
  link.SeeDialogRSChkBxClick(true);
  EXPECT_TRUE(link.ShowRSDialog);
}

TEST_F(ZOLTLinkTest, TraceFileIsOpenedAndDeletedFromThePanel) {
  std::vector<std::string> opened;
  SetOpenDocumentHook([&](const std::string& file) {
    opened.push_back(file);
    return true;
  });
  // Without a trace file, viewing opens nothing and deleting does no harm; the single entry in
  // opened comes from the later click.
  link.ViewRSLogBtnClick();  // no file yet
  link.DeleteRSLogBtnClick();
  WriteFile(link.RS232LogFileName, "x\r\n");
  link.ViewRSLogBtnClick();
  SetOpenDocumentHook(nullptr);
  EXPECT_EQ(opened, std::vector<std::string>{link.RS232LogFileName});
  link.DeleteRSLogBtnClick();
  EXPECT_FALSE(FileExists(link.RS232LogFileName));
}

TEST_F(ZOLTLinkTest, TraceWithoutAProgramToShowItIsSaid) {
  // Where one of these editors is installed the trace can be shown after all and the warning would
  // not come, so the test is skipped.
  for (const char* editor : {"/usr/bin/gnome-text-editor", "/usr/bin/gedit", "/usr/bin/mousepad", "/usr/bin/kate",
                             "/usr/bin/xed", "/usr/bin/pluma", "/usr/bin/leafpad"})
    if (::access(editor, X_OK) == 0) GTEST_SKIP() << "this desktop has a text editor: " << editor;
  TRecordingNotifier notifier;
  SetOpenDocumentHook([](const std::string&) { return false; });  // no opener on this desktop
  WriteFile(link.RS232LogFileName, "x\r\n");
  link.ViewRSLogBtnClick();
  SetOpenDocumentHook(nullptr);
  ASSERT_EQ(notifier.Texts("warning").size(), 1u);
  // The warning must name the file, so that the user can open it by other means.
  EXPECT_NE(notifier.Texts("warning")[0].find(link.RS232LogFileName), std::string::npos);
}

}  // namespace
