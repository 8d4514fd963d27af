// The main window of the calibration plug-in: the sun measurements in three views (counts
// against time, triplet dispersion, Langley plot), deletion of points inside a rectangle,
// the Langley fits, the site's calibration dates and their extraterrestrial counts, the
// value export, print and copy.
#pragma once

#include <QChartView>
#include <QDialog>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "UCalibration.h"
#include "UHolbrinViews.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QPrinter;
class QPushButton;
class QTableWidget;
class QToolBar;
class QToolButton;
class QValueAxis;
class TK7File;
class TListScn;
class TViewCoordFrm;

namespace holbrin {
class TStatusConfig;
}
namespace zplug {
class TChartOverlay;
class TRubberBand;
}  // namespace zplug

// The chart view, reporting its mouse events to the window; it zooms only in zoom mode.
class TGfxChartView : public QChartView {
  Q_OBJECT
 public:
  explicit TGfxChartView(QChart* chart, QWidget* owner) : QChartView(chart, owner) {}
  std::function<bool(QMouseEvent*)> OnMouseDown, OnMouseMove, OnMouseUp;  // true: handled

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
};

// What the window needs of the run.
struct THolbrinRun {
  TBgrData* Data = nullptr;
  TK7File* K7 = nullptr;                 // the host's K7 file (its folder holds "Calibration")
  const TListScn* Options = nullptr;     // the host's ASCII options; defaults without
  bool ExpertMode = false;
  bool ConfirmWrite = true;
};

class THolbrinFrm : public QDialog {
  Q_OBJECT
 public:
  THolbrinFrm(QWidget* owner, const THolbrinRun& run);
  ~THolbrinFrm() override;

  // View, titles and modes.
  std::string ChartTitle, XAxisTitle, YAxisTitle;
  ENumChartKind ChartKind = ViewCN;
  bool FitToLine = false;
  bool ShowToolBarCaption = false;
  bool MustDeleteValues = false;
  int32_t VisibleSeriesCount = 0;
  bool Selecting = false;
  int32_t SelStartX = 0, SelStartY = 0;
  TDataValueWaveLst DispersionLists;
  std::vector<TCalibr> Calibrations;
  std::string CalFileName;  // empty when the K7 file was never saved
  // The calibration file could not be looked at or read when the window opened (it could
  // not be read, or its folder could not be searched): a file there is never replaced, since
  // the list here lacks its dates.
  bool CalFileUnread = false;
  // Its folder was refused when the window opened, so the file was not read: once the refusal
  // is gone, a file there is not replaced either.
  bool CalFileRefused = false;
  TViewContent LastView;    // what the last redraw plotted, in chart order

  void SetChartKind(ENumChartKind kind);
  void ShowSiteProps();
  void ShowNbTotalCN();
  void DrawGfx();
  void ComputeBgrLines();
  void DeleteValuesInRect(double x1, double x2, double y1, double y2);
  void ShowCoordinates(const QPointF& viewPos);
  TCalibr* FindCalibr(const std::string& dateKey);
  // The date key of the date chosen in the list, as the file holds it.
  std::string SelectedDateKey() const;

  void CNViewMnuClick();
  void BgrTripletViewBtnClick();
  void BgrLinesViewMnuClick();
  void FitToLineOnChkBxClick();
  void ExportGfxASCIIValClick();
  void CloseMnuClick();
  void CopyGfxMnuClick();
  void PrintGfxMnuClick();
  // Prints the chart on a printer that is set up already; false when nothing was printed.
  bool PrintChart(QPrinter& printer);
  void FiltersEditMnuClick();
  void SitePosMnuClick();
  void AboutMnuClick();
  void SeeEtiquettesTextMnuClick();
  void ZoomValuesBtnClick();
  void SupprValuesBtnClick();
  void GfxChartMouseDown(const QPoint& pos, Qt::MouseButton button);
  void GfxChartMouseMove(const QPoint& pos);
  void GfxChartMouseUp(const QPoint& pos, Qt::MouseButton button);
  void SeeCoordWindowsMnuClick();
  void CheckBox1Click();
  void SaveBgrResultBtnClick();
  void CBAnneeChange();
  void Button1Click();
  void Button2Click();

  void ReadToolBarSettings();
  void WriteToolBarSettings();
  void SetShowToolBarCaption(bool value);

  // The calibration date of "New" (0 = cancelled) and the file of the export (empty =
  // cancelled): dialogs by default, replaced in tests.
  std::function<TDateTime()> ChooseDate;
  std::function<std::string(const std::string& defaultName)> ChooseExportFile;

  // The chart's value at a point of the view, on the axes of `series`.
  QPointF ValueAt(const QPoint& viewPos, QAbstractSeries* series) const;
  // Where a value of a series lies in the view.
  QPoint PositionOf(const QPointF& value, QAbstractSeries* series) const;

  QChart* Chart;
  TGfxChartView* GfxChart;
  QLabel* Label7;
  QLabel* SiteNameLbl;
  QLabel* SiteNumLbl;
  QLabel* SiteLatLbl;
  QLabel* SiteLonLbl;
  QLabel* SiteAltLbl;
  QCheckBox* FitToLineOnChkBx;
  QComboBox* CBAnnee;
  QPushButton* Button1;
  QPushButton* Button2;
  QTableWidget* StringGrid1;
  QCheckBox* CheckBox1;
  QPushButton* SaveBgrResultBtn;
  QLabel* NbCNTotalLbl;
  QToolBar* ToolBar;
  QAction *CNViewMnu, *TripletViewMnu, *BgrLinesViewMnu, *SeeCoordWindowsMnu, *PrintGfxMnu, *CopyGfxMnu,
      *ExportGfxASCIIVal, *CloseMnu, *FiltersEditMnu, *SitePosMnu, *AboutMnu;
  QAction *CNViewBtn, *TripletViewBtn, *BgrViewBtn, *FiltersBtn, *PositionBtn, *ZoomValuesBtn, *SupprValuesBtn;
  QAction* SeeEtiquettesTextMnu;
  TViewCoordFrm* ViewCoordFrm = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void BuildLayout();
  void FillGridFromCalibration();
  void UpdateGridEnabled();
  int GridRowOf(const TCNSerie* serie) const;
  QAbstractSeries* FirstFilterSeries() const;

  TBgrData& Data;
  THolbrinRun Run;
  std::unique_ptr<holbrin::TStatusConfig> StatusConfig;
  zplug::TChartOverlay* Overlay = nullptr;
  std::unique_ptr<zplug::TRubberBand> SelBox;
  std::vector<QAbstractSeries*> DataSeries;  // the chart series of LastView, same order
  // What a grid row showed before a fit wrote its count there (the count of the file, or
  // the one typed): a later fit of that filter that fails puts it back. None for a row no
  // fit has written since the grid was filled.
  struct TRowBeforeFit {
    QString Count, Det;
    QString Fitted;  // the count the fit wrote; a different text was typed since
  };
  std::vector<std::optional<TRowBeforeFit>> RowsBeforeFit;
  // "Del." removed a date in this run: an empty list is then the user's own, and is saved.
  bool DatesDeleted = false;
};
