/*
 * Tests the updater's single-instance rule with real processes, its start without a display, and
 * the choice of the folder that holds its locks. The first two tests share one lock name with the
 * started program, so each depends on the other having let the lock go. In one the test process
 * itself is the first instance; in the other both instances are child processes, watched by
 * probing the lock. The folder test calls the choosing function directly on folders it rebuilds
 * for each case.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "TNamedLock.h"
#include "TestSupport.h"
#include "USingleInstance.h"

extern char** environ;

namespace {

const char* const LockName = "QuarnUpgMutex";

// Returns -1 when the program cannot be spawned; otherwise the caller has to end and reap the
// child. The platform setting is made in this process's own environment, which the child receives
// through environ, and it stays set afterwards.
pid_t StartUpdater() {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const char* argv[] = {QUARNUPG_PROGRAM, nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, QUARNUPG_PROGRAM, nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
  return pid;
}

// Waits (generously: the machine may be loaded) until the updater holds its lock, or ends.
bool WaitUntilHolding(pid_t pid) {
  // 600 rounds with a 50 ms sleep give the updater at least 30 seconds.
  for (int i = 0; i < 600; ++i) {
    int status;
    // This also reaps an ended child, so after false for this reason the pid must not be signalled
    // or waited for again.
    if (waitpid(pid, &status, WNOHANG) == pid) return false;
    TNamedLock probe(LockName);
    // A refused probe means that somebody else holds the lock. A probe that gets it must release
    // it before the sleep, or it would itself keep the updater out.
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
  // An exit status keeps only the low 8 bits, so -1 arrives as 255.
  EXPECT_EQ(second.exitCode, 255) << second.err;  // -1
  // The callback is counted while this thread handles events, so they are pumped here, for at
  // least 3 seconds if nothing comes.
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
  // SIGKILL cannot be caught, so the first instance gets no chance to clean up; the wait then
  // makes sure it is gone before the next start.
  kill(first, SIGKILL);
  int status;
  waitpid(first, &status, 0);

  const pid_t next = StartUpdater();
  ASSERT_GT(next, 0);
  EXPECT_TRUE(WaitUntilHolding(next));
  // It stays up as the one instance and is raised by a later start.
  EXPECT_EQ(RunProgram({QUARNUPG_PROGRAM}).exitCode, 255);
  // With WNOHANG, 0 means that the child is still running.
  EXPECT_EQ(waitpid(next, &status, WNOHANG), 0);
  kill(next, SIGTERM);
  waitpid(next, &status, 0);
}

// Started without a display to show its window on (none named, or one that cannot be
// reached): said in words and a plain failure status, never the windowing library's abort.
TEST(ProgramStart, WithoutADisplaySaysSoAndFails) {
  TTempDir dir;
  const std::vector<std::string> runs[] = {
      {QUARNUPG_PROGRAM},
      {QUARNUPG_PROGRAM, "/RUN"},
      {"/usr/bin/env", "DISPLAY=:4093", QUARNUPG_PROGRAM},
  };
  for (const auto& argv : runs) {
    SCOPED_TRACE(argv.front() + " " + argv.back());
    const TProgramResult r = RunProgram(argv, dir.Path());
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("QUARN Update needs a display to show its window"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Reinstalling"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Could not load the Qt platform plugin"), std::string::npos) << r.err;
  }
}

}  // namespace

namespace {

TEST(LockFolder, AFolderThatAnotherUserTookFirstIsPassedOverForAPrivateOne) {
  namespace fs = std::filesystem;
  TTempDir dir;
  const std::string runtime = dir / "runtime", tmp = dir / "tmp", cache = dir / "cache";
  const std::string shared = tmp + "/quarn-" + std::to_string(::getuid()),
                    own = cache + "/QUARN Ovrance/locks";
  struct Case {
    std::string what;
    std::function<void()> plant;
    std::string runtimeDir, expected;
    bool notice;
  };
  const Case cases[] = {
      {"the runtime folder", [] {}, runtime, runtime + "/quarn", false},
      {"no runtime folder: the shared one", [] {}, "", shared, false},
      {"a file in place of the runtime's: the shared one", [&] { WriteFile(runtime + "/quarn", "x"); },
       runtime, shared, false},
      {"another user's folder",
       [&] {
         fs::create_directories(shared);
         ASSERT_EQ(::chown(shared.c_str(), 65534, 65534), 0);
       },
       "", own, true},
      {"a folder anybody may write",
       [&] { fs::create_directories(shared), fs::permissions(shared, fs::perms::all); }, "", own, true},
      {"a link",
       [&] {
         fs::create_directories(dir / "elsewhere"), fs::create_directory_symlink(dir / "elsewhere", shared);
       },
       "", own, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The cache folder is removed but not made again, so the cases that end there also show that
    // its missing parents get created.
    for (const std::string& f : {runtime, tmp, cache}) fs::remove_all(f);
    for (const std::string& f : {runtime, tmp}) fs::create_directories(f);
    if (::getuid() != 0 && c.what == "another user's folder") continue;  // only root can give a folder away
    c.plant();
    std::string notice;
    EXPECT_EQ(TNamedLock::ChooseLockFolder(c.runtimeDir, tmp, cache, &notice), c.expected);
    EXPECT_EQ(!notice.empty(), c.notice) << notice;
    // The notice has to name the folder that was passed over, not just be there.
    if (c.notice) EXPECT_NE(notice.find(shared), std::string::npos);
    // Every process of the user comes to the same folder, private to the user.
    EXPECT_EQ(TNamedLock::ChooseLockFolder(c.runtimeDir, tmp, cache), c.expected);
    struct stat st;
    // lstat does not follow a link, so a link to a private folder would fail the next check.
    ASSERT_EQ(::lstat(c.expected.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask 077 covers the group's and others' bits: 0700 leaves 0, while 0750 would leave 050.
    EXPECT_EQ(st.st_mode & 077, 0u);
  }
}

}  // namespace
