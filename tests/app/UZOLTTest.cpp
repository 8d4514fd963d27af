#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AtomicFile.h"
#include "CommandLine.h"
#include "TRegistryStore.h"
#include "TestSupport.h"
#include "UInstrument.h"
#include "UK7File.h"
#include "UZOLT.h"

namespace {

// Runs each test in its own current folder and with its own command line.
class ZoltContext : public ::testing::Test {
 protected:
  void SetUp() override {
    savedCwd_ = GetCurrentDir();
    ASSERT_EQ(::chdir(cwd_.Path().c_str()), 0);
    SetCommandLine({"/opt/zolt/zolt"});
  }
  void TearDown() override {
    ASSERT_EQ(::chdir(savedCwd_.c_str()), 0);
    SetCommandLine(std::vector<std::string>{});
  }
  std::string ProgramDir() const { return program_.Path() + "/"; }

  TTempDir cwd_, program_;
  TRecordingNotifier notifier_;

 private:
  std::string savedCwd_;
};

TEST_F(ZoltContext, ConfigOptionInAnyCaseNamesAFileBesideTheProgram) {
  SetCommandLine({"/opt/zolt/zolt", "-config=alt.ini"});
  TZOLT context(ProgramDir());
  EXPECT_EQ(context.AltConfigFile, ProgramDir() + "alt.ini");
  EXPECT_EQ(context.RegBaseSecName(), "General");
  // The test write proved the file can be made and left nothing behind.
  EXPECT_FALSE(FileExists(ProgramDir() + "alt.ini"));
  EXPECT_FALSE(FileExists(cwd_ / "alt.ini"));
  // Only the missing definition files are said (this test has none).
  ASSERT_EQ(notifier_.boxes.size(), 1u);
  EXPECT_EQ(notifier_.Texts("warning")[0].rfind("No definition files were found", 0), 0u);
  EXPECT_NE(dynamic_cast<TIniFile*>(context.GetIniFile().get()), nullptr);
}

// A -CONFIG= name that is the user's own link to a missing file: the probe's file is made where
// the link leads and removed from there; the link stays as it was, nothing is left behind.
TEST_F(ZoltContext, AConfigLinkToAMissingFileIsLeftAsItWas) {
  const std::string link = ProgramDir() + "alt.ini", target = cwd_ / "target.ini";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  SetCommandLine({"/opt/zolt/zolt", "-CONFIG=alt.ini"});
  TZOLT context(ProgramDir());
  EXPECT_EQ(context.AltConfigFile, link);
  struct stat st {};
  ASSERT_EQ(::lstat(link.c_str(), &st), 0) << "the link was removed";
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_FALSE(FileExists(target)) << "the probe's file was left where the link leads";
}

TEST_F(ZoltContext, ExistingConfigFileIsUsedUnchanged) {
  WriteFile(ProgramDir() + "site.ini", "[General]\r\nPARDirectory=/srv/par\r\n");
  SetCommandLine({"/opt/zolt/zolt", "-CONFIG=site.ini"});
  TZOLT context(ProgramDir());
  EXPECT_EQ(ReadFile(ProgramDir() + "site.ini"), "[General]\r\nPARDirectory=/srv/par\r\n");
  EXPECT_EQ(context.PARDirectory, "/srv/par/");
}

TEST_F(ZoltContext, UnwritableConfigFileWarnsOnceAndFallsBackToTheRegistry) {
  SetCommandLine({"/opt/zolt/zolt", "-CONFIG=ok.ini", "-CONFIG=missing-folder/alt.ini"});
  TZOLT context(ProgramDir());
  EXPECT_EQ(context.AltConfigFile, "");
  EXPECT_EQ(context.RegBaseSecName(), "");
  ASSERT_FALSE(notifier_.Texts("warning").empty());
  EXPECT_EQ(notifier_.Texts("warning")[0], "Bad alternate config file " + ProgramDir() + "missing-folder/alt.ini");
  EXPECT_EQ(notifier_.Texts("warning").size(), 2u);  // and the missing definition files
  EXPECT_NE(dynamic_cast<TRegistryIniFile*>(context.GetIniFile().get()), nullptr);
}

TEST_F(ZoltContext, FoldersDefaultToParUnderTheCurrentFolderAndPlugInsBesideTheProgram) {
  TZOLT context(ProgramDir());
  EXPECT_EQ(context.RegKey, "SOFTWARE\\QUARN Ovrance\\ZOLT Win");
  EXPECT_EQ(context.PARDirectory, cwd_.Path() + "/Par/");
  EXPECT_EQ(context.PlugInsDirectory, ProgramDir() + "PlugIns/");
}

TEST_F(ZoltContext, FoldersComeFromTheRegistryWithATrailingSlash) {
  TRegistryStore store;
  ASSERT_TRUE(store.WriteString("SOFTWARE\\QUARN Ovrance\\ZOLT Win", "PARDirectory", "/srv/par"));
  ASSERT_TRUE(store.WriteString("SOFTWARE\\QUARN Ovrance\\ZOLT Win", "PlugInsDirectory", ""));
  TZOLT context(ProgramDir());
  EXPECT_EQ(context.PARDirectory, "/srv/par/");
  // An empty stored folder stays empty: files are then looked for in the current folder.
  EXPECT_EQ(context.PlugInsDirectory, "");
  ASSERT_TRUE(store.DeleteKey("SOFTWARE\\QUARN Ovrance\\ZOLT Win"));
}

TEST_F(ZoltContext, LoadsDefinitionsFromTheParFolderScnListBeforeExtraScn) {
  ::mkdir((cwd_ / "Par").c_str(), 0755);
  WriteFile(cwd_ / "Par/ScnElList.dat", "EL_DATE,1,\"\",0,\"Date\"\r\nEL_SUN,3,\"\",3,\"Sun\"\r\n");
  WriteFile(cwd_ / "Par/ScnList.dat", "S,1,0x10,NSU,\"Sun\",0\r\nE,VAL_CN,1,EL_SUN\r\n");
  WriteFile(cwd_ / "Par/ExtraScn.dat", "S,2,0x10,XSU,\"Extra sun\",0\r\nS,3,0x11,XSK,\"Extra sky\",0\r\n");
  TZOLT context(ProgramDir());
  ASSERT_NE(ScnList, nullptr);
  ASSERT_NE(ScnElList, nullptr);
  EXPECT_EQ(ScnElList->Count(), 2);
  ASSERT_EQ(ScnList->Count(), 3);
  TScnType* type = ScnList->Find("10AABB", "SP000001");
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->Name, "NSU");
  EXPECT_EQ(ScnList->Find("11", "SP000001")->Name, "XSK");
}

