// The start-up picture, shown while the main window is built.
#pragma once

#include <QWidget>

class QLabel;

class TSplashScreenFrm : public QWidget {
  Q_OBJECT
 public:
  explicit TSplashScreenFrm(QWidget* owner = nullptr);
  QLabel* LblInitialisation;
};
