/*
 * Runs the calibration window: it draws the data set as one of three charts, lets the user zoom or
 * delete points, and edits and saves the coefficients of each calibration date. DrawGfx is the
 * hub: it rebuilds LastView, makes the chart series from it and, in the Langley view with the fit
 * switched on, has ComputeBgrLines write the fitted counts into the grid. DataSeries and
 * LastView.Series go by the same index, and hovering, deletion and the coordinate display rely on
 * it. Grid counts reach Calibrations, and then the file, through SaveBgrResultBtnClick.
 */
#include "HolbrinDlg.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScatterSeries>
#include <QStyle>
#include <QTableWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <limits>

#include "About.h"
#include "AtomicFile.h"
#include "ChoixDateDlg.h"
#include "FilterEditDlg.h"
#include "IniFiles.h"
#include "QtPlatform.h"
#include "SitePropsDlg.h"
#include "UCanvasWork.h"
#include "UChartTime.h"
#include "UHolbrinStatus.h"
#include "UK7File.h"
#include "UNumbers.h"
#include "UPlugInEntry.h"
#include "UPlugUtils.h"
#include "USite.h"
#include "UStoreWrites.h"
#include "UUtils.h"
#include "ViewCoordDlg.h"

// A hook that returns true has used up the event; otherwise, or without a hook, the chart view
// handles it, which is what makes its own rubber-band zoom work.
void TGfxChartView::mousePressEvent(QMouseEvent* event) {
  if (!(OnMouseDown && OnMouseDown(event))) QChartView::mousePressEvent(event);
}

void TGfxChartView::mouseMoveEvent(QMouseEvent* event) {
  if (!(OnMouseMove && OnMouseMove(event))) QChartView::mouseMoveEvent(event);
}

void TGfxChartView::mouseReleaseEvent(QMouseEvent* event) {
  if (!(OnMouseUp && OnMouseUp(event))) QChartView::mouseReleaseEvent(event);
}

