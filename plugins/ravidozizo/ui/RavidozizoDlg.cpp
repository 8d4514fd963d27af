/*
 * Shows radiometer sequences as a table or as a chart over time, and lets the user choose
 * positions, filters and the kind of value. A load fills data_, then FillFilterAndPositionLists
 * rebuilds the check lists and resets the view choices. Changes of choice end in RefreshView,
 * which rebuilds only the active tab through FillTable or DrawGfx; both get their numbers from
 * ViewValue. While lists and choices are being filled, filling_ keeps the list and tab signals
 * from redrawing. Erasing on the chart removes whole sequences from data_ and draws again.
 */
#include "RavidozizoDlg.h"

#include <QAction>
#include <QButtonGroup>
#include <QChart>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QListWidget>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScatterSeries>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextBrowser>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "About.h"
#include "AtomicFile.h"
#include "Calibration.h"
#include "Erreur.h"
#include "QtPlatform.h"
#include "UAnalyseBgr.h"
#include "UCanvasWork.h"
#include "UChartTime.h"
#include "UImportData.h"
#include "UK7File.h"
#include "UNumbers.h"
#include "UPlugInEntry.h"
#include "UUtils.h"

namespace zplug {

namespace {

const QString MiddleDot = QString(QChar(0x00B7));
const char* const TimeTitle = "Time of mesurement";
const char* const CalibrationMissing = "Calibration missing, only source data could be display";

// Red is in bits 16 to 23, green in 8 to 15 and blue in 0 to 7: 0xFF8000 gives 255, 128, 0. Higher
// bits are ignored.
QColor ColorOf(uint32_t rgb) { return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

QIcon ColorIcon(uint32_t rgb) {
  QPixmap pixmap(12, 12);
  pixmap.fill(ColorOf(rgb));
  return QIcon(pixmap);
}

// Scatter points drawn as crosses: the marker is filled with a cross on a transparent image.
void CrossMarkers(QScatterSeries* series, const QColor& color) {
  // The image and the marker have the same size, so one copy of the cross fills one marker. The
  // diagonals run from pixel 0 to pixel 8.
  const int size = 9;
  QImage cross(size, size, QImage::Format_ARGB32);
  cross.fill(Qt::transparent);
  QPainter painter(&cross);
  painter.setPen(QPen(color, 1.5));
  painter.drawLine(0, 0, size - 1, size - 1);
  painter.drawLine(0, size - 1, size - 1, 0);
  // Painting has to be finished before the image is used as a brush.
  painter.end();
  series->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
  series->setMarkerSize(size);
  series->setBrush(cross);
  // The outline is made invisible; otherwise each cross would stand in a drawn square.
  series->setPen(QColor(Qt::transparent));
}

// The day of the year (1 for 1 January) plus the fraction of the day.
double JulianDay(double dateTime) {
  int y, m, d;
  DecodeDate(dateTime, y, m, d);
  TDateTime newYear = 0;
  TryEncodeDate(y, 1, 1, newYear);
  // The 1 makes the count start at 1 and not 0: 1 January at 06:00 gives 1.25, and 2 February at
  // noon gives 33.5.
  return dateTime - newYear + 1;
}

}  // namespace

// Chart view ----------------------------------------------------------------------------

TGfxChart::TGfxChart(QWidget* parent) : QChartView(parent) { setObjectName("GfxChart"); }

// The right button pans and is handled here alone. Other buttons go first to the window's hook,
// and reach the zoom handling of QChartView only if the hook returns false.
void TGfxChart::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    panning_ = true;
    panFrom_ = event->position();
    event->accept();
    return;
  }
  if (OnMouseDown && OnMouseDown(event)) return;
  QChartView::mousePressEvent(event);
}

void TGfxChart::mouseMoveEvent(QMouseEvent* event) {
  if (panning_) {
    const QPointF now = event->position();
    // Moving the pointer from x 100 to 110 scrolls the visible area by -10, so the curves follow
    // the pointer. The start point is then moved along, since each call scrolls only by the latest
    // step. The vertical axis stays put.
    if (chart()) chart()->scroll(panFrom_.x() - now.x(), 0);
    panFrom_ = now;
    event->accept();
    return;
  }
  if (OnMouseMove && OnMouseMove(event)) return;
  QChartView::mouseMoveEvent(event);
}

void TGfxChart::mouseReleaseEvent(QMouseEvent* event) {
  // QChartView zooms out when the right button is released with its rubber band enabled, so this
  // event must not reach it at the end of a pan.
  if (event->button() == Qt::RightButton) {
    panning_ = false;
    event->accept();
    return;
  }
  if (OnMouseUp && OnMouseUp(event)) return;
  QChartView::mouseReleaseEvent(event);
}

// Window ------------------------------------------------------------------------------

