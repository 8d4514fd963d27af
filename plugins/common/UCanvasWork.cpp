/*
 * Draws a rubber-band box over a chart and takes it away again. TRubberBand turns each new corner
 * into a TExtraGraph_Box, which reads and writes pixels through a TCanvas; for a chart this is
 * TChartOverlay, whose image is painted over the viewport. The order is fixed: save the pixels,
 * draw the box, restore the pixels.
 */
#include "UCanvasWork.h"

#include <QChartView>
#include <QEvent>
#include <QPainter>
#include <algorithm>
#include <cstdlib>

namespace zplug {

int32_t TImageCanvas::PixelColor(int x, int y) const {
  if (!Image.valid(x, y)) return 0;
  return static_cast<int32_t>(Image.pixel(x, y));
}

void TImageCanvas::SetPixelColor(int x, int y, int32_t color) {
  if (Image.valid(x, y)) Image.setPixel(x, y, static_cast<QRgb>(color));
}

void TImageCanvas::Line(int x1, int y1, int x2, int y2, int32_t color) {
  // Bresenham: every pixel of the line, both ends included, whatever the painter would do.
  const int dx = std::abs(x2 - x1), sx = x1 < x2 ? 1 : -1;
  const int dy = -std::abs(y2 - y1), sy = y1 < y2 ? 1 : -1;
  // err weighs x steps against y steps: from (0, 0) to (3, 1), dx = 3, dy = -1 and err starts at
  // 2, giving (0, 0), (1, 0), (2, 1), (3, 1).
  int err = dx + dy;
  for (;;) {
    SetPixelColor(x1, y1, color);
    if (x1 == x2 && y1 == y2) break;
    const int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x1 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y1 += sy;
    }
  }
}

TChartOverlay::TChartOverlay(QChartView* view)
    : QWidget(view->viewport()), TImageCanvas(QImage()), viewport_(view->viewport()) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setObjectName("ChartOverlay");
  viewport_->installEventFilter(this);
  FollowViewport();
  show();
  raise();
}

void TChartOverlay::FollowViewport() {
  setGeometry(viewport_->rect());
  // A zero-sized QImage would be null, hence at least 1 x 1. The new image is blank, so a resize
  // drops whatever was drawn.
  QImage image(viewport_->size().expandedTo(QSize(1, 1)), QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  Image = image;
}

bool TChartOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == viewport_ && event->type() == QEvent::Resize) FollowViewport();
  return QWidget::eventFilter(watched, event);
}

void TChartOverlay::SetPixelColor(int x, int y, int32_t color) {
  TImageCanvas::SetPixelColor(x, y, color);
  update(x, y, 1, 1);
}

void TChartOverlay::Line(int x1, int y1, int x2, int y2, int32_t color) {
  TImageCanvas::Line(x1, y1, x2, y2, color);
  update(QRect(QPoint(std::min(x1, x2), std::min(y1, y2)), QPoint(std::max(x1, x2), std::max(y1, y2))));
}

void TChartOverlay::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawImage(0, 0, Image);
}

void TExtraGraph::SaveLine(int x1, int y1, int x2, int y2) {
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  if (x1 == x2) {
    for (int y = y1; y <= y2; ++y) Pixels.push_back({x1, y, Canvas->PixelColor(x1, y)});
  } else if (y1 == y2) {
    for (int x = x1; x <= x2; ++x) Pixels.push_back({x, y1, Canvas->PixelColor(x, y1)});
  }
}

void TExtraGraph::Restore() {
  // For a pixel saved twice the later entry wins. The box's corners are saved twice, but both
  // times before drawing; a second Save after Draw would make Restore write the box colour back.
  for (const TSavedPixel& p : Pixels) Canvas->SetPixelColor(p.X, p.Y, p.Color);
}

void TExtraGraph_Box::Save() {
  SaveLine(X1, Y1, X2, Y1);
  SaveLine(X2, Y1, X2, Y2);
  SaveLine(X2, Y2, X1, Y2);
  SaveLine(X1, Y2, X1, Y1);
}

void TExtraGraph_Box::Draw() {
  Canvas->Line(X1, Y1, X2, Y1, BoxColor);
  Canvas->Line(X2, Y1, X2, Y2, BoxColor);
  Canvas->Line(X2, Y2, X1, Y2, BoxColor);
  Canvas->Line(X1, Y2, X1, Y1, BoxColor);
}

void TRubberBand::Start(int x, int y) {
  Finish();
  startX_ = x;
  startY_ = y;
  active_ = true;
}

void TRubberBand::MoveTo(int x, int y) {
  if (!active_) return;
  // If the old box stayed while the new one saved, its black pixels would be stored as background
  // and come back later.
  if (box_) box_->Restore();
  box_ = std::make_unique<TExtraGraph_Box>(canvas_, startX_, startY_, x, y);
  box_->Save();
  box_->Draw();
}

bool TRubberBand::Finish() {
  // A Start without a MoveTo has no box yet, but still returns true.
  const bool was = active_;
  if (box_) box_->Restore();
  box_.reset();
  active_ = false;
  return was;
}

}  // namespace zplug
