// The installed suite: `cmake --install` into a prefix chosen only at install time, then the
// definition files, the desktop entry and the program it names.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "TestSupport.h"
#include "UUtils.h"

namespace {

// The prefix has a blank in it, as a user's folder may: the entry quotes the program.
TEST(Install, DesktopEntryNamesTheProgramUnderTheInstallPrefix) {
  TTempDir dir;
  const std::string prefix = dir / "my prefix";
  const TProgramResult install = RunProgram({ZOLT_CMAKE_COMMAND, "--install", ZOLT_BUILD_DIR, "--prefix", prefix});
  ASSERT_EQ(install.exitCode, 0) << install.out << install.err;

  const std::string folder = prefix + "/zolt";
  const std::string entry = ReadFile(prefix + "/" ZOLT_INSTALL_DATADIR "/applications/zolt.desktop");
  EXPECT_NE(entry.find("\nExec=\"" + folder + "/zolt\" %f\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nPath=" + folder + "\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nMimeType=application/x-zolt-k7;\n"), std::string::npos) << entry;

  // The definition files the project ships, and nothing a run may have left beside them in
  // the source's Par folder (a script list would send its commands to a real instrument).
  const auto par = ListFiles(folder + "/Par", "*", 0);
  ASSERT_TRUE(par);
  EXPECT_EQ(*par, (TStringList{"ExtraScn.dat", "InsList.dat", "ParCorSP.dat", "ParDesc.dat", "SP000123.PAR",
                               "ScnElList.dat", "ScnList.dat"}));

  // Started as the entry starts it (the named program, in the named folder), the installed
  // program runs and finds the definition files installed beside it.
  const std::string out = dir / "tables";
  ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
  const TProgramResult run = RunProgram(
      {folder + "/zolt", "-ASCII", std::string(ZOLT_SOURCE_DIR) + "/data/samples/SP000123_20070325.k7", out},
      folder);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const auto tables = ListFiles(out, "SP000123_20070325.*", 0);
  ASSERT_TRUE(tables);
  EXPECT_FALSE(tables->empty());
}

}  // namespace
