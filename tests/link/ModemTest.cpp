// The modem object with a fake port and a fake clock: its initialise and hang-up tasks on
// the queue (commands, replies, time-outs, guard times, the DTR drop), the cutting of its
// replies into lines, and the lines while no transmission runs (rings, pick-up, "CONNECT",
// "NO CARRIER", the modem played in the debug mode).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "LinkFakes.h"
#include "TestSupport.h"
#include "UModem.h"
#include "ZOLTLink.h"

namespace {

using Lines = std::vector<std::string>;

// Exercises TModem through a real TZOLTLink with no thread or real waiting. Bytes given to Receive
// pass from the port's callback through the link to the running modem task, or to the handling of
// idle lines when no task runs. Answers are read back from port->writes, view.memo and
// link.ComTasks. Fake time moves through TaskTicks, clock.Advance and the waits inside the code
// under test, so a count of ticks or milliseconds is exact.
class ModemTest : public ::testing::Test {
 protected:
  // The port is opened directly and not by ConnectBtnClick, which would queue an initialisation;
  // each test thus starts with the task it queues itself. The initialisers rely on the members'
  // order of declaration: the link takes over `port`, then the modem refers to the link.
  ModemTest() : port(new TFakePort), link(std::unique_ptr<ISerialPort>(port), &view), modem(link) {
    link.TypeCom = 0;
    link.ModeExpert = true;
    std::string error;
    port->Open(error);
    link.ComTasks.ProcessTasks();
  }

  void Receive(const std::string& bytes) { port->Receive(bytes); }
  // The 100 ms task timer ticks `ticks` times.
  void TaskTicks(int ticks) {
    for (int i = 0; i < ticks; ++i) {
      // Time moves before the tick, so the timer's handler sees the hour at which it fires.
      clock.Advance(100);
      link.ComTasksTimerTimer();
    }
  }
  int MemoCount(const std::string& line) const {
    int n = 0;
    for (const auto& l : view.memo) n += l == line;
    return n;
  }

