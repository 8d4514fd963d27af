/*
 * Builds the About dialog in code: an icon beside a column of labels, with an OK button below, all
 * owned by the dialog through Qt's parent chain. The module's file name, taken from the plug-in
 * context, leads to the version note that supplies the build text and, on request, the version
 * label. A QLabel has no click signal, so the dialog filters that label's events and shows the
 * build text when a mouse button is released on it.
 */
#include "About.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "QtPlatform.h"
#include "UPlugInEntry.h"
#include "UPlugUtils.h"
#include "UUtils.h"

namespace zplug {

TAboutBox::TAboutBox(QWidget* owner, const std::string& productName, const std::string& versionCaption,
                     bool showVersionText)
    : QDialog(owner) {
  setObjectName("AboutBox");
  setWindowTitle("About");
  auto* layout = new QVBoxLayout(this);
  auto* panel = new QFrame(this);
  panel->setObjectName("Panel1");
  panel->setFrameShape(QFrame::StyledPanel);
  layout->addWidget(panel);
  auto* panelLayout = new QHBoxLayout(panel);
  auto* icon = new QLabel(panel);
  icon->setObjectName("ProgramIcon");
  icon->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(48, 48));
  panelLayout->addWidget(icon, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  panelLayout->addLayout(texts);
  auto addLabel = [&](const char* name, const std::string& text) {
    auto* label = new QLabel(TextToQ(text), panel);
    label->setObjectName(name);
    texts->addWidget(label);
    return label;
  };
  QFont bold = font();
  bold.setBold(true);
  bold.setPointSize(bold.pointSize() + 4);
  addLabel("ProductName", productName)->setFont(bold);
  addLabel("Label1", "ZOLTWin Plug-Ins");
  Version = addLabel("Version", versionCaption);
  Version->setCursor(Qt::PointingHandCursor);
  // Version is assigned before the filter goes on, because eventFilter recognises the label by
  // that pointer.
  Version->installEventFilter(this);
  addLabel("Copyright", "QUARN Ovrance");
  addLabel("Comments", "Analysis plug-in of the sun photometer workstation");
  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("BitBtn1");
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(ok, 0, Qt::AlignHCenter);

  ReadBuildNumber();
  if (showVersionText) {
    VersionText = GetVersionText(PlugInFileName());
    Version->setText(ToQString(VersionText));
  }
}

void TAboutBox::ReadBuildNumber() {
  BuildText.clear();
  // The context must already be set by InitializePlugIn; without it the file name is empty and the
  // build text stays empty.
  const std::string fileName = PlugInFileName();
  if (!fileName.empty()) BuildText = BuildTextOf(fileName);
}

void TAboutBox::VersionClick() { ShowInfo("Build " + BuildText); }

bool TAboutBox::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Version && event->type() == QEvent::MouseButtonRelease) {
    VersionClick();
    // True ends the handling here, so the label itself does not see the release.
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace zplug
