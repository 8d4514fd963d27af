// The calibration dialog of the radiometer: one calibration per day for the instrument,
// with its temperature, its use and the coefficients of every filter; New (today), Save
// (also moving the calibration to another day) and Delete write the store at once; Close
// ends the dialog.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

class QCheckBox;
class QDateEdit;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTableWidget;

namespace zplug {

class TBgrData;
class TCalibr;

class TfCalibration : public QDialog {
  Q_OBJECT
 public:
  TfCalibration(QWidget* owner, TBgrData& data);

  void FormShow();
  void Button1Click();  // New
  void Button2Click();  // Delete
  void Button3Click();  // Save
  void ListBox1Click();
  void GridToCalibration(TCalibr& calibration);
  // The days listed, in list order.
  std::vector<double> ListedDays() const;

  TCalibr* Current = nullptr;
  QLabel* Label9;
  QLabel* Label11;
  QListWidget* ListBox1;
  QGroupBox* GroupBox1;
  QLineEdit* Edit1;
  QCheckBox* CheckBox1;
  QDateEdit* DateTimePicker1;
  QTableWidget* StringGrid1;
  QPushButton* Button1;
  QPushButton* Button2;
  QPushButton* Button3;
  QPushButton* CloseBtn;

 private:
  bool SectionUsable();
  void ShowCalibration(double day);
  static QListWidgetItem* DayItem(double day);  // the list's entry of a day
  int InsertDay(double day);  // in ascending order; the row
  double PickerDay() const;
  void EnableSave() {
    if (!updating_) SetSaveEnabled(true);
  }
  void SetSaveEnabled(bool enabled);
  // Every column as wide as its title and texts, and the dialog as wide as the grid needs.
  void FitGridColumns();
  TBgrData& data_;
  QHBoxLayout* body_ = nullptr;
  bool updating_ = false;
};

}  // namespace zplug
