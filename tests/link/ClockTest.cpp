// The instrument clock: reading its time replies, the decision of the clock check on a cable
// and on a modem link, and the dialogue of both corrections with a fake port and clock.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "K7Builder.h"
#include "LinkFakes.h"
#include "TestSupport.h"
#include "UInstrumentClock.h"
#include "UK7File.h"
#include "ZOLTLink.h"

namespace {

// A reply is a letter, the time and the date as DDMMYY. The rows with 'h' carry HHMMSS and the one
// with 'H' only HHMM, which gives zero seconds and clears the seconds flag. The two-digit year
// falls in 1990 to 2089: 90 is read as 1990 and 89 as 2089, so the two rows on either side of that
// turn must stay together.
TEST(InstrumentClock, ParsesTimeReplies) {
  struct TCase {
    const char* text;
    bool ok;
    bool seconds;
    TDateTime value;
  };
  const TCase cases[] = {
      {"h123456150323", true, true, DateTimeOf(2023, 3, 15, 12, 34, 56)},
      {"H1234150399", true, false, DateTimeOf(1999, 3, 15, 12, 34, 0)},
      {"h000000010190", true, true, DateTimeOf(1990, 1, 1, 0, 0, 0)},
      {"h000000010189", true, true, DateTimeOf(2089, 1, 1, 0, 0, 0)},
      {"h1234", false, false, 0},          // four digits only
      {"h123460150323", false, false, 0},  // second 60
      {"h123456151323", false, false, 0},  // month 13
      {"h253456150323", false, false, 0},  // hour 25
      {"h123456310223", false, false, 0},  // 31 February
      {"X123456150323", false, false, 0},
      {"", false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TDateTime value = 0;
    bool seconds = false;
    EXPECT_EQ(TryParseInstrumentDateTime(c.text, value, seconds), c.ok);
    // After a refused reply the two outputs are not checked, so callers can't count on what they
    // hold.
    if (!c.ok) continue;
    EXPECT_EQ(seconds, c.seconds);
    EXPECT_EQ(value, c.value);
  }
}

// The error is first brought 2 s nearer to zero on a modem, then compared with 3 s: 4.5 becomes
// 2.5 and is ok, while 6 becomes 4 and needs a correction. Smart steps are held to 63 s either way
// and hard ones to 7200 s. With both allowed, 100 s still goes to the smart step and 130 s to the
// hard one; with only smart allowed, larger errors also get a 63 s step.
TEST(InstrumentClock, DecisionTableOnCableAndModem) {
  using K = TClockDecision;
  struct TCase {
    // In seconds, positive when the instrument is behind the PC, so a positive correction moves it
    // forward.
    double error;
    bool modem, smart, hard;
    K::TKind kind;
    int correction;
    bool moreThan2Hours;
  };
  const TCase cases[] = {
      {2.9, false, true, false, K::ckOk, 0, false},
      {2.9, true, true, false, K::ckOk, 0, false},  // 0.9 s after the modem's 2 s
      {-2.9, false, true, true, K::ckOk, 0, false},
      {-5, false, true, false, K::ckSmart, -5, false},
      {3, false, true, true, K::ckSmart, 3, false},
      {100, false, true, false, K::ckSmart, 63, false},
      {100, false, true, true, K::ckSmart, 63, false},
      {-130, false, true, false, K::ckSmart, -63, false},
      {500, false, true, true, K::ckHard, 500, false},
      {-130, false, true, true, K::ckHard, -130, false},
      {10800, false, true, true, K::ckHard, 7200, true},
      {10800, false, true, false, K::ckSmart, 63, true},
      {6, true, false, true, K::ckNotPossible, 4, false},  // modem: hard only above 8 s
      {20, true, false, true, K::ckHard, 18, false},
      {20, false, false, false, K::ckNotPossible, 20, false},
      {4.5, true, true, true, K::ckOk, 0, false},
      // Decades apart (a reply of 2089 against a PC of 2019, of 1990 against one of 2060):
      // beyond an int's range, the sign still says which way to correct.
      {2.3e9, false, true, false, K::ckSmart, 63, true},
      {2.3e9, false, false, true, K::ckHard, 7200, true},
      {-2.3e9, false, true, false, K::ckSmart, -63, true},
      {-2.3e9, true, false, true, K::ckHard, -7200, true},
      {1.0e300, false, true, false, K::ckSmart, 63, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.error) + (c.modem ? " modem" : " cable"));
    const K d = DecideClockCorrection(c.error, c.modem, c.smart, c.hard);
    EXPECT_EQ(d.Kind, c.kind);
    // For ckOk the correction is not compared; the 0 in those rows only fills the column.
    if (c.kind != K::ckOk) EXPECT_EQ(d.Correction, c.correction);
    EXPECT_EQ(d.MoreThan2Hours, c.moreThan2Hours);
  }
}

TEST(InstrumentClock, CommandTexts) {
  // The step is one signed byte written as two hex digits, negative values in two's complement: -5
  // is 256 - 5 = 251, FB, and -63 is 193, C1.
  EXPECT_EQ(SmartTimeEcho(-5), "JFB000000010100");
  EXPECT_EQ(SmartTimeEcho(63), "J3F000000010100");
  EXPECT_EQ(SmartTimeEcho(-63), "JC1000000010100");
  // The 300 ms make the rounding visible: 12:00:02.300 goes up to 12:00:03. With a delay of 1.5 s
  // the lead is 3 s, so 12:00:03.300 goes up to 12:00:04. Delays are passed as fractions of a day,
  // hence the division by 86400.
  const TDateTime now = DateTimeOf(2023, 3, 15, 12, 0, 0, 300);
  // Two seconds ahead, rounded up to the whole second.
  EXPECT_EQ(HardSetTarget(now, 0.5 / 86400), DateTimeOf(2023, 3, 15, 12, 0, 3));
  // A sum that already falls on a whole second stays there and isn't pushed to the next one.
  EXPECT_EQ(HardSetTarget(DateTimeOf(2023, 3, 15, 12, 0, 0), 0), DateTimeOf(2023, 3, 15, 12, 0, 2));
  // Twice the reply delay when it is a second or more.
  EXPECT_EQ(HardSetTarget(now, 1.5 / 86400), DateTimeOf(2023, 3, 15, 12, 0, 4));
  EXPECT_EQ(InstrumentTimeDigits(DateTimeOf(2023, 3, 15, 12, 0, 3)), "120003150323");
  EXPECT_EQ(InstrumentTimeDigits(DateTimeOf(2023, 12, 31, 23, 59, 59)), "235959311223");
}

// The clock dialogue through the link --------------------------------------------------------------

const std::string kParamFrame = "\x02S0000000000" + k7::ToHex(k7::ParamBlock(1, "SP000123")) + "\x17";

std::string TimeFrame(const std::string& digits, char letter = 'h') {
  return std::string("\x02") + letter + digits + "\x17";
}

// Plays the instrument's side by hand: a test feeds frames to the port, moves the clock to create
// delays, then looks at the writes, the memo and the link's phase. The link owns the port through
// its unique_ptr, and the raw pointer kept here is valid only as long as the link. Members are
// built in declaration order, so port and view must stay above link, which takes both in its
// constructor.
class ClockDialogueTest : public ::testing::Test {
 protected:
  ClockDialogueTest() : port(new TFakePort), link(std::unique_ptr<ISerialPort>(port), &view) {
    link.ComTasks.ProcessTasks();
    link.TimeAccessCode = "4321";
  }

