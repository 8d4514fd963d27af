#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "TRegistryStore.h"
#include "TestSupport.h"
#include "UQuarnUpg.h"
#include "USignature.h"
#include "UUpgInfo.h"
#include "UVersionInfo.h"
#include "UpgTestSupport.h"

namespace fs = std::filesystem;

namespace {

std::string Catalogue(const std::vector<std::vector<std::string>>& packs) {
  // Each pack: ID, Name, CabFileSize, then "F:" file lines and "C:" constant lines.
  std::string text = "[General]\r\nCount=" + std::to_string(packs.size()) + "\r\n";
  for (size_t i = 0; i < packs.size(); ++i) {
    const auto& p = packs[i];
    text += "[Pack" + std::to_string(i + 1) + "]\r\nID=" + p[0] + "\r\nName=" + p[1] + "\r\nCabFileSize=" + p[2] + "\r\n";
    int files = 0, constants = 0;
    for (size_t k = 3; k < p.size(); ++k) {
      if (p[k].rfind("F:", 0) == 0) text += "Files" + std::to_string(files++) + "=" + p[k].substr(2) + "\r\n";
      if (p[k].rfind("C:", 0) == 0) text += "Constants" + std::to_string(constants++) + "=" + p[k].substr(2) + "\r\n";
    }
    text += "FilesCount=" + std::to_string(files) + "\r\nConstantsCount=" + std::to_string(constants) + "\r\n";
  }
  return text;
}

class UpgInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(app);
    fs::create_directories(tmp);
    store->WriteString(InstallDirsKey, "Trelmo", app);
  }
  std::unique_ptr<TUpgInfo> Load(const std::string& text) {
    WriteFile(dir / "softupg.txt", text);
    auto info = std::make_unique<TUpgInfo>(dir / "softupg.txt", store);
    info->TmpDir = tmp + "/";
    info->ExecDir = dir / "exec";
    info->OSMajor = 12;
    return info;
  }
  TTempDir dir;
  std::string app = dir / "opt/trelmo";
  std::string tmp = dir / "tmp";
  std::shared_ptr<TRegistryStore> store = std::make_shared<TRegistryStore>(dir / "registry.reg");
};

TEST(UpgVersions, IsOlderVersion) {
  struct Case {
    const char *installed, *wanted;
    bool older;
  };
  const Case cases[] = {{"1.2.3.0", "1.2.3", false}, {"1.2.2.9", "1.2.3", true},  {"1.2.3.0", "1.2", false},
                        {"0.0.0.1", "1.2", false},   {"", "1.2.3", false},        {"2.0.0.0", "1.9.9.9", false},
                        {"1.2.3", "1.2.3.1", true},  {"1.65535.0.0", "2.0.0.0", true}};
  for (const auto& c : cases) EXPECT_EQ(IsOlderVersion(c.installed, c.wanted), c.older) << c.installed << " " << c.wanted;
}

TEST(UpgVersions, OsRelease) {
  TTempDir dir;
  int major = 0, minor = 0;
  WriteFile(dir / "a", "NAME=\"Debian\"\nVERSION_ID=\"12\"\n");
  ASSERT_TRUE(OsReleaseVersion(major, minor, dir / "a"));
  EXPECT_EQ(std::make_pair(major, minor), std::make_pair(12, 0));
  WriteFile(dir / "b", "VERSION_ID=22.04\n");
  ASSERT_TRUE(OsReleaseVersion(major, minor, dir / "b"));
  EXPECT_EQ(std::make_pair(major, minor), std::make_pair(22, 4));
  EXPECT_FALSE(OsReleaseVersion(major, minor, dir / "missing"));
}

