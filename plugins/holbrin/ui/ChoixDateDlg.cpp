/*
 * Asks the user for a calibration date in a small modal dialog. The constructor builds the picker
 * and its buttons, Execute runs the dialog, and DateOfPicker turns the picker's date into a
 * TDateTime.
 */
#include "ChoixDateDlg.h"

#include <QDateEdit>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "QtPlatform.h"

TChoixDateFrm::TChoixDateFrm(QWidget* owner) : QDialog(owner) {
  setObjectName("ChoixDateFrm");
  setWindowTitle("Calibration date");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("Calibration date", this));
  DatePicker = new QDateEdit(this);
  DatePicker->setObjectName("DateTimePicker1");
  // The short date format of the workstation, in the picker's letters (month "M").
  DatePicker->setDisplayFormat(ToQString(ShortDateFormat).replace('m', 'M'));
  DatePicker->setCalendarPopup(true);
  // The picker starts on today; the time set with it is not used, since DateOfPicker reads the
  // date alone.
  DatePicker->setDateTime(QDateTime::currentDateTime());
  layout->addWidget(DatePicker);
  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton("OK", QDialogButtonBox::AcceptRole)->setObjectName("OKBtn");
  buttons->addButton("Cancel", QDialogButtonBox::RejectRole)->setObjectName("CancelBtn");
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}

TDateTime DateOfPicker(const QDateEdit* picker) {
  const QDate d = picker->date();
  TDateTime value = 0;
  TryEncodeDate(d.year(), d.month(), d.day(), value);
  return value;
}

// 0 stands for Cancel, so a caller must test for it before using the result as a date.
TDateTime TChoixDateFrm::Execute() { return exec() == QDialog::Accepted ? DateOfPicker(DatePicker) : 0; }
