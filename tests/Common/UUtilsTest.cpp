#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "AtomicFile.h"
#include "IniFiles.h"
#include "TestSupport.h"
#include "UTextCodec.h"
#include "UUtils.h"

namespace {

TEST(AddBackslash, Cases) {
  EXPECT_EQ(AddBackslash(""), "");
  EXPECT_EQ(AddBackslash("/"), "/");
  EXPECT_EQ(AddBackslash("/data"), "/data/");
  EXPECT_EQ(AddBackslash("/data/"), "/data/");
}

struct SplitCase {
  const char* text;
  unsigned options;
  bool trim;
  std::vector<std::string> expected;
};

TEST(SplitString, Table) {
  const SplitCase cases[] = {
      {"a,,b", 0, false, {"a", "", "b"}},
      {"a,,b", soIgnoreRuns, false, {"a", "b"}},
      {"a,", 0, false, {"a"}},
      {",a", 0, false, {"", "a"}},
      {",,a,,", soIgnoreRuns, false, {"a"}},
      {"", 0, false, {}},
      {"   ", 0, true, {""}},
      {" a , b ", 0, true, {"a", "b"}},
      {" a , b ", 0, false, {" a ", " b "}},
      {"\"x,y\"", 0, false, {"\"x", "y\""}},
      {"a\tb", 0, true, {"a\tb"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitString(c.text, ',', c.options, c.trim), c.expected) << c.text;
}

TEST(Strings, RemoveCharTrimAndCase) {
  EXPECT_EQ(RemoveChar("\"Sun\" \"x\"", '"'), "Sun x");
  EXPECT_EQ(Trim("\t a b \r\n"), "a b");
  EXPECT_EQ(Trim(std::string("\xB0x\xB0")), "\xB0x\xB0");  // bytes above 0x7F are not blanks
  EXPECT_EQ(UpperCase("abc\xE9"), "ABC\xE9");
  EXPECT_TRUE(SameText("Config", "CONFIG"));
  EXPECT_FALSE(SameText("Config", "CONFIGS"));
}

TEST(ListFiles, EmptyFolderTextGivesNoList) { EXPECT_FALSE(ListFiles("", "*.so", 0).has_value()); }

TEST(ListFiles, MatchesWithoutCaseRegularFilesSorted) {
  TTempDir dir;
  WriteFile(dir / "b.SO", "");
  WriteFile(dir / "a.so", "");
  WriteFile(dir / "c.txt", "");
  ::mkdir((dir / "d.so").c_str(), 0755);
  auto files = ListFiles(dir.Path(), "*.so", 0);
  ASSERT_TRUE(files.has_value());
  EXPECT_EQ(*files, (TStringList{"a.so", "b.SO"}));
  auto dirs = ListFiles(dir.Path(), "*", faDirectory);
  EXPECT_EQ(*dirs, (TStringList{"d.so"}));
  EXPECT_TRUE(ListFiles(dir / "missing", "*", 0)->empty());
}

TEST(MatchesMask, Table) {
  EXPECT_TRUE(MatchesMask("Plug.DLL", "*.dll"));
  EXPECT_TRUE(MatchesMask("a.k7", "?.K7"));
  EXPECT_FALSE(MatchesMask("ab.k7", "?.K7"));
  EXPECT_TRUE(MatchesMask("x.tar.gz", "*.gz"));
  EXPECT_FALSE(MatchesMask("x.so.1", "*.so"));
  EXPECT_TRUE(MatchesMask("", "*"));
}

TEST(AppendLineToFile, AppendsWithAndWithoutStamp) {
  TTempDir dir;
  TFakeClock clock;
  clock.localOffsetHours = 0;
  TDateTime t;
  ASSERT_TRUE(TryEncodeDateTime(2007, 3, 25, 8, 5, 9, 0, t));
  clock.SetUTC(t);
  const std::string file = dir / "log.txt";
  ASSERT_TRUE(AppendLineToFile(file, "first", false));
  ASSERT_TRUE(AppendLineToFile(file, "", false));
  ASSERT_TRUE(AppendLineToFile(file, "x", true));
  EXPECT_EQ(ReadFile(file), "first\r\n\r\n25/03/2007,08:05:09,x\r\n");
}

TEST(AppendLineToFile, GivesUpWhileAnotherHolderLocksTheFile) {
  TTempDir dir;
  TFakeClock clock;  // the 20 ms waits run on the fake clock
  const std::string file = dir / "held.log";
  WriteFile(file, "old\r\n");
  int fd = ::open(file.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  const int64_t before = clock.MonotonicMs();
  EXPECT_FALSE(AppendLineToFile(file, "new", false));
  EXPECT_GE(clock.MonotonicMs() - before, 14 * 20);
  ::close(fd);
  EXPECT_EQ(ReadFile(file), "old\r\n");
  EXPECT_TRUE(AppendLineToFile(file, "new", false));
  EXPECT_EQ(ReadFile(file), "old\r\nnew\r\n");
}

// A file that cannot be opened at all (its folder missing, a file where its folder should
// be, a folder in its place) fails at once: only another holder's lock is waited for. A
// script's record file that is lost must not hold every line of the script back.
TEST(AppendLineToFile, UnwritableFolderFailsWithoutWaiting) {
  TTempDir dir;
  TFakeClock clock;
  WriteFile(dir / "file", "x");
  std::filesystem::create_directory(dir / "folder");
  for (const std::string& name : {std::string("/nonexistent-folder/x.log"), dir / "missing/x.log",
                                  dir / "file/x.log", dir / "folder"}) {
    SCOPED_TRACE(name);
    const int64_t before = clock.MonotonicMs();
    EXPECT_FALSE(AppendLineToFile(name, "x", false));
    EXPECT_EQ(clock.MonotonicMs(), before);
  }
}

TEST(BytesToText, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {std::string("\x02" "AB\x17", 4), "|02|AB|17|"},
      {"100%", "100%%"},
      {"|", "|7C|"},
      {std::string("A\x7F" "B", 3), "A|7F|B"},
      {std::string("\x80\xB0", 2), "|80|B0|"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(BytesToText(in, false), out);
  EXPECT_EQ(BytesToText("AB", true), "|41|42|");
}

TEST(Hex, Conversions) {
  EXPECT_EQ(HexByteToInt("7"), 0);
  EXPECT_EQ(HexByteToInt("ff"), 255);
  EXPECT_EQ(HexByteToInt("A0x"), 0xA0);
  EXPECT_EQ(HexWordToInt("9ABCD"), 0x9ABC);
  EXPECT_EQ(HexWordToInt("a"), 10);
  EXPECT_EQ(HexWordToInt(""), 0);
  EXPECT_EQ(HexDigitValue('f'), 15);
  EXPECT_EQ(HexDigitValue('7'), 7);
  EXPECT_EQ(HexDigitChar(11), 'B');
  EXPECT_EQ(ByteToHex(0x0F), "0F");
}

TEST(Year2To4, Table) {
  EXPECT_EQ(Year2To4(0), 2000);
  EXPECT_EQ(Year2To4(80), 2080);
  EXPECT_EQ(Year2To4(81), 1981);
  EXPECT_EQ(Year2To4(99), 1999);
  EXPECT_EQ(Year2To4(100), 100);
  EXPECT_EQ(Year2To4(2007), 2007);
}

TEST(Delay, ProcessesMessagesOnlyWhenAsked) {
  TFakeClock clock;
  int calls = 0;
  SetProcessMessagesHook([&](int) { ++calls; });
  Delay(0, true);
  EXPECT_EQ(calls, 0);
  const int64_t start = clock.MonotonicMs();
  Delay(100, true);
  EXPECT_GE(clock.MonotonicMs() - start, 100);
  EXPECT_GT(calls, 0);
  const int before = calls;
  Delay(100, false);
  EXPECT_EQ(calls, before);
  SetProcessMessagesHook(nullptr);
}

// A clock read in the last microsecond of a millisecond: a wait counted in whole
// milliseconds would end one millisecond short.
TEST(Delay, NeverEndsEarlyWhenStartedLateInAMillisecond) {
  struct TFineClock : TFakeClock {
    int64_t us = 999;
    int64_t MonotonicMs() override { return us / 1000; }
    int64_t MonotonicUs() override { return us; }
    void SleepMs(unsigned ms) override { us += int64_t{ms} * 1000; }
  } clock;
  for (bool processMessages : {false, true}) {
    const int64_t start = clock.us;
    Delay(100, processMessages);
    EXPECT_GE(clock.us - start, 100000) << processMessages;
    clock.us += 998;  // late in a millisecond again
  }
}

TEST(MessageBoxes, GoThroughTheNotifier) {
  TRecordingNotifier n;
  n.answers = {mrYes, mrNo};
  ShowWarning("w");
  ShowInfo("i");
  EXPECT_TRUE(AskYesNo("q1"));
  EXPECT_EQ(AskYesNoCancel("q2"), mrNo);
  EXPECT_EQ(AskYesNoCancel("q3"), mrCancel);
  ASSERT_EQ(n.boxes.size(), 5u);
  EXPECT_EQ(n.Texts("warning"), std::vector<std::string>{"w"});
  EXPECT_EQ(n.boxes[3].kind, "yesnocancel");
}

TEST(RegisterFileType, WritesMimeTypeAndDesktopEntry) {
  ASSERT_TRUE(RegisterFileType(".k7", "/opt/zolt/zolt", 0));
  const std::string data = std::getenv("XDG_DATA_HOME");
  const std::string desktop = ReadFile(data + "/applications/zolt-k7.desktop");
  EXPECT_NE(desktop.find("Exec=\"/opt/zolt/zolt\" %f"), std::string::npos);
  EXPECT_NE(desktop.find("MimeType=application/x-zolt-k7;"), std::string::npos);
  // Started in its own folder, the program finds the definition files beside it.
  EXPECT_NE(desktop.find("\nPath=/opt/zolt/\n"), std::string::npos) << desktop;
  EXPECT_NE(ReadFile(data + "/mime/packages/zolt-k7.xml").find("*.k7"), std::string::npos);
  EXPECT_FALSE(RegisterFileType("../x", "/opt/zolt/zolt", 0));
}

// An environment variable set for one test, then back.
class TScopedEnv {
 public:
  TScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    had_ = std::getenv(name) != nullptr;
    ::setenv(name, value.c_str(), 1);
  }
  ~TScopedEnv() {
    if (had_)
      ::setenv(name_, previous_.c_str(), 1);
    else
      ::unsetenv(name_);
  }
  TScopedEnv(const TScopedEnv&) = delete;
  TScopedEnv& operator=(const TScopedEnv&) = delete;

 private:
  const char* name_;
  std::string previous_;
  bool had_ = false;
};

// Inode and modification time: a database written again is another file.
std::pair<ino_t, int64_t> Identity(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {0, -1};
  return {st.st_ino, static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// The desktop reads the databases made from the two files, never the files: a new user's
// first start makes ".k7" files of the project's type, opened with the program, in a data
// folder where nothing was before; a start that finds the files and their databases as they
// should be runs no tool.
TEST(RegisterFileType, RefreshesTheUsersMimeAndDesktopDatabases) {
  TTempDir dir;
  const std::string data = dir / "data";
  TScopedEnv dataHome("XDG_DATA_HOME", data);
  // The desktop passes over an entry whose program is not there.
  const std::string program = dir / "zolt";
  WriteFile(program, "#!/bin/sh\n");
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  std::string problem;
  ASSERT_TRUE(RegisterFileType(".k7", program, 0, &problem)) << problem;
  EXPECT_NE(ReadFile(data + "/mime/globs2").find(":application/x-zolt-k7:*.k7"), std::string::npos);
  EXPECT_NE(ReadFile(data + "/applications/mimeinfo.cache").find("application/x-zolt-k7=zolt-k7.desktop;"),
            std::string::npos);

  // What the desktop answers, before the system's own data folder or after it.
  const std::string gio = "/usr/bin/gio";
  if (::access(gio.c_str(), X_OK) == 0) {
    const std::string file = dir / "SITE0101.K7";
    WriteFile(file, std::string(300, '\x5a'));
    for (const std::string dirs : {"XDG_DATA_DIRS=/usr/share", "XDG_DATA_DIRS=/usr/local/share:/usr/share"}) {
      const TProgramResult type = RunProgram(
          {"/usr/bin/env", "XDG_DATA_HOME=" + data, dirs, gio, "info", "-a", "standard::content-type", file});
      EXPECT_NE(type.out.find("standard::content-type: application/x-zolt-k7"), std::string::npos)
          << type.out;
    }
    const TProgramResult opener =
        RunProgram({"/usr/bin/env", "XDG_DATA_HOME=" + data, gio, "mime", "application/x-zolt-k7"});
    const std::string first = opener.out.substr(0, opener.out.find('\n'));
    EXPECT_EQ(first.rfind("Default application for ", 0), 0u) << opener.out;
    // The quotes around the type follow the locale.
    EXPECT_NE(first.find("application/x-zolt-k7"), std::string::npos) << opener.out;
    const std::string entry = ": zolt-k7.desktop";
    EXPECT_TRUE(first.size() > entry.size() &&
                first.compare(first.size() - entry.size(), entry.size(), entry) == 0)
        << opener.out;
  }

  // Unchanged files and databases newer than them: nothing runs again.
  const auto mimeBefore = Identity(data + "/mime/mime.cache");
  const auto entryBefore = Identity(data + "/applications/mimeinfo.cache");
  ASSERT_TRUE(RegisterFileType(".k7", program, 0, &problem)) << problem;
  EXPECT_EQ(Identity(data + "/mime/mime.cache"), mimeBefore);
  EXPECT_EQ(Identity(data + "/applications/mimeinfo.cache"), entryBefore);

  // Another program path changes the entry: only its database is made again.
  ASSERT_TRUE(RegisterFileType(".k7", dir / "other/zolt", 0, &problem)) << problem;
  EXPECT_EQ(Identity(data + "/mime/mime.cache"), mimeBefore);
  EXPECT_NE(Identity(data + "/applications/mimeinfo.cache"), entryBefore);

  // Files an earlier start wrote without a database beside them: the databases are made.
  for (const char* product : {"/mime/mime.cache", "/mime/globs2", "/applications/mimeinfo.cache"})
    ASSERT_EQ(::unlink((data + product).c_str()), 0);
  ASSERT_TRUE(RegisterFileType(".k7", dir / "other/zolt", 0, &problem)) << problem;
  EXPECT_NE(ReadFile(data + "/mime/globs2").find(":application/x-zolt-k7:*.k7"), std::string::npos);
  EXPECT_NE(ReadFile(data + "/applications/mimeinfo.cache").find("zolt-k7.desktop"), std::string::npos);
}

// Without the tools the files are still written, and the failure names what could not run.
TEST(RegisterFileType, ToolsThatCannotRunAreSaid) {
  TTempDir dir;
  const std::string data = dir / "data";
  ASSERT_EQ(::mkdir((dir / "bin").c_str(), 0755), 0);
  TScopedEnv dataHome("XDG_DATA_HOME", data);
  TScopedEnv path("PATH", dir / "bin");
  std::string problem;
  EXPECT_FALSE(RegisterFileType(".k7", "/opt/zolt/zolt", 0, &problem));
  EXPECT_NE(problem.find("update-mime-database " + data + "/mime: it cannot be started"), std::string::npos)
      << problem;
  EXPECT_NE(problem.find("update-desktop-database " + data + "/applications: it cannot be started"),
            std::string::npos)
      << problem;
  EXPECT_TRUE(FileExists(data + "/mime/packages/zolt-k7.xml"));
  EXPECT_TRUE(FileExists(data + "/applications/zolt-k7.desktop"));
}

// A program that fails or hangs: its status, or the time-out that stopped its whole group.
TEST(RunProgramAndWait, SaysHowTheProgramEnded) {
  std::string why;
  EXPECT_TRUE(RunProgramAndWait({"true"}, 5000, &why)) << why;
  EXPECT_FALSE(RunProgramAndWait({"false"}, 5000, &why));
  EXPECT_EQ(why, "it ended with status 1");
  EXPECT_FALSE(RunProgramAndWait({"sleep", "30"}, 100, &why));
  EXPECT_EQ(why, "it did not end within 100 ms and was stopped");
  EXPECT_FALSE(RunProgramAndWait({"no-such-program-here"}, 100, &why));
  EXPECT_EQ(why.rfind("it cannot be started", 0), 0u) << why;
}

// The program's output goes to /dev/null, never into ours.
TEST(RunProgramAndWait, KeepsTheProgramsOutputOutOfOurs) {
  std::string why;
  bool ran = false;
  const std::string out = StandardOutputOf([&] {
    ran = RunProgramAndWait({"sh", "-c", "echo ran"}, 5000, &why);
  });
  EXPECT_TRUE(ran) << why;
  EXPECT_EQ(out, "");
}

TEST(AtomicFile, ReplacesAndKeepsOldFileOnFailure) {
  TTempDir dir;
  const std::string file = dir / "doc.txt";
  std::string error;
  ASSERT_TRUE(WriteFileAtomic(file, "one", &error)) << error;
  ASSERT_TRUE(WriteFileAtomic(file, "two", &error)) << error;
  EXPECT_EQ(ReadFile(file), "two");
  EXPECT_FALSE(WriteFileAtomic(dir / "missing/doc.txt", "x", &error));
  EXPECT_FALSE(error.empty());
  // A folder standing where the file should be: the rename fails, no temporary file stays.
  ::mkdir((dir / "taken").c_str(), 0755);
  WriteFile(dir / "taken/inner", "keep");
  EXPECT_FALSE(WriteFileAtomic(dir / "taken", "x", &error));
  EXPECT_EQ(ListFiles(dir.Path(), ".*", 0)->size(), 0u);
}

// Two names are the same when they show the same text, with case: the comparison agrees
// with the texts themselves for names in Windows-1252, UTF-8, broken UTF-8 and with marks.
TEST(SameShownText, AgreesWithTheTextsShown) {
  const std::string names[] = {"",
                               "SUN",
                               "sun",
                               "SUNI",
                               "\xC9T\xC9",
                               "\xC3\x89T\xC3\x89",
                               "\xC3\x89T\xC9",
                               "\xC3\x89T\xC3\xA9",
                               "\xC3",
                               "\xC3\x83",
                               "\xC3\x83\xC2\x89",
                               "\xEF\xBB\xBFSUN",
                               "SUN\xEF\xBB\xBF",
                               "\xED\xA0\x80",
                               "\x80",
                               "\xE2\x82\xAC",
                               "\xC3\x89T"};
  for (const std::string& a : names)
    for (const std::string& b : names)
      EXPECT_EQ(SameShownText(a, b), ShownText(a) == ShownText(b)) << a << " / " << b;
  EXPECT_TRUE(SameShownText("\xC9T\xC9", "\xC3\x89T\xC3\x89"));
  EXPECT_TRUE(SameShownText("\x80", "\xE2\x82\xAC"));  // the euro sign
  EXPECT_FALSE(SameShownText("\xC3\x89T", "\xC3\x89T\xC9"));
  EXPECT_FALSE(SameShownText("sun", "SUN"));
}

// Only a name that is not there is a missing file; whatever is there but cannot be looked at
// or read fails and says why, and a pipe in the file's place is not waited on.
TEST(ReadFileIfThere, OnlyANameThatIsNotThereIsMissing) {
  TTempDir dir;
  const unsigned user = AccessTestUser();
  LetOthersSearch(dir);
  WriteFile(dir / "plain", "text");
  ::mkdir((dir / "folder").c_str(), 0755);
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
  ::mkdir((dir / "closed").c_str(), 0700);
  WriteFile(dir / "closed/inside", "text");
  WriteFile(dir / "secret", "text");
  for (const char* name : {"closed", "closed/inside", "secret"})
    ASSERT_EQ(::chown((dir / name).c_str(), user, static_cast<gid_t>(-1)), 0);
  ASSERT_EQ(::chmod((dir / "closed").c_str(), 0600), 0);  // cannot be searched
  ASSERT_EQ(::chmod((dir / "secret").c_str(), 0200), 0);
  const struct {
    std::string name;
    TFileRead result;
    std::string why;
  } cases[] = {
      {"plain", TFileRead::Read, ""},
      {"none", TFileRead::Missing, ""},
      {"none/inside", TFileRead::Missing, ""},
      {"plain/inside", TFileRead::Missing, ""},  // a file where the path needs a folder
      {"folder", TFileRead::Failed, "it is a folder, not a regular file"},
      {"pipe", TFileRead::Failed, "it is a named pipe, not a regular file"},
      {"closed/inside", TFileRead::Failed, "Permission denied"},
      {"closed/none", TFileRead::Failed, "Permission denied"},
      {"secret", TFileRead::Failed, "Permission denied"},
  };
  TFileAccessAs as(user);
  for (const auto& c : cases) {
    std::string bytes = "before", why;
    EXPECT_EQ(ReadFileIfThere(dir / c.name, bytes, &why), c.result) << c.name;
    EXPECT_EQ(why, c.why) << c.name;
    EXPECT_EQ(bytes, c.result == TFileRead::Read ? "text" : "before") << c.name;
  }
}

TEST(AtomicFile, RefusesProtectedFilesAndWritesThroughLinks) {
  TTempDir dir, shared;
  std::string error;
  // A protected file keeps its bytes and its mode; the error says why.
  const std::string locked = dir / "locked.txt";
  WriteFile(locked, "old");
  ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
  EXPECT_FALSE(WriteFileAtomic(locked, "new", &error));
  EXPECT_NE(error.find("locked.txt"), std::string::npos) << error;
  EXPECT_EQ(ReadFile(locked), "old");
  struct stat st {};
  ASSERT_EQ(::stat(locked.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);

  // A link to a table of a shared folder: the target takes the bytes, the link stays.
  const std::string target = shared / "table.NSU";
  WriteFile(target, "line 1\n");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  const std::string link = dir / "table.NSU";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  ASSERT_TRUE(WriteFileAtomic(link, "line 1\nline 2\n", &error)) << error;
  EXPECT_EQ(ReadFile(target), "line 1\nline 2\n");
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // A relative link that leads through another, and one whose target does not exist yet.
  ASSERT_EQ(::symlink("table.NSU", (dir / "again").c_str()), 0);
  ASSERT_TRUE(WriteFileAtomic(dir / "again", "three", &error)) << error;
  EXPECT_EQ(ReadFile(target), "three");
  ASSERT_EQ(::symlink((shared / "new.NSU").c_str(), (dir / "dangling").c_str()), 0);
  ASSERT_TRUE(WriteFileAtomic(dir / "dangling", "fresh", &error)) << error;
  EXPECT_EQ(ReadFile(shared / "new.NSU"), "fresh");
  ASSERT_EQ(::lstat((dir / "dangling").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // A loop of links fails without writing anything.
  ASSERT_EQ(::symlink("loop2", (dir / "loop1").c_str()), 0);
  ASSERT_EQ(::symlink("loop1", (dir / "loop2").c_str()), 0);
  EXPECT_FALSE(WriteFileAtomic(dir / "loop1", "x", &error));
}

// A link at a save's destination is followed only when its owner is the user, root, or the
// owner of what it leads to, in any folder: another user's link to a file of the user is never
// written through, be it in a shared sticky folder, in a folder that user made (as a
// "Calibration" folder made first in /tmp) or in any folder he may write. Each link on the way
// is judged, at the end of the path or inside it. Every writer goes through this: whole saves,
// appended logs, lock files.
TEST(AtomicFile, LinksPlantedByAnotherUserAreNotFollowed) {
  TTempDir dir;
  const std::string priv = dir / "private", victim = priv + "/victim.txt";
  ASSERT_EQ(::mkdir(priv.c_str(), 0755), 0);
  const std::string shared = MakeStickyFolder(dir / "shared");
  const std::string open = dir / "open";  // world-writable, not sticky
  ASSERT_EQ(::mkdir(open.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  const std::string ownedShared = MakeStickyFolder(dir / "owned");  // a sticky folder of another user
  ASSERT_EQ(::chown(ownedShared.c_str(), kOtherUid, kOtherUid), 0);
  const std::string his = dir / "his";  // a folder another user made, open to all
  ASSERT_EQ(::mkdir(his.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(his.c_str(), 0777), 0);
  ASSERT_EQ(::chown(his.c_str(), kOtherUid, kOtherUid), 0);
  const unsigned me = ::geteuid();

  struct Case {
    const char* what;
    std::vector<std::tuple<std::string, std::string, unsigned>> links;  // target, link, owner
    std::string written;                                                // the path written
    bool followed;
  };
  const std::vector<Case> cases = {
      {"another user's link in a sticky folder",
       {{victim, shared + "/site.NSU", kOtherUid}},
       shared + "/site.NSU",
       false},
      {"the user's own link there", {{victim, shared + "/mine.NSU", me}}, shared + "/mine.NSU", true},
      {"a link of the sticky folder's owner",
       {{victim, ownedShared + "/site.NSU", kOtherUid}},
       ownedShared + "/site.NSU",
       false},
      {"a link in a folder that is not sticky",
       {{victim, open + "/site.NSU", kOtherUid}},
       open + "/site.NSU",
       false},
      {"a link in the folder another user made",
       {{victim, his + "/calibr1.cal", kOtherUid}},
       his + "/calibr1.cal",
       false},
      {"another user's link as a folder of the path, outside shared folders",
       {{priv, his + "/folder", kOtherUid}},
       his + "/folder/victim.txt",
       false},
      {"the user's relative link leading to another user's",
       {{"planted", shared + "/first", me}, {victim, shared + "/planted", kOtherUid}},
       shared + "/first",
       false},
      {"a private link leading to another user's",
       {{victim, shared + "/planted2", kOtherUid}, {shared + "/planted2", priv + "/via", me}},
       priv + "/via",
       false},
      {"another user's link as a folder of the path",
       {{priv, shared + "/folder", kOtherUid}},
       shared + "/folder/victim.txt",
       false},
      {"a chain of the user's relative links",
       {{"../private/victim.txt", shared + "/a", me}, {"a", shared + "/b", me}},
       shared + "/b",
       true},
      {"a link as a folder, then back up",
       {{priv, shared + "/up", me}},
       shared + "/up/../private/victim.txt",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [target, link, uid] : c.links) PlantLink(target, link, uid);
    for (int writer = 0; writer < 3; ++writer) {
      SCOPED_TRACE(writer == 0 ? "a whole save" : writer == 1 ? "a line appended" : "opened for writing");
      WriteFile(victim, "private\n");
      std::string error;
      bool ok = false;
      if (writer == 0) {
        ok = WriteFileAtomic(c.written, "table\n", &error);
      } else if (writer == 1) {
        ok = AppendLineToFile(c.written, "table", false);
      } else {
        const int fd = OpenForWriting(c.written, O_WRONLY | O_CREAT | O_TRUNC, 0600, &error);
        ok = fd >= 0 && ::write(fd, "table\n", 6) == 6;
        if (fd >= 0) ::close(fd);
      }
      const std::string expected = writer == 1 ? "private\ntable\r\n" : "table\n";
      EXPECT_EQ(ok, c.followed) << error;
      EXPECT_EQ(ReadFile(victim), c.followed ? expected : "private\n");
      if (!c.followed && writer != 1) {
        EXPECT_NE(error.find(c.written), std::string::npos) << error;
        EXPECT_NE(error.find("another user"), std::string::npos) << error;
      }
      // The links stay as they were.
      for (const auto& [target, link, uid] : c.links) {
        struct stat st {};
        ASSERT_EQ(::lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(st.st_uid, uid);
      }
    }
    for (const auto& [target, link, uid] : c.links) ::unlink(link.c_str());
  }
  // Another user's link to a file of his own is his to make: it is followed.
  const std::string hisFile = his + "/table.NSU";
  WriteFile(hisFile, "his\n");
  ASSERT_EQ(::chown(hisFile.c_str(), kOtherUid, kOtherUid), 0);
  ASSERT_EQ(::chmod(hisFile.c_str(), 0666), 0);
  PlantLink(hisFile, shared + "/his.NSU", kOtherUid);
  {
    std::string error;
    EXPECT_TRUE(WriteFileAtomic(shared + "/his.NSU", "table\n", &error)) << error;
    EXPECT_EQ(ReadFile(hisFile), "table\n");
  }
  // A plain file of another user in the sticky folder is written as before, and a new one made.
  WriteFile(shared + "/plain.NSU", "old");
  ASSERT_EQ(::chown((shared + "/plain.NSU").c_str(), kOtherUid, kOtherUid), 0);
  std::string error;
  EXPECT_TRUE(WriteFileAtomic(shared + "/plain.NSU", "new", &error)) << error;
  EXPECT_EQ(ReadFile(shared + "/plain.NSU"), "new");
  EXPECT_TRUE(AppendLineToFile(shared + "/new.log", "x", false));
  EXPECT_EQ(ReadFile(shared + "/new.log"), "x\r\n");
}

// A folder another user can reach (the test's own folder is private to its user), removed
// with what it holds.
struct TReachableFolder {
  TReachableFolder() {
    std::string name = "/tmp/zolt-shared-XXXXXX";
    if (!::mkdtemp(name.data()) || ::chmod(name.c_str(), 0755) != 0)
      throw std::runtime_error("cannot make a folder in /tmp");
    path = name;
  }
  ~TReachableFolder() { std::filesystem::remove_all(path); }
  TReachableFolder(const TReachableFolder&) = delete;
  TReachableFolder& operator=(const TReachableFolder&) = delete;
  std::string path;
};

// The user's folder "private" and a folder "his" of the other user, side by side in a folder
// both reach; a process of the other user swaps "his/sub" without end, in turn, for a real
// folder of his ("his/real") and for a link to the user's folder ("his/link").
class TSwappingFolder {
 public:
  ~TSwappingFolder() { End(); }
  // Makes both folders, the user's with `file` holding `text`, and starts the swaps; `hisFile`
  // names a file of his own that his real folder holds as well (none when empty).
  void Start(const std::string& file, const std::string& text, const std::string& hisFile = "") {
    ASSERT_EQ(::mkdir(priv.c_str(), 0755), 0);
    WriteFile(priv + "/" + file, text);
    ASSERT_EQ(::mkdir(his.c_str(), 0777), 0);
    ASSERT_EQ(::chown(his.c_str(), kOtherUid, kOtherUid), 0);
    swapper_ = ::fork();
    if (swapper_ != 0) return;
    if (::setgid(kOtherUid) != 0 || ::setuid(kOtherUid) != 0) ::_exit(3);
    const std::string sub = his + "/sub", real = his + "/real", link = his + "/link";
    if (::mkdir(real.c_str(), 0777) != 0 || ::symlink(priv.c_str(), link.c_str()) != 0) ::_exit(4);
    if (!hisFile.empty())
      ::close(::open((real + "/" + hisFile).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    for (;;) {
      ::rename(real.c_str(), sub.c_str());
      ::rename(sub.c_str(), real.c_str());
      ::rename(link.c_str(), sub.c_str());
      ::rename(sub.c_str(), link.c_str());
    }
  }
  // Checks that the swaps still ran, then ends them.
  void Stop() {
    int status = 0;
    ASSERT_EQ(::waitpid(swapper_, &status, WNOHANG), 0) << "the other user's loop did not run: " << status;
    End();
  }

  const TReachableFolder reachable;
  const std::string priv = reachable.path + "/private";
  const std::string his = reachable.path + "/his";

 private:
  void End() {
    if (swapper_ <= 0) return;
    ::kill(swapper_, SIGKILL);
    ::waitpid(swapper_, nullptr, 0);
    swapper_ = -1;
  }
  pid_t swapper_ = -1;
};

// A folder of the path that another user swaps for a link to the user's folder while the
// writes run: each write lands in the folder that was judged or is refused; nothing is made,
// replaced or appended to in the user's folder.
TEST(AtomicFile, AFolderSwappedForALinkWhileWritingLeadsNowhere) {
  TSwappingFolder swapping;
  ASSERT_NO_FATAL_FAILURE(swapping.Start("file", "private\n"));
  const std::string &priv = swapping.priv, &his = swapping.his;
  for (int i = 0; i < 3000; ++i) {
    if (i % 2 == 0)
      WriteFileAtomic(his + "/sub/file", "table\n");
    else
      AppendLineToFile(his + "/sub/file", "table", false);
  }
  ASSERT_NO_FATAL_FAILURE(swapping.Stop());
  EXPECT_EQ(ReadFile(priv + "/file"), "private\n");
  const auto names = ListFiles(priv, "*", 0);
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, std::vector<std::string>{"file"});
}

// The deletion of a name whose folder another user swaps for a link to the user's folder while
// it runs (a link that the link rule lets pass at the moment it is judged is one that is not
// there yet): the name goes from the folder that was judged or the deletion is refused; the
// user's file of that name stays.
TEST(AtomicFile, AFolderSwappedForALinkWhileDeletingLeadsNowhere) {
  TSwappingFolder swapping;
  ASSERT_NO_FATAL_FAILURE(swapping.Start("file", "private\n", "file"));
  const std::string &priv = swapping.priv, &his = swapping.his;
  int deleted = 0;
  for (int i = 0; i < 6000 && FileExists(priv + "/file"); ++i)
    deleted += DeleteFile(his + "/sub/file") ? 1 : 0;
  ASSERT_NO_FATAL_FAILURE(swapping.Stop());
  EXPECT_EQ(deleted, 1) << "his own file was never deleted: the swaps did not meet the deletions";
  EXPECT_EQ(ReadFile(priv + "/file"), "private\n");
}

// An INI write whose folder another user swaps for a link to the user's folder while it runs:
// the old file is read, and a failed write's temporary file removed, only in the folder that
// was judged, so the user's file of that name never reaches the other user's folder.
TEST(AtomicFile, AnIniWriteReadsItsFileOnlyInTheFolderThatWasJudged) {
  TSwappingFolder swapping;
  ASSERT_NO_FATAL_FAILURE(swapping.Start("alt.ini", "[Secret]\r\nAccessCode=4711\r\n"));
  const std::string &priv = swapping.priv, &his = swapping.his;
  TIniFile ini(his + "/sub/alt.ini");
  for (int i = 0; i < 1500; ++i) try {
      ini.WriteString("General", "N" + std::to_string(i % 7), "x");
    } catch (const EIniFileError&) {
    }
  ASSERT_NO_FATAL_FAILURE(swapping.Stop());
  EXPECT_EQ(ReadFile(priv + "/alt.ini"), "[Secret]\r\nAccessCode=4711\r\n");
  // His folder, under whichever of its names the loop left it.
  for (const std::string& folder : {his + "/real", his + "/sub"}) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    const auto names = ListFiles(folder, "*", 0);
    if (!names) continue;
    for (const std::string& name : *names)
      EXPECT_EQ(ReadFile(folder + "/" + name).find("4711"), std::string::npos) << folder << "/" << name;
  }
}

// A save, an append or a read whose name is a pipe, a device, a socket or a folder, directly
// or through the user's own link: refused with the reason, without waiting on a pipe, and the
// node stays as it was.
TEST(AtomicFile, ANameThatIsNoRegularFileIsNeverReplaced) {
  TTempDir dir;
  std::vector<std::pair<std::string, mode_t>> nodes;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0666), 0);
  nodes.emplace_back(dir / "fifo", S_IFIFO);
  // A device node like /dev/null, where the file system lets one be made.
  if (::mknod((dir / "null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0)
    nodes.emplace_back(dir / "null", S_IFCHR);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = dir / "socket";
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  nodes.emplace_back(socketPath, S_IFSOCK);
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
  nodes.emplace_back(dir / "folder", S_IFDIR);
  for (const auto& [node, kind] : std::vector(nodes)) {
    ASSERT_EQ(::symlink(node.c_str(), (node + ".link").c_str()), 0);
    nodes.emplace_back(node + ".link", kind);
  }
  for (const auto& [path, kind] : nodes) {
    SCOPED_TRACE(path);
    const int rc = RunInChild([&] {
      std::string error;
      int failures = 0;
      if (WriteFileAtomic(path, "data\n", &error) || error.find("not a regular file") == std::string::npos)
        failures |= 1;
      error.clear();
      try {
        TIniFile(path).WriteString("General", "A", "1");
        failures |= 2;
      } catch (const EIniFileError& e) {
        if (std::string(e.what()).find("not a regular file") == std::string::npos) failures |= 2;
      }
      if (AppendLineToFile(path, "line", false)) failures |= 4;
      std::string bytes;
      // A socket cannot even be opened; anything else is opened and refused.
      if (ReadFileBytes(path, bytes, &error) ||
          error.find(kind == S_IFSOCK ? "cannot open" : "not a regular file") == std::string::npos)
        failures |= 8;
      if (TIniFile(path).ReadString("General", "A", "def") != "def") failures |= 16;
      return failures;
    });
    EXPECT_EQ(rc, 0) << "1 save, 2 INI write, 4 append, 8 read, 16 INI read; -1 hung";
    struct stat name {
    }, node{};
    ASSERT_EQ(::lstat(path.c_str(), &name), 0);
    ASSERT_EQ(::stat(path.c_str(), &node), 0);
    EXPECT_EQ(name.st_mode & S_IFMT, path.ends_with(".link") ? S_IFLNK : kind);
    EXPECT_EQ(node.st_mode & S_IFMT, kind);
  }
  ::close(sock);
  EXPECT_EQ(ListFiles(dir.Path(), ".*", 0)->size(), 0u) << "a temporary file was left";
}

// An append (a log, a transaction file) in a folder that others may write refuses a file that
// another user owns there, as the kernel's protected_regular rule does in sticky folders: his
// file put in the user's way, or his hard link in his own folder, never takes the user's line.
// The user's own files there, and any file in the user's own folder, are appended to.
TEST(AppendLineToFile, RefusesAnotherUsersFileInAFolderOthersMayWrite) {
  TTempDir dir;
  const std::string sticky = MakeStickyFolder(dir / "shared");
  const std::string his = dir / "his";
  ASSERT_EQ(::mkdir(his.c_str(), 0755), 0);
  ASSERT_EQ(::chown(his.c_str(), kOtherUid, kOtherUid), 0);
  const std::string group = dir / "group";
  ASSERT_EQ(::mkdir(group.c_str(), 0775), 0);
  ASSERT_EQ(::chmod(group.c_str(), 0775), 0);
  const std::string mine = dir / "mine";
  ASSERT_EQ(::mkdir(mine.c_str(), 0755), 0);
  const struct {
    std::string file;
    unsigned owner;
    bool appended;
  } cases[] = {
      {sticky + "/his.log", kOtherUid, false}, {his + "/his.log", kOtherUid, false},
      {group + "/his.log", kOtherUid, false},  {sticky + "/mine.log", ::geteuid(), true},
      {his + "/mine.log", ::geteuid(), true},  {mine + "/his.log", kOtherUid, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    WriteFile(c.file, "old\r\n");
    ASSERT_EQ(::chmod(c.file.c_str(), 0666), 0);
    ASSERT_EQ(::chown(c.file.c_str(), c.owner, c.owner), 0);
    EXPECT_EQ(AppendLineToFile(c.file, "new", false), c.appended);
    EXPECT_EQ(ReadFile(c.file), c.appended ? "old\r\nnew\r\n" : "old\r\n");
  }
}

// A wait for a lock ends at its limit, when asked to stop, or as soon as the holder lets go.
TEST(LockFairly, EndsAtItsLimitWhenAskedToStopOrWhenTheHolderLetsGo) {
  TTempDir dir;
  const std::string file = dir / "held.lock";
  WriteFile(file, "");
  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    THeldLock held(file, ::geteuid());
    ASSERT_TRUE(held.Held());
    EXPECT_EQ(LockFairly(fd, LOCK_EX, std::chrono::milliseconds(200)), EWOULDBLOCK);
    int asked = 0;
    auto cancelled = std::async(std::launch::async, [&] {
      return LockFairly(fd, LOCK_EX, std::chrono::minutes(5), [&] { return ++asked < 3; });
    });
    ASSERT_EQ(cancelled.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the wait was not cancelled";
    EXPECT_EQ(cancelled.get(), ECANCELED);
    auto taken =
        std::async(std::launch::async, [&] { return LockFairly(fd, LOCK_EX, std::chrono::minutes(5)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    held.Release();
    ASSERT_EQ(taken.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the lock let go was not taken";
    EXPECT_EQ(taken.get(), 0);
  }
  ::close(fd);
}

// A non-root user follows root's link and his own, never a third user's link to his file.
TEST(AtomicFile, AnotherUserFollowsRootsLinksOnly) {
  const TReachableFolder reachable;
  const std::string shared = MakeStickyFolder(reachable.path + "/shared"), file = shared + "/his.txt";
  WriteFile(file, "his\n");
  ASSERT_EQ(::chown(file.c_str(), kOtherUid, kOtherUid), 0);
  PlantLink(file, shared + "/root.txt", 0);
  PlantLink(file, shared + "/third.txt", kOtherUid + 1);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(kOtherUid) != 0 || ::setuid(kOtherUid) != 0) ::_exit(9);
    std::string error;
    const bool viaRoot = WriteFileAtomic(shared + "/root.txt", "via root\n", &error);
    const bool viaThird = WriteFileAtomic(shared + "/third.txt", "via third\n", &error);
    ::_exit((viaRoot ? 0 : 1) | (viaThird ? 2 : 0) |
            (error.find("another user") == std::string::npos ? 4 : 0));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFile(file), "via root\n");
}

// New files follow the umask; a replaced file keeps its mode only when it is the user's own.
TEST(AtomicFile, NewFilesFollowTheUmaskAndOnlyTheUsersOwnModeIsKept) {
  TTempDir dir;
  const std::string drop = MakeStickyFolder(dir / "drop");
  const struct {
    const char* what;
    mode_t umask, mode;
    unsigned owner;  // of the file replaced; none when 0 and mode 0
    mode_t expected;
  } cases[] = {
      {"a new file under umask 077", 077, 0, 0, 0600},
      {"a new file under umask 002", 002, 0, 0, 0664},
      {"the user's own 0600 file", 022, 0600, ::geteuid(), 0600},
      {"the user's own 0666 file", 077, 0666, ::geteuid(), 0666},
      {"another user's world-writable file", 022, 0666, kOtherUid, 0644},
      {"another user's file under umask 077", 077, 0644, kOtherUid, 0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = drop + "/file.K7";
    ::unlink(path.c_str());
    if (c.mode) {
      WriteFile(path, "old");
      ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
      ASSERT_EQ(::chown(path.c_str(), c.owner, c.owner), 0);
    }
    const mode_t before = ::umask(c.umask);
    std::string error;
    const bool ok = WriteFileAtomic(path, "new", &error);
    ::umask(before);
    ASSERT_TRUE(ok) << error;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.expected);
    EXPECT_EQ(st.st_uid, ::geteuid());
  }
}

// The hidden temporary files that a writer killed during a save leaves are removed at the
// next save of that file; files of any other name or kind, and the temporary file of a
// writer still at work, stay.
TEST(AtomicFile, TemporaryFilesLeftByADeadWriterGoAtTheNextSave) {
  TTempDir dir, outside;
  const auto entries = [&dir] {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.Path().c_str());
    while (const dirent* e = d ? ::readdir(d) : nullptr)
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    if (d) ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::string file = dir / "Scripts.lst";
  WriteFile(file, "old");
  // A writer that died before its rename, as kill -9 leaves it, and one left earlier.
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::string temp;
    const int fd = CreateLockedTempFile(file, temp);
    ::_exit(fd >= 0 && ::write(fd, "half", 4) == 4 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  WriteFile(dir / ".Scripts.lst.Ab9xYz", "by hand");
  ASSERT_EQ(entries().size(), 3u);  // the file and the two left
  // Names and kinds that are not a temporary file of this file.
  const std::vector<std::string> others = {
      ".Scripts.lst.Ab9xY",  ".Scripts.lst.Ab9xYz1", ".Scripts.lst.Ab-xYz", ".scripts.lst.Ab9xYz",
      "Scripts.lst.Ab9xYz",  ".Other.lst.Ab9xYz",    ".Scripts.lst",        ".Scripts.lst.Ab9xYz.bak"};
  for (const std::string& name : others) WriteFile(dir / name, "keep");
  ASSERT_EQ(::mkdir((dir / ".Scripts.lst.Folder").c_str(), 0755), 0);
  WriteFile(outside / "target", "keep");
  ASSERT_EQ(::symlink((outside / "target").c_str(), (dir / ".Scripts.lst.LinkTo").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / ".Scripts.lst.FifoXx").c_str(), 0644), 0);
  // A writer at work: its file is locked.
  const std::string live = dir / ".Scripts.lst.Live01";
  WriteFile(live, "writing");
  const int liveFd = ::open(live.c_str(), O_RDONLY);
  ASSERT_GE(liveFd, 0);
  ASSERT_EQ(::flock(liveFd, LOCK_EX), 0);

  // Left a quarter of an hour ago, as leftovers are; a file of that pattern changed a moment
  // ago may be another program's at work without our lock, and stays.
  for (const std::string& name : entries()) {
    const timespec old[2] = {{::time(nullptr) - 900, 0}, {::time(nullptr) - 900, 0}};
    ::utimensat(AT_FDCWD, (dir / name).c_str(), old, AT_SYMLINK_NOFOLLOW);
  }
  const std::string recent = dir / ".Scripts.lst.Recent";
  WriteFile(recent, "copying");

  std::string error;
  ASSERT_TRUE(WriteFileAtomic(file, "new", &error)) << error;
  EXPECT_EQ(ReadFile(file), "new");
  EXPECT_EQ(ReadFile(recent), "copying");
  ASSERT_EQ(::unlink(recent.c_str()), 0);
  std::vector<std::string> expected = others;
  expected.insert(expected.end(), {".Scripts.lst.Folder", ".Scripts.lst.LinkTo", ".Scripts.lst.FifoXx",
                                   ".Scripts.lst.Live01", "Scripts.lst"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries(), expected);
  EXPECT_EQ(ReadFile(outside / "target"), "keep");
  EXPECT_EQ(ReadFile(live), "writing");
  ::close(liveFd);
  // Once its writer is gone, the next save takes that one too.
  ASSERT_TRUE(WriteFileAtomic(file, "again", &error)) << error;
  EXPECT_FALSE(FileExists(live));
  // Another file's save leaves this file's temporaries alone.
  WriteFile(dir / ".Scripts.lst.Ab9xYz", "by hand");
  ASSERT_TRUE(WriteFileAtomic(dir / "Other.lst", "x", &error)) << error;
  EXPECT_TRUE(FileExists(dir / ".Scripts.lst.Ab9xYz"));
}

TEST(Paths, Helpers) {
  EXPECT_EQ(ExtractFilePath("/a/b/c.k7"), "/a/b/");
  EXPECT_EQ(ExtractFileName("/a/b/c.k7"), "c.k7");
  EXPECT_EQ(ExtractFileExt("/a.b/c"), "");
  EXPECT_EQ(ExtractFileExt("c.tar.K7"), ".K7");
  EXPECT_EQ(ChangeFileExt("/a.b/c", ".NSU"), "/a.b/c.NSU");
  EXPECT_EQ(ChangeFileExt("/a/c.k7", ".NSU"), "/a/c.NSU");
}

}  // namespace