  // A transmission whose records are done: the clock check's "HT" is sent.
  void ReachClockCheck(int64_t replyDelayMs = 0) {
    port->Receive(kParamFrame);
    // The delay before this first time reply becomes the link's RoundTrip, which later steps of
    // the dialogue use.
    clock.Advance(replyDelayMs);
    port->Receive(TimeFrame("120000150323"));
    // The records are done: the last one is complete.
    link.CurrentEvent = nullptr;
    // Event and phase are set by hand so that no records have to be played; the handler call with
    // no bytes then makes the link take its next step.
    link.phase = tpEndOfData;
    port->writes.clear();
    link.DefaultReceiveHandler(&link, nullptr, 0);
    // A failed ASSERT leaves only this helper, and the calling test goes on. The writes were
    // cleared above so that "HT" must be the one command sent by this step.
    ASSERT_EQ(port->writes, std::vector<std::string>{"HT"});
    ASSERT_EQ(link.phase, tpWaitClock);
  }

  TFakeClock clock;  // UTC 15/03/2023 12:00:00
  TFakeView view;
  TFakePort* port;
  TZOLTLink link;
};

// The reply is taken as read halfway through the round trip: 400 ms of delay adds 200 ms to the
// 12:00:00 received.
TEST_F(ClockDialogueTest, FirstReadIsStoredWithTheReplyDelay) {
  port->Receive(kParamFrame);
  clock.Advance(400);
  port->Receive(TimeFrame("120000150323"));
  EXPECT_EQ(link.RoundTrip, 400 / MSecsPerDay);
  EXPECT_NEAR((link.K7()->InstrumentTime - DateTimeOf(2023, 3, 15, 12, 0, 0)) * 86400, 0.2, 1e-6);
  EXPECT_EQ(link.K7()->PCTime, clock.NowUTC());
  EXPECT_EQ(link.TimeRequestSent, 0);
}

// A bad first reply costs only the clock value: InstrumentTime stays 0 and the transmission
// continues with its next command.
TEST_F(ClockDialogueTest, UnreadableFirstReadStoresNoClock) {
  port->Receive(kParamFrame);
  port->Receive(TimeFrame("1234"));
  EXPECT_TRUE(view.MemoHas("ERROR: Date 'h1234' has bad format !"));
  EXPECT_EQ(link.K7()->InstrumentTime, 0);
  EXPECT_EQ(port->writes.back(), "aT");
}

TEST_F(ClockDialogueTest, SmartCorrectionOfAnInstrumentAhead) {
  link.SmartSetTime = true;
  ReachClockCheck();
  port->Receive(TimeFrame("120005150323"));
  EXPECT_TRUE(view.MemoHas("The instrument time error is -5\xB7seconds "));
  EXPECT_TRUE(view.MemoHas("Smart correction intrument time of -5\xB7seconds "));
  EXPECT_EQ(port->writes.back(), "JFB000000010100T");
  EXPECT_EQ(link.phase, tpWaitTimeEcho);
  // The echo must repeat the command without its closing T; only then does the link read the time
  // again.
  port->Receive("\x02JFB000000010100\x17");
  EXPECT_EQ(port->writes.back(), "HT");
  EXPECT_EQ(link.phase, tpTimeSync);
  const int64_t before = clock.MonotonicMs();
  clock.Advance(100);
  port->Receive(TimeFrame("120000150323"));
  // One second later, another "HT"; its delay is measured from when it left.
  EXPECT_EQ(port->writes.back(), "HT");
  // The test moves the clock by just 100 ms; the other 1000 pass inside the Receive call, while
  // the link waits before its second "HT".
  EXPECT_GE(port->writeTimes.back() - before, 1100);
  EXPECT_EQ(link.RoundTrip, 100 / MSecsPerDay);
  clock.Advance(100);
  port->Receive(TimeFrame("120001150323"));
  EXPECT_EQ(link.RoundTrip, 100 / MSecsPerDay);
  EXPECT_TRUE(view.MemoHas("New instrument date : 15/03/2023 12:00:01"));
  const std::vector<std::string> tail(port->writes.end() - 2, port->writes.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"ZT", "Z"}));
  EXPECT_FALSE(link.Connected);
}

