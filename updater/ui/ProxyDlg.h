// The proxy settings of the updater: a proxy server with its port and optional
// identification, saved with the updater's settings on OK.
#pragma once

#include <QDialog>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class TQuarnUpg;

class TProxyFrm : public QDialog {
  Q_OBJECT
 public:
  TProxyFrm(TQuarnUpg& upg, QWidget* parent = nullptr);

  QCheckBox* ProxyConnectChkBx;
  QGroupBox* ProxyGrpBx;
  QLineEdit* ProxyServerEdit;
  QLineEdit* ProxyPortEdit;
  QLineEdit* ProxyUsernameEdit;
  QLineEdit* ProxyPasswordEdit;
  QPushButton* OKBtn;
  QPushButton* CancelBtn;

  void ProxyConnectChkBxClick();
  void OKBtnClick();

 private:
  TQuarnUpg& upg_;
};

// The question of a proxy that wants a password (answer 407): true with the user name and
// password typed, false when the user cancels.
bool AskProxyCredentials(QWidget* parent, std::string& user, std::string& password);
