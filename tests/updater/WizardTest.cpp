#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>

#include "TNamedLock.h"
#include "TRegistryStore.h"
#include "TestSupport.h"
#include "QuarnUpgDlg.h"
#include "UQuarnUpg.h"
#include "USignature.h"
#include "UUpgInfo.h"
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
    store.WriteString(Key, "UpdateServers", "127.0.0.1:" + std::to_string(server.Port()));
    store.WriteString(Key, "UpdatePublicKey", publicKey);
    fs::create_directories(app);
    store.WriteString(InstallDirsKey, "Trelmo", app);
    WriteFile(app + "/trelmo", VersionedElf(1, 0, 0, 0, "old program"));
    WriteFile(app + "/keep.txt", "untouched");
    Serve("inetupg.txt", Info("OK", 14, "USCount=0\r\n[US]\r\nHost=127.0.0.1:" + std::to_string(server.Port()) +
                                            "\r\nPath=/ap/\r\n"),
          false);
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
    for (const char* v : {"UpdateServers", "UpdatePublicKey"}) store.DeleteValue(Key, v);
  }
  static std::string Info(const std::string& service, int upgVersion, const std::string& rest) {
    return "[General]\r\nService=" + service + "\r\nUpgVersion=" + std::to_string(upgVersion) + "\r\n" + rest;
  }
  void ServeCatalogue(int cabSize) {
    Serve("ap/softupg.txt",
          "[General]\r\nCount=1\r\n[Pack1]\r\nID=TRELMO\r\nName=Trelmo\r\nCabFileSize=" + std::to_string(cabSize) +
              "\r\nFilesCount=2\r\nFiles0=trelmo|VERSION=1.1.0.0|DEST={app}\r\nFiles1=keep.txt|SIZE=9|DEST={app}\r\n"
              "ConstantsCount=2\r\nConstants0=APPDIR|REGINSTALLDIRS=Trelmo\r\nConstants1=FEXISTS|{app}\\trelmo\r\n");
  }
  // Serves a file and, when asked, its signature made with the test's key.
  void Serve(const std::string& path, const std::string& bytes, bool sign = true) {
    server.Route("/" + path, TRoute{.body = bytes});
    if (!sign) return;
    WriteFile(dir / "tosign", bytes);
    ASSERT_TRUE(SignFile(dir / "tosign", dir / "secret.key", dir / "tosign.sig"));
    server.Route("/" + path + ".sig", TRoute{.body = ReadFile(dir / "tosign.sig")});
  }
  std::unique_ptr<TQuarnUpgFrm> Form() {
    auto frm = std::make_unique<TQuarnUpgFrm>(std::vector<std::string>{}, dir / "tmp");
    frm->StartInstaller = [this](const std::string& path) {
      started.push_back(path);
      return true;
    };
    return frm;
  }
  static std::string Text(QLabel* label) { return label->text().toStdString(); }

  THttpTestServer server;
  TTempDir dir;
  TRegistryStore store;
  std::string publicKey;
  std::string app = dir / "apps/trelmo";
  std::string cab;
  std::vector<std::string> started;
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
  EXPECT_EQ(signatures, 2);
}

TEST_F(WizardTest, ServerInformationCases) {
  struct Case {
    std::string info;
    std::string headline, detail;
    size_t accessPoints;
  };
  const std::string host = "127.0.0.1:" + std::to_string(server.Port());
  const Case cases[] = {
      {Info("upg", 14, ""), "Unavailable service",
       "The system is in maintenance for upgrade.\nUsually, the update time doesn't take more than a few minutes.", 0},
      {Info("closed", 14, ""), "Unavailable service", "The update service is currently stopped.", 0},
      {Info("Ok", 14,
            "USCount=2\r\n[US]\r\nHost=never\r\nPath=/never/\r\n[US_1]\r\nHost=" + host +
                "\r\nPath=/ap/\r\n[US_2]\r\nHost=nopath\r\n"),
       "", "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.info);
    auto frm = Form();
    WriteFile(dir / "info.txt", c.info);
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
  Serve("ap/setupupg.exe", "#!/bin/sh\nexit 0\n");
  const std::string newer = Info("OK", 15, "[US]\r\nHost=127.0.0.1:" + std::to_string(server.Port()) + "\r\nPath=/ap/\r\n");
  Serve("inetupg.txt", newer, false);
  {
    auto frm = Form();
    frm->ConnectToServers();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], frm->QuarnUpg().TmpDir + "setupupg.exe");
    EXPECT_FALSE(frm->QuarnUpg().RemoveTmpAtExit);
  }
  // Equal catalogue versions never replace the updater.
  started.clear();
  Serve("inetupg.txt", Info("OK", 14, "[US]\r\nHost=127.0.0.1:" + std::to_string(server.Port()) + "\r\nPath=/ap/\r\n"), false);
  Form()->ConnectToServers();
  EXPECT_TRUE(started.empty());

  // A tampered installer is refused and never started.
  Serve("inetupg.txt", newer, false);
  server.Route("/ap/setupupg.exe", TRoute{.body = "#!/bin/sh\nrm -rf ~\n"});
  auto frm = Form();
  frm->ConnectToServers();
  EXPECT_TRUE(started.empty());
  EXPECT_TRUE(frm->ConnexionFailedLbl->isVisibleTo(frm.get()));
  EXPECT_NE(Text(frm->WhatLbl).find("could not be verified"), std::string::npos) << Text(frm->WhatLbl);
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