// The lists stay empty; the program says once, with the folder it searched, why nothing
// will be decoded.
TEST_F(ZoltContext, MissingDefinitionFilesAreSaidOnceWithTheFolderSearched) {
  TZOLT context(ProgramDir());
  ASSERT_NE(ScnList, nullptr);
  EXPECT_EQ(ScnList->Count(), 0);
  EXPECT_EQ(ScnElList->Count(), 0);
  ASSERT_EQ(notifier_.Texts("warning").size(), 1u);
  const std::string text = notifier_.Texts("warning")[0];
  EXPECT_EQ(text.rfind("No definition files were found in the PAR folder " + cwd_.Path() + "/Par/", 0), 0u)
      << text;
}

// Started from another folder (a K7 file opened from the file manager), the program uses the
// definition files beside it unless the settings name a folder.
TEST_F(ZoltContext, DefinitionFilesBesideTheProgramServeWhenTheCurrentFolderHasNone) {
  ::mkdir((program_ / "Par").c_str(), 0755);
  WriteFile(program_ / "Par/ScnElList.dat", "EL_SUN,3,\"\",3,\"Sun\"\r\n");
  WriteFile(program_ / "Par/ScnList.dat", "S,1,0x10,NSU,\"Sun\",0\r\nE,VAL_CN,1,EL_SUN\r\n");
  {
    TZOLT context(ProgramDir());
    EXPECT_EQ(context.PARDirectory, ProgramDir() + "Par/");
    EXPECT_EQ(ScnList->Count(), 1);
    EXPECT_TRUE(notifier_.boxes.empty());
  }
  // A "Par" folder of the current directory with its definitions comes first.
  ::mkdir((cwd_ / "Par").c_str(), 0755);
  WriteFile(cwd_ / "Par/scnlist.DAT", "");
  {
    TZOLT context(ProgramDir());
    EXPECT_EQ(context.PARDirectory, cwd_.Path() + "/Par/");
  }
  // A folder named in the settings is kept, whatever it holds.
  TRegistryStore store;
  ASSERT_TRUE(store.WriteString("SOFTWARE\\QUARN Ovrance\\ZOLT Win", "PARDirectory", "/nowhere"));
  {
    TZOLT context(ProgramDir());
    EXPECT_EQ(context.PARDirectory, "/nowhere/");
  }
  ASSERT_TRUE(store.DeleteKey("SOFTWARE\\QUARN Ovrance\\ZOLT Win"));
}

TEST_F(ZoltContext, DestroyingTheContextClearsTheGlobals) {
  for (int i = 0; i < 3; ++i) {
    {
      TZOLT context(ProgramDir());
      EXPECT_EQ(AppContext, &context);
      EXPECT_NE(ScnList, nullptr);
    }
    EXPECT_EQ(AppContext, nullptr);
    EXPECT_EQ(ScnList, nullptr);
    EXPECT_EQ(ScnElList, nullptr);
  }
}

}  // namespace

