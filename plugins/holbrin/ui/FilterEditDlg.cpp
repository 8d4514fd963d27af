/*
 * Shows the filter wheel of the instrument and lets the user change the curve colour and the
 * visibility of a filter. A click on a wheel position goes through TShape::Clicked to
 * FilterShapeMouseDown, which moves CurrentPosition and calls ShowFilter to refill the fields. The
 * colour and visibility handlers write into the filter at CurrentPosition through the Data
 * reference, so the caller's data set must outlive the dialog. Positions count from 1 and the
 * filter list from 0.
 */
#include "FilterEditDlg.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

#include "QtPlatform.h"
#include "UAnalyseBgr.h"
#include "UNumbers.h"

// Red is in the high byte: 0x800000 gives (128, 0, 0). Bits above the lowest 24 are ignored.
QColor FilterQColor(uint32_t rgb) { return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

// The 34-pixel circle matches the offset of 17 with which the wheel centres its shapes and labels.
TShape::TShape(QWidget* owner, bool circle, int tag) : QWidget(owner), Tag(tag), circle_(circle) {
  setFixedSize(circle ? 34 : 40, circle ? 34 : 20);
  setCursor(Qt::PointingHandCursor);
}

void TShape::SetColor(const QColor& color) {
  color_ = color;
  update();
}

void TShape::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(color_);
  p.setPen(Qt::black);
  // One pixel is kept free on each side so that the black outline is not clipped by the widget's
  // edge.
  const QRect r = rect().adjusted(1, 1, -1, -1);
  if (circle_)
    p.drawEllipse(r);
  else
    p.drawRect(r);
}

void TShape::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) emit Clicked(Tag);
}

namespace {

const QColor kMaroon(128, 0, 0);

// A clickable label laid on a position's shape.
class TPositionLabel : public QLabel {
 public:
  // The label covers its shape and takes the mouse clicks, so it keeps the shape to pass them on.
  TPositionLabel(const QString& text, QWidget* owner, TShape* shape) : QLabel(text, owner), shape_(shape) {}

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    // Emitted in the shape's name: the dialog connects to the shape alone and can't tell which of
    // the two was clicked.
    if (event->button() == Qt::LeftButton) emit shape_->Clicked(shape_->Tag);
  }

 private:
  TShape* shape_;
};

}  // namespace