namespace {

// The cross drawn for each measurement, in the series' colour.
QImage CrossMarker(const QColor& color) {
  // The image has the size that DrawGfx gives to setMarkerSize; change both together.
  QImage image(9, 9, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setPen(QPen(color, 1.5));
  p.drawLine(1, 1, 7, 7);
  p.drawLine(1, 7, 7, 1);
  return image;
}

// Collects the extent of the points of one axis. It starts reversed, Min above Max, so the first
// value sets both ends and Empty needs no flag.
struct TRange {
  double Min = std::numeric_limits<double>::max();
  double Max = std::numeric_limits<double>::lowest();
  void Add(double v) {
    Min = std::min(Min, v);
    Max = std::max(Max, v);
  }
  bool Empty() const { return Min > Max; }
  // A little room around the points; a single value gets a unit around it.
  void Apply(QAbstractAxis* axis, double unit) const {
    // Margins are 5% on each side: 0 to 100 shows as -5 to 105. A lone value 7 with unit 1 shows
    // as 6 to 8, and an empty range as -0.05 to 1.05.
    double lo = Empty() ? 0 : Min, hi = Empty() ? 1 : Max;
    const double margin = hi > lo ? (hi - lo) * 0.05 : unit;
    axis->setRange(lo - margin, hi + margin);
  }
};

// A date of the list shows its key and keeps it as the file holds it: the date chosen is
// found by that key, whatever bytes the text shown is made of.
constexpr int kDateKeyRole = Qt::UserRole;  // where addItem keeps its data

void AddDateItem(QComboBox* list, const std::string& dateKey) {
  list->addItem(TextToQ(dateKey), QByteArray::fromStdString(dateKey));
}

}  // namespace

// Order matters here: the widgets come first, then the chart kind, the grid rows and the
// calibrations, and the first DrawGfx once equal times are spread. The coordinate window is made
// last, so code that runs earlier finds ViewCoordFrm null.
THolbrinFrm::THolbrinFrm(QWidget* owner, const THolbrinRun& run) : QDialog(owner), Data(*run.Data), Run(run) {
  setObjectName("HolbrinFrm");
  setWindowTitle("Bouguer-Langley calibration");
  setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
  resize(980, 640);
  StatusConfig = std::make_unique<holbrin::TStatusConfig>(holbrin::PlugInKey);
  // Both choosers are function members, and the handlers that use them treat an unset one as a
  // cancelled dialog.
  ChooseDate = [this] {
    TChoixDateFrm dialog(this);
    return dialog.Execute();
  };
  ChooseExportFile = [this](const std::string& defaultName) {
    QFileDialog::Options options;
    if (!Run.ConfirmWrite) options |= QFileDialog::DontConfirmOverwrite;
    const QString name = QFileDialog::getSaveFileName(this, QString(), PathToQ(defaultName),
                                                      "Text files (*.txt);;All files (*)", nullptr, options);
    std::string file = PathFromQ(name);
    // A name typed without an extension gets one: "data" becomes "data.txt". The empty name of a
    // cancelled dialog stays empty, which tells the caller to stop.
    if (!file.empty() && ExtractFileExt(ExtractFileName(file)).empty()) file += ".txt";
    return file;
  };
  BuildLayout();
  // The window opens in zoom mode: dragging on the chart zooms.
  ZoomValuesBtnClick();

  ShowSiteProps();
  SetChartKind(ViewCN);
  ShowNbTotalCN();

  // The grid: one row per filter of the data set.
  StringGrid1->setRowCount(Data.Filters.Count());
  for (int i = 0; i < Data.Filters.Count(); ++i) {
    StringGrid1->setItem(i, 0, new QTableWidgetItem(QString::number(Data.Filters[i]->Def->Number)));
    StringGrid1->setItem(i, 1, new QTableWidgetItem(ToQString(Data.Filters[i]->Name())));
    // Count and determination cells get an empty item now, because the code that fills them later
    // calls setText on the item without testing for null.
    StringGrid1->setItem(i, 2, new QTableWidgetItem());
    StringGrid1->setItem(i, 3, new QTableWidgetItem());
  }

  // The site's calibration file.
  if (auto folder = zplug::CalibrationFolder(Run.K7)) {
    // The name is kept even when the folder is refused: saving checks the folder again and may
    // then use it. Without a folder it stays empty, and saving stops on that.
    CalFileName = CalibrationFileName(*folder, Data.Site->Number);
    if (const std::string refusal = zplug::CalibrationFolderRefusal(*folder); !refusal.empty()) {
      ShowWarning(refusal);
      CalFileRefused = true;
    } else {
      // A failed read is remembered, so that a save can't replace a file whose dates are not in
      // the list.
      CalFileUnread = !LoadCalibrations(CalFileName, Calibrations);
      if (CalFileUnread) ShowWarning("Unable to read the file " + CalFileName);
    }
  }
  for (const TCalibr& c : Calibrations) AddDateItem(CBAnnee, c.DateKey);
  UpdateGridEnabled();
  if (!Calibrations.empty()) {
    // The last date of the file is selected. setCurrentIndex does not emit activated, so the grid
    // has to be filled by an explicit call.
    CBAnnee->setCurrentIndex(CBAnnee->count() - 1);
    CBAnneeChange();
  }

  // Measurements of one series that share a time are drawn apart.
  SpreadEqualTimes(Data);
  DrawGfx();

  ReadToolBarSettings();
  StatusConfig->LoadFormPlacement(this, "HolbrinFrm");
  ViewCoordFrm = new TViewCoordFrm(this);
  // The window can also be closed by itself; the hook then takes the tick off the menu entry.
  ViewCoordFrm->OnHide = [this] { SeeCoordWindowsMnu->setChecked(false); };
}

THolbrinFrm::~THolbrinFrm() {
  // The window goes whatever its store does: each value is tried on its own, and a store that
  // cannot be written is said without holding anything back.
  std::string failure =
      WriteEach({[this] { StatusConfig->WriteBool("SeeViewCoord", ViewCoordFrm && ViewCoordFrm->isVisible()); },
                 [this] { StatusConfig->SaveFormPlacement(this, "HolbrinFrm"); }});
  if (ViewCoordFrm) {
    // The hook is cleared first, so that the hiding which comes with the deletion does not call
    // back into this window. The visibility was stored above, while the coordinate window still
    // existed.
    ViewCoordFrm->OnHide = nullptr;
    delete ViewCoordFrm;
    ViewCoordFrm = nullptr;
  }
  const std::string toolBar = WriteEach({[this] { WriteToolBarSettings(); }});
  // One notice at most: the first failure is kept, and one from the tool bar is told only when the
  // earlier writes went well.
  if (failure.empty()) failure = toolBar;
  if (!failure.empty()) Notifier().Notice("The Langley window's state could not be stored (" + failure + ").");
}

// Creates the widgets and connects them, without reading the data set. Menu entries and tool bar
// buttons share the same handlers, so a command behaves alike from both.
void THolbrinFrm::BuildLayout() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);

  // Menu.
  auto* menuBar = new QMenuBar(this);
  QMenu* file = menuBar->addMenu("&File");
  CloseMnu = file->addAction("&Close", this, &THolbrinFrm::CloseMnuClick);
  QMenu* graphic = menuBar->addMenu("&Graphic");
  CNViewMnu = graphic->addAction("&Digital Count", this, &THolbrinFrm::CNViewMnuClick);
  TripletViewMnu = graphic->addAction("Triplets", this, &THolbrinFrm::BgrTripletViewBtnClick);
  BgrLinesViewMnu = graphic->addAction("&Bouguer-Langley plots", this, &THolbrinFrm::BgrLinesViewMnuClick);
  for (QAction* a : {CNViewMnu, TripletViewMnu, BgrLinesViewMnu}) a->setCheckable(true);
  graphic->addSeparator();
  SeeCoordWindowsMnu = graphic->addAction("See the coordinates", this, &THolbrinFrm::SeeCoordWindowsMnuClick);
  SeeCoordWindowsMnu->setCheckable(true);
  graphic->addSeparator();
  PrintGfxMnu = graphic->addAction("&Print...", this, &THolbrinFrm::PrintGfxMnuClick);
  CopyGfxMnu = graphic->addAction("&Copy to Clipboard", this, &THolbrinFrm::CopyGfxMnuClick);
  ExportGfxASCIIVal = graphic->addAction("&Export values to ASCII...", this, &THolbrinFrm::ExportGfxASCIIValClick);
  QMenu* instrument = menuBar->addMenu("&Instrument");
  FiltersEditMnu = instrument->addAction("&Filters edition...", this, &THolbrinFrm::FiltersEditMnuClick);
  SitePosMnu = instrument->addAction("&Site position", this, &THolbrinFrm::SitePosMnuClick);
  QMenu* help = menuBar->addMenu("&Help");
  AboutMnu = help->addAction("&About...", this, &THolbrinFrm::AboutMnuClick);
  CNViewMnu->setObjectName("CNViewMnu");
  TripletViewMnu->setObjectName("TripletViewMnu");
  BgrLinesViewMnu->setObjectName("BgrLinesViewMnu");
  SeeCoordWindowsMnu->setObjectName("SeeCoordWindowsMnu");
  outer->setMenuBar(menuBar);

  // Tool bar, with its pop-up menu for the text labels.
  ToolBar = new QToolBar(this);
  ToolBar->setObjectName("ToolBar1");
  QStyle* s = style();
  // Makes one tool bar action with its icon, object name and hint, bound to a member function
  // without arguments.
  auto button = [&](const char* name, const char* caption, const char* hint, QStyle::StandardPixmap icon,
                    void (THolbrinFrm::*slot)()) {
    QAction* a = ToolBar->addAction(s->standardIcon(icon), caption, this, slot);
    a->setObjectName(name);
    a->setToolTip(hint);
    a->setStatusTip(hint);
    return a;
  };
  CNViewBtn = button("CNViewBtn", "DC", "See the Digital Count graphic", QStyle::SP_FileDialogDetailedView,
                     &THolbrinFrm::CNViewMnuClick);
  TripletViewBtn = button("BgrTripletViewBtn", "Triplets", "View triplets coherence", QStyle::SP_FileDialogListView,
                          &THolbrinFrm::BgrTripletViewBtnClick);
  BgrViewBtn = button("BgrLinesViewBtn", "Bouguer", "See the Bouguer-Langley plots", QStyle::SP_FileDialogContentsView,
                      &THolbrinFrm::BgrLinesViewMnuClick);
  ToolBar->addSeparator();
  FiltersBtn = button("FiltersEditBtn", "Filters", "Filters visualization and edition", QStyle::SP_DriveCDIcon,
                      &THolbrinFrm::FiltersEditMnuClick);
  PositionBtn = button("SitePosBtn", "Position", "Site position edition", QStyle::SP_DirHomeIcon,
                       &THolbrinFrm::SitePosMnuClick);
  ToolBar->addSeparator();
  ZoomValuesBtn = button("ZoomValuesBtn", "Zoom", "Zoom or unzoom the graphic", QStyle::SP_FileDialogNewFolder,
                         &THolbrinFrm::ZoomValuesBtnClick);
  SupprValuesBtn = button("SupprValuesBtn", "Delete", "Suppress points from graphic", QStyle::SP_TrashIcon,
                          &THolbrinFrm::SupprValuesBtnClick);
  // Qt flips a checkable action before its handler runs. The handlers set the ticks again, so a
  // click on the active mode leaves it ticked.
  for (QAction* a : {CNViewBtn, TripletViewBtn, BgrViewBtn, ZoomValuesBtn, SupprValuesBtn}) a->setCheckable(true);
  auto* toolMenu = new QMenu(this);
  SeeEtiquettesTextMnu = toolMenu->addAction("&Text labels", this, &THolbrinFrm::SeeEtiquettesTextMnuClick);
  SeeEtiquettesTextMnu->setCheckable(true);
  ToolBar->setContextMenuPolicy(Qt::CustomContextMenu);
  // The menu replaces the tool bar's own context menu; the position arrives in tool bar
  // coordinates and has to be made global.
  connect(ToolBar, &QWidget::customContextMenuRequested, this,
          [this, toolMenu](const QPoint& p) { toolMenu->popup(ToolBar->mapToGlobal(p)); });
  outer->addWidget(ToolBar);

  auto* body = new QHBoxLayout;
  body->setContentsMargins(6, 0, 6, 6);
  outer->addLayout(body, 1);

  Chart = new QChart;
  Chart->legend()->setVisible(true);
  // The legend lists the series one under the other, each name whole (a row under the
  // chart would cut the names of an instrument with ten filters).
  Chart->legend()->setAlignment(Qt::AlignRight);
  GfxChart = new TGfxChartView(Chart, this);
  GfxChart->setObjectName("GfxChart");
  GfxChart->setRenderHint(QPainter::Antialiasing);
  // Moves must arrive with no button held, for the coordinates and for the name shown next to a
  // point.
  GfxChart->setMouseTracking(true);
  // The three hooks return MustDeleteValues: when deleting, the chart view never sees the mouse
  // and can't start a zoom; when zooming, the event goes on to it.
  GfxChart->OnMouseDown = [this](QMouseEvent* e) {
    GfxChartMouseDown(e->pos(), e->button());
    return MustDeleteValues;
  };
  GfxChart->OnMouseMove = [this](QMouseEvent* e) {
    GfxChartMouseMove(e->pos());
    return MustDeleteValues;
  };
  GfxChart->OnMouseUp = [this](QMouseEvent* e) {
    // In zoom mode the right button brings the whole graphic back.
    if (!MustDeleteValues && e->button() == Qt::RightButton) {
      Chart->zoomReset();
      return true;
    }
    GfxChartMouseUp(e->pos(), e->button());
    return MustDeleteValues;
  };
  body->addWidget(GfxChart, 1);
  Overlay = new zplug::TChartOverlay(GfxChart);
  // A small floating label: GfxChartMouseMove puts the name of the series under the mouse in it.
  Label7 = new QLabel(GfxChart);
  Label7->setObjectName("Label7");
  Label7->setStyleSheet("background: #ffffe1; border: 1px solid gray; padding: 1px;");
  Label7->hide();

  auto* panel = new QVBoxLayout;
  body->addLayout(panel);
  auto* site = new QGroupBox("Site properties", this);
  auto* siteLayout = new QGridLayout(site);
  // Adds a caption and an empty value label, and stores the latter in the member passed by
  // reference for ShowSiteProps to fill.
  auto addSiteRow = [&](int row, const char* caption, QLabel*& value, const char* name) {
    siteLayout->addWidget(new QLabel(ToQString(caption), site), row, 0);
    value = new QLabel(site);
    value->setObjectName(name);
    siteLayout->addWidget(value, row, 1);
  };
  SiteNameLbl = new QLabel(site);
  SiteNameLbl->setObjectName("SiteNameLbl");
  siteLayout->addWidget(SiteNameLbl, 0, 0, 1, 2);
  addSiteRow(1, "ID", SiteNumLbl, "SiteNumLbl");
  // The literal is split because "d" and "e" are hexadecimal digits: written in one piece, the
  // escape would swallow them. The longitude caption has a space there and needs no split.
  addSiteRow(2, "Latitude (\xB0" "dec)", SiteLatLbl, "SiteLatLbl");
  addSiteRow(3, "Longitude (\xB0 dec)", SiteLonLbl, "SiteLonLbl");
  addSiteRow(4, "Altitude (meters)", SiteAltLbl, "SiteAltLbl");
  panel->addWidget(site);

  auto* bgr = new QGroupBox(this);
  bgr->setObjectName("BgrGrpBx");
  auto* bgrLayout = new QVBoxLayout(bgr);
  FitToLineOnChkBx = new QCheckBox("Compute plots", bgr);
  FitToLineOnChkBx->setObjectName("FitToLineOnChkBx");
  // clicked comes from the user alone, so the handler can untick the box without being called
  // again.
  connect(FitToLineOnChkBx, &QCheckBox::clicked, this, &THolbrinFrm::FitToLineOnChkBxClick);
  bgrLayout->addWidget(FitToLineOnChkBx);
  auto* yearRow = new QHBoxLayout;
  yearRow->addWidget(new QLabel("Year :", bgr));
  CBAnnee = new QComboBox(bgr);
  CBAnnee->setObjectName("CBAnnee");
  CBAnnee->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  CBAnnee->setMinimumContentsLength(10);
  // activated is sent for a choice by the user, not for setCurrentIndex; code that selects a date
  // calls CBAnneeChange itself.
  connect(CBAnnee, QOverload<int>::of(&QComboBox::activated), this, [this](int) { CBAnneeChange(); });
  yearRow->addWidget(CBAnnee, 1);
  bgrLayout->addLayout(yearRow);
  auto* dateButtons = new QHBoxLayout;
  Button1 = new QPushButton("New", bgr);
  Button1->setObjectName("Button1");
  Button2 = new QPushButton("Del.", bgr);
  Button2->setObjectName("Button2");
  connect(Button1, &QPushButton::clicked, this, &THolbrinFrm::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &THolbrinFrm::Button2Click);
  dateButtons->addWidget(Button1);
  dateButtons->addWidget(Button2);
  bgrLayout->addLayout(dateButtons);
  StringGrid1 = new QTableWidget(0, 4, bgr);
  StringGrid1->setObjectName("StringGrid1");
  StringGrid1->setHorizontalHeaderLabels({"", "Filter", "DC0", "Det."});
  StringGrid1->verticalHeader()->hide();
  // Without this the style's minimum width would win over the single pixel given to column 0,
  // which keeps the filter number practically out of sight.
  StringGrid1->horizontalHeader()->setMinimumSectionSize(1);
  StringGrid1->horizontalHeader()->setStretchLastSection(true);
  StringGrid1->setColumnWidth(0, 1);
  StringGrid1->setColumnWidth(1, 70);
  StringGrid1->setColumnWidth(2, 70);
  StringGrid1->setColumnWidth(3, 50);
  // Cells are read-only until "Manual edit" is ticked; fits still write to them, as setText does
  // not go through the editor.
  StringGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  StringGrid1->setMinimumWidth(200);
  bgrLayout->addWidget(StringGrid1, 1);
  CheckBox1 = new QCheckBox("Manual edit", bgr);
  CheckBox1->setObjectName("CheckBox1");
  connect(CheckBox1, &QCheckBox::clicked, this, &THolbrinFrm::CheckBox1Click);
  bgrLayout->addWidget(CheckBox1);
  SaveBgrResultBtn = new QPushButton("Save coefficients", bgr);
  SaveBgrResultBtn->setObjectName("SaveBgrResultBtn");
  // No button of this window is pressed by Return: the key ends a cell typed in the grid.
  for (QPushButton* b : {Button1, Button2, SaveBgrResultBtn}) b->setAutoDefault(false);
  connect(SaveBgrResultBtn, &QPushButton::clicked, this, &THolbrinFrm::SaveBgrResultBtnClick);
  bgrLayout->addWidget(SaveBgrResultBtn);
  panel->addWidget(bgr, 1);

  auto* dataBox = new QGroupBox("Data", this);
  auto* dataLayout = new QHBoxLayout(dataBox);
  dataLayout->addWidget(new QLabel("Amount of DC :", dataBox));
  NbCNTotalLbl = new QLabel(dataBox);
  NbCNTotalLbl->setObjectName("NbCNTotalLbl");
  dataLayout->addWidget(NbCNTotalLbl, 1);
  panel->addWidget(dataBox);
}

