#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "IniFiles.h"
#include "TestSupport.h"
#include "UNumbers.h"
#include "UUpgUtils.h"

namespace fs = std::filesystem;
using namespace upg;

namespace {

TEST(UpgUtils, SizeText) {
  // A total of several packages passes 2 GB.
  const std::pair<int64_t, std::string> cases[] = {
      {0, "0 Kb"},          {1, "1 Kb"},          {500, "1 Kb"},        {1023, "1 Kb"},
      {1024, "1 Kb"},       {2048, "2 Kb"},       {10238976, "9999 Kb"}, {10240000, "9 Mb"},
      {104857600, "100 Mb"}, {2147483648, "2048 Mb"}, {4000000000, "3814 Mb"}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(SizeText(bytes), text) << bytes;
}

TEST(UpgUtils, SplitString) {
  struct Case {
    std::string text;
    bool merge, trim;
    TStringList fields;
  };
  const Case cases[] = {
      {"a||b|", false, false, {"a", "", "b"}},
      {"a||b|", true, false, {"a", "b"}},
      {"|a", false, false, {"", "a"}},
      {"|a", true, false, {"a"}},
      {" a | b ", false, true, {"a", "b"}},
      {"", false, false, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitString(c.text, '|', c.merge, c.trim), c.fields) << c.text;
  EXPECT_EQ(ReplaceChar("a.b.c", '.', ','), "a,b,c");
}

TEST(UpgUtils, ReplaceText) {
  EXPECT_EQ(ReplaceText("{APP}/bin/run {app}", "{app}", "/opt/z", true, false), "/opt/z/bin/run {app}");
  EXPECT_EQ(ReplaceText("{APP}/bin/run {app}", "{app}", "/opt/z", true, true), "/opt/z/bin/run /opt/z");
  EXPECT_EQ(ReplaceText("{APP}/bin", "{app}", "/opt/z", false, true), "{APP}/bin");
  // A new text holding the old one is not searched again.
  EXPECT_EQ(ReplaceText("xax", "a", "aa", false, true), "xaax");
  EXPECT_EQ(ReplaceText("abc", "", "z", false, true), "abc");
}

TEST(UpgUtils, ListFilesRecursiveNeverEntersLinks) {
  TTempDir dir;
  fs::create_directories(dir / "root/sub/deeper");
  fs::create_directories(dir / "outside");
  for (const char* f : {"root/b.txt", "root/A.TXT", "root/c.dat", "root/sub/d.txt", "root/sub/deeper/e.txt",
                        "outside/secret.txt"})
    WriteFile(dir / f, "x");
  fs::create_directory_symlink(dir / "outside", dir / "root/link");
  EXPECT_FALSE(ListFiles("", "*", 0, true));
  EXPECT_EQ(*ListFiles(dir / "root", "*.txt", 0, true),
            (TStringList{"A.TXT", "b.txt", "sub/d.txt", "sub/deeper/e.txt"}));
  EXPECT_EQ(*ListFiles(dir / "root/", "*.txt", 0, false), (TStringList{"A.TXT", "b.txt"}));
  EXPECT_EQ(*ListFiles(dir / "root", "*", faDirectory, true), (TStringList{"sub", "sub/deeper"}));
  EXPECT_TRUE(ListFiles(dir / "none", "*", 0, false)->empty());
}

TEST(UpgUtils, DeleteTreeEmptiesWithoutFollowingLinks) {
  TTempDir dir;
  fs::create_directories(dir / "tree/sub/deeper");
  fs::create_directories(dir / "outside/inner");
  WriteFile(dir / "tree/a", "1");
  WriteFile(dir / "tree/sub/deeper/b", "2");
  WriteFile(dir / "outside/inner/keep", "3");
  fs::create_directory_symlink(dir / "outside", dir / "tree/sub/link");
  fs::create_symlink(dir / "outside/inner/keep", dir / "tree/filelink");
  DeleteTree(dir / "tree");  // given without its trailing "/"
  EXPECT_TRUE(fs::is_directory(dir / "tree"));
  EXPECT_TRUE(fs::is_empty(dir / "tree"));
  EXPECT_EQ(ReadFile(dir / "outside/inner/keep"), "3");

  // A link given as the folder itself is not followed either.
  fs::create_directory_symlink(dir / "outside", dir / "alias");
  DeleteTree(dir / "alias/");
  EXPECT_EQ(ReadFile(dir / "outside/inner/keep"), "3");
}

TEST(UpgUtils, ForceFileDirAndFileSizeOf) {
  TTempDir dir;
  TRecordingNotifier notifier;
  EXPECT_EQ(ForceFileDir(dir / "x.txt", true), 0);
  EXPECT_EQ(ForceFileDir(dir / "a/b/x.txt", true), 1);
  EXPECT_TRUE(fs::is_directory(dir / "a/b"));
  WriteFile(dir / "file", "12345");
  EXPECT_EQ(ForceFileDir(dir / "file/sub/x.txt", false), -1);
  EXPECT_TRUE(notifier.boxes.empty());
  EXPECT_EQ(ForceFileDir(dir / "file/sub/x.txt", true), -1);
  ASSERT_EQ(notifier.boxes.size(), 1u);
  EXPECT_NE(notifier.boxes[0].text.find(" : \"" + (dir / "file/sub/") + "\""), std::string::npos);

  EXPECT_EQ(FileSizeOf(dir / "file"), 5);
  EXPECT_EQ(FileSizeOf(dir / "missing"), 0);
  EXPECT_EQ(FileSizeOf(dir.Path()), 0);
}

TEST(UpgUtils, ReadListAndNumbers) {
  TTempDir dir;
  WriteFile(dir / "l.ini", "[S]\r\nFileCount=2\r\nFile0=a.exe\r\nFile2=never\r\n");
  TIniFile ini(dir / "l.ini");
  EXPECT_EQ(ReadList(ini, "S", "File"), (TStringList{"a.exe", ""}));
  EXPECT_TRUE(ReadList(ini, "S", "Other").empty());

  const char saved = DecimalSeparator;
  for (const char sep : {'.', ','}) {
    DecimalSeparator = sep;
    EXPECT_DOUBLE_EQ(StrToFloatDefAnySep("1.5", -1), 1.5);
    EXPECT_DOUBLE_EQ(StrToFloatDefAnySep("1,5", -1), 1.5);
    EXPECT_DOUBLE_EQ(StrToFloatDefAnySep("x", -1), -1);
  }
  DecimalSeparator = saved;
}

TEST(UpgUtils, VersionTexts) {
  struct Case {
    std::array<uint16_t, 4> product;
    uint32_t flags;
    std::string text;
  };
  const Case cases[] = {
      {{2, 5, 0, 17}, 0, "2.05"},
      {{1, 0, 1, 3}, 0, "1.0a"},
      {{1, 0, 2, 3}, 0, "1.0b"},
      {{3, 12, 2, 0}, VS_FF_PRERELEASE, "3.12 RC 3"},
      {{3, 12, 2, 0}, VS_FF_DEBUG, "3.12 DEBUG 3"},
      {{3, 12, 0, 0}, VS_FF_PRERELEASE | VS_FF_DEBUG, "3.12 RC 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(VersionTextOf(c.product.data(), c.flags), c.text) << c.text;

  // The updater's own file, read from its version note without running it.
  int32_t build = -5;
  EXPECT_EQ(GetVersionText(QUARNUPG_PROGRAM, &build), "1.0");
  EXPECT_EQ(build, 1);
  TTempDir dir;
  WriteFile(dir / "plain", "no version here");
  build = -5;
  EXPECT_EQ(GetVersionText(dir / "plain", &build), "");
  EXPECT_EQ(build, -5);
}

TEST(UpgUtils, CommandLinesAreSplitNeverGivenToAShell) {
  EXPECT_EQ(SplitCommandLine("\"/opt/my app/run\"  -a \"b c\" d"), (TStringList{"/opt/my app/run", "-a", "b c", "d"}));
  EXPECT_EQ(SplitCommandLine("x \"\""), (TStringList{"x", ""}));
  TTempDir dir;
  EXPECT_TRUE(RunAndWait("/bin/echo hi; touch " + (dir / "made"), 10));
  EXPECT_FALSE(fs::exists(dir / "made"));
  EXPECT_TRUE(RunAndWait("touch \"" + (dir / "with space") + "\"", 10));
  EXPECT_TRUE(fs::exists(dir / "with space"));
  EXPECT_FALSE(RunAndWait("/no/such/program", 10));
  EXPECT_FALSE(RunAndWait("", 10));
}

TEST(UpgUtils, RunAndWaitKillsTheWholeGroupAtTheLimit) {
  TTempDir dir;
  const std::string pidFile = dir / "pid";
  const auto start = std::chrono::steady_clock::now();
  // The shell leaves a child of its own running: both belong to the started group.
  EXPECT_FALSE(RunAndWait("/bin/sh -c \"echo $$ > '" + pidFile + "'; sleep 60 & sleep 60\"", 1));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  const pid_t group = std::stoi(ReadFile(pidFile));
  // Killed children are reaped by init shortly after; give them a moment.
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = ::kill(-group, 0) != 0 && errno == ESRCH;
    if (!gone) usleep(20000);
  }
  EXPECT_TRUE(gone);
}

}  // namespace

namespace {

// How a run ended is told apart: what ran to its end, what could not be started, what was
// killed at its limit (a one-second limit of the test's own).
TEST(UpgUtils, RunArgsSaysHowARunEnded) {
  using upg::TRunEnd;
  struct Case {
    upg::TStringList args;
    TRunEnd end;
  };
  const Case cases[] = {
      {{"/bin/true"}, TRunEnd::Ended},
      {{"/bin/false"}, TRunEnd::Ended},
      {{"/no/such/program"}, TRunEnd::NotStarted},
      {{}, TRunEnd::NotStarted},
      {{"/bin/sleep", "30"}, TRunEnd::TimedOut},
  };
  for (const auto& c : cases) EXPECT_EQ(upg::RunArgs(c.args, 1), c.end) << upg::Join(c.args, " ");
}

// Without a limit (a package's POSTRUN) the run is waited for to its end, and what the program
// prints goes where ours goes.
TEST(UpgUtils, RunArgsWithoutALimitWaitsAndSharesOurOutput) {
  upg::TRunEnd end = upg::TRunEnd::NotStarted;
  const std::string out = StandardOutputOf([&] {
    end = upg::RunArgs({"/bin/sh", "-c", "sleep 0.2; echo ran"}, 0);
  });
  EXPECT_EQ(end, upg::TRunEnd::Ended);
  EXPECT_EQ(out, "ran\n");
}

}  // namespace
