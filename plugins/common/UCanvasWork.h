// A rubber-band box drawn over a chart: the pixels the box will cover are saved, the box
// is drawn, and the saved pixels are written back to take it away. The chart windows of
// both plug-ins draw it on a transparent layer laid over their chart view.
#pragma once

#include <QImage>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <vector>

class QChartView;

namespace zplug {

// Something that has pixels: read one, write one, draw a one-pixel line.
class TCanvas {
 public:
  virtual ~TCanvas() = default;
  virtual int32_t PixelColor(int x, int y) const = 0;  // 0 outside the canvas
  virtual void SetPixelColor(int x, int y, int32_t color) = 0;
  // Every pixel from (x1, y1) to (x2, y2), both ends included, in the colour.
  virtual void Line(int x1, int y1, int x2, int y2, int32_t color) = 0;
};

// A canvas on an image (ARGB colours).
class TImageCanvas : public TCanvas {
 public:
  explicit TImageCanvas(QImage image) : Image(std::move(image)) {}
  int32_t PixelColor(int x, int y) const override;
  void SetPixelColor(int x, int y, int32_t color) override;
  void Line(int x1, int y1, int x2, int y2, int32_t color) override;
  QImage Image;
};

// A transparent layer on top of a chart view's viewport, following its size; it takes no
// mouse events, so the view keeps receiving them.
class TChartOverlay : public QWidget, public TImageCanvas {
 public:
  explicit TChartOverlay(QChartView* view);
  int32_t PixelColor(int x, int y) const override { return TImageCanvas::PixelColor(x, y); }
  void SetPixelColor(int x, int y, int32_t color) override;
  void Line(int x1, int y1, int x2, int y2, int32_t color) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void FollowViewport();
  QWidget* viewport_;
};

struct TSavedPixel {
  int32_t X = 0;
  int32_t Y = 0;
  int32_t Color = 0;
};

// Something drawn over a canvas that can be taken away again.
class TExtraGraph {
 public:
  explicit TExtraGraph(TCanvas* canvas) : Canvas(canvas) {}
  virtual ~TExtraGraph() = default;
  TExtraGraph(const TExtraGraph&) = delete;
  TExtraGraph& operator=(const TExtraGraph&) = delete;

  virtual void Save() {}  // keeps the pixels the drawing will cover
  virtual void Draw() {}
  // Saves the pixels of a vertical or horizontal line (ends in any order); other lines
  // save nothing.
  void SaveLine(int x1, int y1, int x2, int y2);
  // Writes every saved pixel back, in saving order.
  void Restore();

  TCanvas* Canvas;  // not owned
  std::vector<TSavedPixel> Pixels;
};

// A box between two opposite corners, in black, one pixel wide.
class TExtraGraph_Box : public TExtraGraph {
 public:
  TExtraGraph_Box(TCanvas* canvas, int x1, int y1, int x2, int y2)
      : TExtraGraph(canvas), X1(x1), Y1(y1), X2(x2), Y2(y2) {}
  void Save() override;
  void Draw() override;

  int32_t X1, Y1, X2, Y2;
};

// The colour the box is drawn in.
constexpr int32_t BoxColor = static_cast<int32_t>(0xFF000000u);

// The rubber band of a chart window: each move takes the previous box away and draws the
// box from the start to the new corner.
class TRubberBand {
 public:
  explicit TRubberBand(TCanvas* canvas) : canvas_(canvas) {}
  void Start(int x, int y);
  void MoveTo(int x, int y);
  // Takes the box away; true when a box had been started.
  bool Finish();
  bool Active() const { return active_; }
  int StartX() const { return startX_; }
  int StartY() const { return startY_; }
  TExtraGraph_Box* Box() const { return box_.get(); }

 private:
  TCanvas* canvas_;
  std::unique_ptr<TExtraGraph_Box> box_;
  bool active_ = false;
  int startX_ = 0, startY_ = 0;
};

}  // namespace zplug
