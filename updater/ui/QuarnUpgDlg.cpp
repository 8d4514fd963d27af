#include "QuarnUpgDlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "FolderListDlg.h"
#include "ProxyDlg.h"
#include "QtPlatform.h"
#include "UQuarnUpg.h"
#include "UUpgUtils.h"

namespace {

QLabel* Label(QWidget* parent, const char* name, const QString& text, bool wrap = true) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  label->setWordWrap(wrap);
  return label;
}

}  // namespace

TQuarnUpgFrm::TQuarnUpgFrm(const std::vector<std::string>& args, const std::string& tmpDir, QWidget* parent)
    : QWidget(parent), upg_(std::make_unique<TQuarnUpg>(args, tmpDir)) {
  setObjectName("QuarnUpgFrm");
  setWindowTitle(ToQString("QUARN Update " + upg_->VersionText + " - Internet QUARN Software Upgrade"));
  setFixedSize(620, 420);

  auto* outer = new QVBoxLayout(this);
  auto* middle = new QHBoxLayout;
  outer->addLayout(middle, 1);

  StaticLeftPanel = new QWidget(this);
  StaticLeftPanel->setObjectName("StaticLeftPanel");
  StaticLeftPanel->setFixedWidth(150);
  auto* left = new QVBoxLayout(StaticLeftPanel);
  auto* image2 = Label(StaticLeftPanel, "Image2", QString(), false);
  image2->setPixmap(style()->standardIcon(QStyle::SP_BrowserReload).pixmap(96, 96));
  left->addWidget(image2, 0, Qt::AlignHCenter);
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

  // Welcome page.
  Panel_1 = new QWidget(this);
  Panel_1->setObjectName("Panel_1");
  auto* page = new QVBoxLayout(Panel_1);
  auto* title = Label(Panel_1, "Label3",
                      "Use this software to always have the latest software from QUARN Ovrance. This program "
                      "updates automatically all the software components you are using.");
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  page->addWidget(title);
  page->addWidget(Label(Panel_1, "Label1", "Before updating your software, please follow the two important indications :"));
  page->addWidget(Label(Panel_1, "Label4", "1. Close all QUARN applications"));
  page->addWidget(Label(Panel_1, "Label5", "2. Connect to the Internet"));
  auto row = [&](const char* imageName, QStyle::StandardPixmap icon, QLabel* text, QPushButton* button) {
    auto* line = new QHBoxLayout;
    auto* image = Label(Panel_1, imageName, QString(), false);
    image->setPixmap(style()->standardIcon(icon).pixmap(32, 32));
    line->addWidget(image);
    auto* column = new QVBoxLayout;
    column->addWidget(text);
    column->addWidget(button, 0, Qt::AlignLeft);
    line->addLayout(column, 1);
    page->addLayout(line);
  };
  ConfigProxyBtn = new QPushButton("Proxy setup...", Panel_1);
  ConfigProxyBtn->setObjectName("ConfigProxyBtn");
  row("Image1", QStyle::SP_DriveNetIcon,
      Label(Panel_1, "Label12",
            "If you are connected throw a proxy server not already configured in Windows, please indicate now "
            "its parameters"),
      ConfigProxyBtn);
  InstallDirsBtn = new QPushButton("Installation folders...", Panel_1);
  InstallDirsBtn->setObjectName("InstallDirsBtn");
  row("Image3", QStyle::SP_DirIcon,
      Label(Panel_1, "Label14", "Edit the installation folders if QUARN Update don't localize the applications"),
      InstallDirsBtn);
  page->addStretch();
  page->addWidget(Label(Panel_1, "Label2", "When you are ready, click on the \"Next\" button"));
  middle->addWidget(Panel_1, 1);
  pages_.push_back(Panel_1);

  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  SuivBtn = new QPushButton("Next >", this);
  SuivBtn->setObjectName("SuivBtn");
  SuivBtn->setDefault(true);
  // The search steps of the wizard are not part of this window yet.
  SuivBtn->setEnabled(false);
  CancelBtn = new QPushButton("Cancel", this);
  CancelBtn->setObjectName("CancelBtn");
  bottom->addWidget(SuivBtn);
  bottom->addWidget(CancelBtn);
  outer->addLayout(bottom);

  connect(ConfigProxyBtn, &QPushButton::clicked, this, [this] { ConfigProxyBtnClick(); });
  connect(InstallDirsBtn, &QPushButton::clicked, this, [this] { InstallDirsBtnClick(); });
  connect(CancelBtn, &QPushButton::clicked, this, [this] { CancelBtnClick(); });
  ShowPage(Panel_1);
}

TQuarnUpgFrm::~TQuarnUpgFrm() = default;

void TQuarnUpgFrm::ShowPage(QWidget* panel) {
  for (QWidget* p : pages_) p->setVisible(p == panel);
}

void TQuarnUpgFrm::ConfigProxyBtnClick() {
  TProxyFrm dialog(*upg_, this);
  dialog.exec();
}

void TQuarnUpgFrm::InstallDirsBtnClick() {
  TFolderListFrm dialog(upg_->SharedStore(), this);
  dialog.exec();
}

void TQuarnUpgFrm::CancelBtnClick() { close(); }
