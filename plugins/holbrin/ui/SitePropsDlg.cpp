/*
 * Lets the user edit the name and position of a site that the caller owns. The constructor copies
 * the site into the fields, and OK parses the three numbers into locals before it assigns
 * anything, so a rejected field leaves the site as it was. The dialog holds the site by reference,
 * so the site must outlive it.
 */
#include "SitePropsDlg.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "QtPlatform.h"
#include "UNumbers.h"
#include "USite.h"
#include "UUtils.h"

bool CheckRealText(const std::string& what, const std::string& text, double& value) {
  if (TryStrToFloat(text, value)) return true;
  ShowWarning(what + " isn't a correct real number!");
  return false;
}

namespace {

QLineEdit* NumberRow(QFormLayout* form, QWidget* owner, const char* caption, const char* name, const char* unit) {
  auto* edit = new QLineEdit(owner);
  edit->setObjectName(name);
  auto* row = new QHBoxLayout;
  row->addWidget(edit);
  // The unit goes through ToQString because a lone \xB0 byte is not valid UTF-8, which QString
  // assumes for a plain char pointer.
  row->addWidget(new QLabel(ToQString(unit), owner));
  form->addRow(caption, row);
  return edit;
}

}  // namespace

TSitePropsFrm::TSitePropsFrm(QWidget* owner, zplug::TSite& site, std::optional<std::string> infosFileName)
    : QDialog(owner), Site(site), InfosFileName(std::move(infosFileName)) {
  setObjectName("SitePropsFrm");
  setWindowTitle("Site properties");
  auto* layout = new QVBoxLayout(this);
  auto* nameRow = new QFormLayout;
  SiteNameEdit = new QLineEdit(this);
  SetFieldText(SiteNameEdit, site.Name);
  SiteNameEdit->setObjectName("SiteNameEdit");
  nameRow->addRow("Site name :", SiteNameEdit);
  layout->addLayout(nameRow);

  auto* group = new QGroupBox("Position", this);
  auto* form = new QFormLayout(group);
  LatEdit = NumberRow(form, group, "Latitude", "LatEdit", "\xB0 Dec.");
  LonEdit = NumberRow(form, group, "Longitude", "LonEdit", "\xB0 Dec.");
  AltEdit = NumberRow(form, group, "Altitude", "AltEdit", "meters");
  LatEdit->setText(ToQString(FormatGeneral(site.Latitude)));
  LonEdit->setText(ToQString(FormatGeneral(site.Longitude)));
  AltEdit->setText(ToQString(FormatGeneral(site.Altitude)));
  layout->addWidget(group);

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
  ok->setObjectName("OKBtn");
  buttons->addButton("Cancel", QDialogButtonBox::RejectRole)->setObjectName("CancelBtn");
  // The box's accepted signal stays unconnected: OK closes the dialog only through the accept()
  // that ends OKBtnClick, so a failed check can keep it open.
  connect(ok, &QPushButton::clicked, this, &TSitePropsFrm::OKBtnClick);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}

void TSitePropsFrm::OKBtnClick() {
  double lat = 0, lon = 0, alt = 0;
  // Stops at the first bad field, so one click gives at most one number warning.
  if (!CheckRealText("The latitude", FromQString(LatEdit->text()), lat)) return;
  if (!CheckRealText("The longitude", FromQString(LonEdit->text()), lon)) return;
  if (!CheckRealText("The altitude", FromQString(AltEdit->text()), alt)) return;
  Site.Latitude = lat;
  Site.Longitude = lon;
  Site.Altitude = alt;
  Site.Name = FieldText(SiteNameEdit);
  // The site stays changed for this run even when it cannot be kept on disk.
  if (!InfosFileName) {
    ShowWarning("The K7 file has never been saved: the site can't be stored beside it.");
  } else {
    std::string error;
    // A failed write only warns and accept() still follows, so an accepted dialog means the site
    // was changed, not that its file was written.
    if (!Site.SaveSiteInfos(*InfosFileName, &error))
      ShowWarning("Unable to write the site file " + *InfosFileName + ": " + error);
  }
  accept();
}
