// The time scale of the plug-ins' charts. The measurements carry the instrument's clock
// (universal time), so a date-time's own fields are laid on one linear millisecond scale:
// no change of summer time can open a gap in it or fold it, and a point is drawn and
// picked at the same place. The time axis labels that scale with its own texts.
#pragma once

#include <QCategoryAxis>
#include <string>

#include "UDateTime.h"

namespace zplug {

// Milliseconds from 1 January 1970 00:00 to the date-time's fields, read as universal
// time; to the millisecond.
double ChartTime(TDateTime value);
// The date-time of a value of that scale, rounded to the millisecond.
TDateTime FromChartTime(double msecs);

// A bottom axis for the chart time: a value axis whose labels are the date-times of
// evenly spaced round times (milliseconds to days) inside its range, made
// again whenever the range changes (zoom, panning).
class TChartTimeAxis : public QCategoryAxis {
  Q_OBJECT
 public:
  // `format` in the date-time format letters ("hh:nn", "dd/mm hh:nn"); seconds are added
  // when the ticks are less than a minute apart, milliseconds below a second.
  explicit TChartTimeAxis(std::string format, QObject* parent = nullptr);
  void SetTimeRange(TDateTime from, TDateTime to);
  TDateTime TimeMin() const { return FromChartTime(min()); }
  TDateTime TimeMax() const { return FromChartTime(max()); }
  // Milliseconds between two labelled ticks for a range.
  static double TickStep(double rangeMsecs);

 private:
  void Relabel(qreal min, qreal max);
  std::string format_;
};

}  // namespace zplug
