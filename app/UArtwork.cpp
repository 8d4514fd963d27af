/*
 * Paints the program's small pictures in code with QPainter instead of loading image files. Each
 * function fills a pixmap of its own, draws on it from back to front and returns it, so the
 * functions share no state and can be called in whatever order. Qt needs its GUI application
 * object before a pixmap is made.
 */
#include "UArtwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <cmath>

QIcon LittleLogo(int index) {
  // A round badge: one colour per index, so the kinds of values tell apart at a glance.
  static const QColor colours[] = {
      QColor(0x1E, 0x88, 0xE5), QColor(0x43, 0xA0, 0x47), QColor(0xFB, 0x8C, 0x00), QColor(0x8E, 0x24, 0xAA),
      QColor(0xE5, 0x39, 0x35), QColor(0x00, 0x89, 0x7B), QColor(0x6D, 0x4C, 0x41), QColor(0x54, 0x6E, 0x7A),
      QColor(0xC0, 0xCA, 0x33), QColor(0xFD, 0xD8, 0x35)};
  const int count = static_cast<int>(std::size(colours));
  // C++ keeps the sign of the dividend in %, so the remainder is shifted up and reduced again: -1
  // gives -1, then 9, and 12 gives 2.
  const QColor colour = colours[((index % count) + count) % count];
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(colour.darker(140));
  p.setBrush(colour);
  // The raw index is compared, not the reduced one: 19 takes the same colour as 9 but is still
  // drawn round.
  if (index == kScenarioLogoIndex)
    p.drawRoundedRect(QRectF(1.5, 2.5, 13, 11), 2, 2);  // a scenario: a small card
  else
    p.drawEllipse(QRectF(2.5, 2.5, 11, 11));
  return QIcon(pixmap);
}

QPixmap ProgramPicture(const QSize& size) {
  QPixmap pixmap(size);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal w = size.width(), h = size.height();
  QLinearGradient sky(0, 0, 0, h);
  sky.setColorAt(0, QColor(0x0D, 0x47, 0xA1));
  sky.setColorAt(1, QColor(0x90, 0xCA, 0xF9));
  // The gradient covers the whole pixmap, which starts with undefined pixels; that is why no
  // transparent fill comes first here.
  p.fillRect(QRectF(0, 0, w, h), sky);
  // The sun with its rays.
  const QPointF sun(w * 0.72, h * 0.42);
  const qreal r = h * 0.16;
  p.setPen(QPen(QColor(0xFF, 0xEB, 0x3B), 2));
  for (int i = 0; i < 12; ++i) {
    // Twelve rays, 30 degrees apart, run from 1.3 to 1.8 radii, which leaves a gap around the
    // disc.
    const qreal a = i * M_PI / 6;
    p.drawLine(sun + QPointF(std::cos(a), std::sin(a)) * r * 1.3,
               sun + QPointF(std::cos(a), std::sin(a)) * r * 1.8);
  }
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xFF, 0xD5, 0x4F));
  p.drawEllipse(sun, r, r);
  // The ground and the instrument's mast.
  p.setBrush(QColor(0x33, 0x69, 0x1E));
  p.drawRect(QRectF(0, h * 0.78, w, h * 0.22));
  p.setPen(QPen(QColor(0x42, 0x42, 0x42), 2));
  p.drawLine(QPointF(w * 0.22, h * 0.78), QPointF(w * 0.22, h * 0.52));
  p.drawLine(QPointF(w * 0.22, h * 0.52), QPointF(w * 0.32, h * 0.46));
  p.setPen(Qt::white);
  QFont font("Sans Serif");
  font.setBold(true);
  // A fifth of the height, but at least 10 pixels: 300 gives 60, while 40 would give 8 and takes
  // 10.
  font.setPixelSize(std::max(10, static_cast<int>(h * 0.2)));
  p.setFont(font);
  p.drawText(QRectF(w * 0.05, h * 0.04, w * 0.9, h * 0.3), Qt::AlignLeft | Qt::AlignTop, "ZOLT Win");
  return pixmap;
}

QPixmap StopPicture() {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  QPolygonF octagon;
  for (int i = 0; i < 8; ++i) {
    // Starting at 22.5 degrees puts flat sides at top, bottom, left and right. Radius 15 around 16
    // leaves one pixel for the outline.
    const qreal a = M_PI / 8 + i * M_PI / 4;
    octagon << QPointF(16 + 15 * std::cos(a), 16 + 15 * std::sin(a));
  }
  p.setPen(QPen(Qt::white, 1.5));
  p.setBrush(QColor(0xC6, 0x28, 0x28));
  p.drawPolygon(octagon);
  p.setPen(QPen(Qt::white, 3));
  p.drawLine(QPointF(10, 10), QPointF(22, 22));
  p.drawLine(QPointF(22, 10), QPointF(10, 22));
  return pixmap;
}