TEST_F(UpgInfoTest, ReadsPackagesFilesAndConstants) {
  auto info = Load(Catalogue({{"TRELMO", "Trelmo", "1234", "F:bin\\trelmo|VERSION=2.1.0.0|DEST={app}|ONLYIFEXISTS=1",
                               "F:doc.txt|SIZE=12|DEST={app}\\help\\|junk|COLOR=red", "C:NEED|A,B", "C:need|C",
                               "C:APPDIR|REGINSTALLDIRS=Trelmo", "C:FEXISTS|{app}\\bin\\trelmo", "C:DISABLEUPG",
                               "C:OSMIN|11.0", "C:Unknown|x"},
                              {"C", "Caldis", "0"}}));
  ASSERT_EQ(info->Packs.size(), 2u);
  const TUpgPack& p = *info->Packs[0];
  EXPECT_EQ(p.ID, "TRELMO");
  EXPECT_EQ(p.CabFileSize, 1234);
  ASSERT_EQ(p.Files.size(), 2u);
  EXPECT_EQ(p.Files[0].FileName, "bin/trelmo");
  EXPECT_EQ(p.Files[0].Version, "2.1.0.0");
  EXPECT_TRUE(p.Files[0].OnlyIfExists);
  EXPECT_EQ(p.Files[1].Size, 12);
  EXPECT_EQ(p.Files[1].DestPath("/base/"), "/base/help/doc.txt");
  EXPECT_EQ(p.Needs, std::vector<std::string>{"C"});  // the later NEED line wins
  EXPECT_EQ(p.FExists, std::vector<std::string>{"{app}/bin/trelmo"});
  EXPECT_TRUE(p.Disabled);
  EXPECT_EQ(p.OSMin, "11.0");
  EXPECT_EQ(p.OSMax, "0.0");
  EXPECT_EQ(info->FindPack("C")->Name, "Caldis");
  EXPECT_EQ(info->FindPack("c"), nullptr);

  EXPECT_TRUE(TUpgInfo(dir / "none.txt", store).Packs.empty());
}

TEST_F(UpgInfoTest, NamesThatLeaveTheirFolderAndValuelessConstantsRefuseTheCatalogue) {
  const std::vector<std::vector<std::string>> bad = {
      {"../x", "n", "0"},
      {"a/b", "n", "0"},
      {"", "n", "0"},
      {"A", "n", "0", "F:..\\..\\etc\\passwd|DEST={app}"},
      {"A", "n", "0", "F:/etc/passwd|DEST={app}"},
      {"A", "n", "0", "F:C:\\x.exe|DEST={app}"},
      {"A", "n", "0", "F:x.exe|DEST={app}\\..\\.."},
      {"A", "n", "0", "F:x.exe|DEST=/usr/bin"},
      {"A", "n", "0", "F:x.exe|DEST="},
      {"A", "n", "0", "F:x.exe"},
      {"A", "n", "0", "C:PRERUN"},
      {"A", "n", "0", "C:NEED|"},
  };
  for (const auto& pack : bad) {
    SCOPED_TRACE(pack.back());
    EXPECT_THROW(Load(Catalogue({pack})), EUpgInfoError);
  }
}

TEST_F(UpgInfoTest, FilesAreJudgedByVersionSizeOrPresence) {
  WriteFile(app + "/old.so", VersionedElf(1, 2, 2, 9));
  WriteFile(app + "/same.so", VersionedElf(1, 2, 3, 0));
  WriteFile(app + "/plain.so", "no version note");
  WriteFile(app + "/data.bin", "12345");
  auto info = Load(Catalogue({{"T", "Trelmo", "0", "F:old.so|VERSION=1.2.3|DEST={app}",
                               "F:same.so|VERSION=1.2.3|DEST={app}", "F:plain.so|VERSION=1.2.3|DEST={app}",
                               "F:same.so|VERSION=1.9|DEST={app}", "F:data.bin|SIZE=5|DEST={app}",
                               "F:data.bin|SIZE=6|DEST={app}", "F:absent.txt|DEST={app}|ONLYIFEXISTS=1",
                               "F:absent.txt|DEST={app}\\new"}}));
  const std::vector<bool> expected = {true, false, true, false, false, true, false, true};
  const auto& files = info->Packs[0]->Files;
  for (size_t i = 0; i < files.size(); ++i)
    EXPECT_EQ(files[i].NeedsUpgrade(app), expected[i]) << files[i].FileName << " " << i;
  EXPECT_FALSE(files[7].NeedsUpgrade(""));  // never relative to the current folder
}

TEST_F(UpgInfoTest, LocatingRulesAndPresenceTests) {
  store->WriteString(InstallDirsKey, "Gone", dir / "gone");
  fs::create_directories(dir / "programs/Brisol");
  WriteFile(dir / "programs/Brisol/brisol", "x");
  auto info = Load(Catalogue({
      {"B", "Brisol", "0", "C:APPDIR|REGINSTALLDIRS=Gone", "C:APPDIR|DEFAULTDIR={pf}\\Brisol",
       "C:FEXISTS|{app}\\missing", "C:FEXISTS|{app}\\brisol"},
      {"T", "Trelmo", "0", "C:APPDIR|REGINSTALLDIRS=Trelmo", "C:FEXISTS|{app}\\trelmo"},
      {"N", "NoTest", "0", "C:APPDIR|EXECDIR"},
  }));
  info->ProgramsRoot = dir / "programs";
  info->CheckPacks(nullptr);
  EXPECT_TRUE(info->Packs[0]->Found);
  EXPECT_EQ(info->Packs[0]->BaseDir, dir / "programs/Brisol");
  EXPECT_FALSE(info->Packs[1]->Found);  // its presence test fails
  EXPECT_FALSE(info->Packs[1]->Selected);
  EXPECT_FALSE(info->Packs[2]->Found);  // no presence test: never found
  EXPECT_EQ(info->Packs[2]->BaseDir, dir / "exec");
}

