// "About": the program's picture and version, the build information on a click of the version,
// and the hidden switch of expert mode (a double click on the program's icon).
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QToolButton;
class TZOLTFrm;

class TAboutBox : public QDialog {
  Q_OBJECT
 public:
  explicit TAboutBox(TZOLTFrm* owner);

  QLabel *ProgramIcon, *Version, *ModeExpertLbl;
  QToolButton* PlusSpeedButton;
  QPushButton* OKBtn;

 public slots:
  void VersionClick();
  void ProgramIconDblClick();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TZOLTFrm* owner_;
};
