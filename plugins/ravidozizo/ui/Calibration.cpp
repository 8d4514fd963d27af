/*
 * Fills a day list and a coefficient grid from the data set and sends the user's changes back to
 * both the data set and the store. Picking a day runs through ListBox1Click to ShowCalibration,
 * which makes that day's calibration Current; Save and Delete then work on Current. Save copies
 * the widgets into Current through GridToCalibration before it writes. Code that changes widgets
 * raises updating_ around the change, because several widget signals also fire for changes made by
 * code and would otherwise reload a day or enable Save.
 */
#include "Calibration.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "QtPlatform.h"
#include "UAnalyseBgr.h"
#include "UCalibrStore.h"
#include "UNumbers.h"
#include "UPlugUtils.h"
#include "UUtils.h"

namespace zplug {

namespace {

const QString MiddleDot = QString(QChar(0x00B7));

QDate ToQDate(double day) {
  int y, m, d;
  DecodeDate(day, y, m, d);
  return QDate(y, m, d);
}

double FromQDate(const QDate& date) {
  TDateTime value = 0;
  TryEncodeDate(date.year(), date.month(), date.day(), value);
  return value;
}

// Cuts off the time of day, so the result can be compared with == to the whole days in the list:
// 45000.73 becomes 45000.
double Today() { return std::trunc(Clock().NowLocal()); }

// The filters that have a record in this calibration. Delete and a move to another day hand them
// to DeleteCalibrationKeys together with the day.
std::vector<int> CoefNumbers(const TCalibr& c) {
  std::vector<int> numbers;
  for (const auto& k : c.Items) numbers.push_back(k->FilterNumber);
  return numbers;
}

}  // namespace

// Builds the widgets, connects them, and fills them last through FormShow, which needs every
// widget to exist already.
TfCalibration::TfCalibration(QWidget* owner, TBgrData& data) : QDialog(owner), data_(data) {
  setObjectName("fCalibration");
  setWindowTitle("Calibration");
  auto* layout = new QVBoxLayout(this);
  auto* head = new QGridLayout;
  layout->addLayout(head);
  auto* label8 = new QLabel("Instrument" + MiddleDot + "Id" + MiddleDot + ":" + MiddleDot, this);
  label8->setObjectName("Label8");
  Label9 = new QLabel(this);
  Label9->setObjectName("Label9");
  auto* label10 = new QLabel("Number of filter : ", this);
  label10->setObjectName("Label10");
  Label11 = new QLabel(this);
  Label11->setObjectName("Label11");
  head->addWidget(label8, 0, 0);
  head->addWidget(Label9, 0, 1);
  head->addWidget(label10, 1, 0);
  head->addWidget(Label11, 1, 1);

  // Kept as a member because FitGridColumns adds this layout's spacing to the width it needs.
  auto* body = body_ = new QHBoxLayout;
  layout->addLayout(body, 1);
  auto* left = new QVBoxLayout;
  body->addLayout(left);
  ListBox1 = new QListWidget(this);
  ListBox1->setObjectName("ListBox1");
  // A fixed width also sets the minimum width, which FitGridColumns reads back.
  ListBox1->setFixedWidth(130);
  left->addWidget(ListBox1, 1);
  Button1 = new QPushButton("New", this);
  Button1->setObjectName("Button1");
  Button2 = new QPushButton("Delete", this);
  Button2->setObjectName("Button2");
  left->addWidget(Button1);
  left->addWidget(Button2);

  GroupBox1 = new QGroupBox("Calibration", this);
  GroupBox1->setObjectName("GroupBox1");
  body->addWidget(GroupBox1, 1);
  body->addStretch(0);  // takes the room of the group while it is hidden
  auto* group = new QGridLayout(GroupBox1);
  auto* label1 = new QLabel("Calibration temperature (" + QString(QChar(0x00B0)) + "C)", GroupBox1);
  label1->setObjectName("Label1");
  Edit1 = new QLineEdit(GroupBox1);
  Edit1->setObjectName("Edit1");
  CheckBox1 = new QCheckBox("Use calibration temperature", GroupBox1);
  CheckBox1->setObjectName("CheckBox1");
  DateTimePicker1 = new QDateEdit(GroupBox1);
  DateTimePicker1->setObjectName("DateTimePicker1");
  DateTimePicker1->setDisplayFormat("dd/MM/yyyy");
  DateTimePicker1->setCalendarPopup(true);
  StringGrid1 = new QTableWidget(GroupBox1);
  StringGrid1->setObjectName("StringGrid1");
  StringGrid1->setColumnCount(8);
  StringGrid1->verticalHeader()->hide();
  Button3 = new QPushButton("Save", GroupBox1);
  Button3->setObjectName("Button3");
  group->addWidget(label1, 0, 0);
  group->addWidget(Edit1, 0, 1);
  group->addWidget(CheckBox1, 0, 2);
  group->addWidget(DateTimePicker1, 0, 3);
  group->addWidget(StringGrid1, 1, 0, 1, 4);
  group->addWidget(Button3, 2, 3);

  // Every change is written at once: the dialog has nothing to confirm, only to close.
  // Return in an edit never closes it.
  auto* bottom = new QHBoxLayout;
  layout->addLayout(bottom);
  bottom->addStretch(1);
  CloseBtn = new QPushButton("Close", this);
  CloseBtn->setObjectName("CloseBtn");
  CloseBtn->setAutoDefault(false);
  bottom->addWidget(CloseBtn);
  connect(CloseBtn, &QPushButton::clicked, this, &QDialog::accept);

  connect(Button1, &QPushButton::clicked, this, &TfCalibration::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TfCalibration::Button2Click);
  connect(Button3, &QPushButton::clicked, this, &TfCalibration::Button3Click);
  // A day chosen with the mouse or the keyboard is the day shown (and the one Delete and
  // Save work on); a click on the chosen day shows it again.
  connect(ListBox1, &QListWidget::itemClicked, this, [this] { ListBox1Click(); });
  // A click on another row raises both this signal and itemClicked; the second call just shows the
  // same day again. Row changes made by code are skipped through updating_, and that code calls
  // ListBox1Click itself when it wants the day shown.
  connect(ListBox1, &QListWidget::currentRowChanged, this, [this] {
    if (!updating_) ListBox1Click();
  });
  // cellChanged and dateChanged also fire when code fills the widgets, so EnableSave tests
  // updating_. textEdited and clicked come from the user only.
  connect(StringGrid1, &QTableWidget::cellChanged, this, [this] { EnableSave(); });
  connect(DateTimePicker1, &QDateEdit::dateChanged, this, [this] { EnableSave(); });
  connect(Edit1, &QLineEdit::textEdited, this, [this] { EnableSave(); });
  connect(CheckBox1, &QCheckBox::clicked, this, [this] { EnableSave(); });
  resize(760, 420);
  FormShow();
}

void TfCalibration::SetSaveEnabled(bool enabled) { Button3->setEnabled(enabled); }

// Loads the whole dialog from data_: labels, filter rows and days, then shows the first day. With
// no calibration the group stays hidden until New creates one.
void TfCalibration::FormShow() {
  updating_ = true;
  Label9->setText(TextToQ(data_.SectionName));
  Label11->setText(QString::number(data_.Filters.size()));
  StringGrid1->setRowCount(static_cast<int>(data_.Filters.size()));
  StringGrid1->setHorizontalHeaderLabels({"Filtre", "Nom", "a", "b", "n", "d", "S", "&"});
  for (int row = 0; row < static_cast<int>(data_.Filters.size()); ++row) {
    const TFilter& f = *data_.Filters[static_cast<size_t>(row)];
    // Only the number and name columns are filled here, and both are read-only. ShowCalibration
    // and GridToCalibration parse the number back from column 0 to find the filter of a row, so
    // that text must stay a plain number.
    for (int col = 0; col < 2; ++col) {
      auto* item = new QTableWidgetItem(col == 0 ? QString::number(f.Number()) : ToQString(f.GetName()));
      item->setFlags(item->flags() & ~Qt::ItemIsEditable);
      StringGrid1->setItem(row, col, item);
    }
  }
  ListBox1->clear();
  // Sorted once and appended: a store of many days opens in time that grows with its days.
  std::vector<double> days;
  for (const auto& c : data_.Calibrations) days.push_back(c->Day);
  std::stable_sort(days.begin(), days.end());
  for (double day : days) ListBox1->addItem(DayItem(day));
  updating_ = false;
  if (ListBox1->count() == 0) {
    GroupBox1->hide();
  } else {
    GroupBox1->show();
    // The row is selected under the guard and the day shown by one explicit call, so it is loaded
    // once and not a second time by the row signal.
    updating_ = true;
    ListBox1->setCurrentRow(0);
    updating_ = false;
    ListBox1Click();
  }
  FitGridColumns();
  SetSaveEnabled(false);
}

// The day itself is kept in the user role and every lookup reads it from there; the text is for
// display only. The item has no owner until the caller puts it into the list.
QListWidgetItem* TfCalibration::DayItem(double day) {
  auto* item = new QListWidgetItem(ToQString(FormatDateTime("ddddd", day)));
  item->setData(Qt::UserRole, day);
  return item;
}

// With days 10, 20 and 30 listed, day 25 goes to row 2, and day 40 passes every item and is
// appended at row 3.
int TfCalibration::InsertDay(double day) {
  // Before the first day, read from the top, not before it: a day moved keeps its place,
  // so the list need not be in order (one insertion: the walk costs no more than it).
  int row = 0;
  while (row < ListBox1->count() && ListBox1->item(row)->data(Qt::UserRole).toDouble() < day) ++row;
  ListBox1->insertItem(row, DayItem(day));
  return row;
}

std::vector<double> TfCalibration::ListedDays() const {
  std::vector<double> days;
  for (int row = 0; row < ListBox1->count(); ++row) days.push_back(ListBox1->item(row)->data(Qt::UserRole).toDouble());
  return days;
}

double TfCalibration::PickerDay() const { return FromQDate(DateTimePicker1->date()); }

// Called before anything is changed in memory or in the store, so a refusal leaves both as they
// were.
bool TfCalibration::SectionUsable() {
  if (IsValidSectionName(data_.SectionName)) return true;
  ShowWarning("The instrument has no name: its calibrations cannot be saved.");
  return false;
}

// Makes the calibration of this day Current and loads it into the widgets; edits not yet saved are
// overwritten. The guard is up all through, since setting the date and the cells would otherwise
// enable Save.
void TfCalibration::ShowCalibration(double day) {
  updating_ = true;
  Current = data_.FindOrAddCalibr(day);
  DateTimePicker1->setDate(ToQDate(day));
  Edit1->setText(ToQString(FormatGeneral(Current->Temp)));
  CheckBox1->setChecked(Current->UseTemp);
  for (int row = 0; row < StringGrid1->rowCount(); ++row) {
    const QTableWidgetItem* numberItem = StringGrid1->item(row, 0);
    const TCoef* k = numberItem ? Current->FindCoef(numberItem->text().toInt()) : nullptr;
    // The order must match columns 2 to 7 of the grid and the target list in GridToCalibration:
    // column 4, titled n, is values[2], which is N. The zeros for a missing record never reach the
    // grid, because its cells stay empty.
    const double values[6] = {k ? k->A : 0, k ? k->B : 0, k ? k->N : 0, k ? k->D : 0, k ? k->S : 0, k ? k->TempCoef : 0};
    // A filter without coefficients in this calibration shows empty cells, never those of
    // the calibration shown before.
    for (int col = 2; col < 8; ++col)
      StringGrid1->setItem(row, col, new QTableWidgetItem(k ? ToQString(FormatGeneral(values[col - 2])) : QString()));
  }
  updating_ = false;
  FitGridColumns();
}

void TfCalibration::FitGridColumns() {
  const QFontMetrics metrics = StringGrid1->fontMetrics();
  const int padding = 12;
  // A coefficient column holds at least a value such as -0.0125 or 2.5E-6.
  const int least = metrics.horizontalAdvance("-0.000000") + padding;
  int total = 0;
  for (int col = 0; col < StringGrid1->columnCount(); ++col) {
    int width = col >= 2 ? least : 0;
    if (const QTableWidgetItem* title = StringGrid1->horizontalHeaderItem(col))
      width = std::max(
          width, StringGrid1->horizontalHeader()->fontMetrics().horizontalAdvance(title->text()) + padding);
    for (int row = 0; row < StringGrid1->rowCount(); ++row)
      if (const QTableWidgetItem* cell = StringGrid1->item(row, col))
        width = std::max(width, metrics.horizontalAdvance(cell->text()) + padding);
    StringGrid1->setColumnWidth(col, width);
    total += width;
  }
  // The vertical scroll bar is counted even while it is not shown, so its appearance does not take
  // room away from the last column.
  StringGrid1->setMinimumWidth(total + StringGrid1->verticalScrollBar()->sizeHint().width() +
                               2 * StringGrid1->frameWidth());
  // The group's width counts while it is hidden too: "New" then shows the whole grid.
  const QMargins margins = layout()->contentsMargins();
  const int needed = margins.left() + ListBox1->minimumWidth() + body_->spacing() +
                     GroupBox1->minimumSizeHint().width() + margins.right();
  // The dialog is only ever widened here; a size the user made larger is kept.
  if (width() < needed) resize(needed, height());
}

// Showing a day reloads it from the data set, so there is nothing to save afterwards and Save is
// turned off.
void TfCalibration::ListBox1Click() {
  const QListWidgetItem* item = ListBox1->currentItem();
  if (!item) return;
  ShowCalibration(item->data(Qt::UserRole).toDouble());
  SetSaveEnabled(false);
}

// Adds today as an empty calibration and selects it. If today is already listed nothing happens,
// not even a change of the selection.
void TfCalibration::Button1Click() {
  const double today = Today();
  for (double day : ListedDays())
    if (day == today) return;
  if (!SectionUsable()) return;
  // The new day has no coefficients until the user saves some: its rows show empty, and
  // Save gives a filter coefficients only when its row holds something. Nothing the user
  // did not set is stored, so the site's coefficients of this day, added later, are in
  // force for the other filters.
  Current = data_.FindOrAddCalibr(today);
  updating_ = true;
  ListBox1->setCurrentRow(InsertDay(today));
  updating_ = false;
  std::string error;
  // A failed write only warns: the day stays in the data set and in the list, and is shown like
  // one that was written.
  if (!AddCalibrationDay(data_.SectionName, static_cast<long>(today), &error))
    ShowWarning("The calibrations could not be written:\n" + error);
  GroupBox1->show();
  ShowCalibration(today);
  SetSaveEnabled(false);
}

// Removes the calibration from the store first, then from the list and the data set, and shows the
// first remaining day or hides the group.
void TfCalibration::Button2Click() {
  const QListWidgetItem* item = ListBox1->currentItem();
  if (!item || !Current) return;
  if (!SectionUsable()) return;
  if (!AskYesNo("Are you sure to clear calibration ? (can't be canceled)")) return;
  std::string error;
  // If the store cannot be changed, the list and the data set are left alone, so the day is still
  // there to try again.
  if (!DeleteCalibrationKeys(data_.SectionName, static_cast<long>(std::trunc(Current->Day)), CoefNumbers(*Current),
                             &error)) {
    ShowWarning("The calibrations could not be written:\n" + error);
    return;
  }
  const double day = Current->Day;
  // Taking out the current item moves the selection to another row. Without the guard that would
  // run ListBox1Click and make another calibration Current, and the loop below would then erase
  // the wrong one.
  updating_ = true;
  for (int row = 0; row < ListBox1->count(); ++row)
    if (ListBox1->item(row)->data(Qt::UserRole).toDouble() == day) {
      // takeItem gives the item up to the caller, so it has to be deleted here.
      delete ListBox1->takeItem(row);
      break;
    }
  updating_ = false;
  for (auto it = data_.Calibrations.begin(); it != data_.Calibrations.end(); ++it)
    if (it->get() == Current) {
      data_.Calibrations.erase(it);
      break;
    }
  // The erase above dropped the data set's hold on this calibration, so the pointer is cleared
  // before anything can use it. Save and Delete both return early on null.
  Current = nullptr;
  if (ListBox1->count() == 0) {
    ListBox1->setCurrentRow(-1);
    GroupBox1->hide();
  } else {
    updating_ = true;
    ListBox1->setCurrentRow(0);
    updating_ = false;
    ListBox1Click();
  }
}

// Saves under the picker's day. An unchanged day is written in place; another day moves the
// calibration, which means its old keys are deleted and it is written again under the new day.
void TfCalibration::Button3Click() {
  if (!Current) return;
  if (!SectionUsable()) return;
  const double day = PickerDay();
  std::string error;
  bool written = true;
  if (day == Current->Day) {
    GridToCalibration(*Current);
    written = SaveCalibration(data_.SectionName, *Current, &error);
  } else {
    // Two calibrations may not share a day. On a clash the picker goes back to the current day,
    // while the other edits stay in the widgets and Save stays enabled.
    for (double listed : ListedDays())
      if (listed == day) {
        ShowWarning("A calibration already exist for this date ");
        updating_ = true;
        DateTimePicker1->setDate(ToQDate(Current->Day));
        updating_ = false;
        return;
      }
    // The old keys go while Current still holds the old day and only its old filter records;
    // GridToCalibration may add records afterwards. If this fails, Current and its list entry keep
    // their day.
    written = DeleteCalibrationKeys(data_.SectionName, static_cast<long>(std::trunc(Current->Day)),
                                    CoefNumbers(*Current), &error);
    if (written) {
      Current->Day = day;
      GridToCalibration(*Current);
      written = SaveCalibration(data_.SectionName, *Current, &error);
      // The entry is relabelled where it stands. Its stored day must change along with the text,
      // because selecting it, finding it for Delete and the check for a taken day all read the
      // stored value.
      if (QListWidgetItem* item = ListBox1->currentItem()) {
        item->setText(ToQString(FormatDateTime("ddddd", day)));
        item->setData(Qt::UserRole, day);
      }
    }
  }
  if (!written) ShowWarning("The calibrations could not be written:\n" + error);
  // GridToCalibration may have rewritten cell texts in their normalised form, so the widths are
  // measured again.
  FitGridColumns();
  SetSaveEnabled(false);
}

// Copies the temperature, its use flag and the grid into the calibration. Empty cells and texts
// that yield no number leave the stored value as it was, so clearing a cell does not set its
// coefficient to zero.
void TfCalibration::GridToCalibration(TCalibr& calibration) {
  updating_ = true;
  std::optional<double> value;
  NormalizeNumberInput(FromQString(Edit1->text()), value);
  if (value) calibration.Temp = *value;
  calibration.UseTemp = CheckBox1->isChecked();
  for (int row = 0; row < StringGrid1->rowCount(); ++row) {
    const QTableWidgetItem* numberItem = StringGrid1->item(row, 0);
    if (!numberItem) continue;
    const int number = numberItem->text().toInt();
    TCoef* k = calibration.FindCoef(number);
    double* targets[6] = {};
    for (int col = 2; col < 8; ++col) {
      QTableWidgetItem* cell = StringGrid1->item(row, col);
      if (!cell || cell->text().trimmed().isEmpty()) continue;
      // A filter without coefficients in a calibration stored before it was used gets
      // a record of its own when the row holds something.
      if (!k) k = calibration.AddCoef(number);
      // The pointers are taken once per row, at its first filled cell, when a record is sure to
      // exist; a null targets[0] marks them as not yet taken. They follow the column order, so
      // column 7 goes through targets[5] to TempCoef.
      if (!targets[0]) {
        double* t[6] = {&k->A, &k->B, &k->N, &k->D, &k->S, &k->TempCoef};
        std::copy(t, t + 6, targets);
      }
      const std::string text = FromQString(cell->text());
      const std::string normal = NormalizeNumberInput(text, value);
      if (normal != text) cell->setText(ToQString(normal));
      if (value) *targets[col - 2] = *value;
    }
  }
  updating_ = false;
}

}  // namespace zplug