  // Declared first so that it outlives the link and the modem, which are destroyed before it.
  TFakeClock clock;
  TFakeView view;
  // Owned by the link and valid as long as it is.
  TFakePort* port;
  TZOLTLink link;
  TModem modem;
};

// Init string and reply lines --------------------------------------------------------------------

TEST(ModemInitStr, IsCutAtEverySeparatorKeepingEmptyPartsButNotATrailingOne) {
  struct TCase {
    std::string text;
    Lines list;
  };
  const TCase cases[] = {
      {"", {}},
      {"AT&C1", {"AT&C1"}},
      {"AT&C1;", {"AT&C1"}},
      {"AT&C1;;AT&D2", {"AT&C1", "", "AT&D2"}},
      {";ATX3", {"", "ATX3"}},
      {" ATL0 ; ATM0", {" ATL0 ", " ATM0"}},
  };
  TZOLTLink link(std::make_unique<TFakePort>());
  TModem modem(link);
  for (const TCase& c : cases) {
    // One modem serves all the cases, so each call must replace the former list and not add to it.
    // InitStr gives back the text as set, with the trailing separator that InitList drops.
    modem.SetInitStr(c.text);
    EXPECT_EQ(modem.InitList, c.list) << c.text;
    EXPECT_EQ(modem.InitStr(), c.text);
  }
}

TEST(ModemSplitReplyLines, CutsAtLineFeedsAndKeepsAnUnfinishedLine) {
  TZOLTLink link(std::make_unique<TFakePort>());
  TModem modem(link);
  struct TStep {
    std::string text;
    Lines lines;
    std::string pending;
  };
  // The steps run on one modem, each starting from the Pending left by the one before. Empty
  // pieces between line feeds are skipped, and the first piece is joined to Pending. So
  // "\nY\nZ\r\n" after "E\rF\rX" gives "E\rF\rXY", as the leading line feed doesn't close the
  // waiting line, and then "Z\r".
  const TStep steps[] = {
      {"\r\nRING\r\n", {"\r", "RING\r"}, ""},
      {"CONN", {}, "CONN"},
      {"ECT 9600\r\n", {"CONNECT 9600\r"}, ""},
      {"O", {}, "O"},
      {"K\r\n", {"OK\r"}, ""},
      {"A\r\n\n\nB\rC\r\nD\r\n", {"A\r", "B\rC\r", "D\r"}, ""},  // a middle piece goes as it is
      {"E\rF\r\n", {}, "E\rF\r"},  // a last piece is whole only when its first CR ends it
      {"X", {}, "E\rF\rX"},
      {"\n\n", {}, "E\rF\rX"},  // no piece: the unfinished line waits on
      {"", {}, "E\rF\rX"},
      {"\nY\nZ\r\n", {"E\rF\rXY", "Z\r"}, ""},
      {"NO\rCARRIER", {}, "NO\rCARRIER"},
  };
  for (const TStep& s : steps) {
    EXPECT_EQ(modem.SplitReplyLines(s.text), s.lines) << s.text;
    EXPECT_EQ(modem.Pending, s.pending) << s.text;
  }
}

TEST(ModemSplitReplyLines, BlocksOfLineFeedsAloneNeverLoseThePartialLine) {
  // One reply in blocks, with LF-only blocks anywhere before its end: the same lines as when
  // each LF came at the head of the next block.
  const std::vector<Lines> ways = {
      {"CONN", "\n", "ECT 9600\r\n"},
      {"CONN", "\n", "\n\n", "ECT 9600\r\n"},
      {"CONN", "\nECT 9600\r\n"},
      {"\nCONNECT", "\n", " 9600\r", "\n"},
      {"CONNECT 9600", "\n", "\r\n"},
  };
  for (const Lines& blocks : ways) {
    // A new modem for each way, so that no Pending passes from one to the next. In the last way
    // "CONNECT 9600" waits, the lone line feed adds nothing, and "\r" completes it.
    TZOLTLink link(std::make_unique<TFakePort>());
    TModem modem(link);
    Lines lines;
    for (const std::string& block : blocks)
      for (const std::string& line : modem.SplitReplyLines(block)) lines.push_back(line);
    EXPECT_EQ(lines, Lines{"CONNECT 9600\r"}) << blocks[0] << "|" << blocks[1];
    EXPECT_EQ(modem.Pending, "");
  }
}

TEST_F(ModemTest, ConnectLineCutByALineFeedBlockStillStartsTheTransmission) {
  // Had the lone line feed ended the line, the speed would have been read as 96.
  for (const char* block : {"\r\nCONNECT 96", "\n", "00\r\n"}) Receive(block);
  EXPECT_EQ(link.ConnectSpeed, 9600);
  EXPECT_TRUE(link.Connected);
}

// Initialisation -----------------------------------------------------------------------------------

TEST_F(ModemTest, InitialisationSendsItsCommandsOneAfterEachOk) {
  modem.SetInitStr("ATL0;;ATM0");
  link.ConnectBtnClick(true);  // a modem link queues the initialisation when the port opens
  ASSERT_EQ(port->writes, Lines{"ATZ\r"});
  ASSERT_TRUE(link.ComTasks.Current());
  EXPECT_EQ(link.ComTasks.Current()->Name, "Modem initialize");
  // Three fixed commands and the ring setting come first, then the parts of the init string; its
  // empty part is sent as a bare CR and waits for an "OK" like the others.
  const Lines expected = {"ATZ\r", "AT&F0\r", "ATE0\r", "ATS0=2\r", "ATL0\r", "\r", "ATM0\r"};
  for (size_t i = 1; i < expected.size(); ++i) {
    Receive("\r\nOK\r\n");
    EXPECT_EQ(port->writes.size(), i + 1);
    // Counted in ticks of 100 ms, so 1.5 seconds once the modem has answered.
    EXPECT_EQ(link.ComTasks.Current()->TimeOut(), 15);
  }
  EXPECT_EQ(port->writes, expected);
  EXPECT_TRUE(view.MemoHas("Send AT&F0"));
  EXPECT_TRUE(view.MemoHas("OK Received"));
  // The loop gave six replies for seven commands; this seventh has no command left to send and so
  // ends the task.
  Receive("OK\r\n");
  EXPECT_TRUE(view.MemoHas("Initialized MODEM"));
  EXPECT_EQ(link.ComTasks.Current(), nullptr);
  EXPECT_TRUE(link.DefaultReceiveHandlerInstalled());
  EXPECT_EQ(modem.OkCount, 7);
}

TEST_F(ModemTest, RepliesOtherThanAWholeOkLineAreNotCounted) {
  modem.QueueModemInitialize();
  ASSERT_EQ(port->writes.size(), 1u);
  // "O" and "K\r\n" would make an "OK" if joined, but during the task a reply split over two
  // blocks is expected not to count. "ATZ\r" is the modem's echo of the command.
  for (const char* reply : {"ERROR\r\n", "ATZ\r", "O", "K\r\n", "OK OK\r\n", "\r\n", "NO CARRIER\r\n"}) Receive(reply);
  EXPECT_EQ(port->writes.size(), 1u);
  EXPECT_EQ(modem.OkCount, 0);
  // Lower case, NUL bytes and two lines in one block: two "OK", one more command.
  Receive(std::string("o\0k\r\nOK\r\n", 9));
  EXPECT_EQ(modem.OkCount, 2);
  // Both replies are counted but the block moves the task on by one command, so OkCount can run
  // ahead of the commands sent.
  EXPECT_EQ(port->writes.size(), 2u);
}

TEST_F(ModemTest, SilentModemGetsEveryCommandThreeSecondsApartThenFailure) {
  modem.QueueModemInitialize();
  // Stops one tick short of the time-out. The checks then fall at ticks 29, 59, 89 and 119, each
  // just before the next command is due at 30, 60 and 90, or the failure at 120, so a command sent
  // late or early would show.
  TaskTicks(29);
  EXPECT_EQ(port->writes.size(), 1u);
  for (int i = 2; i <= 4; ++i) {
    TaskTicks(30);
    EXPECT_EQ(port->writes.size(), static_cast<size_t>(i));
  }
  EXPECT_EQ(port->writes.back(), "ATS0=2\r");
  TaskTicks(30);
  EXPECT_TRUE(view.MemoHas("Timeout!"));
  EXPECT_TRUE(view.MemoHas("Unable to initialize the MODEM!"));
  EXPECT_EQ(link.ComTasks.Current(), nullptr);
}

TEST_F(ModemTest, AfterTheFirstOkTheCommandsGoOneAndAHalfSecondsApart) {
  modem.QueueModemInitialize();
  Receive("OK\r\n");
  ASSERT_EQ(port->writes.size(), 2u);
  // Fourteen ticks are 1.4 seconds, one tick short of the shorter time-out that the first "OK"
  // brought in.
  TaskTicks(14);
  EXPECT_EQ(port->writes.size(), 2u);
  TaskTicks(1);
  EXPECT_EQ(port->writes.size(), 3u);
  TaskTicks(30);
  EXPECT_EQ(port->writes.size(), 4u);
  TaskTicks(15);
  // A single "OK" in the whole run is enough for success; the later commands that timed out don't
  // turn it into a failure.
  EXPECT_TRUE(view.MemoHas("Initialized MODEM"));  // one "OK" came
}

TEST_F(ModemTest, AutoRingTellsTheModemNeverToAnswerAndLongUserCommandsGoWhole) {
  link.AutoRing = true;
  const std::string longCommand = "AT" + std::string(300, 'X');
  modem.SetInitStr(longCommand);
  modem.QueueModemInitialize();
  // Four replies release the user's command, which is the fifth. Its 302 characters and the CR
  // must come in one write, neither cut nor split.
  for (int i = 0; i < 4; ++i) Receive("OK\r\n");
  ASSERT_EQ(port->writes.size(), 5u);
  EXPECT_EQ(port->writes[3], "ATS0=0\r");
  EXPECT_EQ(port->writes[4], longCommand + "\r");
}

// Hang-up --------------------------------------------------------------------------------------------

TEST_F(ModemTest, HangUpKeepsTheGuardTimesAroundTheEscape) {
  // Taken before queuing, because the task starts at once and both guard times have passed on the
  // fake clock when the call returns. The silence before and after "+++" is what makes a modem
  // take it as the escape and not as data.
  const int64_t start = clock.MonotonicMs();
  modem.QueueModemDisconnect();
  ASSERT_EQ(port->writes, (Lines{"+++", "ATH\r"}));
  EXPECT_EQ(port->writeTimes[0] - start, 1000);
  EXPECT_EQ(port->writeTimes[1] - port->writeTimes[0], 1000);
  // Drained so that a guard time is counted from when the bytes have left and not from when they
  // were handed over.
  EXPECT_GE(port->drains, 2);
  // An "OK" sends a second try, then the task ends.
  Receive("\r\nOK\r\n");
  EXPECT_EQ(port->writes, (Lines{"+++", "ATH\r", "+++", "ATH\r"}));
  EXPECT_EQ(MemoCount("Deconnected MODEM"), 1);
  EXPECT_EQ(link.ComTasks.Current(), nullptr);
  EXPECT_TRUE(port->dtrChanges.empty());
}

TEST_F(ModemTest, ModemThatDoesNotHangUpHasItsDtrDroppedAtEveryTimeOut) {
  modem.QueueModemDisconnect();
  for (int tries = 2; tries <= 3; ++tries) {
    // Fifteen ticks bring one time-out, and each try makes two writes: four after the first
    // time-out, six after the second. The third ends the task instead of trying again.
    TaskTicks(15);
    EXPECT_EQ(port->writes.size(), static_cast<size_t>(2 * tries));
  }
  TaskTicks(15);
  EXPECT_EQ(port->writes, (Lines{"+++", "ATH\r", "+++", "ATH\r", "+++", "ATH\r"}));
  EXPECT_TRUE(view.MemoHas("Unable to disconnect the MODEM!"));
  EXPECT_EQ(link.ComTasks.Current(), nullptr);
  // Each time-out sets DTR on, off and on again, so three of them give nine entries; entries 1 and
  // 2 are the first drop and the raise that ends it.
  ASSERT_EQ(port->dtrChanges, (std::vector<bool>{true, false, true, true, false, true, true, false, true}));
  EXPECT_EQ(port->dtrTimes[2] - port->dtrTimes[1], 1000);  // DTR stays down a second
}

TEST_F(ModemTest, EndOfAModemTransmissionHangsUpThenInitialises) {
  link.StartModemTransmission(9600);
  ASSERT_TRUE(link.Connected);
  // Leaves out what the start of the transmission wrote, so the indexes below count from the stop.
  port->writes.clear();
  link.StopTransBtnClick();
  EXPECT_FALSE(link.Connected);
  ASSERT_GE(port->writes.size(), 4u);
  EXPECT_EQ(port->writes[0], "ZT");
  EXPECT_EQ(port->writes[1], "Z");
  EXPECT_EQ(port->writes[2], "+++");
  // The hang-up is still waiting for its reply at the head, with the initialisation behind it.
  // This order matters: a modem still online would relay "ATZ" as data.
  EXPECT_EQ(link.ComTasks.Count(), 2);
  EXPECT_EQ(link.ComTasks.Items(1)->Name, "Modem initialize");
  Receive("OK\r\n");  // second try, then the initialisation starts
  EXPECT_EQ(port->writes.back(), "ATZ\r");
  EXPECT_EQ(link.ComTasks.Current()->Name, "Modem initialize");
}

TEST_F(ModemTest, ClosingThePortEndsBothModemTasks) {
  modem.QueueModemDisconnect();
  modem.QueueModemInitialize();
  link.ConnectBtnClick(false);
  // The running hang-up and the waiting initialisation must both go, and the default handler must
  // be back, or later blocks would reach a task that has ended.
  EXPECT_EQ(link.ComTasks.Count(), 0);
  EXPECT_TRUE(link.DefaultReceiveHandlerInstalled());
}

// Lines while no transmission runs ---------------------------------------------------------------

TEST_F(ModemTest, RingsArePickedUpAtTheirCount) {
  struct TCase {
    bool autoRing;
    int nbRings;
    int pickUpRing;
  };
  // The pick-up comes one ring after nbRings with AutoRing and three rings after it without, which
  // leaves the modem time to answer by itself: 2 + 3 = 5, 2 + 1 = 3, 0 + 3 = 3, 0 + 1 = 1.
  const TCase cases[] = {{false, 2, 5}, {true, 2, 3}, {false, 0, 3}, {true, 0, 1}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "AutoRing " << c.autoRing << ", " << c.nbRings << " rings");
    link.AutoRing = c.autoRing;
    link.MODEMNbRings = c.nbRings;
    link.RingCount = 0;
    port->writes.clear();
    for (int ring = 1; ring <= c.pickUpRing; ++ring) {
      // Six seconds is within the ten allowed between rings, so they add up.
      clock.Advance(6000);
      Receive("\r\nRING\r\n");
      if (ring < c.pickUpRing) {
        EXPECT_EQ(link.RingCount, ring);
        EXPECT_TRUE(port->writes.empty());
      }
    }
    EXPECT_EQ(port->writes, Lines{"ATA\r"});
    EXPECT_EQ(link.RingCount, 0);
  }
  EXPECT_TRUE(view.MemoHas("Manual pick-up"));
  // The ring's own line comes before the last one, and only its start is compared because the rest
  // varies.
  EXPECT_EQ(view.memo[view.memo.size() - 2].rfind("Ring (", 0), 0u);
}

