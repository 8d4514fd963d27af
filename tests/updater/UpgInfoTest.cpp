#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>

#include "TRegistryStore.h"
#include "TestSupport.h"
#include "UQuarnUpg.h"
#include "USignature.h"
#include "UUpgDownload.h"
#include "UUpgInfo.h"
#include "UUpgInstall.h"
#include "UUpgJournalStore.h"
#include "UUpgRecovery.h"
#include "UUtils.h"
#include "UVersionInfo.h"
#include "UpgTestSupport.h"

namespace fs = std::filesystem;

namespace {

std::string Catalogue(const std::vector<std::vector<std::string>>& packs) {
  // Each pack: ID, Name, CabFileSize, then "F:" file lines, "C:" constant lines and "K:" lines
  // of the section as they stand ("K:CabSha256=...").
  std::string text = "[General]\r\nCount=" + std::to_string(packs.size()) + "\r\n";
  for (size_t i = 0; i < packs.size(); ++i) {
    const auto& p = packs[i];
    text += "[Pack" + std::to_string(i + 1) + "]\r\nID=" + p[0] + "\r\nName=" + p[1] + "\r\nCabFileSize=" + p[2] + "\r\n";
    int files = 0, constants = 0;
    for (size_t k = 3; k < p.size(); ++k) {
      if (p[k].rfind("F:", 0) == 0) text += "Files" + std::to_string(files++) + "=" + p[k].substr(2) + "\r\n";
      if (p[k].rfind("C:", 0) == 0) text += "Constants" + std::to_string(constants++) + "=" + p[k].substr(2) + "\r\n";
      if (p[k].rfind("K:", 0) == 0) text += p[k].substr(2) + "\r\n";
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
  const Case cases[] = {{"1.2.3.0", "1.2.3", false},
                        {"1.2.2.9", "1.2.3", true},
                        {"1.2.3.0", "1.2", false},
                        {"0.0.0.1", "1.2", false},
                        {"", "1.2.3", false},
                        {"2.0.0.0", "1.9.9.9", false},
                        {"1.2.3", "1.2.3.1", true},
                        {"1.65535.0.0", "2.0.0.0", true},
                        // A part above 65535 carries: 1.0.65536.0 is 1.1.0.0.
                        {"1.1.0.0", "1.0.65536.0", false},
                        {"1.0.65535.9", "1.0.65536.0", true},
                        {"1.3.4464.0", "1.2.70000.0", false},
                        {"1.3.4463.0", "1.2.70000.0", true}};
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
  struct Case {
    std::string limit;
    int major, minor;
    bool upgrade;
  };
  const Case cases[] = {{"C:OSMAX|5.0", 5, 1, false},
                        {"C:OSMIN|0.0", 5, 1, true},
                        {"C:OSMIN|12,1", 5, 1, false},
                        {"C:OSMIN|12,1", 12, 1, true},
                        {"C:OSMAX|5.0", 0, 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit + " on " + std::to_string(c.major) + "." + std::to_string(c.minor));
    // The evaluation is done once per folder: each system version gets a catalogue of its own.
    auto info = Load(Catalogue({{"A", "a", "0", "F:x|DEST={app}", c.limit}}));
    info->OSMajor = c.major;
    info->OSMinor = c.minor;
    info->Packs[0]->BaseDir = app;
    EXPECT_EQ(info->Packs[0]->CheckUpgrade(nullptr), c.upgrade);
  }
}

TEST_F(UpgInfoTest, NeededPackagesAreEvaluatedOnceInTheFolderOfThePackageThatNeedsThem) {
  const std::string other = dir / "opt/other", third = dir / "opt/third";
  fs::create_directories(other);
  fs::create_directories(third);
  WriteFile(app + "/trelmo", "x");
  WriteFile(third + "/caldis", "x");
  WriteFile(other + "/c.txt", "in its own folder");  // C's own folder holds its file, Trelmo's does not
  store->WriteString(InstallDirsKey, "Other", other);
  store->WriteString(InstallDirsKey, "Third", third);
  auto info = Load(Catalogue({
      {"A", "a", "0", "F:a.txt|DEST={app}", "C:APPDIR|REGINSTALLDIRS=Trelmo", "C:FEXISTS|{app}\\trelmo",
       "C:NEED|B,C"},
      {"B", "b", "0", "F:b.txt|DEST={app}", "C:NEED|A"},
      {"C", "c", "0", "F:c.txt|SIZE=17|DEST={app}", "C:APPDIR|REGINSTALLDIRS=Other", "C:NEED|B"},
      {"D", "d", "0", "F:d.txt|DEST={app}", "C:APPDIR|REGINSTALLDIRS=Third", "C:FEXISTS|{app}\\caldis",
       "C:NEED|C"},
  }));
  info->CheckPacks(nullptr);
  const TUpgPack &a = *info->Packs[0], &b = *info->Packs[1], &c = *info->Packs[2], &d = *info->Packs[3];
  EXPECT_TRUE(a.MustUpgrade() && b.MustUpgrade() && c.MustUpgrade() && d.MustUpgrade());
  EXPECT_FALSE(b.Selected || c.Selected);
  // C, located in a folder of its own but not installed there, is evaluated where the
  // packages that need it are, and shown in the first of them.
  EXPECT_EQ(b.BaseDir, app);
  EXPECT_EQ(c.BaseDir, app);
  struct Expected {
    const TUpgPack* pack;
    std::vector<std::string> folders;
  };
  for (const auto& [pack, folders] : {Expected{&a, {app, third}}, Expected{&b, {app, third}},
                                      Expected{&c, {app, third}}, Expected{&d, {third}}}) {
    std::vector<std::string> seen;
    for (const auto& t : pack->Targets) {
      seen.push_back(t.BaseDir);
      EXPECT_TRUE(t.MustUpgrade) << pack->ID << " in " << t.BaseDir;
    }
    EXPECT_EQ(seen, folders) << pack->ID;
  }
}

TEST_F(UpgInfoTest, DiamondsOfNeedsAreEvaluatedOncePerPackage) {
  // Forty levels of two packages, each needing both of the next level: 2^40 chains of needs.
  WriteFile(app + "/trelmo", "x");
  std::vector<std::vector<std::string>> packs = {{"ROOT", "root", "0", "F:root.txt|DEST={app}",
                                                  "C:APPDIR|REGINSTALLDIRS=Trelmo", "C:FEXISTS|{app}\\trelmo",
                                                  "C:NEED|L0A,L0B"}};
  for (int level = 0; level < 40; ++level)
    for (const char* side : {"A", "B"}) {
      const std::string id = "L" + std::to_string(level) + side, next = "L" + std::to_string(level + 1);
      packs.push_back({id, id, "0", "F:" + id + ".txt|DEST={app}", "C:NEED|" + next + "A," + next + "B"});
    }
  auto info = Load(Catalogue(packs));
  info->CheckPacks(nullptr);
  for (const auto& p : info->Packs) {
    EXPECT_TRUE(p->MustUpgrade()) << p->ID;
    ASSERT_EQ(p->Targets.size(), 1u) << p->ID;
    EXPECT_EQ(p->Targets[0].BaseDir, app);
  }
}

TEST_F(UpgInfoTest, CountsBeyondTheirLimitsRefuseTheCatalogue) {
  auto packs = [](int count, int files, int constants) {
    std::string text = "[General]\r\nCount=" + std::to_string(count) + "\r\n";
    for (int i = 1; i <= std::min(count, 512); ++i) {
      text += "[Pack" + std::to_string(i) + "]\r\nID=P" + std::to_string(i) +
              "\r\nFilesCount=" + std::to_string(files) + "\r\nConstantsCount=" + std::to_string(constants) +
              "\r\n";
      for (int f = 0; f < std::min(files, 8); ++f)
        text += "Files" + std::to_string(f) + "=f" + std::to_string(f) + "|DEST={app}\r\n";
    }
    return text;
  };
  struct Case {
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {packs(512, 8, 0), true},
      {packs(-3, 0, 0), false},
      {packs(513, 0, 0), false},
      {packs(2147483647, 0, 0), false},
      {packs(1, 4097, 0), false},
      {packs(1, 2147483647, 0), false},
      {packs(1, 0, 257), false},
      // A size is no count: one that is no number is 0.
      {"[General]\r\nCount=1\r\n[Pack1]\r\nID=P\r\nCabFileSize=-1\r\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    if (c.accepted)
      EXPECT_NO_THROW(Load(c.text));
    else
      EXPECT_THROW(Load(c.text), EUpgInfoError);
  }
  EXPECT_EQ(Load(packs(512, 8, 0))->Packs.size(), 512u);
}

// A number of the catalogue that cannot be read is never taken as 0 (an empty catalogue, a
// file left unchecked): the catalogue is refused and says which value.
// Sizes are read as the catalogue defines them, 0 when they are no number; only a number
// too large to be held (it would be misread) and a count or version that would fail without a
// word refuse the catalogue, with the reason.
TEST_F(UpgInfoTest, NumbersThatCannotBeReadRefuseTheCatalogueWithTheReason) {
  auto pack = [](const std::string& lines) { return "[General]\r\nCount=1\r\n[Pack1]\r\nID=P\r\n" + lines; };
  auto sized = [&](const std::string& size) {
    return pack("FilesCount=1\r\nFiles0=a.bin|SIZE=" + size + "|DEST={app}\r\n");
  };
  auto versioned = [&](const std::string& version) {
    return pack("FilesCount=1\r\nFiles0=a.so|VERSION=" + version + "|DEST={app}\r\n");
  };
  const std::string notANumber = ", which is not a whole number of 0 or more";
  const std::string tooLarge = ", a number too large to be read";
  const std::pair<std::string, std::string> refused[] = {
      // A count that is not read would count nothing, and say nothing.
      {"[General]\r\nCount=1x\r\n", "The catalogue's General gives Count=1x" + notANumber},
      {"[General]\r\nCount=-3\r\n", "Count=-3" + notANumber},
      {"[General]\r\nCount=0x1\r\n", "Count=0x1" + notANumber},
      {"[General]\r\nCount=4294967297\r\n", "Count=4294967297, more than the 512"},
      {"[General]\r\nCount=99999999999999999999\r\n", "Count=99999999999999999999" + notANumber},
      {pack("FilesCount=two\r\n"), "The catalogue's Pack1 gives FilesCount=two" + notANumber},
      {pack("ConstantsCount=-1\r\n"), "ConstantsCount=-1" + notANumber},
      {pack("CabFileSize=9223372036854775808\r\n"),
       "The catalogue's Pack1 gives CabFileSize=9223372036854775808" + tooLarge},
      {sized("18446744073709551635"),
       "The file a.bin of the package P gives SIZE=18446744073709551635" + tooLarge},
      // Past 65535.65535.65535.65535: no file's version reaches it, and 64 bits would misread it.
      {versioned("65536.0.0.0"),
       "The file a.so of the package P gives VERSION=65536.0.0.0, a version above 65535.65535.65535.65535"},
      {versioned("65535.65535.65535.65536"), "VERSION=65535.65535.65535.65536, a version above"},
      {versioned("1.99999999999999999999999.0.0"), "VERSION=1.99999999999999999999999.0.0, a version above"},
  };
  for (const auto& [text, reason] : refused) {
    SCOPED_TRACE(text);
    try {
      Load(text);
      ADD_FAILURE() << "accepted";
    } catch (const EUpgInfoError& e) {
      EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
    }
  }
  // What is no number is 0, and a SIZE that is no number is not checked against the cabinet.
  const std::string readAsZero[] = {"", "19 bytes", "-19", "+19", "1e3", "$10", "4294967296x"};
  for (const auto& text : readAsZero) {
    SCOPED_TRACE(text);
    auto info = Load(
        pack("CabFileSize=" + text + "\r\nFilesCount=1\r\nFiles0=a.bin|SIZE=" + text + "|DEST={app}\r\n"));
    const TUpgPack& p = *info->Packs[0];
    EXPECT_EQ(p.CabFileSize, 0);
    ASSERT_EQ(p.Files.size(), 1u);
    EXPECT_EQ(p.Files[0].Size, 0);
    EXPECT_FALSE(p.Files[0].SizeGiven);
  }
  // A version part above 65535 carries into the part before it, as the version's value does.
  for (const std::string version : {"1.2.70000.0", "65535.65535.65535.65535", "99999999999999999999999.1"}) {
    SCOPED_TRACE(version);
    EXPECT_EQ(Load(versioned(version))->Packs[0]->Files[0].Version, version);
  }
}

// Sizes of 2 GB and more are read and compared whole: a file is judged by all 64 bits of its
// size, so one that has the catalogue's size is left alone and "No update required" comes.
TEST_F(UpgInfoTest, SizesOfTwoGigabytesAndMoreAreReadAndComparedWhole) {
  auto info = Load(Catalogue({{"T", "Trelmo", "4294967296", "F:big.bin|SIZE=4294967316|DEST={app}",
                               "F:half.bin|SIZE=2147483648|DEST={app}",
                               "F:max.bin|SIZE=9223372036854775807|DEST={app}"}}));
  const TUpgPack& p = *info->Packs[0];
  EXPECT_EQ(p.CabFileSize, int64_t{4294967296});
  ASSERT_EQ(p.Files.size(), 3u);
  EXPECT_EQ(p.Files[0].Size, int64_t{4294967316});
  EXPECT_EQ(p.Files[1].Size, int64_t{2147483648});
  EXPECT_EQ(p.Files[2].Size, INT64_MAX);
  const TUpgPackFile& big = p.Files[0];
  // Sparse files of the sizes that matter: what 32 bits would keep of 4294967316 is 20.
  const std::pair<uintmax_t, bool> installed[] = {
      {19, true}, {20, true}, {4294967316, false}, {4294967317, true}};
  for (const auto& [size, outdated] : installed) {
    WriteFile(app + "/big.bin", "");
    fs::resize_file(app + "/big.bin", size);
    EXPECT_EQ(big.NeedsUpgrade(app), outdated) << size;
  }
  WriteFile(app + "/half.bin", "");
  fs::resize_file(app + "/half.bin", 2147483648u);
  EXPECT_FALSE(p.Files[1].NeedsUpgrade(app));
  fs::resize_file(app + "/half.bin", 2147483647u);
  EXPECT_TRUE(p.Files[1].NeedsUpgrade(app));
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
    WriteFile(src + "/" + LongName, "L");
    ASSERT_EQ(
        RunProgram({"/usr/bin/gcab", "-c", tmp + "/TRELMO.cab", "trelmo", "lib.so", "help/new.txt", LongName},
                   src)
            .exitCode,
        0);
    ASSERT_TRUE(SignFile(tmp + "/TRELMO.cab", "TRELMO.cab", dir / "secret.key", tmp + "/TRELMO.cab.sig"));
    cabHash = Sha256Of(ReadFile(tmp + "/TRELMO.cab"));
    fs::create_directories(dir / "state");
    fs::permissions(dir / "state", fs::perms::owner_all, fs::perm_options::replace);
  }
  std::string cabHash;  // of the cabinet made by gcab: the catalogue's CabSha256
  // A name the file system takes, but not with the suffix of a staged file.
  const std::string LongName = std::string(250, 'L');
  // The state folder of the user `uid`: root's (who runs the tests) in the test's folder,
  // another user's one of his own beside the shared application (ShareApp).
  std::string StateOf(uid_t uid) const {
    if (uid == 0) return dir / "state";
    const std::string folder = sharedRoot + "/state-" + std::to_string(uid);
    if (::mkdir(folder.c_str(), 0700) == 0) {
      EXPECT_EQ(::chown(folder.c_str(), uid, uid), 0);
    }
    return folder;
  }
  // The entry of the application's folder in the state folder of `uid`.
  std::string Entry(uid_t uid = 0) const {
    struct stat st {};
    EXPECT_EQ(::stat(app.c_str(), &st), 0);
    return StateOf(uid) + "/" + TJournalStore::EntryName(st.st_dev, st.st_ino);
  }
  // The journal of an install into the application's folder, kept in the state folder of the
  // user who installs.
  std::string Journal(uid_t uid = 0) const { return Entry(uid) + "/install.journal"; }
  // Writes a journal of the user `uid` there, as his install would have.
  void PutJournal(const std::string& text, uid_t uid = 0) const {
    fs::create_directories(Entry(uid));
    WriteFile(Entry(uid) + "/folder", app);
    WriteFile(Journal(uid), text);
    for (const auto& path : {Entry(uid), Entry(uid) + "/folder", Journal(uid)}) {
      ::chmod(path.c_str(), path == Entry(uid) ? 0700 : 0600);
      EXPECT_EQ(::chown(path.c_str(), uid, uid), 0);
    }
  }
  // Where earlier versions kept their journal: a private folder of the user.
  std::string UserJournal() const { return dir / "state/install.journal"; }
  // What the next start of this process's user does (the install folders: the application's
  // folder alone).
  std::string Recover(const std::vector<std::string>& installFolders = {}) const {
    TRecoveryRules rules;
    rules.installFolders = installFolders.empty() ? std::vector<std::string>{app} : installFolders;
    rules.stateFolder = StateOf(::getuid());
    rules.publicKey = publicKey;
    rules.postRunOf = CataloguePostRun;
    return RecoverInterruptedInstall(UserJournal(), rules);
  }
  // Installs in a child process (after `before`) and returns its wait status: 0 when it
  // installed, 1 when it failed (why on stderr), a signal when a step hook killed it.
  static int InstallInChild(TUpgInfo& info, const std::function<void()>& before = {}) {
    const pid_t child = ::fork();
    if (child == 0) {
      if (before) before();
      const bool ok = info.InstallPacks(nullptr);
      for (const auto& e : info.Errors) std::fprintf(stderr, "%s\n", e.c_str());
      ::_exit(ok ? 0 : 1);
    }
    int status = -1;
    if (child < 0 || ::waitpid(child, &status, 0) != child) ADD_FAILURE() << "no child";
    return status;
  }
  // The catalogue last loaded, signed, as the wizard hands it over.
  void SignCatalogue(TUpgInfo& info) {
    ASSERT_TRUE(SignFile(dir / "softupg.txt", "softupg.txt", dir / "secret.key", dir / "softupg.txt.sig"));
    info.CatalogueBytes = ReadFile(dir / "softupg.txt");
    info.CatalogueSignature = ReadFile(dir / "softupg.txt.sig");
  }
  // Signs a cabinet made by hand as tmp/<id>.cab.
  void HandCabinet(const std::string& id, const std::vector<std::pair<std::string, std::string>>& files,
                   const std::vector<std::string>& programs = {}) {
    WriteFile(tmp + "/" + id + ".cab", HandMadeCabinet(files, programs));
    ASSERT_TRUE(
        SignFile(tmp + "/" + id + ".cab", id + ".cab", dir / "secret.key", tmp + "/" + id + ".cab.sig"));
  }
  // "old" or "new" when the package is wholly one or the other, else what is mixed; and
  // whatever a switch leaves beside the files.
  std::string PackageState() const {
    const bool oldProgram = ProductVersionOf(app + "/trelmo") == "1.0.0.0";
    const bool newProgram = ProductVersionOf(app + "/trelmo") == "1.1.0.0";
    const bool help = fs::exists(app + "/help/new.txt") && ReadFile(app + "/help/new.txt") == "fresh help";
    std::string state = oldProgram && !fs::exists(app + "/help") ? "old"
                        : newProgram && help                     ? "new"
                                                                 : "mixed";
    for (const auto& e : fs::recursive_directory_iterator(app))
      if (e.path().filename().string().find(".quarnupg-") != std::string::npos)
        state += " stray " + e.path().string();
    if (fs::exists(Journal())) state += " journal";
    return state;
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
    pack.push_back("K:CabSha256=" + cabHash);  // after the extra lines: an extra CabSha256 comes first
    auto info = Load(Catalogue({pack}));
    info->PublicKey = publicKey;
    info->Verified = true;
    info->JournalFile = UserJournal();
    info->StateDir = StateOf(0);
    SignCatalogue(*info);
    info->CheckPacks(nullptr);
    return info;
  }
  // Moves the application's folder where other users can reach it (the test's own folder is
  // private to root), with the owner, group and mode given.
  void ShareApp(uid_t owner, gid_t group, mode_t mode) {
    char shared[] = "/tmp/zolt-shared-XXXXXX";
    ASSERT_NE(::mkdtemp(shared), nullptr);
    sharedRoot = shared;
    ASSERT_EQ(::chmod(shared, 0755), 0);
    fs::copy(app, sharedRoot + "/trelmo", fs::copy_options::recursive);
    app = sharedRoot + "/trelmo";
    store->WriteString(InstallDirsKey, "Trelmo", app);
    ChownTree(app, owner, group);
    ASSERT_EQ(::chmod(app.c_str(), mode), 0);
  }
  void TearDown() override {
    if (!sharedRoot.empty()) fs::remove_all(sharedRoot);
  }
  static void ChownTree(const std::string& root, uid_t owner, gid_t group) {
    EXPECT_EQ(::lchown(root.c_str(), owner, group), 0);
    for (const auto& e : fs::recursive_directory_iterator(root))
      EXPECT_EQ(::lchown(e.path().c_str(), owner, group), 0) << e.path();
  }
  // Runs `body` in a child as the user `uid` of the group `gid`; its wait status (exit 0 when
  // `body` held).
  static int AsUser(uid_t uid, gid_t gid, const std::function<bool()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
      const gid_t groups[] = {gid};
      if (::setgroups(1, groups) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(2);
      ::_exit(body() ? 0 : 1);
    }
    int status = -1;
    if (child < 0 || ::waitpid(child, &status, 0) != child) ADD_FAILURE() << "no child";
    return status;
  }
  static bool Ok(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
  // Makes root's install cut short in the application's folder one of the user `uid`: its
  // journals in his state folder, its mark his, the folder's files his.
  void GiveCutInstallTo(uid_t uid) {
    ChownTree(app, uid, uid);
    const std::string mark = app + "/.quarnupg/" + TInstallFolder::MarkName(0);
    if (fs::exists(mark)) fs::rename(mark, app + "/.quarnupg/" + TInstallFolder::MarkName(uid));
    const std::string entry = Entry(0);
    fs::remove_all(Entry(uid));
    fs::copy(entry, Entry(uid), fs::copy_options::recursive);
    fs::remove_all(entry);
    ChownTree(Entry(uid), uid, uid);
  }
  // Installs as the user `uid` of the group `gid`, with a state folder and a TMP folder of his
  // own (the cabinet copied there); the wait status, as InstallInChild's.
  int InstallAs(uid_t uid, gid_t gid, TUpgInfo& info) {
    info.StateDir = StateOf(uid);
    const std::string userTmp = sharedRoot + "/tmp-" + std::to_string(uid);
    fs::create_directories(userTmp);
    for (const auto& e : fs::directory_iterator(tmp))
      if (e.is_regular_file())
        fs::copy_file(e.path(), userTmp + "/" + e.path().filename().string(),
                      fs::copy_options::overwrite_existing);
    ChownTree(userTmp, uid, gid);
    ::chmod(userTmp.c_str(), 0700);
    info.TmpDir = userTmp + "/";
    return AsUser(uid, gid, [&] {
      const bool ok = info.InstallPacks(nullptr);
      for (const auto& e : info.Errors) std::fprintf(stderr, "%s\n", e.c_str());
      return ok;
    });
  }
  // What the next start of the user `uid` says, when it says `expected` (else on stderr).
  int RecoverAs(uid_t uid, gid_t gid, const std::string& expected) {
    return AsUser(uid, gid, [&] {
      const std::string note = Recover();
      if (note.find(expected) != std::string::npos) return true;
      std::fprintf(stderr, "%s\n", note.c_str());
      return false;
    });
  }
  std::string publicKey;
  std::string sharedRoot;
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
  WriteFile(app + "/trelmo", VersionedElf(1, 0, 0, 0, "old program"));
  auto unchecked = Prepared({"C:PRERUN|/usr/bin/touch {app}/pre-ran"});
  unchecked->Verified = false;
  ASSERT_TRUE(unchecked->Packs[0]->MustUpgrade());
  unchecked->InstallPacks(nullptr);
  EXPECT_FALSE(fs::exists(app + "/pre-ran"));
}

TEST_F(InstallTest, AFailedCopyLeavesThePackageAsItWasAndRunsNoPostrun) {
  const std::string postrun = "C:POSTRUN|/usr/bin/touch {app}/post-ran";
  struct Case {
    std::string what;
    std::vector<std::string> extra;
    std::function<void()> plant;  // after the evaluation
    bool helpFolderPlanted;       // the case makes a folder "help" of its own (removed before the check)
  };
  const Case cases[] = {
      {"a folder where a file must go",
       {postrun},
       [&] { fs::create_directories(app + "/help/new.txt/blocked"); },
       true},
      {"a file that cannot be staged, after two that were",
       {postrun, "F:" + LongName + "|SIZE=5|DEST={app}"},
       [] {},
       false},
      // The command makes a folder where the second file goes: the first is already in place.
      {"a file that cannot be switched, after one that was",
       {postrun, "C:PRERUN|/bin/mkdir -p {app}/help/new.txt/blocked"},
       [] {},
       true},
      {"a listed file missing from the cabinet", {postrun, "F:stale.txt|SIZE=1|DEST={app}"}, [] {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto info = Prepared(c.extra);
    c.plant();
    EXPECT_FALSE(info->InstallPacks(nullptr));
    if (c.helpFolderPlanted) {
      EXPECT_FALSE(fs::exists(app + "/help/new.txt.quarnupg-new"));
      fs::remove_all(app + "/help");
    }
    EXPECT_EQ(PackageState(), "old");
    EXPECT_FALSE(fs::exists(app + "/post-ran"));
    EXPECT_EQ(info->Errors.size(), 1u);
  }
  // The same package then installs whole, and its POSTRUN runs.
  auto info = Prepared({postrun});
  EXPECT_TRUE(info->InstallPacks(nullptr));
  EXPECT_EQ(PackageState(), "new");
  EXPECT_TRUE(fs::exists(app + "/post-ran"));
}

// A kill while the signed catalogue is written beside a journal leaves its unfinished copies;
// the next start removes them with the rest of what the install left in the state folder (and
// what an earlier version left in the install folder's own, which was this user's alone).
TEST_F(InstallTest, UnfinishedCopiesOfTheKeptCatalogueGoAtTheNextStart) {
  auto info = Prepared({"C:POSTRUN|/usr/bin/touch {app}/post-ran"});
  ASSERT_TRUE(info->InstallPacks(nullptr)) << upg::Join(info->Errors, "\n");
  EXPECT_FALSE(fs::exists(Entry()));  // an install that ended leaves nothing in the state folder
  EXPECT_EQ(fs::directory_iterator(StateOf(0)), fs::directory_iterator());
  fs::create_directories(Entry());
  WriteFile(Entry() + "/folder", app);
  for (const std::string& folder : {Entry(), app + "/.quarnupg"})
    for (const char* name : {"softupg.txt.new", "softupg.txt.sig.new", "install.journal.new"}) {
      WriteFile(folder + "/" + name, "cut short");
      ::chmod((folder + "/" + name).c_str(), 0600);
    }
  const std::string note = Recover();
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(app + "/.quarnupg")) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"lock"}) << note;
  EXPECT_FALSE(fs::exists(Entry())) << note;
}

TEST_F(InstallTest, AKillAtAnyStepLeavesThePackageOldOrNewAfterTheNextStart) {
  const std::string oldProgram = ReadFile(app + "/trelmo");
  std::vector<std::string> outcomes;
  for (int stop = 1;; ++stop) {
    SCOPED_TRACE(stop);
    WriteFile(app + "/trelmo", oldProgram);
    fs::remove_all(app + "/help");
    fs::remove(app + "/post-ran");
    auto info = Prepared({"C:POSTRUN|/usr/bin/touch {app}/post-ran"});
    int steps = 0;
    info->InstallStepHook = [&](const std::string&) {
      if (++steps == stop) ::kill(::getpid(), SIGKILL);
    };
    const int status = InstallInChild(*info);
    const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    // The next start.
    const std::string note = Recover();
    SCOPED_TRACE(note);
    const std::string state = PackageState();
    EXPECT_TRUE(state == "old" || state == "new") << state;
    // A package that ended new has had its POSTRUN, run by the next start when the kill came
    // first; one that ended old never has.
    EXPECT_EQ(fs::exists(app + "/post-ran"), state == "new");
    outcomes.push_back(state);
    if (!killed) break;
    ASSERT_LT(stop, 50) << "the install never ended";
  }
  // Every step was met: killed before the journal said done it is old, after it new; the
  // last run went through.
  ASSERT_GE(outcomes.size(), 8u);
  EXPECT_EQ(outcomes.front(), "old");
  EXPECT_EQ(outcomes.back(), "new");
  EXPECT_TRUE(std::is_sorted(outcomes.begin(), outcomes.end(), std::greater<>()))
      << ::testing::PrintToString(outcomes);
}

namespace {

std::string HexOf(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string hex;
  for (const unsigned char c : bytes) hex += std::string{digits[c >> 4], digits[c & 15]};
  return hex;
}

// A journal as the updater writes it, hash included: what someone who forges one writes. An
// earlier version's (2) knows its files by no hash; version 3 gives each "<size> <sha256>",
// or "- -" before they were staged; version 4 then the old file's the same way, and names the
// catalogue by its SHA-256.
struct TForged {
  int version = 2;
  std::string state = "staging";
  std::string base;
  std::vector<std::pair<std::string, std::vector<std::string>>>
      items;  // "<existed>[ <sizes and hashes>]", place
  std::vector<std::vector<std::string>> folders;
  std::string package;
  std::string catalogue;  // its SHA-256
  std::vector<std::string> postRun;
  std::string Text() const {
    std::string text = "quarnupg-journal-v" + std::to_string(version) + "\nstate " + state + "\nbase " + HexOf(base) + "\n";
    if (!package.empty()) text += "package " + HexOf(package) + "\n";
    if (!catalogue.empty()) text += "catalogue " + catalogue + "\n";
    for (const auto& folder : folders) {
      text += "folder";
      for (const auto& part : folder) text += " " + HexOf(part);
      text += "\n";
    }
    for (const auto& [head, place] : items) {
      text += "item " + head;
      for (const auto& part : place) text += " " + HexOf(part);
      text += "\n";
    }
    for (const auto& command : postRun) text += "postrun " + HexOf(command) + "\n";
    return text + "end " + Sha256Of(text) + "\n";
  }
};

std::string ForgedJournal(const std::string& base, const std::vector<std::vector<std::string>>& items,
                          int version = 2) {
  TForged forged;
  forged.version = version;
  forged.base = base;
  for (const auto& place : items) forged.items.push_back({version == 2 ? "1" : "1 - -", place});
  return forged.Text();
}

// A journal (version 4) of the package "TRELMO" switched into `base` under the catalogue
// `catalogue`, its POSTRUN "/usr/bin/touch {app}/post-ran" pending.
TForged ForgedSwitch(const std::string& base, const std::string& catalogue) {
  TForged switched;
  switched.version = 4;
  switched.state = "switched";
  switched.base = base;
  switched.package = "TRELMO";
  switched.catalogue = Sha256Of(catalogue);
  switched.postRun = {"/usr/bin/touch {app}/post-ran"};
  return switched;
}

// Every entry below the folders, with its content.
std::map<std::string, std::string> Tree(const std::vector<std::string>& folders) {
  std::map<std::string, std::string> entries;
  for (const auto& folder : folders)
    for (const auto& e : fs::recursive_directory_iterator(folder))
      entries[e.path()] = e.is_regular_file() ? ReadFile(e.path()) : "";
  return entries;
}

}  // namespace

// A journal that cannot be read, or that points outside its install folder, is never acted
// on: it stays, the start says what may be left half-installed, and nothing is installed
// over it. So for the per-user journals of earlier versions, whose base folder is opened
// inside the install folders without following a link.
TEST_F(InstallTest, AJournalThatCannotBeUsedIsKeptAndNothingIsInstalledOverIt) {
  const std::string outside = dir / "outside";
  fs::create_directories(outside);
  WriteFile(outside + "/victim.txt", "mine");
  WriteFile(outside + "/victim.txt.quarnupg-old", "bait");
  struct Case {
    std::string what;
    bool perUser;  // a journal of an earlier version, in the user's folder
    std::function<std::string(const std::string& genuine)> journal;
  };
  const Case cases[] = {
      {"a changed digit", false,
       [](std::string j) {
         const size_t at = j.find("base ") + 7;
         j[at] = j[at] == '0' ? '1' : '0';
         return j;
       }},
      {"cut mid-line", false, [](const std::string& j) { return j.substr(0, j.size() / 2 + 3); }},
      {"emptied", false, [](const std::string&) { return std::string(); }},
      {"an earlier version's in the folder", false,
       [&](const std::string&) { return ForgedJournal(app, {{"trelmo"}}); }},
      {"another base folder", false,
       [&](const std::string&) { return ForgedJournal(outside, {{"victim.txt"}}, 3); }},
      {"a base folder that is a link to another", false,
       [&](const std::string&) { return ForgedJournal(app + "/link", {{"victim.txt"}}, 3); }},
      {"a place with \"..\"", false,
       [&](const std::string&) {
         return ForgedJournal(app, {{"..", "..", "outside", "victim.txt"}}, 3);
       }},
      {"a place with \"/\"", false,
       [&](const std::string&) { return ForgedJournal(app, {{"../../outside/victim.txt"}}, 3); }},
      {"an empty part", false,
       [&](const std::string&) {
         return ForgedJournal(app, {{"", "victim.txt"}}, 3);
       }},
      // No more than an install makes: each file once, the files of one package, the folders on
      // their way (else one large file could be named and read a hundred thousand times).
      {"a file named twice", false,
       [&](const std::string&) {
         return ForgedJournal(app, {{"trelmo"}, {"keep.txt"}, {"trelmo"}}, 3);
       }},
      {"more files than a package holds", false,
       [&](const std::string&) {
         std::vector<std::vector<std::string>> places;
         for (int i = 0; i <= 4096; ++i) places.push_back({"f" + std::to_string(i)});
         return ForgedJournal(app, places, 3);
       }},
      {"a folder no file of it needs", false,
       [&](const std::string&) {
         TForged forged;
         forged.version = 3;
         forged.base = app;
         forged.items = {{"0 - -", {"help", "new.txt"}}};
         forged.folders = {{"help"}, {"canary"}};
         return forged.Text();
       }},
      {"a base outside the install folders", true,
       [&](const std::string&) { return ForgedJournal(outside, {{"victim.txt"}}); }},
      {"a relative base", true,
       [&](const std::string&) { return ForgedJournal("outside", {{"victim.txt"}}); }},
      {"a base with \"..\"", true,
       [&](const std::string&) { return ForgedJournal(app + "/../../outside", {{"victim.txt"}}); }},
      {"a place that leaves the base", true,
       [&](const std::string&) {
         return ForgedJournal(app, {{"..", "..", "outside", "victim.txt"}});
       }},
      {"a base that is a link inside the install folder", true,
       [&](const std::string&) { return ForgedJournal(app + "/link", {{"victim.txt"}}); }},
      {"a base below a link inside the install folder", true,
       [&](const std::string&) { return ForgedJournal(app + "/link/sub", {{"victim.txt"}}); }},
  };
  fs::create_directories(outside + "/sub");
  WriteFile(outside + "/sub/victim.txt", "mine");
  WriteFile(outside + "/sub/victim.txt.quarnupg-old", "bait");
  fs::create_directory_symlink(outside, app + "/link");
  const std::string oldProgram = ReadFile(app + "/trelmo");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Entry());
    fs::remove(app + "/.quarnupg/" + TInstallFolder::MarkName(0));
    fs::remove(UserJournal());
    WriteFile(app + "/trelmo", oldProgram);
    fs::remove_all(app + "/help");
    const std::string where = c.perUser ? UserJournal() : Journal();
    std::string journal;
    if (c.perUser) {
      journal = c.journal("");
    } else {
      // An installation cut short half-way: the program switched, the help file only staged.
      auto info = Prepared();
      info->InstallStepHook = [](const std::string& step) {
        if (step == "switch trelmo") throw std::runtime_error("stopped");
      };
      EXPECT_THROW(info->InstallPacks(nullptr), std::runtime_error);
      ASSERT_TRUE(fs::exists(app + "/trelmo.quarnupg-old"));
      journal = c.journal(ReadFile(Journal()));
    }
    WriteFile(where, journal);
    const auto before = Tree({app, outside});

    const std::string note = Recover();
    EXPECT_NE(note.find("cannot be used"), std::string::npos) << note;
    EXPECT_NE(note.find("*.quarnupg-old"), std::string::npos) << note;
    EXPECT_TRUE(fs::exists(where) && ReadFile(where) == journal);
    EXPECT_EQ(Tree({app, outside}), before);

    auto next = Prepared();
    EXPECT_FALSE(next->InstallPacks(nullptr));
    EXPECT_NE(upg::Join(next->Errors, "\n").find(where), std::string::npos) << upg::Join(next->Errors, "\n");
    EXPECT_EQ(Tree({app, outside}), before);
  }
}

// An install folder below a hidden folder (a user's "~/.local/...") is an install folder like
// any other: an installation cut short there is rolled back at the next start.
class HiddenFolderInstallTest : public InstallTest {
 protected:
  void SetUp() override {
    app = dir / ".local/opt/trelmo";
    InstallTest::SetUp();
  }
};

TEST_F(HiddenFolderInstallTest, AnInstallCutShortIsRecovered) {
  auto info = Prepared();
  info->InstallStepHook = [](const std::string& step) {
    if (step == "switch trelmo") throw std::runtime_error("stopped");
  };
  EXPECT_THROW(info->InstallPacks(nullptr), std::runtime_error);
  ASSERT_TRUE(fs::exists(Journal()));
  const std::string note = Recover({dir / ".local/opt"});
  EXPECT_EQ(PackageState(), "old") << note;
}

// Two updaters (of two users, or of one user in two sessions) installing into one folder: the
// second waits for the first to end, and neither's start touches the other's install.
TEST_F(InstallTest, TwoInstallsIntoOneFolderWaitForEachOther) {
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  auto info = Prepared({"C:POSTRUN|/usr/bin/touch {app}/post-ran"});
  info->InstallStepHook = [&](const std::string& step) {
    if (step != "switch trelmo") return;
    char c = 1;
    (void)!::write(ready[1], &c, 1);
    (void)!::read(go[0], &c, 1);
  };
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv("HOME", (dir / "other-home").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (dir / "other-session").c_str(), 1);
    ::_exit(info->InstallPacks(nullptr) ? 0 : 1);
  }
  // Lets the other updater go on and end, whatever this test found meanwhile.
  struct TOther {
    pid_t pid;
    int go;
    void Go() {
      char c = 1;
      if (go >= 0) (void)!::write(go, &c, 1);
      go = -1;
    }
    int Finish() {
      Go();
      int status = 0;
      if (pid > 0 && ::waitpid(pid, &status, 0) == pid) pid = -1;
      return status;
    }
    ~TOther() {
      if (pid > 0) Finish();
    }
  } other{child, go[1]};
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);  // the other updater is half-way through its switch
  const auto during = Tree({app});

  const std::string note = Recover();
  EXPECT_NE(note.find("another updater is installing"), std::string::npos) << note;
  EXPECT_TRUE(fs::exists(Journal()));
  EXPECT_EQ(Tree({app}), during);

  // The second install waits; once it waited, the first goes on and ends. What the second
  // evaluated before may no longer be what lies there (the first may have put a newer
  // release in place), so it installs nothing there and says to run the update again.
  auto second = Prepared();
  int waits = 0;
  second->WaitHook = [&] {
    if (++waits == 1) {
      EXPECT_EQ(Tree({app}), during);
      other.Go();
    }
    return true;
  };
  std::vector<std::string> secondSteps;
  second->InstallStepHook = [&](const std::string& step) { secondSteps.push_back(step); };
  EXPECT_FALSE(second->InstallPacks(nullptr));
  const std::string errors = upg::Join(second->Errors, "\n");
  EXPECT_NE(errors.find("another installation there ended while this one waited; run the update again"),
            std::string::npos)
      << errors;
  EXPECT_GE(waits, 1);
  const int status = other.Finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (const auto& step : secondSteps) EXPECT_EQ(step.rfind("switch", 0), std::string::npos) << step;
  EXPECT_EQ(PackageState(), "new");
  EXPECT_TRUE(fs::exists(app + "/post-ran"));
  // Run again, it finds the folder as the first left it and has nothing in its way.
  auto third = Prepared();
  EXPECT_TRUE(third->InstallPacks(nullptr)) << upg::Join(third->Errors, "\n");
  EXPECT_EQ(PackageState(), "new");
  for (int fd : {ready[0], go[0], go[1]}) ::close(fd);
}

