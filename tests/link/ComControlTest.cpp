// The handheld's request engine against a fake port, ticked by hand: the frames it writes,
// the parsing of replies (noise, split checksums, a missing STX), the resend and time-out,
// and the replies that must never be taken for the next request's (late, duplicate).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LinkFakes.h"
#include "UComControl.h"

namespace {

std::string Frame(const std::string& text) {
  const std::string frame = "\x02" + text + "\x03";
  return frame + TComControl::ComputeFrameChecksum(frame);
}

class ComControlTest : public ::testing::Test {
 protected:
  ComControlTest() : engine(port) {
    std::string error;
    port.Open(error);
    engine.OnResult = [this](int32_t result) {
      results.push_back(result);
      replies.push_back(engine.Reply);
      if (next.empty()) return;
      engine.SetFrameCommand(next.front());
      next.erase(next.begin());
      engine.SendFrame();
    };
  }
  void Ask(const std::string& command) {
    engine.SetFrameCommand(command);
    ASSERT_TRUE(engine.SendFrame());
  }
  void Receive(const std::string& bytes) {
    engine.ReceiveFrameData(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  }
  void Ticks(int n) {
    for (int i = 0; i < n; ++i) engine.TimerTick();
  }

  TFakePort port;
  TComControl engine;
  std::vector<int32_t> results;
  std::vector<std::string> replies;
  std::vector<std::string> next;  // requests the callback sends in turn
};

TEST(ComControlChecksum, XorOfTheFrameAsTwoUpperCaseDigits) {
  struct Case {
    const char* text;
    const char* sum;
  } cases[] = {{"RC", "10"}, {"GR000a0000", "45"}, {"3", "32"}, {"12", "02"}};
  for (const Case& c : cases)
    EXPECT_EQ(TComControl::ComputeFrameChecksum("\x02" + std::string(c.text) + "\x03"), c.sum) << c.text;
  TFakePort closed;
  TComControl engine(closed);
  EXPECT_EQ(ComControl, &engine);
  engine.SetFrameCommand("RC");
  EXPECT_FALSE(engine.SendFrame());
  EXPECT_FALSE(engine.Pending);
  EXPECT_TRUE(closed.writes.empty());
}

TEST_F(ComControlTest, RequestFrameAndRepliesWithNoiseSplitChecksumsAndAMissingStx) {
  Ask("RC");
  EXPECT_EQ(port.writes, std::vector<std::string>{"\x02RC\x03" "10"});
  // Noise before the STX is dropped; the checksum comes in two more blocks.
  const std::string reply = Frame("3");
  Receive("x#" + reply.substr(0, reply.size() - 2));
  Receive(reply.substr(reply.size() - 2, 1));
  EXPECT_TRUE(results.empty());
  Receive(reply.substr(reply.size() - 1));
  EXPECT_EQ(results, std::vector<int32_t>{ccReplyOK});
  EXPECT_EQ(replies.back(), "3");
  EXPECT_FALSE(engine.Pending);

  // Lower-case digits do not match. (A request waits for a quiet tick after any input.)
  Ticks(2);
  Ask("GR000a0000");
  std::string lower = Frame("Z");  // checksum 5B
  ASSERT_EQ(lower.substr(lower.size() - 2), "5B");
  lower.back() = 'b';
  Receive(lower);
  EXPECT_EQ(results.back(), ccBadChecksum);

  // A first reply without its STX is taken as if it had one.
  Ticks(2);
  Ask("RC");
  const std::string noStx = Frame("12").substr(1);
  Receive(noStx);
  EXPECT_EQ(results.back(), ccReplyOK);
  EXPECT_EQ(replies.back(), "12");
  // Nothing pending: a reply is ignored.
  Receive(Frame("99"));
  EXPECT_EQ(results.size(), 3u);
  // A request asked while bytes are still coming waits for a quiet tick.
  Ask("RC");
  EXPECT_EQ(port.writes.size(), 3u);
  Receive(Frame("99"));  // the tail of something earlier: dropped
  Ticks(1);
  EXPECT_EQ(port.writes.size(), 3u);
  Ticks(1);
  ASSERT_EQ(port.writes.size(), 4u);
  Receive(Frame("7"));
  EXPECT_EQ(replies.back(), "7");
  EXPECT_EQ(results.size(), 4u);
}

TEST_F(ComControlTest, SilenceIsAskedOnceMoreAndReportedAtTheTwentySixthTick) {
  Ask("RC");
  Ticks(12);
  EXPECT_EQ(port.writes.size(), 1u);
  Ticks(1);
  EXPECT_EQ(port.writes.size(), 2u);
  EXPECT_EQ(port.writes[1], port.writes[0]);
  Ticks(12);
  EXPECT_TRUE(results.empty());
  Ticks(1);
  EXPECT_EQ(results, std::vector<int32_t>{ccNoReply});
  Ticks(30);
  EXPECT_EQ(results.size(), 1u);
  EXPECT_EQ(port.writes.size(), 2u);

  // A port that closed before the resend: no reply, at once.
  Ask("RC");
  port.Close();
  Ticks(13);
  EXPECT_EQ(results.back(), ccNoReply);
  EXPECT_EQ(port.writes.size(), 3u);
}

// A reply that is all its block holds, to a request written once, lets the callback's next
// request go out at once, with no tick in between: the line's time is the import's time.
TEST_F(ComControlTest, TheCallbacksNextRequestGoesAtOnceWhenTheReplyWasAllTheLineOwed) {
  next = {"GR00000000", "GR00000001", "GR00000002"};
  Ask("RC");
  Receive(Frame("3"));
  ASSERT_EQ(port.writes.size(), 2u);
  EXPECT_EQ(port.writes[1], Frame("GR00000000"));
  // A reply in three blocks: the request follows its last checksum digit.
  const std::string reply = Frame("B0");
  Receive(reply.substr(0, 3));
  Receive(reply.substr(3, reply.size() - 4));
  EXPECT_EQ(port.writes.size(), 2u);
  Receive(reply.substr(reply.size() - 1));
  ASSERT_EQ(port.writes.size(), 3u);
  EXPECT_EQ(port.writes[2], Frame("GR00000001"));
  // A bad checksum is reported at once too; the next request follows it.
  std::string bad = Frame("B1");
  bad.back() = bad.back() == '0' ? '1' : '0';
  Receive(bad);
  ASSERT_EQ(port.writes.size(), 4u);
  EXPECT_EQ(results, (std::vector<int32_t>{ccReplyOK, ccReplyOK, ccBadChecksum}));
  EXPECT_EQ(replies, (std::vector<std::string>{"3", "B0", "B1"}));
  // Its countdown starts when it is written.
  Ticks(25);
  EXPECT_EQ(results.size(), 3u);
  Ticks(1);
  EXPECT_EQ(results.back(), ccNoReply);
}

// Bytes after a reply in its block (a duplicate of it, noise): the next request waits for a
// whole quiet tick, so copies that come meanwhile find nothing to answer.
TEST_F(ComControlTest, TheCallbacksNextRequestGetsItsOwnReplyAndDuplicatesAreIgnored) {
  next = {"GR00000000", "GR00000001", "GR00000002"};
  Ask("RC");
  // The reply and a duplicate of it in one block, then more copies a little later.
  Receive(Frame("2") + Frame("2"));
  EXPECT_EQ(results, std::vector<int32_t>{ccReplyOK});
  EXPECT_TRUE(engine.Pending);
  Receive(Frame("2"));
  Ticks(1);
  Receive(Frame("2"));  // still before the request is on the line
  Ticks(1);
  EXPECT_EQ(port.writes.size(), 1u);
  Ticks(1);  // a whole tick of silence: the request goes out
  ASSERT_EQ(port.writes.size(), 2u);
  EXPECT_EQ(port.writes[1], Frame("GR00000000"));
  // One stray byte behind the reply is enough to wait.
  Receive(Frame("AA") + "x");
  EXPECT_EQ(port.writes.size(), 2u);
  Ticks(2);
  ASSERT_EQ(port.writes.size(), 3u);
  EXPECT_EQ(port.writes[2], Frame("GR00000001"));
  Receive(Frame("BB"));
  EXPECT_EQ(port.writes.size(), 4u);
  EXPECT_EQ(replies, (std::vector<std::string>{"2", "AA", "BB"}));
  EXPECT_EQ(results, (std::vector<int32_t>{ccReplyOK, ccReplyOK, ccReplyOK}));
}

TEST_F(ComControlTest, ALateReplyToTheFirstCopyNeverShiftsTheReplies) {
  next = {"GR00000001"};
  Ask("GR00000000");
  Ticks(13);  // silence: the request is sent again
  ASSERT_EQ(port.writes.size(), 2u);
  Receive(Frame("B0"));  // the late answer to the first copy
  EXPECT_EQ(replies, std::vector<std::string>{"B0"});
  // The answer to the second copy is still owed: the next request waits for it.
  Ticks(5);
  EXPECT_EQ(port.writes.size(), 2u);
  Receive(Frame("B0"));
  Ticks(2);
  ASSERT_EQ(port.writes.size(), 3u);
  EXPECT_EQ(port.writes[2], Frame("GR00000001"));
  Receive(Frame("B1"));
  EXPECT_EQ(replies, (std::vector<std::string>{"B0", "B1"}));

  // When the first copy was lost, the next request goes out after one time-out.
  next = {"RC"};
  Ticks(2);
  Ask("GR00000002");
  Ticks(13);
  Receive(Frame("B2"));
  Ticks(12);
  EXPECT_EQ(port.writes.size(), 5u);
  Ticks(1);
  ASSERT_EQ(port.writes.size(), 6u);
  EXPECT_EQ(port.writes[5], Frame("RC"));
}

}  // namespace