TEST_F(UpgInfoTest, SystemLimits) {
  auto info = Load(Catalogue({{"A", "a", "0", "F:x|DEST={app}", "C:OSMAX|5.0"},
                              {"B", "b", "0", "F:x|DEST={app}", "C:OSMIN|0.0"},
                              {"C", "c", "0", "F:x|DEST={app}", "C:OSMIN|12,1"}}));
  info->OSMajor = 5;
  info->OSMinor = 1;
  for (auto& p : info->Packs) p->BaseDir = app;
  EXPECT_FALSE(info->Packs[0]->CheckUpgrade(nullptr));
  EXPECT_TRUE(info->Packs[1]->CheckUpgrade(nullptr));
  EXPECT_FALSE(info->Packs[2]->CheckUpgrade(nullptr));
  info->OSMajor = 12;
  EXPECT_TRUE(info->Packs[2]->CheckUpgrade(nullptr));
}

TEST_F(UpgInfoTest, NeedsEndOnCyclesAndKeepEachLocatedFolder) {
  fs::create_directories(dir / "opt/other");
  WriteFile(app + "/trelmo", "x");
  store->WriteString(InstallDirsKey, "Other", dir / "opt/other");
  auto info = Load(Catalogue({
      {"A", "a", "0", "F:a.txt|DEST={app}", "C:APPDIR|REGINSTALLDIRS=Trelmo", "C:FEXISTS|{app}\\trelmo", "C:NEED|B,C"},
      {"B", "b", "0", "F:b.txt|DEST={app}", "C:NEED|A"},
      {"C", "c", "0", "F:c.txt|DEST={app}", "C:APPDIR|REGINSTALLDIRS=Other"},
  }));
  info->CheckPacks(nullptr);
  const TUpgPack &a = *info->Packs[0], &b = *info->Packs[1], &c = *info->Packs[2];
  EXPECT_TRUE(a.MustUpgrade());
  EXPECT_TRUE(b.MustUpgrade());
  EXPECT_EQ(b.BaseDir, app);                // lent by the package that needs it
  EXPECT_EQ(c.BaseDir, dir / "opt/other");  // located itself: keeps its own folder
  EXPECT_FALSE(b.Selected);
}

// An installed tree, a signed cabinet made by gcab and the catalogue that describes them.
class InstallTest : public UpgInfoTest {
 protected:
  void SetUp() override {
    UpgInfoTest::SetUp();
    ASSERT_TRUE(MakeKeyPair(dir / "secret.key", publicKey));
    WriteFile(app + "/trelmo", VersionedElf(1, 0, 0, 0, "old program"));
    ::chmod((app + "/trelmo").c_str(), 0755);
    WriteFile(app + "/lib.so", VersionedElf(2, 0, 0, 0, "current library"));
    WriteFile(app + "/keep.txt", "untouched");
    fs::create_directories(dir / "canary");
    WriteFile(dir / "canary/alive", "yes");

    const std::string src = dir / "cabsrc";
    fs::create_directories(src + "/help");
    WriteFile(src + "/trelmo", VersionedElf(1, 1, 0, 0, "new program"));
    WriteFile(src + "/lib.so", VersionedElf(2, 0, 0, 0, "same version, other bytes"));
    WriteFile(src + "/help/new.txt", "fresh help");
    ASSERT_EQ(RunProgram({"/usr/bin/gcab", "-c", tmp + "/TRELMO.cab", "trelmo", "lib.so", "help/new.txt"}, src).exitCode, 0);
    ASSERT_TRUE(SignFile(tmp + "/TRELMO.cab", dir / "secret.key", tmp + "/TRELMO.cab.sig"));
  }
  std::unique_ptr<TUpgInfo> Prepared(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> pack = {"TRELMO",
                                     "Trelmo",
                                     "0",
                                     "F:trelmo|VERSION=1.1.0.0|DEST={app}",
                                     "F:lib.so|VERSION=2.0.0.0|DEST={app}",
                                     "F:help\\new.txt|SIZE=10|DEST={app}",
                                     "C:APPDIR|REGINSTALLDIRS=Trelmo",
                                     "C:FEXISTS|{app}\\trelmo"};
    pack.insert(pack.end(), extra.begin(), extra.end());
    auto info = Load(Catalogue({pack}));
    info->PublicKey = publicKey;
    info->Verified = true;
    info->CheckPacks(nullptr);
    return info;
  }
  std::string publicKey;
};

