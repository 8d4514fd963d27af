/*
 * Shows the updater's wizard window and runs its steps: check for running applications, fetch the
 * signed server file, then replace the updater itself or fetch the catalogue, and at last download
 * and install packages. The steps run synchronously on the GUI thread and keep the window alive by
 * processing events, so a click on Cancel or a close can arrive in the middle of one. TStepGuard
 * therefore counts the steps on the stack, and closing waits until the count is back to zero. The
 * Next button does whatever next_ says, and the steps move next_ forward. Fetched files stay open
 * in Downloaded, and checks, installation and the start of the installer work on those open files.
 */
#include "QuarnUpgDlg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>

#include "AtomicFile.h"
#include "FolderListDlg.h"
#include "IniFiles.h"
#include "ProxyDlg.h"
#include "QtPlatform.h"
#include "TNamedLock.h"
#include "UQuarnUpg.h"
#include "USignature.h"
#include "UUpgDownload.h"
#include "UUpgInfo.h"
#include "UUpgUtils.h"
#include "UUtils.h"
#include "UVersionInfo.h"
#include "UWinInetHttp.h"

// The installer started by SpawnInstaller inherits the updater's own environment through this.
extern char** environ;

// Each entry pairs the name of a lock with the name shown to the user. The two need not match: a
// held "KeshMutex" is listed as "Wembrel". SuivBtnClick tries the entries in this order.
const TKnownApplication KnownApplications[10] = {
    {"PavlenMutex", "Pavlen"}, {"OskirMutex", "Oskir"},   {"TrelmoMutex", "Trelmo"}, {"ZoltWinMutex", "ZoltWin"},
    {"GandryMutex", "Gandry"}, {"FennowMutex", "Fennow"}, {"BrisolMutex", "Brisol"}, {"CaldisMutex", "Caldis"},
    {"KeshMutex", "Wembrel"},  {"IstaphMutex", "Istaph"},
};

