// The link end to end on a pseudo-terminal against the simulated instrument, with the real
// clock: the pause between the end commands, replies that come late, in pieces or damaged,
// and an instrument that goes away.
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "LinkFakes.h"
#include "TestSupport.h"
#include "SimInstrument.h"
#include "UPosixSerialPort.h"
#include "UUtils.h"
#include "ZOLTLink.h"

namespace {

const std::string kTimeReply = "\x02h120000150324\x17";

class PtyLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim->Ok()) << sim->Error();
    port = new TPosixSerialPort;
    link = std::make_unique<TZOLTLink>(std::unique_ptr<ISerialPort>(port), &view);
    link->RS232().SetPortName(sim->PortPath());
    link->RS232().SetBaudRate(1200);
    link->ConnectBtnClick(true);
    ASSERT_TRUE(port->IsOpen()) << (view.memo.empty() ? "" : view.memo.back());
    // A task's reply handler collects what the instrument sends.
    auto task = std::make_unique<TComTask>();
    task->OnReply = [this](void*, const unsigned char* b, int c) {
      received.append(reinterpret_cast<const char*>(b), static_cast<size_t>(c));
    };
    link->ComTasks.Add(std::move(task));
    link->ComTasks.ProcessTasks();
  }

  // Polls the port until `size` bytes came in or the generous time limit passed.
  bool ReceiveAtLeast(size_t size) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (received.size() < size && std::chrono::steady_clock::now() < limit) port->Poll(50);
    return received.size() >= size;
  }

  std::unique_ptr<sim::TSimInstrument> sim = std::make_unique<sim::TSimInstrument>();
  TFakeView view;
  TPosixSerialPort* port = nullptr;  // owned by the link
  std::unique_ptr<TZOLTLink> link;
  std::string received;
};

TEST_F(PtyLinkTest, EndCommandsReachTheInstrumentAtLeast90msApart) {
  // The simulator stamps a command when its thread reads it; on a loaded machine that thread
  // may be late for one of them. A missing pause shows in every attempt, a late reader in
  // one at most, so the best of three attempts decides.
  int64_t bestGap = 0;
  for (int attempt = 0; attempt < 3 && bestGap < 90; ++attempt) {
    const size_t before = sim->Commands().size();
    link->SendEndCommands();
    ASSERT_TRUE(sim->WaitForCommands(before + 2, 10000));
    const auto commands = sim->Commands();
    ASSERT_EQ(commands.size(), before + 2);
    EXPECT_EQ(commands[before].text, "ZT");
    EXPECT_EQ(commands[before + 1].text, "Z");
    bestGap = std::max(bestGap, commands[before + 1].atMs - commands[before].atMs);
  }
  EXPECT_GE(bestGap, 90);
}

TEST_F(PtyLinkTest, TableReplyArrivesWhole) {
  sim->SetReply("HT", kTimeReply);
  link->SendToInstrument("HT");
  ASSERT_TRUE(ReceiveAtLeast(kTimeReply.size()));
  EXPECT_EQ(received, kTimeReply);
}

TEST_F(PtyLinkTest, DelayedAndSplitRepliesArriveWholeAndNotBeforeTheirTime) {
  sim->SetReply("HT", kTimeReply, sim::TReplyShape{.delayMs = 150, .pieces = 3, .pieceGapMs = 60});
  const int64_t sent = sim::SteadyMs();
  link->SendToInstrument("HT");
  ASSERT_TRUE(ReceiveAtLeast(kTimeReply.size()));
  EXPECT_GE(sim::SteadyMs() - sent, 150 + 2 * 60);
  EXPECT_EQ(received, kTimeReply);
}

TEST_F(PtyLinkTest, DamagedReplyChangesOneByteOnce) {
  sim->SetReply("HT", kTimeReply);
  sim->ShapeNextReply("HT", sim::TReplyShape{.damageAt = 1, .damageXor = 0x20});
  link->SendToInstrument("HT");
  ASSERT_TRUE(ReceiveAtLeast(kTimeReply.size()));
  EXPECT_EQ(received, "\x02H120000150324\x17");
  received.clear();
  link->SendToInstrument("HT");
  ASSERT_TRUE(ReceiveAtLeast(kTimeReply.size()));
  EXPECT_EQ(received, kTimeReply);
}