TRavidozizoFrm::TRavidozizoFrm(QWidget* owner, TBgrData& data, TDataImports& imports, TErreurFrm* caution)
    : QDialog(owner), data_(data), imports_(imports), caution_(caution) {
  setObjectName("RavidozizoFrm");
  setWindowTitle("Radiometer data viewer");
  setWindowFlag(Qt::WindowMaximizeButtonHint);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);

  auto* menu = new QMenuBar(this);
  outer->setMenuBar(menu);
  QMenu* file = menu->addMenu("File");
  QAction* open = file->addAction("Open k7x file");
  open->setObjectName("Ouvrir1");
  ReOuvrir = file->addAction("Re-open K7 file");
  ReOuvrir->setObjectName("ReOuvrirlefichierK71");
  QAction* close = file->addAction("Close");
  close->setObjectName("Fermer1");
  QAction* calibration = menu->addAction("Calibration");
  calibration->setObjectName("Calibration1");
  QMenu* help = menu->addMenu("Help");
  QAction* index = help->addAction("Index");
  index->setObjectName("Index1");
  index->setShortcut(QKeySequence(Qt::Key_F1));
  // The action is also added to the window itself, so F1 is not tied to the menu alone.
  addAction(index);
  QAction* about = help->addAction("About ...");
  about->setObjectName("Apropos1");
  connect(open, &QAction::triggered, this, &TRavidozizoFrm::Ouvrir1Click);
  connect(ReOuvrir, &QAction::triggered, this, &TRavidozizoFrm::ReOuvrirlefichierK71Click);
  connect(close, &QAction::triggered, this, &QDialog::close);
  connect(calibration, &QAction::triggered, this, &TRavidozizoFrm::Calibration1Click);
  connect(index, &QAction::triggered, this, &TRavidozizoFrm::Index1Click);
  connect(about, &QAction::triggered, this, &TRavidozizoFrm::Apropos1Click);

  auto* body = new QHBoxLayout;
  outer->addLayout(body, 1);

  PageControl1 = new QTabWidget(this);
  PageControl1->setObjectName("PageControl1");
  body->addWidget(PageControl1, 1);
  TabSheet1 = new QWidget;
  TabSheet1->setObjectName("TabSheet1");
  auto* tableLayout = new QVBoxLayout(TabSheet1);
  StringGrid1 = new QTableWidget(TabSheet1);
  StringGrid1->setObjectName("StringGrid1");
  StringGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  StringGrid1->verticalHeader()->hide();
  StringGrid1->setWordWrap(false);
  StringGrid1->verticalHeader()->setDefaultSectionSize(StringGrid1->fontMetrics().height() + 6);
  tableLayout->addWidget(StringGrid1);
  TabSheet2 = new QWidget;
  TabSheet2->setObjectName("TabSheet2");
  auto* graphLayout = new QVBoxLayout(TabSheet2);
  GfxChart = new TGfxChart(TabSheet2);
  GfxChart->setRenderHint(QPainter::Antialiasing);
  GfxChart->setMinimumSize(420, 300);
  graphLayout->addWidget(GfxChart, 1);
  auto* bottom = new QGridLayout;
  graphLayout->addLayout(bottom);
  auto* label3 = new QLabel("To zoom, us left button on graph", TabSheet2);
  label3->setObjectName("Label3");
  auto* label4 = new QLabel("To slide on time axis, use right button", TabSheet2);
  label4->setObjectName("Label4");
  SpeedButton1 = new QToolButton(TabSheet2);
  SpeedButton1->setObjectName("SpeedButton1");
  SpeedButton1->setText("Erase");
  SpeedButton1->setToolTip("Delete the sequences inside a box drawn with the left button");
  SpeedButton2 = new QToolButton(TabSheet2);
  SpeedButton2->setObjectName("SpeedButton2");
  SpeedButton2->setText("Zoom");
  // Auto-exclusive buttons with the same parent release each other, so exactly one of Erase and
  // Zoom stays pressed.
  for (QToolButton* b : {SpeedButton1, SpeedButton2}) {
    b->setCheckable(true);
    b->setAutoExclusive(true);
  }
  SpeedButton2->setChecked(true);
  RadioButton4 = new QRadioButton("Points", TabSheet2);
  RadioButton4->setObjectName("RadioButton4");
  RadioButton4->setChecked(true);
  RadioButton5 = new QRadioButton("Curves", TabSheet2);
  RadioButton5->setObjectName("RadioButton5");
  // Radio buttons are auto-exclusive too and share their parent with the two tool buttons. Without
  // a group of their own, choosing Curves would release Zoom or Erase.
  auto* serieGroup = new QButtonGroup(this);
  serieGroup->addButton(RadioButton4);
  serieGroup->addButton(RadioButton5);
  Button2 = new QPushButton("Unzoom", TabSheet2);
  Button2->setObjectName("Button2");
  bottom->addWidget(label3, 0, 0);
  bottom->addWidget(label4, 1, 0);
  bottom->addWidget(SpeedButton1, 0, 1, 2, 1);
  bottom->addWidget(SpeedButton2, 0, 2, 2, 1);
  bottom->addWidget(RadioButton4, 0, 3);
  bottom->addWidget(RadioButton5, 1, 3);
  bottom->addWidget(Button2, 0, 4, 2, 1);
  bottom->setColumnStretch(0, 1);
  PageControl1->addTab(TabSheet1, "Table");
  PageControl1->addTab(TabSheet2, "Graph");

  auto* right = new QWidget(this);
  right->setObjectName("RightPannel");
  right->setFixedWidth(190);
  body->addWidget(right);
  auto* side = new QVBoxLayout(right);
  auto* label1 = new QLabel("Positions" + MiddleDot + ":", right);
  label1->setObjectName("Label1");
  CLBPosition = new QListWidget(right);
  CLBPosition->setObjectName("CLBPosition");
  auto* label2 = new QLabel("Filters :", right);
  label2->setObjectName("Label2");
  CLBFiltre = new QListWidget(right);
  CLBFiltre->setObjectName("CLBFiltre");
  RadioButton1 = new QRadioButton("Show source values", right);
  RadioButton1->setObjectName("RadioButton1");
  RadioButton2 = new QRadioButton("Show radiance", right);
  RadioButton2->setObjectName("RadioButton2");
  RadioButton3 = new QRadioButton("Shwo temperature", right);
  RadioButton3->setObjectName("RadioButton3");
  auto* kindGroup = new QButtonGroup(this);
  for (QRadioButton* b : {RadioButton1, RadioButton2, RadioButton3}) kindGroup->addButton(b);
  RadioButton1->setChecked(true);
  CBBlack = new QCheckBox("Show black temperature", right);
  CBBlack->setObjectName("CBBlack");
  // Hidden at first because the view starts with source values; SetChartKind shows the box for
  // temperature only.
  CBBlack->hide();
  CBJulien = new QCheckBox("Use julian date", right);
  CBJulien->setObjectName("CBJulien");
  Button1 = new QPushButton("Export ASCII", right);
  Button1->setObjectName("Button1");
  UndatedLabel = new QLabel(right);
  UndatedLabel->setObjectName("UndatedLabel");
  UndatedLabel->setWordWrap(true);
  UndatedLabel->hide();
  for (QWidget* w : std::initializer_list<QWidget*>{label1, CLBPosition, label2, CLBFiltre, RadioButton1, RadioButton2,
                                                     RadioButton3, CBBlack, CBJulien, Button1, UndatedLabel})
    side->addWidget(w);

  const std::pair<QRadioButton*, ENumChartKind> chartKinds[] = {
      {RadioButton1, ENumChartKind::ViewCN}, {RadioButton2, ENumChartKind::ViewLumi}, {RadioButton3, ENumChartKind::ViewTemp}};
  // Each button's kind is copied into its lambda, since the loop variable is gone when the click
  // comes. clicked is used because setChecked from code does not raise it, so code that resets the
  // choice sets the kind itself.
  for (const auto& [button, kind] : chartKinds)
    connect(button, &QRadioButton::clicked, this, [this, kind = kind] {
      SetChartKind(kind);
      RefreshView();
    });
  const std::pair<QRadioButton*, ENumSerieKind> serieKinds[] = {{RadioButton4, ENumSerieKind::Point},
                                                                {RadioButton5, ENumSerieKind::Ligne}};
  for (const auto& [button, kind] : serieKinds)
    connect(button, &QRadioButton::clicked, this, [this, kind = kind] {
      SetSerieKind(kind);
      RefreshView();
    });
  // itemChanged fires for every check state set by code as well. Without the test on filling_,
  // loading a file would redraw the view once or more for each list entry.
  auto refreshOnCheck = [this](QListWidgetItem*) {
    if (!filling_) RefreshView();
  };
  connect(CLBPosition, &QListWidget::itemChanged, this, refreshOnCheck);
  connect(CLBFiltre, &QListWidget::itemChanged, this, refreshOnCheck);
  connect(CBBlack, &QCheckBox::clicked, this, &TRavidozizoFrm::RefreshView);
  connect(CBJulien, &QCheckBox::clicked, this, &TRavidozizoFrm::RefreshView);
  // Only the visible tab is kept up to date, so the other one has to be built when it is turned
  // to.
  connect(PageControl1, &QTabWidget::currentChanged, this, [this] {
    if (!filling_) RefreshView();
  });
  connect(Button1, &QPushButton::clicked, this, &TRavidozizoFrm::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TRavidozizoFrm::Button2Click);
  connect(SpeedButton1, &QToolButton::clicked, this, &TRavidozizoFrm::SpeedButton1Click);
  connect(SpeedButton2, &QToolButton::clicked, this, &TRavidozizoFrm::SpeedButton2Click);
  // A hook returns true when it has used the event, and the chart view then does nothing more with
  // it.
  GfxChart->OnMouseDown = [this](QMouseEvent* e) { return GfxChartMouseDown(e); };
  GfxChart->OnMouseMove = [this](QMouseEvent* e) { return GfxChartMouseMove(e); };
  GfxChart->OnMouseUp = [this](QMouseEvent* e) { return GfxChartMouseUp(e); };
  Overlay = new TChartOverlay(GfxChart);
  band_ = std::make_unique<TRubberBand>(Overlay);

  // Both questions are held in function members, and callers take an empty path as a cancelled
  // dialog.
  AskDataFile = [this] {
    return PathFromQ(QFileDialog::getOpenFileName(this, "Open", QString(), "File K7 xml (*.k7x)"));
  };
  AskExportFile = [this](const std::string& proposed, bool confirm) {
    return PathFromQ(QFileDialog::getSaveFileName(this, "Export ASCII", PathToQ(proposed), QString(), nullptr,
                                                  confirm ? QFileDialog::Options() : QFileDialog::DontConfirmOverwrite));
  };
  // Called as if clicked, so that EraseMode, the pressed button and the chart's rubber band agree
  // from the start.
  SpeedButton2Click();
  ReOuvrir->setEnabled(false);
  resize(980, 640);
  // The caution window stays usable beside this modal window only as its child; it goes
  // back to its owner when the window goes.
  if (caution_) caution_->setParent(this, caution_->windowFlags() | Qt::Dialog);
}

