// The filter viewer and editor of the Langley window: the filter wheel's nine positions,
// the properties of the chosen filter, its curve colour and visibility.
#pragma once

#include <QDialog>
#include <QWidget>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class TBgrData;

// A round position of the wheel (or the colour swatch when square); a click reports it.
class TShape : public QWidget {
  Q_OBJECT
 public:
  TShape(QWidget* owner, bool circle, int tag);
  void SetColor(const QColor& color);
  QColor Color() const { return color_; }
  int Tag;

 signals:
  void Clicked(int tag);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  bool circle_;
  QColor color_;
};

class TFilterEditFrm : public QDialog {
  Q_OBJECT
 public:
  TFilterEditFrm(QWidget* owner, TBgrData& data, bool expertMode);

  // Shows the filter at the current position.
  void ShowFilter();
  // A click on position `position`: it becomes current when it holds a filter.
  void FilterShapeMouseDown(int position);
  // The colour dialog; on OK the filter takes the colour.
  void ColorShapeMouseDown();
  void FilterVisibleChkBxClick();

  int CurrentPosition = 1;
  std::vector<QLabel*> PositionLabels;  // positions 1 to 9
  std::vector<TShape*> PositionShapes;
  QLabel* NbFiltersLbl;
  QLineEdit* FilterNumEdit;
  QLineEdit* WaveLengthEdit;
  QLabel* PolarizedFilterLbl;
  TShape* ColorShape;
  QLabel* ColorLbl;
  QCheckBox* FilterVisibleChkBx;

 private:
  TBgrData& Data;
};

// The colour of a filter as the colour dialog and the label show it.
QColor FilterQColor(uint32_t rgb);