void THolbrinFrm::ShowSiteProps() {
  const zplug::TSite& site = *Data.Site;
  SiteNumLbl->setText(QString::number(site.Number));
  SiteNameLbl->setText(TextToQ(site.Name));
  SiteLatLbl->setText(ToQString(FormatFixed(site.Latitude, 15, 5)));
  SiteLonLbl->setText(ToQString(FormatFixed(site.Longitude, 15, 5)));
  SiteAltLbl->setText(ToQString(FormatGeneral(site.Altitude)));
}

void THolbrinFrm::ShowNbTotalCN() { NbCNTotalLbl->setText(QString::number(Data.NbTotalCN())); }

// Sets the titles and ticks of a view but draws nothing: DrawGfx has to follow for the chart to
// change.
void THolbrinFrm::SetChartKind(ENumChartKind kind) {
  ChartKind = kind;
  switch (kind) {
    case ViewCN:
      ChartTitle = "Digital count";
      XAxisTitle = "Measurement time";
      YAxisTitle = "Digital count";
      break;
    case ViewTriplet:
      ChartTitle = "Triplets Coherence";
      XAxisTitle = "Measurement time";
      YAxisTitle = "Triplets dispersion (%)";
      break;
    case ViewBgr:
      ChartTitle = "Bouguer-Langley plots";
      XAxisTitle = "Airmass";
      YAxisTitle = "Digital Count Log";
      break;
  }
  // The box is greyed outside the Langley view but keeps its tick, and FitToLine its value, so the
  // lines come back when that view is chosen again.
  FitToLineOnChkBx->setEnabled(kind == ViewBgr);
  CNViewBtn->setChecked(kind == ViewCN);
  CNViewMnu->setChecked(kind == ViewCN);
  TripletViewBtn->setChecked(kind == ViewTriplet);
  TripletViewMnu->setChecked(kind == ViewTriplet);
  BgrViewBtn->setChecked(kind == ViewBgr);
  BgrLinesViewMnu->setChecked(kind == ViewBgr);
}