TEST_F(ModemTest, RingsMoreThanTenSecondsApartNeverAddUp) {
  for (int i = 0; i < 8; ++i) {
    // One millisecond over the limit starts the count again at 1; the gap of exactly 10000 ms
    // further down still adds up, so the limit itself is included.
    clock.Advance(10001);
    Receive("RING\r\n");
    EXPECT_EQ(link.RingCount, 1);
  }
  clock.Advance(10000);
  Receive("RING\r\n");
  EXPECT_EQ(link.RingCount, 2);
  EXPECT_TRUE(port->writes.empty());
}

TEST_F(ModemTest, ConnectLineGivesTheSpeedAndStartsTheTransmission) {
  struct TCase {
    std::string line;
    int speed;
  };
  // The number is read up to the first character that isn't a digit, whatever the case of the word
  // or the spaces before it. A missing number gives 0, and one too large for an int is held at
  // 2147483647.
  const TCase cases[] = {
      {"\r\nCONNECT 9600\r\n", 9600},
      {"CONNECT\r\n", 0},
      {"  connect 14400/ARQ/V42\r\n", 14400},
      {"CONNECT 99999999999999\r\n", 2147483647},
  };
  for (const TCase& c : cases) {
    link.RingCount = 3;
    Receive(c.line);
    ASSERT_TRUE(link.Connected) << c.line;
    EXPECT_EQ(link.ConnectSpeed, c.speed) << c.line;
    EXPECT_EQ(link.RingCount, 0);
    EXPECT_EQ(view.memo.back(), "Connected to " + std::to_string(c.speed) + " bauds.");
    // Back to idle, or the next "CONNECT" would arrive during a transmission and not be read as a
    // modem line.
    link.SetConnected(false);
  }
}

