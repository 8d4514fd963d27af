/*
 * Draws a list of counts as a filled area and reads it back. SetUpTransChart must run first on a
 * view; until then the other two functions find no series, so showing does nothing and reading
 * gives an empty list. The points of the area's upper line are the only store of the values.
 */
#include "UTransChart.h"

#include <QtCharts/QAreaSeries>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>

namespace {

QAreaSeries* Series(QChartView* view) {
  if (!view || !view->chart() || view->chart()->series().isEmpty()) return nullptr;
  return qobject_cast<QAreaSeries*>(view->chart()->series().first());
}

}  // namespace

void SetUpTransChart(QChartView* view) {
  auto* chart = new QChart();
  chart->legend()->hide();
  chart->setMargins(QMargins(0, 0, 0, 0));
  chart->setBackgroundRoundness(0);
  // The area has no lower line, so it fills down to zero.
  auto* upper = new QLineSeries(chart);
  auto* series = new QAreaSeries(upper);
  series->setObjectName("Series1");
  chart->addSeries(series);
  // The axes only scale the series: 30 slots across, the busiest second up to the top.
  auto* x = new QValueAxis(chart);
  auto* y = new QValueAxis(chart);
  x->setRange(0, 29);
  y->setRange(0, 1);
  chart->addAxis(x, Qt::AlignBottom);
  chart->addAxis(y, Qt::AlignLeft);
  // An axis can be attached only after both it and the series belong to the chart.
  series->attachAxis(x);
  series->attachAxis(y);
  x->setVisible(false);
  y->setVisible(false);
  view->setChart(chart);
  view->setRenderHint(QPainter::Antialiasing);
}

void ShowTransChart(QChartView* view, const std::vector<int32_t>& values) {
  QAreaSeries* series = Series(view);
  if (!series || !series->upperSeries()) return;
  QList<QPointF> points;
  // Starting at 1 keeps the range from collapsing when values are empty or all zero; 0, 3, 7 gives
  // 0 to 7.
  int32_t top = 1;
  for (size_t i = 0; i < values.size(); ++i) {
    points.append(QPointF(static_cast<double>(i), static_cast<double>(values[i])));
    top = std::max(top, values[i]);
  }
  series->upperSeries()->replace(points);
  const auto axes = series->attachedAxes();
  for (QAbstractAxis* axis : axes)
    if (axis->alignment() == Qt::AlignLeft) axis->setRange(0, top);
}

std::vector<int32_t> TransChartValues(QChartView* view) {
  std::vector<int32_t> values;
  QAreaSeries* series = Series(view);
  if (!series || !series->upperSeries()) return values;
  // Doubles hold every int32_t exactly, so the cast loses nothing.
  for (const QPointF& p : series->upperSeries()->points()) values.push_back(static_cast<int32_t>(p.y()));
  return values;
}