// Rebuilds the whole chart from the data set: series, axes, ranges, then fitted lines. Nothing is
// updated in place, so call it after any change to points, filters or chart kind.
void THolbrinFrm::DrawGfx() {
  Chart->setTitle(ToQString(ChartTitle));
  Chart->removeAllSeries();
  for (QAbstractAxis* axis : Chart->axes()) {
    // removeAxis hands the axis over to the caller, so it has to be deleted here or each redraw
    // would leak the old ones.
    Chart->removeAxis(axis);
    delete axis;
  }
  // removeAllSeries has deleted the objects these pointers named.
  DataSeries.clear();
  // DispersionLists is passed here and again to DeleteValuesInRect, so a deletion works with the
  // lists that belong to the view on screen.
  LastView = BuildView(Data, ChartKind, DispersionLists);
  VisibleSeriesCount = LastView.VisibleSeriesCount;

  QAbstractAxis* bottom = nullptr;
  if (ChartKind == ViewBgr) {
    auto* axis = new QValueAxis;
    axis->setLabelFormat("%.4g");
    bottom = axis;
  } else {
    bottom = new zplug::TChartTimeAxis("hh:nn");
  }
  bottom->setTitleText(ToQString(XAxisTitle));
  auto* left = new QValueAxis;
  left->setTitleText(ToQString(YAxisTitle));
  Chart->addAxis(bottom, Qt::AlignBottom);
  Chart->addAxis(left, Qt::AlignLeft);
  QValueAxis* right = nullptr;
  // Counts and temperatures have different scales, hence a second axis on the right. The triplet
  // view has none, and `right` stays null.
  if (ChartKind != ViewTriplet) {
    right = new QValueAxis;
    right->setTitleText(ToQString(std::string("Temperature (\xB0" "C)")));
    Chart->addAxis(right, Qt::AlignRight);
  }

  TRange xRange, yRange, tRange;
  // Outside the Langley view X is a date-time and is converted for the chart; there it is an air
  // mass and is used as it is.
  const bool dates = ChartKind != ViewBgr;
  for (const TPlotSeries& plot : LastView.Series) {
    auto* series = new QScatterSeries;
    series->setName(ToQString(plot.Title));
    const QColor color = plot.Temperature ? QColor(128, 128, 128) : FilterQColor(plot.Color);
    series->setColor(color);
    series->setBorderColor(color);
    series->setMarkerSize(9);
    series->setLightMarker(CrossMarker(color));
    QList<QPointF> points;
    points.reserve(static_cast<qsizetype>(plot.Points.size()));
    for (const TPlotPoint& p : plot.Points) {
      const double x = dates ? zplug::ChartTime(p.X) : p.X;
      points.append({x, p.Y});
      xRange.Add(x);
      (plot.Temperature ? tRange : yRange).Add(p.Y);
    }
    series->replace(points);
    Chart->addSeries(series);
    series->attachAxis(bottom);
    series->attachAxis(plot.Temperature ? static_cast<QAbstractAxis*>(right) : left);
    // Pushed in the order of LastView.Series, so that one index serves both lists.
    DataSeries.push_back(series);
  }
  // The time axis does not go through Apply, so an empty range would hand it the reversed start
  // values. A span around the present time is used instead.
  if (dates && xRange.Empty()) {
    const double now = zplug::ChartTime(Now());
    xRange.Add(now - 3600000);
    xRange.Add(now + 3600000);
  }
  if (auto* axis = qobject_cast<zplug::TChartTimeAxis*>(bottom)) {
    // 3% on each side, or a fixed margin when all points share one time and the span would be
    // zero.
    const double margin = xRange.Max > xRange.Min ? (xRange.Max - xRange.Min) * 0.03 : 1800000;
    axis->setRange(xRange.Min - margin, xRange.Max + margin);
  } else {
    xRange.Apply(bottom, 0.5);
  }
  yRange.Apply(left, 1);
  if (right) tRange.Apply(right, 1);

  // Comes after the ranges are set: the lines run from one end of the air mass axis to the other,
  // and would be too short if drawn before.
  if (ChartKind == ViewBgr && FitToLine) {
    ComputeBgrLines();
    auto* axis = static_cast<QValueAxis*>(bottom);
    for (const auto& serie : Data.Series.Items) {
      const TFilter* filter = serie->Filter();
      // FitDC0 is -1 when ComputeBgrLines found no usable fit; such a series has no line to draw.
      if (!filter || !filter->Visible || serie->FitDC0 < 0) continue;
      auto* line = new QLineSeries;
      line->setName(ToQString(filter->Name()));
      line->setPen(QPen(FilterQColor(filter->Color), 1.5));
      line->append(axis->max(), serie->LineValue(axis->max()));
      line->append(axis->min(), serie->LineValue(axis->min()));
      // Fitted lines are not added to DataSeries, which would break its match with
      // LastView.Series; hovering therefore ignores them.
      Chart->addSeries(line);
      line->attachAxis(bottom);
      line->attachAxis(left);
      // The points of the filter already have a legend entry, so the one for its line is hidden.
      for (QLegendMarker* marker : Chart->legend()->markers(line)) marker->setVisible(false);
    }
  }
  Chart->update();
}