// Both corrections are on, and an error of 500 s selects the hard one. The time is announced in
// advance with the R command, and the "HT" that follows the echo is timed to reach the instrument
// at the target, so it leaves early by half the 0.3 s round trip.
TEST_F(ClockDialogueTest, HardSettingWaitsForTheTargetLessHalfTheDelay) {
  link.SmartSetTime = true;
  link.HardSetTime = true;
  link.ShowRSDialog = true;
  ReachClockCheck(300);
  clock.Advance(300);
  port->Receive(TimeFrame("115140150323"));  // 500 s behind
  EXPECT_TRUE(view.MemoHas("The instrument time error is 500\xB7seconds "));
  // Now 12:00:00.600 UTC: two seconds ahead is 12:00:02.600, rounded up to 12:00:03.
  EXPECT_EQ(port->writes.back(), "R4321120003150323T");
  EXPECT_TRUE(view.MemoHas("Update instrument's time at : 15/03/2023 12:00:03"));
  EXPECT_EQ(link.TimeSetTarget, DateTimeOf(2023, 3, 15, 12, 0, 3));
  // The code never reaches the memo.
  for (const auto& line : view.memo) EXPECT_EQ(line.find("4321"), std::string::npos) << line;

  clock.Advance(300);
  // The echo carries the digits of the target but not the access code that was sent before them.
  // It arrives at 12:00:00.900, so the link still has to wait until 12:00:02.850 within this call.
  port->Receive("\x02R120003150323\x17");
  EXPECT_TRUE(view.MemoHas("Waiting for synchronization 12:00:02..."));
  ASSERT_EQ(port->writes.back(), "HT");
  // "HT" left at the target less half the delay (0.15 s), to the millisecond.
  const double sentUtc =
      DateTimeOf(2023, 3, 15, 12, 0, 0) + static_cast<double>(port->writeTimes.back()) / MSecsPerDay;
  const double w = DateTimeOf(2023, 3, 15, 12, 0, 3) - 0.15 / 86400;
  // The tolerance is in days, about 0.09 ms, and absorbs the rounding of date arithmetic in
  // doubles; the next check allows at most 2 ms of lateness.
  EXPECT_GE(sentUtc, w - 1e-9);
  EXPECT_LT((sentUtc - w) * 86400, 0.002);
  EXPECT_EQ(link.phase, tpTimeSync);
}

