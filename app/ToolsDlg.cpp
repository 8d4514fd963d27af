/*
 * Keeps one angle, Value, in decimal degrees and derives the text of the four rows from it. An
 * edit runs the slot of its row, which parses the fields, checks the range and sets Value and
 * Error; UpdateConversionDisplay then rewrites or clears the other rows. Those writes fire
 * textChanged again, so the Updating flag makes the slots return at once; without it, each
 * rewritten row would be parsed as new input and its truncated value would replace the typed one.
 */
#include "ToolsDlg.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <cmath>

#include "QtPlatform.h"
#include "UNumbers.h"

namespace {

// Far below the smallest step of the whole-number rows, 1/240 degree for one second of time, so it
// absorbs rounding errors without letting a wrong entry through: 12:00:01 gives about 180.004 and
// is still refused.
constexpr long double kTolerance = 1e-7L;

// The range of an angle, with room for the last bit of the reciprocals (12 hours of time
// times 1/240 must still be 180 degrees).
bool InRange(long double angle) {
  return angle >= -180 - kTolerance && angle <= 180 + kTolerance;
}

// Parses through a 32-bit integer, so the products made later in long long cannot overflow. On
// failure `value` is left as it was.
bool ReadInt(const QLineEdit* edit, long long& value) {
  int32_t v = 0;
  if (!TryStrToInt(FromQString(edit->text()), v)) return false;
  value = v;
  return true;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, const char* placeholder, int width) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  edit->setPlaceholderText(placeholder);
  edit->setFixedWidth(width);
  return edit;
}

QLabel* RowLabel(QWidget* parent, const char* text) {
  auto* label = new QLabel(QString::fromLatin1(text), parent);
  return label;
}

}  // namespace

// Works on the magnitude and puts the sign back afterwards, so negative values also go toward
// zero: -2.7 gives -2, while -2.99999999 gives -3.
long long TruncTolerant(long double value) {
  const long double magnitude = std::floor(std::fabs(value) + kTolerance);
  return static_cast<long long>(value < 0 ? -magnitude : magnitude);
}

TToolsFrm::TToolsFrm(QWidget* owner) : QDialog(owner) {
  setObjectName("ToolsFrm");
  setWindowTitle("Conversion tools");
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

  ConvGrpBx = new QGroupBox("Degrees conversions (latitude and longitude)", this);
  ConvGrpBx->setObjectName("ConvGrpBx");
  auto* grid = new QGridLayout(ConvGrpBx);
  HHEdit = MakeEdit(ConvGrpBx, "HHEdit", "HH", 40);
  MMEdit = MakeEdit(ConvGrpBx, "MMEdit", "MM", 40);
  SSEdit = MakeEdit(ConvGrpBx, "SSEdit", "SS", 40);
  WestBtn = new QRadioButton("West (W)", ConvGrpBx);
  WestBtn->setObjectName("WestBtn");
  EastBtn = new QRadioButton("East (E)", ConvGrpBx);
  EastBtn->setObjectName("EastBtn");
  EastBtn->setChecked(true);
  DegDecEdit = MakeEdit(ConvGrpBx, "DegDecEdit", "", 90);
  DDMEdit = MakeEdit(ConvGrpBx, "DDMEdit", "DD", 40);
  MMMEdit = MakeEdit(ConvGrpBx, "MMMEdit", "MM", 40);
  MinEdit = MakeEdit(ConvGrpBx, "MinEdit", "MM", 90);

  grid->addWidget(RowLabel(ConvGrpBx, "Hourly"), 0, 0);
  auto* hourly = new QHBoxLayout;
  for (QWidget* w : std::initializer_list<QWidget*>{HHEdit, MMEdit, SSEdit, WestBtn, EastBtn})
    hourly->addWidget(w);
  hourly->addStretch(1);
  grid->addLayout(hourly, 0, 1);
  grid->addWidget(RowLabel(ConvGrpBx, "Decimal degree"), 1, 0);
  auto* decimal = new QHBoxLayout;
  decimal->addWidget(DegDecEdit);
  decimal->addWidget(new QLabel(QString::fromUtf8("\xC2\xB0"), ConvGrpBx));
  decimal->addStretch(1);
  grid->addLayout(decimal, 1, 1);
  grid->addWidget(RowLabel(ConvGrpBx, "Degree / minutes"), 2, 0);
  auto* dm = new QHBoxLayout;
  dm->addWidget(DDMEdit);
  dm->addWidget(MMMEdit);
  dm->addStretch(1);
  grid->addLayout(dm, 2, 1);
  grid->addWidget(RowLabel(ConvGrpBx, "Minutes"), 3, 0);
  grid->addWidget(MinEdit, 3, 1);

  ErrorLbl = new QLabel("ERROR", this);
  ErrorLbl->setObjectName("ErrorLbl");
  ErrorLbl->setStyleSheet("color: red; font-weight: bold;");
  OKBtn = new QPushButton("Close", this);
  OKBtn->setObjectName("OKBtn");
  connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(ConvGrpBx);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(ErrorLbl);
  bottom->addStretch(1);
  bottom->addWidget(OKBtn);
  layout->addLayout(bottom);
  layout->setSizeConstraint(QLayout::SetFixedSize);

  for (QLineEdit* e : {HHEdit, MMEdit, SSEdit})
    connect(e, &QLineEdit::textChanged, this, &TToolsFrm::HHEditChange);
  // clicked is used because it fires only for the user; the setChecked calls of
  // UpdateConversionDisplay do not raise it.
  connect(WestBtn, &QRadioButton::clicked, this, &TToolsFrm::HHEditChange);
  connect(EastBtn, &QRadioButton::clicked, this, &TToolsFrm::HHEditChange);
  connect(DegDecEdit, &QLineEdit::textChanged, this, &TToolsFrm::DegDecEditChange);
  connect(DDMEdit, &QLineEdit::textChanged, this, &TToolsFrm::DDMEditChange);
  connect(MMMEdit, &QLineEdit::textChanged, this, &TToolsFrm::DDMEditChange);
  connect(MinEdit, &QLineEdit::textChanged, this, &TToolsFrm::MinEditChange);

  Error = false;
  Value = 0;
  // -1 matches no row, so all of them are filled from the angle 0 and the error label is hidden.
  UpdateConversionDisplay(-1);
}