TRavidozizoFrm::~TRavidozizoFrm() {
  // The band draws on Overlay, a child widget that the base class destructor deletes, so the band
  // goes first.
  band_.reset();
  // As a child the caution window would be deleted together with this one. Its flags are passed
  // again because setParent replaces them.
  if (caution_) caution_->setParent(nullptr, caution_->windowFlags() | Qt::Dialog);
}

// Loading -------------------------------------------------------------------------------

void TRavidozizoFrm::LoadInitialData() {
  // Takes the data the host holds in memory, or asks for a file when there is none. Loaded and
  // DataFileName are set only after a load that succeeded and filled the lists.
  ChartTitle.clear();
  XAxisTitle.clear();
  YAxisTitle.clear();
  Loaded = false;
  if (const TK7File* k7 = HostK7File()) {
    if (LoadDataSet("") == ImportOk) {
      FillFilterAndPositionLists();
      Loaded = true;
      DataFileName = k7->FileName;
    }
  } else {
    ShowWarning("No data in memory");
    // A file that fails to load brings the question back; only a good file or an empty path ends
    // the loop.
    for (;;) {
      const std::string path = AskDataFile();
      if (path.empty()) break;
      if (LoadDataSet(path) == ImportOk) {
        FillFilterAndPositionLists();
        Loaded = true;
        DataFileName = path;
        break;
      }
    }
    if (!Loaded) ShowWarning("No data in memory. Please load a data file to use plugin");
  }
  // Re-open leads back to the host's data. At this point that data has just been tried, or there
  // is none, so the command has nothing to offer.
  ReOuvrir->setEnabled(false);
}