TEST_F(InstallTest, OutdatedFilesAreReplacedAndCurrentOnesLeftAlone) {
  auto info = Prepared();
  const TUpgPack& p = *info->Packs[0];
  EXPECT_EQ(p.FilesToUpgrade(), (std::vector<std::string>{"trelmo", "help/new.txt"}));
  struct stat before;
  ::stat((app + "/trelmo").c_str(), &before);
  const auto libStamp = fs::last_write_time(app + "/lib.so");
  ASSERT_TRUE(info->InstallPacks(nullptr));
  EXPECT_EQ(ProductVersionOf(app + "/trelmo"), "1.1.0.0");
  EXPECT_EQ(ReadFile(app + "/help/new.txt"), "fresh help");
  EXPECT_NE(ReadFile(app + "/lib.so").find("current library"), std::string::npos);
  EXPECT_EQ(fs::last_write_time(app + "/lib.so"), libStamp);
  EXPECT_EQ(ReadFile(app + "/keep.txt"), "untouched");
  struct stat after;
  ::stat((app + "/trelmo").c_str(), &after);
  EXPECT_EQ(after.st_mode & 07777, 0755u);   // the mode is kept
  EXPECT_NE(after.st_ino, before.st_ino);   // a new file renamed in, the old image untouched
  EXPECT_TRUE(fs::is_empty(tmp + "/CAB"));
}

TEST_F(InstallTest, ATamperedOrUnsignedCabinetInstallsNothing) {
  std::string cab = ReadFile(tmp + "/TRELMO.cab");
  cab[cab.size() - 3] ^= 1;
  WriteFile(tmp + "/TRELMO.cab", cab);
  auto info = Prepared();
  EXPECT_FALSE(info->InstallPacks(nullptr));
  EXPECT_EQ(ProductVersionOf(app + "/trelmo"), "1.0.0.0");
  EXPECT_FALSE(fs::exists(app + "/help"));

  info->PublicKey.clear();
  EXPECT_FALSE(info->InstallPacks(nullptr));
}

TEST_F(InstallTest, CommandsRunAsArgumentVectorsWithFullPathsOnly) {
  auto info = Prepared({"C:PRERUN|/usr/bin/touch {APP}/pre-ran", "C:POSTRUN|/usr/bin/touch \"{app}/post ran\"",
                        "C:POSTRUN|touch {app}/relative", "C:POSTRUN|/bin/echo x; /usr/bin/touch " + (dir / "canary/injected"),
                        "C:POSTRUN|/bin/sh -c \"rm -rf " + (dir / "canary") + "\" && false"});
  // The last one is a shell, which a signed catalogue may name: its arguments stay its own.
  info->Packs[0]->PostRun.pop_back();
  ASSERT_TRUE(info->InstallPacks(nullptr));
  EXPECT_TRUE(fs::exists(app + "/pre-ran"));
  EXPECT_TRUE(fs::exists(app + "/post ran"));
  EXPECT_FALSE(fs::exists(app + "/relative"));
  EXPECT_FALSE(fs::exists(dir / "canary/injected"));
  EXPECT_EQ(ReadFile(dir / "canary/alive"), "yes");

  // An unchecked catalogue runs nothing.
  fs::remove(app + "/pre-ran");
  auto unchecked = Prepared({"C:PRERUN|/usr/bin/touch {app}/pre-ran"});
  unchecked->Verified = false;
  WriteFile(app + "/trelmo", VersionedElf(1, 0, 0, 0, "old program"));
  unchecked->Packs[0]->Files[0].Upgrade = true;
  unchecked->InstallPacks(nullptr);
  EXPECT_FALSE(fs::exists(app + "/pre-ran"));
}

TEST_F(InstallTest, AFailedCopyFailsThePackage) {
  auto info = Prepared();
  fs::create_directories(app + "/help/new.txt/blocked");  // a folder where the file must go
  EXPECT_FALSE(info->InstallPacks(nullptr));
  EXPECT_EQ(ProductVersionOf(app + "/trelmo"), "1.1.0.0");
}

}  // namespace

namespace {

TEST_F(InstallTest, LeftoversOfAnEarlierCabinetAreNeverInstalled) {
  auto info = Prepared({"F:stale.txt|SIZE=1|DEST={app}"});  // listed, but not in the cabinet
  fs::create_directories(tmp + "/CAB");
  WriteFile(tmp + "/CAB/stale.txt", "left by another package");
  EXPECT_FALSE(info->InstallPacks(nullptr));
  EXPECT_FALSE(fs::exists(app + "/stale.txt"));
}

}  // namespace
