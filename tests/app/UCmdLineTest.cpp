#include "UCmdLine.h"

#include <gtest/gtest.h>

#include <set>

#include "CommandLine.h"
#include "TestSupport.h"

namespace {

struct AsciiCase {
  std::vector<std::string> params;  // after the program
  bool found;
  bool failed;
  std::vector<std::pair<std::string, std::string>> conversions;
  int warnings;
};

TEST(ProcessAsciiCommandLine, Table) {
  const AsciiCase cases[] = {
      {{}, false, false, {}, 0},
      {{"site.k7"}, false, false, {}, 0},
      {{"-ASCII", "a.k7", "out"}, true, false, {{"a.k7", "out"}}, 0},
      {{"-ascii", "a.k7", "out"}, true, false, {{"a.k7", "out"}}, 0},
      {{"-ASCII", "a.k7"}, true, true, {}, 1},
      {{"-ASCII"}, true, true, {}, 1},
      {{"-ASCII", "a.k7", "o1", "-ASCII", "b.k7", "o2"}, true, false, {{"a.k7", "o1"}, {"b.k7", "o2"}}, 0},
      // The two parameters after the option are taken as they are, even another option.
      {{"-ASCII", "-ASCII", "x", "y"}, true, false, {{"-ASCII", "x"}}, 0},
      {{"-ASCIIX", "a", "b"}, false, false, {}, 0},
      {{"/DEBUG", "-ASCII", "a.k7", "out", "-ASCII", "b.k7"}, true, true, {{"a.k7", "out"}}, 1},
      {{"-ASCII", "bad.k7", "out"}, true, true, {{"bad.k7", "out"}}, 0},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{"/opt/zolt/zolt"};
    argv.insert(argv.end(), c.params.begin(), c.params.end());
    SetCommandLine(argv);
    TRecordingNotifier notifier;
    std::vector<std::pair<std::string, std::string>> calls;
    SetAsciiConverter([&](const std::string& k7, const std::string& dir) {
      calls.emplace_back(k7, dir);
      return k7 != "bad.k7";
    });
    bool failed = false;
    const std::string label = c.params.empty() ? "(none)" : c.params[0] + "...";
    EXPECT_EQ(ProcessAsciiCommandLine(&failed), c.found) << label;
    EXPECT_EQ(failed, c.failed) << label;
    EXPECT_EQ(calls, c.conversions) << label;
    EXPECT_EQ(notifier.Texts("warning").size(), static_cast<size_t>(c.warnings)) << label;
    for (const auto& w : notifier.Texts("warning")) EXPECT_EQ(w, "Incorrect number of parameters!");
    SetAsciiConverter(nullptr);
  }
  SetCommandLine(std::vector<std::string>{});
}

TEST(CheckParamCount, Table) {
  TRecordingNotifier notifier;
  EXPECT_TRUE(CheckParamCount(0, 3, 2));
  EXPECT_FALSE(CheckParamCount(0, 2, 2));
  EXPECT_TRUE(CheckParamCount(2, 4, 1));
  EXPECT_FALSE(CheckParamCount(3, 4, 1));
  EXPECT_EQ(notifier.Texts("warning").size(), 2u);
}

// The real program: a batch run needs no display and reports a usage error with a
// non-zero exit status on stderr.
TEST(BatchRun, NeedsNoDisplayAndFailsOnAUsageError) {
  TTempDir dir;
  TProgramResult r = RunProgram({std::string(ZOLT_BIN_DIR) + "/zolt", "-ASCII", "only-one.k7"}, dir.Path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("Incorrect number of parameters!"), std::string::npos) << r.err;
}

// The window without a display to show it on (none named, or one that cannot be reached):
// said in words, with the batch conversion that needs none, and a plain failure status.
TEST(WindowRun, WithoutADisplaySaysSoAndFails) {
  TTempDir dir;
  const std::string zolt = std::string(ZOLT_BIN_DIR) + "/zolt";
  const std::vector<std::string> runs[] = {
      {zolt},
      {zolt, "/DEBUG", "site.k7"},
      {"/usr/bin/env", "DISPLAY=:4093", zolt},
  };
  for (const auto& argv : runs) {
    SCOPED_TRACE(argv.back());
    const TProgramResult r = RunProgram(argv, dir.Path());
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("ZOLT needs a display to show its window"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\"zolt -ASCII <K7 file> <folder>\" needs no display"), std::string::npos) << r.err;
    // Nothing of the windowing library sends the user after a broken installation.
    EXPECT_EQ(r.err.find("Reinstalling"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Could not load the Qt platform plugin"), std::string::npos) << r.err;
  }
}

}  // namespace

namespace {

struct CmdLineCase {
  std::string text;
  bool debug;
  std::vector<std::string> runs;
  std::string name;
};

}  // namespace

TEST(ParseCmdLine, Table) {
  const CmdLineCase cases[] = {
      {"", false, {}, ""},
      {"     ", false, {}, ""},
      {"site.k7", false, {}, "site.k7"},
      // Quoted names with blanks lose their quotes; later fields are not added.
      {"\"my site.k7\"", false, {}, "my site.k7"},
      {"\"my site.k7\" other.k7", false, {}, "my site.k7"},
      // Unquoted, the fields are joined with one blank; two blanks in a row stay two.
      {"my site.k7", false, {}, "my site.k7"},
      {"my  site.k7", false, {}, "my  site.k7"},
      // "/DEBUG" in any case, anywhere; other switches are ignored.
      {"/debug site.k7", true, {}, "site.k7"},
      {"site.k7 /DeBuG", true, {}, "site.k7"},
      {"/x site.k7 /other", false, {}, "site.k7"},
      // An absolute path is a name, not a switch.
      {"/home/user/data/site.k7", false, {}, "/home/user/data/site.k7"},
      {"\"/home/user/my data/site.k7\" /DEBUG", true, {}, "/home/user/my data/site.k7"},
      // "-CONFIG=" belongs to the application context.
      {"-CONFIG=site.ini site.k7", false, {}, "site.k7"},
      {"-config=site.ini", false, {}, ""},
      // Each "-RUN=" in order, any case, the name as typed.
      {"-RUN=holbrin", false, {"holbrin"}, ""},
      {"-run=First.so site.k7 -RUN=second", false, {"First.so", "second"}, "site.k7"},
      {"-RUN=", false, {""}, ""},
      // A field that names an existing file is that file, also at the root of the file
      // system; "/DEBUG" stays the switch.
      {"/site.k7", false, {}, "/site.k7"},
      {"/debug /site.k7", true, {}, "/site.k7"},
      {"/other /site.k7", false, {}, "/site.k7"},
      {"\"/site.k7\"", false, {}, "/site.k7"},
      {"/DEBUG", true, {}, ""},
      {"/site.K7 /nothere.k7", false, {}, ""},
  };
  // The files that exist at the root.
  const std::set<std::string> files = {"/site.k7", "/DEBUG"};
  auto exists = [&](const std::string& path) { return files.count(path) > 0; };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const TCmdLineParts parts = ParseCmdLine(c.text, exists);
    EXPECT_EQ(parts.Debug, c.debug);
    EXPECT_EQ(parts.RunPlugIns, c.runs);
    EXPECT_EQ(parts.FileName, c.name);
  }
}