// One differing digit in the echo, FA for FB, is enough: the link reports both texts and
// disconnects.
TEST_F(ClockDialogueTest, WrongEchoEndsTheTransmission) {
  link.SmartSetTime = true;
  ReachClockCheck();
  port->Receive(TimeFrame("120005150323"));
  port->Receive("\x02JFA000000010100\x17");
  EXPECT_TRUE(
      view.MemoHas("ERROR: Error during time update\xB7:\xB7"
                   "expected\xB7'JFB000000010100' received 'JFA000000010100'"));
  EXPECT_FALSE(link.Connected);
}

TEST_F(ClockDialogueTest, ClockCheckOutcomes) {
  struct TCase {
    const char* name;
    // 0 makes the row a modem transmission, started explicitly below; the other rows use 1.
    int typeCom;
    bool smart, hard;
    std::string reply;
    std::string memo;
    std::string command;  // the last command sent after the reply
  };
  const TCase cases[] = {
      {"2.9 s behind is ok", 1, true, false, TimeFrame("115958150323"), "Time of the instrument is ok", "Z"},
      {"no seconds", 1, true, true, TimeFrame("1200150323", 'H'),
       "Can't remote change time of this instrument", "Z"},
      {"unreadable", 1, true, true, TimeFrame("12"), "Can't remote change time of this instrument", "Z"},
      {"100 s behind, hard off", 1, true, false, TimeFrame("115820150323"),
       "Smart correction intrument time of 63\xB7seconds ", "J3F000000010100T"},
      {"3 hours behind, hard off", 1, true, false, TimeFrame("090000150323"),
       "The intrument time error is more than 2 hours", "J3F000000010100T"},
      {"modem, hard only, 6 s off", 0, false, true, TimeFrame("115954150323"), "Time update is not possible",
       "Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TFakeView caseView;
    auto* casePort = new TFakePort;
    // Each row gets its own link, port and view, so no phase or memo text carries over. The view
    // is declared before the link that points to it and so outlives it.
    TZOLTLink caseLink(std::unique_ptr<ISerialPort>(casePort), &caseView);
    caseLink.TypeCom = c.typeCom;
    caseLink.SmartSetTime = c.smart;
    caseLink.HardSetTime = c.hard;
    caseLink.ComTasks.ProcessTasks();
    if (c.typeCom == 0) caseLink.StartModemTransmission(9600);
    casePort->Receive(kParamFrame);
    casePort->Receive(TimeFrame("120000150323"));
    caseLink.CurrentEvent = nullptr;
    caseLink.phase = tpEndOfData;
    caseLink.DefaultReceiveHandler(&caseLink, nullptr, 0);
    ASSERT_EQ(caseLink.phase, tpWaitClock);
    casePort->Receive(c.reply);
    EXPECT_TRUE(caseView.MemoHas(c.memo));
    EXPECT_EQ(casePort->writes.back(), c.command);
  }
}

// A delay of 40 s is not taken as the line's round trip, and the earlier 300 ms remain in force.
// Half of 40 s would shift the reading by 20 s, and a clock that agrees with the PC would then
// look wrong.
TEST_F(ClockDialogueTest, LongReplyDelayIsNotKept) {
  link.SmartSetTime = true;
  ReachClockCheck(300);
  clock.Advance(40000);
  port->Receive(TimeFrame("120040150323"));
  EXPECT_EQ(link.RoundTrip, 300 / MSecsPerDay);
  EXPECT_TRUE(view.MemoHas("Time of the instrument is ok"));
}

TEST_F(ClockDialogueTest, HardSettingWithoutAccessCodeIsNotSent) {
  link.TimeAccessCode.clear();
  // With smart off and an error of 500 s, the hard setting is the only correction left, so the
  // empty code decides the outcome: the last command is "Z".
  link.SmartSetTime = false;
  link.HardSetTime = true;
  ReachClockCheck();
  port->Receive(TimeFrame("115140150323"));
  // The line says where the code is set.
  EXPECT_TRUE(view.MemoHas("ERROR: The access code of the clock setting is not set: give it in General setup, "
                           "page \"Communication\", beside \"Enable direct update of time\"."));
  EXPECT_TRUE(view.MemoHas("Time update is not possible"));
  EXPECT_EQ(port->writes.back(), "Z");
}

}  // namespace
