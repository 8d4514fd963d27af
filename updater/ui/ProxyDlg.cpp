/*
 * Edits the proxy settings held by TQuarnUpg and asks for a proxy's user name and password.
 * TProxyFrm fills its fields from the shared object when it is built and writes them back only on
 * OK, followed by SaveSettings; Cancel leaves the object as it was. No separate switch is kept: an
 * empty ProxyServer means no proxy. AskProxyCredentials is independent of the form and hands its
 * answer to the caller without saving it.
 */
#include "ProxyDlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "QtPlatform.h"
#include "UQuarnUpg.h"
#include "UUtils.h"

TProxyFrm::TProxyFrm(TQuarnUpg& upg, QWidget* parent) : QDialog(parent), upg_(upg) {
  setObjectName("ProxyFrm");
  setWindowTitle("Proxy server connection");
  auto* layout = new QVBoxLayout(this);
  ProxyConnectChkBx = new QCheckBox("Connection throw a proxy server", this);
  ProxyConnectChkBx->setObjectName("ProxyConnectChkBx");
  layout->addWidget(ProxyConnectChkBx);

  ProxyGrpBx = new QGroupBox("Proxy server", this);
  ProxyGrpBx->setObjectName("ProxyGrpBx");
  auto* form = new QFormLayout(ProxyGrpBx);
  // Makes one labelled row of the group; the object name lets the field be found from outside.
  auto edit = [&](const char* name, const char* label) {
    auto* e = new QLineEdit(ProxyGrpBx);
    e->setObjectName(name);
    form->addRow(new QLabel(label, ProxyGrpBx), e);
    return e;
  };
  ProxyServerEdit = edit("ProxyServerEdit", "Adress");
  ProxyPortEdit = edit("ProxyPortEdit", "Port (HTTP)");
  form->addRow(new QLabel("Identification (optional)", ProxyGrpBx));
  ProxyUsernameEdit = edit("ProxyUsernameEdit", "User");
  ProxyPasswordEdit = edit("ProxyPasswordEdit", "Password");
  ProxyPasswordEdit->setEchoMode(QLineEdit::Password);
  layout->addWidget(ProxyGrpBx);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  OKBtn = new QPushButton("OK", this);
  OKBtn->setObjectName("OKBtn");
  OKBtn->setDefault(true);
  CancelBtn = new QPushButton("Cancel", this);
  CancelBtn->setObjectName("CancelBtn");
  buttons->addWidget(OKBtn);
  buttons->addWidget(CancelBtn);
  layout->addLayout(buttons);

  // The check box is derived from the address, so OK with the box checked but the address empty
  // shows it unchecked the next time.
  const bool useProxy = !upg_.ProxyServer.empty();
  ProxyConnectChkBx->setChecked(useProxy);
  if (useProxy) {
    SetFieldText(ProxyServerEdit, upg_.ProxyServer);
    SetFieldText(ProxyPortEdit, upg_.ProxyPort);
    SetFieldText(ProxyUsernameEdit, upg_.ProxyUsername);
    SetFieldText(ProxyPasswordEdit, upg_.ProxyPassword);
  }
  // Needed here because setChecked does not emit clicked, the signal that updates the fields later
  // on.
  EnableChildren(ProxyGrpBx, true, useProxy);

  connect(ProxyConnectChkBx, &QCheckBox::clicked, this, [this] { ProxyConnectChkBxClick(); });
  connect(OKBtn, &QPushButton::clicked, this, [this] { OKBtnClick(); });
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

void TProxyFrm::ProxyConnectChkBxClick() { EnableChildren(ProxyGrpBx, true, ProxyConnectChkBx->isChecked()); }

// Copies the fields to the shared settings, saves them and closes the dialog.
void TProxyFrm::OKBtnClick() {
  if (ProxyConnectChkBx->isChecked()) {
    upg_.ProxyServer = FieldText(ProxyServerEdit);
    upg_.ProxyPort = FieldText(ProxyPortEdit);
    upg_.ProxyUsername = FieldText(ProxyUsernameEdit);
    upg_.ProxyPassword = FieldText(ProxyPasswordEdit);
  } else {
    // The user name and password go together with the address, so that switching the proxy off
    // leaves no credentials in the settings.
    upg_.ProxyServer.clear();
    upg_.ProxyPort.clear();
    upg_.ProxyUsername.clear();
    upg_.ProxyPassword.clear();
  }
  // A failed save only warns: the dialog still closes as accepted, and the new values stay in the
  // object.
  if (!upg_.SaveSettings())
    ShowWarning("The settings could not be saved." +
                (upg_.SettingsProblem.empty() ? "" : "\n" + upg_.SettingsProblem));
  accept();
}

// Blocks in a modal dialog and returns true on OK. The user name passed in is offered for editing,
// while the password field starts empty whatever was passed. On Cancel it returns false and leaves
// both strings unchanged.
bool AskProxyCredentials(QWidget* parent, std::string& user, std::string& password) {
  QDialog dialog(parent);
  dialog.setObjectName("ProxyAuthFrm");
  dialog.setWindowTitle("Proxy server connection");
  auto* form = new QFormLayout(&dialog);
  form->addRow(new QLabel("The proxy server asks for an identification.", &dialog));
  auto* userEdit = new QLineEdit(&dialog);
  SetFieldText(userEdit, user);
  userEdit->setObjectName("ProxyUsernameEdit");
  auto* passwordEdit = new QLineEdit(&dialog);
  passwordEdit->setObjectName("ProxyPasswordEdit");
  passwordEdit->setEchoMode(QLineEdit::Password);
  form->addRow("User", userEdit);
  form->addRow("Password", passwordEdit);
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  form->addRow(box);
  QObject::connect(box, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  if (dialog.exec() != QDialog::Accepted) return false;
  user = FieldText(userEdit);
  password = FromQString(passwordEdit->text());
  return true;
}