// The common path of all loads: it drops the cautions of the previous data, loads, and reports how
// many records were left out for want of a date. Refreshing the lists and the view is left to the
// caller.
int32_t TRavidozizoFrm::LoadDataSet(const std::string& path) {
  if (caution_) caution_->ClearMessages();
  // The qualifier is needed: inside this method the bare name would find the method itself and not
  // the function of the namespace.
  const int32_t status = zplug::LoadDataSet(data_, imports_, path, HostK7File(), HostStaParams());
  const int undated = data_.Undated;
  UndatedLabel->setText(undated == 1 ? QString("1 record without a valid date left out")
                                     : QString("%1 records without a valid date left out").arg(undated));
  // With no undated record the label is hidden, so the text for 0 is never seen.
  UndatedLabel->setVisible(undated > 0);
  return status;
}

void TRavidozizoFrm::Ouvrir1Click() {
  Loaded = false;
  for (;;) {
    const std::string path = AskDataFile();
    if (path.empty()) break;
    // The lists are emptied before the load. With no entries SequenceShown and FilterShown answer
    // false for everything, so nothing is drawn if the load fails.
    filling_ = true;
    CLBPosition->clear();
    CLBFiltre->clear();
    filling_ = false;
    if (LoadDataSet(path) == ImportOk) {
      FillFilterAndPositionLists();
      Loaded = true;
      DataFileName = path;
      // The view now shows a chosen file, so Re-open makes sense as soon as the host has data of
      // its own to return to.
      ReOuvrir->setEnabled(HostK7File() != nullptr);
      break;
    }
  }
  // A load that failed emptied the data set: the views show it empty.
  if (!Loaded) RefreshView();
}

void TRavidozizoFrm::ReOuvrirlefichierK71Click() {
  const TK7File* k7 = HostK7File();
  if (!k7) return;
  filling_ = true;
  CLBPosition->clear();
  CLBFiltre->clear();
  filling_ = false;
  if (LoadDataSet("") == ImportOk) {
    FillFilterAndPositionLists();
    Loaded = true;
    DataFileName = k7->FileName;
    // The host's data is on screen again, so there is nothing left to re-open.
    ReOuvrir->setEnabled(false);
  } else {
    RefreshView();
  }
}

void TRavidozizoFrm::FillFilterAndPositionLists() {
  // Held until all lists, buttons and the tab are set, so that the single RefreshView at the end
  // replaces a redraw for each change.
  filling_ = true;
  CLBPosition->clear();
  std::vector<QString> positions;
  for (const auto& s : data_.Sequences) {
    const QString text = QString::number(s->Position);
    if (std::find(positions.begin(), positions.end(), text) == positions.end()) positions.push_back(text);
  }
  // Positions are sorted as text, so 10 stands before 2. DrawGfx takes its curves in this same
  // order.
  std::sort(positions.begin(), positions.end());
  for (const QString& text : positions) {
    auto* item = new QListWidgetItem(text, CLBPosition);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    // Only position 0 starts checked. Data without a position 0 therefore opens with an empty view
    // until the user checks another one.
    item->setCheckState(text == "0" ? Qt::Checked : Qt::Unchecked);
  }
  CLBFiltre->clear();
  for (const auto& f : data_.Filters) {
    auto* item = new QListWidgetItem(ColorIcon(f->Color), ToQString(f->GetName()), CLBFiltre);
    // FilterShown finds the entry by this number and not by its displayed name.
    item->setData(Qt::UserRole, f->Number());
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Checked);
  }
  // Radiance and temperature are offered only with calibrations. The view is put back to source
  // values below in either case, which need none.
  const bool calibrated = !data_.Calibrations.empty();
  if (!calibrated) ShowWarning(CalibrationMissing);
  SetViewChoicesEnabled(calibrated);
  SpeedButton2Click();
  RadioButton1->setChecked(true);
  SetChartKind(ENumChartKind::ViewCN);
  SetSerieKind(ENumSerieKind::Point);
  RadioButton4->setChecked(true);
  PageControl1->setCurrentWidget(TabSheet2);
  filling_ = false;
  RefreshView();
}

