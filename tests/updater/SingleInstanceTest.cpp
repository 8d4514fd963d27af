#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <thread>

#include "TNamedLock.h"
#include "TestSupport.h"
#include "USingleInstance.h"

extern char** environ;

namespace {

const char* const LockName = "QuarnUpgMutex";

pid_t StartUpdater() {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const char* argv[] = {QUARNUPG_PROGRAM, nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, QUARNUPG_PROGRAM, nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
  return pid;
}

// Waits (generously: the machine may be loaded) until the updater holds its lock, or ends.
bool WaitUntilHolding(pid_t pid) {
  for (int i = 0; i < 600; ++i) {
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) return false;
    TNamedLock probe(LockName);
    if (!probe.TryAcquire()) return true;
    probe.Release();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(SingleInstance, ASecondStartRaisesTheFirstAndEndsWithMinusOne) {
  TSingleInstance first(LockName);
  ASSERT_TRUE(first.Acquire());
  int raised = 0;
  first.Listen([&] { ++raised; });

  const TProgramResult second = RunProgram({QUARNUPG_PROGRAM});
  EXPECT_EQ(second.exitCode, 255) << second.err;  // -1
  for (int i = 0; i < 300 && raised == 0; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(raised, 1);
}

TEST(SingleInstance, AKilledFirstInstanceLeavesNothingThatBlocksTheNext) {
  const pid_t first = StartUpdater();
  ASSERT_GT(first, 0);
  ASSERT_TRUE(WaitUntilHolding(first)) << "the updater did not start";
  EXPECT_EQ(RunProgram({QUARNUPG_PROGRAM}).exitCode, 255);
  kill(first, SIGKILL);
  int status;
  waitpid(first, &status, 0);

  const pid_t next = StartUpdater();
  ASSERT_GT(next, 0);
  EXPECT_TRUE(WaitUntilHolding(next));
  // It stays up as the one instance and is raised by a later start.
  EXPECT_EQ(RunProgram({QUARNUPG_PROGRAM}).exitCode, 255);
  EXPECT_EQ(waitpid(next, &status, WNOHANG), 0);
  kill(next, SIGTERM);
  waitpid(next, &status, 0);
}

}  // namespace