// A row without a valid angle leaves Value at its last setting and only raises Error; the next
// valid entry clears it.
void TToolsFrm::TakeInput(int row, std::optional<long double> angle) {
  if (angle) Value = static_cast<double>(*angle);
  Error = !angle;
  UpdateConversionDisplay(row);
}

void TToolsFrm::HHEditChange() {
  if (Updating) return;
  long long h = 0, m = 0, s = 0;
  std::optional<long double> angle;
  if (ReadInt(HHEdit, h) && ReadInt(MMEdit, m) && ReadInt(SSEdit, s)) {
    // The earth turns 360 degrees in 86400 seconds, so one second of time is 1/240 degree: 3:14:24
    // is 11664 seconds, or 48.6 degrees.
    const long double a = static_cast<long double>(3600 * h + 60 * m + s) * (1.0L / 240.0L);
    // The fields are unsigned here and the side comes from the buttons alone: East gives a
    // positive angle, West a negative one.
    if (InRange(a) && s >= 0 && s <= 59 && m >= 0 && m <= 59 && h >= 0 && h <= 12)
      angle = EastBtn->isChecked() ? a : -a;
  }
  TakeInput(0, angle);
}

// Does not use TakeInput, because a number that parses is stored in Value even when it raises
// Error.
void TToolsFrm::DegDecEditChange() {
  if (Updating) return;
  double angle = 0;
  if (TryStrToFloat(FromQString(DegDecEdit->text()), angle)) {
    Value = angle;                             // kept even when out of range
    Error = !(angle >= -180 && angle <= 180);  // typed as is: no slack
  } else {
    Error = true;
  }
  UpdateConversionDisplay(1);
}

void TToolsFrm::DDMEditChange() {
  if (Updating) return;
  long long d = 0, m = 0;
  std::optional<long double> angle;
  if (ReadInt(DDMEdit, d) && ReadInt(MMMEdit, m)) {
    // The magnitude is built first and negated last: -48 and 36 must give -48.6, whereas adding
    // the minutes to -48 would give -47.4.
    const bool negative = d < 0;
    const long double a =
        static_cast<long double>(std::llabs(d)) + static_cast<long double>(m) * (1.0L / 60.0L);
    if (InRange(a) && m >= 0 && m <= 59) angle = negative ? -a : a;
  }
  TakeInput(2, angle);
}

// Minutes carry their own sign and have no field limit, only the range of the angle: 10800 is 180
// degrees and the largest entry, 10801 is refused.
void TToolsFrm::MinEditChange() {
  if (Updating) return;
  long long minutes = 0;
  std::optional<long double> angle;
  if (ReadInt(MinEdit, minutes)) {
    const long double a = static_cast<long double>(minutes) * (1.0L / 60.0L);
    if (InRange(a)) angle = a;
  }
  TakeInput(3, angle);
}

// Updating must be reset on every way out, or the slots would ignore all later typing.
void TToolsFrm::UpdateConversionDisplay(int editedRow) {
  Updating = true;
  ErrorLbl->setVisible(Error);
  if (Error) {
    const std::vector<std::pair<int, QLineEdit*>> edits = {
        {0, HHEdit}, {0, MMEdit}, {0, SSEdit}, {1, DegDecEdit}, {2, DDMEdit}, {2, MMMEdit}, {3, MinEdit}};
    // The edited row keeps its text so that the user can correct it; the others are emptied, as
    // they would show an angle that no longer matches.
    for (const auto& [row, edit] : edits)
      if (row != editedRow) edit->clear();
    Updating = false;
    return;
  }
  auto show = [](QLineEdit* edit, long long v) { edit->setText(QString::number(v)); };
  if (editedRow != 0) {
    // Intermediate values are kept as doubles; the factors are extended reciprocals.
    double v = Value;
    if (v < 0) {
      WestBtn->setChecked(true);
      v = -v;
    } else {
      EastBtn->setChecked(true);
    }
    // 15 degrees make one hour and each remaining degree 4 minutes. For 48.6: 3 hours, rest 3.6;
    // times 4 is 14.4, so 14 minutes; 0.4 x 60 gives 24 seconds. The tolerant truncation keeps a
    // rest such as 23.99999999 from showing as 23.
    const long long h = TruncTolerant(v * (1.0L / 15.0L));
    v = v - 15.0 * static_cast<double>(h);
    v = v * 4;
    const long long m = TruncTolerant(v);
    v = v - static_cast<double>(m);
    const long long s = TruncTolerant(v * 60);
    show(HHEdit, h);
    show(MMEdit, m);
    show(SSEdit, s);
  }
  if (editedRow != 1) DegDecEdit->setText(ToQString(FormatFixed(Value, 6, 2)));
  if (editedRow != 2) {
    const long long d = TruncTolerant(Value);
    // The absolute value keeps the minutes unsigned beside signed degrees: -48.6 shows as -48 and
    // 36.
    const long long m = TruncTolerant(std::fabs(Value - static_cast<double>(d)) * 60);
    show(DDMEdit, d);
    show(MMMEdit, m);
  }
  if (editedRow != 3) show(MinEdit, TruncTolerant(static_cast<long double>(Value) * 60));
  Updating = false;
}
