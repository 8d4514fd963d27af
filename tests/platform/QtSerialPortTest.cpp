// The QSerialPort backend on a pseudo-terminal: writes leave at once, received data is
// drained also when it came during a nested event loop, and a vanished device ends the link.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <string>
#include <vector>

#include "QtSerialPort.h"
#include "UUtils.h"

namespace {

QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "test_platform";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app =
      QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
  return *app;
}

// A pseudo-terminal whose master side the test plays, as the instrument would.
class TPty {
 public:
  TPty() {
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
    path = name;
    termios tio{};
    ::tcgetattr(slave, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave, TCSANOW, &tio);
  }
  ~TPty() { Close(); }
  void Close() {
    if (slave >= 0) ::close(slave);
    if (master >= 0) ::close(master);
    slave = master = -1;
  }
  void Send(const std::string& bytes) const {
    ASSERT_EQ(::write(master, bytes.data(), bytes.size()), (ssize_t)bytes.size());
  }
  // What the master side can read within `timeoutMs`.
  std::string Read(int timeoutMs) const {
    std::string out;
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return out;
    char buffer[256];
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n > 0) out.assign(buffer, static_cast<size_t>(n));
    return out;
  }
  int master = -1;
  int slave = -1;
  std::string path;
};

// Runs the event loop until `done` holds or the generous limit passes.
template <class F>
bool ProcessUntil(F done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

class QtSerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    ASSERT_FALSE(pty.path.empty());
    port.SetPortName(pty.path);
    port.SetBaudRate(1200);
    std::string error;
    ASSERT_TRUE(port.Open(error)) << error;  // DTR and RTS are refused by a pseudo-terminal
  }

  TPty pty;
  TQtSerialPort port;
};

TEST_F(QtSerialPortTest, WriteLeavesWithoutTheEventLoop) {
  EXPECT_EQ(port.Write(reinterpret_cast<const unsigned char*>("HT"), 2), 2);
  EXPECT_EQ(port.Port().bytesToWrite(), 0);
  EXPECT_EQ(pty.Read(2000), "HT");
}

// The pause of the end commands counts from the moment "ZT" has left the port: nothing of
// it is held back when the drain returns, "Z" is written no earlier than 100 ms later, and
// the far end gets "ZT" whole before "Z". Measured on the writing side and read without a
// racing reader thread: a late wake-up can only lengthen what is measured, never shorten it.
TEST_F(QtSerialPortTest, PauseAfterADrainedWriteSeparatesTheCommands) {
  using Clock = std::chrono::steady_clock;
  port.Write(reinterpret_cast<const unsigned char*>("ZT"), 2);
  port.Drain();
  const Clock::time_point drained = Clock::now();
  EXPECT_EQ(port.Port().bytesToWrite(), 0);
  Delay(100, false);
  const Clock::time_point sent = Clock::now();
  std::string first;
  while (first.size() < 2) {
    const std::string chunk = pty.Read(5000);
    if (chunk.empty()) break;
    first += chunk;
  }
  EXPECT_EQ(first, "ZT");  // all of it, and nothing more, before "Z" is written
  port.Write(reinterpret_cast<const unsigned char*>("Z"), 1);
  EXPECT_EQ(pty.Read(5000), "Z");
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(sent - drained).count(), 100);
}

TEST_F(QtSerialPortTest, ReceivedBlocksReachTheCallback) {
  std::string received;
  port.SetOnReceive(
      [&](const unsigned char* d, int c) { received.append(reinterpret_cast<const char*>(d), c); });
  pty.Send(std::string("\x02S12\x17\xb0", 6));
  EXPECT_TRUE(ProcessUntil([&] { return received.size() >= 6; }));
  EXPECT_EQ(received, std::string("\x02S12\x17\xb0", 6));
}

// A handler that waits with event processing (the clock procedure does) must not strand the
// data that arrives meanwhile: Qt does not signal again while the first signal is handled.
TEST_F(QtSerialPortTest, DataArrivingDuringANestedEventLoopIsDeliveredAfterTheHandler) {
  std::vector<std::string> blocks;
  int depth = 0, deepest = 0;
  port.SetOnReceive([&](const unsigned char* d, int c) {
    deepest = std::max(deepest, ++depth);
    blocks.emplace_back(reinterpret_cast<const char*>(d), c);
    if (blocks.size() == 1) {
      pty.Send("cd");
      QElapsedTimer timer;
      timer.start();
      while (timer.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    --depth;
  });
  pty.Send("ab");
  EXPECT_TRUE(ProcessUntil([&] { return blocks.size() >= 2; }));
  EXPECT_EQ(blocks, (std::vector<std::string>{"ab", "cd"}));
  EXPECT_EQ(deepest, 1);
}

TEST_F(QtSerialPortTest, VanishedDeviceEndsTheLinkOnce) {
  std::vector<std::string> reasons;
  port.SetOnLinkLost([&](const std::string& reason) { reasons.push_back(reason); });
  pty.Close();
  EXPECT_TRUE(ProcessUntil([&] { return !reasons.empty(); }));
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < 200) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(reasons.size(), 1u);
  EXPECT_FALSE(port.IsOpen());
}

TEST(QtSerialPort, MissingDeviceSaysSo) {
  App();
  TQtSerialPort port;
  port.SetPortName("/dev/zolt-no-such-port");
  std::string error;
  EXPECT_FALSE(port.Open(error));
  EXPECT_EQ(error, "/dev/zolt-no-such-port does not exist");
  EXPECT_FALSE(port.IsOpen());
}

}  // namespace