void TRavidozizoFrm::SetViewChoicesEnabled(bool enabled) {
  RadioButton2->setEnabled(enabled);
  RadioButton3->setEnabled(enabled);
}

// Views ---------------------------------------------------------------------------------

void TRavidozizoFrm::SetChartKind(ENumChartKind kind) {
  // Sets the kind and its titles but draws nothing; the caller follows with RefreshView. DrawGfx
  // reads the titles when it builds the chart.
  ChartKind = kind;
  switch (kind) {
    case ENumChartKind::ViewCN:
      ChartTitle = YAxisTitle = "Digital Count";
      break;
    case ENumChartKind::ViewLumi:
      ChartTitle = YAxisTitle = "Radiance";
      break;
    case ENumChartKind::ViewTemp:
      ChartTitle = YAxisTitle = "Temperature";
      break;
  }
  XAxisTitle = TimeTitle;
  // Hiding the box does not uncheck it, which is why both views test the kind as well as the check
  // mark before they show the black temperature.
  CBBlack->setVisible(kind == ENumChartKind::ViewTemp);
}

void TRavidozizoFrm::SetSerieKind(ENumSerieKind kind) { SerieKind = kind; }

bool TRavidozizoFrm::TableActive() const { return PageControl1->currentWidget() == TabSheet1; }

void TRavidozizoFrm::RefreshView() {
  if (TableActive())
    FillTable();
  else
    DrawGfx();
}

bool TRavidozizoFrm::SequenceShown(const TCNSerie& serie) const {
  // The position is turned into text exactly as when the list was filled, so the two can be
  // compared. A position that is not in the list counts as not shown.
  const QString text = QString::number(serie.Position);
  for (int i = 0; i < CLBPosition->count(); ++i)
    if (CLBPosition->item(i)->text() == text) return CLBPosition->item(i)->checkState() == Qt::Checked;
  return false;
}

bool TRavidozizoFrm::FilterShown(int number) const {
  for (int i = 0; i < CLBFiltre->count(); ++i)
    if (CLBFiltre->item(i)->data(Qt::UserRole).toInt() == number) return CLBFiltre->item(i)->checkState() == Qt::Checked;
  return false;
}

// The value of one measurement in the chosen kind, or nothing when there is none to show. It is
// the single source for the table, the chart and the erase box, so a box selects by the same
// values that are drawn.
std::optional<double> TRavidozizoFrm::ViewValue(const TCN& cn, bool forChart) {
  switch (ChartKind) {
    case ENumChartKind::ViewCN:
      return std::isfinite(cn.CN) ? std::optional<double>(cn.CN) : std::nullopt;
    case ENumChartKind::ViewLumi:
      // Written as a negation so that a count that is not a number is left out along with zero and
      // negative ones. The table passes false and leaves such counts to the computation.
      if (forChart && !(cn.CN > 0)) return std::nullopt;
      return data_.ComputeRadiance(cn);
    case ENumChartKind::ViewTemp:
      if (forChart && !(cn.CN > 0)) return std::nullopt;
      return data_.ComputeTemperature(cn);
  }
  return std::nullopt;
}

std::string TRavidozizoFrm::FormatValue3(double value) {
  return std::isfinite(value) ? FormatFixed(value, 15, 3) : std::string();
}

// Each view clears the cautions when it starts and calls this when it ends, so the window holds
// the lines of the latest pass only.
void TRavidozizoFrm::ShowCautions() {
  if (caution_ && caution_->HasMessages()) caution_->ShowMessages();
}