namespace {

// A serial that cannot be stored stops the run before anything is installed.
const char SerialNotKeptHeadline[] = "Unable to perform any updates!";

// Texts that come from servers are shown as they stand, never as rich text.
QLabel* Label(QWidget* parent, const char* name, const QString& text, bool wrap = true) {
  auto* label = new QLabel(text, parent);
  // The object name is more than decoration: the constructor finds some title labels again by it
  // with findChild.
  label->setObjectName(name);
  label->setWordWrap(wrap);
  label->setTextFormat(Qt::PlainText);
  return label;
}

QFont Bold(QFont font) {
  font.setBold(true);
  return font;
}

// Starts the installer from its open file (never from its path again), as a process of its
// own that outlives the updater. False when it could not be started: the child reports a
// failed exec through a pipe that a successful exec closes unwritten.
bool SpawnInstaller(int fd, const std::string& path) {
  int report[2];
  // Close-on-exec is what makes the pipe a signal: a successful exec closes the child's write end
  // without a byte written, and the parent reads end of file.
  if (::pipe2(report, O_CLOEXEC) != 0) return false;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return false;
  }
  // The child either becomes the installer or leaves through _exit, which runs no destructors and
  // no exit handlers of the process it was copied from. The updater's locks, windows and temporary
  // files are thus not cleaned up twice.
  if (pid == 0) {
    ::close(report[0]);
    ::setsid();
    ::fcntl(fd, F_SETFD, 0);  // an interpreted installer reads itself through it
    // The installer gets its path as its only argument; the path is not used to find the program,
    // since fexecve runs the open descriptor.
    const char* argv[] = {path.c_str(), nullptr};
    ::fexecve(fd, const_cast<char**>(argv), environ);
    // Reached only when the exec failed. errno is saved first because later calls may change it.
    const int error = errno;
    [[maybe_unused]] const ssize_t written = ::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(report[1]);
  int error = 0;
  ssize_t got;
  // The read blocks until the child has either executed the installer or reported its error. The
  // parent must have closed its own write end before this, or end of file would never come. A
  // signal that interrupts the read just repeats it.
  do {
    got = ::read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  // Zero bytes means end of file. A failed exec delivers an int instead, so got is then positive
  // and the ended child is collected below.
  if (got == 0) return true;  // the exec closed the pipe: the installer runs
  ::waitpid(pid, nullptr, 0);
  return false;
}

QProgressBar* Gauge(QWidget* parent, const char* name) {
  auto* gauge = new QProgressBar(parent);
  gauge->setObjectName(name);
  gauge->setTextVisible(false);
  return gauge;
}

}  // namespace

// Marks a step as being on the stack for as long as the guard lives, on every way out of the step,
// exceptions included. When the last guard goes and a close was asked for, the close is posted
// with a zero timer and not called here, so the step's callers unwind first. By then running_ is 0
// and closeEvent accepts. The window is the timer's context, so nothing fires once it is
// destroyed.
struct TQuarnUpgFrm::TStepGuard {
  TQuarnUpgFrm& frm;
  explicit TStepGuard(TQuarnUpgFrm& f) : frm(f) { ++frm.running_; }
  ~TStepGuard() {
    if (--frm.running_ == 0 && frm.closeWhenDone_) QTimer::singleShot(0, &frm, [f = &frm] { f->close(); });
  }
};

// Builds all pages at once as siblings in the same layout; ShowPage later leaves one of them
// visible. The handlers set on http_ capture this window, which owns http_.
TQuarnUpgFrm::TQuarnUpgFrm(const std::vector<std::string>& args, const std::string& tmpDir, QWidget* parent)
    : QWidget(parent), upg_(std::make_unique<TQuarnUpg>(args, tmpDir)), http_(std::make_unique<TWinInetHttp>()) {
  setObjectName("QuarnUpgFrm");
  setWindowTitle(ToQString("QUARN Update " + upg_->VersionText + " - Internet QUARN Software Upgrade"));
  setFixedSize(640, 440);
  // Held in a member and not called directly, so that UpgradeUpdater starts whatever function is
  // set here.
  StartInstaller = SpawnInstaller;
  // Transfers wait inside the window's own loop: it repaints, and Cancel aborts at once.
  http_->SetIdleHandler([this] {
    // The abort comes before the events are processed, so a Cancel clicked during this round takes
    // effect at the next idle call or in CancelBtnClick itself.
    if (Cancelled) http_->Abort();
    ProcessMessages();
  });
  // Called in the middle of a transfer; the dialog's false, when the user cancels, goes back to
  // the transfer as the answer.
  http_->SetProxyAuthHandler([this](TWinInetHttp&, std::string& user, std::string& password) {
    return AskProxyCredentials(this, user, password);
  });

  auto* outer = new QVBoxLayout(this);
  auto* middle = new QHBoxLayout;
  outer->addLayout(middle, 1);

  StaticLeftPanel = new QWidget(this);
  StaticLeftPanel->setObjectName("StaticLeftPanel");
  StaticLeftPanel->setFixedWidth(150);
  auto* left = new QVBoxLayout(StaticLeftPanel);
  Image2 = Label(StaticLeftPanel, "Image2", QString(), false);
  Image2->setPixmap(style()->standardIcon(QStyle::SP_BrowserReload).pixmap(96, 96));
  left->addWidget(Image2, 0, Qt::AlignHCenter);
  left->addStretch();
  ForceLbl = Label(StaticLeftPanel, "ForceLbl", QString());
  left->addWidget(ForceLbl);
  int32_t build = 0;
  std::string servicePack;
  upg::GetWindowsVersion(nullptr, nullptr, &build, nullptr, &servicePack);
  OSVLbl = Label(StaticLeftPanel, "OSVLbl",
                 ToQString(std::to_string(upg_->OSMajor) + "." + std::to_string(upg_->OSMinor) + ".b" +
                           std::to_string(build) + " [" + std::to_string(upg_->OSPlatform) + "] " + servicePack));
  QFont small = OSVLbl->font();
  small.setPointSizeF(small.pointSizeF() * 0.8);
  OSVLbl->setFont(small);
  ForceLbl->setFont(small);
  left->addWidget(OSVLbl);
  middle->addWidget(StaticLeftPanel);

  // Creates a page with a bold title and registers it in pages_. A page that is not in pages_
  // would never be hidden or shown by ShowPage. The title label is not returned, so callers that
  // need it look it up by its object name.
  auto page = [&](const char* name, const char* titleName, const char* title) {
    auto* panel = new QWidget(this);
    panel->setObjectName(name);
    auto* layout = new QVBoxLayout(panel);
    auto* label = Label(panel, titleName, title);
    label->setFont(Bold(label->font()));
    layout->addWidget(label);
    middle->addWidget(panel, 1);
    pages_.push_back(panel);
    return std::make_pair(panel, layout);
  };

  // Welcome.
  {
    auto [panel, layout] = page("Panel_1", "Label3",
                                "Use this software to always have the latest software from QUARN Ovrance. This program "
                                "updates automatically all the software components you are using.");
    Panel_1 = panel;
    layout->addWidget(Label(panel, "Label1", "Before updating your software, please follow the two important indications :"));
    layout->addWidget(Label(panel, "Label4", "1. Close all QUARN applications"));
    layout->addWidget(Label(panel, "Label5", "2. Connect to the Internet"));
    // The image comes in by reference so that the member pointer itself is set. The layout and
    // panel are copied into l and p because structured bindings cannot be captured by name before
    // C++20.
    auto row = [&, l = layout, p = panel](QLabel*& image, const char* imageName, QStyle::StandardPixmap icon,
                                          QLabel* text, QPushButton* button) {
      auto* line = new QHBoxLayout;
      image = Label(p, imageName, QString(), false);
      image->setPixmap(style()->standardIcon(icon).pixmap(32, 32));
      line->addWidget(image);
      auto* column = new QVBoxLayout;
      column->addWidget(text);
      column->addWidget(button, 0, Qt::AlignLeft);
      line->addLayout(column, 1);
      l->addLayout(line);
    };
    ConfigProxyBtn = new QPushButton("Proxy setup...", panel);
    ConfigProxyBtn->setObjectName("ConfigProxyBtn");
    row(Image1, "Image1", QStyle::SP_DriveNetIcon,
        Label(panel, "Label12",
              "If you are connected throw a proxy server not already configured in Windows, please indicate now "
              "its parameters"),
        ConfigProxyBtn);
    InstallDirsBtn = new QPushButton("Installation folders...", panel);
    InstallDirsBtn->setObjectName("InstallDirsBtn");
    row(Image3, "Image3", QStyle::SP_DirIcon,
        Label(panel, "Label14", "Edit the installation folders if QUARN Update don't localize the applications"),
        InstallDirsBtn);
    layout->addStretch();
    Label2 = Label(panel, "Label2", "When you are ready, click on the \"Next\" button");
    layout->addWidget(Label2);
  }
  // Search.
  {
    auto [panel, layout] = page("Panel_2", "Label6", "Searching update information...");
    Panel_2 = panel;
    // Kept because ShowConnectFailure hides this title.
    Label6 = panel->findChild<QLabel*>("Label6");
    WhatLbl2 = Label(panel, "WhatLbl2", "Download in progress...");
    WhatLbl2->setFont(Bold(WhatLbl2->font()));
    WhatLbl = Label(panel, "WhatLbl", "Connecting on update server...");
    FTPGauge = Gauge(panel, "FTPGauge");
    FTPGauge->hide();
    ExplainLbl = Label(panel, "ExplainLbl", QString());
    ExplainLbl->setFont(Bold(ExplainLbl->font()));
    ExplainLbl->setStyleSheet("color: maroon");
    ConnexionFailedLbl = Label(panel, "ConnexionFailedLbl", "The update failed. Please try again later, thank you.");
    ConnexionFailedLbl->hide();
    for (QWidget* w : std::initializer_list<QWidget*>{WhatLbl2, WhatLbl, FTPGauge, ExplainLbl, ConnexionFailedLbl})
      layout->addWidget(w);
    layout->addStretch();
  }
  // Result.
  {
    auto [panel, layout] = page("Panel_3", "Label7", "Update information analysis result...");
    Panel_3 = panel;
    layout->addWidget(Label(panel, "Label8", "QUARN Update has found that the following software need an update :"));
    UpgList = new QTreeWidget(panel);
    UpgList->setObjectName("UpgList");
    UpgList->setHeaderLabels({"Software", "Size", "Base directory"});
    UpgList->setColumnWidth(0, 190);
    UpgList->setColumnWidth(1, 52);
    UpgList->setColumnWidth(2, 110);
    UpgList->setRootIsDecorated(false);
    UpgList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    UpgList->setSelectionBehavior(QAbstractItemView::SelectRows);
    layout->addWidget(UpgList, 1);
    TotalLbl = Label(panel, "TotalLbl", "-");
    layout->addWidget(TotalLbl);
    layout->addWidget(Label(panel, "Label9", "To start the update process, click on the \"Next\" button"));
    connect(UpgList, &QTreeWidget::itemDoubleClicked, this, [this] { UpgListDblClick(); });
  }
  // Download.
  {
    auto [panel, layout] = page("Panel_4", "Label11", "Downloading updates...");
    Panel_4 = panel;
    Label11 = panel->findChild<QLabel*>("Label11");
    WhatDownLbl = Label(panel, "WhatDownLbl", "Downloading...");
    WhatDownLbl->setFont(Bold(WhatDownLbl->font()));
    What2Lbl = Label(panel, "What2Lbl", "Connection initialization...");
    MAJGauge = Gauge(panel, "MAJGauge");
    Label13 = Label(panel, "Label13", "The update failed. Please try again later, thank you.");
    Label13->hide();
    for (QWidget* w : std::initializer_list<QWidget*>{WhatDownLbl, What2Lbl, MAJGauge, Label13}) layout->addWidget(w);
    layout->addStretch();
  }
  // Installation.
  {
    auto [panel, layout] = page("Panel_5", "Label10", "Installation finalization...");
    Panel_5 = panel;
    Label10 = panel->findChild<QLabel*>("Label10");
    CurInstallLbl = Label(panel, "CurInstallLbl", "Installation in progress...");
    QFont large = CurInstallLbl->font();
    large.setPointSizeF(large.pointSizeF() * 1.5);
    CurInstallLbl->setFont(large);
    CurInsLbl = Label(panel, "CurInsLbl",
                      "Please wait during the files installation... Be patient, the file replacements can take "
                      "several minutes.");
    CurInsLbl->hide();
    InstGauge = Gauge(panel, "InstGauge");
    FinalLbl = Label(panel, "FinalLbl", "Update done.");
    FinalLbl->hide();
    for (QWidget* w : std::initializer_list<QWidget*>{CurInstallLbl, CurInsLbl, InstGauge, FinalLbl})
      layout->addWidget(w);
    layout->addStretch();
  }
  // Running applications.
  {
    auto [panel, layout] = page("Panel_6", "Label15", "Checking before downloading...");
    Panel_6 = panel;
    layout->addWidget(Label(panel, "Label17", "This application are running ! Please close all QUARN programs"));
    RunningMemo = new QTextEdit(panel);
    RunningMemo->setObjectName("RunningMemo");
    RunningMemo->setReadOnly(true);
    // Names are appended as plain text, and anything pasted or dropped in would lose its
    // formatting too.
    RunningMemo->setAcceptRichText(false);
    QFont memo = Bold(RunningMemo->font());
    memo.setPointSizeF(memo.pointSizeF() * 1.3);
    RunningMemo->setFont(memo);
    RunningMemo->setStyleSheet("color: maroon");
    layout->addWidget(RunningMemo, 1);
    layout->addWidget(Label(panel, "Label16", "When you are ready, click on the \"Next\" button"));
  }

  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  SuivBtn = new QPushButton("Next >", this);
  SuivBtn->setObjectName("SuivBtn");
  SuivBtn->setDefault(true);
  CancelBtn = new QPushButton("Cancel", this);
  CancelBtn->setObjectName("CancelBtn");
  bottom->addWidget(SuivBtn);
  bottom->addWidget(CancelBtn);
  outer->addLayout(bottom);

  // These four labels take part in the double-click sequence handled by eventFilter and
  // ForceStepClick.
  for (QLabel* l : {Image1, Image3, Image2, Label2}) l->installEventFilter(this);
  connect(ConfigProxyBtn, &QPushButton::clicked, this, [this] { ConfigProxyBtnClick(); });
  connect(InstallDirsBtn, &QPushButton::clicked, this, [this] { InstallDirsBtnClick(); });
  connect(CancelBtn, &QPushButton::clicked, this, [this] { CancelBtnClick(); });
  // One button serves the whole wizard. SuivBtnClick moves next_ to nsConnect and
  // ShowAnalysisResult moves it to nsDownload; a new step needs its own value and a case here.
  connect(SuivBtn, &QPushButton::clicked, this, [this] {
    switch (next_) {
      case nsCheck: SuivBtnClick(); break;
      case nsConnect: ConnectToServers(); break;
      case nsDownload: SuivBtnClick2(); break;
    }
  });
  ShowPage(Panel_1);
  ForceStep = 0;
  // The start timer: one tick, then "/RUN" presses Next.
  QTimer::singleShot(100, this, [this] {
    if (upg_->AutoRun) SuivBtnClick();
  });
}

// The transfer is aborted while the window's members still exist, since the handlers of http_ use
// them. The application locks taken by SuivBtnClick are held up to this point.
TQuarnUpgFrm::~TQuarnUpgFrm() {
  http_->Abort();
  HeldMutexes.clear();
}

void TQuarnUpgFrm::ShowPage(QWidget* panel) {
  for (QWidget* p : pages_) p->setVisible(p == panel);
}

QWidget* TQuarnUpgFrm::CurrentPage() const {
  // isHidden tells whether the page itself was hidden, so the answer is right even before the
  // window is on screen; isVisible would be false for all pages then. Null means that all are
  // hidden.
  for (QWidget* p : pages_)
    if (!p->isHidden()) return p;
  return nullptr;
}

// Clicks are delivered here too, so after any call the caller must expect Cancelled to have
// changed.
void TQuarnUpgFrm::ProcessMessages() { QApplication::processEvents(); }

// Tries to take the lock of each known application. A lock that is taken proves that the
// application is not running and is kept, so it stays taken during the update; one that cannot be
// taken puts the name on the list. The loop does not stop at the first one found, so the user sees
// all the names together.
void TQuarnUpgFrm::SuivBtnClick() {
  SuivBtn->setEnabled(false);
  RunningMemo->clear();
  bool running = false;
  for (const auto& app : KnownApplications) {
    auto lock = std::make_unique<TNamedLock>(app.MutexName);
    if (lock->TryAcquire()) {
      HeldMutexes.push_back(std::move(lock));
    } else {
      RunningMemo->append(app.DisplayName);
      running = true;
    }
  }
  SuivBtn->setEnabled(true);
  if (running) {
    ShowPage(Panel_6);
    // A partial set is given up, and next_ is left as it was, so another click on Next repeats the
    // whole check.
    HeldMutexes.clear();
    return;
  }
  next_ = nsConnect;
  ConnectToServers();
}

// Ends the wizard on the search page: Next disappears and only Cancel is left. The caller sets
// WhatLbl2 and WhatLbl, which stay visible and carry the reason. ExplainLbl is hidden, so a caller
// that wants it must show it afterwards.
void TQuarnUpgFrm::ShowConnectFailure() {
  SuivBtn->hide();
  ConnexionFailedLbl->show();
  Label6->hide();
  FTPGauge->hide();
  ExplainLbl->hide();
}

// The counterpart of ShowConnectFailure for the download page; here WhatDownLbl and What2Lbl keep
// the reason.
void TQuarnUpgFrm::ShowDownloadFailure() {
  SuivBtn->hide();
  Label13->show();
  Label11->hide();
  MAJGauge->hide();
}

// Checks the settings first, then asks the servers in their order until one delivers an acceptable
// "inetupg.txt". That server is final: whatever it leads to, no other server is asked afterwards.
// The later steps up to the analysis run nested inside this call, so this one guard covers them
// all.
void TQuarnUpgFrm::ConnectToServers() {
  TStepGuard guard(*this);
  ShowPage(Panel_2);
  SuivBtn->setVisible(true);
  SuivBtn->setEnabled(false);
  if (upg_->UpdateServers.empty()) {
    WhatLbl2->setText("Impossible to reach sites!");
    WhatLbl->setText("Error message: no update server is configured (setting UpdateServers).");
    ShowConnectFailure();
    return;
  }
  if (!ValidPublicKeyText(upg_->UpdatePublicKey)) {
    WhatLbl2->setText("Impossible to reach sites!");
    WhatLbl->setText("Error message: no update key is configured (setting UpdatePublicKey).");
    ShowConnectFailure();
    return;
  }
  if (!upg_->TmpFd.Valid()) {
    // Files another user could swap are never downloaded, let alone installed.
    WhatLbl2->setText("Impossible to setup transfert");
    WhatLbl->setText(ToQString("Error message: " + upg_->TmpProblem));
    ShowConnectFailure();
    return;
  }
  // Copied at each connection and not at construction, so what the user entered in the proxy
  // dialog on the welcome page is used.
  http_->ProxyServer = upg_->ProxyServer;
  http_->ProxyPort = upg_->ProxyPort;
  http_->ProxyUsername = upg_->ProxyUsername;
  http_->ProxyPassword = upg_->ProxyPassword;

  std::vector<std::string> errors;
  for (const auto& server : upg_->UpdateServers) {
    // No failure page is shown after a cancel: the guard closes the window as soon as this
    // returns.
    if (Cancelled) return;
    AccessPoints.clear();  // each server brings its own
    CurAccessPoint = 0;
    const std::string url = "http://" + server + "/";
    try {
      WhatLbl2->setText(ToQString("Try to to connect to " + server + "..."));
      ProcessMessages();
      http_->SetProgressHandler([this](void*, TWinInetHttp&, const char*, int) { Progress(false); }, nullptr);
      // The same http_ object is used by FetchFrom, which fills in the account of an access point.
      // The server's own file is requested without any.
      http_->User.clear();
      http_->Password.clear();
      // Signed like every other file, and never older than one this server already gave.
      TSignedFile info = FetchSignedFile(*http_, url, "inetupg.txt", upglimits::ServerInfoSize, upg_->TmpDir,
                                         upg_->UpdatePublicKey, true, upg_->TmpFd.Get());
      TIniText ini(info.Bytes);
      // Comes before any value of the file is used: if it throws, ReadServerInfoFrom is not
      // reached.
      upg_->AcceptSerialOf(server, "inetupg.txt", ini);
      // FetchFrom records the serial of the catalogue under this name, so it must be set before
      // ReadServerInfoFrom, which may already start that download.
      server_ = server;
      // False means that the service is not available, which is an answer and not a failed
      // connection, so the loop ends here as well.
      if (!ReadServerInfoFrom(ini)) ShowConnectFailure();
      return;
    } catch (const EUpgSetupError& e) {
      WhatLbl2->setText("Impossible to setup transfert");
      WhatLbl->setText(ToQString("Error message: " + std::string(e.what())));
      ShowConnectFailure();
      return;
    } catch (const ESerialNotKept& e) {
      WhatLbl2->setText(SerialNotKeptHeadline);
      WhatLbl->setText(ToQString("Error message: " + std::string(e.what())));
      ShowConnectFailure();
      return;
    } catch (const std::exception& e) {
      // Anything else counts against this server only, including an unreadable UpgVersion, and the
      // loop goes on with the next one.
      errors.push_back(url + "inetupg.txt: " + e.what());
    }
  }
  if (Cancelled) return;
  WhatLbl2->setText("Impossible to reach sites!");
  WhatLbl->setText(ToQString(ErrorList(errors)));
  ShowConnectFailure();
}

// A single error follows on the same line; several each get a line of their own. With "a" and "b"
// the text is "Error message: ", then "a", then "b" below it.
std::string TQuarnUpgFrm::ErrorList(const std::vector<std::string>& errors) {
  return "Error message: " + (errors.size() == 1 ? errors[0] : "\n" + upg::Join(errors, "\n"));
}

// Does the same as ReadServerInfoFrom for a file on disk, without checking a signature or a
// serial; ConnectToServers parses the bytes it fetched and does not come through here. A file that
// cannot be opened is read as empty, has no Service value and so ends as a stopped service.
bool TQuarnUpgFrm::ReadServerInfo(const std::string& fileName) {
  std::string bytes;
  upg::TUniqueFd fd(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Valid() && !upg::ReadAllFrom(fd.Get(), bytes, upglimits::ServerInfoSize))
    throw std::runtime_error("the file " + fileName + " is too large");
  TIniText ini(bytes);
  return ReadServerInfoFrom(ini);
}

// Decides what follows from the server's answer. True means only that the service is running and
// the next step was carried out; UpgradeUpdater and DownloadCatalogue show their own failures. The
// comparison ignores case, so "ok" is as good as "OK".
bool TQuarnUpgFrm::ReadServerInfoFrom(TCustomIniFile& ini) {
  const std::string service = UpperCase(ini.ReadString("General", "Service", ""));
  if (service != "OK") {
    WhatLbl2->setText("Unavailable service");
    WhatLbl->setText(service == "UPG" ? "The system is in maintenance for upgrade.\nUsually, the update time doesn't "
                                        "take more than a few minutes."
                                      : "The update service is currently stopped.");
    return false;
  }
  // A version that cannot be read would silently skip a pending replacement of the updater.
  const auto upgVersion = ReadFileNumber(ini, "General", "UpgVersion");
  if (!upgVersion)
    throw std::runtime_error(
        NotANumberText("the file inetupg.txt", "UpgVersion", ini.ReadString("General", "UpgVersion", "")));
  for (const auto& point : ReadAccessPoints(ini)) AccessPoints.push_back(point);
  // Must be read before UpgradeUpdater runs, which refuses to download anything while it is empty.
  setupSha256_ = Trim(ini.ReadString("General", "SetupSha256", ""));
  // Only a strictly older version leads to a replacement: with 12 here, a file that says 13
  // replaces the updater, and one that says 12 or 11 goes on to the catalogue.
  if (upg_->CatalogueVersion < *upgVersion)
    UpgradeUpdater();
  else
    DownloadCatalogue();
  return true;
}

// Called during a transfer, for the package page or the search page. Sizes are divided by 1024 so
// that they fit the int range of the gauges.
void TQuarnUpgFrm::Progress(bool packagePage) {
  TWinInetHttp& h = *http_;
  if (packagePage) {
    What2Lbl->setText(ToQString("Downloading file..." + upg::SizeText(h.Received()) + " / " +
                                upg::SizeText(h.Size())));
    // Counts over all packages: with 1048576 bytes already completed and 524288 received of the
    // current file, the value is 1536. SuivBtnClick2 sets the matching maximum.
    MAJGauge->setValue(static_cast<int>((DownloadedSize + h.Received()) / 1024));
  } else if (h.Size() >= 0) {
    FTPGauge->show();
    // The added 1 keeps the maximum above zero, since a progress bar whose range is 0 to 0 turns
    // into a busy indicator. A file of 500 bytes gives 0 + 1 = 1. A negative size gives no usable
    // maximum, so the gauge is then left alone.
    FTPGauge->setMaximum(static_cast<int>(h.Size() / 1024) + 1);
    FTPGauge->setValue(static_cast<int>(h.Received() / 1024));
  }
  if (Cancelled) h.Abort();  // the window closes once the step has unwound
  ProcessMessages();
}

// The largest size accepted for a file. A package may not exceed the size its catalogue entry
// states, so "abc.cab" is looked up as the pack "abc". Before the catalogue is loaded, or for an
// ID it does not contain, the catalogue's limit applies.
int64_t TQuarnUpgFrm::SizeLimitOf(const std::string& name) const {
  if (name == "inetupg.txt") return upglimits::ServerInfoSize;
  if (name == "setupupg.exe") return upglimits::InstallerSize;
  if (upgInfo_ && name.size() > 4 && name.compare(name.size() - 4, 4, ".cab") == 0)
    if (const TUpgPack* pack = upgInfo_->FindPack(name.substr(0, name.size() - 4)))
      return std::max<int64_t>(pack->CabFileSize, 0);
  return upglimits::CatalogueSize;
}

// Fetches one file from one access point and stores it in Downloaded. Failure is reported only by
// an exception, which DownloadFrom sorts into "try the next point" and "give up".
void TQuarnUpgFrm::FetchFrom(const TAccessPoint& point, const std::string& name, bool packagePage) {
  http_->User = point.User;
  http_->Password = point.Pass;
  http_->SetProgressHandler(
      [this, packagePage](void*, TWinInetHttp&, const char*, int) { Progress(packagePage); }, nullptr);
  const bool catalogue = name == "softupg.txt";
  TSignedFile file = FetchSignedFile(*http_, "http://" + point.Host + point.Path, name, SizeLimitOf(name),
                                     upg_->TmpDir, upg_->UpdatePublicKey, catalogue, upg_->TmpFd.Get());
  if (catalogue) {
    // Read once, here: the serial, then the packages, from the bytes that were checked.
    auto ini = std::make_unique<TIniText>(file.Bytes);
    // If the serial is refused by an exception, catalogueText_ and the entry in Downloaded keep
    // their former contents.
    upg_->AcceptSerialOf(server_, name, *ini);
    catalogueText_ = std::move(ini);
  }
  // emplace does not replace an existing entry, so the old one has to go first. That ends the life
  // of the old file, and with it any pointer to it, such as those in upgInfo_->Cabinets.
  Downloaded.erase(name);
  Downloaded.emplace(name, std::move(file));
}

// Tries the access points in a circle, beginning with the one that worked last. With three points
// and CurAccessPoint 2 the order is 2, 0, 1, and the loop ends when the index is 2 again. False
// means that all of them failed or that the user cancelled; problems that do not depend on the
// access point are thrown to the caller.
bool TQuarnUpgFrm::DownloadFrom(const std::string& name, bool packagePage) {
  QLabel* headline = packagePage ? WhatDownLbl : WhatLbl2;
  QLabel* detail = packagePage ? What2Lbl : WhatLbl;
  if (AccessPoints.empty()) throw std::runtime_error("No access point for " + name);
  const int count = static_cast<int>(AccessPoints.size());
  // Needs at least one access point, which the check above ensures: std::clamp is undefined when
  // its upper bound is below its lower one.
  const int start = std::clamp(CurAccessPoint, 0, count - 1);
  int index = start;
  std::vector<std::string> errors;  // one per access point tried: each is shown
  do {
    const TAccessPoint& point = AccessPoints[static_cast<size_t>(index)];
    try {
      FetchFrom(point, name, packagePage);
      // The next file starts with this point and does not wait for the ones that failed before it.
      CurAccessPoint = index;
      return true;
    } catch (const EUpgSetupError&) {
      headline->setText("Unable to download the file");
      throw;  // the TMP folder, not the access point: the next one would fail the same way
    } catch (const ESerialNotKept&) {
      headline->setText(SerialNotKeptHeadline);
      throw;  // the settings, not the access point
    } catch (const std::exception& e) {
      errors.push_back("http://" + point.Host + point.Path + name + ": " + e.what());
      headline->setText("Unable to download the file");
      // Shown after each failure, so the user can follow the list while the next point is being
      // tried.
      detail->setText(ToQString(ErrorList(errors)));
    }
    if (Cancelled) return false;
    index = (index + 1) % count;
  } while (index != start);
  return false;
}

bool TQuarnUpgFrm::DownloadFile(const std::string& name) {
  FTPGauge->show();
  return DownloadFrom(name, false);
}

bool TQuarnUpgFrm::DownloadPackage(const std::string& name) {
  What2Lbl->setText("Downloading file ...");
  ProcessMessages();
  return DownloadFrom(name, true);
}

void TQuarnUpgFrm::UpgradeUpdater() {
  WhatLbl2->setText("Downloading the latest version of QUARN Update");
  ExplainLbl->setText(
      "You don't have the latest version of QUARN Update. Before starting any software upgrade, you need to install "
      "the latest version of the upgrade software. This program is now being downloaded...");
  ProcessMessages();
  // Only the installer that the signed "inetupg.txt" names is ever started: any other, even
  // one the maker signed for an earlier release, is refused as it arrives, with the reason.
  // Without its hash nothing is downloaded.
  const std::string name = "setupupg.exe";
  // Gives an empty string when the file has the expected hash, otherwise the reason to show.
  auto refusal = [&](int fd) { return Sha256Refusal(fd, name, setupSha256_, "SetupSha256", "inetupg.txt"); };
  auto refuse = [this](const std::string& why) {
    WhatLbl2->setText("Unable to download the file");
    WhatLbl->setText(ToQString("Error message: " + why));
    ShowConnectFailure();
  };
  // There is no file yet, so -1 stands in for the descriptor; the call only supplies the text of
  // the refusal.
  if (setupSha256_.empty()) return refuse(refusal(-1));
  bool ok = false;
  try {
    ok = DownloadFile(name);
  } catch (const std::exception& e) {
    WhatLbl->setText(ToQString("Error message: " + std::string(e.what())));
  }
  if (!ok) {
    ShowConnectFailure();
    return;
  }
  TSignedFile& installer = Downloaded.at(name);
  if (const std::string why = refusal(installer.Fd.Get()); !why.empty()) return refuse(why);
  // The installer was verified as it arrived and is started from that very file: a second
  // descriptor of it, read-only (a program cannot run while it is open for writing).
  ::fchmod(installer.Fd.Get(), 0700);
  // Opening through the descriptor's entry in /proc reaches the very file that was checked, even
  // if its path has meanwhile come to name another one.
  upg::TUniqueFd program(
      ::open(("/proc/self/fd/" + std::to_string(installer.Fd.Get())).c_str(), O_RDONLY | O_CLOEXEC));
  // The order matters: the path opened above depends on this descriptor, so it is closed only
  // afterwards, but it must be closed before the start, because Linux refuses to execute a file
  // that is open for writing.
  installer.Fd.Reset();
  // The installer runs from the TMP folder and must still find it after the updater has ended. If
  // the start fails, the removal is switched on again.
  upg_->RemoveTmpAtExit = false;
  // The installer holds the TMP folder it runs from: no later start takes it for a leftover.
  const upg::TUniqueFd heldByInstaller = upg_->TmpLockForChild();
  if (!program.Valid() || !StartInstaller(program.Get(), installer.Path)) {
    upg_->RemoveTmpAtExit = true;
    WhatLbl2->setText("Unable to download the file");
    WhatLbl->setText("Error message: the installer could not be started");
    ShowConnectFailure();
    return;
  }
  // The window is not closed here, because ConnectToServers is still on the stack; its guard does
  // it when it returns.
  closeWhenDone_ = true;
}

// Fetches the catalogue, hands it with the settings to a TUpgInfo, lets that examine the packs and
// shows the result. FetchFrom has already parsed the text into catalogueText_ by the time the
// download reports success.
void TQuarnUpgFrm::DownloadCatalogue() {
  WhatLbl2->setText("Downloading QUARN Update database...");
  ProcessMessages();
  bool ok = false;
  try {
    ok = DownloadFile("softupg.txt");
  } catch (const std::exception& e) {
    WhatLbl->setText(ToQString("Error message: " + std::string(e.what())));
  }
  if (!ok) {
    ShowConnectFailure();
    return;
  }
  WhatLbl2->setText("Analyse QUARN Update data base");
  WhatLbl->setText("");
  // Qt keeps override cursors on a stack, so this one has to be taken off again both after the
  // analysis and when it fails.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  ProcessMessages();
  try {
    upgInfo_ = std::make_unique<TUpgInfo>(*catalogueText_, upg_->SharedStore());
    upgInfo_->FileName = upg_->TmpDir + "softupg.txt";
    upgInfo_->TmpDir = upg_->TmpDir;
    upgInfo_->TmpFd = upg_->TmpFd.Get();
    upgInfo_->JournalFile = upg_->JournalFile;
    upgInfo_->StateDir = upg_->StateDir;
    upgInfo_->ProgramsRoot = upg_->ProgramsRoot;
    upgInfo_->ExecDir = ExtractFilePath(RunningProgramPath());
    upgInfo_->PublicKey = upg_->UpdatePublicKey;
    upgInfo_->Verified = true;  // its signature was checked as it arrived
    if (const auto it = Downloaded.find("softupg.txt"); it != Downloaded.end()) {
      upgInfo_->CatalogueBytes = it->second.Bytes;
      upgInfo_->CatalogueSignature = it->second.Signature;
    }
    // Only the wait for another installation can be cancelled: nothing is replaced yet.
    upgInfo_->WaitHook = [this] {
      CurInstallLbl->setText("Waiting for another installation in the same folder...");
      CancelBtn->setEnabled(true);
      ProcessMessages();
      return !Cancelled;
    };
    OsReleaseVersion(upgInfo_->OSMajor, upgInfo_->OSMinor);
    FTPGauge->setRange(0, static_cast<int>(upgInfo_->Packs.size()));
    FTPGauge->setValue(0);
    FTPGauge->show();
    upgInfo_->CheckPacks([this](int index) {
      FTPGauge->setValue(index);
      ProcessMessages();
    });
    QApplication::restoreOverrideCursor();
    ShowAnalysisResult();
  } catch (const std::exception& e) {
    QApplication::restoreOverrideCursor();
    WhatLbl2->setText("Can't update softwares");
    // The prescribed text, and below it what was refused.
    WhatLbl->setText(ToQString(
        "A Quarn application is currently running. Please quit all Quarn application and re-run the update\n\n" +
        std::string(e.what())));
    ShowConnectFailure();
  }
}

// Lists the packs to update and offers the download. In force mode, packs that were found are
// listed even when they need no upgrade.
void TQuarnUpgFrm::ShowAnalysisResult() {
  UpgList->clear();
  TotalSize = 0;
  const TUpgPack* refusing = nullptr;
  std::string found;
  for (const auto& pack : upgInfo_->Packs) {
    if (pack->MustUpgrade() || (pack->Found && upg_->ForceMode)) {
      auto* row = new QTreeWidgetItem(UpgList);
      row->setText(0, ToQString(pack->Name));
      row->setText(1, ToQString(upg::SizeText(pack->CabFileSize)));
      row->setText(2, ToQString(pack->BaseDir));
      // The row carries the pack's ID, by which UpgListDblClick and SuivBtnClick2 find the pack
      // again; the visible name is not used for that.
      row->setData(0, Qt::UserRole, ToQString(pack->ID));
      TotalSize += pack->CabFileSize;
      // One disabled pack among the listed ones is enough to block the whole update: with three
      // rows and one of them disabled, nothing is offered for download. If there are several, the
      // last one is named.
      if (pack->Disabled) refusing = pack.get();
    }
    if (pack->Found) found += (found.empty() ? "" : " - ") + pack->Name;
  }
  if (UpgList->topLevelItemCount() == 0 || refusing) {
    if (refusing) {
      WhatLbl2->setText("Unable to perform any updates!");
      WhatLbl->setText(ToQString("It's impossible to upgrade your software because the module '" + refusing->Name +
                                 "' is not compatible with the latest versions."));
      ConnexionFailedLbl->setText("For more information, please contact QUARN Ovrance.");
    } else {
      WhatLbl2->setText("No update required");
      WhatLbl->setText(
          "No update is currently available for the software you are using. You are now using the latest available "
          "versions.");
      ConnexionFailedLbl->setText("Don't hesitate to upgrade frequently your software, thank you.");
    }
    CancelBtn->setText("Close");
    upg_->StampLastLaunch();
    // The failure page also serves for "No update required", with its closing line replaced above.
    // It hides ExplainLbl, so the list of applications found has to be shown after this call.
    ShowConnectFailure();
    if (!found.empty()) {
      ExplainLbl->setText(ToQString("Applications found: " + found));
      ExplainLbl->show();
    }
  } else {
    ShowPage(Panel_3);
    // From here on Next starts the download; the button was disabled when ConnectToServers began.
    next_ = nsDownload;
    SuivBtn->setEnabled(true);
    TotalLbl->setText(ToQString("Total download size : " + upg::SizeText(TotalSize)));
  }
  ProcessMessages();
}

// Shows which files of the current row's pack would be replaced. It does nothing without a current
// row or when the ID is not in the catalogue.
void TQuarnUpgFrm::UpgListDblClick() {
  QTreeWidgetItem* row = UpgList->currentItem();
  if (!row || !upgInfo_) return;
  const TUpgPack* pack = upgInfo_->FindPack(FromQString(row->data(0, Qt::UserRole).toString()));
  if (!pack) return;
  std::string text = "Files to upgrade:";
  for (const auto& name : pack->FilesToUpgrade()) text += " " + name;
  ShowInfo(text);
}

// Works in two phases: first all listed packages are downloaded and checked, then they are
// installed together. Any failure or cancel in the first phase returns before a single file has
// been replaced.
void TQuarnUpgFrm::SuivBtnClick2() {
  TStepGuard guard(*this);
  ShowPage(Panel_4);
  SuivBtn->setEnabled(false);
  // In units of 1024 bytes like the values set by Progress: a total of 3145728 bytes gives a
  // maximum of 3073. The added 1 avoids the range 0 to 0.
  MAJGauge->setRange(0, static_cast<int>(TotalSize / 1024) + 1);
  DownloadedSize = 0;
  const int n = UpgList->topLevelItemCount();
  for (int i = 0; i < n; ++i) {
    if (Cancelled) return;
    TUpgPack* pack = upgInfo_->FindPack(FromQString(UpgList->topLevelItem(i)->data(0, Qt::UserRole).toString()));
    WhatDownLbl->setText(ToQString("Downloading... " + pack->Name + " - " + std::to_string(i + 1) + " / " +
                                   std::to_string(n) + " (" + upg::SizeText(TotalSize) + ")"));
    ProcessMessages();
    bool ok = false;
    try {
      ok = DownloadPackage(pack->ID + ".cab");
    } catch (const std::exception& e) {
      What2Lbl->setText(ToQString("Error message: " + std::string(e.what())));
    }
    if (!ok) {
      ShowDownloadFailure();
      return;
    }
    // The size of the file received, which is the file installed.
    const TSignedFile& cabinet = Downloaded.at(pack->ID + ".cab");
    const std::string path = cabinet.Path;
    const int64_t size = cabinet.Size;
    // The size must match exactly. The download limit only catches a file that is too large, while
    // this also catches one that is too short.
    if (size == pack->CabFileSize) {
      // Refused at once, like a bad signature, when it is not the cabinet the catalogue names
      // (its signature was checked as it came).
      if (const std::string refusal = pack->CabinetHashRefusal(cabinet.Fd.Get());
          !refusal.empty()) {
        WhatDownLbl->setText("Unable to download the file");
        What2Lbl->setText(ToQString("Error message: " + refusal));
        ShowDownloadFailure();
        return;
      }
      // Stores a pointer into Downloaded, not a copy, so the entry has to stay there until
      // InstallPacks has finished. Fetching another package erases only the entry of its own name.
      upgInfo_->Cabinets[pack->ID] = &cabinet;
      // Added only once the file is complete, so that Progress counts the next file on top of it.
      DownloadedSize += pack->CabFileSize;
      continue;
    }
    WhatDownLbl->setText("Unable to download the file");
    What2Lbl->setText(ToQString(
        "Error message : the file size is incorrect\n\nNote: May be a server update occur.\nPlease try again "
        "later.\nReceived size: " +
        std::to_string(size) + "; expected size: " + std::to_string(pack->CabFileSize) + ".\nFile:" + path));
    ShowDownloadFailure();
    return;
  }
  ShowPage(Panel_5);
  CurInsLbl->show();
  Panel_5->repaint();
  // Files are being replaced: nothing may stop that half-way.
  CancelBtn->setEnabled(false);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  InstGauge->setRange(0, static_cast<int>(upgInfo_->Packs.size()));
  ProcessMessages();
  // Runs on the GUI thread, and the callback keeps the window painted. Disabling Cancel does not
  // cover the window's own close button; that is handled by closeEvent, which ignores the event
  // while the guard counts this step.
  const bool ok = upgInfo_->InstallPacks([this](int index) {
    CancelBtn->setEnabled(false);  // the waits are over: files are being replaced
    InstGauge->setValue(index);
    ProcessMessages();
  });
  QApplication::restoreOverrideCursor();
  CancelBtn->setEnabled(true);
  const std::string notes = upgInfo_->Notes.empty() ? std::string() : "\n" + upg::Join(upgInfo_->Notes, "\n");
  // This is the installation's own flag, set apart from the window's Cancelled, and it is tested
  // first so that a cancelled wait is not reported as an error.
  if (upgInfo_->Cancelled) {
    FinalLbl->setText(
        TextToQ("The installation was cancelled.\n" + upg::Join(upgInfo_->Errors, "\n") + notes));
  } else if (ok) {
    // Fills the gauge, whose maximum is the number of packs, whatever index the callback reported
    // last.
    InstGauge->setValue(static_cast<int>(upgInfo_->Packs.size()));
    FinalLbl->setText(ToQString("Upgrade finished with success." + notes));
    CancelBtn->setText("Close");
    upg_->StampLastLaunch();
  } else {
    FinalLbl->setText(
        ToQString("An error occurs during the finalization.\n" + upg::Join(upgInfo_->Errors, "\n") + notes));
  }
  CurInsLbl->hide();
  FinalLbl->show();
  CurInstallLbl->setText(upgInfo_->Cancelled ? "Installation cancelled!" : "Installation finished!");
  SuivBtn->hide();
  Label10->hide();
}

void TQuarnUpgFrm::ConfigProxyBtnClick() {
  TProxyFrm dialog(*upg_, this);
  dialog.exec();
}

// The dialog works on the same store that DownloadCatalogue later gives to TUpgInfo.
void TQuarnUpgFrm::InstallDirsBtnClick() {
  TFolderListFrm dialog(upg_->SharedStore(), this);
  dialog.exec();
}

// With no step running, the window closes at once. Otherwise closing now would pull it away from
// under the running step, so the close is only noted and TStepGuard carries it out.
void TQuarnUpgFrm::CancelBtnClick() {
  Cancelled = true;
  if (running_ > 0) {
    // A step is on the stack: it aborts its transfer and the window closes once it unwound.
    closeWhenDone_ = true;
    http_->Abort();
    return;
  }
  close();
}

// Applies the rule of CancelBtnClick to a close that comes from the window itself. The ignored
// event keeps the window open; the later close from TStepGuard arrives with running_ at 0 and is
// accepted.
void TQuarnUpgFrm::closeEvent(QCloseEvent* event) {
  if (running_ > 0) {
    Cancelled = true;
    closeWhenDone_ = true;
    http_->Abort();
    event->ignore();
    return;
  }
  event->accept();
}

// Follows a sequence of four clicks. Step 1 always starts it, and any other step counts only
// directly after the one before it. Clicks 1, 2, 3, 4 lead to ForceStep 4 and switch on ForceMode,
// while 1, 3 falls back to 0. Nothing here switches ForceMode off again, and it takes effect when
// ShowAnalysisResult builds the list.
void TQuarnUpgFrm::ForceStepClick(int step) {
  ForceStep = step == 1 ? 1 : (ForceStep == step - 1 ? step : 0);
  ForceLbl->setText(QString::number(ForceStep));
  if (ForceStep == 4) upg_->ForceMode = true;
}

bool TQuarnUpgFrm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonDblClick) {
    // The sequence: Image1, Image3, Image2, then Label2.
    const QObject* order[] = {Image1, Image3, Image2, Label2};
    for (int i = 0; i < 4; ++i)
      if (watched == order[i]) ForceStepClick(i + 1);
  }
  // The double click is only observed, not consumed: the event goes on to the label as usual.
  return QWidget::eventFilter(watched, event);
}