// Grid rows follow the order of Data.Filters, so the filter's index is its row; -1 when the series
// has no filter.
int THolbrinFrm::GridRowOf(const TCNSerie* serie) const {
  const TFilter* filter = serie->Filter();
  return filter ? Data.Filters.IndexOf(filter) : -1;
}

void THolbrinFrm::ComputeBgrLines() {
  // A filter without a usable fit keeps the count the file gave it or the user typed,
  // never an empty cell (that would erase it from the file at the next save) nor the count
  // of an earlier fit of points deleted since.
  RowsBeforeFit.resize(static_cast<size_t>(StringGrid1->rowCount()));
  for (const auto& serie : Data.Series.Items) {
    serie->FitDC0 = -1;
    double slope = 0, intercept = 0, r2 = 0;
    const bool fitted = serie->ComputeLangley(slope, intercept, r2);
    if (fitted) serie->FitDC0 = serie->CN0();
    // The row of the series' own filter: filters of two types may share a number.
    const int row = GridRowOf(serie.get());
    if (row < 0 || row >= StringGrid1->rowCount()) continue;
    QTableWidgetItem* count = StringGrid1->item(row, 2);
    QTableWidgetItem* det = StringGrid1->item(row, 3);
    std::optional<TRowBeforeFit>& before = RowsBeforeFit[static_cast<size_t>(row)];
    // Tells a fitted count from a typed one. Say the file gave 1500 and a fit wrote 1620: at the
    // next fit the cell still reads 1620, so 1500 stays the count to go back to. If the user typed
    // 1700 meanwhile, the texts differ and 1700 takes its place.
    const bool showsFit = before && count->text() == before->Fitted;
    if (!fitted) {
      // A count typed since the last fit is left alone; a cell still showing the old fit gets back
      // what it held before.
      if (showsFit) {
        count->setText(before->Count);
        det->setText(before->Det);
      }
      before.reset();
      continue;
    }
    // Taken before the cells are overwritten below; the empty third field is filled on the next
    // line with the new fitted text.
    if (!showsFit) before = TRowBeforeFit{count->text(), det->text(), QString()};
    // Kept as the displayed text, not as a number, because the comparison above is made with what
    // the cell shows.
    before->Fitted = ToQString(FormatFixed(serie->FitDC0, 15, 0));
    count->setText(before->Fitted);
    // Shown as a percentage with one decimal: 0.9987 reads 99.9.
    det->setText(ToQString(FormatFixed(serie->R2 * 100, 15, 1)));
  }
  Data.LinesComputed = true;
}

// Turning the fit on replaces the counts in the grid, so it needs a selected date and a
// confirmation; a refusal takes the tick off again. Turning it off asks nothing, and only removes
// the lines: the grid keeps its counts.
void THolbrinFrm::FitToLineOnChkBxClick() {
  if (FitToLineOnChkBx->isChecked()) {
    if (!StringGrid1->isEnabled()) {
      ShowWarning("Please choiose a date");
      FitToLineOnChkBx->setChecked(false);
    } else if (!AskYesNo("Are you sure you want to overwrite current coefficients ?")) {
      FitToLineOnChkBx->setChecked(false);
    }
  }
  // Read back from the box after the checks, so a refused tick leaves the fit off.
  FitToLine = FitToLineOnChkBx->isChecked();
  DrawGfx();
}

