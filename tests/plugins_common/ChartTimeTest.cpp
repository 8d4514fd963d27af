// The charts' time scale: linear through the changes of summer time of the local zone,
// and the labels of the time axis.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "UChartTime.h"

using namespace zplug;

namespace {

std::vector<std::string> Labels(TChartTimeAxis& axis) {
  std::vector<std::string> texts;
  for (QString label : axis.categoriesLabels()) texts.push_back(label.remove(QChar(0x200B)).toStdString());
  return texts;
}

}  // namespace

TEST(ChartTime, OneLinearScaleThroughTheChangesOfSummerTime) {
  TTimeZoneGuard paris("Europe/Paris");
  // 2007 in Paris: the hour from 02:00 was skipped on 25 March and repeated on 28 October.
  for (const auto& [month, day] : {std::pair{3, 25}, std::pair{10, 28}, std::pair{7, 14}}) {
    double previous = 0;
    for (int minutes = 0; minutes <= 5 * 60; minutes += 30) {
      const TDateTime t = DateTimeOf(2007, month, day, minutes / 60, minutes % 60);
      const double x = ChartTime(t);
      if (minutes > 0) {
        EXPECT_EQ(x - previous, 30 * 60000) << month << " " << minutes;
      }
      EXPECT_EQ(FromChartTime(x), t) << month << " " << minutes;
      previous = x;
    }
  }
  EXPECT_EQ(ChartTime(DateTimeOf(1970, 1, 1)), 0);
  EXPECT_EQ(ChartTime(DateTimeOf(2007, 3, 25, 2, 30, 0, 1)) - ChartTime(DateTimeOf(2007, 3, 25, 2, 30)), 1);
  EXPECT_EQ(FromChartTime(ChartTime(DateTimeOf(2007, 3, 25, 2, 30, 0, 1)) + 0.4),
            DateTimeOf(2007, 3, 25, 2, 30, 0, 1));
}

TEST(ChartTimeAxis, LabelsRoundTimesOfItsRange) {
  TTimeZoneGuard paris("Europe/Paris");
  TChartTimeAxis axis("hh:nn");
  // Over the skipped hour: a label every half hour, each at the time it names.
  axis.SetTimeRange(DateTimeOf(2007, 3, 25, 1, 10), DateTimeOf(2007, 3, 25, 3, 50));
  EXPECT_EQ(Labels(axis), (std::vector<std::string>{"01:30", "02:00", "02:30", "03:00", "03:30"}));
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(axis.endValue(axis.categoriesLabels()[i]),
              ChartTime(DateTimeOf(2007, 3, 25, 1, 30) + i / 48.0));
  EXPECT_EQ(axis.TimeMin(), DateTimeOf(2007, 3, 25, 1, 10));

  // A zoom (the range set as the chart sets it) labels again: seconds when the ticks are
  // less than a minute apart.
  axis.setRange(ChartTime(DateTimeOf(2007, 3, 25, 2, 30)), ChartTime(DateTimeOf(2007, 3, 25, 2, 30, 40)));
  EXPECT_EQ(Labels(axis), (std::vector<std::string>{"02:30:10", "02:30:20", "02:30:30", "02:30:40"}));

  // Over three days the same times of day come back: each is a label of its own.
  axis.SetTimeRange(DateTimeOf(2007, 3, 24), DateTimeOf(2007, 3, 27));
  EXPECT_EQ(Labels(axis), (std::vector<std::string>{"12:00", "00:00", "12:00", "00:00", "12:00", "00:00"}));
  EXPECT_EQ(axis.endValue(axis.categoriesLabels().back()), ChartTime(DateTimeOf(2007, 3, 27)));
}
