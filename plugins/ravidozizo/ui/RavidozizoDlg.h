// The radiometer's main window: digital counts, radiance or brightness temperature of the
// chosen positions and filters as a table or a time chart, export of the table, the
// calibration dialog, deletion of the sequences inside a box drawn on the chart, help and
// the About box.
#pragma once

#include <QChartView>
#include <QDialog>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QAction;
class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTableWidget;
class QToolButton;
class QValueAxis;

namespace zplug {

class TBgrData;
struct TCN;
class TCNSerie;
class TErreurFrm;
class TChartOverlay;
class TRubberBand;
struct TDataImports;

enum class ENumChartKind { ViewCN, ViewLumi, ViewTemp };
enum class ENumSerieKind { Point, Ligne };

// The chart view: the left button zooms (or draws the deletion box), the right button
// slides the time axis; the window gets every mouse event first.
class TGfxChart : public QChartView {
  Q_OBJECT
 public:
  explicit TGfxChart(QWidget* parent);
  std::function<bool(QMouseEvent*)> OnMouseDown, OnMouseMove, OnMouseUp;  // true: handled

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool panning_ = false;
  QPointF panFrom_;
};

class TRavidozizoFrm : public QDialog {
  Q_OBJECT
 public:
  TRavidozizoFrm(QWidget* owner, TBgrData& data, TDataImports& imports, TErreurFrm* caution);
  ~TRavidozizoFrm() override;

  // What construction loads: the host's K7 data, or a ".k7x" file the user picks.
  void LoadInitialData();
  int32_t LoadDataSet(const std::string& path);
  void FillFilterAndPositionLists();
  void RefreshView();
  void FillTable();
  void DrawGfx();
  void DeleteValuesInRect(double timeFrom, double timeTo, double valueFrom, double valueTo);
  static std::string FormatValue3(double value);

  void SetChartKind(ENumChartKind kind);
  void SetSerieKind(ENumSerieKind kind);
  ENumChartKind ChartKind = ENumChartKind::ViewCN;
  ENumSerieKind SerieKind = ENumSerieKind::Point;

  void Button1Click();  // export
  void Button2Click();  // unzoom
  void SpeedButton1Click();  // erase mode
  void SpeedButton2Click();  // zoom mode
  void Ouvrir1Click();
  void ReOuvrirlefichierK71Click();
  void Calibration1Click();
  void Index1Click();
  void Apropos1Click();
  bool GfxChartMouseDown(QMouseEvent* event);
  bool GfxChartMouseMove(QMouseEvent* event);
  bool GfxChartMouseUp(QMouseEvent* event);

  // The value of a count in the current view (the chart leaves counts of 0 or less out of
  // radiance and temperature); none when it cannot be computed.
  std::optional<double> ViewValue(const TCN& cn, bool forChart);
  bool SequenceShown(const TCNSerie& serie) const;
  bool FilterShown(int number) const;

  // The dialogs that ask for files (replaced in tests); an empty result is a Cancel.
  std::function<std::string()> AskDataFile;
  std::function<std::string(const std::string& proposed, bool confirmOverwrite)> AskExportFile;

  std::string ChartTitle, XAxisTitle, YAxisTitle;
  std::string DataFileName;
  bool Loaded = false;
  bool EraseMode = false;
  bool Dragging = false;
  int StartX = 0, StartY = 0;
  double AxisMin = 0, AxisMax = 0;  // the left axis as last drawn

  QListWidget* CLBPosition;
  QListWidget* CLBFiltre;
  QRadioButton* RadioButton1;
  QRadioButton* RadioButton2;
  QRadioButton* RadioButton3;
  QRadioButton* RadioButton4;
  QRadioButton* RadioButton5;
  QCheckBox* CBBlack;
  QCheckBox* CBJulien;
  QPushButton* Button1;
  QPushButton* Button2;
  QLabel* UndatedLabel;  // how many records were left out for want of a date
  QToolButton* SpeedButton1;
  QToolButton* SpeedButton2;
  QTabWidget* PageControl1;
  QWidget* TabSheet1;
  QWidget* TabSheet2;
  QTableWidget* StringGrid1;
  TGfxChart* GfxChart;
  QAction* ReOuvrir;
  TChartOverlay* Overlay;

 private:
  void SetViewChoicesEnabled(bool enabled);
  bool TableActive() const;
  void ShowCautions();
  TBgrData& data_;
  TDataImports& imports_;
  TErreurFrm* caution_;
  std::unique_ptr<TRubberBand> band_;
  bool filling_ = false;
};

}  // namespace zplug
