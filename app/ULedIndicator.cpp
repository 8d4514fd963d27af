/*
 * Paints a round lamp in its full or darkened colour, following one flag that SetActive changes
 * and paintEvent reads.
 */
#include "ULedIndicator.h"

#include <QPainter>

TLedIndicator::TLedIndicator(QWidget* parent, QColor onColor) : QWidget(parent), onColor_(onColor) {
  setFixedSize(sizeHint());
}

void TLedIndicator::SetActive(bool on) {
  if (active_ == on) return;
  active_ = on;
  update();
}

void TLedIndicator::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor fill = active_ ? onColor_ : onColor_.darker(350);
  p.setPen(QPen(Qt::darkGray, 1));
  p.setBrush(fill);
  // At 18 by 18 the diameter is 15, leaving a 1.5 margin for the outline.
  const int d = std::min(width(), height()) - 3;
  p.drawEllipse(QRectF(1.5, 1.5, d, d));
}