TFilterEditFrm::TFilterEditFrm(QWidget* owner, TBgrData& data, bool expertMode) : QDialog(owner), Data(data) {
  setObjectName("FilterEditFrm");
  setWindowTitle("Filters edition");
  auto* layout = new QHBoxLayout(this);

  // The wheel: nine positions on a circle.
  auto* wheel = new QWidget(this);
  wheel->setFixedSize(200, 200);
  const int filters = Data.Filters.Count();
  for (int position = 1; position <= 9; ++position) {
    // Position 1 is at the top and the numbers run clockwise, as y grows downwards. Position 1 has
    // its centre at (100, 25); position 2, 40 degrees further, at (148, 43).
    const double angle = (position - 1) * 2 * M_PI / 9 - M_PI / 2;
    const int cx = 100 + static_cast<int>(std::lround(75 * std::cos(angle)));
    const int cy = 100 + static_cast<int>(std::lround(75 * std::sin(angle)));
    auto* shape = new TShape(wheel, true, position);
    shape->setObjectName(QString("Filter%1Shape").arg(position));
    shape->move(cx - 17, cy - 17);
    auto* label = new TPositionLabel(QString::number(position), wheel, shape);
    label->setObjectName(QString("Filter%1Lbl").arg(position));
    label->setStyleSheet("color: white; font-weight: bold;");
    label->setAlignment(Qt::AlignCenter);
    label->setGeometry(cx - 17, cy - 17, 34, 34);
    // Filters fill the wheel from position 1 without gaps. With five filters, positions 6 to 9 are
    // black and their numbers hidden.
    const bool used = position <= filters;
    shape->SetColor(used ? kMaroon : QColor(Qt::black));
    label->setVisible(used);
    connect(shape, &TShape::Clicked, this, &TFilterEditFrm::FilterShapeMouseDown);
    PositionShapes.push_back(shape);
    PositionLabels.push_back(label);
  }
  layout->addWidget(wheel);

  auto* right = new QVBoxLayout;
  auto* countRow = new QHBoxLayout;
  countRow->addWidget(new QLabel("Number of filters used in the instrument :", this));
  NbFiltersLbl = new QLabel(QString::number(filters), this);
  NbFiltersLbl->setObjectName("NbFiltersLbl");
  countRow->addWidget(NbFiltersLbl);
  right->addLayout(countRow);

  auto* props = new QGroupBox("Filter properties", this);
  auto* propsForm = new QFormLayout(props);
  FilterNumEdit = new QLineEdit(props);
  FilterNumEdit->setObjectName("FilterNumEdit");
  FilterNumEdit->setReadOnly(true);
  WaveLengthEdit = new QLineEdit(props);
  WaveLengthEdit->setObjectName("WaveLengthEdit");
  WaveLengthEdit->setReadOnly(true);
  propsForm->addRow("Filter number :", FilterNumEdit);
  propsForm->addRow("Wavelength :", WaveLengthEdit);
  PolarizedFilterLbl = new QLabel("Polarized filter", props);
  PolarizedFilterLbl->setObjectName("PolarizedFilterLbl");
  propsForm->addRow(PolarizedFilterLbl);
  right->addWidget(props);

  auto* graph = new QGroupBox("Graphical visualization", this);
  auto* graphForm = new QFormLayout(graph);
  auto* colorRow = new QHBoxLayout;
  ColorShape = new TShape(graph, false, 0);
  ColorShape->setObjectName("ColorShape");
  // The swatch is a lone shape, so its tag of 0 carries nothing and is dropped.
  connect(ColorShape, &TShape::Clicked, this, [this](int) { ColorShapeMouseDown(); });
  ColorLbl = new QLabel(graph);
  ColorLbl->setObjectName("ColorLbl");
  // ShowFilter fills this text in both modes; outside expert mode it is just not seen.
  ColorLbl->setVisible(expertMode);
  colorRow->addWidget(ColorShape);
  colorRow->addWidget(ColorLbl);
  graphForm->addRow("Curve color :", colorRow);
  FilterVisibleChkBx = new QCheckBox("Visible on the graph", graph);
  FilterVisibleChkBx->setObjectName("FilterVisibleChkBx");
  // Connected to clicked, which setChecked does not emit: ShowFilter can tick the box without
  // writing back to the filter.
  connect(FilterVisibleChkBx, &QCheckBox::clicked, this, &TFilterEditFrm::FilterVisibleChkBxClick);
  graphForm->addRow(FilterVisibleChkBx);
  right->addWidget(graph);

  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton("OK", QDialogButtonBox::AcceptRole)->setObjectName("OKBtn");
  buttons->addButton("Cancel", QDialogButtonBox::RejectRole)->setObjectName("CancelBtn");
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  right->addWidget(buttons);
  layout->addLayout(right);

  // Fills the fields from position 1. When the data set has no filter the call returns at once and
  // they stay empty.
  ShowFilter();
}

void TFilterEditFrm::ShowFilter() {
  if (CurrentPosition < 1 || CurrentPosition > Data.Filters.Count()) return;
  const TFilter* filter = Data.Filters[CurrentPosition - 1];
  FilterNumEdit->setText(QString::number(CurrentPosition));
  WaveLengthEdit->setText(ToQString(FormatFixed(filter->Def->Wavelength, 15, 1)));
  PolarizedFilterLbl->setVisible(filter->Def->Polar);
  ColorShape->SetColor(FilterQColor(filter->Color));
  // Eight upper-case hexadecimal digits, padded with zeros: 0x800000 reads 00800000.
  ColorLbl->setText(QString("%1").arg(filter->Color, 8, 16, QChar('0')).toUpper());
  FilterVisibleChkBx->setChecked(filter->Visible);
}

void TFilterEditFrm::FilterShapeMouseDown(int position) {
  // Black positions still send clicks; the current filter stays as it is when one of them is hit.
  if (position < 1 || position > Data.Filters.Count()) return;
  CurrentPosition = position;
  ShowFilter();
}

void TFilterEditFrm::ColorShapeMouseDown() {
  // The upper bound is enough: CurrentPosition starts at 1 and FilterShapeMouseDown never lowers
  // it below that. The test matters when there is no filter at all.
  if (CurrentPosition > Data.Filters.Count()) return;
  TFilter* filter = Data.Filters[CurrentPosition - 1];
  const QColor chosen = QColorDialog::getColor(FilterQColor(filter->Color), this);
  // An invalid colour means that the colour dialog was cancelled.
  if (!chosen.isValid()) return;
  // rgb() carries an opaque alpha in its top byte. It is masked off to keep the 24-bit form that
  // FilterQColor reads and the label prints.
  filter->Color = static_cast<uint32_t>(chosen.rgb() & 0xFFFFFF);
  ShowFilter();
}

void TFilterEditFrm::FilterVisibleChkBxClick() {
  if (CurrentPosition > Data.Filters.Count()) return;
  Data.Filters[CurrentPosition - 1]->Visible = FilterVisibleChkBx->isChecked();
}
