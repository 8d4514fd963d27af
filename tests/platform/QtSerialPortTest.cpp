// The QSerialPort backend on a pseudo-terminal: writes leave at once, received data is
// drained also when it came during a nested event loop, and a vanished device ends the link.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <string>
#include <vector>

#include "QtSerialPort.h"
#include "TestSupport.h"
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

// The lock file of the port, left by another user: the port stays closed, and the notice names
// the file, its owner and whether its process runs; the file stays where it is, also for root.
// The user's own lock of a process that is gone is cleared and the port opens; the port held by
// another program of the user is only "in use" (nothing for a notice).
TEST(QtSerialPort, ALockFileLeftBehindIsNamedWithItsOwnerAndProcess) {
  App();
  TPty pty;
  ASSERT_FALSE(pty.path.empty());
  const std::string lock = SerialLockFilePath(pty.path);
  ASSERT_FALSE(lock.empty());
  ASSERT_NE(lock.find("LCK.."), std::string::npos);
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const struct {
    const char* what;
    unsigned owner;
    long pid;
    bool opens;
    std::vector<std::string> said;  // empty: no notice
  } cases[] = {
      {"another user's, process gone",
       kOtherUid,
       gone,
       false,
       {"belongs to another user, uid 12345", "no longer runs"}},
      {"another user's, process running",
       kOtherUid,
       1,
       false,
       {"belongs to another user", "process 1, which still runs"}},
      {"the user's own, process gone", ::geteuid(), gone, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    char text[16];
    std::snprintf(text, sizeof text, "%10ld\n", c.pid);
    WriteFile(lock, text);
    ASSERT_EQ(::chown(lock.c_str(), c.owner, c.owner), 0);
    TQtSerialPort port;
    port.SetPortName(pty.path);
    std::string error;
    EXPECT_EQ(port.Open(error), c.opens) << error;
    if (!c.opens) {
      EXPECT_EQ(error, pty.path + " is in use by another program");
      EXPECT_EQ(ReadFile(lock), text);  // left in place
    }
    const std::string notice = port.OpenNotice();
    if (c.said.empty()) EXPECT_EQ(notice, "");
    for (const std::string& part : c.said) EXPECT_NE(notice.find(part), std::string::npos) << notice;
    if (!c.said.empty()) EXPECT_NE(notice.find(lock), std::string::npos) << notice;
    port.Close();
    ::unlink(lock.c_str());
  }
  // Another user's link in the lock file's place keeps the port closed as well: it is named.
  PlantLink("/dev/null", lock, kOtherUid);
  {
    TQtSerialPort port;
    port.SetPortName(pty.path);
    std::string error;
    EXPECT_FALSE(port.Open(error));
    const std::string notice = port.OpenNotice();
    EXPECT_NE(notice.find(lock), std::string::npos) << notice;
    EXPECT_NE(notice.find("another user, uid 12345"), std::string::npos) << notice;
    EXPECT_NE(notice.find("is a link"), std::string::npos) << notice;
  }
  ::unlink(lock.c_str());
  // The port held by another program of the user (here another port object): in use, no notice.
  TQtSerialPort first, second;
  first.SetPortName(pty.path);
  second.SetPortName(pty.path);
  std::string error;
  ASSERT_TRUE(first.Open(error)) << error;
  EXPECT_FALSE(second.Open(error));
  EXPECT_EQ(error, pty.path + " is in use by another program");
  EXPECT_EQ(second.OpenNotice(), "");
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
