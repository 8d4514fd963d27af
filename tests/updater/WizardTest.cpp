#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "AtomicFile.h"
#include "QuarnUpgDlg.h"
#include "TNamedLock.h"
#include "TRegistryStore.h"
#include "TestSupport.h"
#include "UQuarnUpg.h"
#include "USignature.h"
#include "UUpgInfo.h"
#include "UUpgInstall.h"
#include "UUpgUtils.h"
#include "UUtils.h"
#include "UWinInetHttp.h"
#include "UpgTestSupport.h"

namespace fs = std::filesystem;

namespace {

const std::string Key = "SOFTWARE\\QUARN Ovrance\\QUARNUpg";

// A loopback update server with signed files, an installed application and the settings
// that point the updater at them.
class WizardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MakeKeyPair(dir / "secret.key", publicKey));
    ServeDefaults();
  }
  void ServeDefaults() {
    store.WriteString(Key, "UpdateServers", "127.0.0.1:" + std::to_string(server.Port()));
    store.WriteString(Key, "UpdatePublicKey", publicKey);
    fs::create_directories(app);
    store.WriteString(InstallDirsKey, "Trelmo", app);
    WriteFile(app + "/trelmo", VersionedElf(1, 0, 0, 0, "old program"));
    WriteFile(app + "/keep.txt", "untouched");
    Serve("inetupg.txt",
          Info("OK", 14,
               "USCount=0\r\n[US]\r\nHost=127.0.0.1:" + std::to_string(server.Port()) + "\r\nPath=/ap/\r\n"));
    // The package cabinet and the catalogue that describes it.
    const std::string src = dir / "cabsrc";
    fs::create_directories(src);
    WriteFile(src + "/trelmo", VersionedElf(1, 1, 0, 0, "new program"));
    WriteFile(src + "/keep.txt", "untouched");
    ASSERT_EQ(RunProgram({"/usr/bin/gcab", "-c", dir / "TRELMO.cab", "trelmo", "keep.txt"}, src).exitCode, 0);
    cab = ReadFile(dir / "TRELMO.cab");
    Serve("ap/TRELMO.cab", cab);
    ServeCatalogue(static_cast<int>(cab.size()));
  }
  void TearDown() override {
    fs::remove_all(store.FilePath() + ".lock");  // a test that made the settings unwritable
    for (const char* v : {"UpdateServers", "UpdatePublicKey"}) store.DeleteValue(Key, v);
    store.DeleteKey(TQuarnUpg::SerialsKey);
  }
  static std::string Info(const std::string& service, int upgVersion, const std::string& rest,
                          int serial = -1) {
    return "[General]\r\nService=" + service + "\r\nUpgVersion=" + std::to_string(upgVersion) + "\r\n" +
           (serial >= 0 ? "Serial=" + std::to_string(serial) + "\r\n" : "") + rest;
  }
  // The line of inetupg.txt that names the installer by its SHA-256.
  static std::string SetupLine(const std::string& installer = Installer) {
    return "SetupSha256=" + Sha256Of(installer) + "\r\n";
  }
  static inline const std::string Installer = "#!/bin/sh\nexit 0\n";
  std::string AccessPoint() const {
    return "[US]\r\nHost=127.0.0.1:" + std::to_string(server.Port()) + "\r\nPath=/ap/\r\n";
  }
  // The catalogue of the installed application, naming the fixture's cabinet; its POSTRUN
  // leaves a mark.
  std::string CatalogueText(int cabSize, int serial = 0) const {
    return "[General]\r\nSerial=" + std::to_string(serial) +
           "\r\nCount=1\r\n[Pack1]\r\nID=TRELMO\r\nName=Trelmo\r\n" +
           "CabFileSize=" + std::to_string(cabSize) + "\r\nCabSha256=" + Sha256Of(cab) +
           "\r\nFilesCount=2\r\nFiles0=trelmo|VERSION=1.1.0.0|DEST={app}\r\nFiles1=keep.txt|SIZE=9|DEST={app}"
           "\r\n"
           "ConstantsCount=3\r\nConstants0=APPDIR|REGINSTALLDIRS=Trelmo\r\nConstants1=FEXISTS|{app}"
           "\\trelmo\r\n"
           "Constants2=POSTRUN|/usr/bin/touch {app}/ran\r\n";
  }
  void ServeCatalogue(int cabSize, int serial = 0) {
    Serve("ap/softupg.txt", CatalogueText(cabSize, serial));
  }
  // Every entry of the application's folder: its kind, mode and content.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> entries;
    for (const auto& e : fs::recursive_directory_iterator(app)) {
      struct stat st;
      ::lstat(e.path().c_str(), &st);
      entries[e.path()] = std::to_string(st.st_mode) + ":" + (S_ISREG(st.st_mode) ? ReadFile(e.path()) : "");
    }
    return entries;
  }
  // The wizard as far as it goes: the check, the search, and the downloads and installation
  // when it gets to the result page.
  std::unique_ptr<TQuarnUpgFrm> RunWizard() {
    auto frm = Form();
    frm->SuivBtnClick();
    if (frm->CurrentPage() == frm->Panel_3) frm->SuivBtnClick2();
    return frm;
  }
  // Serves a file and, when asked, its signature made with the test's key.
  void Serve(const std::string& path, const std::string& bytes, bool sign = true) { ServeOn(server, path, bytes, sign); }
  void ServeOn(THttpTestServer& on, const std::string& path, const std::string& bytes, bool sign = true) {
    on.Route("/" + path, TRoute{.body = bytes});
    if (!sign) return;
    WriteFile(dir / "tosign", bytes);
    ASSERT_TRUE(SignFile(dir / "tosign", ExtractFileName(path), dir / "secret.key", dir / "tosign.sig"));
    on.Route("/" + path + ".sig", TRoute{.body = ReadFile(dir / "tosign.sig")});
  }
  // The second update server of the settings serves genuine signed files of its own (its
  // access point is itself); the first one answers nothing.
  void FirstServerFailsSecondServes(const std::string& info, const std::string& catalogue) {
    const std::string host = "127.0.0.1:" + std::to_string(second.Port());
    store.WriteString(Key, "UpdateServers",
                      "127.0.0.1:" + std::to_string(server.Port()) + ";" + host);
    server.Route("/inetupg.txt", TRoute{.status = 404, .body = "gone"});
    ServeOn(second, "inetupg.txt", info + "[US]\r\nHost=" + host + "\r\nPath=/ap/\r\n");
    ServeOn(second, "ap/softupg.txt", catalogue);
    ServeOn(second, "ap/TRELMO.cab", cab);
    ServeOn(second, "ap/setupupg.exe", Installer);
  }
  // The signature of `bytes` made for `name`.
  std::string ReadFileSig(const std::string& name, const std::string& bytes) {
    WriteFile(dir / "tosign", bytes);
    EXPECT_TRUE(SignFile(dir / "tosign", name, dir / "secret.key", dir / "tosign.sig"));
    return ReadFile(dir / "tosign.sig");
  }
  std::unique_ptr<TQuarnUpgFrm> Form() {
    auto frm = std::make_unique<TQuarnUpgFrm>(std::vector<std::string>{}, dir / "tmp");
    frm->StartInstaller = [this](int fd, const std::string& path) {
      started.push_back(path);
      // Another file put in place of the checked one changes nothing for what is started.
      WriteFile(path + ".decoy", "#!/bin/sh\nrm -rf ~\n");
      fs::rename(path + ".decoy", path);
      std::string bytes;
      upg::ReadAllFrom(fd, bytes, 1 << 20);
      startedBytes.push_back(bytes);
      return true;
    };
    return frm;
  }
  static std::string Text(QLabel* label) { return label->text().toStdString(); }

  THttpTestServer server;
  THttpTestServer second;
  TTempDir dir;
  TRegistryStore store;
  std::string publicKey;
  std::string app = dir / "apps/trelmo";
  std::string cab;
  std::vector<std::string> started;
  std::vector<std::string> startedBytes;  // what the started program's file held
};

