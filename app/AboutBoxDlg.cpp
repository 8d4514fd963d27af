/*
 * Builds the About window and answers clicks on its picture and version label. Plain labels send
 * no click signal, so the window installs itself as their event filter and passes the mouse events
 * on to the same methods a button would call. Expert mode is kept by the owner form; the window
 * changes it there and mirrors it in a label.
 */
#include "AboutBoxDlg.h"

#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "QtPlatform.h"
#include "UArtwork.h"
#include "UK7File.h"
#include "UUtils.h"
#include "ZOLT_Win.h"

// The owner is also the Qt parent, which deletes the window with it; the widgets below are freed
// through their parents in the same way.
TAboutBox::TAboutBox(TZOLTFrm* owner) : QDialog(owner), owner_(owner) {
  setObjectName("AboutBox");
  setWindowTitle("About");
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);

  auto* panel = new QFrame(this);
  panel->setObjectName("Panel1");
  panel->setFrameShape(QFrame::Panel);
  panel->setFrameShadow(QFrame::Sunken);
  auto* grid = new QGridLayout(panel);

  auto* picture = new QLabel(panel);
  picture->setObjectName("ProgramPicture");
  picture->setPixmap(ProgramPicture(QSize(260, 110)));
  grid->addWidget(picture, 0, 0, 1, 3);

  ProgramIcon = new QLabel(panel);
  ProgramIcon->setObjectName("ProgramIcon");
  ProgramIcon->setPixmap(ProgramPicture(QSize(40, 40)));
  ProgramIcon->installEventFilter(this);
  // The icon spans rows 1 and 2, beside the product name and the version.
  grid->addWidget(ProgramIcon, 1, 0, 2, 1, Qt::AlignTop);

  auto* product = new QLabel("<b>ZOLT Win</b>", panel);
  product->setObjectName("ProductName");
  grid->addWidget(product, 1, 1);
  Version = new QLabel("Version 1.22", panel);
  Version->setObjectName("Version");
  Version->setCursor(Qt::PointingHandCursor);
  Version->installEventFilter(this);
  grid->addWidget(Version, 2, 1);
  PlusSpeedButton = new QToolButton(panel);
  PlusSpeedButton->setObjectName("PlusSpeedButton");
  PlusSpeedButton->setText("+");
  PlusSpeedButton->setAutoRaise(true);  // flat
  connect(PlusSpeedButton, &QToolButton::clicked, this, &TAboutBox::VersionClick);
  grid->addWidget(PlusSpeedButton, 2, 2);

  auto* credits = new QLabel("Workstation software of the automatic sun photometer", panel);
  credits->setObjectName("Copyright");
  auto* contact = new QLabel("QUARN Ovrance", panel);
  contact->setObjectName("Comments");
  grid->addWidget(credits, 3, 0, 1, 3);
  grid->addWidget(contact, 4, 0, 1, 3);
  ModeExpertLbl = new QLabel("(Expert mode)", panel);
  ModeExpertLbl->setObjectName("ModeExpertLbl");
  grid->addWidget(ModeExpertLbl, 5, 0, 1, 3);

  OKBtn = new QPushButton("OK", this);
  OKBtn->setObjectName("OKBtn");
  OKBtn->setDefault(true);
  connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(panel);
  layout->addWidget(OKBtn, 0, Qt::AlignHCenter);
  // Holds the window at the size its contents need, so it adapts when the expert label appears or
  // goes.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  ModeExpertLbl->setVisible(owner_ && owner_->ModeExpert());
}

void TAboutBox::VersionClick() {
  const std::string version = owner_ ? owner_->VersionText : std::string();
  // A null list counts as 0 scenarios, and without an owner the build number stays empty.
  const int scenarios = ScnList ? ScnList->Count() : 0;
  ShowInfo("Executable Build Number : " + version +
           "\nNumber of decoded scenarios : " + std::to_string(scenarios));
}

void TAboutBox::ProgramIconDblClick() {
  if (!owner_) return;
  owner_->SetModeExpert(!owner_->ModeExpert());
  // The mode is read back from the owner, so the label shows what is really in force.
  ModeExpertLbl->setVisible(owner_->ModeExpert());
}

// Returning true ends the handling of the event, so the label does not see it. The mouse button is
// not checked, so any button works.
bool TAboutBox::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ProgramIcon && event->type() == QEvent::MouseButtonDblClick) {
    ProgramIconDblClick();
    return true;
  }
  if (watched == Version && event->type() == QEvent::MouseButtonRelease) {
    VersionClick();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}
