// The link's one-second timer with a fake port and a fake clock: the statistics on the
// transmission panel, the retries and the end of a silent transmission, the slow-link end,
// and the watchdog of a modem that rang without connecting.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Definitions.h"
#include "K7Builder.h"
#include "LinkFakes.h"
#include "TestSupport.h"
#include "UK7File.h"
#include "ZOLTLink.h"

namespace {

// Bytes go into a fake port, a fake clock moves in whole seconds and the link's timer handler is
// called by hand. The tests then read the commands in `port->writes`, the memo and panel texts in
// the view, and the counters on the link and its transmissions. A download is reached with the
// parameter frame followed by the time reply, and from there seconds pass with or without
// characters. The slow-link and ring tables build a new link for each case on the same fake clock,
// so no counter carries over from one case to the next.
const std::string kParamFrame = "\x02S0000000000" + k7::ToHex(k7::ParamBlock(1, "SP000123")) + "\x17";
const std::string kTimeReply = "\x02h120000150323\x17";

// The ten values fill bytes 12 to 31 (the last offset is 12 + 2 * 9 = 30) and all differ, from
// 20000 to 20009. Two frames differ in their data only by the minute.
std::string SunRecordFrame(int minute) {
  k7::TRecordBuilder r(0x10, 36);
  r.Date(23, 3, 15, 10, minute, 0).U16(10, 650);
  for (int f = 0; f < 10; ++f) r.U16(12 + 2 * f, static_cast<uint16_t>(20000 + f));
  return k7::FrameText(r.Bytes());
}

using Commands = std::vector<std::string>;

// Member order matters here. `port` is set before `link` takes ownership of it, so the raw pointer
// is good only while `link` lives. The clock and the view are declared before `link` and so are
// destroyed after it.
class StatsTimerTest : public ::testing::Test {
 protected:
  StatsTimerTest() : port(new TFakePort), link(std::unique_ptr<ISerialPort>(port), &view) {
    link.RS232LogFileName = dir / "ZOLTWIN.LOG";
    link.TransmissionLogFileName = dir / "Transmission.log";
    link.SmartSetTime = false;
    link.HardSetTime = false;
    link.ComTasks.ProcessTasks();
  }

  void Receive(const std::string& bytes) { port->Receive(bytes); }
  // The two frames make the link send "HT" and then "aT". Both are cleared at the end, so a test
  // sees only what is sent after the download began. A failed ASSERT here leaves this helper, not
  // the test that called it.
  void StartDownload() {
    Receive(kParamFrame);
    Receive(kTimeReply);
    ASSERT_EQ(link.phase, tpReceiveRecord);
    port->writes.clear();
  }
  // One second passes and the timer ticks.
  void Tick(int seconds = 1) {
    for (int i = 0; i < seconds; ++i) {
      // The clock moves before the handler runs, so the handler finds the whole second already
      // elapsed.
      clock.Advance(1000);
      link.DefaultTimerTimer();
    }
  }
  // Lines of the memo that begin with `prefix`.
  std::vector<std::string> MemoLines(const std::string& prefix) const {
    std::vector<std::string> lines;
    for (const auto& line : view.memo)
      if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    return lines;
  }
  // A task that holds the line until it is ended (a script).
  void StartBlockingTask() {
    auto task = std::make_unique<TComTask>();
    task->Name = "Script";
    link.ComTasks.Add(std::move(task));
    link.ComTasks.ProcessTasks();
  }