// Rebuilds the table in two passes over the sequences: the first collects the times to number the
// rows, the second writes the cells. Button1Click also calls it to have a grid to export.
void TRavidozizoFrm::FillTable() {
  if (caution_) caution_->ClearMessages();
  const TReferenceScope references(data_);
  StringGrid1->clear();
  // Rows: the distinct acquisition times of the shown sequences, ascending, keyed by the
  // time value itself (two times that read alike keep their own rows).
  std::map<double, int> rows;
  for (const auto& s : data_.Sequences)
    if (SequenceShown(*s)) rows.emplace(s->AcqTime, 0);
  // The map walks its keys in ascending order, so counting along gives the rows: times 10.5, 10.2
  // and 10.5 again give row 0 for 10.2 and row 1 for 10.5.
  int r = 0;
  for (auto& [time, row] : rows) row = r++;

  const bool black = CBBlack->isChecked() && ChartKind == ENumChartKind::ViewTemp;
  QStringList headers{"Date/Hour", "Pos."};
  if (black) headers << "Black";
  // A filter's column is the number of titles before its own is added: the first filter gets
  // column 2, or 3 when Black is shown. A second filter with the same number gets no column.
  std::map<int, int> filterColumn;
  for (const auto& f : data_.Filters)
    if (FilterShown(f->Number()) && !filterColumn.count(f->Number())) {
      filterColumn[f->Number()] = static_cast<int>(headers.size());
      headers << ToQString(f->GetName());
    }
  StringGrid1->setColumnCount(static_cast<int>(headers.size()));
  StringGrid1->setRowCount(static_cast<int>(rows.size()));
  StringGrid1->setHorizontalHeaderLabels(headers);
  auto set = [this](int row, int col, const std::string& text) {
    StringGrid1->setItem(row, col, new QTableWidgetItem(ToQString(text)));
  };
  for (const auto& [time, row] : rows)
    set(row, 0, CBJulien->isChecked() ? FormatGeneral(JulianDay(time)) : DateTimeText(time));

  for (const auto& s : data_.Sequences) {
    if (!SequenceShown(*s)) continue;
    // The time is sure to be in the map, since the same SequenceShown test filled it. Sequences
    // with the same time but different positions share a row, and the later one replaces the
    // position and the values both have.
    const int row = rows[s->AcqTime];
    set(row, 1, std::to_string(s->Position));
    for (const auto& cn : s->Items) {
      const auto column = filterColumn.find(cn->FilterNumber);
      if (column == filterColumn.end()) continue;
      const auto value = ViewValue(*cn, false);
      std::string text;
      // Counts keep their general form, while radiance and temperature get three decimals. A
      // missing value gives an empty cell.
      if (value) text = ChartKind == ENumChartKind::ViewCN ? FormatGeneral(*value) : FormatValue3(*value);
      set(row, column->second, text);
    }
    // Column 2 is fixed because Black is added straight after the first two titles. A sequence
    // without its own black temperature stays empty here, whereas the chart draws the nearest one.
    if (black) set(row, 2, s->BlackTemp == NoValue ? std::string() : FormatValue3(s->BlackTemp));
    // Lowered after each sequence, so that the next pass over the data starts with the mark
    // cleared.
    s->Cautioned = false;
  }
  // The widths of the original grid (110, 30 and 50 pixels) at least, wider where the
  // desktop's font needs it.
  StringGrid1->resizeColumnsToContents();
  for (int c = 0; c < StringGrid1->columnCount(); ++c)
    StringGrid1->setColumnWidth(c, std::max(StringGrid1->columnWidth(c), c == 0 ? 110 : c == 1 ? 30 : 50));
  ShowCautions();
}