TEST_F(ModemTest, NoCarrierIsReportedAndClearsTheRings) {
  link.RingCount = 2;
  Receive("\r\nNO CARRIER\r\n");
  EXPECT_EQ(link.RingCount, 0);
  ASSERT_FALSE(view.memo.empty());
  const std::string& line = view.memo.back();
  EXPECT_EQ(line.rfind("No carrier (", 0), 0u);
  EXPECT_EQ(line.substr(line.size() - 5), ") !!!");
  EXPECT_FALSE(link.Connected);
}

TEST_F(ModemTest, ReplyLineCutByATransmissionDoesNotStartTheNextLine) {
  Receive("RI");
  EXPECT_EQ(modem.Pending, "RI");
  link.StartModemTransmission(9600);
  EXPECT_TRUE(modem.Pending.empty());
  link.ForcedStop = true;
  link.StopRequest = true;
  // Left by hand as a cut line. If the end of the transmission didn't clear it, the "RIER\r\n"
  // below would complete it to "NO CARRIER".
  modem.Pending = "NO CAR";
  link.EndOfTransmission();
  EXPECT_TRUE(modem.Pending.empty());
  // With no modem task left to take the blocks, the next one reaches the handling of idle lines.
  link.ComTasks.CancelAbortableTasks();
  Receive("RIER\r\n");  // neither a ring nor a carrier line
  EXPECT_EQ(link.RingCount, 0);
  EXPECT_FALSE(view.MemoHas("Ring ("));
}

