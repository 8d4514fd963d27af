// The calibration-date chooser of the Langley window's "New".
#pragma once

#include <QDialog>

#include "UDateTime.h"

class QDateEdit;

class TChoixDateFrm : public QDialog {
  Q_OBJECT
 public:
  explicit TChoixDateFrm(QWidget* owner);
  // Shows the dialog modally: the picked date, or 0 on Cancel.
  TDateTime Execute();

  QDateEdit* DatePicker;
};

// The day of a date picker's date as a date-time.
TDateTime DateOfPicker(const QDateEdit* picker);