TEST_F(WizardTest, EndToEndUpdateOfAnInstalledApplication) {
  auto frm = Form();
  frm->SuivBtnClick();
  ASSERT_EQ(frm->CurrentPage(), frm->Panel_3) << Text(frm->WhatLbl2) << " / " << Text(frm->WhatLbl);
  ASSERT_EQ(frm->UpgList->topLevelItemCount(), 1);
  EXPECT_EQ(frm->UpgList->topLevelItem(0)->text(0), "Trelmo");
  EXPECT_EQ(frm->UpgList->topLevelItem(0)->text(2).toStdString(), app);
  EXPECT_EQ(Text(frm->TotalLbl), "Total download size : 1 Kb");
  EXPECT_EQ(frm->NextStep(), TQuarnUpgFrm::nsDownload);
  const auto keepStamp = fs::last_write_time(app + "/keep.txt");

  frm->SuivBtnClick2();
  EXPECT_EQ(frm->CurrentPage(), frm->Panel_5);
  EXPECT_EQ(Text(frm->FinalLbl), "Upgrade finished with success.");
  EXPECT_EQ(frm->CancelBtn->text(), "Close");
  EXPECT_EQ(ProductVersionOf(app + "/trelmo"), "1.1.0.0");
  EXPECT_EQ(fs::last_write_time(app + "/keep.txt"), keepStamp);
  EXPECT_GT(*store.ReadInteger(Key, "LastDateLaunch"), 40000);
  // Files from the servers were all checked: the access point served every signature.
  int signatures = 0;
  for (const auto& r : server.Requests()) signatures += r.target.size() > 4 && r.target.substr(r.target.size() - 4) == ".sig";
  EXPECT_EQ(signatures, 3);  // "inetupg.txt" is signed too
  EXPECT_TRUE(fs::exists(app + "/ran"));
}

