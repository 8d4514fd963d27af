/*
 * Builds a small frameless window, centred on the primary screen, with a picture above a status
 * line. LblInitialisation is public, so the start-up code can change its text.
 */
#include "SplashScreenDlg.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

#include "UArtwork.h"

TSplashScreenFrm::TSplashScreenFrm(QWidget* owner)
    : QWidget(owner, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName("SplashScreenFrm");
  setFixedSize(173, 108);
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  // The window background shows only in the 2-pixel margins, as a border: 173 - 4 leaves 169 for
  // the picture, and 108 - 4 - 90 leaves 14 for the label.
  palette.setColor(QPalette::Window, palette.color(QPalette::ButtonText));
  setPalette(palette);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->setSpacing(0);
  auto* picture = new QLabel(this);
  picture->setObjectName("Image1");
  picture->setPixmap(ProgramPicture(QSize(169, 90)));
  layout->addWidget(picture);
  LblInitialisation = new QLabel("Software init...", this);
  LblInitialisation->setObjectName("LblInitialisation");
  LblInitialisation->setAutoFillBackground(true);
  LblInitialisation->setStyleSheet("background: white; color: black;");
  LblInitialisation->setAlignment(Qt::AlignCenter);
  layout->addWidget(LblInitialisation, 1);
  if (QScreen* screen = QGuiApplication::primaryScreen()) move(screen->geometry().center() - rect().center());
}
