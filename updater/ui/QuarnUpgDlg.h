// The updater's main window: the welcome page with the proxy and install-folder settings,
// beside the left panel with the system's version and above the Next/Cancel buttons.
#pragma once

#include <QWidget>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class TQuarnUpg;

class TQuarnUpgFrm : public QWidget {
  Q_OBJECT
 public:
  // `args`: the command-line arguments after the program; `tmpDir` as for TQuarnUpg.
  explicit TQuarnUpgFrm(const std::vector<std::string>& args = {}, const std::string& tmpDir = {},
                        QWidget* parent = nullptr);
  ~TQuarnUpgFrm() override;

  TQuarnUpg& QuarnUpg() { return *upg_; }
  void ShowPage(QWidget* panel);

  void ConfigProxyBtnClick();
  void InstallDirsBtnClick();
  void CancelBtnClick();

  QWidget* StaticLeftPanel;
  QLabel* ForceLbl;
  QLabel* OSVLbl;
  QWidget* Panel_1;
  QPushButton* ConfigProxyBtn;
  QPushButton* InstallDirsBtn;
  QPushButton* SuivBtn;
  QPushButton* CancelBtn;

 private:
  std::unique_ptr<TQuarnUpg> upg_;
  std::vector<QWidget*> pages_;
};