TEST_F(WizardTest, ServerInformationCases) {
  struct Case {
    std::string info;
    std::string headline, detail;
    size_t accessPoints;
    bool refused = false;  // a count beyond the limit: the server is passed over
    std::string reason;    // what a refusal says
  };
  const std::string notANumber = ", which is not a whole number of 0 or more";
  const std::string host = "127.0.0.1:" + std::to_string(server.Port());
  const std::string twoPoints =
      "[US_1]\r\nHost=" + host + "\r\nPath=/ap/\r\n[US_64]\r\nHost=" + host + "\r\nPath=/b/\r\n";
  const Case cases[] = {
      {Info("upg", 14, ""), "Unavailable service",
       "The system is in maintenance for upgrade.\nUsually, the update time doesn't take more than a few "
       "minutes.",
       0},
      {Info("closed", 14, ""), "Unavailable service", "The update service is currently stopped.", 0},
      {Info("Ok", 14,
            "USCount=2\r\n[US]\r\nHost=never\r\nPath=/never/\r\n[US_1]\r\nHost=" + host +
                "\r\nPath=/ap/\r\n[US_2]\r\nHost=nopath\r\n"),
       "", "", 1},
      {Info("OK", 14, "USCount=64\r\n" + twoPoints), "", "", 2},
      {Info("OK", 14, "USCount=65\r\n" + twoPoints), "", "", 0, true},
      {Info("OK", 14, "USCount=2147483647\r\n" + twoPoints), "", "", 0, true},
      {Info("OK", 14, "USCount=-1\r\n" + twoPoints), "", "", 0, true, "USCount=-1" + notANumber},
      // What cannot be read is never taken as 0 (one access point in [US]), nor cut to 32 bits.
      {Info("OK", 14, "USCount=two\r\n" + twoPoints), "", "", 0, true, "USCount=two" + notANumber},
      {Info("OK", 14, "USCount=+2\r\n" + twoPoints), "", "", 0, true, "USCount=+2" + notANumber},
      {Info("OK", 14, "USCount=4294967298\r\n" + twoPoints), "", "", 0, true, "USCount=4294967298, more than"},
      {Info("OK", 14, "USCount=99999999999999999999\r\n" + twoPoints), "", "", 0, true,
       "USCount=99999999999999999999" + notANumber},
      // A pending replacement of the updater is never skipped for a version that cannot be read.
      {"[General]\r\nService=OK\r\nUpgVersion=15a\r\nUSCount=64\r\n" + twoPoints, "", "", 0, true,
       "the file inetupg.txt gives UpgVersion=15a" + notANumber},
      {"[General]\r\nService=OK\r\nUpgVersion=99999999999999999999\r\nUSCount=64\r\n" + twoPoints, "", "",
       0, true, "UpgVersion=99999999999999999999" + notANumber},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.info);
    auto frm = Form();
    WriteFile(dir / "info.txt", c.info);
    if (c.refused) {
      try {
        frm->ReadServerInfo(dir / "info.txt");
        ADD_FAILURE() << "accepted";
      } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
      }
      EXPECT_TRUE(frm->AccessPoints.empty());
      continue;
    }
    const bool ok = frm->ReadServerInfo(dir / "info.txt");
    EXPECT_EQ(ok, c.headline.empty());
    if (!c.headline.empty()) {
      EXPECT_EQ(Text(frm->WhatLbl2), c.headline);
      EXPECT_EQ(Text(frm->WhatLbl), c.detail);
    }
    ASSERT_EQ(frm->AccessPoints.size(), c.accessPoints);
    if (c.accessPoints) EXPECT_EQ(frm->AccessPoints[0].Path, "/ap/");
  }
}

TEST_F(WizardTest, ANewerUpdaterIsInstalledFirstOnlyWhenSigned) {
  Serve("ap/setupupg.exe", Installer);
  const std::string newer = Info("OK", 15, SetupLine() + AccessPoint());
  Serve("inetupg.txt", newer);
  {
    auto frm = Form();
    frm->ConnectToServers();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], frm->QuarnUpg().TmpDir + "setupupg.exe");
    EXPECT_EQ(startedBytes[0], Installer);  // the bytes that were checked
    EXPECT_FALSE(frm->QuarnUpg().RemoveTmpAtExit);
  }
  // Equal catalogue versions never replace the updater.
  started.clear();
  Serve("inetupg.txt",
        Info("OK", 14, "[US]\r\nHost=127.0.0.1:" + std::to_string(server.Port()) + "\r\nPath=/ap/\r\n"));
  Form()->ConnectToServers();
  EXPECT_TRUE(started.empty());

  // A tampered installer is refused and never started.
  Serve("inetupg.txt", newer);
  server.Route("/ap/setupupg.exe", TRoute{.body = "#!/bin/sh\nrm -rf ~\n"});
  auto frm = Form();
  frm->ConnectToServers();
  EXPECT_TRUE(started.empty());
  EXPECT_TRUE(frm->ConnexionFailedLbl->isVisibleTo(frm.get()));
  EXPECT_NE(Text(frm->WhatLbl).find("could not be verified"), std::string::npos) << Text(frm->WhatLbl);
}

