#include "UChartTime.h"

#include <cmath>

#include "QtPlatform.h"

namespace zplug {

namespace {

// 1 January 1970 on the date-time scale, in milliseconds.
constexpr double EpochMsecs = 25569.0 * MSecsPerDay;

// Round steps between labelled ticks, in milliseconds.
constexpr double Second = 1000, Minute = 60 * Second, Hour = 60 * Minute, Day = 24 * Hour;
constexpr double Steps[] = {1,           2,           5,           10,      20,         50,
                            100,         200,         500,         Second,  2 * Second, 5 * Second,
                            10 * Second, 15 * Second, 30 * Second, Minute,  2 * Minute, 5 * Minute,
                            10 * Minute, 15 * Minute, 30 * Minute, Hour,    2 * Hour,   3 * Hour,
                            6 * Hour,    12 * Hour,   Day,         2 * Day, 7 * Day,    14 * Day};
// At most this many intervals between labels: their texts never run into each other.
constexpr double MaxIntervals = 6;

}  // namespace

double ChartTime(TDateTime value) {
  return std::round(value * MSecsPerDay) - EpochMsecs;
}

TDateTime FromChartTime(double msecs) {
  const double total = std::round(msecs) + EpochMsecs;
  const double days = std::floor(total / MSecsPerDay);
  return days + (total - days * MSecsPerDay) / MSecsPerDay;
}

TChartTimeAxis::TChartTimeAxis(std::string format, QObject* parent)
    : QCategoryAxis(parent), format_(std::move(format)) {
  setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  connect(this, &QValueAxis::rangeChanged, this, &TChartTimeAxis::Relabel);
}

void TChartTimeAxis::SetTimeRange(TDateTime from, TDateTime to) {
  setRange(ChartTime(from), ChartTime(to));
  Relabel(min(), max());
}

double TChartTimeAxis::TickStep(double rangeMsecs) {
  for (double step : Steps)
    if (rangeMsecs / step <= MaxIntervals) return step;
  return std::ceil(rangeMsecs / MaxIntervals / Day) * Day;
}

void TChartTimeAxis::Relabel(qreal low, qreal high) {
  for (const QString& label : categoriesLabels()) remove(label);
  setStartValue(low);
  if (!(high > low)) return;
  const double step = TickStep(high - low);
  std::string format = format_;
  if (step < Minute && format.find('s') == std::string::npos) format += ":ss";
  if (step < Second && format.find('z') == std::string::npos) format += ".zzz";
  for (double tick = std::floor(low / step) * step + step; tick <= high; tick += step) {
    if (tick <= low) continue;
    // The axis keeps one category per label text: equal texts (a time of day on
    // several days) are told apart by an invisible character.
    QString label = ToQString(FormatDateTime(format, FromChartTime(tick)));
    while (categoriesLabels().contains(label)) label += QChar(0x200B);
    append(label, tick);
  }
}

}  // namespace zplug
