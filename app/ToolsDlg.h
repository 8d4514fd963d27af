// "Conversion tools": a latitude or longitude shown in four notations at once (time with
// East/West, decimal degrees, degrees and minutes, minutes of arc); typing into any row
// rewrites the other three.
#pragma once

#include <QDialog>
#include <optional>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

// Truncation toward zero of a value that came out of floating-point arithmetic: a value
// within 1e-7 below a whole number counts as that number (61 minutes / 60 is one degree
// and one minute, not one degree and 0.99999 minutes).
long long TruncTolerant(long double value);

class TToolsFrm : public QDialog {
  Q_OBJECT
 public:
  explicit TToolsFrm(QWidget* owner = nullptr);

  double Value = 0;    // the angle in decimal degrees
  bool Error = false;  // the last input was invalid
  bool Updating = false;

  // Rewrites every row but the edited one: -1 none, 0 hourly, 1 decimal degrees,
  // 2 degrees/minutes, 3 minutes.
  void UpdateConversionDisplay(int editedRow);

  QGroupBox* ConvGrpBx;
  QLineEdit *HHEdit, *MMEdit, *SSEdit, *DegDecEdit, *DDMEdit, *MMMEdit, *MinEdit;
  QRadioButton *WestBtn, *EastBtn;
  QLabel* ErrorLbl;
  QPushButton* OKBtn;

 public slots:
  void HHEditChange();
  void DegDecEditChange();
  void DDMEditChange();
  void MinEditChange();

 private:
  // The angle read from a row, or none when the row is invalid; then the other rows follow.
  void TakeInput(int row, std::optional<long double> angle);
};