namespace {

// A second context replaces the first one's lists; whichever goes first, nothing dangles
// and nothing leaks.
TEST_F(ZoltContext, ASecondContextTakesOverTheLists) {
  auto first = std::make_unique<TZOLT>(ProgramDir());
  auto second = std::make_unique<TZOLT>(ProgramDir());
  EXPECT_EQ(AppContext, second.get());
  TListScn* lists = ScnList;
  first.reset();
  EXPECT_EQ(ScnList, lists);
  EXPECT_EQ(AppContext, second.get());
  second.reset();
  EXPECT_EQ(ScnList, nullptr);
  EXPECT_EQ(AppContext, nullptr);
}

}  // namespace

namespace {

// A definition set copied from a Windows workstation keeps its own spelling of the names.
TEST_F(ZoltContext, DefinitionFilesAreFoundWithoutCase) {
  ::mkdir((cwd_ / "Par").c_str(), 0755);
  WriteFile(cwd_ / "Par/INSLIST.DAT", "T SP000001\r\nN \"Test instrument\"\r\nF 1,440,SUN,3\r\n");
  WriteFile(cwd_ / "Par/scnellist.DAT", "EL_SUN,3,\"\",3,\"Sun\"\r\n");
  WriteFile(cwd_ / "Par/SCNLIST.dat", "S,1,0x10,NSU,\"Sun\",0\r\nE,VAL_CN,1,EL_SUN\r\n");
  TZOLT context(ProgramDir());
  ASSERT_NE(InsList, nullptr);
  EXPECT_EQ(InsList->NameOf("SP000001"), "Test instrument");
  EXPECT_EQ(ScnElList->Count(), 1);
  EXPECT_EQ(ScnList->Count(), 1);
}

// The script list lives from start-up to the end of the context, and is written back only
// when something changed it; a list that cannot be read is said and left alone.
TEST_F(ZoltContext, ScriptListIsLoadedFromTheParFolderAndSavedAtTheEndWhenChanged) {
  ::mkdir((cwd_ / "Par").c_str(), 0755);
  // A definition set, so that only the script list's own messages are counted.
  WriteFile(cwd_ / "Par/ScnElList.dat", "EL_SUN,3,\"\",3,\"Sun\"\r\n");
  WriteFile(cwd_ / "Par/ScnList.dat", "S,1,0x10,NSU,\"Sun\",0\r\nE,VAL_CN,1,EL_SUN\r\n");
  const std::string text =
      "[General]\r\nCount=2\r\n[Scr0]\r\nName=Keep\r\n[Scr1]\r\nName=Lamp\r\nScriptActivation=1\r\n";
  WriteFile(cwd_ / "Par/SCRIPTS.LST", text);
  {
    TZOLT context(ProgramDir());
    ASSERT_EQ(context.ScriptsList->Count(), 2);
    EXPECT_EQ(context.ScriptsList->FileName, cwd_ / "Par/SCRIPTS.LST");
  }
  EXPECT_EQ(ReadFile(cwd_ / "Par/SCRIPTS.LST"), text);  // untouched
  {
    TZOLT context(ProgramDir());
    context.ScriptsList->Items(1)->ScriptActivation = saInactive;
    context.ScriptsList->Modified = true;
  }
  TScriptsList saved;
  ASSERT_TRUE(saved.LoadFromFile(cwd_ / "Par/SCRIPTS.LST"));
  ASSERT_EQ(saved.Count(), 2);
  EXPECT_EQ(saved.Items(1)->ScriptActivation, saInactive);
  EXPECT_TRUE(notifier_.boxes.empty());

  ::unlink((cwd_ / "Par/SCRIPTS.LST").c_str());
  ::mkdir((cwd_ / "Par/Scripts.lst").c_str(), 0755);
  {
    TZOLT context(ProgramDir());
    EXPECT_EQ(context.ScriptsList->Count(), 0);
    EXPECT_TRUE(context.ScriptsList->LoadFailed());
  }
  ASSERT_EQ(notifier_.Texts("warning").size(), 1u);
  EXPECT_NE(notifier_.Texts("warning")[0].find("Unable to read the scripts file"), std::string::npos);
  EXPECT_TRUE(DirectoryExists(cwd_ / "Par/Scripts.lst"));

  // A file that gives no script, yet holds something: said, and left as it is.
  ::rmdir((cwd_ / "Par/Scripts.lst").c_str());
  WriteFile(cwd_ / "Par/Scripts.lst", "[General]\r\nCount=3\r\n");
  {
    TZOLT context(ProgramDir());
    EXPECT_EQ(context.ScriptsList->Count(), 0);
    context.ScriptsList->Modified = true;
  }
  ASSERT_EQ(notifier_.Texts("warning").size(), 2u);
  EXPECT_NE(notifier_.Texts("warning")[1].find("No script could be read from the scripts file " +
                                               cwd_ / "Par/Scripts.lst"),
            std::string::npos)
      << notifier_.Texts("warning")[1];
  EXPECT_EQ(ReadFile(cwd_ / "Par/Scripts.lst"), "[General]\r\nCount=3\r\n");
}

}  // namespace