void TRavidozizoFrm::DrawGfx() {
  // A new chart is built for every drawing, so a zoom or pan made by the user is lost with the old
  // one.
  QChart* chart = new QChart;
  chart->setTitle(ToQString(ChartTitle));
  chart->legend()->setVisible(true);
  chart->legend()->setAlignment(Qt::AlignBottom);
  if (caution_) caution_->ClearMessages();
  const TReferenceScope references(data_);

  auto* timeAxis = new TChartTimeAxis("dd/mm hh:nn");
  timeAxis->setTitleText(TimeTitle);
  auto* valueAxis = new QValueAxis;
  valueAxis->setTitleText(ToQString(YAxisTitle));
  chart->addAxis(timeAxis, Qt::AlignBottom);
  chart->addAxis(valueAxis, Qt::AlignLeft);

  // Positions in the order of their list, for one curve per position.
  std::vector<int> positions;
  for (int i = 0; i < CLBPosition->count(); ++i) positions.push_back(CLBPosition->item(i)->text().toInt());
  // For an unknown position this is the size of the list, which the bounds test before appending
  // to a curve turns away.
  const auto positionIndex = [&](int position) {
    return static_cast<int>(std::find(positions.begin(), positions.end(), position) - positions.begin());
  };

  struct TFilterSeries {
    QScatterSeries* points = nullptr;
    std::vector<QLineSeries*> lines;
  };
  std::map<int, TFilterSeries> byFilter;
  std::vector<QXYSeries*> all;
  for (const auto& f : data_.Filters) {
    if (!FilterShown(f->Number()) || byFilter.count(f->Number())) continue;
    TFilterSeries& fs = byFilter[f->Number()];
    const QColor color = ColorOf(f->Color);
    const QString name = ToQString(f->GetName());
    if (SerieKind == ENumSerieKind::Point) {
      fs.points = new QScatterSeries;
      fs.points->setName(name);
      CrossMarkers(fs.points, color);
      all.push_back(fs.points);
    } else {
      // One curve per position keeps a line from joining points measured at different positions.
      // Unchecked positions get a curve too, which stays empty, so that the index of a curve is
      // always that of its position in the list.
      for (size_t p = 0; p < positions.size(); ++p) {
        auto* line = new QLineSeries;
        line->setName(name);
        line->setColor(color);
        line->setPointsVisible(true);
        fs.lines.push_back(line);
        all.push_back(line);
      }
    }
  }
  const bool black = CBBlack->isChecked() && ChartKind == ENumChartKind::ViewTemp;
  QXYSeries* blackSeries = nullptr;
  if (black) {
    const QColor grey(102, 102, 102);
    if (SerieKind == ENumSerieKind::Point) {
      auto* s = new QScatterSeries;
      CrossMarkers(s, grey);
      blackSeries = s;
    } else {
      auto* s = new QLineSeries;
      s->setColor(grey);
      s->setPointsVisible(true);
      blackSeries = s;
    }
    blackSeries->setName("Black");
    all.push_back(blackSeries);
  }

  std::optional<double> smallest, largest;
  std::optional<double> firstTime, lastTime;
  // Widens the value and time ranges with each drawn point. They stay empty when nothing is drawn,
  // and the axes then use default ranges.
  auto track = [&](double time, double value) {
    smallest = smallest ? std::min(*smallest, value) : value;
    largest = largest ? std::max(*largest, value) : value;
    firstTime = firstTime ? std::min(*firstTime, time) : time;
    lastTime = lastTime ? std::max(*lastTime, time) : time;
  };
  for (const auto& s : data_.Sequences) {
    if (!SequenceShown(*s)) continue;
    const qreal x = ChartTime(s->AcqTime);
    for (const auto& cn : s->Items) {
      const auto it = byFilter.find(cn->FilterNumber);
      if (it == byFilter.end()) continue;
      const auto value = ViewValue(*cn, true);
      // A missing value adds no point, so in curve mode the line runs straight from the point
      // before to the one after.
      if (!value) continue;
      if (it->second.points) {
        it->second.points->append(x, *value);
      } else {
        const int index = positionIndex(s->Position);
        if (index < static_cast<int>(it->second.lines.size())) it->second.lines[static_cast<size_t>(index)]->append(x, *value);
      }
      track(s->AcqTime, *value);
    }
    if (blackSeries) {
      float temperature = s->BlackTemp;
      // A sequence without a black temperature borrows the nearest one. That search can come back
      // with NoValue as well, hence the second test before the point is added.
      if (temperature == NoValue) temperature = data_.NearestBlackTemp(*s).Value;
      if (temperature != NoValue && std::isfinite(temperature)) {
        blackSeries->append(x, temperature);
        track(s->AcqTime, temperature);
      }
    }
    s->Cautioned = false;
  }

  // Qt Charts attaches an axis only to a series that already belongs to the chart, so the series
  // is added first.
  for (QXYSeries* series : all) {
    chart->addSeries(series);
    series->attachAxis(timeAxis);
    series->attachAxis(valueAxis);
  }
  // In curve mode only the first curve of a filter is in the legend.
  for (const auto& [number, fs] : byFilter)
    for (size_t i = 1; i < fs.lines.size(); ++i)
      for (QLegendMarker* marker : chart->legend()->markers(fs.lines[i])) marker->setVisible(false);

  // The range is at least 2 wide, plus a tenth. Values from 20 to 20.5 have span 0.5, raised to 2
  // around 20.25, which gives 19.15 to 21.35. With no points, 0 to 10 becomes -0.5 to 10.5.
  const double low = smallest.value_or(0), high = largest.value_or(10);
  const double span = std::max(high - low, 2.0);
  const double centre = (low + high) / 2;
  AxisMin = centre - 0.55 * span;
  AxisMax = centre + 0.55 * span;
  valueAxis->setRange(AxisMin, AxisMax);
  const double from = firstTime.value_or(std::trunc(Clock().NowLocal()));
  const double to = lastTime.value_or(from + 1);
  // Times are in days, so 1/1440 is one minute. Ten hours of data get 12 minutes on each side; a
  // single time gets one minute, which keeps the axis from having no length.
  const double margin = std::max((to - from) * 0.02, 1.0 / 1440);
  timeAxis->SetTimeRange(from - margin, to + margin);

  // Qt Charts makes one item per point of a point series, and each joins the series' group
  // at a cost that grows with the group while the group is in a scene. So the new chart is
  // laid out at the view's size (its items made) before it enters the view's scene.
  chart->resize(GfxChart->size());
  // setChart takes ownership of the new chart and gives up the old one, which must be deleted here
  // once it has been replaced.
  QChart* old = GfxChart->chart();
  GfxChart->setChart(chart);
  delete old;
  ShowCautions();
}

// Zoom and deletion ---------------------------------------------------------------------

void TRavidozizoFrm::Button2Click() {
  if (GfxChart->chart()) GfxChart->chart()->zoomReset();
}

void TRavidozizoFrm::SpeedButton1Click() {
  EraseMode = true;
  SpeedButton1->setChecked(true);
  // The chart's own rubber band is switched off, so that a left drag draws the erase box and does
  // not zoom.
  GfxChart->setRubberBand(QChartView::NoRubberBand);
}

void TRavidozizoFrm::SpeedButton2Click() {
  EraseMode = false;
  SpeedButton2->setChecked(true);
  GfxChart->setRubberBand(QChartView::RectangleRubberBand);
}

bool TRavidozizoFrm::GfxChartMouseDown(QMouseEvent* event) {
  // False passes the event on to QChartView, which is how zooming still works outside erase mode.
  if (!EraseMode || event->button() != Qt::LeftButton) return false;
  StartX = static_cast<int>(event->position().x());
  StartY = static_cast<int>(event->position().y());
  Dragging = true;
  band_->Start(StartX, StartY);
  return true;
}

bool TRavidozizoFrm::GfxChartMouseMove(QMouseEvent* event) {
  if (!EraseMode || !Dragging) return false;
  band_->MoveTo(static_cast<int>(event->position().x()), static_cast<int>(event->position().y()));
  return true;
}