// A wait for another updater's install can be given up: the wait ends at once, nothing is
// installed (in that folder or any other) and the installation says it was cancelled.
TEST_F(InstallTest, AWaitForAnotherInstallCanBeCancelled) {
  auto other = std::make_unique<TInstallFolder>(app, true);  // another updater installing there
  ASSERT_TRUE(other->Lock(false)) << other->Why();
  auto info = Prepared();
  int waits = 0;
  info->WaitHook = [&] {
    if (++waits == 20) other.reset();  // a wait that goes on is let end
    return false;
  };
  std::vector<std::string> steps;
  info->InstallStepHook = [&](const std::string& step) { steps.push_back(step); };
  EXPECT_FALSE(info->InstallPacks(nullptr));
  EXPECT_EQ(waits, 1);
  EXPECT_TRUE(other);
  EXPECT_EQ(info->Errors,
            std::vector<std::string>{"Nothing was installed: the installation was cancelled while it "
                                     "waited for another installation in " +
                                     app + " to end."});
  EXPECT_EQ(steps, std::vector<std::string>{});
  EXPECT_EQ(PackageState(), "old");
}

// Two members of a group-writable install folder. A's install is cut mid-switch: B's start
// leaves it to A and says so, and B's install there is refused and names A. Once B took A's
// mark away and installed the release whole, A's next start undoes nothing of it: it finds
// every file already the new one (one of them B's) and removes only its own copies. And a
// journal whose files were changed since (by an updater that knew nothing of it) rolls nothing
// back over them, removes only its own copies and says so.
TEST_F(InstallTest, AnotherUsersCutInstallNeverUndoesAFinishedOne) {
  const gid_t group = 4300;
  const uid_t userA = 4242, userB = 4243;
  ShareApp(0, group, 02775);
  ASSERT_TRUE(TInstallFolder(app, true).Lock(false));  // its lock, as root's first install there made it
  const std::string whose =
      "an installation that user 4242 started here was interrupted; it is finished when "
      "user 4242 runs the update again";
  auto cutA = [&](const std::string& at) {
    auto info = Prepared({"C:POSTRUN|/usr/bin/touch {app}/post-ran"});
    info->InstallStepHook = [&](const std::string& step) {
      if (step == at) ::kill(::getpid(), SIGKILL);
    };
    ASSERT_TRUE(WIFSIGNALED(InstallAs(userA, group, *info)));
    ASSERT_TRUE(fs::exists(Journal(userA)));
  };
  cutA("switch trelmo");
  ASSERT_EQ(ProductVersionOf(app + "/trelmo"), "1.1.0.0");
  EXPECT_TRUE(
      Ok(RecoverAs(userB, group, "The interrupted installation in " + app + " was left as it is: " + whose)));
  auto refused = Prepared();
  EXPECT_FALSE(Ok(InstallAs(userB, group, *refused)));
  EXPECT_NE(ReadFile(app + "/trelmo.quarnupg-old").find("old program"), std::string::npos);
  // B takes A's mark away (a member may) and installs the release whole.
  fs::remove(app + "/.quarnupg/" + TInstallFolder::MarkName(userA));
  auto infoB = Prepared();
  EXPECT_TRUE(Ok(InstallAs(userB, group, *infoB)));
  struct stat help;
  ASSERT_EQ(::stat((app + "/help/new.txt").c_str(), &help), 0);
  EXPECT_EQ(help.st_uid, userB);
  EXPECT_TRUE(Ok(RecoverAs(userA, group, "was completed by another installation meanwhile")));
  EXPECT_EQ(PackageState(), "new");  // B's files, and no copy of A's left beside them
  EXPECT_FALSE(fs::exists(Journal(userA)));
  const auto releaseB = Tree({app});
  EXPECT_TRUE(Ok(RecoverAs(userA, group, "")));
  EXPECT_EQ(Tree({app}), releaseB);

  // The folder changed behind a journal's back.
  WriteFile(app + "/trelmo", VersionedElf(1, 0, 0, 0, "old program"));
  fs::remove_all(app + "/help");
  fs::remove(app + "/post-ran");
  cutA("switch help/new.txt");
  WriteFile(app + "/trelmo", VersionedElf(1, 2, 0, 0, "B's program"));
  WriteFile(app + "/help/new.txt", "B's help");
  EXPECT_TRUE(Ok(
      RecoverAs(userA, group, "was not rolled back: " + app + "/trelmo is no longer the file it installed")));
  EXPECT_EQ(ProductVersionOf(app + "/trelmo"), "1.2.0.0");
  EXPECT_EQ(ReadFile(app + "/help/new.txt"), "B's help");
  EXPECT_EQ(PackageState(), "mixed");  // B's files, and no copy of A's left beside them
  EXPECT_FALSE(fs::exists(app + "/post-ran"));
}