// Changing the view leaves delete mode, so a drag on the new chart can't remove points by
// surprise. The other two view commands do the same.
void THolbrinFrm::CNViewMnuClick() {
  ZoomValuesBtnClick();
  SetChartKind(ViewCN);
  DrawGfx();
}

void THolbrinFrm::BgrTripletViewBtnClick() {
  ZoomValuesBtnClick();
  SetChartKind(ViewTriplet);
  DrawGfx();
}

void THolbrinFrm::BgrLinesViewMnuClick() {
  ZoomValuesBtnClick();
  SetChartKind(ViewBgr);
  DrawGfx();
}

// Zooming and deleting exclude each other. MustDeleteValues decides who gets the mouse, and the
// two ticks and the rubber band are set to agree with it.
void THolbrinFrm::ZoomValuesBtnClick() {
  MustDeleteValues = false;
  ZoomValuesBtn->setChecked(true);
  SupprValuesBtn->setChecked(false);
  GfxChart->setRubberBand(QChartView::RectangleRubberBand);
}

void THolbrinFrm::SupprValuesBtnClick() {
  MustDeleteValues = true;
  ZoomValuesBtn->setChecked(false);
  SupprValuesBtn->setChecked(true);
  // The chart's own band is turned off; GfxChartMouseDown draws a selection box on the overlay
  // instead.
  GfxChart->setRubberBand(QChartView::NoRubberBand);
}

// Goes from view pixels to scene, to chart, to axis values. The series matters: it decides whether
// y is read on the left or on the right axis.
QPointF THolbrinFrm::ValueAt(const QPoint& viewPos, QAbstractSeries* series) const {
  const QPointF scene = GfxChart->mapToScene(viewPos);
  return Chart->mapToValue(Chart->mapFromScene(scene), series);
}

// The way back of ValueAt, from axis values to pixels of the view.
QPoint THolbrinFrm::PositionOf(const QPointF& value, QAbstractSeries* series) const {
  const QPointF item = Chart->mapToPosition(value, series);
  return GfxChart->mapFromScene(Chart->mapToScene(item));
}

// The selection rectangle must be read on the left axis, so temperature series, which hang on the
// right one, are skipped. Null when the chart shows no other series.
QAbstractSeries* THolbrinFrm::FirstFilterSeries() const {
  for (size_t i = 0; i < LastView.Series.size() && i < DataSeries.size(); ++i)
    if (!LastView.Series[i].Temperature) return DataSeries[i];
  return nullptr;
}

// Starts a selection in delete mode. The corner is kept in pixels and turned into values when the
// button is released.
void THolbrinFrm::GfxChartMouseDown(const QPoint& pos, Qt::MouseButton button) {
  if (!MustDeleteValues || button != Qt::LeftButton) return;
  SelStartX = pos.x();
  SelStartY = pos.y();
  Selecting = true;
  SelBox = std::make_unique<zplug::TRubberBand>(Overlay);
  SelBox->Start(pos.x(), pos.y());
}

// Runs in both modes. Each point is projected to pixels and compared with the mouse, so the cost
// grows with the number of points on the chart.
void THolbrinFrm::GfxChartMouseMove(const QPoint& pos) {
  ShowCoordinates(pos);
  if (Selecting && SelBox) SelBox->MoveTo(pos.x(), pos.y());
  Label7->hide();
  for (size_t i = 0; i < DataSeries.size() && i < LastView.Series.size(); ++i) {
    auto* series = static_cast<QXYSeries*>(DataSeries[i]);
    const auto points = series->points();
    for (const QPointF& p : points) {
      const QPoint at = PositionOf(p, series);
      // A point counts as hit within 3 pixels each way. The break ends the search in this series
      // alone, so where series overlap the last one gives the name.
      if (std::abs(at.x() - pos.x()) <= 3 && std::abs(at.y() - pos.y()) <= 3) {
        Label7->setText(series->name());
        Label7->adjustSize();
        Label7->move(pos.x(), pos.y() + 20);
        Label7->show();
        Label7->raise();
        break;
      }
    }
  }
}

void THolbrinFrm::GfxChartMouseUp(const QPoint& pos, Qt::MouseButton button) {
  // A release without a press made in delete mode is ignored, as the start corner would be stale.
  if (!MustDeleteValues || button != Qt::LeftButton || !Selecting) return;
  Selecting = false;
  if (SelBox) SelBox->Finish();
  SelBox.reset();
  QAbstractSeries* series = FirstFilterSeries();
  if (!series) return;
  // Both corners are converted before the redraw, which deletes the series they are measured with.
  QPointF a = ValueAt(QPoint(SelStartX, SelStartY), series);
  QPointF b = ValueAt(pos, series);
  // The data set holds date-times, so chart times are converted back; air masses need no change.
  if (ChartKind != ViewBgr) {
    a.setX(zplug::FromChartTime(a.x()));
    b.setX(zplug::FromChartTime(b.x()));
  }
  // The drag may go in any direction and y grows downwards on screen, so the corners are sorted
  // into a low and a high bound for each axis.
  DeleteValuesInRect(std::min(a.x(), b.x()), std::max(a.x(), b.x()), std::min(a.y(), b.y()), std::max(a.y(), b.y()));
  ShowNbTotalCN();
  DrawGfx();
}

// The leading :: picks the free function; without it the name would resolve to this method. It
// changes the data only: the caller redraws and updates the total.
void THolbrinFrm::DeleteValuesInRect(double x1, double x2, double y1, double y2) {
  ::DeleteValuesInRect(Data, ChartKind, DispersionLists, x1, x2, y1, y2);
}

void THolbrinFrm::ShowCoordinates(const QPointF& viewPos) {
  if (!ViewCoordFrm) return;
  if (DataSeries.empty()) {
    ViewCoordFrm->SetCoords("-", "-");
    return;
  }
  // Read on the axes of the first series. The test above also covers LastView.Series.front()
  // below, as both lists are filled together.
  const QPointF v = ValueAt(viewPos.toPoint(), DataSeries.front());
  const std::string x = LastView.Series.front().DateTimeX
                            ? FormatDateTime("ddddd hh:nn:ss", zplug::FromChartTime(v.x()))
                            : FormatFixed(v.x(), 15, 3);
  // One decimal is enough for counts; dispersions and logarithms get three.
  ViewCoordFrm->SetCoords(x, FormatFixed(v.y(), 15, ChartKind == ViewCN ? 1 : 3));
}