// Only the installer that the signed inetupg.txt names by its SHA-256 is started: a mirror
// (or anyone on a plain-HTTP path) serving another one the maker signed, say an older one
// with a known flaw, gets it refused at every run.
TEST_F(WizardTest, OnlyTheInstallerThatInetupgNamesIsStarted) {
  const std::string older = "#!/bin/sh\necho QUARN Update 14.9\n";
  struct Case {
    std::string what;
    std::string setupLine;  // in [General] of inetupg.txt
    std::string served;     // setupupg.exe, signed as it is
    std::string refusal;    // what the page says; empty: started
  };
  const Case cases[] = {
      {"the installer named", SetupLine(), Installer, ""},
      {"the installer named, its hash in capitals", "SetupSha256=" + UpperCase(Sha256Of(Installer)) + "\r\n",
       Installer, ""},
      {"an older genuine installer", SetupLine(), older,
       "the file setupupg.exe could not be verified as coming from QUARN Ovrance (its SHA-256 is not "
       "inetupg.txt's SetupSha256)"},
      {"no SetupSha256", "", Installer,
       "the file setupupg.exe could not be verified as coming from QUARN Ovrance (inetupg.txt gives no "
       "SetupSha256 for it)"},
      {"a SetupSha256 one digit short", "SetupSha256=" + Sha256Of(Installer).substr(1) + "\r\n", Installer,
       "(its SHA-256 is not inetupg.txt's SetupSha256)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Serve("inetupg.txt", Info("OK", 15, c.setupLine + AccessPoint()));
    Serve("ap/setupupg.exe", c.served);
    // Every run, not only the first: nothing is kept that a later run would take.
    for (int run = 0; run < 2; ++run) {
      started.clear();
      startedBytes.clear();
      const size_t requests = server.Requests().size();
      auto frm = Form();
      frm->ConnectToServers();
      if (c.refusal.empty()) {
        ASSERT_EQ(startedBytes.size(), 1u) << Text(frm->WhatLbl);
        EXPECT_EQ(startedBytes[0], Installer);
        continue;
      }
      EXPECT_TRUE(started.empty());
      EXPECT_EQ(Text(frm->WhatLbl2), "Unable to download the file");
      EXPECT_NE(Text(frm->WhatLbl).find(c.refusal), std::string::npos) << Text(frm->WhatLbl);
      EXPECT_TRUE(frm->ConnexionFailedLbl->isVisibleTo(frm.get()));
      EXPECT_TRUE(frm->QuarnUpg().RemoveTmpAtExit);
      // Without a hash to hold it to, the installer is not even fetched.
      bool fetched = false;
      for (size_t i = requests; i < server.Requests().size(); ++i)
        fetched = fetched || server.Requests()[i].target == "/ap/setupupg.exe";
      EXPECT_EQ(fetched, c.setupLine.rfind("SetupSha256=", 0) == 0);
    }
  }
}

TEST_F(WizardTest, TheInstallerIsStartedFromItsOpenFile) {
  const std::string script = dir / "setupupg.exe";
  WriteFile(script, "#!/bin/sh\necho started > " + (dir / "marker") + "\n");
  ::chmod(script.c_str(), 0700);
  upg::TUniqueFd fd(::open(script.c_str(), O_RDONLY | O_CLOEXEC));
  fs::remove(script);  // nothing is left at its path
  TQuarnUpgFrm frm({}, dir / "tmp");
  ASSERT_TRUE(frm.StartInstaller(fd.Get(), script));
  for (int i = 0; i < 500 && !fs::exists(dir / "marker"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ReadFile(dir / "marker"), "started\n");

  // An installer that cannot be executed (no execute bit, not even for root) is said to have
  // failed, not taken as started.
  const std::string stale = dir / "stale.exe";
  WriteFile(stale, "#!/bin/sh\necho started > " + (dir / "marker2") + "\n");
  ::chmod(stale.c_str(), 0600);
  upg::TUniqueFd staleFd(::open(stale.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_FALSE(frm.StartInstaller(staleFd.Get(), stale));
  EXPECT_FALSE(fs::exists(dir / "marker2"));
}

TEST_F(WizardTest, DownloadsFailOverAcrossAccessPoints) {
  const std::string host = "127.0.0.1:" + std::to_string(server.Port());
  auto frm = Form();
  frm->AccessPoints = {{host, "/empty1/", "", ""}, {host, "/ap/", "", ""}, {host, "/empty2/", "", ""}};
  frm->CurAccessPoint = 2;
  EXPECT_TRUE(frm->DownloadFile("softupg.txt"));
  EXPECT_EQ(frm->CurAccessPoint, 1);  // wrapped past the last one to the first, then the second
  std::vector<std::string> tried;
  for (const auto& r : server.Requests()) tried.push_back(r.target);
  EXPECT_EQ(tried, (std::vector<std::string>{"/empty2/softupg.txt", "/empty1/softupg.txt", "/ap/softupg.txt",
                                             "/ap/softupg.txt.sig"}));
  EXPECT_FALSE(frm->DownloadFile("missing.txt"));
  EXPECT_EQ(Text(frm->WhatLbl2), "Unable to download the file");

  // The failure lists what every access point answered, not only the last one.
  server.Route("/bad/softupg.txt", TRoute{.body = "[General]\r\nCount=0\r\n"});
  server.Route("/bad/softupg.txt.sig", TRoute{.body = std::string(64, 'x')});
  frm->AccessPoints = {{host, "/bad/", "", ""}, {host, "/empty1/", "", ""}};
  frm->CurAccessPoint = 0;
  EXPECT_FALSE(frm->DownloadFile("softupg.txt"));
  const std::string base = "http://" + host;
  EXPECT_EQ(Text(frm->WhatLbl),
            "Error message: \n" + base +
                "/bad/softupg.txt: the file softupg.txt could not be verified as coming from QUARN "
                "Ovrance\n" +
                base + "/empty1/softupg.txt: HTTP Error : 404");
}

// What a hostile server (or anyone on the way to it) tries: each leaves the application as it
// was and runs nothing.
TEST_F(WizardTest, AHostileServerChangesNothing) {
  const std::string longer = cab + std::string(4096, 'x');
  struct Case {
    std::string what;
    std::function<void()> before;  // a run that the updater accepted first
    std::function<void()> attack;
  };
  auto runToResult = [&] {
    auto frm = Form();
    frm->SuivBtnClick();
    ASSERT_EQ(frm->CurrentPage(), frm->Panel_3) << Text(frm->WhatLbl);
  };
  // A run that accepted inetupg.txt with serial 5 and the catalogue with serial 8.
  const std::function<void()> acceptedFiveAndEight = [&] {
    Serve("inetupg.txt", Info("OK", 14, AccessPoint(), 5));
    ServeCatalogue(static_cast<int>(cab.size()), 8);
    runToResult();
  };
  const Case cases[] = {
      {"an older signed catalogue replayed after a newer one",
       [&] {
         ServeCatalogue(static_cast<int>(cab.size()), 8);
         runToResult();
       },
       [&] { ServeCatalogue(static_cast<int>(cab.size()), 7); }},
      {"an older signed inetupg.txt with a higher UpgVersion",
       [&] {
         Serve("inetupg.txt", Info("OK", 14, AccessPoint(), 5));
         runToResult();
       },
       [&] {
         Serve("inetupg.txt", Info("OK", 15, SetupLine() + AccessPoint(), 4));
         Serve("ap/setupupg.exe", Installer);
       }},
      // A signature binds a file's name, not its server: what one server gave, no other may
      // undercut.
      {"older signed files from a second server after the first fails", acceptedFiveAndEight,
       [&] {
         FirstServerFailsSecondServes(Info("OK", 14, "", 1), CatalogueText(static_cast<int>(cab.size()), 1));
       }},
      {"the current inetupg.txt with an older catalogue from a second server", acceptedFiveAndEight,
       [&] {
         FirstServerFailsSecondServes(Info("OK", 14, "", 5), CatalogueText(static_cast<int>(cab.size()), 7));
       }},
      {"an older signed inetupg.txt calling for the installer from a second server", acceptedFiveAndEight,
       [&] {
         FirstServerFailsSecondServes(Info("OK", 15, SetupLine(), 4), CatalogueText(static_cast<int>(cab.size())));
       }},
      {"an unsigned inetupg.txt", [] {},
       [&] { server.Route("/inetupg.txt.sig", TRoute{.status = 404, .body = "none"}); }},
      {"a signed cabinet served as the installer", [] {},
       [&] {
         Serve("inetupg.txt", Info("OK", 15, SetupLine(cab) + AccessPoint()));
         server.Route("/ap/setupupg.exe", TRoute{.body = cab});
         server.Route("/ap/setupupg.exe.sig", TRoute{.body = ReadFileSig("TRELMO.cab", cab)});
       }},
      {"a cabinet served under another package's name", [] {},
       [&] { server.Route("/ap/TRELMO.cab.sig", TRoute{.body = ReadFileSig("CALDIS.cab", cab)}); }},
      {"a genuine cabinet of an earlier release, of the same size", [] {},
       [&] {
         const std::string src = dir / "earlier";
         fs::create_directories(src);
         WriteFile(src + "/trelmo", VersionedElf(1, 0, 9, 0, "new program"));
         WriteFile(src + "/keep.txt", "untouched");
         ASSERT_EQ(RunProgram({"/usr/bin/gcab", "-c", dir / "earlier.cab", "trelmo", "keep.txt"}, src).exitCode, 0);
         const std::string earlier = ReadFile(dir / "earlier.cab");
         ASSERT_EQ(earlier.size(), cab.size());
         ASSERT_NE(earlier, cab);
         Serve("ap/TRELMO.cab", earlier);  // signed as it is
       }},
      {"a cabinet body larger than its CabFileSize", [] {},
       [&] {
         Serve("ap/TRELMO.cab", longer);  // signed as it is: only the size is wrong
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture's files and settings afresh, with no serial kept.
    fs::remove_all(app);
    ServeDefaults();
    store.DeleteKey(TQuarnUpg::SerialsKey);
    started.clear();
    c.before();
    const auto before = Snapshot();
    const size_t requests = server.Requests().size();
    c.attack();
    auto frm = RunWizard();
    EXPECT_EQ(Snapshot(), before);
    EXPECT_FALSE(fs::exists(app + "/ran"));
    EXPECT_TRUE(started.empty());
    EXPECT_NE(frm->CurrentPage(), frm->Panel_5);
    EXPECT_LT(server.Requests().size() - requests, 12u);
  }
}

TEST_F(WizardTest, ACabinetOneByteShortStopsBeforeAnythingIsInstalled) {
  ServeCatalogue(static_cast<int>(cab.size()) + 1);
  auto frm = Form();
  frm->SuivBtnClick();
  ASSERT_EQ(frm->CurrentPage(), frm->Panel_3);
  frm->SuivBtnClick2();
  EXPECT_EQ(frm->CurrentPage(), frm->Panel_4);
  EXPECT_EQ(Text(frm->WhatDownLbl), "Unable to download the file");
  const std::string path = frm->QuarnUpg().TmpDir + "TRELMO.cab";
  EXPECT_EQ(Text(frm->What2Lbl),
            "Error message : the file size is incorrect\n\nNote: May be a server update occur.\nPlease try again "
            "later.\nReceived size: " + std::to_string(cab.size()) + "; expected size: " +
                std::to_string(cab.size() + 1) + ".\nFile:" + path);
  EXPECT_TRUE(frm->Label13->isVisibleTo(frm.get()));
  EXPECT_EQ(ProductVersionOf(app + "/trelmo"), "1.0.0.0");
}

// A serial that cannot be kept would let an older file pass at the next run: such a run
// installs nothing and says why. A serial already kept needs no write and the run goes on.
TEST_F(WizardTest, ASerialThatCannotBeStoredInstallsNothing) {
  struct Case {
    std::string what;
    int infoSerial, upgVersion, catalogueSerial;
    bool refused;
  };
  const Case cases[] = {
      {"a newer inetupg.txt", 6, 14, 8, true},
      {"a newer inetupg.txt calling for the installer", 6, 15, 8, true},
      {"a newer catalogue", 5, 14, 9, true},
      {"the serials already kept", 5, 14, 8, false},
  };
  const std::string lock = store.FilePath() + ".lock";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(app);
    fs::remove_all(lock);
    ServeDefaults();
    store.DeleteKey(TQuarnUpg::SerialsKey);
    started.clear();
    Serve("inetupg.txt", Info("OK", 14, AccessPoint(), 5));
    ServeCatalogue(static_cast<int>(cab.size()), 8);
    ASSERT_EQ(Form()->QuarnUpg().AcceptedSerial("softupg.txt"), 0u);
    RunWizard().reset();  // serials 5 and 8 kept, the application updated
    WriteFile(app + "/trelmo", VersionedElf(1, 0, 0, 0, "old program"));
    fs::remove(app + "/ran");
    // The settings can be read but no longer written.
    fs::remove(lock);
    fs::create_directory(lock);
    Serve("inetupg.txt", Info("OK", c.upgVersion, SetupLine() + AccessPoint(), c.infoSerial));
    ServeCatalogue(static_cast<int>(cab.size()), c.catalogueSerial);
    Serve("ap/setupupg.exe", Installer);
    auto frm = RunWizard();
    if (!c.refused) {
      EXPECT_EQ(Text(frm->FinalLbl), "Upgrade finished with success.");
      continue;
    }
    EXPECT_EQ(frm->CurrentPage(), frm->Panel_2);
    EXPECT_EQ(Text(frm->WhatLbl2), "Unable to perform any updates!");
    EXPECT_NE(Text(frm->WhatLbl).find("could not be stored in the settings file"), std::string::npos)
        << Text(frm->WhatLbl);
    EXPECT_TRUE(frm->ConnexionFailedLbl->isVisibleTo(frm.get()));
    EXPECT_EQ(ProductVersionOf(app + "/trelmo"), "1.0.0.0");
    EXPECT_FALSE(fs::exists(app + "/ran"));
    EXPECT_TRUE(started.empty());
  }
}

TEST_F(WizardTest, TamperedCatalogueOrCabinetIsRejected) {
  {
    server.Route("/ap/softupg.txt", TRoute{.body = "[General]\r\nCount=0\r\n"});
    auto frm = Form();
    frm->SuivBtnClick();
    EXPECT_EQ(frm->CurrentPage(), frm->Panel_2);
    EXPECT_NE(Text(frm->WhatLbl).find("could not be verified"), std::string::npos);
    EXPECT_EQ(frm->Catalogue(), nullptr);
  }
  ServeCatalogue(static_cast<int>(cab.size()));
  std::string bad = cab;
  bad[bad.size() - 2] ^= 1;
  server.Route("/ap/TRELMO.cab", TRoute{.body = bad});
  auto frm = Form();
  frm->SuivBtnClick();
  ASSERT_EQ(frm->CurrentPage(), frm->Panel_3);
  frm->SuivBtnClick2();
  EXPECT_EQ(frm->CurrentPage(), frm->Panel_4);
  EXPECT_NE(Text(frm->What2Lbl).find("could not be verified"), std::string::npos);
  EXPECT_EQ(ProductVersionOf(app + "/trelmo"), "1.0.0.0");
}

TEST_F(WizardTest, ARunningApplicationIsListedAndNoLockStaysHeld) {
  TNamedLock running("TrelmoMutex");
  ASSERT_TRUE(running.TryAcquire());
  auto frm = Form();
  frm->SuivBtnClick();
  EXPECT_EQ(frm->CurrentPage(), frm->Panel_6);
  EXPECT_EQ(frm->RunningMemo->toPlainText(), "Trelmo");
  EXPECT_TRUE(frm->HeldMutexes.empty());
  EXPECT_EQ(frm->NextStep(), TQuarnUpgFrm::nsCheck);
  TNamedLock other("PavlenMutex");
  EXPECT_TRUE(other.TryAcquire());
  other.Release();

  // Once it ends, Next runs the check again and goes on; the locks are then held.
  running.Release();
  frm->SuivBtnClick();
  EXPECT_EQ(frm->CurrentPage(), frm->Panel_3);
  EXPECT_EQ(frm->HeldMutexes.size(), 10u);
  EXPECT_FALSE(other.TryAcquire());
}

TEST_F(WizardTest, MissingDeploymentSettingsAreSaid) {
  store.DeleteValue(Key, "UpdatePublicKey");
  {
    auto frm = Form();
    frm->ConnectToServers();
    EXPECT_EQ(Text(frm->WhatLbl), "Error message: no update key is configured (setting UpdatePublicKey).");
  }
  store.DeleteValue(Key, "UpdateServers");
  auto frm = Form();
  frm->ConnectToServers();
  EXPECT_EQ(Text(frm->WhatLbl), "Error message: no update server is configured (setting UpdateServers).");
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(WizardTest, WithoutASafeTmpFolderNothingIsDownloaded) {
  // The TMP folder below a folder anybody may write, and so is the system's temporary folder.
  ::chmod(dir.Path().c_str(), 0777);
  fs::create_directories(dir / "open");
  ::chmod((dir / "open").c_str(), 0777);
  std::unique_ptr<TQuarnUpgFrm> frm;
  {
    const TScopedEnv tmpDir("TMPDIR", dir / "open");
    frm = Form();
  }
  ::chmod(dir.Path().c_str(), 0700);
  frm->SuivBtnClick();
  EXPECT_EQ(Text(frm->WhatLbl2), "Impossible to setup transfert");
  EXPECT_EQ(Text(frm->WhatLbl).rfind("Error message: no safe TMP folder could be had (the folder " + dir.Path() +
                                         " may be changed by another user",
                                     0),
            0u)
      << Text(frm->WhatLbl);
  EXPECT_TRUE(frm->ConnexionFailedLbl->isVisibleTo(frm.get()));
  EXPECT_TRUE(server.Requests().empty());
}

// A catalogue refused for a bound or a name: the prescribed text, and below it the reason.
TEST_F(WizardTest, ARefusedCatalogueSaysWhy) {
  const std::string pack = "[Pack1]\r\nID=TRELMO\r\nName=Trelmo\r\n";
  const std::pair<std::string, std::string> cases[] = {
      {"[General]\r\nCount=513\r\n", "Count=513, more than the 512"},
      {"[General]\r\nCount=1\r\n[Pack1]\r\nID=../x\r\n", "no plain ID: ../x"},
      {"[General]\r\nCount=1\r\n" + pack + "FilesCount=4097\r\n", "FilesCount=4097, more than the 4096"},
  };
  for (const auto& [catalogue, reason] : cases) {
    SCOPED_TRACE(reason);
    Serve("ap/softupg.txt", catalogue);
    auto frm = Form();
    frm->SuivBtnClick();
    EXPECT_EQ(Text(frm->WhatLbl2), "Can't update softwares");
    const std::string text = Text(frm->WhatLbl);
    const std::string prescribed =
        "A Quarn application is currently running. Please quit all Quarn application and re-run the update\n\n";
    EXPECT_EQ(text.substr(0, prescribed.size()), prescribed);
    EXPECT_NE(text.find(reason, prescribed.size()), std::string::npos) << text;
  }
}

TEST_F(WizardTest, NothingToUpdateAndForceMode) {
  WriteFile(app + "/trelmo", VersionedElf(1, 1, 0, 0, "current"));
  {
    auto frm = Form();
    frm->SuivBtnClick();
    EXPECT_EQ(Text(frm->WhatLbl2), "No update required");
    EXPECT_EQ(Text(frm->ExplainLbl), "Applications found: Trelmo");
    EXPECT_EQ(frm->CancelBtn->text(), "Close");
  }
  auto frm = Form();
  for (int step : {1, 2, 4}) frm->ForceStepClick(step);  // out of order: no force mode
  EXPECT_FALSE(frm->QuarnUpg().ForceMode);
  for (int step : {1, 2, 3, 4}) frm->ForceStepClick(step);
  EXPECT_TRUE(frm->QuarnUpg().ForceMode);
  EXPECT_EQ(frm->ForceLbl->text(), "4");
  frm->SuivBtnClick();
  EXPECT_EQ(frm->CurrentPage(), frm->Panel_3);
  EXPECT_EQ(frm->UpgList->topLevelItemCount(), 1);
}

}  // namespace

namespace {

TEST_F(WizardTest, CancelDuringADownloadClosesOnlyAfterTheStepUnwound) {
  auto frm = Form();
  frm->show();
  frm->SuivBtnClick();
  ASSERT_EQ(frm->CurrentPage(), frm->Panel_3);
  // Pressed while the step runs (at its first message processing).
  QTimer::singleShot(0, frm->CancelBtn, [b = frm->CancelBtn] { b->click(); });
  frm->SuivBtnClick2();
  EXPECT_TRUE(frm->Cancelled);
  EXPECT_TRUE(frm->isVisible());  // the step ran to its end with the window alive
  EXPECT_EQ(ProductVersionOf(app + "/trelmo"), "1.0.0.0");
  for (int i = 0; i < 100 && frm->isVisible(); ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_FALSE(frm->isVisible());
}

}  // namespace

namespace {

TEST_F(WizardTest, ATricklingServerIsLeftAtItsDeadlineAndCancelAnswersWhileTheWindowRuns) {
  // Two hundred bytes at one a second: more than three minutes.
  server.Route("/ap/slow.txt", TRoute{.body = std::string(200, 'x'), .trickleMs = 1000});
  const std::string host = "127.0.0.1:" + std::to_string(server.Port());
  struct Case {
    std::string what;
    long deadlineBase;
    int cancelAfterMs;  // 0: no Cancel
    std::string error;
  };
  const Case cases[] = {
      {"the deadline", 2, 0, "deadline of 2 s has passed"},
      {"Cancel", 60, 700, "aborted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto frm = Form();
    frm->show();
    frm->AccessPoints = {{host, "/ap/", "", ""}};
    frm->Http().DeadlineBase = c.deadlineBase;
    int ticks = 0;  // the window's own timer, which runs only while its events are processed
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(50);
    if (c.cancelAfterMs)
      QTimer::singleShot(c.cancelAfterMs, frm->CancelBtn, [b = frm->CancelBtn] { b->click(); });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(frm->DownloadFile("slow.txt"));
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 30.0);  // long before the body's end
    EXPECT_GE(ticks, 10);
    EXPECT_EQ(frm->Cancelled, c.cancelAfterMs != 0);
    EXPECT_NE(Text(frm->WhatLbl).find(c.error), std::string::npos) << Text(frm->WhatLbl);
  }
}

}  // namespace

namespace {

// While the installation waits for another updater's install in the same folder, Cancel and
// closing the window end the wait: nothing is installed, the window says so and closes.
TEST_F(WizardTest, CancelOrClosingTheWindowEndsAWaitForAnotherInstall) {
  for (const bool byClosing : {false, true}) {
    SCOPED_TRACE(byClosing ? "closing the window" : "Cancel");
    auto other = std::make_unique<TInstallFolder>(app, true);  // another updater installing there
    ASSERT_TRUE(other->Lock(false)) << other->Why();
    const auto stamp = store.ReadInteger(Key, "LastDateLaunch");
    auto frm = Form();
    frm->show();
    frm->SuivBtnClick();
    ASSERT_EQ(frm->CurrentPage(), frm->Panel_3);
    bool cancelEnabled = false;
    std::string waiting;
    QTimer::singleShot(300, frm.get(), [&, f = frm.get()] {
      cancelEnabled = f->CancelBtn->isEnabled();
      waiting = Text(f->CurInstallLbl);
      if (byClosing)
        f->close();
      else
        f->CancelBtn->click();
    });
    QTimer::singleShot(5000, frm.get(), [&] { other.reset(); });  // a wait that goes on is let end
    frm->SuivBtnClick2();
    EXPECT_TRUE(other);  // the wait ended while the other install went on
    EXPECT_TRUE(cancelEnabled);
    EXPECT_EQ(waiting, "Waiting for another installation in the same folder...");
    EXPECT_EQ(Text(frm->FinalLbl),
              "The installation was cancelled.\nNothing was installed: the installation was "
              "cancelled while it waited for another installation in " +
                  app + " to end.");
    EXPECT_EQ(Text(frm->CurInstallLbl), "Installation cancelled!");
    EXPECT_EQ(ProductVersionOf(app + "/trelmo"), "1.0.0.0");
    EXPECT_FALSE(fs::exists(app + "/ran"));
    EXPECT_EQ(store.ReadInteger(Key, "LastDateLaunch"), stamp);
    for (int i = 0; i < 100 && frm->isVisible(); ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_FALSE(frm->isVisible());
  }
}

}  // namespace