// A journal is followed only by the updater of the user who wrote it. In a folder its group
// may write, a member's start leaves root's interrupted install as it is and says whose it is;
// root's own start then rolls it back.
TEST_F(InstallTest, AMembersStartLeavesAnotherUsersInterruptedInstallToThatUser) {
  const gid_t group = 4300;
  const uid_t member = 4242;
  ShareApp(0, group, 02775);
  auto info = Prepared();
  info->InstallStepHook = [](const std::string& step) {
    if (step == "switch help/new.txt") ::kill(::getpid(), SIGKILL);
  };
  ASSERT_TRUE(WIFSIGNALED(InstallInChild(*info)));
  const auto cut = Tree({app});
  EXPECT_TRUE(
      Ok(RecoverAs(member, group,
                   "The interrupted installation in " + app +
                       " was left as it is: an installation that root started here was interrupted; it is "
                       "finished when root runs the update again.")));
  EXPECT_EQ(Tree({app}), cut);
  const std::string note = Recover();
  EXPECT_NE(note.find("was rolled back"), std::string::npos) << note;
  EXPECT_EQ(PackageState(), "old");
}

// Root's start and root's install follow no journal that another user wrote in his own folder:
// a switched one keeping a POSTRUN of a catalogue the maker signed runs nothing, a staging one
// naming the program with its real size and hash as a file it made deletes nothing. The
// install there is refused with the reason; that user's own start finishes his install.
TEST_F(InstallTest, RootFollowsNoJournalAnotherUserWrote) {
  const uid_t user = 4242;
  ShareApp(user, user, 0755);
  auto cut = Prepared({"C:POSTRUN|/usr/bin/touch {app}/post-ran"});
  cut->InstallStepHook = [](const std::string& step) {
    if (step == "finished") ::kill(::getpid(), SIGKILL);
  };
  ASSERT_TRUE(WIFSIGNALED(InstallInChild(*cut)));
  // What an earlier version of his updater left in his folder: his journal, with the signed
  // catalogue beside it.
  const std::string switched = ReadFile(Journal());
  const std::string legacy = app + "/.quarnupg/install.journal";
  WriteFile(legacy, switched);
  for (const char* name : {"softupg.txt", "softupg.txt.sig"})
    fs::copy_file(Entry() + "/" + name, app + "/.quarnupg/" + name);
  fs::remove_all(Entry());
  fs::remove(app + "/.quarnupg/" + TInstallFolder::MarkName(0));
  ChownTree(app, user, user);           // what he wrote
  fs::remove(app + "/.quarnupg/lock");  // made by root's start: he can still take it
  const std::string program = ReadFile(app + "/trelmo");
  TForged staging;
  staging.version = 4;
  staging.base = app;
  staging.items = {{"0 " + std::to_string(program.size()) + " " + Sha256Of(program) + " - -", {"trelmo"}}};
  const std::string whose =
      "an installation that user 4242 started here was interrupted; it is finished when "
      "user 4242 runs the update again";
  // Everything but the lock, which root's start makes again.
  auto files = [&] {
    auto tree = Tree({app});
    tree.erase(app + "/.quarnupg/lock");
    return tree;
  };
  for (const std::string& journal : {switched, staging.Text()}) {
    SCOPED_TRACE(journal.substr(0, journal.find("\nbase")));
    WriteFile(legacy, journal);
    const auto before = files();
    const std::string note = Recover();
    EXPECT_EQ(note, "The interrupted installation in " + app + " was left as it is: " + whose + ".");
    EXPECT_EQ(files(), before);
    auto info = Prepared({"F:more.txt|SIZE=1|DEST={app}"});  // something to install there
    EXPECT_FALSE(info->InstallPacks(nullptr));
    ASSERT_FALSE(info->Errors.empty());
    EXPECT_EQ(info->Errors.front(), "Nothing was installed in " + app + ": " + whose);
    EXPECT_EQ(files(), before);
    EXPECT_FALSE(fs::exists(app + "/post-ran"));
  }
  WriteFile(legacy, switched);
  EXPECT_TRUE(Ok(RecoverAs(user, user, "was completed and its POSTRUN run.")));
  struct stat st;
  ASSERT_EQ(::stat((app + "/post-ran").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, user);
  EXPECT_EQ(PackageState(), "new");
}

// A journal of an earlier version in the install folder's ".quarnupg" is followed only where
// nobody but its user may write the folder: the lock of a shared folder, written over by a
// member and renamed to a journal, is followed by nobody, neither as a file the install made
// nor as a switch whose POSTRUN is pending; it is listed with who may remove it.
TEST_F(InstallTest, AJournalOthersMayWriteIsNotFollowed) {
  const gid_t group = 4300;
  const uid_t member = 4242;
  Prepared({"C:POSTRUN|/usr/bin/touch {app}/post-ran"});  // signs the catalogue
  const std::string catalogue = ReadFile(dir / "softupg.txt");
  const std::string signature = ReadFile(dir / "softupg.txt.sig");
  ShareApp(member, group, 02775);  // his folder, which root installs into
  const std::string program = ReadFile(app + "/trelmo");
  TForged staging;
  staging.version = 4;
  staging.base = app;
  staging.items = {{"0 " + std::to_string(program.size()) + " " + Sha256Of(program) + " - -", {"trelmo"}}};
  const TForged switched = ForgedSwitch(app, catalogue);
  for (const std::string& journal : {staging.Text(), switched.Text()}) {
    SCOPED_TRACE(journal.substr(0, journal.find("\nbase")));
    fs::remove_all(app + "/.quarnupg");
    {
      TInstallFolder rootsInstall(app, true);  // root's install leaves its lock
      ASSERT_TRUE(rootsInstall.Lock(false));
    }
    // The member writes into root's lock and names it as a journal.
    ASSERT_TRUE(Ok(AsUser(member, group, [&] {
      const std::string state = app + "/.quarnupg/";
      const int fd = ::open((state + "lock").c_str(), O_WRONLY | O_TRUNC);
      const bool ok = fd >= 0 && ::write(fd, journal.data(), journal.size()) == ssize_t(journal.size());
      if (fd >= 0) ::close(fd);
      for (const auto& [name, bytes] :
           {std::pair{"softupg.txt", catalogue}, {"softupg.txt.sig", signature}}) {
        WriteFile(state + name, bytes);
        ::chmod((state + name).c_str(), 0660);
      }
      return ok && ::rename((state + "lock").c_str(), (state + "install.journal").c_str()) == 0;
    })));
    const std::string installed = ReadFile(app + "/trelmo");
    const std::string note = Recover();
    EXPECT_NE(
        note.find("install.journal, which an earlier version of the updater left (it belongs to user 4242), "
                  "is not followed: users other than user 4242 may write " +
                  app),
        std::string::npos)
        << note;
    EXPECT_EQ(ReadFile(app + "/trelmo"), installed);
    EXPECT_FALSE(fs::exists(app + "/post-ran"));
    EXPECT_TRUE(fs::exists(app + "/.quarnupg/install.journal"));
  }
}

// Whatever lies in the install folder's ".quarnupg" of a shared folder was put there by a name
// that members may create, rename or remove, whoever owns the file: root's own journals, a copy
// holding a member's bytes that became root's, or one of root's genuine journals put back weeks
// after its install ended. Root's start and root's install follow none of them: nothing is
// deleted, rolled back or run, and what lies there is listed with who may remove it.
TEST_F(InstallTest, NoJournalInAFolderOthersMayWriteIsFollowed) {
  const gid_t group = 4300;
  ShareApp(0, group, 02775);
  const std::string legacy = app + "/.quarnupg/install.journal.7";
  // Root's genuine journal of an install that went through, as it stood once its files were
  // staged.
  auto ended = Prepared({"C:POSTRUN|/usr/bin/touch {app}/post-ran"});
  std::string staged, catalogue, signature;
  ended->InstallStepHook = [&](const std::string& step) {
    if (step != "staged") return;
    staged = ReadFile(Journal());
    catalogue = ReadFile(Entry() + "/softupg.txt");
    signature = ReadFile(Entry() + "/softupg.txt.sig");
  };
  ASSERT_TRUE(ended->InstallPacks(nullptr)) << upg::Join(ended->Errors, "\n");
  ASSERT_FALSE(staged.empty());
  fs::remove(app + "/post-ran");
  // A copy of root's holding a member's bytes: a switch whose POSTRUN the maker signed.
  const TForged switched = ForgedSwitch(app, catalogue);
  // A member puts the old program back beside the new one, as a switch keeps it.
  ASSERT_TRUE(Ok(AsUser(4242, group, [&] {
    WriteFile(app + "/trelmo.quarnupg-old", VersionedElf(1, 0, 0, 0, "old program"));
    return true;
  })));
  for (const std::string& journal : {staged, switched.Text()}) {
    SCOPED_TRACE(journal.substr(0, journal.find("\nbase")));
    for (const auto& [path, bytes] : {std::pair{legacy, journal},
                                      {app + "/.quarnupg/softupg.txt", catalogue},
                                      {app + "/.quarnupg/softupg.txt.sig", signature}}) {
      WriteFile(path, bytes);
      ::chmod(path.c_str(), 0600);
    }
    const auto before = Tree({app});
    const std::string note = Recover();
    EXPECT_NE(
        note.find("The installation journal " + legacy +
                  ", which an earlier version of the updater left (it belongs to root), is not followed"),
        std::string::npos)
        << note;
    EXPECT_EQ(Tree({app}), before);
    EXPECT_EQ(ProductVersionOf(app + "/trelmo"), "1.1.0.0");
    auto info = Prepared({"F:more.txt|SIZE=1|DEST={app}"});  // something to install there
    info->InstallPacks(nullptr);
    EXPECT_EQ(ProductVersionOf(app + "/trelmo"), "1.1.0.0");
    EXPECT_EQ(ReadFile(app + "/help/new.txt"), "fresh help");
    EXPECT_FALSE(fs::exists(app + "/post-ran"));
  }
}

// Root's install in a user's own folder leaves nothing there that the user cannot open: the
// user installs there next. A ".quarnupg" that an earlier version left root's keeps him out
// with the true reason, until root's next start gives it to him.
TEST_F(InstallTest, RootsInstallInAUsersFolderLeavesHimAbleToInstallThere) {
  const uid_t user = 4242;
  ShareApp(user, user, 0755);
  auto rootsInstall = Prepared();
  ASSERT_TRUE(rootsInstall->InstallPacks(nullptr)) << upg::Join(rootsInstall->Errors, "\n");
  for (const std::string& path : {app + "/.quarnupg", app + "/.quarnupg/lock"}) {
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_uid, user) << path;
  }
  auto more = [&] {
    HandCabinet("MORE", {{"more.txt", "m"}});
    auto info = Load(
        Catalogue({{"MORE", "More", "0", "F:more.txt|SIZE=1|DEST={app}", "C:APPDIR|REGINSTALLDIRS=Trelmo",
                    "C:FEXISTS|{app}\\trelmo", "K:CabSha256=" + Sha256Of(ReadFile(tmp + "/MORE.cab"))}}));
    info->PublicKey = publicKey;
    info->CheckPacks(nullptr);
    return info;
  };
  auto first = more();
  EXPECT_TRUE(Ok(InstallAs(user, user, *first)));
  EXPECT_EQ(ReadFile(app + "/more.txt"), "m");

  // As an earlier version of root's updater left it.
  fs::remove(app + "/more.txt");
  ASSERT_EQ(::chown((app + "/.quarnupg").c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod((app + "/.quarnupg").c_str(), 0750), 0);
  ASSERT_EQ(::chown((app + "/.quarnupg/lock").c_str(), 0, 0), 0);
  auto refused = more();
  ASSERT_TRUE(WIFEXITED(InstallAs(user, user, *refused)));
  EXPECT_FALSE(fs::exists(app + "/more.txt"));
  EXPECT_TRUE(Ok(AsUser(user, user, [&] {
    TInstallFolder folder(app, true, upg::TUniqueFd(), StateOf(user));
    std::fprintf(stderr, "%s\n", folder.Why().c_str());  // shown when the test fails
    return folder.Why() == "cannot open " + app +
                               "/.quarnupg: it belongs to root, and this user may not open it (an "
                               "earlier version of the updater made it when root updated here); "
                               "root's next update run gives it to the folder's owner, or root "
                               "may remove it";
  })));
  Recover();  // root's next start
  auto second = more();
  EXPECT_TRUE(Ok(InstallAs(user, user, *second)));
  EXPECT_EQ(ReadFile(app + "/more.txt"), "m");
}

// In a folder anybody may write, the user who made ".quarnupg" there may remove or replace any
// name in it: the lock is the folder itself, which he can neither remove nor replace, and what
// he puts in ".quarnupg" (a mark, a journal) keeps nobody from installing.
TEST_F(InstallTest, InAFolderAnybodyMayWriteAnotherUserCannotStopOrMixAnInstall) {
  const uid_t other = 4243;
  ShareApp(0, 0, 01777);
  ASSERT_TRUE(Ok(AsUser(other, other, [&] {
    TInstallFolder folder(app, true);  // he makes ".quarnupg" first
    return folder.Valid();
  })));
  auto held = std::make_unique<TInstallFolder>(app, true, upg::TUniqueFd(), StateOf(0));
  ASSERT_TRUE(held->Lock(false)) << held->Why();
  EXPECT_TRUE(Ok(AsUser(other, other, [&] {
    ::unlink((app + "/.quarnupg/lock").c_str());  // his own folder: he may
    TInstallFolder folder(app, true);
    return !folder.Lock(false) && folder.Busy();
  })));
  held.reset();
  // What he plants there.
  ASSERT_TRUE(Ok(AsUser(other, other, [&] {
    WriteFile(app + "/.quarnupg/" + TInstallFolder::MarkName(other), "");
    WriteFile(app + "/.quarnupg/install.journal", "garbage");
    return true;
  })));
  const std::string note = Recover();
  EXPECT_NE(note.find("keeps nobody from installing"), std::string::npos) << note;
  auto info = Prepared();
  EXPECT_TRUE(info->InstallPacks(nullptr)) << upg::Join(info->Errors, "\n");
  EXPECT_EQ(PackageState(), "new");
}

// A POSTRUN that a recovery could not start is said as such, never as run.
TEST_F(InstallTest, ARecoverySaysWhatBecameOfAPostrunThatDidNotRun) {
  struct Case {
    std::string command, says;
  };
  const Case cases[] = {
      {"/nonexistent/program {app}", "/nonexistent/program {app}: it could not be started"},
      {"touch {app}/post-ran",
       "touch {app}/post-ran: it was not started: it names no program by its full path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto info = Prepared({"C:POSTRUN|" + c.command});
    info->InstallStepHook = [](const std::string& step) {
      if (step == "finished") ::kill(::getpid(), SIGKILL);
    };
    ASSERT_TRUE(WIFSIGNALED(InstallInChild(*info)));
    const std::string note = Recover();
    EXPECT_NE(note.find("was completed, but its POSTRUN did not run to its end (" + c.says + ")."),
              std::string::npos)
        << note;
    EXPECT_EQ(note.find("its POSTRUN run"), std::string::npos) << note;
    EXPECT_FALSE(fs::exists(Journal()));
    WriteFile(app + "/trelmo", VersionedElf(1, 0, 0, 0, "old program"));
    fs::remove_all(app + "/help");
  }
}

// A member's file named like a journal or a mark is no install of his: it is named with its
// path, its owner and who may remove it, and keeps nobody from installing. And what another
// user left in the folder never keeps a user's own recovery there from running.
TEST_F(InstallTest, AFileNamedLikeAJournalIsNamedAndKeepsNobodyFromInstalling) {
  const gid_t group = 4300;
  const uid_t member = 4242;
  ShareApp(0, group, 02775);
  ASSERT_TRUE(TInstallFolder(app, true).Lock(false));
  ASSERT_TRUE(Ok(AsUser(member, group, [&] {
    WriteFile(app + "/.quarnupg/install.journal.3", "garbage");
    WriteFile(app + "/.quarnupg/" + TInstallFolder::MarkName(0), "");  // root's name, his file
    return true;
  })));
  std::string note = Recover();
  EXPECT_NE(
      note.find("The installation journal " + app +
                "/.quarnupg/install.journal.3, which an earlier version of the updater left (it belongs to "
                "user 4242), is not followed"),
      std::string::npos)
      << note;
  EXPECT_NE(
      note.find("Look at the files it names; then user 4242 or the owner of " + app + " may remove it."),
      std::string::npos)
      << note;
  EXPECT_NE(note.find("The file " + app +
                      "/.quarnupg/pending.0 is no mark of an installation under way (it "
                      "belongs to user 4242): it was left alone and keeps nobody from installing"),
            std::string::npos)
      << note;
  EXPECT_EQ(note.find("finished when"), std::string::npos) << note;

  // Root's own install cut short, beside a member's that was cut short too.
  auto cut = Prepared();
  cut->InstallStepHook = [](const std::string& step) {
    if (step == "switch trelmo") ::kill(::getpid(), SIGKILL);
  };
  ASSERT_TRUE(WIFSIGNALED(InstallInChild(*cut)));
  WriteFile(app + "/.quarnupg/" + TInstallFolder::MarkName(member), "");
  ASSERT_EQ(::chown((app + "/.quarnupg/" + TInstallFolder::MarkName(member)).c_str(), member, group), 0);
  note = Recover();
  EXPECT_NE(note.find("was rolled back."), std::string::npos) << note;
  EXPECT_NE(note.find("an installation that user 4242 started here was interrupted"), std::string::npos)
      << note;
  EXPECT_EQ(PackageState(), "old");
}

// The user's own start: a step of a recovery that cannot be done, or a file it cannot read to
// check, keeps the journal and what it could not undo, and says which file and why (never
// that it rolled back, nor that another installation changed the file); once that is mended,
// the next start ends the folder whole.
TEST_F(InstallTest, ARecoveryThatCannotActKeepsItsJournalAndSaysWhy) {
  const uid_t user = 4242;
  ShareApp(user, user, 0755);
  struct Case {
    std::string stop;     // where the install was cut
    std::string blocked;  // made unwritable or unreadable
    mode_t mode;
    std::string says;
    std::string ends;
  };
  const Case cases[] = {
      {"switch help/new.txt", "help", 0555,
       "could not be rolled back: " + app + "/help/new.txt cannot be removed: Permission denied", "old"},
      {"switch help/new.txt", "trelmo", 0,
       "could not be rolled back: " + app + "/trelmo cannot be read to check it (Permission denied)", "old"},
      {"committed", "", 0555,
       "could not be completed: " + app + "/trelmo.quarnupg-old cannot be removed: Permission denied", "new"},
  };
  const std::string oldProgram = ReadFile(app + "/trelmo");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    WriteFile(app + "/trelmo", oldProgram);
    ::chmod((app + "/trelmo").c_str(), 0755);
    fs::remove_all(app + "/help");
    auto info = Prepared();
    info->InstallStepHook = [&](const std::string& step) {
      if (step == c.stop) ::kill(::getpid(), SIGKILL);
    };
    ASSERT_TRUE(WIFSIGNALED(InstallInChild(*info)));
    GiveCutInstallTo(user);
    const std::string blocked = c.blocked.empty() ? app : app + "/" + c.blocked;
    struct stat was;
    ASSERT_EQ(::stat(blocked.c_str(), &was), 0);
    ASSERT_EQ(::chmod(blocked.c_str(), c.mode), 0);
    const auto before = Tree({app});
    EXPECT_TRUE(
        Ok(RecoverAs(user, user, c.says + ". What could not be undone was left as it is and its journal")));
    EXPECT_TRUE(fs::exists(Journal(user)));
    if (c.mode == 0) EXPECT_EQ(Tree({app}), before);  // nothing is done while a file cannot be checked
    ASSERT_EQ(::chmod(blocked.c_str(), was.st_mode & 07777), 0);
    EXPECT_TRUE(Ok(RecoverAs(user, user, c.ends == "old" ? "was rolled back." : "was completed.")));
    EXPECT_EQ(PackageState(), c.ends);
  }
}

// A rollback cut short and run again ends where one run would: a file already put back counts
// as rolled back, and the others follow it.
TEST_F(InstallTest, ARollbackCutShortEndsAllOldWhenRunAgain) {
  const std::string oldProgram = ReadFile(app + "/trelmo");
  const std::function<void()> firstSteps[] = {
      [&] { fs::rename(app + "/trelmo.quarnupg-old", app + "/trelmo"); },
      [&] {
        fs::rename(app + "/trelmo.quarnupg-old", app + "/trelmo");
        fs::remove(app + "/help/new.txt");
      },
  };
  for (size_t i = 0; i < std::size(firstSteps); ++i) {
    SCOPED_TRACE(i);
    WriteFile(app + "/trelmo", oldProgram);
    fs::remove_all(app + "/help");
    // Cut once every file was switched, before the journal said so.
    auto info = Prepared();
    info->InstallStepHook = [](const std::string& step) {
      if (step == "switch help/new.txt") ::kill(::getpid(), SIGKILL);
    };
    ASSERT_TRUE(WIFSIGNALED(InstallInChild(*info)));
    firstSteps[i]();  // what the recovery did before it was cut
    const std::string note = Recover();
    EXPECT_NE(note.find("was rolled back."), std::string::npos) << note;
    EXPECT_EQ(PackageState(), "old");
    EXPECT_EQ(Recover(), "");
  }
}

// Under a umask that lets nobody else read, a file that replaces one keeps its permissions, and
// a new file or folder gets what its folder gives: readable by whoever may read the folder,
// executable where the cabinet's file is a program, writable by the group of a folder its
// group may write.
TEST_F(InstallTest, FilesInstalledUnderAStrictUmaskGetWhatTheirFolderGives) {
  HandCabinet("TRELMO",
              {{"trelmo", VersionedElf(1, 1, 0, 0, "new program")},
               {"help/new.txt", "fresh help"},
               {"tool", "#!/bin/sh\n"}},
              {"trelmo", "tool"});
  const std::string cabinet = "K:CabSha256=" + Sha256Of(ReadFile(tmp + "/TRELMO.cab"));
  struct Case {
    mode_t folder;
    gid_t group;
    mode_t made, file, program;
  };
  const Case cases[] = {
      {0755, 0, 0755, 0644, 0755},
      {0750, 0, 0750, 0640, 0750},
      {02775, 4300, 02775, 0664, 0775},
  };
  const std::string oldProgram = ReadFile(app + "/trelmo");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    WriteFile(app + "/trelmo", oldProgram);
    ASSERT_EQ(::chmod((app + "/trelmo").c_str(), 0754), 0);
    fs::remove_all(app + "/help");
    fs::remove(app + "/tool");
    ASSERT_EQ(::chown(app.c_str(), 0, c.group), 0);
    ASSERT_EQ(::chmod(app.c_str(), c.folder), 0);
    auto info = Prepared({"F:tool|SIZE=10|DEST={app}", cabinet});
    ASSERT_EQ(InstallInChild(*info, [] { ::umask(077); }), 0);
    ASSERT_EQ(PackageState(), "new");
    auto modeOf = [](const std::string& path, gid_t group) {
      struct stat st;
      if (::stat(path.c_str(), &st) != 0) return std::string("missing");
      return std::to_string(st.st_mode & 07777) + (st.st_gid == group ? "" : " of another group");
    };
    EXPECT_EQ(modeOf(app + "/trelmo", 0), std::to_string(0754));
    EXPECT_EQ(modeOf(app + "/help", c.group), std::to_string(c.made));
    EXPECT_EQ(modeOf(app + "/help/new.txt", c.group), std::to_string(c.file));
    EXPECT_EQ(modeOf(app + "/tool", c.group), std::to_string(c.program));
  }
}

