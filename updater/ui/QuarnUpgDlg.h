// The updater's main window, a wizard: welcome, check that no application of the suite runs,
// search of the update servers, result of the catalogue's analysis, download of the package
// cabinets and their installation. Everything it accepts from the servers is signed.
#pragma once

#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "UUpgDownload.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTextEdit;
class QTreeWidget;
class TCustomIniFile;
class TNamedLock;
class TQuarnUpg;
class TUpgInfo;
class TWinInetHttp;

struct TKnownApplication {
  const char* MutexName;
  const char* DisplayName;
};
extern const TKnownApplication KnownApplications[10];

class TQuarnUpgFrm : public QWidget {
  Q_OBJECT
 public:
  // `args`: the command-line arguments after the program; `tmpDir` as for TQuarnUpg.
  explicit TQuarnUpgFrm(const std::vector<std::string>& args = {}, const std::string& tmpDir = {},
                        QWidget* parent = nullptr);
  ~TQuarnUpgFrm() override;

  TQuarnUpg& QuarnUpg() { return *upg_; }
  TWinInetHttp& Http() { return *http_; }
  TUpgInfo* Catalogue() { return upgInfo_.get(); }
  void ShowPage(QWidget* panel);
  QWidget* CurrentPage() const;

  // What Next does now (the wizard moves it on).
  enum TNextStep { nsCheck, nsConnect, nsDownload };
  TNextStep NextStep() const { return next_; }
  void SuivBtnClick();
  void ConnectToServers();
  bool ReadServerInfo(const std::string& fileName);
  bool ReadServerInfoFrom(TCustomIniFile& ini);
  bool DownloadFile(const std::string& name);
  bool DownloadPackage(const std::string& name);
  void DownloadCatalogue();
  void ShowAnalysisResult();
  void UpgradeUpdater();
  void SuivBtnClick2();
  void ShowConnectFailure();
  void ShowDownloadFailure();
  void UpgListDblClick();
  void ConfigProxyBtnClick();
  void InstallDirsBtnClick();
  void CancelBtnClick();
  // The force-mode sequence: the pictures and the bottom label of the welcome page.
  void ForceStepClick(int step);

  // How the downloaded installer is started from its open, checked file (a test records it
  // in place); `path` names it.
  std::function<bool(int fd, const std::string& path)> StartInstaller;
  // The files received and checked in this run, open, by name.
  std::map<std::string, TSignedFile> Downloaded;

  std::vector<TAccessPoint> AccessPoints;
  int CurAccessPoint = 0;
  int64_t TotalSize = 0;
  int64_t DownloadedSize = 0;
  bool Cancelled = false;
  int ForceStep = 0;
  std::vector<std::unique_ptr<TNamedLock>> HeldMutexes;

  QWidget* StaticLeftPanel;
  QLabel* Image2;
  QLabel* ForceLbl;
  QLabel* OSVLbl;
  QWidget *Panel_1, *Panel_2, *Panel_3, *Panel_4, *Panel_5, *Panel_6;
  QLabel *Image1, *Image3, *Label2, *Label6, *Label10, *Label11, *Label13;
  QPushButton* ConfigProxyBtn;
  QPushButton* InstallDirsBtn;
  QLabel *WhatLbl2, *WhatLbl, *ExplainLbl, *ConnexionFailedLbl;
  QProgressBar* FTPGauge;
  QTreeWidget* UpgList;
  QLabel* TotalLbl;
  QLabel *WhatDownLbl, *What2Lbl;
  QProgressBar* MAJGauge;
  QLabel *CurInstallLbl, *CurInsLbl, *FinalLbl;
  QProgressBar* InstGauge;
  QTextEdit* RunningMemo;
  QPushButton* SuivBtn;
  QPushButton* CancelBtn;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void FetchFrom(const TAccessPoint& point, const std::string& name, bool packagePage);
  bool DownloadFrom(const std::string& name, bool packagePage);
  int64_t SizeLimitOf(const std::string& name) const;
  // "Error message: " and the errors, one a line when there are several.
  static std::string ErrorList(const std::vector<std::string>& errors);
  void Progress(bool packagePage);
  void ProcessMessages();
  // A step that transfers or installs: Cancel then closes the window only once it has unwound.
  struct TStepGuard;
  std::unique_ptr<TQuarnUpg> upg_;
  std::unique_ptr<TWinInetHttp> http_;
  std::unique_ptr<TUpgInfo> upgInfo_;
  std::unique_ptr<TCustomIniFile> catalogueText_;  // the catalogue as it was checked
  std::string server_;                             // the update server of this run
  // The SHA-256 of the only installer this run may start, from the signed "inetupg.txt".
  std::string setupSha256_;
  std::vector<QWidget*> pages_;
  TNextStep next_ = nsCheck;
  int running_ = 0;
  bool closeWhenDone_ = false;
};