// Takes the key stored with the entry, not its visible text. With no date selected the entry's
// data is invalid and the key is empty.
std::string THolbrinFrm::SelectedDateKey() const {
  return CBAnnee->currentData(kDateKeyRole).toByteArray().toStdString();
}

// The pointer leads into the vector: don't keep it over an insertion or a deletion of a
// calibration. Null when no date has the key.
TCalibr* THolbrinFrm::FindCalibr(const std::string& dateKey) {
  for (TCalibr& c : Calibrations)
    if (c.DateKey == dateKey) return &c;
  return nullptr;
}

// The enabled state of the grid also serves as the mark that a date exists; fitting, "New" and
// saving read it. Call this after each change to the list.
void THolbrinFrm::UpdateGridEnabled() { StringGrid1->setEnabled(!Calibrations.empty()); }

void THolbrinFrm::FillGridFromCalibration() {
  // The remembered counts belong to the date shown before. If kept, a failing fit could put them
  // under another date.
  RowsBeforeFit.assign(static_cast<size_t>(StringGrid1->rowCount()), std::nullopt);
  const TCalibr* calibr = FindCalibr(SelectedDateKey());
  for (int i = 0; i < Data.Filters.Count(); ++i) {
    StringGrid1->item(i, 0)->setText(QString::number(Data.Filters[i]->Def->Number));
    StringGrid1->item(i, 1)->setText(ToQString(Data.Filters[i]->Name()));
    // Coefficients go by position: the filter at index i takes field i of the text. Without a date
    // the cells are emptied.
    StringGrid1->item(i, 2)->setText(calibr ? ToQString(GetField(calibr->Coefs, i, ' ')) : QString());
  }
}

void THolbrinFrm::CBAnneeChange() { FillGridFromCalibration(); }

void THolbrinFrm::Button1Click() {
  // Offered first because the grid is about to be refilled for the new date, which drops counts
  // not yet saved.
  if (StringGrid1->isEnabled() && AskYesNo("Save current modifications ?")) SaveBgrResultBtnClick();
  const TDateTime date = ChooseDate ? ChooseDate() : 0;
  if (date == 0) return;
  TCalibr calibr;
  calibr.DateKey = DateKeyOf(date);
  // One "0" per filter, so the new date has a field for each row of the grid. With three filters,
  // three zeros are stored.
  calibr.Coefs = CoefsText(std::vector<std::string>(static_cast<size_t>(Data.Filters.Count()), "0"));
  Calibrations.push_back(calibr);
  AddDateItem(CBAnnee, calibr.DateKey);
  // The new date is the last entry. Selecting it by code sends no activated signal, hence the
  // explicit CBAnneeChange below.
  CBAnnee->setCurrentIndex(CBAnnee->count() - 1);
  UpdateGridEnabled();
  CBAnneeChange();
}

void THolbrinFrm::Button2Click() {
  const int index = CBAnnee->currentIndex();
  if (index < 0) return;
  // Read before the entry is removed, because the list then moves its selection and the key would
  // be that of another date.
  const std::string key = SelectedDateKey();
  for (auto it = Calibrations.begin(); it != Calibrations.end(); ++it)
    if (it->DateKey == key) {
      Calibrations.erase(it);
      break;
    }
  CBAnnee->removeItem(index);
  // The file is untouched until the next save. This mark lets that save go through even when no
  // date is left.
  DatesDeleted = true;
  if (CBAnnee->count() > 0) CBAnnee->setCurrentIndex(0);
  // Without a date left the grid shows no count: none is the count of a date any more.
  CBAnneeChange();
  UpdateGridEnabled();
}

void THolbrinFrm::CheckBox1Click() {
  if (CheckBox1->isChecked()) {
    StringGrid1->setEditTriggers(QAbstractItemView::AllEditTriggers);
  } else {
    StringGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    StringGrid1->closePersistentEditor(StringGrid1->currentItem());
  }
}

// The counts are checked as a whole before anything changes, so one bad cell cancels the save with
// grid and list intact. After the confirmation the list in memory is updated first and the file
// last: if the file can't be written, the new counts stay in the list for another try.
void THolbrinFrm::SaveBgrResultBtnClick() {
  // Without a date the grid is disabled: the list left by "Del." is saved as it stands (an
  // empty list is a list the user chose); a list that never held a date has nothing to save.
  const bool dated = StringGrid1->isEnabled();
  if (!dated && !DatesDeleted) return;
  // A file that is gone since the window opened loses nothing; one that cannot be looked at
  // yet may still be there.
  if (CalFileUnread && !FileMissing(CalFileName)) {
    ShowWarning("Unable to read the file " + CalFileName +
                ": it is not replaced, so that none of its calibrations is lost. Save canceled");
    return;
  }
  // A cell is saved only when its whole text is a number (with "." or ",", with its
  // exponent): nothing of what the user typed is cut off to make one. An empty cell is a
  // filter without a count, saved as "0" like the counts of "New": a field is never empty.
  std::vector<std::string> cells;
  // Without a date the loop does not run and `cells` stays empty; the later loop over the cells is
  // guarded in the same way.
  for (int i = 0; dated && i < Data.Filters.Count(); ++i) {
    const std::string text = FromQString(StringGrid1->item(i, 2)->text());
    std::optional<std::string> number =
        Trim(text).empty() ? std::optional<std::string>("0") : zplug::WholeNumberText(text);
    if (!number) {
      ShowWarning("Error : Some datas are not real. Save canceled");
      return;
    }
    cells.push_back(std::move(*number));
  }
  if (!AskYesNo("Confirm overwriting coefficients ?")) return;
  // The grid shows what is saved.
  for (int i = 0; dated && i < Data.Filters.Count(); ++i) {
    QTableWidgetItem* cell = StringGrid1->item(i, 2);
    const QString saved = ToQString(cells[static_cast<size_t>(i)]);
    // Written only when different; an empty cell becomes "0" here, as in the file.
    if (cell->text() != saved) cell->setText(saved);
  }
  TCalibr* calibr = dated ? FindCalibr(SelectedDateKey()) : nullptr;
  if (calibr) calibr->Coefs = SavedCoefs(cells, calibr->Coefs);
  // What the grid shows is now the date's own count: a fit that fails later keeps it.
  RowsBeforeFit.assign(RowsBeforeFit.size(), std::nullopt);
  // The name is empty when the constructor found no calibration folder for the K7 file.
  if (CalFileName.empty()) {
    ShowWarning("The K7 file has never been saved: the calibration file can't be stored beside it.");
    return;
  }
  // Checked again: the folder may have been made since the window opened.
  if (const std::string refusal = zplug::CalibrationFolderRefusal(ExtractFilePath(CalFileName));
      !refusal.empty()) {
    ShowWarning(refusal);
    return;
  }
  // The folder passes now, but its file was not read at opening, so its dates are unknown to the
  // list. Writing is allowed only if there is no such file.
  if (CalFileRefused && !FileMissing(CalFileName)) {
    ShowWarning(
        "The file " + CalFileName +
        " was not read when the window opened: it is not replaced, so that none of its calibrations is "
        "lost. Save canceled");
    return;
  }
  std::string error;
  if (!SaveCalibrations(CalFileName, Calibrations, &error)) {
    ShowWarning("Unable to write the file " + CalFileName + ": " + error);
    return;
  }
  // The file holds this list now: the next save replaces it like any other.
  CalFileUnread = CalFileRefused = false;
  ShowInfo("Save done");
}