TEST_F(PtyLinkTest, UnaskedBlockIsTracedAndPassedOn) {
  link->ShowRSDialog = true;
  sim->Send("\x02S12\x17");
  ASSERT_TRUE(ReceiveAtLeast(5));
  EXPECT_EQ(received, "\x02S12\x17");
  EXPECT_EQ(view.memo.back(), "-REC- " + BytesToText(std::string("\x02S12\x17"), false));
}

TEST_F(PtyLinkTest, InstrumentThatGoesAwayEndsTheLink) {
  sim.reset();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (port->IsOpen() && std::chrono::steady_clock::now() < limit) port->Poll(50);
  EXPECT_FALSE(port->IsOpen());
  EXPECT_FALSE(link->ConnectBtnDown);
  ASSERT_FALSE(view.memo.empty());
  EXPECT_EQ(view.memo.back().rfind("ERROR: ", 0), 0u) << view.memo.back();
}

// The simulator on its own, through a plain port: how it cuts what it receives into commands.
class SimInstrument : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    port.SetPortName(sim.PortPath());
    std::string error;
    ASSERT_TRUE(port.Open(error)) << error;
  }
  sim::TSimInstrument sim;
  TPosixSerialPort port;
};

TEST_F(SimInstrument, CutsCommandsAndSetsJunkAside) {
  const std::string bytes = "xxHTjTZR4321120000150324TIBA7ST";
  port.Write(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  ASSERT_TRUE(sim.WaitForCommands(5, 10000));
  std::vector<std::string> texts;
  for (const auto& c : sim.Commands()) texts.push_back(c.text);
  // "Z" followed by "R" is the one-letter end command, not the start of "ZT".
  EXPECT_EQ(texts, (std::vector<std::string>{"HT", "jT", "Z", "R4321120000150324T", "IBA7ST"}));
  EXPECT_EQ(sim.Junk(), "xx");
}

TEST_F(SimInstrument, LoneZIsTakenOnceNothingFollows) {
  port.Write(reinterpret_cast<const unsigned char*>("Z"), 1);
  ASSERT_TRUE(sim.WaitForCommands(1, 10000));
  EXPECT_EQ(sim.Commands()[0].text, "Z");
}

TEST(PosixSerialPort, MissingDeviceSaysSo) {
  TPosixSerialPort port;
  port.SetPortName("/dev/zolt-no-such-port");
  std::string error;
  EXPECT_FALSE(port.Open(error));
  EXPECT_EQ(error, "/dev/zolt-no-such-port does not exist");
  port.SetPortName("ttyZOLTnone");
  EXPECT_FALSE(port.Open(error));
  EXPECT_EQ(error, "/dev/ttyZOLTnone does not exist");
}

TEST(PosixSerialPort, FileThatIsNotATerminalIsRefused) {
  TPosixSerialPort port;
  port.SetPortName("/dev/null");
  std::string error;
  EXPECT_FALSE(port.Open(error));
  EXPECT_EQ(error, "/dev/null is not a serial device");
  EXPECT_FALSE(port.IsOpen());
}

}  // namespace

namespace {

// The simulator's own help: its options and the line faults it can simulate.
TEST(SimProgram, HelpListsTheOptionsAndTheLineFaults) {
  const TProgramResult r = RunProgram({std::string(ZOLT_BIN_DIR) + "/../tools/zolt_sim", "--help"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  for (const char* option : {"--k7", "--records", "--repeat", "--wrap", "--split", "--crlf", "--noise", "--silent"})
    EXPECT_NE(r.out.find(option), std::string::npos) << option << "\n" << r.out;
  const TProgramResult wrong = RunProgram({std::string(ZOLT_BIN_DIR) + "/../tools/zolt_sim", "--bogus"});
  EXPECT_EQ(wrong.exitCode, 2);
  EXPECT_NE(wrong.err.find("--wrap"), std::string::npos);
}

}  // namespace