  TFakeClock clock;
  TDefinitions definitions;
  TTempDir dir;
  TFakeView view;
  TFakePort* port;
  TZOLTLink link;
};

// Time-outs -------------------------------------------------------------------------------------

TEST_F(StatsTimerTest, SilenceInTheMiddleOfARecordIsAskedAgainThreeTimesThenEndsTheTransmission) {
  StartDownload();
  const std::string frame = SunRecordFrame(1);
  Receive(frame.substr(0, frame.size() / 2));

  struct TStep {
    int second;
    Commands sent;
    std::string memo;
  };
  const TStep steps[] = {
      {5, {"uT"}, "TimrOut Error #1"},
      {10, {"uT", "uT"}, "TimrOut Error #2"},
      {15, {"uT", "uT", "uT"}, "TimrOut Error #3"},
  };
  int second = 0;
  for (const TStep& step : steps) {
    // Stops one second short of the step to show that nothing is sent early. For the second step
    // this is 10 - 1 - 5 = 4 ticks, up to second 9, and the single tick below reaches second 10.
    Tick(step.second - 1 - second);
    EXPECT_EQ(port->writes.size(), step.sent.size() - 1) << "before second " << step.second;
    Tick();
    second = step.second;
    EXPECT_EQ(port->writes, step.sent) << "at second " << step.second;
    EXPECT_EQ(MemoLines("TimrOut").back(), step.memo);
    EXPECT_TRUE(link.Connected);
  }
  Tick(4);
  EXPECT_TRUE(link.Connected);
  Tick();  // 20 s after the last data
  EXPECT_FALSE(link.Connected);
  EXPECT_TRUE(view.MemoHas("End of the transmission."));
  // The fourth time-out sends no further "uT"; the closing commands follow the three repeats.
  EXPECT_EQ(port->writes, (Commands{"uT", "uT", "uT", "ZT", "Z"}));
  ASSERT_EQ(link.Transmissions.Count(), 1);
  const TTransmission* t = link.Transmissions[0];
  EXPECT_EQ(t->EndStatus, TTransmission::esTimeOut);
  // Three time-outs that were answered with a repeat, plus the one that ended the transmission.
  EXPECT_EQ(t->TimeOutErrors, 4);
  EXPECT_EQ(t->ErrorCount, 4);
  // The end gives the retries back, so the next transmission starts with all three.
  EXPECT_EQ(link.RetriesLeft, 3);
  EXPECT_EQ(link.K7()->NbEvt(), 0);  // the half record never reached the file
}

TEST_F(StatsTimerTest, HalfRecordIsDroppedAndTheRepeatedCopyTakenOnce) {
  StartDownload();
  const std::string frame = SunRecordFrame(1);
  Receive(frame.substr(0, 40));
  Tick(5);
  ASSERT_EQ(port->writes, Commands{"uT"});
  Receive(frame);
  // The repeated frame is accepted as a whole record and answered with "jT". Had the first 40
  // characters stayed in the buffer, they would have run into this copy.
  EXPECT_EQ(port->writes, (Commands{"uT", "jT"}));
  ASSERT_EQ(link.K7()->NbEvt(), 1);
  EXPECT_EQ(link.K7()->Events[0]->ErrorCode, 0);
  EXPECT_TRUE(link.K7()->Events[0]->Decoded);
  EXPECT_EQ(link.RetriesLeft, 3);  // a whole record gives the retries back
}

TEST_F(StatsTimerTest, ParameterBlockThatStopsHalfWayIsAskedAgain) {
  // 200 characters are enough for the link to count as connected, so the time-out applies although
  // the block is incomplete.
  Receive(kParamFrame.substr(0, 200));
  ASSERT_TRUE(link.Connected);
  Tick(4);
  EXPECT_TRUE(port->writes.empty());
  Tick();
  // In this phase the repeat is a request for the parameters, not the "uT" used for records.
  EXPECT_EQ(port->writes, Commands{"IBA7ST"});
  EXPECT_EQ(link.phase, tpWaitParams);
  Receive(kParamFrame);
  EXPECT_EQ(port->writes, (Commands{"IBA7ST", "HT"}));
  Receive(kTimeReply);
  EXPECT_EQ(port->writes.back(), "aT");
}

TEST_F(StatsTimerTest, MissingFirstClockReplyAsksTheTimeAgain) {
  Receive(kParamFrame);
  ASSERT_EQ(port->writes, Commands{"HT"});
  Tick(5);
  EXPECT_EQ(port->writes, (Commands{"HT", "HT"}));
  EXPECT_EQ(link.phase, tpWaitInstrumentDate);
  EXPECT_TRUE(view.MemoHas("TimrOut Error #1"));
  Receive(kTimeReply);
  EXPECT_EQ(port->writes.back(), "aT");
  EXPECT_EQ(link.phase, tpReceiveRecord);
}

// With no retries left, the first five silent seconds close the transmission instead of repeating
// a command.
TEST_F(StatsTimerTest, ClockProcedureEndsAtTheFirstTimeOut) {
  StartDownload();
  link.RetriesLeft = 0;  // as the end of the records leaves it
  Tick(5);
  EXPECT_FALSE(link.Connected);
  EXPECT_EQ(link.Transmissions[0]->EndStatus, TTransmission::esTimeOut);
}

TEST_F(StatsTimerTest, DataResetsTheCountAndNoTimeOutWhileATaskRunsOrWithoutLimit) {
  StartDownload();
  for (int i = 0; i < 12; ++i) {
    // Four seconds stay under the five-second limit each time. The 48 seconds in total would be
    // far beyond it if the characters did not restart the count.
    Tick(4);
    Receive(std::string(100, '\n'));
  }
  EXPECT_TRUE(port->writes.empty());

  StartBlockingTask();
  Tick(30);
  EXPECT_TRUE(port->writes.empty());
  EXPECT_TRUE(link.Connected);
  EXPECT_FALSE(view.MemoHas("Too bad connection."));
  link.ComTasks.EndCurrentTask();

  // A limit of zero turns the time-out off. The 20 seconds that follow also stay within the 30
  // that a link gets after a script, as SlowLinkTable shows, so the slow-link rule cannot end the
  // transmission either.
  link.InactivityLimit = 0;
  Tick(20);
  EXPECT_TRUE(port->writes.empty());
  EXPECT_TRUE(link.Connected);
}

TEST_F(StatsTimerTest, InactiveReplyCountsAndReportsButNeverReachesTheDownload) {
  StartDownload();
  link.InactiveReplyChkBxClick(true);
  // Characters that reach no handler: enough in the speed ring that the slow-link rule stays
  // out of these 25 seconds.
  Receive(std::string(100, '\n'));
  Tick(20);
  EXPECT_TRUE(port->writes.empty());
  EXPECT_TRUE(link.Connected);
  // The errors fall at seconds 5, 10 and 15. Second 20 reports the end without adding an error
  // line, and the count goes on at second 25.
  EXPECT_EQ(MemoLines("TimrOut Error #").size(), 3u);
  EXPECT_TRUE(view.MemoHas("End of the transmission."));
  Tick(5);
  EXPECT_EQ(MemoLines("TimrOut Error #").size(), 4u);  // they go on until unchecked
}

// Slow link -----------------------------------------------------------------------------------------

TEST_F(StatsTimerTest, SlowLinkTable) {
  struct TCase {
    const char* name;
    int scriptSeconds;   // a task holds the line this long first
    int charsPerSecond;  // then the instrument trickles
    int endsAt;          // second of the "Too bad connection." end; 0: never within 70 s
  };
  const TCase cases[] = {
      {"no task: judged once past twenty seconds, one character a second", 0, 1, 21},
      {"no task: three characters a second", 0, 3, 0},
      {"after a script, thirty seconds more", 25, 1, 55},
      {"after a script, sixty characters in thirty seconds", 25, 2, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TFakeView v;
    auto* p = new TFakePort;
    TZOLTLink l(std::unique_ptr<ISerialPort>(p), &v);
    // The fixture's clock drives this link too, although it is not passed in. The fixture's own
    // link is never ticked here.
    l.SmartSetTime = l.HardSetTime = false;
    l.ComTasks.ProcessTasks();
    p->Receive(kParamFrame);
    p->Receive(kTimeReply);
    if (c.scriptSeconds > 0) {
      l.ComTasks.Add(std::make_unique<TComTask>());
      l.ComTasks.ProcessTasks();
    }
    int endedAt = 0;
    for (int s = 1; s <= 70 && !endedAt; ++s) {
      // The script holds the line through tick 25 and ends just before tick 26. Thirty ticks
      // later, counting that one, is second 55, the end expected in the third case.
      if (s == c.scriptSeconds + 1 && c.scriptSeconds > 0) l.ComTasks.EndCurrentTask();
      // At least one character arrives each second, so the silence time-out never fires and an end
      // can only come from the slow-link rule.
      p->Receive(std::string(static_cast<size_t>(c.charsPerSecond), '\n'));
      clock.Advance(1000);
      l.DefaultTimerTimer();
      if (!l.Connected) endedAt = s;
    }
    EXPECT_EQ(endedAt, c.endsAt);
    if (c.endsAt) {
      EXPECT_TRUE(v.MemoHas("Too bad connection."));
      EXPECT_EQ(l.Transmissions[0]->EndStatus, TTransmission::esBad);
    }
  }
}

TEST_F(StatsTimerTest, TransmissionStartingBeforeTheNextTickCountsOnlyItsOwnCharacters) {
  // A busy transmission ends, and the instrument starts the next one within the same second.
  StartDownload();
  Receive(std::string(5000, '\n'));
  Tick();
  link.ForcedStop = true;
  link.StopTransBtnClick();
  ASSERT_FALSE(link.Connected);
  StartDownload();
  // The first second also holds the characters of the two opening frames. Running 35 seconds
  // pushes that slot out of the 30-slot ring, so every value left must be exactly 100.
  for (int s = 1; s <= 35; ++s) {
    Receive(std::string(100, '\n'));
    Tick();
    ASSERT_TRUE(link.Connected) << "second " << s;
  }
  EXPECT_FALSE(view.MemoHas("Too bad connection."));
  ASSERT_EQ(view.chart.size(), 30u);
  for (int32_t value : view.chart) EXPECT_EQ(value, 100);
}

// Panel -----------------------------------------------------------------------------------------------

TEST_F(StatsTimerTest, PanelShowsSpeedCharactersDurationAndChart) {
  // The ring keeps what the previous transmission left.
  for (int i = 0; i < TZOLTLink::kStatSlots; ++i) link.StatHistory[static_cast<size_t>(i)] = 100 + i;
  // The three ticks below write slots 5, 6 and 7, which makes slot 8 the oldest one.
  link.StatIndex = 5;
  StartDownload();
  Receive(std::string(120, '\n'));
  Tick();
  Receive(std::string(30, '\n'));
  Tick(2);
  const int chars = link.StatChars;
  // The speed is the whole-number average over the three seconds, not the count of the last one.
  EXPECT_EQ(view.speedText, std::to_string(chars / 3) + " Car./s");
  EXPECT_EQ(view.charsText, std::to_string(chars));
  EXPECT_EQ(view.durationText, "00:00:03");
  ASSERT_EQ(view.chart.size(), 30u);
  // Oldest first: the 27 slots of the previous transmission from slot 8 on, then this one's.
  EXPECT_EQ(view.chart[0], 108);
  // Slot 8 + 21 = 29 is the end of the ring. The next chart value comes from slot 0, and slot 4 is
  // the last old one.
  EXPECT_EQ(view.chart[21], 129);
  EXPECT_EQ(view.chart[22], 100);
  EXPECT_EQ(view.chart[26], 104);
  // The first slot holds the opening frames as well as the 120 characters, so it is worked out
  // from the total less the 30 of the next second.
  EXPECT_EQ(view.chart[27], chars - 30);
  EXPECT_EQ(view.chart[28], 30);
  EXPECT_EQ(view.chart[29], 0);
}

TEST_F(StatsTimerTest, ChartStaysEmptyWithoutCharactersAndHighestSpeedIsTheBestFiveSeconds) {
  StartDownload();
  Tick();  // takes the time reply's characters
  link.StatHistory.fill(0);
  Tick();
  EXPECT_TRUE(view.chart.empty());
  for (int s = 0; s < 10; ++s) {
    // Five seconds at 10 characters, then five at 60. One tick before the last, the newest five
    // slots hold 10 and four times 60, an average of 50, so 60 is reached only at the end.
    Receive(std::string(s < 5 ? 10 : 60, '\n'));
    Tick();
  }
  // The five newest slots at the last tick: 60 each.
  EXPECT_DOUBLE_EQ(link.Transmission->MaxSpeed, 60.0);
}

TEST_F(StatsTimerTest, LampGoesOutAfterTwoSilentSecondsAndOutsideATransmission) {
  StartDownload();
  Receive("\n");
  EXPECT_TRUE(view.led);
  Tick();
  EXPECT_TRUE(view.led);
  Tick();
  EXPECT_FALSE(view.led);
  Receive("\n");
  EXPECT_TRUE(view.led);
  link.ConnectBtnClick(false);
  // Lit by hand, so that the tick itself has to put the lamp out; without a transmission one tick
  // is enough.
  view.led = true;
  Tick();
  EXPECT_FALSE(view.led);
  EXPECT_EQ(link.StatLastChars, 0);
}

// Ring watchdog -------------------------------------------------------------------------------------

TEST_F(StatsTimerTest, RingWatchdogTable) {
  struct TCase {
    const char* name;
    int typeCom;
    bool echo;
    int silentSeconds;
    bool acts;
    std::string modemTasks;  // D: hang-up queued, I: initialisation queued
  };
  const TCase cases[] = {
      {"modem, 61 s", 0, false, 61, true, "DI"},
      {"modem, 60 s is not more than 60", 0, false, 60, false, ""},
      {"direct cable", 1, false, 61, true, ""},
      {"modem emulation", 0, true, 61, true, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TFakeView v;
    TZOLTLink l(std::make_unique<TFakePort>(), &v);
    std::string queued;
    l.QueueModemDisconnect = [&] { queued += "D"; };
    l.QueueModemInitialize = [&] { queued += "I"; };
    l.TypeCom = c.typeCom;
    l.DebugModemEchoOn = c.echo;
    l.RingCount = 2;
    l.LastRingTime = Now();
    // The phase and the stop request are set to values the watchdog must change, so the checks
    // below cannot pass on a new link's defaults.
    l.phase = tpWaitClock;
    l.StopRequest = true;
    // The whole wait passes in one step with a single timer call, so the rule has to compare times
    // and not count ticks.
    clock.Advance(c.silentSeconds * 1000);
    l.DefaultTimerTimer();
    EXPECT_EQ(v.MemoHas("RING without CONNECT !!!"), c.acts);
    EXPECT_EQ(l.RingCount, c.acts ? 0 : 2);
    // The hang-up must be queued before the initialisation. The cable and the emulated modem get
    // the same reset of the ring state but no modem task.
    EXPECT_EQ(queued, c.modemTasks);
    if (c.acts) {
      EXPECT_EQ(l.phase, tpWaitParams);
      EXPECT_FALSE(l.StopRequest);
    }
  }
}

}  // namespace
