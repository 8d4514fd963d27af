// The installed suite: `cmake --install` into a prefix chosen only at install time, then the
// definition files, the desktop entry and the program it names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

  // The README's refresh of the installed type, and a data folder list that names the prefix
  // after the system's own: ".k7" files are still of the project's type, not the cassette
  // image that the system's database also matches to "*.k7".
  const std::string share = prefix + "/" ZOLT_INSTALL_DATADIR;
  if (::access("/usr/bin/gio", X_OK) == 0 && ::access("/usr/bin/update-mime-database", X_OK) == 0) {
    ASSERT_EQ(RunProgram({"/usr/bin/update-mime-database", share + "/mime"}).exitCode, 0);
    const std::string file = dir / "SITE0101.k7";
    WriteFile(file, std::string(300, '\x5a'));
    const TProgramResult type = RunProgram({"/usr/bin/env", "XDG_DATA_HOME=" + std::string(dir / "nothing"),
                                            "XDG_DATA_DIRS=/usr/share:" + share, "/usr/bin/gio", "info", "-a",
                                            "standard::content-type", file});
    EXPECT_NE(type.out.find("standard::content-type: application/x-zolt-k7"), std::string::npos) << type.out;
  }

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