// Exports the series of the last DrawGfx, so the file matches the chart kind on screen and leaves
// out deleted points.
void THolbrinFrm::ExportGfxASCIIValClick() {
  if (LastView.Series.empty()) {
    ShowWarning("No data to display on the graphic");
    return;
  }
  const std::string file = ChooseExportFile ? ChooseExportFile(ExportFileName(ChartKind)) : std::string();
  // An empty name means that the user cancelled.
  if (file.empty()) return;
  // A named object, not a temporary, because `options` may refer to it until the end of the
  // function.
  const TListScn defaults;
  const TListScn& options = Run.Options ? *Run.Options : defaults;
  std::string text;
  // The text is complete in memory before the file is touched, and its lines end in CR LF.
  for (const std::string& line : ExportLines(LastView.Series, ChartKind, options)) text += line + "\r\n";
  std::string error;
  if (!WriteFileAtomic(file, text, &error)) ShowWarning("Unable to write the file " + file + ": " + error);
}

void THolbrinFrm::CloseMnuClick() { reject(); }

void THolbrinFrm::keyPressEvent(QKeyEvent* event) {
  // Escape does not close the window (and drop the calibration dates not yet saved):
  // "&Close" and the window's own close button do.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void THolbrinFrm::CopyGfxMnuClick() {
  // The picture gets a white background whatever the chart's own is; the brush is put back once
  // the view is drawn.
  const QBrush background = Chart->backgroundBrush();
  Chart->setBackgroundBrush(Qt::white);
  QImage image(GfxChart->size(), QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  GfxChart->render(&painter);
  // The painter must let go of the image before the clipboard takes it.
  painter.end();
  Chart->setBackgroundBrush(background);
  QApplication::clipboard()->setImage(image);
}

bool THolbrinFrm::PrintChart(QPrinter& printer) {
  QPainter painter;
  if (!painter.begin(&printer)) return false;
  const QRect page = painter.viewport();
  QSize size = GfxChart->size();
  // The largest size with the proportions of the view that fits the page: a view of 600 by 400 on
  // a page of 3000 by 1800 prints at 2700 by 1800.
  size.scale(page.size(), Qt::KeepAspectRatio);
  GfxChart->render(&painter, QRectF(page.x(), page.y(), size.width(), size.height()));
  // end() is part of the result: the print counts as done only if the painter could also close the
  // job.
  return painter.end();
}

void THolbrinFrm::PrintGfxMnuClick() {
  QPrinter printer(QPrinter::HighResolution);
  printer.setPageOrientation(QPageLayout::Landscape);
  QPrintDialog dialog(&printer, this);
  if (dialog.exec() != QDialog::Accepted) return;
  if (!PrintChart(printer)) ShowWarning("Unable to print the graphic.");
}

void THolbrinFrm::FiltersEditMnuClick() {
  TFilterEditFrm dialog(this, Data, Run.ExpertMode);
  // Colours and visibility are read again by the redraw; with the fit on, it also computes the
  // lines again.
  if (dialog.exec() == QDialog::Accepted) DrawGfx();
}

// The dialog works on the site of the data set itself, so after OK the panel is refilled from
// there.
void THolbrinFrm::SitePosMnuClick() {
  TSitePropsFrm dialog(this, *Data.Site, zplug::SiteInfosFileName(Run.K7));
  if (dialog.exec() == QDialog::Accepted) ShowSiteProps();
}

void THolbrinFrm::AboutMnuClick() {
  zplug::TAboutBox about(this, "Bouguer Langley", "Version 1.xx", true);
  about.exec();
}

void THolbrinFrm::SeeCoordWindowsMnuClick() {
  if (!ViewCoordFrm) return;
  // Qt has already flipped the tick when this runs, so it tells the wanted state, not the former
  // one.
  if (SeeCoordWindowsMnu->isChecked())
    ViewCoordFrm->show();
  else
    ViewCoordFrm->hide();
}

void THolbrinFrm::ReadToolBarSettings() {
  TRegistryIniFile key(holbrin::PlugInKey);
  // Goes through the setter, so that the buttons and the menu tick agree from the start; captions
  // are off when nothing is stored.
  SetShowToolBarCaption(key.ReadBool("", "ShowTBCaption", false));
}

// Called from the destructor through WriteEach, which collects a failure as text.
void THolbrinFrm::WriteToolBarSettings() {
  TRegistryIniFile key(holbrin::PlugInKey);
  key.WriteBool("", "ShowTBCaption", ShowToolBarCaption);
}

// The one place that changes the flag, the button style and the menu tick, which keeps the three
// in step.
void THolbrinFrm::SetShowToolBarCaption(bool value) {
  ShowToolBarCaption = value;
  ToolBar->setToolButtonStyle(value ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonIconOnly);
  ToolBar->adjustSize();
  SeeEtiquettesTextMnu->setChecked(value);
}

// Flips the stored flag and not the menu's own tick; the setter then writes the tick to match.
void THolbrinFrm::SeeEtiquettesTextMnuClick() { SetShowToolBarCaption(!ShowToolBarCaption); }