bool TRavidozizoFrm::GfxChartMouseUp(QMouseEvent* event) {
  if (!EraseMode || !Dragging || event->button() != Qt::LeftButton) return false;
  // The drag is ended before the early return below, so a chart without series does not leave it
  // open.
  Dragging = false;
  band_->Finish();
  QChart* chart = GfxChart->chart();
  // The corners become values through the first series; with no series there is nothing
  // on the chart to delete.
  if (!chart || chart->series().isEmpty()) return true;
  QAbstractSeries* first = chart->series().first();
  // Goes from view pixels to the scene, to the chart and then to axis values. All series share the
  // same two axes, so the first one serves for all.
  auto toValue = [&](QPointF viewPoint) {
    return chart->mapToValue(chart->mapFromScene(GfxChart->mapToScene(viewPoint.toPoint())), first);
  };
  const QPointF a = toValue(QPointF(StartX, StartY));
  const QPointF b = toValue(event->position());
  // The corners are put in order because the box may be drawn in any direction; pixels also count
  // downwards while values grow upwards.
  const double t1 = FromChartTime(std::min(a.x(), b.x())), t2 = FromChartTime(std::max(a.x(), b.x()));
  DeleteValuesInRect(t1, t2, std::min(a.y(), b.y()), std::max(a.y(), b.y()));
  DrawGfx();
  return true;
}

void TRavidozizoFrm::DeleteValuesInRect(double timeFrom, double timeTo, double valueFrom, double valueTo) {
  // One shown value inside the box, edges included, dooms its whole sequence, with the values of
  // hidden filters. Black temperatures are not tested. The sequences are first collected and only
  // then deleted, since deleting while walking data_.Sequences would upset the loop.
  std::vector<const TCNSerie*> doomed;
  std::optional<TReferenceScope> references(std::in_place, data_);
  for (const auto& s : data_.Sequences) {
    if (!SequenceShown(*s)) continue;
    if (s->AcqTime < timeFrom || s->AcqTime > timeTo) {
      s->Cautioned = false;
      continue;
    }
    for (const auto& cn : s->Items) {
      if (!FilterShown(cn->FilterNumber)) continue;
      const auto value = ViewValue(*cn, true);
      if (value && *value >= valueFrom && *value <= valueTo) {
        doomed.push_back(s.get());
        // Leaving at the first match also keeps a sequence from entering the list twice and being
        // deleted twice.
        break;
      }
    }
    s->Cautioned = false;
  }
  // The scope is held in an optional so that it can be ended here, before any sequence is removed.
  references.reset();
  for (const TCNSerie* s : doomed) data_.DeleteSequence(s);
}

// Commands ----------------------------------------------------------------------------

void TRavidozizoFrm::Button1Click() {
  std::string proposed = DataFileName;
  proposed = proposed.substr(0, proposed.size() >= 2 ? proposed.size() - 2 : 0) + "txt";
  const std::string path = AskExportFile(proposed, ConfirmWrite());
  if (path.empty()) return;
  // The export reads the grid, which is up to date only while the table tab is active. From the
  // graph it is filled now with the current choices.
  if (!TableActive()) FillTable();
  const std::string separator = HostListSeparator();
  std::string text;
  for (int c = 0; c < StringGrid1->columnCount(); ++c) {
    const QTableWidgetItem* header = StringGrid1->horizontalHeaderItem(c);
    // The separator follows every cell, the last one included, so each line ends with it before
    // the line break.
    text += (header ? FromQString(header->text()) : std::string()) + separator;
  }
  text += "\r\n";
  for (int r = 0; r < StringGrid1->rowCount(); ++r) {
    for (int c = 0; c < StringGrid1->columnCount(); ++c) {
      const QTableWidgetItem* item = StringGrid1->item(r, c);
      text += (item ? FromQString(item->text()) : std::string()) + separator;
    }
    text += "\r\n";
  }
  std::string error;
  if (!WriteFileAtomic(path, text, &error)) {
    ShowWarning("The export could not be written:\n" + error);
    return;
  }
  ShowInfo("Export succeeded");
}

void TRavidozizoFrm::Calibration1Click() {
  TfCalibration dialog(this, data_);
  // The dialog edits data_ directly and blocks until it is closed, so the view is then computed
  // again with whatever calibrations are left.
  dialog.exec();
  if (!data_.Calibrations.empty()) {
    SetViewChoicesEnabled(true);
  } else {
    ShowWarning(CalibrationMissing);
    SetViewChoicesEnabled(false);
    // With the last calibration gone, the view has to leave radiance or temperature. setChecked
    // raises no clicked signal, so the kind is set explicitly.
    RadioButton1->setChecked(true);
    SetChartKind(ENumChartKind::ViewCN);
  }
  RefreshView();
}

void TRavidozizoFrm::Index1Click() {
  // The help page lies beside the module (or beside the program).
  std::string page = ExtractFilePath(PlugInFileName()) + "RAVIDOZIZO.html";
  if (!FileExists(page)) page = ProgramDir() + "PlugIns/RAVIDOZIZO.html";
  if (!FileExists(page)) {
    ShowWarning("The help file cannot be found: RAVIDOZIZO.html");
    return;
  }
  auto* viewer = new QDialog(this);
  viewer->setObjectName("OneTopic");
  viewer->setWindowTitle("Radiometer help");
  // show() returns at once and the viewer outlives this call, so it is made on the heap and
  // deletes itself when closed.
  viewer->setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(viewer);
  auto* browser = new QTextBrowser(viewer);
  browser->setSource(QUrl::fromLocalFile(PathToQ(page)));
  layout->addWidget(browser);
  viewer->resize(640, 520);
  viewer->show();
}

void TRavidozizoFrm::Apropos1Click() {
  TAboutBox about(this, "Radiometer", "Version 1.2");
  about.exec();
}

}  // namespace zplug