TEST_F(ModemTest, DebugModeEmulatesTheModemForADialingInstrument) {
  link.DebugModemEchoOn = true;
  port->SetBaudRate(9600);
  const int64_t before = clock.MonotonicMs();
  Receive("ATE0\r");
  // The second passes inside Receive, as the emulated modem waits before it answers; no tick is
  // needed.
  EXPECT_EQ(clock.MonotonicMs() - before, 1000);
  // The instrument hears its command back, then the emulated "OK".
  EXPECT_EQ(port->writes, (Lines{"ATE0\r", "OK\r"}));
  EXPECT_TRUE(view.MemoHas("Sending OK (In reply to ATxxx)"));
  Receive("ATDT123\r");
  EXPECT_TRUE(link.Connected);
  EXPECT_EQ(link.ConnectSpeed, 9600);
  // Entry 2 is the echo of the dial command, so the answer is entry 3. Its speed is the port's
  // baud rate.
  EXPECT_EQ(port->writes[3], "CONNECT 9600\r");
  EXPECT_TRUE(view.MemoHas("Sending CONNECT (In reply to ATD)"));
}

TEST_F(ModemTest, DebugModeDialRefusedBySimulatedErrorAndAtOtherSpeeds) {
  link.DebugModemEchoOn = true;
  link.MakeCnxErrors = true;
  link.ErrorMode = true;
  link.ErrorNumber = 0;
  port->SetBaudRate(9600);
  Receive("ATD1\r");
  EXPECT_FALSE(link.Connected);
  EXPECT_TRUE(view.MemoHas("Error mode: End of the connection"));

  // With the simulated error off, the 4800 baud rate alone is left to keep the dial from being
  // answered.
  link.ErrorMode = false;
  port->SetBaudRate(4800);
  port->writes.clear();
  Receive("ATD1\r");
  EXPECT_FALSE(link.Connected);
  EXPECT_EQ(port->writes, Lines{"ATD1\r"});  // only the echo
}

}  // namespace