// In a folder anybody may write (sticky, as /tmp), the state folder keeps the sticky bit, and
// a user who is not the folder's owner nor in its group can lock it.
TEST_F(InstallTest, AStateFolderInAFolderAnybodyMayWriteKeepsTheStickyBit) {
  ShareApp(0, 0, 01777);
  EXPECT_TRUE(Ok(AsUser(4242, 4242, [&] {
    TInstallFolder folder(app, true);
    if (folder.Lock(false)) return true;
    std::fprintf(stderr, "%s\n", folder.Why().c_str());
    return false;
  })));
  struct stat st;
  ASSERT_EQ(::stat((app + "/.quarnupg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 01777u);
  EXPECT_EQ(st.st_uid, 4242u);
}

// A POSTRUN left pending in a journal runs only from the very catalogue its install used (the
// journal names it by its SHA-256), kept beside it, once its signature holds under the current
// key: a journal forged in the folder runs nothing of its own, and another catalogue the maker
// signed runs nothing either. An earlier version's journal names no catalogue: its POSTRUN is
// only listed.
TEST_F(InstallTest, APendingPostrunRunsOnlyFromTheCatalogueItsInstallUsed) {
  const std::string forged = dir / "canary/forged";
  auto info = Prepared({"C:POSTRUN|/usr/bin/touch {app}/post-ran"});  // signs the catalogue
  const std::string catalogue = ReadFile(dir / "softupg.txt");
  const std::string signature = ReadFile(dir / "softupg.txt.sig");
  struct Case {
    std::string what;
    std::string catalogue, signature;
    int version;
    bool runs;
  };
  std::string otherKey;
  ASSERT_TRUE(MakeKeyPair(dir / "other.key", otherKey));
  ASSERT_TRUE(SignFile(dir / "softupg.txt", "softupg.txt", dir / "other.key", dir / "other.sig"));
  std::string changed = catalogue;
  changed.replace(changed.find("post-ran"), 8, "post-ram");
  const std::string otherSignature = ReadFile(dir / "other.sig");
  // Another catalogue the maker signed, with a POSTRUN of its own.
  Prepared({"C:POSTRUN|/usr/bin/touch " + forged});
  const std::string another = ReadFile(dir / "softupg.txt");
  const std::string anotherSignature = ReadFile(dir / "softupg.txt.sig");
  const Case cases[] = {
      {"no catalogue kept", "", "", 4, false},
      {"a changed catalogue", changed, signature, 4, false},
      {"signed with another key", catalogue, otherSignature, 4, false},
      {"another catalogue the maker signed", another, anotherSignature, 4, false},
      {"an earlier version's journal", catalogue, signature, 3, false},
      {"the signed catalogue", catalogue, signature, 4, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(app + "/post-ran");
    fs::remove_all(Entry());
    fs::create_directories(Entry());
    auto writePrivate = [](const std::string& path, const std::string& bytes) {
      WriteFile(path, bytes);
      ::chmod(path.c_str(), 0600);
    };
    if (!c.catalogue.empty()) {
      writePrivate(Entry() + "/softupg.txt", c.catalogue);
      writePrivate(Entry() + "/softupg.txt.sig", c.signature);
    }
    TForged journal;
    journal.version = c.version;
    journal.state = "switched";
    journal.base = app;
    journal.package = "TRELMO";
    if (c.version >= 4) journal.catalogue = Sha256Of(catalogue);
    journal.postRun = {"/usr/bin/touch " + forged};
    PutJournal(journal.Text());
    const std::string note = Recover();
    EXPECT_EQ(fs::exists(app + "/post-ran"), c.runs) << note;
    EXPECT_FALSE(fs::exists(forged)) << note;
    EXPECT_NE(note.find(c.runs ? "and its POSTRUN run" : "its POSTRUN was not run"), std::string::npos) << note;
    EXPECT_FALSE(fs::exists(Journal()));
  }
}

// A journal that an earlier version kept for its user is still recovered; when its files were
// all replaced since, it leaves them.
TEST_F(InstallTest, AnEarlierVersionsJournalIsStillRecovered) {
  const std::string newProgram = VersionedElf(1, 1, 0, 0, "new program");
  TForged journal;
  journal.base = app;
  journal.items = {{"1", {"trelmo"}}, {"0", {"help", "new.txt"}}};
  journal.folders = {{"help"}};
  fs::create_directories(UserJournal().substr(0, UserJournal().rfind('/')));
  fs::permissions(dir / "state", fs::perms::owner_all, fs::perm_options::replace);
  // Cut mid-switch: the program switched (its old copy beside it), the help file staged.
  fs::rename(app + "/trelmo", app + "/trelmo.quarnupg-old");
  WriteFile(app + "/trelmo", newProgram);
  fs::create_directories(app + "/help");
  WriteFile(app + "/help/new.txt.quarnupg-new", "fresh help");
  WriteFile(UserJournal(), journal.Text());
  std::string note = Recover();
  EXPECT_NE(note.find("was rolled back"), std::string::npos) << note;
  EXPECT_EQ(PackageState(), "old");
  EXPECT_FALSE(fs::exists(UserJournal()));

  // Its files replaced whole since by another installation: nothing is rolled back over them.
  WriteFile(app + "/trelmo", newProgram);
  fs::create_directories(app + "/help");
  WriteFile(app + "/help/new.txt", "fresh help");
  WriteFile(UserJournal(), journal.Text());
  note = Recover();
  EXPECT_NE(note.find("was not rolled back"), std::string::npos) << note;
  EXPECT_EQ(PackageState(), "new");
  EXPECT_FALSE(fs::exists(UserJournal()));
}

// The state folder of an install folder is used only when nobody who may not write the
// install folder could change it.
TEST_F(InstallTest, AStateFolderOthersCouldChangeIsRefused) {
  struct Case {
    std::string what;
    mode_t appMode;
    uid_t owner;
    mode_t mode;
    bool used;
  };
  const Case cases[] = {
      {"made by a user who may not write the folder", 0755, 4242, 0700, false},
      {"writable by its group, the folder not", 0755, 0, 0770, false},
      {"writable by anybody", 0775, 0, 0777, false},
      {"the folder's own permissions", 02775, 0, 02770, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(app + "/trelmo", VersionedElf(1, 0, 0, 0, "old program"));
    fs::remove_all(app + "/help");
    fs::remove_all(app + "/.quarnupg");
    ASSERT_EQ(::chmod(app.c_str(), c.appMode), 0);
    ASSERT_EQ(::mkdir((app + "/.quarnupg").c_str(), 0700), 0);
    ASSERT_EQ(::chown((app + "/.quarnupg").c_str(), c.owner, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod((app + "/.quarnupg").c_str(), c.mode), 0);
    auto info = Prepared();
    EXPECT_EQ(info->InstallPacks(nullptr), c.used) << upg::Join(info->Errors, "\n");
    EXPECT_EQ(PackageState(), c.used ? "new" : "old");
    if (!c.used) EXPECT_NE(upg::Join(info->Errors, "\n").find("cannot be trusted"), std::string::npos);
  }
}

TEST_F(InstallTest, NoLinkIsFollowedAndNoSetIdBitIsSet) {
  const std::string outside = dir / "outside";
  fs::create_directories(outside);
  WriteFile(outside + "/suid", "someone else's program");
  ::chmod((outside + "/suid").c_str(), 04755);
  struct Case {
    std::string what;
    std::function<void()> before, after;  // before the evaluation, after it (before the install)
    bool installs;
  };
  const Case cases[] = {
      {"a link to a set-user program in place of the file",
       [&] {
         fs::remove(app + "/trelmo");
         fs::create_symlink(outside + "/suid", app + "/trelmo");
       },
       [] {}, true},
      {"an installed set-user, set-group file", [&] { ::chmod((app + "/trelmo").c_str(), 06755); }, [] {},
       true},
      {"a folder link planted before the evaluation",
       [&] { fs::create_directory_symlink(outside, app + "/help"); }, [] {}, true},
      {"a folder link planted before the install", [] {},
       [&] { fs::create_directory_symlink(outside, app + "/help"); }, false},
  };
  const std::string oldProgram = ReadFile(app + "/trelmo");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(app + "/help");
    fs::remove(app + "/trelmo");
    WriteFile(app + "/trelmo", oldProgram);
    ::chmod((app + "/trelmo").c_str(), 0755);
    c.before();
    auto info = Prepared();
    c.after();
    EXPECT_EQ(info->InstallPacks(nullptr), c.installs);
    // Nothing outside was written or changed.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
    EXPECT_EQ(ReadFile(outside + "/suid"), "someone else's program");
    struct stat st;
    ASSERT_EQ(::stat((outside + "/suid").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 04755u);
    // What was installed is a plain file of its own, without any set-id bit.
    ASSERT_EQ(::lstat((app + "/trelmo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07000, 0u);
    EXPECT_EQ(ProductVersionOf(app + "/trelmo"), c.installs ? "1.1.0.0" : "1.0.0.0");
  }
}

TEST_F(InstallTest, TheCabinetCheckedIsTheCabinetExtracted) {
  // The downloaded cabinet, open; its path then names other (signed) bytes.
  TSignedFile cabinet;
  cabinet.Fd.Reset(::open((tmp + "/TRELMO.cab").c_str(), O_RDONLY | O_CLOEXEC));
  cabinet.Signature = ReadFile(tmp + "/TRELMO.cab.sig");
  fs::rename(tmp + "/TRELMO.cab", tmp + "/kept.cab");
  HandCabinet("TRELMO", {{"trelmo", "swapped"}, {"help/new.txt", "swapped"}});
  auto info = Prepared();
  info->Cabinets["TRELMO"] = &cabinet;
  ASSERT_TRUE(info->InstallPacks(nullptr));
  EXPECT_EQ(PackageState(), "new");
}

TEST_F(InstallTest, ANeededPackageIsInstalledWhereItIsNeededAndNotListedAgain) {
  const std::string other = dir / "opt/other";
  fs::create_directories(other);
  store->WriteString(InstallDirsKey, "Other", other);
  HandCabinet("CALDIS", {{"caldis.dat", "component"}});
  const std::vector<std::string> component = {"CALDIS", "Caldis", "0", "F:caldis.dat|SIZE=9|DEST={app}",
                                              "C:APPDIR|REGINSTALLDIRS=Other",
                                              "K:CabSha256=" + Sha256Of(ReadFile(tmp + "/CALDIS.cab"))};
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    auto info =
        Load(Catalogue({{"TRELMO", "Trelmo", "0", "F:trelmo|VERSION=1.1.0.0|DEST={app}",
                         "C:APPDIR|REGINSTALLDIRS=Trelmo", "C:FEXISTS|{app}\\trelmo", "C:NEED|CALDIS",
                         "K:CabSha256=" + cabHash},
                        component}));
    info->PublicKey = publicKey;
    info->JournalFile = UserJournal();
    info->StateDir = StateOf(0);
    info->CheckPacks(nullptr);
    std::vector<std::string> listed;
    for (const auto& p : info->Packs)
      if (p->MustUpgrade()) listed.push_back(p->ID);
    EXPECT_EQ(listed, (run == 1 ? std::vector<std::string>{"TRELMO", "CALDIS"} : std::vector<std::string>{}));
    EXPECT_TRUE(info->InstallPacks(nullptr));
  }
  EXPECT_EQ(ReadFile(app + "/caldis.dat"), "component");
  EXPECT_FALSE(fs::exists(other + "/caldis.dat"));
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

namespace {

// The signed catalogue binds its cabinets by hash and their files by size: a genuine cabinet
// of another release, or one whose files contradict the catalogue, installs nothing.
TEST_F(InstallTest, OnlyTheCabinetTheCatalogueNamesIsInstalled) {
  const std::string genuine = ReadFile(tmp + "/TRELMO.cab");
  struct Case {
    std::string what;
    std::vector<std::string> extra;
    bool olderCabinet;  // a genuine, signed cabinet of an earlier release in place of this one
    std::string error;  // what the refusal says; empty: installed
  };
  const Case cases[] = {
      {"an earlier genuine cabinet", {}, true, "its SHA-256 is not the catalogue's CabSha256"},
      {"no CabSha256", {"K:CabSha256="}, false, "the catalogue gives no CabSha256"},
      {"a CabSha256 one digit short", {"K:CabSha256=" + cabHash.substr(1)}, false, "not the catalogue's CabSha256"},
      {"a SIZE the cabinet's file contradicts", {"F:help\\new.txt|SIZE=11|DEST={app}"}, false,
       "help/new.txt of the cabinet TRELMO.cab has 10 bytes where the catalogue gives SIZE=11"},
      // 2^32 + 10: what the cabinet's file holds, once cut to 32 bits.
      {"a SIZE above 4 GB the cabinet's file contradicts", {"F:help\\new.txt|SIZE=4294967306|DEST={app}"}, false,
       "help/new.txt of the cabinet TRELMO.cab has 10 bytes where the catalogue gives SIZE=4294967306"},
      {"the hash in capitals", {"K:CabSha256=" + UpperCase(cabHash)}, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(tmp + "/TRELMO.cab", genuine);
    ASSERT_TRUE(SignFile(tmp + "/TRELMO.cab", "TRELMO.cab", dir / "secret.key", tmp + "/TRELMO.cab.sig"));
    if (c.olderCabinet)
      HandCabinet("TRELMO", {{"trelmo", VersionedElf(1, 1, 0, 0, "old program")}, {"help/new.txt", "stale help"}});
    auto info = Prepared(c.extra);
    EXPECT_EQ(info->InstallPacks(nullptr), c.error.empty());
    EXPECT_EQ(PackageState(), c.error.empty() ? "new" : "old");
    if (!c.error.empty()) {
      ASSERT_EQ(info->Errors.size(), 1u);
      EXPECT_NE(info->Errors[0].find(c.error), std::string::npos) << info->Errors[0];
    }
  }
}

// A SIZE that is no number beside a VERSION is unused and installs; a VERSION part above
// 65535 carries into the part before it (1.0.65536.0 is 1.1.0.0), so the file it names is
// installed once and then current.
TEST_F(InstallTest, AnEmptySizeBesideAVersionInstallsAndAVersionPartAbove65535InstallsOnce) {
  auto info = Load(Catalogue({{"TRELMO", "Trelmo", "0", "F:trelmo|SIZE=|VERSION=1.0.65536.0|DEST={app}",
                               "F:help\\new.txt|SIZE=10|DEST={app}", "C:APPDIR|REGINSTALLDIRS=Trelmo",
                               "C:FEXISTS|{app}\\trelmo", "K:CabSha256=" + cabHash}}));
  info->PublicKey = publicKey;
  info->Verified = true;
  info->JournalFile = UserJournal();
  info->StateDir = StateOf(0);
  SignCatalogue(*info);
  info->CheckPacks(nullptr);
  EXPECT_EQ(info->Packs[0]->FilesToUpgrade(), (std::vector<std::string>{"trelmo", "help/new.txt"}));
  ASSERT_TRUE(info->InstallPacks(nullptr)) << upg::Join(info->Errors, "\n");
  EXPECT_EQ(PackageState(), "new");
  auto again = Load(ReadFile(dir / "softupg.txt"));
  again->CheckPacks(nullptr);
  EXPECT_FALSE(again->Packs[0]->MustUpgrade());
}

// Whatever is put in place of the cabinet's folder, or of the whole TMP folder, between the
// extraction and the installation, the bytes installed are those extracted from the signed
// cabinet.
TEST_F(InstallTest, TheFilesExtractedAreTheFilesInstalledWhateverIsSwapped) {
  auto plant = [&](const std::string& folder) {
    fs::create_directories(folder + "/help");
    WriteFile(folder + "/trelmo", VersionedElf(6, 6, 6, 6, "planted"));
    WriteFile(folder + "/help/new.txt", "planted!!!");
  };
  const std::vector<std::pair<std::string, std::function<void()>>> swaps = {
      {"the cabinet's folder",
       [&] {
         fs::rename(tmp + "/CAB", tmp + "/CAB.away");
         plant(tmp + "/CAB");
       }},
      {"the TMP folder",
       [&] {
         fs::rename(tmp, tmp + ".away");
         plant(tmp + "/CAB");
       }},
  };
  for (const auto& [what, swap] : swaps) {
    SCOPED_TRACE(what);
    auto info = Prepared();
    bool swapped = false;
    info->InstallStepHook = [&, swap = swap](const std::string& step) {
      if (step != "extracted TRELMO.cab") return;
      swap();
      swapped = true;
    };
    EXPECT_TRUE(info->InstallPacks(nullptr));
    EXPECT_TRUE(swapped);
    EXPECT_EQ(PackageState(), "new");
    // The next case starts from the old package and the signed cabinet.
    WriteFile(app + "/trelmo", VersionedElf(1, 0, 0, 0, "old program"));
    fs::remove_all(app + "/help");
    if (fs::exists(tmp + ".away")) {
      fs::remove_all(tmp);
      fs::rename(tmp + ".away", tmp);
    }
  }
}

// The TMP folder is used only when no other user can change a folder on its way.
TEST_F(InstallTest, ATmpFolderOthersCanChangeInstallsNothing) {
  const std::string shared = dir / "shared";
  fs::create_directories(shared);
  fs::rename(tmp, shared + "/tmp");
  struct Case {
    std::string what;
    uid_t owner;
    mode_t mode;
  };
  const Case cases[] = {
      {"a folder of another user on the way", 4242, 0755},
      {"a folder anybody may write on the way", ::getuid(), 0777},
      {"a folder its group may write on the way", ::getuid(), 0775},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(::chown(shared.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(shared.c_str(), c.mode), 0);
    auto info = Prepared();
    info->TmpDir = shared + "/tmp/";
    EXPECT_FALSE(info->InstallPacks(nullptr));
    ASSERT_EQ(info->Errors.size(), 1u);
    EXPECT_NE(info->Errors[0].find("no safe TMP folder: the folder " + shared + " may be changed by another user"),
              std::string::npos)
        << info->Errors[0];
    EXPECT_EQ(PackageState(), "old");
  }
  // A folder of this user only: the same package installs.
  ASSERT_EQ(::chown(shared.c_str(), ::getuid(), static_cast<gid_t>(-1)), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 0755), 0);
  auto info = Prepared();
  info->TmpDir = shared + "/tmp/";
  EXPECT_TRUE(info->InstallPacks(nullptr));
  EXPECT_EQ(PackageState(), "new");
}

// The largest package a catalogue may give (4096 files) installs within the descriptor limit a
// system gives by default (4096, soft and hard alike).
TEST_F(InstallTest, APackageOfTheMostFilesInstallsWithinADefaultDescriptorLimit) {
  const int files = 4096;
  const std::string src = dir / "many";
  fs::create_directories(src + "/sub");
  std::vector<std::string> gcab = {"/usr/bin/gcab", "-c", tmp + "/MANY.cab"};
  std::vector<std::string> pack = {"MANY", "Many", "0", "C:APPDIR|REGINSTALLDIRS=Trelmo", "C:FEXISTS|{app}\\trelmo"};
  for (int i = 0; i < files; ++i) {
    const std::string name = "sub/f" + std::to_string(i) + ".txt";
    WriteFile(src + "/" + name, std::to_string(i));
    gcab.push_back(name);
    pack.push_back("F:" + name + "|SIZE=" + std::to_string(std::to_string(i).size()) + "|DEST={app}");
  }
  ASSERT_EQ(RunProgram(gcab, src).exitCode, 0);
  ASSERT_TRUE(SignFile(tmp + "/MANY.cab", "MANY.cab", dir / "secret.key", tmp + "/MANY.cab.sig"));
  pack.push_back("K:CabSha256=" + Sha256Of(ReadFile(tmp + "/MANY.cab")));
  auto info = Load(Catalogue({pack}));
  info->PublicKey = publicKey;
  info->JournalFile = UserJournal();
  info->StateDir = StateOf(0);
  info->CheckPacks(nullptr);
  ASSERT_EQ(info->Packs[0]->FilesToUpgrade().size(), static_cast<size_t>(files));

  // In a child: only root could raise the limit again.
  const int status = InstallInChild(*info, [] {
    const rlimit limit{4096, 4096};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(2);
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  for (int i : {0, 1, 2047, files - 1})
    EXPECT_EQ(ReadFile(app + "/sub/f" + std::to_string(i) + ".txt"), std::to_string(i)) << i;
  EXPECT_EQ(std::distance(fs::directory_iterator(app + "/sub"), fs::directory_iterator()), files);
}

TEST_F(InstallTest, ANeededPackageThatFailsIsSaidAndFailsTheInstallation) {
  auto info = Load(Catalogue({{"TRELMO", "Trelmo", "0", "F:trelmo|VERSION=1.1.0.0|DEST={app}",
                               "C:APPDIR|REGINSTALLDIRS=Trelmo", "C:FEXISTS|{app}\\trelmo", "C:NEED|CALDIS",
                               "K:CabSha256=" + cabHash},
                              {"CALDIS", "Caldis", "0", "F:caldis.dat|SIZE=9|DEST={app}"}}));
  info->PublicKey = publicKey;
  info->JournalFile = UserJournal();
  info->StateDir = StateOf(0);
  info->CheckPacks(nullptr);
  EXPECT_FALSE(info->InstallPacks(nullptr));  // its cabinet was never downloaded
  EXPECT_EQ(info->Errors, (std::vector<std::string>{"Caldis: the cabinet CALDIS.cab is missing"}));
  EXPECT_EQ(ProductVersionOf(app + "/trelmo"), "1.1.0.0");
}

}  // namespace
